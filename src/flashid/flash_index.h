#pragma once
// "Serial25Index.dat": every catalogue chip a serial-flash detection can
// find, by the ID it answers with. A cache of the catalogue: built on first
// need, and built again whenever it is damaged or no longer names the chips
// the catalogue holds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/catalog_library.h"

namespace brenvo::flashid {

inline constexpr const char* kIndexFileName = "Serial25Index.dat";
inline constexpr uint32_t kIndexMagic = 0xFEAC5000;
inline constexpr size_t kMaxEntries = 8000;
inline constexpr size_t kHeaderSize = 12, kEntrySize = 20;
inline constexpr uint32_t kSixteenPinFlag = 1u << 31;
inline constexpr uint32_t kVideoPortFlags = 3u << 30;

struct IndexEntry {
    uint32_t maker = 0;
    uint32_t chip = 0;
    uint32_t searchId = 0;
    uint32_t protocol = 0;
    uint32_t idBytes = 0;
    bool operator==(const IndexEntry&) const = default;
};

// The entry of a catalogue record, or nothing when detection cannot find it.
std::optional<IndexEntry> entryFor(const catalog::ChipRecord& chip, uint32_t maker, uint32_t index);

struct BuiltIndex {
    std::vector<IndexEntry> entries;
    std::string error;  // "Chip counter over!"
};
BuiltIndex buildIndex(const catalog::CatalogLibrary& catalogue, int language = 1);

std::vector<uint8_t> encodeIndex(std::span<const IndexEntry> entries);

// Why a file was not taken as it is.
enum class IndexProblem { None, Missing, BadMagic, BadSize, BadCrc, Stale };
struct DecodedIndex {
    std::vector<IndexEntry> entries;
    IndexProblem problem = IndexProblem::None;
};
DecodedIndex decodeIndex(std::span<const uint8_t> bytes);

// Whether every entry still names a catalogue chip that gives the same entry.
bool matchesCatalogue(std::span<const IndexEntry> entries, const catalog::CatalogLibrary& catalogue);

struct OpenedIndex {
    std::vector<IndexEntry> entries;
    bool built = false;           // made from the catalogue now (and saved)
    IndexProblem replaced = IndexProblem::None;  // what was wrong with the file it replaced
    std::string error;            // nothing usable: the text to show
    bool ok() const { return error.empty(); }
};
// The index in `folder`: read and checked, or built and written atomically
// when it is missing, damaged or stale (`rebuild` builds it anyway).
OpenedIndex openIndex(const std::filesystem::path& folder, const catalog::CatalogLibrary& catalogue,
                      bool rebuild = false, int language = 1);

}  // namespace brenvo::flashid
