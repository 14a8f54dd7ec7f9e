#pragma once
// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), shared by the
// buffer checksums, the algorithm-image check and the virtual programmer.
#include <cstddef>
#include <cstdint>
#include <span>

namespace brenvo {

// The register stepped from `seed` and returned as it stands: no initial or
// final complement. Callers that chain or finish it differently rely on that
// (the algorithm-image check is crc32(bytes, 0xFFFFFFFF)).
uint32_t crc32(const uint8_t* bytes, size_t length, uint32_t seed);
inline uint32_t crc32(std::span<const uint8_t> bytes, uint32_t seed) {
    return crc32(bytes.data(), bytes.size(), seed);
}

// The usual CRC-32: seed 0xFFFFFFFF, result complemented
// ("123456789" gives 0xCBF43926).
uint32_t crc32Of(const uint8_t* bytes, size_t length);
inline uint32_t crc32Of(std::span<const uint8_t> bytes) { return crc32Of(bytes.data(), bytes.size()); }

// The one-byte-at-a-time table step, kept as the reference the fast path is
// tested against.
uint32_t crc32Bytewise(const uint8_t* bytes, size_t length, uint32_t seed);

}  // namespace brenvo
