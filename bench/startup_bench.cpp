// Wall time from starting the brenvo program to its main window being shown
// (exposed by the display), with the full catalogue library loaded and the
// last chip re-selected. Each iteration is a fresh process, so loading Qt,
// fonts and the catalogue are all counted; the time the program then takes
// to exit is not. Goal: 0.5 s or less.
//
// Runs on the display in $DISPLAY when there is one, else offscreen.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog_library.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

const fs::path kBin = BRENVO_BIN_DIR;

// A user folder as a regular user leaves it: a chip selected last time.
fs::path prepareHome(const brenvo::catalog::CatalogLibrary& cat) {
    std::string tmpl = (fs::temp_directory_path() / "brenvo-startup-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return {};
    fs::path home = tmpl;
    auto found = cat.search("W25Q64", 0, 0, false);
    if (!found.empty()) {
        // config.dat: one recent entry, the selected pair at 92 and 96.
        std::vector<uint8_t> config(732, 0);
        auto put32 = [&](size_t off, int32_t v) {
            for (int i = 0; i < 4; ++i) config[off + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
        };
        config[0] = 1;
        put32(4, found[0].chip);
        put32(48, found[0].maker);
        put32(92, found[0].maker);
        put32(96, found[0].chip);
        std::ofstream(home / "config.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(config.data()), std::streamsize(config.size()));
    }
    return home;
}

int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Starts brenvo and returns the seconds until it reported its window shown
// (it prints the moment on the same monotonic clock); negative on failure.
double runOnce(const fs::path& program) {
    std::string path = program.string();
    std::string flag = "--quit-after-start";
    char* argv[] = {path.data(), flag.data(), nullptr};
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int64_t started = monotonicNs();
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(out[0]);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto at = text.find("shown ");
    if (at == std::string::npos) return -1;
    return double(std::stoll(text.substr(at + 6)) - started) / 1e9;
}

void BM_StartupToShownWindow(benchmark::State& state) {
    brenvo::catalog::CatalogLibrary cat;
    if (cat.load(kBin / brenvo::catalog::kLibraryFileName) != brenvo::catalog::LoadStatus::Loaded) {
        state.SkipWithError("the catalogue library is not built");
        return;
    }
    fs::path home = prepareHome(cat);
    setenv("BRENVO_HOME", home.c_str(), 1);
    setenv("BRENVO_PROGRAM_DIR", kBin.c_str(), 1);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const fs::path program = kBin / "brenvo";
    if (runOnce(program) < 0) {  // warm the file cache once, outside the timing
        state.SkipWithError("brenvo --quit-after-start failed");
        return;
    }
    for (auto _ : state) {
        double seconds = runOnce(program);
        if (seconds < 0) {
            state.SkipWithError("brenvo --quit-after-start failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["chips"] = double(cat.totalChips(0));
    state.counters["goal_ms"] = 500;
    std::error_code ec;
    fs::remove_all(home, ec);
}
BENCHMARK(BM_StartupToShownWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
