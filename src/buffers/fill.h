#pragma once
// Fill and byte-swap of a buffer range: the work of the "Fill block" dialog,
// apart from the checks BufferSet makes first.
#include <cstdint>
#include <span>

namespace brenvo::buffers {

// The dialog's pattern choices, in the order it lists them.
enum class FillMode : int { OneByte = 0, TwoBytes = 1, ThreeBytes = 2, FourBytes = 3, Random = 4 };
inline constexpr int kFillModeCount = 5;

enum class SwapWidth : int { Bits16 = 16, Bits32 = 32 };

// Writes every byte of `range`: the value's low 1..4 bytes, low byte first,
// repeated from the range's first byte; or, for Random, the low byte of each
// number of a pseudo-random sequence started from `seed`.
void fillPattern(std::span<uint8_t> range, FillMode mode, uint32_t value, uint32_t seed);

// 16 bits: exchanges the bytes of each pair; 32 bits: the 16-bit halves of
// each 4-byte group (A B C D become C D A B). Only whole pairs or groups are
// touched; a shorter tail is left as it is.
void swapBytes(std::span<uint8_t> range, SwapWidth width);

// ANDs every byte of `range` whose offset *in the buffer* is odd with `mask`
// (the upper byte of 14- and 12-bit words). `firstOffset` is the buffer
// offset of range[0].
void maskOddBytes(std::span<uint8_t> range, uint64_t firstOffset, uint8_t mask);

// ANDs every byte with `mask` (fuse maps hold 0 or 1 per byte).
void maskAllBytes(std::span<uint8_t> range, uint8_t mask);

}  // namespace brenvo::buffers
