#pragma once
// The partition table: its checks before a run, its file, and the
// bad-block mark inside an image file that carries the spare area.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "nand/options.h"

namespace brenvo::nand {

inline constexpr size_t kPartitionRecordBytes = 16;

// The rows a run walks: every enabled row, in order. Read, program and
// verify use the same rows, so a gap in the table never leaves a later
// partition out of one of them.
std::vector<size_t> activePartitions(const NandOptions& o);

// Empty when the table suits a chip of `totalBlocks` blocks, else the
// message of the first fault.
std::string partitionTableFault(const NandOptions& o, uint64_t totalBlocks, int language);

// The partition-table file: 16-byte records {start, end, count, 0xFFFFFFFF}
// of the enabled rows in order.
std::vector<uint8_t> encodePartitionTable(const NandOptions& o);
Status savePartitionTable(const std::filesystem::path& path, const NandOptions& o, int language);
// Replaces the rows from a table file: every enabled flag is cleared, then
// records are taken while whole ones remain (at most 31), up to the first
// whose start is not below the chip's block count. Nothing changes when the
// file cannot be read.
Status loadPartitionTable(const std::filesystem::path& path, NandOptions& o, uint64_t totalBlocks, int language);
void applyPartitionTable(std::span<const uint8_t> bytes, NandOptions& o, uint64_t totalBlocks);

// Whether a block of an image file with spare bytes is marked bad: the
// first page's first spare byte, or byte 517 on 512-byte pages.
bool fileBlockMarkedBad(std::span<const uint8_t> block, uint16_t pageSize);

}  // namespace brenvo::nand
