#pragma once
// Bit helpers the virtual eMMC and SD card share for their 16-byte registers.
#include <array>
#include <cstddef>
#include <cstdint>

namespace brenvo::vprog::cardbits {

// The 7-bit CRC (x^7 + x^3 + 1) that closes a CID or CSD.
inline uint8_t crc7(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    for (size_t k = 0; k < n; ++k)
        for (int i = 7; i >= 0; --i) {
            const bool top = ((crc >> 6) & 1u) ^ ((p[k] >> i) & 1u);
            crc = uint8_t((crc << 1) & 0x7F);
            if (top) crc ^= 0x09;
        }
    return crc;
}

// Sets bits hi..lo of a register kept least significant byte first.
inline void put(std::array<uint8_t, 16>& r, unsigned hi, unsigned lo, uint64_t v) {
    for (unsigned b = lo; b <= hi; ++b) {
        const uint8_t m = uint8_t(1u << (b % 8));
        if ((v >> (b - lo)) & 1u)
            r[b / 8] |= m;
        else
            r[b / 8] &= uint8_t(~m);
    }
}

}  // namespace brenvo::vprog::cardbits
