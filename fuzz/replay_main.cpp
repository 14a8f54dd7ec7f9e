// Runs a fuzz target without libFuzzer: every file of the seed corpus, then
// a number of inputs made from the seeds by a small mutator (byte changes,
// insertions, deletions, repeated pieces, hexadecimal digits and record
// characters, cuts). The mutations follow a fixed seed, so a failure repeats.
//   replay CORPUS_DIR [MUTATIONS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

struct Random {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
};

void mutate(Bytes& b, Random& r) {
    static const char kInteresting[] = "0123456789ABCDEFabcdef:S*LFQCG \r\n;\x02\x03";
    const int steps = 1 + int(r.below(4));
    for (int i = 0; i < steps; ++i) {
        switch (r.below(7)) {
        case 0:  // change a byte
            if (!b.empty()) b[r.below(b.size())] = uint8_t(r.next());
            break;
        case 1:  // a character the formats care about
            if (!b.empty()) b[r.below(b.size())] = uint8_t(kInteresting[r.below(sizeof kInteresting - 1)]);
            break;
        case 2:  // insert one
            b.insert(b.begin() + ptrdiff_t(r.below(b.size() + 1)), uint8_t(kInteresting[r.below(sizeof kInteresting - 1)]));
            break;
        case 3:  // delete a piece
            if (!b.empty()) {
                const size_t at = r.below(b.size());
                const size_t n = 1 + r.below(std::min<size_t>(16, b.size() - at));
                b.erase(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + n));
            }
            break;
        case 4:  // repeat a piece
            if (!b.empty() && b.size() < 65536) {
                const size_t at = r.below(b.size());
                const size_t n = 1 + r.below(std::min<size_t>(64, b.size() - at));
                Bytes piece(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + n));
                b.insert(b.begin() + ptrdiff_t(r.below(b.size() + 1)), piece.begin(), piece.end());
            }
            break;
        case 5:  // cut the end
            b.resize(r.below(b.size() + 1));
            break;
        default:  // flip a bit
            if (!b.empty()) b[r.below(b.size())] ^= uint8_t(1u << r.below(8));
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [MUTATIONS]\n", argv[0]);
        return 2;
    }
    const long mutations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5000;
    std::vector<Bytes> seeds;
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 2;
    }
    for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
    Random r;
    for (long i = 0; i < mutations; ++i) {
        Bytes b = seeds[r.below(seeds.size())];
        mutate(b, r);
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::printf("%zu seeds and %ld mutated inputs ran\n", seeds.size(), mutations);
    return 0;
}
