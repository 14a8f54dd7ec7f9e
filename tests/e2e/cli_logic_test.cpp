// Programmable logic through brenvo-cli: a JEDEC fuse map programmed into a
// virtual GAL, read back into a JEDEC file, verified; the security fuse; the
// erase. The socket file keeps the part between the runs.
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "buffers/jedec_format.h"
#include "temp_home.h"

namespace {

using brenvo::test::binDir;
using brenvo::test::runCommand;
using brenvo::test::TempDir;
namespace jedec = brenvo::buffers::jedec;

brenvo::test::CommandResult cli(const std::string& args) {
    // Standard error is folded into standard output with 2>&1, so the failure messages the tests
    // look for appear in out.
    return runCommand((binDir() / "brenvo-cli").string() + " " + args + " 2>&1");
}

// Reads a whole file in binary, sized by its length on disk; std::filesystem::file_size throws if
// the file is missing.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s(size_t(std::filesystem::file_size(p)), '\0');
    in.read(s.data(), std::streamsize(s.size()));
    return s;
}

// The hand-written fixture is taken from the source tree through BRENVO_TEST_SOURCE_DIR, not from
// the build folder.
const std::filesystem::path kAndGate =
    std::filesystem::path(BRENVO_TEST_SOURCE_DIR) / "tests/e2e/data/and2_gal22v10.jed";

// Parses JEDEC text into count fuses that all start at 0. A truthy result from jedec::read fails
// the expectation, and the function still returns whatever fuses were set.
std::vector<uint8_t> fusesOf(const std::string& text, size_t count) {
    std::vector<uint8_t> f(count, 0);
    EXPECT_FALSE(jedec::read(text, f)) << text.substr(0, 200);
    return f;
}

// The value of the file's C field.
std::string checksumField(const std::string& text) {
    // Takes the four characters after the first "*C". With no such field the result is an empty
    // string, and the width is fixed at four.
    const auto at = text.find("*C");
    return at == std::string::npos ? std::string() : text.substr(at + 2, 4);
}

TEST(CliLogic, HandWrittenMapProgramsReadsBackAndVerifies) {
    TempDir d;
    const auto back = d.path() / "back.jed", socket = d.path() / "s.img";
    const std::string chip = "--chip GAL22V10@DIP24 --virtual --socket " + socket.string();
    const std::string fixture = readFile(kAndGate);

    auto p = cli("program " + chip + " -i " + kAndGate.string());
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_NE(p.out.find("Programming Successful"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("Verify Completed"), std::string::npos) << p.out;

    auto r = cli("read " + chip + " -o " + back.string());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string saved = readFile(back);
    // 5892 fuses is the count the saved file must also declare in its QF field, checked two lines
    // below; both files are decoded to that many fuses before comparing.
    EXPECT_EQ(fusesOf(saved, 5892), fusesOf(fixture, 5892));
    EXPECT_EQ(checksumField(saved), "0C46");  // the fixture's C field
    EXPECT_NE(saved.find("*QP24"), std::string::npos);
    EXPECT_NE(saved.find("*QF5892"), std::string::npos);

    auto v = cli("verify " + chip + " -i " + back.string());
    ASSERT_EQ(v.status, 0) << v.out;
    EXPECT_NE(v.out.find("Verify SUCCESSFUL!"), std::string::npos);

    // A map that differs in one fuse of the product term.
    std::string other = fixture;
    // "L00088 " is seven characters, so adding 7 lands on the first fuse of that row, fuse 88,
    // which is then set to '0'.
    const auto term = other.find("L00088 1111") + 7;
    other[term] = '0';
    // Once a fuse is edited, the file's checksums no longer match its text. The four characters
    // after ETX become "0000" and the whole C field line is cut out, so the copy carries neither
    // of the fixture's checksums.
    const size_t etx = other.find('\x03');
    other.replace(etx + 1, 4, "0000");  // no transmission checksum
    other.erase(other.find("C0C46*\r\n"), 8);
    std::ofstream(d.path() / "other.jed", std::ios::binary) << other;
    auto bad = cli("verify " + chip + " -i " + (d.path() / "other.jed").string());
    // Status 1 is the verify failure. The line names fuse 88, with the file's new 0 against the 1
    // the chip still holds.
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find("Verify Error!    FUSE bit:88     Buff_val: 0     IC_val: 1"), std::string::npos) << bad.out;
}

TEST(CliLogic, SecuredPartReadsBackAsSecuredUntilErased) {
    TempDir d;
    const auto back = d.path() / "back.jed", socket = d.path() / "s.img";
    const std::string chip = "--chip GAL22V10@DIP24 --virtual --socket " + socket.string();

    // --secure adds the security fuse to the program run, which is reported with its own timer
    // line.
    auto p = cli("program " + chip + " --secure -i " + kAndGate.string());
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_NE(p.out.find("Programming SECURITY bit Timer :"), std::string::npos) << p.out;

    auto r = cli("read " + chip + " -o " + back.string());
    // A secured part fails the read with status 1, and no output file is created at all.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("The chip is secured"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(back));

    // The socket file carries the secured part from the runs above, so this erase acts on it; the
    // blank check after it then confirms the fuses were cleared.
    auto e = cli("erase " + chip);
    ASSERT_EQ(e.status, 0) << e.out;
    auto b = cli("blank-check " + chip);
    EXPECT_EQ(b.status, 0) << b.out;
    EXPECT_NE(b.out.find("Blank Check Completed"), std::string::npos) << b.out;
}

// Random maps on every kind of GAL the catalogue offers.
TEST(CliLogic, FuseMapsRoundTripOnEachDeviceType) {
    // Each GAL type with its fuse count. The random map below is exactly that many fuses long and
    // is also declared in the file's QF field.
    struct Case {
        const char* chip;
        size_t fuses;
    } cases[] = {
        {"GAL16V8@DIP20", 2194},  {"GAL16V8D@DIP20", 2194}, {"GAL20V8@DIP24", 2706},   {"GAL20V8B@DIP24", 2706},
        {"GAL18V10B@DIP20", 3540}, {"GAL20RA10B@DIP24", 3274}, {"GAL26CV12B@DIP28", 6432}, {"ATF22V10C@DIP24", 5892},
    };
    // A fixed seed of 17 gives the same maps on every run, so a failure repeats.
    std::mt19937 g(17);
    for (const auto& c : cases) {
        TempDir d;
        const auto in = d.path() / "in.jed", back = d.path() / "back.jed", socket = d.path() / "s.img";
        std::string map;
        // Each fuse is one '0' or '1' character, taken from the low bit of one generator draw.
        for (size_t i = 0; i < c.fuses; ++i) map += char('0' + (g() & 1));
        // A minimal JEDEC file: STX, a note, the QF count, F0 for the default fuse state, and a
        // single L0 field holding the whole map. ETX follows, then "0000" for the transmission
        // checksum; there is no C field.
        std::ofstream(in, std::ios::binary) << "\x02 random map\r\n*QF" << c.fuses << "*F0*L0 " << map << "*\x03" << "0000";
        const std::string chip = std::string("--chip ") + c.chip + " --virtual --socket " + socket.string();
        auto p = cli("program " + chip + " -i " + in.string());
        ASSERT_EQ(p.status, 0) << c.chip << "\n" << p.out;
        auto r = cli("read " + chip + " -o " + back.string());
        ASSERT_EQ(r.status, 0) << c.chip << "\n" << r.out;
        std::vector<uint8_t> want(c.fuses);
        // The expected fuses as values 0 or 1, matching the form fusesOf returns.
        for (size_t i = 0; i < c.fuses; ++i) want[i] = uint8_t(map[i] - '0');
        EXPECT_EQ(fusesOf(readFile(back), c.fuses), want) << c.chip;
    }
}

}  // namespace
