// A production line's use of projects from brenvo-cli: a protected project
// with auto serial numbering programs several virtual chips, each with its
// own serial; the counter lives on in the project, a damaged project is
// refused, and user chips travel between user folders.
#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "catalog/catalog_library.h"
#include "catalog/user_chips.h"
#include "project/project_file.h"
#include "temp_home.h"

namespace {

using brenvo::test::binDir;
using brenvo::test::runCommand;
using brenvo::test::TempDir;

// Reads a whole file in binary, sized by its length on disk; file_size throws when the file is
// missing.
std::string readFile(const std::filesystem::path& p) {
    std::string s(size_t(std::filesystem::file_size(p)), '\0');
    std::ifstream(p, std::ios::binary).read(s.data(), std::streamsize(s.size()));
    return s;
}
// Writes the bytes in binary, replacing any existing file.
void writeFile(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Each Cli sets BRENVO_HOME to its own folder for every command, so two Cli objects act as two
// separate user folders.
struct Cli {
    std::filesystem::path home;
    brenvo::test::CommandResult operator()(const std::string& args) const {
        return runCommand("BRENVO_HOME=" + home.string() + " " + (binDir() / "brenvo-cli").string() + " " + args +
                          " 2>&1");
    }
};

// Where the serial lands in the image: --serial-start 1000 is read as hex and is expected at
// 0x1000 in every chip read back.
constexpr size_t kSerialAt = 0x1000;

TEST(CliProject, ProtectedProjectNumbersFiveChips) {
    TempDir d;
    const Cli cli{d.path() / "home"};
    const auto image = d.path() / "image.bin", project = d.path() / "line.mpj", record = d.path() / "serials.txt",
               password = d.path() / "pw";
    std::string bytes(1 << 20, '\0');  // W25Q80DV: 1 MiB
    std::mt19937 g(11);
    for (auto& b : bytes) b = char(g());
    writeFile(image, bytes);
    writeFile(password, "s3cret\n");
    // Four ASCII decimal digits, starting at 0001. Each successful chip adds a line to the record
    // file.
    auto made = cli("project new --chip W25Q80DV@SOIC8 -i " + image.string() + " -o " + project.string() +
                    " --protect --password-file " + password.string() +
                    " --serial --serial-start 1000 --serial-length 4 --serial-value 0001 --serial-ascii"
                    " --serial-decimal --serial-from-high --serial-record " + record.string());
    ASSERT_EQ(made.status, 0) << made.out;
    // The project file before any run, used later to show what the runs changed and to restore it.
    const std::string before = readFile(project);

    auto info = cli("project info --json " + project.string());
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("\"protected\": true"), std::string::npos);
    // The info must report protection without ever printing the password.
    EXPECT_EQ(info.out.find("s3cret"), std::string::npos);

    const std::string run = "program --project " + project.string() + " --password-file " + password.string() +
                            " --virtual --socket ";
    // Each chip is a fresh socket file, so chip i holds only what run i programmed.
    for (int i = 1; i <= 5; ++i) {
        auto p = cli(run + (d.path() / ("chip" + std::to_string(i))).string());
        ASSERT_EQ(p.status, 0) << p.out;
        EXPECT_NE(p.out.find("Chip Programming Finished!"), std::string::npos);
    }
    for (int i = 1; i <= 5; ++i) {
        const auto back = d.path() / "back.bin";
        auto r = cli("read --chip W25Q80DV@SOIC8 --virtual --socket " + (d.path() / ("chip" + std::to_string(i))).string() +
                     " -o " + back.string());
        ASSERT_EQ(r.status, 0) << r.out;
        std::string expected = bytes;
        // Chip i must hold the image with "000i" at 0x1000; for example, chip 3 has the bytes
        // '0','0','0','3' there. This holds only while i has one digit.
        expected.replace(kSerialAt, 4, "000" + std::to_string(i));
        EXPECT_EQ(readFile(back), expected) << "chip " << i;
    }
    const std::string lines = readFile(record);
    // One record line per chip. The first line starts with "SERIAL:0001" and a later one shows
    // "SERIAL:5".
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);
    EXPECT_EQ(lines.rfind("SERIAL:0001  --->Succeeded at ", 0), 0u);
    EXPECT_NE(lines.find("SERIAL:5  --->Succeeded at "), std::string::npos);

    auto next = cli("serial next --project " + project.string());
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_NE(next.out.find("6  at"), std::string::npos) << next.out;
    EXPECT_NE(next.out.find("30303036"), std::string::npos) << next.out;  // placed as 0006

    // The file changed only in its counter.
    std::string after = readFile(project);
    ASSERT_EQ(after.size(), before.size());
    // The counter's bytes start 36 bytes past kSerialOffset and span 130 bytes. Any changed byte
    // outside that window fails.
    constexpr size_t kValue = brenvo::project::kSerialOffset + 36;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) {
            EXPECT_TRUE(i >= kValue && i < kValue + 130) << "byte " << i;
        }

    // A byte flipped anywhere in the image: refused, nothing programmed, nothing written.
    after[brenvo::project::kFixedPart + 0x8000] ^= 0x01;
    // The damaged file is written back; the refused run below must leave both it and the record
    // file as they are.
    writeFile(project, after);
    auto bad = cli(run + (d.path() / "chip6").string());
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find("line.mpj: 2.Check CRC Error!"), std::string::npos) << bad.out;
    EXPECT_EQ(readFile(project), after);
    EXPECT_EQ(readFile(record), lines);

    // A wrong password opens nothing.
    writeFile(project, before);
    // The project is restored first, so only the wrong password explains the failure.
    writeFile(password, "guess\n");
    auto wrong = cli(run + (d.path() / "chip7").string());
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("The password is wrong"), std::string::npos) << wrong.out;
    EXPECT_EQ(readFile(record), lines);
    EXPECT_EQ(readFile(project), before);
}

// The checks a user turns off on the command line stay off whatever the
// project's own option boxes say.
TEST(CliProject, ChecksTurnedOffOutlastTheProjectsOptions) {
    TempDir d;
    const Cli cli{d.path() / "home"};
    const auto image = d.path() / "image.bin", project = d.path() / "plain.mpj";
    writeFile(image, std::string(1 << 20, '\x5A'));
    auto made = cli("project new --chip W25Q80DV@SOIC8 -i " + image.string() + " -o " + project.string());
    ASSERT_EQ(made.status, 0) << made.out;
    // --socket-chip puts a W25Q32JV into the socket while the project is for a W25Q80DV, so the
    // project's ID check must fail.
    const std::string run = "program --project " + project.string() + " --virtual --socket-chip W25Q32JV@SOIC8 --socket ";
    auto checked = cli(run + (d.path() / "a").string());
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_NE(checked.out.find("Check ID Error!"), std::string::npos) << checked.out;
    // --no-id-check on the command line turns the check off, and the same run then succeeds.
    auto unchecked = cli(run + (d.path() / "b").string() + " --no-id-check");
    EXPECT_EQ(unchecked.status, 0) << unchecked.out;
}

TEST(CliProject, UserChipTravelsToAnotherUserFolder) {
    TempDir d;
    const Cli first{d.path() / "one"}, second{d.path() / "two"};
    // The user chip starts from the catalogue's W25Q80DV with a new model, manufacturer and ID.
    auto add = first("user-chips add --chip W25Q80DV@SOIC8 --model MYFLASH8 --manufacturer ACME --id \"EF 40 14\"");
    ASSERT_EQ(add.status, 0) << add.out;
    const auto uli = d.path() / "share.ULI";
    auto exported = first("user-chips export --all -o " + uli.string());
    ASSERT_EQ(exported.status, 0) << exported.out;
    auto imported = second("user-chips import " + uli.string());
    ASSERT_EQ(imported.status, 0) << imported.out;
    EXPECT_NE(imported.out.find("Input chips from the File: 1 (0 skipped)"), std::string::npos) << imported.out;
    // The second folder's user chip file must equal the first folder's byte for byte.
    EXPECT_EQ(readFile(d.path() / "two" / "user_ic.UDC"), readFile(d.path() / "one" / "user_ic.UDC"));

    // The record is the catalogue chip's under the new name and ID.
    auto f = brenvo::catalog::readUserChipFile(d.path() / "two" / "user_ic.UDC", false);
    ASSERT_EQ(f.records.size(), 1u);
    auto user = brenvo::catalog::UserChipRecord::decode(f.records[0]).chip;
    // Points BRENVO_PROGRAM_DIR at the built binaries' folder before the catalogue's default load.
    setenv("BRENVO_PROGRAM_DIR", binDir().c_str(), 1);
    brenvo::catalog::CatalogLibrary cat;
    ASSERT_EQ(cat.loadDefault(), brenvo::catalog::LoadStatus::Loaded);
    auto refs = cat.findByName("W25Q80DV@SOIC8", brenvo::catalog::mask::VexloD);
    ASSERT_FALSE(refs.empty());
    auto original = *cat.chip(refs[0]);
    // The stored name reads "MYFLASH8@ SOIC8", while the list below shows "MYFLASH8 @SOIC8".
    EXPECT_EQ(user.nameText(), "MYFLASH8@ SOIC8");
    // With only the name put back, the whole record must equal the catalogue chip's.
    user.setName(original.nameText());
    EXPECT_EQ(user, original);

    auto list = second("user-chips list");
    EXPECT_NE(list.out.find("MYFLASH8 @SOIC8"), std::string::npos) << list.out;
}

}  // namespace
