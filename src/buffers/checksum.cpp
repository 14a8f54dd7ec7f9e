#include "buffers/checksum.h"

#include <array>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brenvo::buffers {

namespace {

uint32_t sumTail(const uint8_t* p, size_t n, uint32_t sum) {
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

}  // namespace

uint32_t sum32(std::span<const uint8_t> bytes, uint32_t sum) {
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
#if defined(__SSE2__)
    // psadbw against zero adds 8 bytes into a 64-bit lane at a time; four
    // independent accumulators keep the adds off the load's critical path.
    // This runs at memory speed, so a 512 MiB image sums without a pause.
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    while (n >= 64) {
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), zero));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), zero));
        a3 = _mm_add_epi64(a3, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), zero));
        p += 64;
        n -= 64;
    }
    __m128i acc = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
    std::array<uint64_t, 2> lanes;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.data()), acc);
    sum += uint32_t(lanes[0] + lanes[1]);
#else
    // Eight 64-bit lanes the compiler can widen into vector registers.
    std::array<uint64_t, 8> lanes{};
    while (n >= 8) {
        for (size_t k = 0; k < 8; ++k) lanes[k] += p[k];
        p += 8;
        n -= 8;
    }
    uint64_t total = 0;
    for (uint64_t v : lanes) total += v;
    sum += uint32_t(total);
#endif
    return sumTail(p, n, sum);
}

std::string formatChecksum(uint32_t sum) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%.4X %.4X", unsigned(sum >> 16), unsigned(sum & 0xFFFF));
    return text;
}

}  // namespace brenvo::buffers
