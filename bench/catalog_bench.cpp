// Catalogue load time and the cost of one search over the whole catalogue
// (what the selection dialog does on every keystroke).
#include <benchmark/benchmark.h>

#include "catalog/catalog_library.h"

using namespace brenvo::catalog;

namespace {
const std::filesystem::path kLibrary = std::filesystem::path(BRENVO_BIN_DIR) / kLibraryFileName;

// Load, signature check, record check and the first search (which builds the
// library's name index): what start-up pays.
void BM_LoadCatalogue(benchmark::State& state) {
    for (auto _ : state) {
        CatalogLibrary cat;
        if (cat.load(kLibrary) != LoadStatus::Loaded) {
            state.SkipWithError("infoICD.so did not load");
            return;
        }
        benchmark::DoNotOptimize(cat.makers("", 0, mask::VexloD, true));
    }
}
BENCHMARK(BM_LoadCatalogue)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state, const char* text, bool exact) {
    CatalogLibrary cat;
    if (cat.load(kLibrary) != LoadStatus::Loaded) {
        state.SkipWithError("infoICD.so did not load");
        return;
    }
    size_t found = 0;
    for (auto _ : state) found = cat.search(text, 0, mask::VexloD, exact).size();
    int32_t total = cat.totalChips(0);
    state.counters["chips"] = double(total);
    state.counters["found"] = double(found);
}
BENCHMARK_CAPTURE(BM_Search, full_25Q64, "25Q64", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, fuzzy_w25q64, "w25q64", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, full_all, "", true)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
