#pragma once
// The buffer checksum and CRC-32.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brenvo::buffers {

// Wrapping 32-bit sum of every byte, continuing from `sum`. The buffer
// checksum is sum32 over the code area then the data area.
uint32_t sum32(std::span<const uint8_t> bytes, uint32_t sum = 0);

// The checksum as the main view shows it: "0x%.4X %.4X", upper half first
// (a blank 64 KiB chip gives "0x00FF 0000").
std::string formatChecksum(uint32_t sum);

// Reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320), the register
// stepped from `seed` and returned as it stands: no initial or final
// complement. Callers that chain or finish it differently rely on that.
uint32_t crc32(const uint8_t* bytes, size_t length, uint32_t seed);
inline uint32_t crc32(std::span<const uint8_t> bytes, uint32_t seed) {
    return crc32(bytes.data(), bytes.size(), seed);
}

// The usual CRC-32: seed 0xFFFFFFFF, result complemented
// ("123456789" gives 0xCBF43926).
uint32_t crc32Of(const uint8_t* bytes, size_t length);
inline uint32_t crc32Of(std::span<const uint8_t> bytes) {
    return crc32Of(bytes.data(), bytes.size());
}

// The one-byte-at-a-time table step, kept as the reference the fast path is
// tested against.
uint32_t crc32Bytewise(const uint8_t* bytes, size_t length, uint32_t seed);

}  // namespace brenvo::buffers
