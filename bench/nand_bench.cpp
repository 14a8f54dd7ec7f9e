// A NAND image far larger than any buffer, programmed, read back and
// verified through the engine and a virtual programmer: MB/s of each run and
// the process's peak memory, both as ratios to their yardsticks (`cp` of the
// same image file, and the 200 MiB memory goal).
//   nand_bench [GiB]     (default 4)
// The virtual part keeps cells that hold the image's known pattern without
// storing them, so the numbers are the host's own.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/main_view.h"
#include "app/operation_setup.h"
#include "app/virtual_chip.h"
#include "catalog/catalog_library.h"
#include "common/paths.h"
#include "engine/worker.h"
#include "link/programmers.h"
#include "nand/runs.h"
#include "vprog/chip_nand.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
namespace fs = std::filesystem;

namespace {

// Bench geometry: 4096 main and 224 spare bytes per page, 128 pages per block, so one block holds
// 512 KiB of main bytes.
constexpr uint32_t kPage = 4096, kSpare = 224, kPages = 128;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGoalMiB = 200.0;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MiB. It is the peak of the whole
// process so far.
double peakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4;
    // Whole blocks of main bytes; the default 4 GiB is 4·2^30 / (4096·128) = 8192 blocks.
    const uint32_t blocks = uint32_t(gib * (1ull << 30) / (uint64_t(kPage) * kPages));
    // The folder is named by the process id and removed at the end.
    const fs::path home = fs::temp_directory_path() / fmt::format("nand_bench_{}", ::getpid());
    fs::create_directories(home);
    ::setenv("BRENVO_HOME", home.c_str(), 1);
    if (!std::getenv("BRENVO_PROGRAM_DIR")) ::setenv("BRENVO_PROGRAM_DIR", BRENVO_BIN_DIR, 1);

    catalog::CatalogLibrary cat;
    cat.loadDefault();
    auto refs = cat.findByName("K9F1G08U0D@TSOP48", catalog::mask::VexloD);
    if (refs.empty()) return std::fprintf(stderr, "no NAND chip in the catalogue\n"), 1;
    auto record = *cat.chip(refs[0]);
    // The bench geometry goes into the record. The low 16 bits of each field are replaced and the
    // upper bits kept; param84 takes the block count whole.
    record.familyFlags = (record.familyFlags & ~0xFFFFu) | kPage;
    record.param88 = (record.param88 & ~0xFFFFu) | kSpare;
    record.param84 = blocks;
    record.param104 = (record.param104 & ~0xFFFFu) | kPages;

    app::MainView view(userFolder(), programFolder());
    if (!view.applyChip(record, true).applied) return std::fprintf(stderr, "chip not taken\n"), 1;
    vprog::VirtualPool pool(1);
    std::string error;
    app::insertVirtualChip(*pool.programmer(0), view.chip(), {}, error);
    pool.programmer(0)->withSocket([](vprog::Socket& s) {
        if (auto* c = s.chip(); c && c->nand) vprog::nandcell::usePatternStore(*c);
    });
    link::DiscoveryTimeouts quick;
    // Zero settle delays let enumeration return without waiting.
    quick.arrivalSettle = quick.listingSettle = link::Millis{0};
    link::ProgrammerTable table(quick);
    link::RecordingReporter rep;
    if (table.enumerate(pool, rep) != 1) return std::fprintf(stderr, "no programmer\n"), 1;

    auto nand = std::make_shared<nand::NandRunSetup>();
    nand->geometry = nand::geometryFromRecord(view.chip());
    nand->options = nand::defaultOptions(view.chip(), nand->geometry, nand::nandFolder(userFolder()));
    // The image file carries main bytes only, matching the image written below. Verify is timed as
    // its own run rather than folded into program. Bad blocks are skipped.
    nand->options.spareInFile = false;
    nand->options.autoVerify = false;
    nand->options.badBlockMode = nand::BadBlockMode::Skip;
    nand->clockIndex = nand::defaultClockIndex(nand->geometry);
    // The image is written at the buffer file path the options name, so the runs use it.
    const fs::path image = nand->options.bufferFilePath;
    fs::create_directories(image.parent_path());
    const uint64_t bytes = uint64_t(blocks) * kPages * kPage;

    // The image: the pattern the virtual part recognises, main bytes only.
    {
        std::ofstream out(image, std::ios::binary);
        std::vector<uint8_t> page(kPage + kSpare);
        for (uint64_t row = 0; row < uint64_t(blocks) * kPages; ++row) {
            // The buffer has room for the spare area that patternPage may fill, but only the first
            // kPage bytes go to the file.
            vprog::nandcell::patternPage(row, kPage, page);
            out.write(reinterpret_cast<const char*>(page.data()), kPage);
        }
        if (!out) return std::fprintf(stderr, "cannot write %s\n", image.c_str()), 1;
    }
    const fs::path copy = home / "cp_copy.bin";
    // The cp yardstick in MiB/s includes starting the cp process. Its copy is deleted at once.
    const double c0 = seconds();
    if (std::system(fmt::format("cp '{}' '{}'", image.string(), copy.string()).c_str()) != 0) return 1;
    const double cpRate = double(bytes) / kMiB / (seconds() - c0);
    fs::remove(copy);

    // Each run builds a fresh setup for its operation. The rate is the image size over wall time.
    // Because peakMiB is process-wide, a later line's peak also covers the runs before it.
    auto run = [&](engine::OperationCode op, const char* name) {
        engine::RememberedAreas remembered;
        remembered.resetForChip(view.chip());
        auto boxes = engine::areaBoxes(view.chip(), op, remembered, false, false, 1);
        engine::ProgrammerRef p{table.link(0), table.slot(0).info, "Ostrel VexloD"};
        auto setup = app::makeSetup(view, op, boxes, p, programFolder(), false);
        setup.options.pinDetect = false;
        nand::prepareNandRun(setup, nand);
        engine::OperationLog log;
        engine::RunFlags flags;
        engine::OperationView quiet;
        const double t0 = seconds();
        const auto r = engine::runOperation(setup, log, quiet, flags);
        const double rate = double(bytes) / kMiB / (seconds() - t0);
        std::printf("%-8s %s  %8.1f MB/s  %.2f x cp   peak RSS %6.1f MiB  %.2f of the %.0f MiB goal\n", name,
                    r.ok ? "ok    " : "FAILED", rate, rate / cpRate, peakMiB(), peakMiB() / kGoalMiB, kGoalMiB);
        if (!r.ok) std::printf("         %s\n", r.message.c_str());
        return r.ok;
    };
    std::printf("NAND image of %.2f GiB (%u blocks of %u pages of %u+%u bytes); cp of it: %.1f MB/s\n",
                double(bytes) / (1u << 30), blocks, kPages, kPage, kSpare, cpRate);
    // Each later result is ANDed after the call, so every run executes even after a failure.
    bool ok = run(engine::OperationCode::Program, "program");
    const fs::path kept = home / "image.bin";
    // The programmed image is moved aside before the read. The file the read leaves at the buffer
    // path is then deleted and the kept image restored, so verify compares against the written
    // pattern.
    fs::rename(image, kept);
    ok = run(engine::OperationCode::Read, "read") && ok;
    fs::remove(image);
    fs::rename(kept, image);
    ok = run(engine::OperationCode::Verify, "verify") && ok;
    fs::remove_all(home);
    return ok ? 0 : 1;
}
