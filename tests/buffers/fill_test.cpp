/*
 * Checks the fill, byte-swap and odd-byte mask helpers on plain byte vectors, so every output byte
 * can be predicted. A pattern fill repeats the value's low bytes for the mode's width, low byte
 * first, and cuts the last repetition short at the end of the range. The random mode depends only
 * on its seed.
 */
#include "buffers/fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace brenvo::buffers {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FillPattern, Modes) {
    const struct {
        FillMode mode;
        uint32_t value;
        size_t length;
        Bytes expected;
    } cases[] = {
        {FillMode::OneByte, 0x1234, 3, {0x34, 0x34, 0x34}},
        {FillMode::TwoBytes, 0x1234, 5, {0x34, 0x12, 0x34, 0x12, 0x34}},
        {FillMode::ThreeBytes, 0xAABBCC, 6, {0xCC, 0xBB, 0xAA, 0xCC, 0xBB, 0xAA}},
        {FillMode::ThreeBytes, 0x123456, 4, {0x56, 0x34, 0x12, 0x56}},
        {FillMode::FourBytes, 0x11223344, 6, {0x44, 0x33, 0x22, 0x11, 0x44, 0x33}},
        {FillMode::FourBytes, 0x11223344, 0, {}},
    };
    for (const auto& c : cases) {
        Bytes b(c.length, 0x00);
        // The last argument is the seed, which only the random mode reads. For TwoBytes with
        // 0x1234 over five bytes the result is 34 12 34 12 34, with the fifth byte starting a
        // repetition that gets cut off.
        fillPattern(b, c.mode, c.value, 0);
        EXPECT_EQ(b, c.expected) << "mode " << int(c.mode) << " value " << std::hex << c.value;
    }
}

TEST(FillPattern, LongRangesContinueThePattern) {
    // Long fills are copied block by block; the seams must not show.
    Bytes b(100001, 0);
    fillPattern(b, FillMode::ThreeBytes, 0x030201, 0);
    // The pattern has a period of 3, so a copy that restarted it at a block boundary would break
    // the i % 3 + 1 sequence at that index.
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], i % 3 + 1) << "at " << i;
}

TEST(FillPattern, RandomFollowsItsSeed) {
    Bytes a(4096), b(4096), c(4096);
    fillPattern(a, FillMode::Random, 0, 42);
    fillPattern(b, FillMode::Random, 0, 42);
    // Only the seed differs between a and c, so comparing them shows that the seed reaches the
    // output.
    fillPattern(c, FillMode::Random, 0, 43);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Not stuck on one value.
    EXPECT_NE(std::count(a.begin(), a.end(), a[0]), ptrdiff_t(a.size()));
}

TEST(SwapBytes, WholePairsAndGroupsOnly) {
    const struct {
        SwapWidth width;
        Bytes input;
        Bytes expected;
    } cases[] = {
        {SwapWidth::Bits16, {0, 1, 2, 3}, {1, 0, 3, 2}},
        {SwapWidth::Bits16, {0, 1, 2}, {1, 0, 2}},
        {SwapWidth::Bits32, {0, 1, 2, 3}, {2, 3, 0, 1}},
        // A partial last group stays as it is instead of reaching past the range.
        {SwapWidth::Bits32, {0, 1, 2, 3, 4, 5}, {2, 3, 0, 1, 4, 5}},
        {SwapWidth::Bits32, {0, 1, 2}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        Bytes b = c.input;
        // Bits32 swaps the two 16-bit halves of each group without reversing their bytes, so 0 1 2
        // 3 becomes 2 3 0 1. Bits16 swaps each pair.
        swapBytes(b, c.width);
        EXPECT_EQ(b, c.expected);
    }
}

TEST(MaskOddBytes, FollowsBufferOffsets) {
    // A range starting at an odd buffer offset masks its first byte.
    Bytes b(4, 0xFF);
    // The second argument is the buffer offset of the range's first byte. With 1, indices 0 and 2
    // sit at the odd offsets 1 and 3 and become 0xFF & 0x3F = 0x3F.
    maskOddBytes(b, 1, 0x3F);
    EXPECT_EQ(b, (Bytes{0x3F, 0xFF, 0x3F, 0xFF}));
    b.assign(4, 0xFF);
    maskOddBytes(b, 2, 0x0F);
    EXPECT_EQ(b, (Bytes{0xFF, 0x0F, 0xFF, 0x0F}));
}

}  // namespace
}  // namespace brenvo::buffers
