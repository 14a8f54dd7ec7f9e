// What holding and moving one chip image costs, every goal in one run, each
// as a ratio to its yardstick: `cp` of the same file, objcopy, the link's
// own time, the image's size (peak resident memory, the largest process).
// Whole programs are timed as processes; the engine rows run in this one.
//   cost_bench [runs]     (median of `runs` runs, default 3)
//   cost_bench --engine [runs]   the engine rows alone
// The program also serves as its own child for the load rows:
//   cost_bench --load CHIP [FILE]   select CHIP, load FILE (BIN, whole chip),
//                                   print the seconds the load took
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/virtual_chip.h"
#include "buffers/buffer_set.h"
#include "buffers/file_load.h"
#include "catalog/catalog_library.h"
#include "catalog/selection.h"
#include "engine/worker.h"
#include "link/algo_image.h"
#include "link/algo_name.h"
#include "link/programmers.h"
#include "vprog/virtual_pool.h"

extern char** environ;

using namespace brenvo;
namespace fs = std::filesystem;

namespace {

const fs::path kBin = BRENVO_BIN_DIR;
constexpr const char* kChip64 = "W25Q512JV@SOIC16";   // 64 MiB
constexpr const char* kChip128 = "MT25QL01GBBB@SOIC16";  // 128 MiB
constexpr const char* kChip8 = "W25Q64JV@SOIC8";      // 8 MiB
constexpr uint64_t kUsb2 = 53248000;                  // USB 2.0 high speed bulk, bytes per second
constexpr double kMiB = 1024.0 * 1024.0;

int gRuns = 3;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of the whole process so far (every thread).
double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Run {
    double seconds = -1;  // wall time of the whole process
    double peakMiB = 0;   // its peak resident memory
    std::string out;      // what it printed on stdout
    bool ok = false;
};

// Runs a program (no shell) and returns its wall time, peak memory and output.
Run spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    Run r;
    if (pipe(out) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const double t0 = now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buf[4096];
    for (ssize_t n; rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
    close(out[0]);
    if (rc != 0) return r;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return r;
    r.seconds = now() - t0;
    r.peakMiB = double(ru.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The median time and the largest peak of `gRuns` runs; `prepare` runs
// before each (removing outputs, writing back the page cache).
Run measure(const std::vector<std::string>& args, const std::function<void()>& prepare = {}) {
    std::vector<double> t;
    Run last;
    double peak = 0;
    for (int i = 0; i < gRuns; ++i) {
        if (prepare) prepare();
        last = spawn(args);
        if (!last.ok) {
            std::fprintf(stderr, "failed:");
            for (const auto& a : args) std::fprintf(stderr, " %s", a.c_str());
            std::fprintf(stderr, "\n");
            return last;
        }
        t.push_back(last.seconds);
        peak = std::max(peak, last.peakMiB);
    }
    last.seconds = median(t);
    last.peakMiB = peak;
    return last;
}

// Written a piece at a time: this process stays small, and the children it
// starts report only their own peak memory.
void writeRandom(const fs::path& p, size_t bytes) {
    std::vector<uint8_t> v(size_t(1) << 20);
    std::mt19937_64 g(7);
    std::ofstream out(p, std::ios::binary);
    for (size_t done = 0; done < bytes; done += v.size()) {
        for (size_t i = 0; i + 8 <= v.size(); i += 8) {
            uint64_t r = g();
            std::memcpy(v.data() + i, &r, 8);
        }
        out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(std::min(v.size(), bytes - done)));
    }
}

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

void row(const char* what, const std::string& figures, double ratio, const char* goal, bool met) {
    std::printf("%-44s %-40s %7.2f  %-12s %s\n", what, figures.c_str(), ratio, goal, met ? "met" : "NOT MET");
    std::fflush(stdout);
}


const catalog::CatalogLibrary& catalogue() {
    static catalog::CatalogLibrary cat;
    static bool loaded = cat.load(kBin / catalog::kLibraryFileName) == catalog::LoadStatus::Loaded;
    (void)loaded;
    return cat;
}

std::optional<catalog::ChipRecord> chipNamed(const char* name) {
    auto refs = catalogue().findByName(name, catalog::mask::VexloD);
    if (refs.empty()) return std::nullopt;
    return catalog::adjustForSelection(*catalogue().chip(refs[0]));
}

// --- the child: select a chip and load a file ---------------------------------

int loadChild(const char* chipName, const char* file) {
    auto chip = chipNamed(chipName);
    if (!chip) return 2;
    char folder[] = "/tmp/brenvo-cost-load-XXXXXX";
    if (!mkdtemp(folder)) return 2;
    int rc = 0;
    {
        buffers::BufferSet set{fs::path(folder)};
        if (set.allocateForChip(*chip)) rc = 2;
        if (!rc && file) {
            buffers::LoadOptions o;
            o.format = buffers::FileFormat::Bin;
            const double t0 = now();
            auto failed = buffers::loadFile(set, file, o);
            std::printf("%.6f\n", now() - t0);
            if (failed) rc = 1;
        }
    }
    fs::remove_all(folder);
    return rc;
}

// --- the engine rows, in this process ---------------------------------------------

struct Engine {
    vprog::VirtualPool pool;
    link::ProgrammerTable table;
    catalog::ChipRecord chip;
    std::vector<std::vector<uint8_t>> code;
    std::vector<std::array<uint8_t, 256>> config;
    std::shared_ptr<const link::AlgoImage> algorithm;
    bool ok = false;

    explicit Engine(int programmers) : pool(programmers), code(size_t(programmers)), config(size_t(programmers)) {
        auto c = chipNamed(kChip64);
        if (!c) return;
        chip = *c;
        auto name = link::algorithmFileName(chip);
        if (!name) return;
        algorithm = link::loadAlgorithmFile(link::algorithmFolder(BRENVO_BIN_DIR) / *name, 1).image;
        if (!algorithm) return;
        std::mt19937 g(1);
        for (int i = 0; i < programmers; ++i) {
            code[size_t(i)].resize(chip.codeSize);
            for (auto& b : code[size_t(i)]) b = uint8_t(g());
            std::string e;
            app::insertVirtualChip(*pool.programmer(i), chip, {}, e);
        }
        link::RecordingReporter rep;
        ok = table.enumerate(pool, rep) == programmers;
    }

    // Seconds of one run on programmer `i`; negative when it failed. `cpu`
    // takes the CPU seconds the run cost.
    double run(int i, engine::OperationCode op, uint64_t linkSpeed, double* cpu = nullptr) {
        auto f = pool.programmer(i)->faults();
        f.linkBytesPerSecond = linkSpeed;
        pool.programmer(i)->setFaults(f);
        engine::OperationSetup s;
        s.op = op;
        s.chip = chip;
        s.options.verifyAfter = false;
        s.algorithm = algorithm;
        s.programmer = {table.link(size_t(i)), table.slot(size_t(i)).info, "Ostrel VexloD"};
        s.areas.code = code[size_t(i)];
        s.areas.config = config[size_t(i)];
        engine::OperationLog log;
        engine::OperationView view;
        engine::RunFlags flags;
        const double t0 = now(), c0 = cpuNow();
        auto r = engine::runOperation(s, log, view, flags);
        if (cpu) *cpu = cpuNow() - c0;
        return r.ok ? now() - t0 : -1;
    }
};

void engineRows() {
    Engine e(1);
    if (!e.ok) {
        std::printf("engine rows: the virtual programmer or the chip is missing\n");
        return;
    }
    const double mb = double(e.chip.codeSize) / 1e6;
    std::vector<double> read, program, readCpu;
    for (int i = 0; i < gRuns; ++i) {
        program.push_back(e.run(0, engine::OperationCode::Program, 0));
        double cpu = 0;
        read.push_back(e.run(0, engine::OperationCode::Read, 0, &cpu));
        readCpu.push_back(cpu);
    }
    const double r = mb / median(read), p = mb / median(program);
    row("engine Read 64 MiB, instant device",
        fmt::format("{:.0f} MB/s, {:.2f} ms CPU per MB (Program {:.0f} MB/s)", r, 1000 * median(readCpu) / mb, p),
        r / 1000.0, ">= 1 (1 GB/s)", r >= 1000.0);
}

void fourLinksRow() {
    Engine e(4);
    if (!e.ok) return;
    std::vector<double> shares;
    for (int k = 0; k < std::max(1, gRuns / 2); ++k) {
        std::vector<double> t(4);
        std::vector<std::thread> th;
        for (int i = 0; i < 4; ++i)
            th.emplace_back([&, i] { t[size_t(i)] = e.run(i, engine::OperationCode::Read, kUsb2); });
        for (auto& x : th) x.join();
        const double link = double(e.chip.codeSize) / double(kUsb2);
        for (double s : t) shares.push_back(s > 0 ? link / s : 0);
    }
    const double share = *std::min_element(shares.begin(), shares.end());
    row("four reads at once, 53.248 MB/s links", fmt::format("worst link kept {:.0f}% busy", share * 100), share, ">= 0.9",
        share >= 0.9);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--load") return loadChild(argv[2], argc > 3 ? argv[3] : nullptr);
    // `--engine [runs]`: the engine rows alone, in this process (for a profiler).
    const bool engineOnly = argc >= 2 && std::string(argv[1]) == "--engine";
    if (engineOnly) {
        if (argc > 2) gRuns = std::max(1, std::atoi(argv[2]));
        setenv("BRENVO_PROGRAM_DIR", kBin.c_str(), 1);
        engineRows();
        return 0;
    }
    if (argc > 1) gRuns = std::max(1, std::atoi(argv[1]));
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string cli = (kBin / "brenvo-cli").string();
    const fs::path dir = fs::temp_directory_path() / ("brenvo-cost-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "home");
    setenv("BRENVO_HOME", (dir / "home").c_str(), 1);
    setenv("BRENVO_PROGRAM_DIR", kBin.c_str(), 1);
    const double image = 64.0;  // MiB
    const std::string bin64 = (dir / "image.bin").string(), bin512 = (dir / "big.bin").string();
    const std::string hex64 = (dir / "image.hex").string(), out = (dir / "out").string();
    writeRandom(bin64, size_t(64) << 20);
    writeRandom(bin512, size_t(512) << 20);
    if (!spawn({cli, "convert", bin64, hex64}).ok) {
        std::fprintf(stderr, "brenvo-cli convert failed\n");
        return 1;
    }
    auto fresh = [&] {
        fs::remove(out);
        ::sync();
    };
    std::printf("median of %d runs; ratio = ours / yardstick unless the goal says otherwise\n\n", gRuns);
    std::printf("%-44s %-40s %7s  %-12s\n", "what", "figures", "ratio", "goal");

    // The engine rows run in a child of their own: a child started from this
    // process inherits its peak memory as the starting point of its own (the
    // kernel keeps the larger of the two across exec), so this one stays small.
    {
        const Run e = spawn({self, "--engine", std::to_string(gRuns)});
        std::fputs(e.ok ? e.out.c_str() : "engine rows: failed\n", stdout);
    }

    // Loading a 64 MiB BIN into the buffers of a 64 MiB chip, against cp.
    {
        const Run cp = measure({"cp", bin64, out}, fresh);
        const Run base = measure({self, "--load", kChip64});
        std::vector<double> t;
        double peak = 0;
        for (int i = 0; i < gRuns; ++i) {
            Run r = spawn({self, "--load", kChip64, bin64});
            if (!r.ok) break;
            t.push_back(std::atof(r.out.c_str()));
            peak = std::max(peak, r.peakMiB);
        }
        const double load = median(t);
        row("load a 64 MiB BIN into the buffer", fmt::format("{:.3f} s, cp {:.3f} s, +{:.0f} MiB", load, cp.seconds, peak - base.peakMiB),
            load / cp.seconds, "<= 2 (cp)", load > 0 && load <= 2 * cp.seconds);
        row("  memory that load adds", fmt::format("+{:.0f} MiB for a {:.0f} MiB image", peak - base.peakMiB, image),
            (peak - base.peakMiB) / image, "<= 0.25", peak - base.peakMiB <= 0.25 * image);
    }

    // Peak memory of program and read, without and with a socket file.
    {
        const std::string sock = (dir / "s.img").string(), back = (dir / "back.bin").string();
        for (bool socket : {false, true}) {
            std::vector<std::string> p = {cli, "program", "--chip", kChip64, "-i", bin64, "--virtual"};
            std::vector<std::string> r = {cli, "read", "--chip", kChip64, "-o", back, "--virtual"};
            if (socket) {
                p.insert(p.end(), {"--socket", sock});
                r.insert(r.end(), {"--socket", sock});
            }
            const Run rp = measure(p, [&] { fs::remove(sock); });
            const Run rr = measure(r);
            const char* what = socket ? "peak memory of program / read, --socket" : "peak memory of program / read";
            const double worst = std::max(rp.peakMiB, rr.peakMiB) / image;
            row(what, fmt::format("{:.0f} / {:.0f} MiB", rp.peakMiB, rr.peakMiB), worst, "<= 1.25", worst <= 1.25);
        }
        // The README's demo: program then read, with the socket file against without.
        std::vector<double> with, without;
        for (int i = 0; i < gRuns; ++i) {
            for (bool socket : {false, true}) {
                fs::remove(sock);
                std::vector<std::string> p = {cli, "program", "--chip", kChip64, "-i", bin64, "--virtual"};
                std::vector<std::string> r = {cli, "read", "--chip", kChip64, "-o", back, "--virtual"};
                if (socket) {
                    p.insert(p.end(), {"--socket", sock});
                    r.insert(r.end(), {"--socket", sock});
                }
                const Run a = spawn(p), b = spawn(r);
                (socket ? with : without).push_back(a.ok && b.ok ? a.seconds + b.seconds : -1);
            }
        }
        const double w = median(with), wo = median(without);
        row("program then read, --socket against without", fmt::format("{:.2f} s / {:.2f} s", w, wo), w / wo, "<= 1.10",
            w > 0 && w <= 1.1 * wo);
        // The same two runs paced as USB 2.0, against the link's own time.
        std::vector<std::string> p = {cli, "program", "--chip", kChip64, "-i", bin64, "--virtual", "--socket", sock,
                                      "--link-speed", "53.248M"};
        std::vector<std::string> r = {cli, "read", "--chip", kChip64, "-o", back, "--virtual", "--socket", sock,
                                      "--link-speed", "53.248M"};
        fs::remove(sock);
        const Run a = spawn(p), b = spawn(r);
        if (a.ok && b.ok) {
            const double link = 2 * 64 * kMiB / double(kUsb2);
            row("program then read, --socket, 53.248 MB/s link", fmt::format("{:.2f} s, the link alone {:.2f} s", a.seconds + b.seconds, link),
                (a.seconds + b.seconds) / link, "(report)", true);
        } else {
            row("program then read, --socket, 53.248 MB/s link", "no --link-speed", 0, "(report)", false);
        }
    }

    // HEX -> BIN peak memory; BIN -> HEX time against objcopy.
    {
        const Run ours = measure({cli, "convert", hex64, out + ".bin"}, [&] { fs::remove(out + ".bin"); });
        std::string peer;
        if (haveTool("objcopy")) {
            const Run oc = measure({"objcopy", "-I", "ihex", "-O", "binary", hex64, out + ".bin"},
                                   [&] { fs::remove(out + ".bin"); });
            peer = fmt::format(", objcopy {:.0f} MiB", oc.peakMiB);
        }
        row("peak memory of convert 64 MiB HEX -> BIN", fmt::format("{:.0f} MiB", ours.peakMiB) + peer, ours.peakMiB / image,
            "<= 1.25", ours.peakMiB <= 1.25 * image);
        const auto freshHex = [&] {
            fs::remove(out + ".hex");
            ::sync();
        };
        const Run toHex = measure({cli, "convert", bin64, out + ".hex"}, freshHex);
        if (haveTool("objcopy")) {
            const Run oc = measure({"objcopy", "-I", "binary", "-O", "ihex", bin64, out + ".hex"}, freshHex);
            row("BIN -> HEX 64 MiB, written to disk", fmt::format("{:.3f} s, objcopy {:.3f} s", toHex.seconds, oc.seconds),
                oc.seconds / toHex.seconds, ">= 3 (x objcopy)", oc.seconds >= 3 * toHex.seconds);
        }
    }

    // A 512 MiB BIN into a 128 MiB chip: what stays resident.
    {
        const Run base = measure({self, "--load", kChip128});
        const Run r = measure({self, "--load", kChip128, bin512});
        row("512 MiB BIN into a 128 MiB chip", fmt::format("{:.0f} MiB peak (selecting alone {:.0f} MiB)", r.peakMiB, base.peakMiB),
            r.peakMiB / 128.0, "<= 1.25", r.ok && r.peakMiB <= 1.25 * 128);
    }

    // The window's start with a large chip remembered, against a small one.
    if (fs::exists(kBin / "brenvo")) {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto startWith = [&](const char* model) {
            const fs::path home = dir / (std::string("gui-") + model);
            fs::create_directories(home);
            auto found = catalogue().search(model, 0, 0, false);
            if (found.empty()) return -1.0;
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
            setenv("BRENVO_HOME", home.c_str(), 1);
            const Run r = measure({(kBin / "brenvo").string(), "--quit-after-start"});
            setenv("BRENVO_HOME", (dir / "home").c_str(), 1);
            return r.ok ? r.seconds : -1.0;
        };
        const double small = startWith("W25Q64JV"), large = startWith("MT25QL01GBBB");
        row("window start, 128 MiB chip remembered", fmt::format("{:.3f} s (8 MiB chip {:.3f} s)", large, small), large / small,
            "<= 1.1, 0.5 s", large > 0 && large <= 0.5 && large <= 1.1 * small);
    }

    fourLinksRow();
    fs::remove_all(dir);
    return 0;
}
