/*
 * Tests BlockMapper, which hands out physical blocks one at a time for a block range under a
 * bad-block mode. Skip steps over bad blocks inside the range, Replace swaps each bad block for
 * the next good one from a replacement area starting at replaceStart, and HardCopy takes the range
 * as it is. Bad marks come from a query callback, where nullopt means the query failed, and skips
 * and replacements go to a log callback. startRange must come before next(), which yields a block,
 * End or Error.
 */
#include <gtest/gtest.h>

#include <set>

#include "nand/block_map.h"

namespace brenvo::nand {
namespace {

// Everything one walk produced: the blocks handed out, the error text if it stopped on one, the
// log lines, and every block whose mark was asked for.
struct Walk {
    std::vector<uint32_t> blocks;
    std::string error;
    std::vector<std::string> log;
    std::vector<uint32_t> queried;
};

// Walks `count` blocks of data from `first` (up to `last`) over a chip of
// `total` blocks with the given bad blocks; stops at the end or an error.
Walk walk(BadBlockMode mode, std::set<uint32_t> bad, uint32_t first, uint32_t last, uint32_t count,
          int partition, uint32_t replaceStart = 0, uint32_t total = 1024, std::set<uint32_t> failing = {}) {
    Walk w;
    BlockMapper m(
        mode, replaceStart, total,
        [&](uint32_t b) -> std::optional<bool> {
            w.queried.push_back(b);
            if (failing.count(b)) return std::nullopt;
            return bad.count(b) > 0;
        },
        [&](const std::string& l) { w.log.push_back(l); }, 1);
    m.startRange(first, last, partition);
    for (uint32_t i = 0; i < count; ++i) {
        const auto n = m.next();
        if (n.kind == BlockMapper::Next::Kind::End) break;
        if (n.kind == BlockMapper::Next::Kind::Error) {
            w.error = n.error;
            break;
        }
        w.blocks.push_back(n.physical);
    }
    return w;
}

using V = std::vector<uint32_t>;

// Worked cases: Skip with blocks 1 and 2 bad yields 0, 3, 4, 5. Replace from 1000 gives bad block
// 5 the block 1000 and bad block 9 the block 1001; when 1000 itself is bad, bad block 3 gets 1001.
// With replaceStart 1023 on a 1024-block chip, bad block 1 takes 1023 and bad block 2 finds none.
TEST(BlockMapper, PlacesDataByMode) {
    struct Case {
        const char* what;
        Walk got;
        V blocks;
        std::string error;
    } cases[] = {
        {"skip inside a partition", walk(BadBlockMode::Skip, {1, 2}, 0, 7, 4, 1), V{0, 3, 4, 5}, ""},
        {"skip runs out of the partition", walk(BadBlockMode::Skip, {1, 2, 3, 4, 6}, 0, 7, 4, 1), V{0, 5, 7},
         "Partition #1 out of size "},
        {"skip over the whole chip ends with the chip", walk(BadBlockMode::Skip, {2}, 0, 7, 100, 0, 0, 8),
         V{0, 1, 3, 4, 5, 6, 7}, ""},
        {"replace", walk(BadBlockMode::Replace, {5, 9}, 0, 19, 20, 1, 1000), V{0, 1, 2, 3, 4, 1000, 6, 7, 8, 1001,
                                                                              10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         ""},
        {"replace passes over a bad replacement block", walk(BadBlockMode::Replace, {3, 1000}, 0, 4, 5, 1, 1000),
         V{0, 1, 2, 1001, 4}, ""},
        {"replace area runs out at the chip's end", walk(BadBlockMode::Replace, {1, 2}, 0, 4, 5, 1, 1023),
         V{0, 1023}, "No replacement block left for bad block #2"},
        {"hard copy", walk(BadBlockMode::HardCopy, {1, 2}, 8, 31, 4, 2), V{8, 9, 10, 11}, ""},
        {"a failed mark query stops", walk(BadBlockMode::Skip, {}, 0, 7, 4, 1, 0, 1024, {2}), V{0, 1},
         "Read Block Flag at Block#2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.blocks, c.blocks) << c.what;
        EXPECT_EQ(c.got.error, c.error) << c.what;
    }
}

TEST(BlockMapper, LogsWhatItSkipsAndReplaces) {
    EXPECT_EQ(walk(BadBlockMode::Skip, {1}, 0, 7, 2, 1).log, std::vector<std::string>{"     Auto Skipped Bad Block : Block#1"});
    EXPECT_EQ(walk(BadBlockMode::Replace, {5}, 5, 5, 1, 1, 1000).log,
              std::vector<std::string>{"    Found Bad Block and Replaced : Block#5 <-- #1000"});
}

TEST(BlockMapper, HardCopyNeverAsksAndMarksAreAskedOnce) {
    EXPECT_TRUE(walk(BadBlockMode::HardCopy, {1}, 0, 7, 8, 1).queried.empty());
    Walk w;
    BlockMapper m(
        BadBlockMode::Skip, 0, 16,
        [&](uint32_t b) -> std::optional<bool> {
            w.queried.push_back(b);
            return b == 3;
        },
        [](const std::string&) {}, 1);
    m.startRange(0, 7, 1);
    for (int i = 0; i < 4; ++i) (void)m.next();
    m.startRange(0, 7, 1);
    for (int i = 0; i < 4; ++i) (void)m.next();
    // Block 3 is bad, so four blocks are 0, 1, 2, 4. The second walk over the same range asks
    // nothing new, so marks are remembered by the mapper.
    EXPECT_EQ(w.queried, (V{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace brenvo::nand
