#include "buffers/fill.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace brenvo::buffers {

namespace {

// A multiple of 1, 2, 3 and 4 bytes, so a block of it continues every
// pattern seamlessly when copied after itself.
constexpr size_t kPatternBlock = 12 * 1024;

void repeat(std::span<uint8_t> range, const uint8_t* pattern, size_t period) {
    size_t head = std::min(range.size(), kPatternBlock);
    for (size_t i = 0; i < head; ++i) range[i] = pattern[i % period];
    for (size_t at = head; at < range.size(); at += head)
        std::memcpy(range.data() + at, range.data(), std::min(head, range.size() - at));
}

}  // namespace

void fillPattern(std::span<uint8_t> range, FillMode mode, uint32_t value, uint32_t seed) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    switch (mode) {
    case FillMode::OneByte: std::memset(range.data(), bytes[0], range.size()); return;
    case FillMode::TwoBytes: repeat(range, bytes, 2); return;
    case FillMode::ThreeBytes: repeat(range, bytes, 3); return;
    case FillMode::FourBytes: repeat(range, bytes, 4); return;
    case FillMode::Random: {
        // The classic C library generator: cheap, and the same seed gives
        // the same bytes, which is all a test pattern needs.
        uint32_t state = seed;
        for (uint8_t& b : range) {
            state = state * 214013u + 2531011u;
            b = uint8_t((state >> 16) & 0x7FFF);
        }
        return;
    }
    }
}

void swapBytes(std::span<uint8_t> range, SwapWidth width) {
    uint8_t* p = range.data();
    if (width == SwapWidth::Bits16) {
        for (size_t i = 0; i + 2 <= range.size(); i += 2) std::swap(p[i], p[i + 1]);
    } else {
        for (size_t i = 0; i + 4 <= range.size(); i += 4) {
            std::swap(p[i], p[i + 2]);
            std::swap(p[i + 1], p[i + 3]);
        }
    }
}

void maskOddBytes(std::span<uint8_t> range, uint64_t firstOffset, uint8_t mask) {
    for (size_t i = (firstOffset & 1) ? 0 : 1; i < range.size(); i += 2) range[i] &= mask;
}

void maskAllBytes(std::span<uint8_t> range, uint8_t mask) {
    for (uint8_t& b : range) b &= mask;
}

}  // namespace brenvo::buffers
