/*
 * Maps fuse-row requests of the programmable-logic family onto fixed 64-byte slots in the chip's
 * code memory, and reads, programs and erases them there. readTarget and programTarget check a
 * request's kind, row field and bit count against the device layout and give a RowRef, which
 * readRow and programRow turn into a slot address; a request the layout does not allow gives
 * nullopt. Programming only ANDs bits in, so fuses go from 1 to 0 until erase clears the whole
 * memory and the secured flag. Both special bits share the first byte of the Special slot.
 */
#include "vprog/chip_pld.h"

#include <algorithm>
#include <array>

#include "link/packets.h"

namespace brenvo::vprog::pld {

namespace fr = link::fuserow;

namespace {

// Each slot kind owns kRowsPerSlot consecutive 64-byte rows: Config row 3, for example, sits at (2
// * 256 + 3) * 64 = 32960.
uint64_t slotAddress(Slot s, uint32_t row) { return (uint64_t(s) * kRowsPerSlot + row) * kSlotBytes; }

// Rounds up, so 12 bits take 2 bytes.
size_t bytesOf(uint32_t bits) { return (bits + 7) / 8; }

// The special bits sit in the first byte of their slot: power-down in bit 7,
// protection key in bit 6.
uint8_t specialMask(uint8_t which) { return which == fr::kPowerDown ? 0x80 : which == fr::kProtectionKey ? 0x40 : 0; }

// A row needs at least one bit and must fit its slot, so it holds at most 512 bits.
bool fits(uint32_t bits) { return bits != 0 && bytesOf(bits) <= kSlotBytes; }

std::optional<RowRef> configRow(const PldLayout& l, uint32_t bits, uint32_t rowField) {
    const uint32_t row = rowField & 0xFF;
    // The row is the low byte of the field, and the field must be exactly that byte times
    // kConfigRowFactor; the row must also fall among the layout's configuration rows, and the
    // result is numbered from the first of them.
    if (rowField != row * fr::kConfigRowFactor || row < l.firstConfigRow || row - l.firstConfigRow >= l.configRows ||
        bits != l.bitsPerConfigRow || !fits(bits))
        return std::nullopt;
    return RowRef{Slot::Config, row - l.firstConfigRow, bits};
}

}  // namespace

std::optional<RowRef> readTarget(const PldLayout& l, uint8_t kind, uint32_t bits, uint32_t rowField) {
    switch (kind) {
        case fr::kMain:
            // Main rows must also stay below kRowsPerSlot so they cannot run into the Signature
            // slot.
            if (rowField < l.rows && rowField < kRowsPerSlot && bits == l.bitsPerRow && fits(bits))
                return RowRef{Slot::Main, rowField, bits};
            return std::nullopt;
        case fr::kSignature:
            if (l.signatureBits && rowField == l.signatureRow && bits == l.signatureBits && fits(bits))
                return RowRef{Slot::Signature, 0, bits};
            return std::nullopt;
        case fr::kConfig: return configRow(l, bits, rowField);
        case fr::kLastFuse:
            if (l.lastFuse && rowField == fr::kLastFuseRow && bits == 1) return RowRef{Slot::LastFuse, 0, 1};
            return std::nullopt;
        default: return std::nullopt;
    }
}

std::optional<RowRef> programTarget(const PldLayout& l, uint8_t kind, uint32_t bits, uint32_t rowField) {
    if (kind == fr::kConfig) return configRow(l, bits, rowField);
    if (kind != fr::kMain) return std::nullopt;
    // Byte 1 is 0 for the main rows, the UES row and the last fuse alike:
    // the row address and the width tell them apart.
    if (l.lastFuse && rowField == fr::kLastFuseRow && bits == 1) return RowRef{Slot::LastFuse, 0, 1};
    // A main-kind request at the signature row with the signature width goes to the Signature
    // slot. Only when neither this nor the last fuse matched is it checked as a main row.
    if (l.signatureBits && rowField == l.signatureRow && bits == l.signatureBits && fits(bits))
        return RowRef{Slot::Signature, 0, bits};
    return readTarget(l, fr::kMain, bits, rowField);
}

void readRow(const SocketChip& c, const RowRef& r, std::span<uint8_t> out) {
    // Zero-filling first means a secured device answers all zeros for every slot but the
    // signature, and bytes of out past the row stay zero.
    std::fill(out.begin(), out.end(), 0);
    const size_t n = std::min(bytesOf(r.bits), out.size());
    if (c.secured && r.slot != Slot::Signature) return;
    c.code.read(slotAddress(r.slot, r.row), out.first(n));
    // Bits past the row's width in its last byte are cleared: a 12-bit row keeps 0xF0 of byte 1
    // (0xFF << 4 cut to 8 bits).
    if (r.bits % 8) out[n - 1] &= uint8_t(0xFF << (8 - r.bits % 8));
}

void programRow(SocketChip& c, const RowRef& r, std::span<const uint8_t> payload) {
    std::array<uint8_t, kSlotBytes> bits;
    // Unused bytes stay 0xFF so the AND leaves them as they were.
    bits.fill(0xFF);
    const size_t n = std::min(bytesOf(r.bits), payload.size());
    std::copy_n(payload.begin(), n, bits.begin());
    // For a 12-bit row, 0xFF >> 4 = 0x0F is ORed into byte 1, so the AND can change only its top
    // four bits.
    if (r.bits % 8) bits[n - 1] |= uint8_t(0xFF >> (r.bits % 8));  // the bits past the row stay as they are
    (void)c.code.programAnd(slotAddress(r.slot, r.row), std::span<const uint8_t>(bits.data(), n));
}

void erase(SocketChip& c) {
    // Wipes every slot, special bits included; clearing secured lets readRow return the array rows
    // again.
    c.code.erase();
    c.secured = false;
}

bool specialBit(const SocketChip& c, uint8_t which) {
    // An unknown which has mask 0 and so reads false.
    uint8_t b = 0xFF;
    c.code.read(slotAddress(Slot::Special, 0), std::span<uint8_t>(&b, 1));
    return b & specialMask(which);
}

void setSpecialBit(SocketChip& c, uint8_t which) {
    // Programming a 0 into only the chosen bit sets it; an unknown which gives 0xFF and changes
    // nothing.
    const uint8_t b = uint8_t(~specialMask(which));
    (void)c.code.programAnd(slotAddress(Slot::Special, 0), std::span<const uint8_t>(&b, 1));
}

}  // namespace brenvo::vprog::pld
