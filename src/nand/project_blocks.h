#pragma once
// The NAND records as a NAND project stores them: the options as a
// 32768-byte block and the geometry as a 512-byte block, little-endian,
// field by field. Reading checks every value and recomputes the sizes, so a
// damaged or hostile file is refused rather than believed.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nand/geometry.h"
#include "nand/options.h"

namespace brenvo::nand {

inline constexpr size_t kOptionsBlockBytes = 32768;
inline constexpr size_t kGeometryBlockBytes = 512;

std::vector<uint8_t> encodeOptions(const NandOptions& o);
std::vector<uint8_t> encodeGeometry(const NandGeometry& g);

// nullopt with `error` set when a value is out of its range.
std::optional<NandOptions> decodeOptions(std::span<const uint8_t> block, std::string& error);
std::optional<NandGeometry> decodeGeometry(std::span<const uint8_t> block, std::string& error);

// Every file path the options name, to be shown to the user before a
// project's paths are used: a project file can name any path.
std::vector<std::string> optionPaths(const NandOptions& o);

}  // namespace brenvo::nand
