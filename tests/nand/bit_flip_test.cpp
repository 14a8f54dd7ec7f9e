/*
 * Checks how pageErrors counts bit errors between an expected page and a read page at each
 * bit-flip level. Flips within a sector's allowance are forgiven, each flip past it adds an error,
 * the count starts afresh at each sector boundary, and level 6 makes every flip an error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "nand/runs.h"

namespace brenvo::nand {
namespace {

// Flipped bits at byte offsets of a 2048-byte page; the errors counted.
uint64_t errorsWith(std::vector<std::pair<size_t, uint8_t>> flips, uint32_t level) {
    std::vector<uint8_t> want(2048, 0x5A), got = want;
    // Each mask is XORed into the read copy, so 0xFF flips all eight bits of that byte.
    for (auto [at, mask] : flips) got[at] ^= mask;
    return pageErrors(want, got, level);
}

TEST(BitFlip, AllowancePerSectorByLevel) {
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, uint8_t>> flips;
        uint32_t level;
        uint64_t errors;
    } cases[] = {
        {"8 bits in one 512-byte sector at level 3", {{0, 0xFF}}, 3, 0},
        {"the 9th bit is an error", {{0, 0xFF}, {10, 0x01}}, 3, 1},
        {"every byte past the allowance counts", {{0, 0xFF}, {10, 0x01}, {11, 0x01}}, 3, 2},
        {"the count restarts at the sector boundary", {{0, 0xFF}, {512, 0xFF}}, 3, 0},
        {"level 1 sectors are 256 bytes, 1 bit", {{0, 0x01}, {256, 0x01}, {257, 0x01}}, 1, 1},
        {"level 4: 24 bits per 1024 bytes", {{0, 0xFF}, {1, 0xFF}, {1023, 0xFF}, {1024, 0x01}}, 4, 0},
        {"disabled: any flip is an error", {{5, 0x01}}, 6, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(errorsWith(c.flips, c.level), c.errors) << c.what;
}

}  // namespace
}  // namespace brenvo::nand
