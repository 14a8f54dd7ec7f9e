/*
 * Checks, stores and reloads the partition table, and reads bad-block marks from image files.
 * Every function walks the rows that activePartitions returns, so checking, saving and running all
 * see the same enabled rows in the same order. The table file is a plain run of 16-byte
 * little-endian records. Loading clears every row and then fills rows by record position until a
 * record starts past the chip.
 */
#include "nand/partitions.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "common/le.h"
#include "common/replace_file.h"
#include "nand/texts.h"

namespace brenvo::nand {

namespace {
constexpr uint16_t kSmallPage = 512;
constexpr size_t kSmallPageMark = 517;
// Fourth word of each record, written after start, end and count.
constexpr uint32_t kRecordEnd = 0xFFFFFFFF;
}  // namespace

std::vector<size_t> activePartitions(const NandOptions& o) {
    std::vector<size_t> rows;
    for (size_t i = 0; i < kPartitionRows; ++i)
        if (o.partitions[i].enabled) rows.push_back(i);
    return rows;
}

std::string partitionTableFault(const NandOptions& o, uint64_t totalBlocks, int lang) {
    const NandPartition* previous = nullptr;
    for (size_t i : activePartitions(o)) {
        const auto& p = o.partitions[i];
        if (p.end < p.start) return txt::EndBeforeStart.pick(lang);
        // Computed in 64 bits, so end 0xFFFFFFFF with start 0 gives 2^32 rather than wrapping to
        // 0. For example, start 8, end 31 allows a count of up to 24.
        if (uint64_t(p.end) - p.start + 1 < p.count) return txt::CountTooBig.pick(lang);
        // Rows must be in rising order without overlap: a row starting at or before the previous
        // enabled row's end is refused.
        if (previous && previous->end >= p.start) return txt::StartNotAfterEnd.pick(lang);
        // The message template takes the chip's block count as its one argument.
        if (p.end >= totalBlocks) return fmt::format(fmt::runtime(txt::PastChipEnd.pick(lang)), totalBlocks);
        previous = &p;
    }
    return "";
}

std::vector<uint8_t> encodePartitionTable(const NandOptions& o) {
    std::vector<uint8_t> out;
    for (size_t i : activePartitions(o)) {
        const auto& p = o.partitions[i];
        std::array<uint8_t, kPartitionRecordBytes> r{};
        le::put32(r, 0, p.start);
        le::put32(r, 4, p.end);
        le::put32(r, 8, p.count);
        le::put32(r, 12, kRecordEnd);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

Status savePartitionTable(const std::filesystem::path& path, const NandOptions& o, int lang) {
    const auto bytes = encodePartitionTable(o);
    FileReplacement out(path);
    // Writes through FileReplacement, and a non-empty commit() result counts as failure; the table
    // counts as saved only when open, write and commit all succeed.
    if (out.fd() < 0 || !out.write(bytes.data(), bytes.size()) || !out.commit().empty())
        return Status::failure(txt::TableCreateFailed.pick(lang));
    return Status::ok();
}

void applyPartitionTable(std::span<const uint8_t> bytes, NandOptions& o, uint64_t totalBlocks) {
    // Cleared first, so rows beyond the last accepted record end up disabled even when the bytes
    // hold no records.
    for (auto& p : o.partitions) p.enabled = false;
    // A trailing partial record is dropped by the division, and records past the 31st are ignored.
    const size_t records = std::min(bytes.size() / kPartitionRecordBytes, kPartitionRows);
    for (size_t i = 0; i < records; ++i) {
        const auto r = bytes.subspan(i * kPartitionRecordBytes, kPartitionRecordBytes);
        const uint32_t start = le::get32(r, 0);
        // Stops at the first record whose start lies past the chip; later records are not read,
        // even valid ones.
        if (start >= totalBlocks) break;
        // Record i fills row i, so rows keep the file's order from row 0.
        auto& p = o.partitions[i];
        p.enabled = true;
        p.start = start;
        p.end = le::get32(r, 4);
        p.count = le::get32(r, 8);
    }
}

Status loadPartitionTable(const std::filesystem::path& path, NandOptions& o, uint64_t totalBlocks, int lang) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Status::failure(txt::TableOpenFailed.pick(lang));
    std::vector<uint8_t> bytes;
    // Reads at most 31 × 16 = 496 bytes; gcount trims the buffer to what the file held.
    bytes.resize(kPartitionRecordBytes * kPartitionRows);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    // Only a hard stream error fails the load; a short file is not an error and simply yields
    // fewer records.
    if (in.bad()) return Status::failure(txt::TableOpenFailed.pick(lang));
    applyPartitionTable(bytes, o, totalBlocks);
    return Status::ok();
}

bool fileBlockMarkedBad(std::span<const uint8_t> block, uint16_t pageSize) {
    // The mark is the first byte after the first page's main data. For 512-byte pages it is byte
    // 517 instead.
    const size_t at = pageSize == kSmallPage ? kSmallPageMark : pageSize;
    // A block too short to hold that byte counts as good.
    return at < block.size() && block[at] != 0xFF;
}

}  // namespace brenvo::nand
