// A long block read (0x0D) through the link and the virtual programmer, as a
// read operation streams a chip: request, error-report watch, packets in
// order into the caller's sink. Reports MB/s and host CPU time per MB.
// Packet sizes stop at 32 KiB: the request carries the size in 16 bits.
#include <ctime>

#include <benchmark/benchmark.h>

#include "common/le.h"
#include "link/long_transfer.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::link;

namespace {

constexpr size_t kReadBytes = 32u << 20;

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_LongRead(benchmark::State& state) {
    const size_t packet = size_t(state.range(0));
    const size_t packets = kReadBytes / packet;
    vprog::VirtualPool pool(1);
    vprog::SocketChip chip;
    chip.code = vprog::SparseMemory(kReadBytes);
    std::vector<uint8_t> pattern(kReadBytes / 64, 0x5A);
    chip.code.write(0, pattern);
    pool.programmer(0)->insertChip(std::move(chip));
    auto t = pool.enumerate().at(0);
    Link link(t);
    RecordingReporter rep;
    std::array<uint8_t, kBeginBlockSize> block{cmd::BeginTransaction};
    if (!link.sendCommand(block)) {
        state.SkipWithError("begin transaction failed");
        return;
    }

    LongRead r;
    r.request.assign(readblock::kSize, 0);
    r.request[0] = cmd::ReadBlock;
    le::put16(r.request, readblock::PacketSize, uint16_t(packet));
    le::put32(r.request, readblock::Count, uint32_t(packets));
    r.packetSize = packet;
    r.packets = packets;
    uint64_t sum = 0;
    r.sink = [&](size_t, uint32_t, std::span<const uint8_t> d) {
        sum += d[0] + d[d.size() - 1];  // touch the data as a checksum pass would
        return true;
    };
    double cpu = 0;
    for (auto _ : state) {
        double c0 = cpuSeconds();
        auto res = runLongRead(link, r, rep);
        cpu += cpuSeconds() - c0;
        if (!res.ok()) state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(sum);
    double mb = double(kReadBytes) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(int64_t(kReadBytes) * int64_t(state.iterations()));
    // CPU of the whole process (host and the in-process programmer together),
    // so this is an upper bound of the host's share.
    state.counters["cpu_ms_per_MB"] = cpu * 1000.0 / mb;
}
BENCHMARK(BM_LongRead)->Arg(512)->Arg(4096)->Arg(16384)->Arg(32768)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
