#pragma once
// Little-endian field access for the fixed byte layouts the programmer, the
// catalogue and the settings files share. Layouts are encoded field by field,
// never by copying a struct.
#include <cstddef>
#include <cstdint>
#include <span>

namespace brenvo::le {

inline uint16_t get16(std::span<const uint8_t> b, size_t off) {
    return uint16_t(b[off] | (b[off + 1] << 8));
}
inline uint32_t get32(std::span<const uint8_t> b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}
inline uint64_t get64(std::span<const uint8_t> b, size_t off) {
    return uint64_t(get32(b, off)) | uint64_t(get32(b, off + 4)) << 32;
}
inline void put64(std::span<uint8_t> b, size_t off, uint64_t v);
inline void put16(std::span<uint8_t> b, size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
inline void put32(std::span<uint8_t> b, size_t off, uint32_t v) {
    uint8_t* p = b.data() + off;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void put64(std::span<uint8_t> b, size_t off, uint64_t v) {
    put32(b, off, uint32_t(v));
    put32(b, off + 4, uint32_t(v >> 32));
}

}  // namespace brenvo::le
