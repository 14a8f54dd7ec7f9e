#pragma once
// Images on disk: a user's file copied into the buffer file, the buffer file
// saved elsewhere, and their CRC-32 lines. Everything moves in chunks, so an
// image of any size costs one chunk of memory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/status.h"

namespace brenvo::nand {

inline constexpr size_t kCopyChunk = 1u << 20;

struct CopyResult {
    Status status;
    uint64_t bytes = 0;
    uint32_t crc = 0;       // CRC-32 from 0, not complemented, over what was copied
    uint64_t leftOut = 0;   // bytes of the source past `limit`
};

// Copies `from` into `to` (created or replaced), at most `limit` bytes.
// A source that is the destination itself is refused: the copy would cut it.
CopyResult copyImage(const std::filesystem::path& from, const std::filesystem::path& to, uint64_t limit,
                     int language);
// The CRC of a file in the same form; nullopt when it cannot be read.
std::optional<uint32_t> fileCrc(const std::filesystem::path& file);
// "CRC32 of the Buffer/File: 0x%.8X"
std::string crcLine(uint32_t crc);

// An image with spare bytes whose size is not the chip's but fits the other
// common spare size (64 against 128 bytes per page): that spare size, else 0.
uint32_t mismatchedSpare(uint64_t fileSize, uint64_t pages, uint16_t pageSize, uint16_t spareSize);

}  // namespace brenvo::nand
