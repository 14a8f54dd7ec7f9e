// Reads the User area of a virtual eMMC (16 GiB unless a size in GiB is
// given) into its file through a link paced at 53.248 MB/s, and prints the
// speed as a ratio of the link's (goal: at least 0.90) and the peak memory
// as a ratio of 200 MiB (goal: at most 1.00). The device holds a stretch of
// data every 64 MiB, so both the device and the file stay sparse.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "emmc/runs.h"
#include "link/algo_download.h"
#include "link/algo_payload.h"
#include "vprog/emmc_device.h"
#include "vprog/virtual_transport.h"

using namespace brenvo;

namespace {

// The pace set on the virtual link. The speed ratio divides the measured rate by it, so 0.90 means
// the read took at most 1/0.9 of the link's own time.
constexpr double kLinkBytesPerSecond = 53.248e6;
constexpr double kMemoryLimit = 200.0 * 1024 * 1024;

// Discards everything the algorithm download reports.
struct Quiet : link::Reporter {
    void log(const std::string&, link::Colour) override {}
    void messageBox(const std::string&) override {}
    void status(const std::string&) override {}
};

// Prints only red lines, to stderr. It never asks to stop, so the run always goes to the end.
struct Sink : emmc::RunSink {
    void line(const std::string& text, link::Colour c) override {
        if (c == link::Colour::Red) std::fprintf(stderr, "%s\n", text.c_str());
    }
    void status(const std::string&) override {}
    void progress(uint64_t, uint64_t) override {}
    void speed(const std::string&) override {}
    bool stopRequested() override { return false; }
    int language() const override { return 1; }
};

// ru_maxrss is taken as KiB, as Linux reports it, so times 1024 gives bytes.
double peakRssBytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) * 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    // A size in GiB, shifted into bytes below; for example 16 gives 17179869184 bytes. A
    // non-numeric argument makes strtoull return 0.
    const uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 16;
    // The process id keeps simultaneous runs from sharing a folder.
    const auto work = std::filesystem::temp_directory_path() / ("brenvo-emmc-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);

    vprog::EmmcConfig cfg;
    cfg.userBytes = gib << 30;
    std::string error;
    auto dev = vprog::EmmcDevice::create(cfg, work / "device", error);
    if (!dev) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // One 1 MiB stretch every 64 MiB; the loop bound keeps the last stretch inside the device, so
    // 16 GiB gets 256 of them. Write results are ignored.
    std::vector<uint8_t> stretch(1 << 20);
    for (size_t i = 0; i < stretch.size(); ++i) stretch[i] = uint8_t(i * 13 + 1);
    for (uint64_t at = 0; at + stretch.size() <= cfg.userBytes; at += 64ull << 20) (void)dev->write(at, stretch);

    auto vp = std::make_shared<vprog::VirtualProgrammer>();
    vprog::SocketChip chip;
    chip.kind = vprog::ChipKind::Emmc;
    chip.emmc = dev;
    vp->insertChip(std::move(chip));
    // The faults are copied, changed and set back, so only the link speed changes.
    auto faults = vp->faults();
    faults.linkBytesPerSecond = uint64_t(kLinkBytesPerSecond);
    vp->setFaults(faults);
    link::Link lk(std::make_shared<vprog::VirtualTransport>(vp, "virtual:0"));
    Quiet rep;
    if (!link::downloadAlgorithm(lk, link::makePayload({"emmc", 49, "D7_EMMC.alg"}, 4096), rep)) return 1;
    // A 128-byte command with its first two bytes set and the rest zero; 49 is the same number as
    // in the payload above.
    std::array<uint8_t, 128> begin{0x03, 49};
    if (!lk.sendCommand(begin)) return 1;

    emmc::RunConfig rc;
    rc.options = emmc::defaultOptions(false);
    // Only the User area is read, and verification is off, so the time covers the read alone.
    for (emmc::Area a : emmc::kAreas) rc.options.setDataArea(a, a == emmc::Area::User);
    rc.options.boxes[emmc::box::VerifyAfter] = 0;
    rc.files.folder = work / "set";
    rc.diskMargin = 0;
    Sink sink;
    // An empty string means the check passed; otherwise it holds the reason.
    if (std::string why = emmc::preRunCheck(emmc::Operation::Read, rc, 1); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const emmc::RunResult r = emmc::run(emmc::Operation::Read, lk, sink, rc);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The whole User area counts, even though it is mostly empty: 16 GiB at 53.248 MB/s takes
    // about 322.6 s, so the goal needs at most about 358.5 s.
    const double rate = double(cfg.userBytes) / seconds;
    const double speedRatio = rate / kLinkBytesPerSecond;
    // The peak covers the whole process, including device setup.
    const double memRatio = peakRssBytes() / kMemoryLimit;
    std::printf("%-40s %10s %10s %8s %s\n", "eMMC User area read to file", "figure", "goal", "ratio", "");
    std::printf("%-40s %7.2f MB/s %7.2f MB/s %8.3f %s\n", "  speed (vs 0.90 of the link)", rate / 1e6,
                0.9 * kLinkBytesPerSecond / 1e6, speedRatio, speedRatio >= 0.9 ? "met" : "NOT MET");
    std::printf("%-40s %7.1f MiB %8.1f MiB %8.3f %s\n", "  peak RSS (vs 200 MiB)", peakRssBytes() / 1048576.0,
                kMemoryLimit / 1048576.0, memRatio, memRatio <= 1.0 ? "met" : "NOT MET");
    std::printf("  %llu GiB in %.1f s, run %s\n", static_cast<unsigned long long>(gib), seconds,
                r.status.isOk() ? "succeeded" : r.status.text().c_str());
    dev.reset();
    // The error_code form keeps a failed cleanup from throwing.
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return r.status.isOk() ? 0 : 1;
}
