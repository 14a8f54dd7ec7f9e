// The catalogue library: the five entry points the program calls, over the
// compiled catalogue data.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog_abi.h"
#include "catalog/chip_record.h"
#include "catalog/library/catalog_data.h"
#include "catalog/match.h"
#include "common/text.h"

// C linkage and default visibility let the program find the entry points by their plain names.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
using namespace brenvo::catalog;

// One decoded catalogue chip with its match key and device class precomputed for filtering.
struct IndexedChip {
    MatchKey key;
    uint8_t deviceClass;
    ChipRecord record;
};

// Decoded once, on first use: searches run per keystroke.
const std::vector<std::vector<IndexedChip>>& index() {
    // Built once by the lambda; C++ initialises a function-local static only once, even when first
    // calls happen at the same time.
    static const auto idx = [] {
        std::vector<std::vector<IndexedChip>> all(size_t(data::kMakerCount));
        for (int32_t m = 0; m < data::kMakerCount; ++m) {
            const auto& maker = data::kMakers[m];
            for (int32_t c = 0; c < maker.count; ++c) {
                // Each maker's chips are packed fixed-size records, so chip c starts at c ×
                // kChipRecordSize.
                auto rec = ChipRecord::decode({maker.chips + size_t(c) * kChipRecordSize, kChipRecordSize});
                all[size_t(m)].push_back({matchKey(rec.nameText()), uint8_t(rec.deviceClass()), rec});
            }
        }
        return all;
    }();
    return idx;
}

// Filters in order: model mask, then category (0 means every class), then the text match.
bool chipMatches(const IndexedChip& chip, const std::string& query, int32_t category, uint32_t mask,
                 bool exact) {
    if (!chip.record.supportsModel(mask)) return false;
    if (category != 0 && chip.deviceClass != uint8_t(category)) return false;
    return matches(chip.key, query, exact);
}

std::string queryOf(const char* text, bool exact) {
    if (!text) return {};
    // At most 100 bytes of the text are read, so input without a terminator is not read beyond
    // that.
    return prepareQuery(std::string(text, strnlen(text, 100)), exact);
}
}  // namespace

// Null output pointers are skipped; the result counts the chips of all makers that support `mask`.
EXPORT int32_t GetDllInfo(int32_t* signature, int32_t* makerCount, uint32_t mask) {
    if (signature) *signature = BRENVO_CATALOGUE_SIGNATURE;
    if (makerCount) *makerCount = data::kMakerCount;
    int32_t total = 0;
    for (const auto& maker : index())
        for (const auto& chip : maker) total += chip.record.supportsModel(mask);
    return total;
}

// n counts every match even past `capacity`, so a call with a null buffer returns the size to
// allocate.
EXPORT int32_t GetIcMFC(const char* text, int32_t* makers, int32_t capacity, int32_t category, uint32_t mask,
                        int32_t exact) {
    std::string q = queryOf(text, exact != 0);
    int32_t n = 0;
    auto put = [&](int32_t m) {
        if (makers && n < capacity) makers[n] = m;
        ++n;
    };
    // Slot 0 is put before any search; the loop starts at 1, so data maker 0 is never scanned
    // here.
    put(0);  // the user-defined chips are always offered first
    const auto& idx = index();
    for (int32_t m = 1; m < int32_t(idx.size()); ++m) {
        for (const auto& chip : idx[size_t(m)]) {
            // Only the low byte of `category` is used: 0x102 filters by class 2.
            if (chipMatches(chip, q, category & 0xFF, mask, exact != 0)) {
                put(m);
                // One matching chip is enough to list the maker.
                break;
            }
        }
    }
    return n;
}

EXPORT int32_t GetIcList(const char* text, int32_t* chips, int32_t capacity, int32_t maker, int32_t category,
                         uint32_t mask, int32_t exact) {
    const auto& idx = index();
    // An invalid maker gives 0 chips; the results are chip indices within that maker.
    if (maker < 0 || maker >= int32_t(idx.size())) return 0;
    std::string q = queryOf(text, exact != 0);
    int32_t n = 0;
    const auto& list = idx[size_t(maker)];
    for (int32_t c = 0; c < int32_t(list.size()); ++c) {
        if (!chipMatches(list[size_t(c)], q, category & 0xFF, mask, exact != 0)) continue;
        if (chips && n < capacity) chips[n] = c;
        ++n;
    }
    return n;
}

EXPORT void GetMfcStru(int32_t maker, ManufacturerRecord* out) {
    if (!out) return;
    // The record is zeroed before the range check, so an invalid maker leaves it all zero.
    std::memset(out, 0, sizeof *out);
    if (maker < 0 || maker >= data::kMakerCount) return;
    const auto& m = data::kMakers[maker];
    out->logoId = m.logo;
    brenvo::putFixedField(out->shortName, sizeof out->shortName, m.shortName);
    brenvo::putFixedField(out->fullName, sizeof out->fullName, m.fullName);
    // The chips pointer points into the compiled data.
    out->chips = m.chips;
    out->chipCount = m.count;
}

// Returns -1 for a null buffer or an invalid maker or chip, otherwise copies the raw record bytes
// and returns 0.
EXPORT int32_t GetIcStru(int32_t maker, int32_t chip, uint8_t* out) {
    if (!out || maker < 0 || maker >= data::kMakerCount) return -1;
    const auto& m = data::kMakers[maker];
    if (chip < 0 || chip >= m.count) return -1;
    std::memcpy(out, m.chips + size_t(chip) * kChipRecordSize, kChipRecordSize);
    return 0;
}
