// The file set: the use map of a data file, its cache in FileStatus.cfg, the
// register file, names and parts, and the option defaults.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "emmc/fileset.h"
#include "emmc/options.h"
#include "temp_home.h"

using namespace brenvo::emmc;

namespace {

// A sparse file of `chunks` 64 KiB chunks, the listed ones holding data.
fs::path dataFile(const fs::path& dir, uint64_t chunks, const std::vector<uint64_t>& used, const char* name = "u.bin") {
    // ftruncate leaves holes that read back as zero bytes, so with erased value 0x00 only the
    // listed chunks hold data; chunk c gets 0x5A bytes at offset c × kChunk.
    const fs::path p = dir / name;
    const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::ftruncate(fd, off_t(chunks * kChunk)), 0);
    const std::vector<uint8_t> data(kChunk, 0x5A);
    for (uint64_t c : used) EXPECT_EQ(::pwrite(fd, data.data(), data.size(), off_t(c * kChunk)), ssize_t(kChunk));
    ::close(fd);
    return p;
}

}  // namespace

TEST(EmmcFileSet, UseMapJoinsShortGapsAndSplitsLongOnes) {
    brenvo::test::TempDir dir;
    struct Case {
        std::vector<uint64_t> used;
        std::vector<std::pair<uint64_t, uint64_t>> runs;  // first chunk, chunks
    } cases[] = {
        {{10, 59}, {{10, 50}}},          // 48 blank chunks (3 MiB) between: one run
        {{10, 74}, {{10, 65}}},          // 63 blank chunks: still one run
        {{10, 75}, {{10, 1}, {75, 1}}},  // 64 blank chunks (4 MiB): two runs
        {{10, 90}, {{10, 1}, {90, 1}}},  // 5 MiB apart: two runs
        {{}, {}},
    };
    for (const auto& c : cases) {
        // Every case reuses u.bin in a 200-chunk (12.5 MiB) file; O_TRUNC clears what the previous
        // case wrote.
        const fs::path f = dataFile(dir.path(), 200, c.used);
        std::string why;
        const auto m = analyseFile(f, 0x00, nullptr, why);
        // The all-blank case still yields a map, with zero runs, rather than a failure.
        ASSERT_TRUE(m) << why;
        ASSERT_EQ(m->runs.size(), c.runs.size());
        for (size_t i = 0; i < c.runs.size(); ++i) {
            // A run's start is a byte offset and its chunks a count, hence the multiplication by
            // kChunk on one side only.
            EXPECT_EQ(m->runs[i].start, c.runs[i].first * kChunk);
            EXPECT_EQ(m->runs[i].chunks, c.runs[i].second);
        }
    }
}

TEST(EmmcFileSet, UseMapWithErasedOnesReadsEveryChunk) {
    brenvo::test::TempDir dir;
    const fs::path p = dir.path() / "ff.bin";
    // Every byte is 0xFF except one at offset 17 inside chunk 3, so with erased 0xFF chunk 3 is
    // the only used chunk.
    std::vector<uint8_t> all(8 * kChunk, 0xFF);
    all[3 * kChunk + 17] = 0x00;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size()));
    std::string why;
    const auto m = analyseFile(p, 0xFF, nullptr, why);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->runs.size(), 1u);
    EXPECT_EQ(m->runs[0].start, 3 * kChunk);
    // The same file with erased 0x00 is all data.
    const auto z = analyseFile(p, 0x00, nullptr, why);
    ASSERT_TRUE(z);
    // With erased 0x00 every chunk holds non-erased bytes, so used bytes equal all 8 chunks.
    EXPECT_EQ(z->usedBytes(), all.size());
}

TEST(EmmcFileSet, TheLastRunTakesTheRestOnceTheMapIsFull) {
    brenvo::test::TempDir dir;
    std::vector<uint64_t> used;
    // Data chunks 0, 70, 140, … have 69 blank chunks between them, more than the 64 that split, so
    // each would be a run of its own; there are three more of them than kMaxRuns.
    for (uint64_t i = 0; i < kMaxRuns + 3; ++i) used.push_back(i * 70);
    const uint64_t chunks = used.back() + 10;
    const fs::path f = dataFile(dir.path(), chunks, used);
    std::string why;
    const auto m = analyseFile(f, 0x00, nullptr, why);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->runs.size(), kMaxRuns);
    // The last run starts at the last data chunk that fits and reaches the file's end (used.back()
    // + 10 chunks), taking in the three remaining data chunks and the blank chunks after them.
    EXPECT_EQ(m->runs.back().start, used[kMaxRuns - 1] * kChunk);
    EXPECT_EQ(m->runs.back().start / kChunk + m->runs.back().chunks, chunks);
}

TEST(EmmcFileSet, StoredMapOnlyForTheSameFileAsItWas) {
    brenvo::test::TempDir dir;
    const fs::path a = dataFile(dir.path(), 100, {1, 90}, "a.bin");
    const fs::path b = dataFile(dir.path(), 100, {5}, "b.bin");
    std::string why;
    const auto ma = analyseFile(a, 0x00, nullptr, why);
    const auto mb = analyseFile(b, 0x00, nullptr, why);
    // The status file is written in the folder of the data files; after storing a and then b it
    // holds two records, each kStatusHead bytes plus kStatusWords 4-byte words.
    ASSERT_TRUE(storeMap(a, 0x00, *ma, true));
    ASSERT_TRUE(storeMap(b, 0x00, *mb, false));
    EXPECT_EQ(fs::file_size(dir.path() / kStatusFile), 2 * (kStatusHead + kStatusWords * 4));
    auto back = storedMap(a, 0x00);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->runs.size(), 2u);
    ASSERT_TRUE(storedMap(b, 0x00));
    EXPECT_EQ(storedMap(b, 0x00)->runs.size(), 1u);
    // Another erased value, or a new modification time: analysed again.
    EXPECT_FALSE(storedMap(a, 0xFF));
    // UTIME_OMIT in the first entry leaves the access time alone; the second sets the modification
    // time to 1234567 seconds, which no longer matches the stored record.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    EXPECT_FALSE(storedMap(a, 0x00));
}

TEST(EmmcFileSet, RegisterFileRoundTripAndCorruptCsd) {
    brenvo::test::TempDir dir;
    Registers r;
    Reg16 cid{}, csd{};
    setBits(cid, 127, 120, 0x15);
    // sealCrc7 sets the register's CRC so the reader's CRC7 check passes; the damaged copy below
    // shows what happens when it does not.
    sealCrc7(cid);
    setBits(csd, 73, 62, kSectorCSize);
    setBits(csd, 83, 80, 9);
    sealCrc7(csd);
    r.cid = cid;
    r.csd = csd;
    r.ext[ext::SecCount] = 0x80;
    const fs::path p = dir.path() / "ECSD_CSD.BIN";
    // An empty string from writeRegisterFile means success.
    ASSERT_EQ(writeRegisterFile(p, r, 1), "");
    EXPECT_EQ(fs::file_size(p), kRegisterFileSize);
    std::string why;
    auto back = readRegisterFile(p, why, 1);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(*back->cid, cid);
    EXPECT_EQ(*back->csd, csd);
    EXPECT_EQ(back->ext, r.ext);

    // The last CSD byte (its CRC) damaged: refused.
    auto bytes = encodeRegisterFile(r);
    // Flipping one bit of the CSD CRC byte makes readRegisterFile fail, and why names the CSD and
    // the file path.
    bytes[528] ^= 0x10;
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_FALSE(readRegisterFile(p, why, 1));
    EXPECT_EQ(why, "CRC7 Error(CSD) in File: " + p.string());
    // One byte short of the full encoding is refused by decodeRegisterFile itself, with no file
    // involved.
    bytes.pop_back();
    EXPECT_FALSE(decodeRegisterFile(bytes, why, 1));
    // A missing file also fails, with the not-found message in why.
    EXPECT_FALSE(readRegisterFile(dir.path() / "none.bin", why, 1));
    EXPECT_NE(why.find("The File not Found or Create File error"), std::string::npos);
}

TEST(EmmcFileSet, NamesAndPaths) {
    const std::pair<std::string, bool> names[] = {
        {"BOOT1.BIN", true}, {"../BOOT1.BIN", false}, {"a/b.BIN", false}, {"..", false},
        {"", false},         {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
    };
    // Accepted are plain names of up to 64 characters; refused are any slash, "..", the empty name
    // and 65 characters.
    for (const auto& [n, ok] : names) EXPECT_EQ(checkFileName(n, 1).empty(), ok) << n;
    FileSet set;
    set.folder = "/tmp";
    EXPECT_EQ(checkPaths(set, 1), "");
    // "/tmp" passes, while a 215-character folder is refused with the path-length message.
    set.folder = "/tmp/" + std::string(210, 'd');
    EXPECT_EQ(checkPaths(set, 1), "The file path is too long");
}

TEST(EmmcOptions, DefaultsRangesAndParts) {
    const Options o = defaultOptions(false);
    // Indices of the boxes ticked by default for an eMMC; every other box index must be off.
    const size_t on[] = {0, 2, 3, 4, 5, 7, 8, 10, 11, 14, 15, 21, 25, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                         38, 39, 40, 41, 42, 43, 44};
    for (size_t b = 0; b < box::kCount; ++b)
        EXPECT_EQ(o.on(b), std::find(std::begin(on), std::end(on), b) != std::end(on)) << b;
    // An SD card: no skip-blank, no erase, no ghost project, no VCCQ, no boot areas, no EXT_CSD.
    const Options sd = defaultOptions(true);
    for (size_t b = 0; b < box::kCount; ++b) {
        // SD defaults equal the eMMC defaults with these seven boxes turned off; none is turned
        // on.
        const bool off = b == box::SkipBlank || b == box::EraseBefore || b == box::OneKeyGhost || b == box::SetVccq ||
                         b == 14 || b == 15 || b == box::ExtCsdProgramming;
        EXPECT_EQ(sd.on(b), o.on(b) && !off) << b;
    }
    EXPECT_FALSE(o.eraseArea(Area::Rpmb));
    EXPECT_TRUE(o.eraseArea(Area::Gpp3));

    // Checked pairs: choice 8 gives 64 MiB × 2^7 = 8 GiB, choice 7 for erase gives 16 MiB × 2^6 =
    // 1 GiB, and choice 0 gives no range.
    EXPECT_EQ(readRangeBytes(1), 64ull << 20);
    EXPECT_EQ(readRangeBytes(8), 8ull << 30);
    EXPECT_EQ(eraseRangeBytes(1), 16ull << 20);
    EXPECT_EQ(eraseRangeBytes(7), 1ull << 30);
    EXPECT_EQ(eraseRangeBytes(0), 0u);

    Options p = o;
    p.partSize = 1;
    layOutParts(p);
    // With partSize 1 each part is 1 GiB (0x40000000), part i starts at i × that, and its end is
    // one byte before the next part's start.
    EXPECT_EQ(p.parts[1].start, 0x40000000u);
    EXPECT_EQ(p.parts[1].end, 0x7FFFFFFFu);
    p.partSize = 0;
    layOutParts(p);
    // With partSize 0 part 2 starts at twice 0xF7800000, the same i × size rule with another size.
    EXPECT_EQ(p.parts[2].start, 2 * 0xF7800000ull);

    // The options block keeps what it was given and refuses choices out of range.
    p.readRange = 3;
    p.parts[4].enabled = true;
    auto block = encodeOptions(p);
    EXPECT_EQ(block.size(), kOptionsBlockSize);
    Options q;
    ASSERT_TRUE(decodeOptions(block, q));
    EXPECT_EQ(q.boxes, p.boxes);
    EXPECT_EQ(q.readRange, 3);
    EXPECT_TRUE(q.parts[4].enabled);
    block[box::kCount + 7] = 9;  // read range
    // An out-of-range choice makes decode fail, and q keeps readRange 3 from the earlier decode.
    EXPECT_FALSE(decodeOptions(block, q));
    EXPECT_EQ(q.readRange, 3);
}
