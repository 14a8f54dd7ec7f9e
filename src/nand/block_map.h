#pragma once
// Which physical block receives which block of data: the three bad-block
// modes over the chip's marks. Read, program and verify walk the blocks in
// the same order, so the same marks give the same placement in all three.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nand/options.h"

namespace brenvo::nand {

// The mark of a block on the chip: true = bad, nullopt = the query failed.
using MarkQuery = std::function<std::optional<bool>(uint32_t block)>;
using LineSink = std::function<void(const std::string&)>;

class BlockMapper {
public:
    BlockMapper(BadBlockMode mode, uint32_t replaceStart, uint32_t totalBlocks, MarkQuery query, LineSink log,
                int language, bool verifying = false);

    // Starts a range of data: a partition (first block, last block it may
    // use, its number 1..31) or the whole chip (partition 0, last = total-1).
    void startRange(uint32_t first, uint32_t last, int partition);

    struct Next {
        enum class Kind { Block, End, Error } kind = Kind::Block;
        uint32_t physical = 0;
        std::string error;
    };
    // The physical block for the range's next block of data.
    Next next();

    // The mark of a block, asked once per run.
    std::optional<bool> isBad(uint32_t block);

private:
    Next replacement(uint32_t bad);

    BadBlockMode mode_;
    uint32_t replaceStart_, total_;
    MarkQuery query_;
    LineSink log_;
    int lang_;
    bool verifying_;
    std::vector<int8_t> marks_;  // -1 unknown, 0 good, 1 bad
    uint32_t first_ = 0, last_ = 0, index_ = 0, skip_ = 0, replaced_ = 0;
    int partition_ = 0;
};

}  // namespace brenvo::nand
