// brenvo-cli program / read / verify against a virtual programmer whose
// socket is kept in a file between the runs, as a user would script it.
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "temp_home.h"

namespace {

using brenvo::test::binDir;
using brenvo::test::runCommand;
using brenvo::test::TempDir;

brenvo::test::CommandResult cli(const std::string& args) {
    return runCommand((binDir() / "brenvo-cli").string() + " " + args + " 2>&1");
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s(size_t(std::filesystem::file_size(p)), '\0');
    in.read(s.data(), std::streamsize(s.size()));
    return s;
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(CliOperations, ProgramThenReadBackThenVerifyAcrossRuns) {
    TempDir d;
    const auto image = d.path() / "image.bin", back = d.path() / "back.bin", socket = d.path() / "s.img";
    std::string bytes(1 << 20, '\0');  // W25Q80: 1 MiB
    std::mt19937 g(3);
    for (auto& b : bytes) b = char(g());
    writeFile(image, bytes);
    const std::string chip = "--chip W25Q80DV@SOIC8 --virtual --socket " + socket.string();

    auto p = cli("program " + chip + " -i " + image.string());
    ASSERT_EQ(p.status, 0) << p.out;
    EXPECT_NE(p.out.find("Chip Programming Finished!"), std::string::npos);

    auto r = cli("read " + chip + " -o " + back.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(back), bytes);

    auto v = cli("verify " + chip + " -i " + image.string());
    ASSERT_EQ(v.status, 0) << v.out;
    EXPECT_NE(v.out.find("Verify SUCCESSFUL!"), std::string::npos);

    // One byte of the part changed behind the program's back.
    std::string s = readFile(socket);
    auto at = s.find(bytes.substr(0x1000, 64));
    ASSERT_NE(at, std::string::npos);
    const uint8_t was = uint8_t(s[at + 5]);
    s[at + 5] = char(was ^ 0xFF);
    writeFile(socket, s);
    auto bad = cli("verify " + chip + " -i " + image.string());
    EXPECT_EQ(bad.status, 1) << bad.out;
    char line[96];
    std::snprintf(line, sizeof line, "ERROR at Address :00001005  Buffer data:0x%02X  Chip data:0x%02X", was,
                  uint8_t(was ^ 0xFF));
    EXPECT_NE(bad.out.find(line), std::string::npos) << bad.out;
}

TEST(CliOperations, BadInputGivesAMessageAndStatusOne) {
    TempDir d;
    struct Case {
        std::string args;
        const char* says;
    };
    const Case cases[] = {
        {"program --chip W25Q80DV@SOIC8 --virtual", "-i FILE"},
        {"program --chip W25Q80DV@SOIC8 --virtual -i " + (d.path() / "missing.bin").string(), "missing.bin"},
        {"read --chip NO-SUCH-CHIP --virtual", "No chip named"},
        {"read --chip W25Q80DV@SOIC8 --virtual --range 10-5", "Bad range"},
    };
    for (const auto& c : cases) {
        auto r = cli(c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    EXPECT_EQ(cli("read").status, 2);  // no --chip: a usage error
}

TEST(CliOperations, MemoryTestOfAChipThatIsNotAStaticRamIsRefusedBeforeAnyProgrammer) {
    TempDir d;
    const auto trace = d.path() / "t.trace";
    auto r = cli("test --chip W25Q80DV@SOIC8 --virtual --trace " + trace.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("static RAM chips only: W25Q80DV@SOIC8 is a ROM/FLASH/NVRAM chip"), std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(trace));  // no link was opened
}

TEST(CliOperations, JsonCarriesTheResultAndTheLog) {
    TempDir d;
    auto r = cli("blank-check --chip AT28C256@DIP28 --virtual --json");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"ok\": true"), std::string::npos);
    EXPECT_NE(r.out.find("Check blank SUCCESSFUL!"), std::string::npos);
}

}  // namespace
