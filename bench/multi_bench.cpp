// Programming a 64 MiB serial flash (W25Q512JV) on one virtual programmer and
// on four at once, each link paced at USB 2.0 high speed (53.248 MB/s), with
// every slot programming from its own image copy as multi-programming does.
// Counters: seconds for one and for four, and `ratio`, the rate of four over
// the rate of one (goal: at least 3.6). The links run concurrently, so two
// cores suffice as long as the host keeps up.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "app/virtual_chip.h"
#include "catalog/catalog_library.h"
#include "catalog/selection.h"
#include "link/algo_image.h"
#include "link/algo_name.h"
#include "link/programmers.h"
#include "multi/multi_programming.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;

namespace {

constexpr const char* kChip = "W25Q512JV@SOIC16";
constexpr uint64_t kUsb2 = 53248000;

struct Bench {
    catalog::ChipRecord chip;
    std::vector<uint8_t> code;
    std::array<uint8_t, 256> config{};
    std::shared_ptr<const link::AlgoImage> algorithm;
    std::filesystem::path folder;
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
        algorithm = link::loadAlgorithmFile(link::algorithmFolder(BRENVO_BIN_DIR) / *name, 1).image;
        if (!algorithm) error = "no algorithm";
        code.resize(chip.codeSize);
        std::mt19937 g(1);
        for (auto& b : code) b = uint8_t(g());
        char tmpl[] = "/tmp/brenvo-multi-bench-XXXXXX";
        if (mkdtemp(tmpl)) folder = tmpl;
        else error = "no temporary folder";
    }
    ~Bench() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }

    // Seconds for `count` programmers to program the chip at once (the
    // copies are made before the clock starts, as the dialog makes them
    // before its buttons are offered).
    double programOn(int count, std::string& failure) {
        vprog::VirtualPool pool(count);
        link::ProgrammerTable table;
        for (int i = 0; i < count; ++i) {
            std::string e;
            app::insertVirtualChip(*pool.programmer(size_t(i)), chip, {}, e);
            auto f = pool.programmer(size_t(i))->faults();
            f.linkBytesPerSecond = kUsb2;
            pool.programmer(size_t(i))->setFaults(f);
        }
        link::RecordingReporter rep;
        table.enumerate(pool, rep);
        engine::OperationSetup s;
        s.op = engine::OperationCode::Program;
        s.chip = chip;
        s.options.verifyAfter = false;
        s.algorithm = algorithm;
        s.areas.code = code;
        s.areas.config = config;
        std::array<engine::ProgrammerRef, multi::kSlots> p;
        for (int i = 0; i < count; ++i) p[size_t(i)] = {table.link(size_t(i)), table.slot(size_t(i)).info, "VexloD"};
        multi::MultiProgramming run(std::move(s), p, folder);
        run.prepare();
        run.waitForCopies();
        engine::OperationView views[multi::kSlots];
        engine::OperationView* const v[multi::kSlots] = {&views[0], &views[1], &views[2], &views[3]};
        const auto t0 = std::chrono::steady_clock::now();
        if (run.startAll({}, v) != count) failure = "not every slot started";
        run.waitAll();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (int i = 0; i < count; ++i)
            if (!run.result(i).ok) failure = run.result(i).message;
        return seconds;
    }
};

void BM_FourVersusOne64MiB(benchmark::State& state) {
    static Bench b;
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    double one = 0, four = 0;
    std::string failure;
    for (auto _ : state) {
        one += b.programOn(1, failure);
        four += b.programOn(4, failure);
    }
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const double n = double(state.iterations());
    state.counters["one_s"] = one / n;
    state.counters["four_s"] = four / n;
    // Four chips in `four` seconds against one chip in `one` seconds.
    state.counters["ratio"] = 4.0 * one / four;
}

BENCHMARK(BM_FourVersusOne64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
