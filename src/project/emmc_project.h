#pragma once
// The eMMC project (kind 0xEFFFEEEE, 14098 bytes): the header unscrambled,
// the serial block, the registers, the key, the eMMC options with the file
// set's names, the device record and the two field selections. The areas
// themselves stay in the file set beside the project.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "emmc/fileset.h"
#include "emmc/options.h"
#include "emmc/registers.h"
#include "project/project_file.h"

namespace brenvo::project {

inline constexpr size_t kEmmcProjectSize = 14098;
inline constexpr const char* kEmmcProjectName = "EmmcProj.mpj";
inline constexpr const char* kGhostProjectName = "EMMC_Ghost.mpj";

struct EmmcProject {
    ProjectHeader header;
    serial::SettingsBytes serial{};
    emmc::Registers registers;
    emmc::Options options;
    emmc::FileSet files;                   // names; the folder is the project's own
    std::array<uint8_t, 9> chipId{};       // the chip record's identification bytes 92..100
};

// The file's first word names an eMMC project.
bool isEmmcProject(const std::filesystem::path& file);
// Writes atomically. The RPMB key and the device password are never written
// (their fields stay zero): a project must not carry a device's secrets.
Status writeEmmcProject(const std::filesystem::path& file, EmmcProject& p);
// Reads and checks: size, kind, header CRC, option ranges and plain file
// names. The data folder becomes the project's folder.
std::optional<EmmcProject> readEmmcProject(const std::filesystem::path& file, std::string& why);

// The ONE_KEY_GHOST project after a read: options, registers and set together.
Status writeGhostProject(const std::filesystem::path& folder, const std::string& chipName,
                         const emmc::Registers& regs, const emmc::Options& options, const emmc::FileSet& files);

// The projects a successful read asks for: the ONE_KEY_GHOST project (box
// 0) and the eMMC project under its default name (box 1), both in the set's
// folder. One log line per project, saying where it went or why it did not.
struct SavedProject {
    bool ok = false;
    std::string line;
};
std::vector<SavedProject> saveProjectsAfterRead(const std::filesystem::path& folder, const std::string& chipName,
                                                const emmc::Registers& regs, const emmc::Options& options,
                                                const emmc::FileSet& files, int language);

}  // namespace brenvo::project
