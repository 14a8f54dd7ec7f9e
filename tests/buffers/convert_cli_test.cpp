// brenvo-cli convert: what the conversion keeps and what it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_home.h"

namespace {

namespace fs = std::filesystem;
using brenvo::test::TempDir;

// Reads the whole file in binary mode into a string sized by fs::file_size, so CR, STX and ETX
// bytes survive for exact substring checks.
std::string readFile(const fs::path& p) {
    std::string s(size_t(fs::file_size(p)), '\0');
    std::ifstream(p, std::ios::binary).read(s.data(), std::streamsize(s.size()));
    return s;
}

// Runs the built tool with the convert subcommand; "2>&1" folds standard error into the captured
// output, so error text can be searched in r.out.
brenvo::test::CommandResult convert(const std::string& args) {
    return brenvo::test::runCommand((brenvo::test::binDir() / "brenvo-cli").string() + " convert " + args + " 2>&1");
}

TEST(Convert, JedecToJedecKeepsEveryFieldTheWriterKnows) {
    TempDir d;
    const fs::path in = d.path() / "in.jed", out = d.path() / "out.jed";
    // CRLF line ends, STX/ETX framing and a four-character field after ETX; each field the loop
    // lists must reappear verbatim in the written file.
    std::ofstream(in, std::ios::binary) << "\x02\r\nDevice    :    GAL16V8@DIP20\r\n*QP20\r\n*QF2194\r\n*G1\r\n*F0\r\n"
                                           "*L00000 1101\r\n*\x03"
                                           "0000\r\n";
    auto r = convert(in.string() + " " + out.string());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string text = readFile(out);
    for (const char* field : {"Device    :    GAL16V8@DIP20\r\n", "*QP20\r\n", "*QF2194\r\n", "*G1\r\n", "*L00000 1101"})
        EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
}

TEST(Convert, AFuseCountNoDeviceHasIsRefusedBeforeAnythingIsMade) {
    TempDir d;
    const fs::path in = d.path() / "huge.jed", out = d.path() / "out.bin";
    // The fuse count is far above any catalogued device; the same refusal is expected with and
    // without --size, and out must never exist, so the check comes before the output file is made.
    std::ofstream(in, std::ios::binary) << "\x02*QF1073741824*F0*\x03"
                                           "0000";
    for (const std::string extra : {"", " --size 2000000"}) {
        auto r = convert(in.string() + " " + out.string() + extra);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("is more than the largest programmable-logic device in the catalogue has"), std::string::npos)
            << r.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Convert, TheContentNamesAFormatTheNameDoesNot) {
    TempDir d;
    const fs::path in = d.path() / "fw.txt", out = d.path() / "fw.bin";
    // The .txt name names no format, so the tool must recognise Intel HEX from the content and say
    // so; the output holds exactly the four data bytes.
    std::ofstream(in) << ":040000001122334452\n:00000001FF\n";
    auto r = convert(in.string() + " " + out.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("fw.txt: read as Intel HEX (by its content)"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(out), "\x11\x22\x33\x44");
}

TEST(Convert, ACutShortFileNeedsForce) {
    TempDir d;
    const fs::path in = d.path() / "cut.s19", out = d.path() / "out.bin";
    std::ofstream(in) << "S1070000112233444E\nS1070004556677883A\n";
    auto r = convert(in.string() + " " + out.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("cut.s19: line 2: no end record (S7, S8 or S9)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--force"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
    r = convert(in.string() + " " + out.string() + " --force");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(out).size(), 8u);
}

}  // namespace
