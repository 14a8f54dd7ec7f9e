// Goals: sum32 at half memcpy's bandwidth or better; crc32Of at three times
// zlib's crc32 or better. All run over the same 256 MiB image in one process,
// so the machine's memory speed is the common yardstick.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "buffers/checksum.h"

namespace {

constexpr size_t kImageSize = size_t(256) << 20;

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(kImageSize);
        std::mt19937_64 gen(1);
        for (size_t i = 0; i < v.size(); i += 8) {
            uint64_t r = gen();
            std::memcpy(v.data() + i, &r, 8);
        }
        return v;
    }();
    return bytes;
}

void finish(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
}

void BM_Memcpy(benchmark::State& state) {
    const auto& src = image();
    std::vector<uint8_t> dst(kImageSize, 1);  // touched, so no page faults are timed
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kImageSize);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_Sum32(benchmark::State& state) {
    const auto& src = image();
    for (auto _ : state) benchmark::DoNotOptimize(brenvo::buffers::sum32(src));
    finish(state);
}

void BM_Crc32Of(benchmark::State& state) {
    const auto& src = image();
    for (auto _ : state) benchmark::DoNotOptimize(brenvo::buffers::crc32Of(src));
    finish(state);
}

void BM_ZlibCrc32(benchmark::State& state) {
    const auto& src = image();
    for (auto _ : state) {
        // zlib takes the length as uInt: feed it in 1 GiB pieces at most.
        uLong crc = crc32(0L, Z_NULL, 0);
        for (size_t at = 0; at < src.size(); at += size_t(1) << 30) {
            size_t n = std::min(src.size() - at, size_t(1) << 30);
            crc = crc32(crc, src.data() + at, uInt(n));
        }
        benchmark::DoNotOptimize(crc);
    }
    finish(state);
}

// The other library we could have used.
void BM_LibdeflateCrc32(benchmark::State& state) {
    const auto& src = image();
    for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, src.data(), src.size()));
    finish(state);
}

// The one-byte table step the fast path replaces, for scale.
void BM_Crc32Bytewise(benchmark::State& state) {
    const auto& src = image();
    for (auto _ : state)
        benchmark::DoNotOptimize(brenvo::buffers::crc32Bytewise(src.data(), src.size(), 0xFFFFFFFFu));
    finish(state);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sum32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32Of)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibdeflateCrc32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32Bytewise)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
