#pragma once
// The NAND project (kind 0xEFFF00EE, 35276 bytes): the header unscrambled,
// the serial block, the NAND options and geometry as their records lie, the
// unique ID and the first 1024 bytes of the data buffer. The image itself
// stays in its files; the options name them.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "nand/geometry.h"
#include "nand/options.h"
#include "project/project_file.h"

namespace brenvo::project {

inline constexpr size_t kNandProjectSize = 35276;
inline constexpr size_t kNandUidSize = 32, kNandDataSize = 1024;

struct NandProject {
    ProjectHeader header;
    serial::SettingsBytes serial{};
    nand::NandOptions options;
    nand::NandGeometry geometry;
    std::array<uint8_t, kNandUidSize> uniqueId{};
    std::array<uint8_t, kNandDataSize> data{};
};

// Whether the file starts with the NAND project's kind.
bool isNandProject(const std::filesystem::path& file);

// Writes atomically: kind, format and both CRCs are set here; the buffer CRC
// covers the unique ID and the data bytes the file keeps. No password or
// protection is written: a NAND project is opened as a plain one.
Status writeNandProject(const std::filesystem::path& file, NandProject& p);
// Reads and checks: size, kind, both CRCs, and every option and geometry
// value (a file can name anything, so nothing out of range is believed).
std::optional<NandProject> readNandProject(const std::filesystem::path& file, std::string& why);

}  // namespace brenvo::project
