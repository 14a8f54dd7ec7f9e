#pragma once
// The file set: every area of a device in its own file in one data folder,
// the register file ECSD_CSD.BIN, the User area parts, and FileStatus.cfg,
// the map of which stretches of a data file hold anything.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emmc/options.h"
#include "emmc/registers.h"

namespace brenvo::emmc {

namespace fs = std::filesystem;

inline constexpr size_t kPathLimit = 220;
inline constexpr size_t kNameLimit = 64;
inline constexpr size_t kRegisterFileSize = 544;
inline constexpr const char* kDataFolder = "UserData/EMMC_Data";
inline constexpr const char* kStatusFile = "FileStatus.cfg";

struct FileSet {
    fs::path folder;
    std::string registers = "ECSD_CSD.BIN";
    std::array<std::string, kAreaCount> areas{"BOOT1.BIN", "BOOT2.BIN", "RPMB.BIN", "GPP1.BIN",
                                              "GPP2.BIN",  "GPP3.BIN",  "GPP4.BIN", "UserData.BIN"};

    fs::path path(Area a) const { return folder / areas[size_t(a)]; }
    fs::path registerPath() const { return folder / registers; }
    static fs::path partPath(const fs::path& folder, size_t n) {  // n = 1..16
        return folder / ("UserPart_" + std::to_string(n) + ".BIN");
    }
};

// The default data folder inside the user folder.
fs::path defaultDataFolder(const fs::path& userFolder);
// A file name the set may hold: a plain name (no folder, no "..", no NUL),
// at most 64 bytes. Empty when fine, else the reason.
std::string checkFileName(const std::string& name, int language);
// Empty when every path of the set fits the 220-character limit.
std::string checkPaths(const FileSet& set, int language);

// ECSD_CSD.BIN: EXT_CSD, then CID and CSD (least significant byte first).
std::vector<uint8_t> encodeRegisterFile(const Registers& r);
// The registers of a 544-byte file; none when the size is wrong or the CSD's
// CRC7 does not match (`why` says which).
std::optional<Registers> decodeRegisterFile(std::span<const uint8_t> bytes, std::string& why, int language);
// Written under a temporary name and renamed.
std::string writeRegisterFile(const fs::path& path, const Registers& r, int language);
std::optional<Registers> readRegisterFile(const fs::path& path, std::string& why, int language);

// --- FileStatus.cfg ------------------------------------------------------------------------
inline constexpr uint32_t kStatusMagic = 0x4D00DECE;
inline constexpr size_t kStatusHead = 312;
inline constexpr size_t kStatusWords = 6338;
inline constexpr size_t kMaxRuns = 1055;
inline constexpr uint64_t kChunk = 64 * 1024;
inline constexpr uint64_t kGapChunks = 64;  // a blank gap shorter than this stays inside its run

struct UseRun {
    uint64_t start = 0;   // byte offset, chunk-aligned
    uint64_t chunks = 0;
};
struct UseMap {
    uint64_t fileSize = 0;
    std::vector<UseRun> runs;
    uint64_t usedBytes() const;
};

// Builds the map of a file: chunks whose bytes all equal `erased` are blank.
// `progress(done, total)` may stop the scan by returning false.
std::optional<UseMap> analyseFile(const fs::path& file, uint8_t erased,
                                  const std::function<bool(uint64_t, uint64_t)>& progress, std::string& why);
// A map kept in the folder's FileStatus.cfg for this very file (path, size,
// modification time and erased value all the same), or none.
std::optional<UseMap> storedMap(const fs::path& file, uint8_t erased);
// Keeps the map: `truncate` starts the status file afresh.
bool storeMap(const fs::path& file, uint8_t erased, const UseMap& map, bool truncate);

}  // namespace brenvo::emmc
