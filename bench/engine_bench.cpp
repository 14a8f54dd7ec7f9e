// Read and Program of a 64 MiB serial flash (W25Q512JV) through the engine's
// worker and the virtual programmer. Arguments: 0 = instant device, else the
// link's bytes per second. Counters: MB/s, CPU seconds per MB (host and
// simulated device together: they share the process), and for a limited
// link the share of the link's time the run kept it moving bytes (goal: at
// least 0.9).
#include <ctime>
#include <random>

#include <benchmark/benchmark.h>

#include "app/virtual_chip.h"
#include "catalog/catalog_library.h"
#include "catalog/selection.h"
#include "engine/worker.h"
#include "link/algo_image.h"
#include "link/algo_name.h"
#include "link/programmers.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;

namespace {

constexpr const char* kChip = "W25Q512JV@SOIC16";
constexpr uint64_t kUsb2 = 53000000;

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Bench {
    vprog::VirtualPool pool{1};
    link::ProgrammerTable table;
    catalog::ChipRecord chip;
    std::vector<uint8_t> code;
    std::array<uint8_t, 256> config{};
    std::shared_ptr<const link::AlgoImage> algorithm;
    std::string error;

    Bench() {
        catalog::CatalogLibrary cat;
        if (cat.load(std::filesystem::path(BRENVO_BIN_DIR) / "infoICD.so") != catalog::LoadStatus::Loaded) {
            error = "no catalogue";
            return;
        }
        auto refs = cat.findByName(kChip, catalog::mask::VexloD);
        if (refs.empty()) {
            error = std::string("no ") + kChip;
            return;
        }
        chip = catalog::adjustForSelection(*cat.chip(refs[0]));
        auto name = link::algorithmFileName(chip);
        auto loaded = link::loadAlgorithmFile(link::algorithmFolder(BRENVO_BIN_DIR) / *name, 1);
        algorithm = loaded.image;
        if (!algorithm) error = "no algorithm";
        code.resize(chip.codeSize);
        std::mt19937 g(1);
        for (auto& b : code) b = uint8_t(g());
        std::string e;
        app::insertVirtualChip(*pool.programmer(0), chip, {}, e);
        link::RecordingReporter rep;
        table.enumerate(pool, rep);
    }

    engine::OperationSetup setup(engine::OperationCode op) {
        engine::OperationSetup s;
        s.op = op;
        s.chip = chip;
        s.options.verifyAfter = false;
        s.algorithm = algorithm;
        s.programmer = {table.link(0), table.slot(0).info, "Ostrel VexloD"};
        s.areas.code = code;
        s.areas.config = config;
        return s;
    }
};

void run(benchmark::State& state, engine::OperationCode op) {
    static Bench b;
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    auto f = b.pool.programmer(0)->faults();
    f.linkBytesPerSecond = uint64_t(state.range(0));
    b.pool.programmer(0)->setFaults(f);
    engine::OperationLog log;
    engine::OperationView view;
    engine::RunFlags flags;
    double cpu = 0;
    for (auto _ : state) {
        auto setup = b.setup(op);
        double c0 = cpuSeconds();
        auto r = engine::runOperation(setup, log, view, flags);
        cpu += cpuSeconds() - c0;
        if (!r.ok) state.SkipWithError(r.message.c_str());
    }
    const double mb = double(b.chip.codeSize) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(int64_t(b.chip.codeSize) * state.iterations());
    state.counters["cpu_s_per_MB"] = cpu / mb;
    state.counters["MB_per_s"] = benchmark::Counter(mb, benchmark::Counter::kIsRate);
    if (state.range(0) > 0) {
        // The share of the link's time spent moving bytes: programming
        // packets carry a 16-byte header on the wire besides their data.
        const double packet = double(b.chip.packetSize);
        const double wire = op == engine::OperationCode::Program ? mb * (packet + 16) / packet : mb;
        state.counters["link_share"] =
            benchmark::Counter(wire * 1e6 / double(state.range(0)), benchmark::Counter::kIsRate);
    }
}

void BM_Read64MiB(benchmark::State& state) { run(state, engine::OperationCode::Read); }
void BM_Program64MiB(benchmark::State& state) { run(state, engine::OperationCode::Program); }

BENCHMARK(BM_Read64MiB)->Arg(0)->Arg(int64_t(kUsb2))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Program64MiB)->Arg(0)->Arg(int64_t(kUsb2))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
