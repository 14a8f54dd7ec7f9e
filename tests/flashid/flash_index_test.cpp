// The serial-flash ID index and the matching rule, and brenvo-cli detect
// against a virtual programmer.
#include <fstream>

#include <gtest/gtest.h>

#include "catalog/catalog_library.h"
#include "common/crc32.h"
#include "common/le.h"
#include "common/paths.h"
#include "flashid/detect.h"
#include "flashid/flash_index.h"
#include "temp_home.h"

using namespace brenvo;
using namespace brenvo::flashid;

namespace {

// The default catalogue is loaded once, on first use, and the same library is then shared by every
// test in this file.
catalog::CatalogLibrary& catalogue() {
    static catalog::CatalogLibrary* lib = [] {
        auto* l = new catalog::CatalogLibrary;
        l->loadDefault();
        return l;
    }();
    return *lib;
}

std::string slurp(const std::filesystem::path& p) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    // A missing file, such as a trace that was never written, gives an empty string instead of an
    // error.
    if (ec) return {};
    std::string s(size_t(size), '\0');
    std::ifstream(p, std::ios::binary).read(s.data(), std::streamsize(s.size()));
    return s;
}

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    const std::string s = slurp(p);
    return {s.begin(), s.end()};
}

test::CommandResult cli(const std::string& args) {
    // The CLI's stderr is merged into stdout, so the checks below see every message in one
    // captured text.
    return test::runCommand((test::binDir() / "brenvo-cli").string() + " " + args + " 2>&1");
}

// Takes the first VexloD match for the name; at(0) throws if the catalogue has none.
catalog::ChipRef refOf(const std::string& name) { return catalogue().findByName(name, catalog::mask::VexloD).at(0); }

}  // namespace

TEST(FlashIndex, IsBuiltOnFirstNeedWithItsCrcAndReadBackAfterwards) {
    test::TempDir d;
    // An empty folder has no index, so the first open builds one and reports Missing as the
    // problem it replaced.
    auto first = openIndex(d.path(), catalogue());
    ASSERT_TRUE(first.ok()) << first.error;
    EXPECT_TRUE(first.built);
    EXPECT_EQ(first.replaced, IndexProblem::Missing);
    ASSERT_GT(first.entries.size(), 100u);
    const auto bytes = readFile(d.path() / kIndexFileName);
    ASSERT_EQ(bytes.size(), kHeaderSize + kEntrySize * first.entries.size());
    // Header layout as checked here: the magic at offset 0, the entry count at 4, and the CRC32 of
    // everything after the header at 8.
    EXPECT_EQ(le::get32(bytes, 0), kIndexMagic);
    EXPECT_EQ(le::get32(bytes, 4), first.entries.size());
    EXPECT_EQ(le::get32(bytes, 8), crc32Of(std::span<const uint8_t>(bytes).subspan(kHeaderSize)));

    // The second open finds a valid file, so it reads the entries back instead of building them.
    auto second = openIndex(d.path(), catalogue());
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second.built);
    EXPECT_EQ(second.entries, first.entries);
}

TEST(FlashIndex, ADamagedOrStaleFileIsBuiltAgain) {
    test::TempDir d;
    auto good = openIndex(d.path(), catalogue());
    ASSERT_TRUE(good.ok());
    const auto path = d.path() / kIndexFileName;
    auto bytes = readFile(path);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        IndexProblem problem;
    } cases[] = {
        {"entry byte", [](auto& b) { b[kHeaderSize + 9] ^= 1; }, IndexProblem::BadCrc},
        {"magic", [](auto& b) { b[0] ^= 1; }, IndexProblem::BadMagic},
        {"cut", [](auto& b) { b.resize(b.size() - 3); }, IndexProblem::BadSize},
        {"count past the cap",
         [](auto& b) { le::put32(b, 4, uint32_t(kMaxEntries + 1)); }, IndexProblem::BadSize},
        {"names a chip that is not there",
         [](auto& b) {
             // Puts a value no catalogue chip has into the word at offset 4 of the first entry,
             // then fixes the CRC. The file is therefore well formed, and only the check against
             // the catalogue can reject it.
             le::put32(b, kHeaderSize + 4, 999999);
             le::put32(b, 8, crc32Of(std::span<const uint8_t>(b).subspan(kHeaderSize)));
         },
         IndexProblem::Stale},
    };
    for (const auto& c : cases) {
        auto damaged = bytes;
        c.damage(damaged);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
        auto again = openIndex(d.path(), catalogue());
        ASSERT_TRUE(again.ok()) << c.what;
        EXPECT_TRUE(again.built) << c.what;
        EXPECT_EQ(again.replaced, c.problem) << c.what;
        EXPECT_EQ(again.entries, good.entries) << c.what;
        // The rebuilt file is identical, byte for byte, to the one first built, so the rebuild
        // replaces the damaged file on disk.
        EXPECT_EQ(readFile(path), bytes) << c.what;
    }
}

TEST(FlashIndex, MatchingHonoursPinsAdapterFlagsAndNandForms) {
    // Hand-made entries on real catalogue chips, so each match has a name.
    const auto w = refOf("W25Q64JV@SOIC8");
    // Every entry points at W25Q64JV's maker and chip, so each match resolves to a real catalogue
    // name; only the ID, protocol and byte count vary.
    auto e = [&](uint32_t id, uint32_t protocol, uint32_t bytes) {
        return IndexEntry{uint32_t(w.maker), uint32_t(w.chip), id, protocol, bytes};
    };
    // Four entries: the plain 24-bit ID, the same ID with bit 31 set, the same with bits 31 and 30
    // set under protocol 50, and a two-byte ID under protocol 45.
    const std::vector<IndexEntry> index{e(0x1740EF, 3, 3), e(0x801740EF, 3, 3), e(0xC01740EF, 50, 3),
                                        e(0x40EF, 45, 2)};
    struct Case {
        uint32_t raw;
        int pins;
        bool adapter;
        size_t matches;
    } cases[] = {
        {0x1740EF, 8, false, 1},   // exact 24 bits; 16-pin parts carry bit 31 and stay out
        {0x1740EF, 16, false, 1},  // bit 31 set: the 16-pin entry
        {0x1740EF, 8, true, 3},    // low 24 bits only: 8- and 16-pin entries and the bridge
        {0x1740EF, 16, true, 3},
        {0x40EF00, 8, false, 1},   // NAND, two ID bytes: bits 23..8 of the raw word
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchThreeByteId(c.raw, c.pins, c.adapter, index, catalogue()).size(), c.matches)
            << std::hex << c.raw << " " << c.pins << " " << c.adapter;
    EXPECT_EQ(matchTwoByteId(0xEF, 0x40, 8, index, catalogue()).size(), 0u);  // NAND entries are not asked
    // For a two-byte ID the second byte is the high byte, so maker 0xEF with ID 0x17 looks for
    // 0x17EF.
    EXPECT_EQ(matchTwoByteId(0xEF, 0x17, 8, std::vector<IndexEntry>{e(0x17EF, 3, 2)}, catalogue()).size(), 1u);

    // More identical hits than the limit allows: the result is cut to kMaxMatches.
    const std::vector<IndexEntry> many(kMaxMatches + 1, e(0x1740EF, 3, 3));
    EXPECT_EQ(matchThreeByteId(0x1740EF, 8, false, many, catalogue()).size(), kMaxMatches);
}

TEST(DetectCli, FindsTheChipInTheSocketAndUsesTheSavedIndexTheSecondTime) {
    test::TempDir home;
    // BRENVO_HOME points the CLI at the temporary folder. The index built by the first run is
    // therefore saved there, and the second run reads it back ("built": false).
    const std::string env = "BRENVO_HOME=" + home.path().string() + " ";
    auto run = [&](const std::string& args) {
        return test::runCommand(env + (test::binDir() / "brenvo-cli").string() + " " + args + " 2>&1");
    };
    auto first = run("detect --virtual --socket-chip W25Q64JV@SOIC8");
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("Index built: "), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("W25Q64JV@SOIC8"), std::string::npos);
    EXPECT_NE(first.out.find("Model with the same ID was found"), std::string::npos);
    EXPECT_NE(first.out.find("Selected: "), std::string::npos);
    EXPECT_NE(first.out.find("Device ID: EF 40 17"), std::string::npos);

    auto second = run("detect --virtual --socket-chip W25Q64JV@SOIC8 --json");
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("\"built\": false"), std::string::npos) << second.out;

    // With nothing in the socket and the pin check off, detection finds no ID and the CLI exits
    // with status 1.
    auto none = run("detect --virtual --no-pin-check");  // an empty socket
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find(" unkown device ! is Correct IC position?"), std::string::npos);

    auto misplaced = run("detect --virtual --socket-chip W25Q64JV@SOIC8 --seat low:1");
    EXPECT_EQ(misplaced.status, 1);
    EXPECT_NE(misplaced.out.find("Pin Detect error!"), std::string::npos) << misplaced.out;
}

TEST(ReadIdCli, PrintsTheIdLineAndNeverPowersAMisplacedChip) {
    test::TempDir d;
    const auto trace = d.path() / "trace.txt";
    auto ok = cli("read-id --chip W25Q64JV@SOIC8 --virtual");
    ASSERT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("Read Device ID: EF 40 17 "), std::string::npos) << ok.out;

    // A bad seating must stop the read-ID before any transaction. The trace is searched for the
    // 128-byte OUT on pipe 0x01 that would start one.
    auto bad = cli("read-id --chip W25Q64JV@SOIC8 --virtual --seat low:1 --trace " + trace.string());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("Pin Detected ERROR!"), std::string::npos) << bad.out;
    const std::string t = slurp(trace);
    EXPECT_EQ(t.find("pipe 0x01 OUT len 128"), std::string::npos);  // no begin transaction
}

TEST(OperationCli, ASeatingFaultFailsTheRunAndNamesTheContacts) {
    test::TempDir d;
    const auto trace = d.path() / "trace.txt", out = d.path() / "o.bin";
    auto r = cli("read --chip W25Q64JV@SOIC8 --virtual --seat low:1 -o " + out.string() + " --trace " + trace.string());
    EXPECT_EQ(r.status, 1);
    // The seating fault names each bad contact as a ZIF pin paired with a chip pin.
    EXPECT_NE(r.out.find("Bad Pin: ZIF21 - IC PIN#1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Bad Pin: ZIF28 - IC PIN#8"), std::string::npos);
    const std::string t = slurp(trace);
    EXPECT_EQ(t.find("pipe 0x01 OUT len 128"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out));

    // The same seating fault passes when both the pin check and the ID check are switched off.
    auto unticked = cli("read --chip W25Q64JV@SOIC8 --virtual --seat low:1 --no-pin-check --no-id-check -o " +
                        out.string());
    EXPECT_EQ(unticked.status, 0) << unticked.out;

    // The socket holds a different chip than the one selected, so the ID check fails and prints
    // the ID it actually read (EF 40 16).
    auto other = cli("read --chip W25Q64JV@SOIC8 --virtual --socket-chip W25Q32JV@SOIC8 -o " + out.string());
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find("Check ID Error!"), std::string::npos) << other.out;
    EXPECT_NE(other.out.find("Checked ID is:0x EF 40 16 "), std::string::npos);
    EXPECT_NE(other.out.find("Check ID. error"), std::string::npos);
}
