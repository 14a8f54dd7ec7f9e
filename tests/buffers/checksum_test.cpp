/*
 * Tests the checksum helpers. crc32Of gives the standard CRC-32, and crc32 is the raw step, with a
 * caller-given seed and no final complement. crc32Bytewise is the table-driven reference for
 * crc32's faster path. sum32 adds bytes into a wrapping 32-bit sum from a starting value, and
 * formatChecksum prints that sum.
 */
#include "buffers/checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string_view>
#include <vector>

namespace brenvo::buffers {
namespace {

std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

TEST(Crc32, StandardCheckValue) {
    // 0xCBF43926 is the well-known CRC-32 check value for the nine ASCII digits.
    EXPECT_EQ(crc32Of(bytesOf("123456789")), 0xCBF43926u);
    // The raw step neither seeds nor complements by itself.
    EXPECT_EQ(crc32(bytesOf("123456789"), 0xFFFFFFFFu), ~0xCBF43926u);
    // Empty input leaves the seed as it is: 0 after complementing in crc32Of, and the seed itself
    // for the raw step.
    EXPECT_EQ(crc32Of(bytesOf("")), 0u);
    EXPECT_EQ(crc32(bytesOf(""), 0x12345678u), 0x12345678u);
}

TEST(Crc32, FastPathMatchesTheTableStep) {
    // Lengths around the folding block sizes, odd start addresses, and seeds
    // other than the standard one.
    const auto data = randomBytes(70000, 1);
    for (size_t length : {1u, 7u, 15u, 16u, 63u, 64u, 65u, 255u, 256u, 4097u, 65536u, 69990u}) {
        for (size_t offset : {0u, 1u, 3u}) {
            for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x5A5AA5A5u}) {
                SCOPED_TRACE(testing::Message() << "length " << length << " offset " << offset << " seed " << seed);
                // The pointer-and-length overload lets each offset misalign the start.
                EXPECT_EQ(crc32(data.data() + offset, length, seed), crc32Bytewise(data.data() + offset, length, seed));
            }
        }
    }
}

TEST(Crc32, RawStepChains) {
    const auto data = randomBytes(1000, 2);
    const uint32_t whole = crc32(data.data(), data.size(), 0xFFFFFFFFu);
    const uint32_t first = crc32(data.data(), 333, 0xFFFFFFFFu);
    // Passing the result for the first 333 bytes as the seed for the rest gives the CRC of the
    // whole.
    EXPECT_EQ(crc32(data.data() + 333, data.size() - 333, first), whole);
    EXPECT_EQ(~whole, crc32Of(data));
}

TEST(Sum32, Values) {
    const std::vector<uint8_t> blank64k(65536, 0xFF);
    EXPECT_EQ(sum32({}), 0u);
    EXPECT_EQ(sum32(bytesOf("\x01\x02\x03")), 6u);
    EXPECT_EQ(sum32(blank64k), 0x00FF0000u);
    // Wraps at 32 bits, continuing from the sum it is given.
    EXPECT_EQ(sum32(bytesOf("\x01"), 0xFFFFFFFFu), 0u);
    EXPECT_EQ(sum32(blank64k, 0xFFFF0000u), 0x00FE0000u);
}

TEST(Sum32, MatchesAPlainLoopAtAnyAlignment) {
    const auto data = randomBytes(100003, 3);
    for (size_t offset : {0u, 1u, 5u, 63u}) {
        std::span<const uint8_t> part(data.data() + offset, data.size() - offset);
        // std::accumulate with an unsigned start adds each byte into a 32-bit unsigned total, the
        // plain reference for sum32.
        uint32_t expected = std::accumulate(part.begin(), part.end(), 7u);
        EXPECT_EQ(sum32(part, 7u), expected) << "offset " << offset;
    }
}

TEST(Sum32, ShownUpperHalfFirst) {
    const struct {
        uint32_t sum;
        const char* text;
    } cases[] = {
        {0, "0x0000 0000"},
        {0x00FF0000u, "0x00FF 0000"},
        {0x1234ABCDu, "0x1234 ABCD"},
        {0xFFFFFFFFu, "0xFFFF FFFF"},
    };
    // The upper 16 bits come first as four hex digits, then a space and the lower 16 bits.
    for (const auto& c : cases) EXPECT_EQ(formatChecksum(c.sum), c.text);
}

}  // namespace
}  // namespace brenvo::buffers
