#pragma once
// The programmable-logic family: a device of fuse rows. Every row is kept
// in the chip's code memory as the wire carries it (first bit in the most
// significant bit of its first byte), one 64-byte slot per row, so the
// socket file keeps it like any other memory. Erased fuses read 1.
#include <cstdint>
#include <optional>
#include <span>

#include "vprog/socket.h"

namespace brenvo::vprog::pld {

enum class Slot : uint8_t { Main = 0, Signature = 1, Config = 2, LastFuse = 3, Special = 4 };

inline constexpr uint64_t kSlotBytes = 64;
inline constexpr uint64_t kRowsPerSlot = 256;
// The code memory a device needs for all of its slots.
inline constexpr uint64_t kMemorySize = 5 * kRowsPerSlot * kSlotBytes;

struct RowRef {
    Slot slot = Slot::Main;
    uint32_t row = 0;
    uint32_t bits = 0;
};

// The row a 0x1D request names (byte 1 kind, bit count, row field); nullopt
// when it does not fit the device.
std::optional<RowRef> readTarget(const PldLayout& l, uint8_t kind, uint32_t bits, uint32_t rowField);
// The row a 0x1E request names.
std::optional<RowRef> programTarget(const PldLayout& l, uint8_t kind, uint32_t bits, uint32_t rowField);

// The row's bits packed into `out`; zeros for a secured device's array rows.
void readRow(const SocketChip& c, const RowRef& r, std::span<uint8_t> out);
// ANDs the packed payload into the row.
void programRow(SocketChip& c, const RowRef& r, std::span<const uint8_t> payload);
// Every fuse, both special bits and the security fuse back to unprogrammed.
void erase(SocketChip& c);
// Special bits: 1 power-down, 2 protection key. Reads 1 until set.
bool specialBit(const SocketChip& c, uint8_t which);
void setSpecialBit(SocketChip& c, uint8_t which);

}  // namespace brenvo::vprog::pld
