/*
 * Builds, serialises, validates and opens the serial-flash index. buildIndex passes every maker
 * and chip of the catalogue through entryFor; encodeIndex writes a 12-byte header (magic, count,
 * CRC-32 of the entry bytes) followed by 20-byte little-endian entries, and decodeIndex checks
 * those three fields in that order before reading any entry. openIndex accepts the file only if it
 * decodes and matchesCatalogue agrees, and otherwise builds the index again and writes it through
 * FileReplacement.
 */
#include "flashid/flash_index.h"

#include <fstream>

#include "catalog/chip_traits.h"
#include "common/crc32.h"
#include "common/le.h"
#include "common/replace_file.h"
#include "common/text.h"

namespace brenvo::flashid {

namespace {
constexpr Msg kCounterOver{"芯片数量超出!", "Chip counter over!"};
constexpr Msg kCreateError{"文件创建错误!", "File Create Error!"};
// 12 + 20 * 8000 = 160012 bytes; a larger file is refused before it is read.
constexpr uintmax_t kMaxFile = kHeaderSize + kEntrySize * kMaxEntries;
}  // namespace

std::optional<IndexEntry> entryFor(const catalog::ChipRecord& c, uint32_t maker, uint32_t index) {
    const auto t = catalog::traitsOf(c);
    if (!t.flashIndexed) return std::nullopt;
    IndexEntry e{maker, index, c.deviceId, c.protocol, c.idLength};
    // The video-port flags are bits 30 and 31 together, so a video-port entry also carries the
    // 16-pin bit.
    if (t.flashIndexedSixteenPins) e.searchId |= kSixteenPinFlag;
    if (t.flashIndexedVideoPort) e.searchId |= kVideoPortFlags;
    return e;
}

BuiltIndex buildIndex(const catalog::CatalogLibrary& cat, int language) {
    BuiltIndex out;
    const int32_t makers = cat.makerCount();
    for (int32_t m = 0; m < makers; ++m) {
        const auto maker = cat.maker(m);
        if (!maker) continue;
        for (int32_t i = 0; i < maker->chipCount; ++i) {
            const auto chip = cat.chip({m, i});
            if (!chip) continue;
            const auto e = entryFor(*chip, uint32_t(m), uint32_t(i));
            if (!e) continue;
            // Checked before adding, so the 8001st indexed chip clears everything and only the
            // error is returned: the index is all or nothing.
            if (out.entries.size() >= kMaxEntries) {
                out.entries.clear();
                out.error = kCounterOver.pick(language);
                return out;
            }
            out.entries.push_back(*e);
        }
    }
    return out;
}

std::vector<uint8_t> encodeIndex(std::span<const IndexEntry> entries) {
    // The CRC covers only the entry bytes, so writing the header last is fine; an empty list
    // encodes to 12 bytes with a count of 0.
    std::vector<uint8_t> b(kHeaderSize + kEntrySize * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const size_t at = kHeaderSize + i * kEntrySize;
        le::put32(b, at, e.maker);
        le::put32(b, at + 4, e.chip);
        le::put32(b, at + 8, e.searchId);
        le::put32(b, at + 12, e.protocol);
        le::put32(b, at + 16, e.idBytes);
    }
    le::put32(b, 0, kIndexMagic);
    le::put32(b, 4, uint32_t(entries.size()));
    le::put32(b, 8, crc32Of(std::span<const uint8_t>(b).subspan(kHeaderSize)));
    return b;
}

DecodedIndex decodeIndex(std::span<const uint8_t> b) {
    DecodedIndex out;
    if (b.size() < kHeaderSize || le::get32(b, 0) != kIndexMagic) {
        out.problem = IndexProblem::BadMagic;
        return out;
    }
    const uint32_t n = le::get32(b, 4);
    // The 64-bit product keeps a huge count from wrapping; the size must match exactly, so
    // trailing bytes are rejected too.
    if (n > kMaxEntries || b.size() != kHeaderSize + uint64_t(n) * kEntrySize) {
        out.problem = IndexProblem::BadSize;
        return out;
    }
    if (crc32Of(b.subspan(kHeaderSize)) != le::get32(b, 8)) {
        out.problem = IndexProblem::BadCrc;
        return out;
    }
    out.entries.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = kHeaderSize + i * kEntrySize;
        out.entries[i] = {le::get32(b, at), le::get32(b, at + 4), le::get32(b, at + 8), le::get32(b, at + 12),
                          le::get32(b, at + 16)};
    }
    return out;
}

bool matchesCatalogue(std::span<const IndexEntry> entries, const catalog::CatalogLibrary& cat) {
    // An empty list passes, and chips added to the catalogue since the file was written are not
    // noticed; only each stored entry is checked to still be reproduced.
    for (const auto& e : entries) {
        const auto chip = cat.chip({int32_t(e.maker), int32_t(e.chip)});
        if (!chip) return false;
        const auto again = entryFor(*chip, e.maker, e.chip);
        if (!again || !(*again == e)) return false;
    }
    return true;
}

OpenedIndex openIndex(const std::filesystem::path& folder, const catalog::CatalogLibrary& cat, bool rebuild,
                      int language) {
    OpenedIndex out;
    const auto path = folder / kIndexFileName;
    std::error_code ec;
    if (!rebuild) {
        const auto size = std::filesystem::file_size(path, ec);
        // Any file_size error, not only absence, counts as Missing.
        if (ec) {
            out.replaced = IndexProblem::Missing;
        } else if (size > kMaxFile) {
            out.replaced = IndexProblem::BadSize;
        } else {
            std::vector<uint8_t> bytes(size_t(size), 0);
            std::ifstream in(path, std::ios::binary);
            // A failed read empties the buffer, which decodeIndex then reports as BadMagic.
            if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) bytes.clear();
            auto decoded = decodeIndex(bytes);
            out.replaced = decoded.problem;
            if (decoded.problem == IndexProblem::None) {
                if (matchesCatalogue(decoded.entries, cat)) {
                    out.entries = std::move(decoded.entries);
                    return out;
                }
                out.replaced = IndexProblem::Stale;
            }
        }
    }
    // Reached on rebuild or after any problem; replaced keeps the reason for the caller.
    auto built = buildIndex(cat, language);
    if (!built.error.empty()) {
        out.error = built.error;
        return out;
    }
    const auto bytes = encodeIndex(built.entries);
    // Its error code is not checked here; a folder that cannot be made shows up as the file
    // failing to open below.
    std::filesystem::create_directories(folder, ec);
    FileReplacement file(path);
    // On any write or commit failure the built entries are discarded and only the error is
    // returned.
    if (file.fd() < 0 || !file.write(bytes.data(), bytes.size()) || !file.commit().empty()) {
        out.error = kCreateError.pick(language);
        return out;
    }
    out.entries = std::move(built.entries);
    out.built = true;
    return out;
}

}  // namespace brenvo::flashid
