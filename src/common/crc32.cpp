#include "common/crc32.h"

#include <isa-l/crc.h>

#include <array>

namespace brenvo {

namespace {
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kCrcTable = makeCrcTable();
}  // namespace

uint32_t crc32Bytewise(const uint8_t* bytes, size_t length, uint32_t seed) {
    uint32_t crc = seed;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFF];
    return crc;
}

// ISA-L's gzip CRC folds with carry-less multiplies where the processor has
// them and complements the register on the way in and out; undoing both
// complements gives the raw step with any seed.
uint32_t crc32(const uint8_t* bytes, size_t length, uint32_t seed) {
    if (length == 0) return seed;
    return ~crc32_gzip_refl(~seed, bytes, length);
}

uint32_t crc32Of(const uint8_t* bytes, size_t length) {
    if (length == 0) return 0;
    return crc32_gzip_refl(0, bytes, length);
}

}  // namespace brenvo
