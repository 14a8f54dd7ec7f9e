// brenvo-cli program / read / verify against a virtual programmer whose
// socket is kept in a file between the runs, as a user would script it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "buffers/buffer_set.h"
#include "catalog/chip_record.h"
#include "temp_home.h"

namespace {

using brenvo::test::binDir;
using brenvo::test::runCommand;
using brenvo::test::TempDir;

brenvo::test::CommandResult cli(const std::string& args) {
    // Folds standard error into standard output, so usage and failure reasons can be searched in
    // out.
    return runCommand((binDir() / "brenvo-cli").string() + " " + args + " 2>&1");
}

// Reads a whole file in binary, sized by its length on disk; a missing file makes file_size throw.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s(size_t(std::filesystem::file_size(p)), '\0');
    in.read(s.data(), std::streamsize(s.size()));
    return s;
}

// Writes the bytes in binary, replacing any existing file. The temporary stream is closed at the
// end of the statement, so the file is complete before the next command runs.
void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(CliOperations, ProgramThenReadBackThenVerifyAcrossRuns) {
    TempDir d;
    const auto image = d.path() / "image.bin", back = d.path() / "back.bin", socket = d.path() / "s.img";
    // 1 << 20 is 1048576 bytes. A fixed seed of 3 fills every byte with the low 8 bits of one
    // draw.
    std::string bytes(1 << 20, '\0');  // W25Q80: 1 MiB
    std::mt19937 g(3);
    for (auto& b : bytes) b = char(g());
    writeFile(image, bytes);
    // The socket file keeps the virtual part between the separate program, read and verify
    // processes.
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
    // The socket file is searched for the 64 image bytes from 0x1000 rather than read at a fixed
    // offset, so no layout of that file is assumed. Byte 5 of the match is chip address 0x1005.
    auto at = s.find(bytes.substr(0x1000, 64));
    ASSERT_NE(at, std::string::npos);
    const uint8_t was = uint8_t(s[at + 5]);
    // XOR with 0xFF flips every bit, so the new value always differs from the old one.
    s[at + 5] = char(was ^ 0xFF);
    writeFile(socket, s);
    auto bad = cli("verify " + chip + " -i " + image.string());
    EXPECT_EQ(bad.status, 1) << bad.out;
    char line[96];
    // Builds the expected report line with both values as two-digit hex. For example, if the byte
    // was 0x3C, the line ends "Buffer data:0x3C  Chip data:0xC3".
    std::snprintf(line, sizeof line, "ERROR at Address :00001005  Buffer data:0x%02X  Chip data:0x%02X", was,
                  uint8_t(was ^ 0xFF));
    EXPECT_NE(bad.out.find(line), std::string::npos) << bad.out;
}

TEST(CliOperations, BadInputGivesItsReasonAndStatus) {
    TempDir d;
    const std::string image = (d.path() / "image.bin").string();
    writeFile(image, std::string(16, '\x5A'));
    const std::string w25 = "--chip W25Q80DV@SOIC8 --virtual ";
    // One command line, the exit status it must give, and a piece of text its combined output must
    // hold.
    struct Case {
        std::string args;
        int status;
        const char* says;
    };
    // Ranges are read as hex without a prefix: 80-1FF means 0x80..0x1FF. 0-0 fails because end+1
    // is 1 byte, not a multiple of 0x100. 0-FFFFFF reaches past the 1 MiB part. "G" is not a hex
    // digit. A bare AT28C256 matches more than one package.
    const Case cases[] = {
        // Usage errors: status 2 and the real reason.
        {"program " + w25, 2, "-i FILE"},
        {"verify " + w25, 2, "-i FILE"},
        {"read " + w25 + "--range 10-5", 2, "Bad range 10-5: Error set: \nStart Address  > End Address"},
        {"read " + w25 + "--range 0-0", 2, "Bad range 0-0: End address+1 (Total bytes) must be integral multiple of  0x0100 bytes"},
        {"read " + w25 + "--range 80-1FF", 2, "Start address  must be integral multiple of  0x0100 bytes"},
        {"read " + w25 + "--range 0-G", 2, "Bad range 0-G: "},
        {"read " + w25 + "--range 0-FFFFFF", 2, "Out of Address"},
        {"convert " + image + " " + (d.path() / "o.hex").string() + " --size -1", 2, "--size: give a number of bytes above 0"},
        {"blank-check --chip AT28C256 --virtual", 2, "AT28C256@PLCC32"},
        {"read --chip AT24C02@DIP8 --virtual --range 10-1F", 2, "the part range of this chip starts at 0"},
        {"read " + w25 + "--link-speed fast", 2, "Bad --link-speed fast"},
        {"read " + w25 + "--link-speed 10", 2, "Bad --link-speed 10"},
        // Failures: status 1.
        {"program " + w25 + "-i " + (d.path() / "missing.bin").string(), 1, "missing.bin"},
        {"read --chip NO-SUCH-CHIP --virtual", 1, "No chip named"},
    };
    // Each case checks both the status and that the expected text appears somewhere in the output.
    for (const auto& c : cases) {
        auto r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // A command with no --chip at all is a usage error.
    EXPECT_EQ(cli("read").status, 2);  // no --chip
    // An ambiguous name lists every candidate; the full name is taken.
    auto ambiguous = cli("blank-check --chip AT28C256 --virtual");
    EXPECT_EQ(ambiguous.status, 2) << ambiguous.out;
    EXPECT_NE(ambiguous.out.find("AT28C256@PLCC32"), std::string::npos) << ambiguous.out;
    EXPECT_NE(ambiguous.out.find("AT28C256@DIP28"), std::string::npos) << ambiguous.out;
    EXPECT_EQ(ambiguous.out.find("Check blank"), std::string::npos) << ambiguous.out;
    // The same part named with its package resolves to one chip and runs.
    EXPECT_EQ(cli("blank-check --chip AT28C256@PLCC32 --virtual").status, 0);
    // A range with 0x and a page-aligned end is taken.
    auto r = cli("read " + w25 + "--range 0x100-0x1FF -o " + (d.path() / "p.bin").string());
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(CliOperations, MemoryTestOfAChipThatIsNotAStaticRamIsRefusedBeforeAnyProgrammer) {
    TempDir d;
    const auto trace = d.path() / "t.trace";
    // The trace file is requested only so that its absence afterwards can be checked.
    auto r = cli("test --chip W25Q80DV@SOIC8 --virtual --trace " + trace.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("static RAM chips only: W25Q80DV@SOIC8 is a ROM/FLASH/NVRAM chip"), std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(trace));  // no link was opened
}

TEST(CliOperations, JsonCarriesTheResultAndTheLog) {
    TempDir d;
    // With --json the result flag and the log lines come back in one JSON text on standard output.
    auto r = cli("blank-check --chip AT28C256@DIP28 --virtual --json");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"ok\": true"), std::string::npos);
    EXPECT_NE(r.out.find("Check blank SUCCESSFUL!"), std::string::npos);
}

// What is programmed is what the file holds: a file that lies outside the
// chip, is cut short or names no format is not programmed as if all was well.
TEST(CliOperations, ImagesAreTakenOnlyWhenTheyFitAndAreWhole) {
    TempDir d;
    // Writes a file into the temporary folder and returns its path as a string, ready to paste
    // into a command line.
    auto file = [&](const char* name, const std::string& bytes) {
        writeFile(d.path() / name, bytes);
        return (d.path() / name).string();
    };
    // An Intel HEX extended linear address record sets the upper address to 0x0800. The four data
    // bytes therefore sit at 0x08000000-0x08000003, which the --allow-outside case reports, and
    // none of them falls inside the small AT24C02.
    const std::string flash = file("flash.hex", ":020000040800F2\n:040000001122334452\n:00000001FF\n");
    // 1001 bytes. The verify case reports 745 outside, at 0x100-0x3E8: 1001 - 256 = 745, and the
    // last byte is at 1000 = 0x3E8, so the chip takes the first 256.
    const std::string big = file("big.bin", std::string(1001, '\x5A'));
    // One data record and no end record. It is refused as cut short, unless --force is given.
    const std::string cut = file("cut.hex", ":040000001122334452\n");
    // A whole Intel HEX text under a .txt name. It must be recognised by its content, not by its
    // extension.
    const std::string txt = file("fw.txt", ":040000001122334452\n:00000001FF\n");
    const std::string at24 = "--chip AT24C02@DIP8 --virtual --socket " + (d.path() / "s.img").string();
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"program " + at24 + " -i " + flash, 1, "No byte of the file lies inside the chip"},
        {"program " + at24 + " -i " + flash + " --allow-outside", 1, "0x08000000-0x08000003"},
        {"verify " + at24 + " -i " + big, 1, "745 bytes of the file (0x00000100-0x000003E8) lie outside the chip"},
        {"program " + at24 + " -i " + big, 1, "give --allow-outside"},
        {"program " + at24 + " -i " + cut, 1, "line 1: no end record (:00000001FF)"},
        {"program " + at24 + " -i " + cut + " --force", 0, "Chip Programming Finished!"},
        {"program " + at24 + " -i " + big + " --allow-outside", 0, "Chip Programming Finished!"},
        {"program " + at24 + " -i " + txt, 0, "load File: " + txt + " (Intel HEX, by its content)"},
    };
    for (const auto& c : cases) {
        auto r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
        // Every refused case must leave no "Programming" text at all, which shows nothing was
        // written to the part.
        if (c.status) {
            EXPECT_EQ(r.out.find("Programming"), std::string::npos) << c.args << "\n" << r.out;
        }
    }
    // The text file went in as the bytes it describes, not as its characters.
    auto back = cli("read " + at24 + " -o " + (d.path() / "back.bin").string());
    ASSERT_EQ(back.status, 0) << back.out;
    EXPECT_EQ(readFile(d.path() / "back.bin").substr(0, 5), std::string("\x11\x22\x33\x44\xFF", 5));
}

// Many runs at once on one user folder: each keeps to its own buffers, none
// fails and every socket holds the image its own run programmed.
TEST(CliOperations, EightyRunsAtOnceOnOneUserFolder) {
    TempDir d;
    constexpr int kRuns = 80;
    // A fixed seed of 7 gives 80 different 256-byte images, one per run and each the size the
    // AT24C02 cases above accept.
    std::mt19937 g(7);
    for (int i = 0; i < kRuns; ++i) {
        std::string bytes(256, '\0');
        for (auto& b : bytes) b = char(g());
        writeFile(d.path() / ("image" + std::to_string(i) + ".bin"), bytes);
    }
    const std::string folder = d.path().string();
    const std::string cliPath = (binDir() / "brenvo-cli").string();
    auto all = [&](const char* op) {
        // Every run in the background at once, each status kept in its own file.
        std::string script = "cd '" + folder + "' && for i in $(seq 0 " + std::to_string(kRuns - 1) + "); do ('" +
                             cliPath + "' " + op +
                             " --chip AT24C02@DIP8 --virtual --socket s$i.img -i image$i.bin > out$i.txt 2>&1; "
                             "echo $? > rc$i.txt) & done; wait";
        // The script starts every run in a background subshell, with its own socket, image and
        // output file, and writes the exit code to rc$i.txt. It then waits for all of them, so
        // this status is the shell's after wait and not any single run's.
        EXPECT_EQ(runCommand(script).status, 0);
        int failures = 0;
        for (int i = 0; i < kRuns; ++i) {
            const std::string rc = readFile(d.path() / ("rc" + std::to_string(i) + ".txt"));
            // echo $? writes the code and a newline, so a passing run leaves exactly "0\n".
            if (rc != "0\n") {
                ++failures;
                ADD_FAILURE() << op << " run " << i << ": " << readFile(d.path() / ("out" + std::to_string(i) + ".txt"));
            }
        }
        EXPECT_EQ(failures, 0) << op;
    };
    // The verify pass runs against the sockets the program pass left, so each run must find its
    // own image there.
    all("program");
    all("verify");
}

// A window on the same user folder keeps its buffers' files: a command-line
// run works in a folder of its own and leaves nothing behind.
TEST(CliOperations, ARunLeavesTheFilesOfAWindowOnTheSameUserFolderAlone) {
    namespace fs = std::filesystem;
    TempDir d;
    // The user folder comes from BRENVO_HOME in the test's environment; the window's buffers are
    // kept in its Temp folder.
    const fs::path home = std::getenv("BRENVO_HOME");
    // A BufferSet over that Temp folder plays the part of the open window.
    brenvo::buffers::BufferSet window(home / "Temp");
    brenvo::catalog::ChipRecord chip;
    // The smallest record the buffers need: a protocol, a 4096-byte code area, the memory class
    // and a name. allocateForChip is expected to return false when it succeeds.
    chip.protocol = 2;
    chip.codeSize = 4096;
    chip.classWord = uint32_t(brenvo::catalog::DeviceClass::Memory);
    chip.setName("WINDOW CHIP@DIP28");
    ASSERT_FALSE(window.allocateForChip(chip));
    // Byte i holds i*13 truncated to 8 bits, so each value depends on its address and a replaced
    // or shifted file would not match it. editByte also returns false on success.
    for (size_t i = 0; i < 4096; ++i) ASSERT_FALSE(window.editByte(brenvo::buffers::BufferKind::Code, i, uint8_t(i * 13)));
    // The code buffer's mirror file on disk. Its inode and size are recorded so a file that was
    // replaced, grown or cut short shows afterwards.
    const fs::path mirror = window.mirrorPath(brenvo::buffers::BufferKind::Code);
    struct stat before {};
    ASSERT_EQ(::stat(mirror.c_str(), &before), 0);
    // The sorted file names in Temp. Comparing the listing before and after shows that the run
    // added or removed no file there.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(home / "Temp")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto files = listing();

    writeFile(d.path() / "image.bin", std::string(256, '\x42'));
    // Both commands use the same user folder as the window, through the same environment.
    EXPECT_EQ(cli("chips select AT24C02@DIP8").status, 0);
    EXPECT_EQ(cli("program --chip AT24C02@DIP8 --virtual -i " + (d.path() / "image.bin").string()).status, 0);

    struct stat after {};
    ASSERT_EQ(::stat(mirror.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
    EXPECT_EQ(after.st_size, before.st_size);
    const std::string bytes = readFile(mirror);
    ASSERT_EQ(bytes.size(), 4096u);
    for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(uint8_t(bytes[i]), uint8_t(i * 13)) << i;
    EXPECT_EQ(listing(), files);
}

// A read of a part range saves only what was read.
TEST(CliOperations, APartRangeReadSavesOnlyThatRange) {
    TempDir d;
    std::string bytes(1 << 20, '\0');  // W25Q80: 1 MiB
    // Byte i is i*7 + (i >> 8), truncated to 8 bits, so each page differs from its neighbours. For
    // example, address 0x100 gives 0x700 + 1, whose low byte is 0x01.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + (i >> 8));
    writeFile(d.path() / "all.bin", bytes);
    const std::string chip = "--chip W25Q80DV@SOIC8 --virtual --socket " + (d.path() / "s.img").string();
    ASSERT_EQ(cli("program " + chip + " -i " + (d.path() / "all.bin").string()).status, 0);
    // 100-1FF is hex, one 256-byte page. The .bin output must hold those 256 bytes and nothing
    // else.
    auto bin = cli("read " + chip + " --range 100-1FF -o " + (d.path() / "r.bin").string());
    ASSERT_EQ(bin.status, 0) << bin.out;
    EXPECT_EQ(readFile(d.path() / "r.bin"), bytes.substr(0x100, 0x100));
    EXPECT_NE(bin.out.find("holds only the code bytes 0x100-0x1FF"), std::string::npos) << bin.out;
    auto hex = cli("read " + chip + " --range 100-1FF -o " + (d.path() / "r.hex").string());
    ASSERT_EQ(hex.status, 0) << hex.out;
    const std::string text = readFile(d.path() / "r.hex");
    // The HEX file starts with an extended linear address record for upper address 0, then a
    // 16-byte data record at offset 0x0100, with CRLF line ends.
    EXPECT_EQ(text.substr(0, 26), ":020000040000FA\r\n:10010000");
    // 18 newlines: the address record, 256 / 16 = 16 data records, and the end record.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 16 + 1);
}

}  // namespace

TEST(CliConfig, FusesChangedByNameAreProgrammedReadBackAndShown) {
    TempDir d;
    const auto image = d.path() / "fw.bin", socket = d.path() / "s.img", want = d.path() / "want.json",
               back = d.path() / "back.json";
    writeFile(image, std::string(256, '\x11'));
    const std::string chip = "--chip ATmega328P@DIP28";
    const std::string part = chip + " --virtual --socket " + socket.string();

    // Each fuse byte is shown with its value, its default, its name and the named bits that are 0.
    auto show = cli("config show " + chip);
    ASSERT_EQ(show.status, 0) << show.out;
    EXPECT_NE(show.out.find("low        0x62  (default 0x62, Fuse Low Byte) CKDIV8=0"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("high       0xD9"), std::string::npos) << show.out;

    // One whole byte is set by name and one bit is set by name. The result goes to a JSON file
    // that the program and verify runs below read with --config-file.
    auto set = cli("config set " + chip + " -o " + want.string() + " low=0xE2 BODLEVEL1=0");
    ASSERT_EQ(set.status, 0) << set.out;
    auto p = cli("program " + part + " -i " + image.string() + " --config --config-file " + want.string());
    ASSERT_EQ(p.status, 0) << p.out;
    // --config-out writes the fuses read from the part to back.json, which config show then reads
    // with --from.
    auto r = cli("read " + part + " --config --config-out " + back.string() + " -o " + (d.path() / "b.bin").string());
    ASSERT_EQ(r.status, 0) << r.out;
    auto shown = cli("config show " + chip + " --from " + back.string() + " --json");
    ASSERT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("\"value\": \"0xE2\""), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\"value\": \"0xFD\""), std::string::npos) << shown.out;  // BODLEVEL1 programmed
    auto v = cli("verify " + part + " -i " + image.string() + " --config --config-file " + want.string());
    EXPECT_EQ(v.status, 0) << v.out;

    // Bad settings say why and change nothing.
    for (const char* bad : {"low=0x1FF", "nosuch=1", "extended=0x00"}) {
        auto b = cli("config set " + chip + " -o " + (d.path() / "x.json").string() + " " + bad);
        EXPECT_EQ(b.status, 2) << bad << ": " << b.out;
        EXPECT_FALSE(std::filesystem::exists(d.path() / "x.json")) << bad;
    }
}

TEST(CliConfig, LocksThatCannotBeUndoneNeedYes) {
    TempDir d;
    const auto image = d.path() / "fw.bin";
    writeFile(image, std::string(256, '\x11'));
    // Lock value 0xFC for the lock byte; without --yes the run must stop before programming.
    const std::string args = "program --chip ATmega328P@DIP28 --virtual -i " + image.string() + " --lock --set lock=0xFC";
    auto no = cli(args);
    EXPECT_EQ(no.status, 2) << no.out;
    // The refusal gives the reason, that only a chip erase clears lock bits, and names --yes as
    // the way on.
    EXPECT_NE(no.out.find("Lock bits: only a chip erase clears them"), std::string::npos) << no.out;
    EXPECT_NE(no.out.find("--yes"), std::string::npos) << no.out;
    auto yes = cli(args + " --yes");
    EXPECT_EQ(yes.status, 0) << yes.out;
}
