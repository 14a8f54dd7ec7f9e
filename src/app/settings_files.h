#pragma once
// The three settings files of the user folder: language.dat, OtherCfg.dat and
// config.dat. They are raw little-endian images of fixed blocks without header
// or checksum, and other tools read them, so they are encoded field by field.
// Decoding never trusts the bytes: every field is range-checked and a damaged
// file gives the defaults.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brenvo::app {

inline constexpr const char* kLanguageFile = "language.dat";
inline constexpr const char* kOtherConfigFile = "OtherCfg.dat";
inline constexpr const char* kConfigFile = "config.dat";

inline constexpr size_t kLanguageFileSize = 4;
inline constexpr size_t kOtherConfigSize = 1024;
inline constexpr size_t kConfigSize = 732;
inline constexpr size_t kRecentListSize = 100;
inline constexpr size_t kSerialBlockSize = 512;
inline constexpr size_t kSearchStateSize = 120;
inline constexpr size_t kPathTextSize = 256;

// ---- language.dat -------------------------------------------------------

inline constexpr int kLanguageCount = 12;
inline constexpr int kDefaultLanguage = 1;  // English

std::array<uint8_t, kLanguageFileSize> encodeLanguage(int32_t language);
// A missing, short or out-of-range value gives English.
int32_t decodeLanguage(std::span<const uint8_t> bytes);

// ---- OtherCfg.dat -------------------------------------------------------

struct WindowRect {
    int32_t left = 200;
    int32_t right = 1400;
    int32_t top = 50;
    int32_t bottom = 950;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const WindowRect&) const = default;
};

struct OtherConfig {
    WindowRect rect;
    int32_t monitors = 0;
    std::string emmcDataFolder;  // Part of the eMMC file set
    std::string nandFilePath;
    std::string bufferFilePath;
    bool beep = true;
    bool operator==(const OtherConfig&) const = default;
};

std::array<uint8_t, kOtherConfigSize> encodeOtherConfig(const OtherConfig& c);
OtherConfig decodeOtherConfig(std::span<const uint8_t> bytes);

// The rectangle the window opens at: the saved one unless it was saved on a
// desktop with another monitor count, or is too small to grab (under 100
// pixels wide or high), or is absurdly large.
WindowRect placementRect(const OtherConfig& c, int currentMonitors);

// ---- config.dat ---------------------------------------------------------

inline constexpr int kRecentMax = 10;
inline constexpr int kRecentSlots = 11;  // the eleventh is a spill slot

struct ChipPair {
    int32_t maker = 0;
    int32_t chip = 0;
    bool operator==(const ChipPair&) const = default;
};

// The recent-chip list, newest first, and the selected chip.
struct RecentChipList {
    uint16_t count = 0;
    std::array<int32_t, kRecentSlots> chips{};
    std::array<int32_t, kRecentSlots> makers{};
    int32_t selectedMaker = 0;
    int32_t selectedChip = 0;

    ChipPair entry(int i) const { return {makers[size_t(i)], chips[size_t(i)]}; }
    std::vector<ChipPair> entries() const;
    // Puts a chip in front; an equal pair among the valid entries moves
    // instead of repeating; the list keeps at most ten entries.
    void push(ChipPair p);
    bool operator==(const RecentChipList&) const = default;
};

// What the chip-selection dialog remembers between openings.
struct ChipSearchState {
    uint8_t category = 0;     // type filter 0..8
    std::string text;         // search text, at most 79 bytes
    int32_t makerPosition = 0;
    int32_t chipPosition = 0;
    int32_t makerIndex = 0;
    int32_t chipIndex = 0;
    bool operator==(const ChipSearchState&) const = default;
};

inline constexpr uint8_t kCategoryCount = 9;

struct ConfigFile {
    RecentChipList recent;
    // The auto-serial block; its fields belong to the serial numbering and
    // are checked there. Kept here as the bytes that go to disk.
    std::array<uint8_t, kSerialBlockSize> serial{};
    ChipSearchState search;
    bool operator==(const ConfigFile&) const = default;
};

std::array<uint8_t, kRecentListSize> encodeRecentList(const RecentChipList& r);
std::optional<RecentChipList> decodeRecentList(std::span<const uint8_t> bytes);
std::array<uint8_t, kSearchStateSize> encodeSearchState(const ChipSearchState& s);
std::optional<ChipSearchState> decodeSearchState(std::span<const uint8_t> bytes);

std::array<uint8_t, kConfigSize> encodeConfig(const ConfigFile& c);
// A file of the wrong size gives the defaults; a damaged block gives that
// block's defaults.
ConfigFile decodeConfig(std::span<const uint8_t> bytes);

// ---- files --------------------------------------------------------------

// Reads at most `limit` bytes; nullopt when the file cannot be opened or is
// larger than the limit.
std::optional<std::vector<uint8_t>> readSmallFile(const std::filesystem::path& file, size_t limit);

// Writes through a private temporary file in the same folder, flushed to
// disk and renamed over the target, so a reader (or a crash) never sees half
// a file; a replaced file keeps its mode. Returns an empty string on
// success, else the system's reason. With `keptReadOnly`, a file made
// read-only is left as it is and *keptReadOnly says so.
std::string writeFileAtomic(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                            bool* keptReadOnly = nullptr);

}  // namespace brenvo::app
