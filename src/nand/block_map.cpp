/*
 * Maps each block of data in a range to a physical block under the chosen bad-block mode, caching
 * each mark so that a block whose mark was read is not queried again by this mapper. startRange
 * must come before next, and each call to next yields a Block, End or Error. The replacement area
 * starts at replaceStart and keeps its use count across ranges, while Skip's offset restarts with
 * each range.
 */
#include "nand/block_map.h"

#include <fmt/format.h>

#include "nand/texts.h"

namespace brenvo::nand {

// marks_ starts with one entry per block, all -1 (unknown).
BlockMapper::BlockMapper(BadBlockMode mode, uint32_t replaceStart, uint32_t totalBlocks, MarkQuery query,
                         LineSink log, int language, bool verifying)
    : mode_(mode), replaceStart_(replaceStart), total_(totalBlocks), query_(std::move(query)), log_(std::move(log)),
      lang_(language), verifying_(verifying), marks_(totalBlocks, -1) {}

void BlockMapper::startRange(uint32_t first, uint32_t last, int partition) {
    first_ = first;
    last_ = last;
    partition_ = partition;
    index_ = 0;
    skip_ = 0;
}

std::optional<bool> BlockMapper::isBad(uint32_t block) {
    // A block past the chip, or a failed query, gives nullopt; the mark stays unknown, so a later
    // call asks the chip again.
    if (block >= total_) return std::nullopt;
    if (marks_[block] < 0) {
        const auto bad = query_(block);
        if (!bad) return std::nullopt;
        marks_[block] = *bad ? 1 : 0;
    }
    return marks_[block] == 1;
}

BlockMapper::Next BlockMapper::replacement(uint32_t bad) {
    // Replacement blocks carry marks too: a bad one is passed over, and the
    // area ends with the chip.
    for (;;) {
        // replaced_ survives startRange, so no replacement block is handed out twice. With
        // replaceStart 1000, the first bad block gets 1000 and the second gets 1001; if 1000 is
        // itself bad, the first gets 1001.
        const uint64_t candidate = uint64_t(replaceStart_) + replaced_;
        if (candidate >= total_)
            return {Next::Kind::Error, 0, fmt::format(fmt::runtime(txt::ReplaceExhausted.pick(lang_)), bad)};
        // Advanced before the mark is read, so a bad or unreadable candidate is used up as well.
        ++replaced_;
        const auto mark = isBad(uint32_t(candidate));
        if (!mark)
            return {Next::Kind::Error, 0, fmt::format(fmt::runtime(txt::ReadBlockFlag.pick(lang_)), candidate)};
        if (*mark) continue;
        const Msg& what = verifying_ ? txt::FoundVerifyReplaced : txt::FoundReplaced;
        log_(fmt::format("    {} : Block#{} <-- #{}", what.pick(lang_), bad, candidate));
        return {Next::Kind::Block, uint32_t(candidate), {}};
    }
}

BlockMapper::Next BlockMapper::next() {
    // Each call uses up one logical block, even when it returns End or Error.
    const uint64_t logical = uint64_t(first_) + index_++;
    switch (mode_) {
        // Marks are never read: data goes to its own block, bad or not.
        case BadBlockMode::HardCopy:
            if (logical > last_) return {Next::Kind::End, 0, {}};
            return {Next::Kind::Block, uint32_t(logical), {}};
        case BadBlockMode::Replace: {
            if (logical > last_) return {Next::Kind::End, 0, {}};
            const auto mark = isBad(uint32_t(logical));
            if (!mark)
                return {Next::Kind::Error, 0, fmt::format(fmt::runtime(txt::ReadBlockFlag.pick(lang_)), logical)};
            if (!*mark) return {Next::Kind::Block, uint32_t(logical), {}};
            return replacement(uint32_t(logical));
        }
        case BadBlockMode::Skip:
        default:
            for (;;) {
                // skip_ accumulates within the range. With first 10 and block 11 bad, logical 10
                // goes to 10, 11 to 12 and 12 to 13.
                const uint64_t physical = logical + skip_;
                if (physical > last_) {
                    // Running past the last block ends a whole-chip range quietly but is an error
                    // for a numbered partition, whose data no longer fits.
                    if (partition_ == 0) return {Next::Kind::End, 0, {}};
                    return {Next::Kind::Error, 0,
                            fmt::format(fmt::runtime(txt::PartitionOutOfSize.pick(lang_)), partition_)};
                }
                const auto mark = isBad(uint32_t(physical));
                if (!mark)
                    return {Next::Kind::Error, 0,
                            fmt::format(fmt::runtime(txt::ReadBlockFlag.pick(lang_)), physical)};
                if (!*mark) return {Next::Kind::Block, uint32_t(physical), {}};
                log_(fmt::format("    {} : Block#{}", txt::AutoSkipped.pick(lang_), physical));
                ++skip_;
            }
    }
}

}  // namespace brenvo::nand
