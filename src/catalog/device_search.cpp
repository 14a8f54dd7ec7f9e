/*
 * Reads the user chip file and keeps the state behind the device dialog: the typed text, category,
 * exact flag and model mask, the matching makers and chips, and the selected positions. run asks
 * the catalogue for matching maker indices. Position 0 of that maker list always stands for the
 * user chips, which come from the file; any other position lists that maker's catalogue chips.
 * selectMaker and selectChip move the selection, the getters turn it into list text and scroll
 * lines, and confirm turns the current pair into a DeviceChoice.
 */
#include "catalog/device_search.h"

#include <algorithm>
#include <array>
#include <fstream>

#include <utility>

namespace brenvo::catalog {

namespace {

// Byte offsets and widths of the model and package text inside one user chip record, read by
// lineOf.
constexpr size_t kModelOffset = 252, kModelSize = 40;
constexpr size_t kPackageOffset = 156, kPackageSize = 32;
constexpr int kMakerTopOffset = 16;
constexpr int kChipTopOffset = 8;

// Category value, two-language caption and whether the filter offers it; Logic IC stays in the
// table but is not offered.
constexpr std::array<DeviceCategory, 9> kCategories{{
    {0, {"所有类型", "ALL"}, true},
    {1, {"ROM/FLASH/NVRAM", "ROM/FLASH/NVRAM"}, true},
    {2, {"单片机", "MCU/MPU"}, true},
    {3, {"PLD/GAL/CPLD", "PLD/GAL/CPLD"}, true},
    {4, {"SRAM/NVRAM", "SRAM/NVRAM"}, true},
    {5, {"Logic IC", "Logic IC"}, false},
    {6, {"NAND", "NAND"}, true},
    {7, {"EMMC/EMCP", "EMMC/EMCP"}, true},
    {8, {"VGA/HDMI", "VGA/HDMI"}, true},
}};

// Little-endian 32-bit read from four bytes.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::string lineOf(const uint8_t* rec) {
    auto field = [rec](size_t at, size_t n) { return fixedField(reinterpret_cast<const char*>(rec + at), n); };
    // Builds the list text as the model, " @", then the package, each fixed-width field passed
    // through withoutSpaces.
    return withoutSpaces(field(kModelOffset, kModelSize)) + " @" + withoutSpaces(field(kPackageOffset, kPackageSize));
}

// The header's count, or nullopt when the mark is wrong.
std::optional<uint32_t> headerCount(std::istream& in) {
    // The header is read whole; a short read or a wrong mark gives nullopt. A count above
    // kUserChipMax is capped, so a header claiming 800 yields 500.
    std::array<uint8_t, kUserChipHeaderSize> h{};
    if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return std::nullopt;
    if (get32(h.data()) != kUserChipFileMark) return std::nullopt;
    return std::min(get32(h.data() + 4), kUserChipMax);
}

}  // namespace

// A file that cannot be opened gives an empty list with no error; only a bad header sets
// kUdcFormatError.
UserChipList readUserChips(const std::filesystem::path& file) {
    UserChipList list;
    std::ifstream in(file, std::ios::binary);
    if (!in) return list;
    auto count = headerCount(in);
    if (!count) {
        list.error = kUdcFormatError;
        return list;
    }
    std::array<uint8_t, kUserChipRecordSize> rec{};
    for (uint32_t i = 0; i < *count; ++i) {
        // A short record ends the loop, keeping the records already read.
        if (!in.read(reinterpret_cast<char*>(rec.data()), rec.size())) break;
        list.chips.push_back({lineOf(rec.data()), ChipRecord::decode(rec)});
    }
    return list;
}

// Opening failure, an out-of-range position and a short read all report kUdcOpenError, and a bad
// header reports kUdcFormatError; `error` may be null.
std::optional<ChipRecord> readUserChip(const std::filesystem::path& file, size_t position, Msg* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = kUdcOpenError;
        return std::nullopt;
    }
    auto count = headerCount(in);
    if (!count) {
        if (error) *error = kUdcFormatError;
        return std::nullopt;
    }
    std::array<uint8_t, kUserChipRecordSize> rec{};
    // Record n starts after the 32-byte header, so position 2 seeks to 32 + 2 × 512 = 1056.
    in.seekg(std::streamoff(kUserChipHeaderSize + kUserChipRecordSize * position));
    if (position >= *count || !in.read(reinterpret_cast<char*>(rec.data()), rec.size())) {
        if (error) *error = kUdcOpenError;
        return std::nullopt;
    }
    return ChipRecord::decode(rec);
}

std::span<const DeviceCategory> deviceCategories() { return kCategories; }

DeviceSearch::DeviceSearch(const CatalogLibrary& catalogue, uint32_t mask, std::filesystem::path userChipFile)
    : catalogue_(catalogue), mask_(mask), userFile_(std::move(userChipFile)) {}

// Every list and position is cleared first, so an unloaded catalogue leaves empty lists and no
// selection.
void DeviceSearch::run(ListPositions remembered) {
    makers_.clear();
    makerNames_.clear();
    chips_.clear();
    userChips_.clear();
    makerPos_ = chipPos_ = -1;
    if (!catalogue_.loaded()) return;
    makers_ = catalogue_.makers(prepared(), category_, mask_, exact_);
    for (int32_t m : makers_) {
        auto maker = catalogue_.maker(m);
        makerNames_.push_back(maker ? maker->shortName : std::string());
    }
    const int n = int(makers_.size());
    // With a single entry, it is selected and the user chip list is loaded.
    if (n == 1) {
        makerPos_ = 0;
        listUserChips();
    } else if (n >= 2) {
        int pos = remembered.maker;
        if (pos == 0) pos = 1;  // the user chips are never the remembered choice
        // A remembered maker past the end falls back to 0: remembering 5 with 3 makers shows the
        // user chips.
        if (pos < 0 || pos >= n) pos = 0;
        makerPos_ = pos;
        if (pos == 0)
            listUserChips();
        else
            listCatalogueChips(pos, remembered.chip);
    }
}

// An out-of-range click is ignored and leaves the current lists as they are; a catalogue maker
// then starts at chip 0.
void DeviceSearch::selectMaker(int position) {
    if (position < 0 || position >= int(makers_.size())) return;
    makerPos_ = position;
    chips_.clear();
    userChips_.clear();
    chipPos_ = -1;
    if (position == 0)
        listUserChips();
    else
        listCatalogueChips(position, 0);
}

void DeviceSearch::selectChip(int position) {
    // The range depends on which list is active; a position outside it clears the selection to -1.
    const int count = makerPos_ == 0 ? int(userChips_.size()) : int(chips_.size());
    chipPos_ = position >= 0 && position < count ? position : -1;
}

void DeviceSearch::listUserChips() {
    UserChipList list = readUserChips(userFile_);
    // The error is kept until takeError hands it out.
    if (list.error) error_ = list.error;
    userChips_ = std::move(list.chips);
    // Lower-case typing finds upper-case lines: both sides are compared in upper case.
    const std::string wanted = toUpper(prepared());
    chipPos_ = -1;
    // The first user chip whose line contains the text is selected; with no match, nothing is.
    for (size_t i = 0; i < userChips_.size(); ++i)
        if (toUpper(userChips_[i].line).find(wanted) != std::string::npos) {
            chipPos_ = int(i);
            break;
        }
}

void DeviceSearch::listCatalogueChips(int position, int32_t rememberedChip) {
    // `position` must index makers_; run and selectMaker check it first.
    chips_ = catalogue_.chips(prepared(), makers_[size_t(position)], category_, mask_, exact_);
    if (chips_.empty()) {
        chipPos_ = -1;
        return;
    }
    // The remembered chip is kept only when it still lies inside the new list, otherwise chip 0 is
    // selected.
    chipPos_ = rememberedChip >= 0 && rememberedChip < int(chips_.size()) ? rememberedChip : 0;
}

std::vector<std::string> DeviceSearch::makerNames() const { return makerNames_; }

std::vector<std::string> DeviceSearch::chipNames() const {
    std::vector<std::string> names;
    if (makerPos_ == 0) {
        for (const UserChip& u : userChips_) names.push_back(u.line);
    } else if (makerPos_ > 0) {
        for (int32_t c : chips_) {
            auto rec = catalogue_.chip({makers_[size_t(makerPos_)], c});
            // A missing record gives an empty name, so names stay aligned with chips_.
            names.push_back(rec ? rec->nameText() : std::string());
        }
    }
    return names;
}

int DeviceSearch::makerTopLine() const { return std::max(0, makerPos_ - kMakerTopOffset); }
int DeviceSearch::chipTopLine() const { return std::max(0, chipPos_ - kChipTopOffset); }

std::string DeviceSearch::makerFullName() const {
    // Without a selected maker the full name is empty.
    if (makerPos_ < 0) return {};
    auto maker = catalogue_.maker(makers_[size_t(makerPos_)]);
    return maker ? maker->fullName : std::string();
}

// Counts the chips that support mask_, or 0 before the catalogue is loaded.
int32_t DeviceSearch::total() const { return catalogue_.loaded() ? catalogue_.totalChips(mask_) : 0; }

std::optional<DeviceChoice> DeviceSearch::confirm(Msg* error) const {
    if (makerPos_ < 0 || chipPos_ < 0) return std::nullopt;
    DeviceChoice choice;
    // Positions go with the choice so the dialog can pass them back to run on its next opening.
    choice.positions = {makerPos_, chipPos_};
    if (makerPos_ == 0) {
        // A user chip is read again from the file at chipPos_, so the record is whatever that
        // position holds now.
        auto rec = readUserChip(userFile_, size_t(chipPos_), error);
        if (!rec) return std::nullopt;
        choice.userDefined = true;
        choice.record = *rec;
        return choice;
    }
    // A catalogue chip is returned as its maker index and chip index within that maker.
    choice.ref = {makers_[size_t(makerPos_)], chips_[size_t(chipPos_)]};
    return choice;
}

}  // namespace brenvo::catalog
