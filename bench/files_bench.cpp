// HEX -> BIN and BIN -> HEX of the same 64 MiB image with brenvo-cli convert,
// SRecord's srec_cat and GNU objcopy, each run several times in one go; prints
// the median times and how many times faster we are than the faster peer
// (the goal is 3x), and BIN -> HEX against objcopy alone (the HEX writer
// formats 1 MiB blocks and writes each with one system call). Every output is
// checked against the image.
//   files_bench [MiB] [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "buffers/data_io.h"
#include "buffers/hex_format.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const fs::path& p) {
    std::string s(1, '\'');
    s += p.string();
    s += '\'';
    return s;
}

Bytes fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The image a HEX file holds, read with our own reader.
Bytes hexImage(const fs::path& p) {
    brenvo::buffers::MappedFile f;
    if (f.open(p)) return {};
    brenvo::buffers::GrowingImage image;
    if (brenvo::buffers::hex::read(f.text(), image)) return {};
    return Bytes(image.bytes().begin(), image.bytes().end());
}

// Median wall time of `runs` runs of a command, in seconds; the output is
// removed and the page cache written back before each run, so no run pays
// for another's writes.
double timeCommand(const std::string& command, const fs::path& output, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        fs::remove(output);
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system((command + " >/dev/null 2>&1").c_str());
        const auto end = std::chrono::steady_clock::now();
        if (rc != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            return -1;
        }
        t.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? size_t(std::atoi(argv[1])) : 64;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path cli = fs::path(BRENVO_BIN_DIR) / "brenvo-cli";
    const fs::path dir = fs::temp_directory_path() / ("brenvo-files-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    Bytes image(mib << 20);
    uint64_t x = 0x243F6A8885A308D3ull;
    for (auto& b : image) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x);
    }
    const fs::path bin = dir / "image.bin", hex = dir / "image.hex";
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // One HEX input for every tool: 16-byte records with extended linear
    // addresses, as all three write it.
    if (std::system((quoted(cli) + " convert " + quoted(bin) + " " + quoted(hex) + " >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "brenvo-cli convert failed\n");
        return 1;
    }

    struct Tool {
        const char* name;
        bool available;
        std::string toBin, toHex;  // commands; IN and OUT filled below
    };
    const fs::path outBin = dir / "out.bin", outHex = dir / "out.hex";
    const std::vector<Tool> tools = {
        {"brenvo-cli", true, quoted(cli) + " convert " + quoted(hex) + " " + quoted(outBin),
         quoted(cli) + " convert " + quoted(bin) + " " + quoted(outHex)},
        {"srec_cat", haveTool("srec_cat"), "srec_cat " + quoted(hex) + " -intel -o " + quoted(outBin) + " -binary",
         "srec_cat " + quoted(bin) + " -binary -o " + quoted(outHex) + " -intel -Output_Block_Size=16"},
        {"objcopy", haveTool("objcopy"), "objcopy -I ihex -O binary " + quoted(hex) + " " + quoted(outBin),
         "objcopy -I binary -O ihex " + quoted(bin) + " " + quoted(outHex)},
    };

    std::printf("%zu MiB image, HEX file %.1f MiB, median of %d runs\n\n", mib, double(fs::file_size(hex)) / (1 << 20), runs);
    std::printf("%-12s %12s %12s\n", "tool", "HEX -> BIN", "BIN -> HEX");
    double ours[2] = {0, 0}, bestPeer[2] = {0, 0}, objcopy[2] = {0, 0};
    bool ok = true;
    for (const Tool& t : tools) {
        if (!t.available) {
            std::printf("%-12s %12s %12s\n", t.name, "missing", "missing");
            continue;
        }
        const double a = timeCommand(t.toBin, outBin, runs);
        const bool binRight = fileBytes(outBin) == image;
        const double b = timeCommand(t.toHex, outHex, runs);
        const bool hexRight = hexImage(outHex) == image;
        std::printf("%-12s %11.3fs %11.3fs%s\n", t.name, a, b, binRight && hexRight ? "" : "   OUTPUT DIFFERS");
        ok = ok && a > 0 && b > 0 && binRight && hexRight;
        const double times[2] = {a, b};
        for (int i = 0; i < 2; ++i) {
            if (&t == &tools[0]) ours[i] = times[i];
            else if (bestPeer[i] == 0 || times[i] < bestPeer[i]) bestPeer[i] = times[i];
            if (std::string(t.name) == "objcopy") objcopy[i] = times[i];
        }
    }
    if (bestPeer[0] > 0 && ours[0] > 0 && ours[1] > 0) {
        std::printf("\nfaster than the faster peer: HEX -> BIN %.1fx, BIN -> HEX %.1fx (goal 3x)\n", bestPeer[0] / ours[0],
                    bestPeer[1] / ours[1]);
    }
    // The writing row: HEX written to disk in blocks of one system call each,
    // against objcopy writing the same file.
    if (objcopy[1] > 0 && ours[1] > 0)
        std::printf("BIN -> HEX written to disk: %.1fx objcopy (goal 3x)\n", objcopy[1] / ours[1]);
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
