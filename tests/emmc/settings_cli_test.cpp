// brenvo-cli's eMMC settings commands on a virtual device kept in a folder:
// one-time steps refused without --yes (nothing sent, exit 2), a GP partition
// created once, an RPMB key programmed and data written, read back and
// refused under another key, and no key in the output or the trace.
#include <fstream>

#include <gtest/gtest.h>

#include "common/text.h"
#include "temp_home.h"

using brenvo::test::runCommand;

namespace {
// Passed unchanged as the --chip value in every command below, so all three tests select the same
// catalogue entry.
const std::string kChip = "KLM8G1GETF@BGA153";

// The commands are built as shell strings, so the binary's full path from the test bin directory
// is their first word.
std::string cli() { return (brenvo::test::binDir() / "brenvo-cli").string(); }
// Wraps a path in single quotes with no escaping inside, so a temp folder such as /tmp/a b/dev
// reaches the CLI as the one argument '/tmp/a b/dev'.
std::string q(const std::filesystem::path& p) {
    std::string s = "'";
    s += p.string();
    s += '\'';
    return s;
}

// Truncates the file, writes the bytes as they are in binary mode, and hands the same vector back
// so a caller can build and keep a buffer in one expression.
std::vector<uint8_t> write(const std::filesystem::path& p, std::vector<uint8_t> bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}
// Sizes the string from file_size before reading, so one read fills it; if the size lookup or the
// read fails, the result is empty rather than partial.
std::string slurp(const std::filesystem::path& p) {
    std::error_code ec;
    std::string s(size_t(std::filesystem::file_size(p, ec)), '\0');
    std::ifstream f(p, std::ios::binary);
    if (ec || !f.read(s.data(), std::streamsize(s.size()))) return {};
    return s;
}
}  // namespace

// The refusal without --yes must exit 2 and leave no emmc-device.txt, which is the evidence that
// nothing reached the virtual device. With --yes the partition is made and reported, a separate
// info run reads the same size back from the folder, and a second partition request fails.
TEST(EmmcSettingsCli, PartitionNeedsYesIsMadeOnceAndShows) {
    brenvo::test::TempDir dir;
    const auto dev = dir.path() / "dev";
    const std::string base = cli() + " emmc partition --chip " + kChip + " --virtual --socket " + q(dev);
    auto refused = runCommand(base + " --gp1 16M 2>&1");
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_FALSE(std::filesystem::exists(dev / "emmc-device.txt")) << "nothing may be sent without --yes";

    auto made = runCommand(base + " --gp1 16M --yes 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_NE(made.out.find("Emmc Config Partitons  Successful !"), std::string::npos) << made.out;
    // 16M is reported in KB: 16 × 1024 = 16384.
    EXPECT_NE(made.out.find("GPP1 SIZE    : 16384 KB"), std::string::npos) << made.out;

    // This is a new process reading the same socket folder, so the size found here must have been
    // stored on the virtual device, not only printed by the previous run.
    auto info = runCommand(cli() + " emmc info --chip " + kChip + " --virtual --socket " + q(dev) + " 2>&1");
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("GPP1 SIZE    : 16384 KB"), std::string::npos) << info.out;

    // The second request asks for a different size and must end with status 1 and the
    // already-configured message, matched word for word as the CLI prints it.
    auto again = runCommand(base + " --gp1 32M --yes 2>&1");
    EXPECT_EQ(again.status, 1) << again.out;
    EXPECT_NE(again.out.find("The partition has already been configed, no new partition can be rebuilt!"),
              std::string::npos)
        << again.out;
}

// Key programming is refused without --yes. Then the key is programmed and the write counter goes
// from 0 to 4 after 1000 bytes. Verify and a 4-block read follow, and a write under another key
// fails without moving the counter. Every output and trace snapshot is gathered into one string
// that must hold neither key in hex and must hold the hiding notice.
TEST(EmmcSettingsCli, RpmbKeyWriteReadCounterAndAWrongKeyWithTheKeyNowhereInOutputOrTrace) {
    brenvo::test::TempDir dir;
    const auto dev = dir.path() / "dev", trace = dir.path() / "trace.txt";
    std::vector<uint8_t> keyBytes(32), otherBytes(32);
    // Both keys are filled from different formulas, so no byte of one matches the other at the
    // same index; for example, index 1 gives 0xC3 and 0x12.
    for (size_t i = 0; i < 32; ++i) {
        keyBytes[i] = uint8_t(0xC0 + i * 3);
        otherBytes[i] = uint8_t(0x11 + i);
    }
    write(dir.path() / "key.bin", keyBytes);
    write(dir.path() / "other.bin", otherBytes);
    std::vector<uint8_t> data(1000);
    // The value i * 11 is truncated to a byte, so i = 24 gives 264 and stores 8. At 1000 bytes the
    // data does not fill a whole number of 256-byte blocks.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 11);
    write(dir.path() / "data.bin", data);
    // Every run writes to the same trace file, and step reads it after each command so each run's
    // trace is searched for key bytes.
    const std::string base = cli() + " emmc rpmb --chip " + kChip + " --virtual --socket " + q(dev) + " --trace " +
                             q(trace);
    const std::string key = " --key-file " + q(dir.path() / "key.bin");

    // The refused run's output is not added to all, so only the runs that did something are
    // searched for keys.
    auto noYes = runCommand(base + " key" + key + " 2>&1");
    EXPECT_EQ(noYes.status, 2) << noYes.out;
    std::string all;
    // Runs one rpmb subcommand, checks its exit status, and appends its output plus the current
    // trace contents to all. It returns the output so callers can look for counter lines.
    auto step = [&](const std::string& args, int status) {
        auto r = runCommand(base + args + " 2>&1");
        EXPECT_EQ(r.status, status) << args << "\n" << r.out;
        all += r.out + slurp(trace);
        return r.out;
    };
    step(" key" + key + " --yes", 0);
    EXPECT_NE(step(" counter" + key, 0).find("RPMB Writer Counter : 0"), std::string::npos);
    step(" write" + key + " --file " + q(dir.path() / "data.bin"), 0);
    // 1000 bytes need ceil(1000 / 256) = 4 blocks, and the counter reads 4 after the write.
    EXPECT_NE(step(" counter" + key, 0).find("RPMB Writer Counter : 4"), std::string::npos);
    step(" verify" + key + " --file " + q(dir.path() / "data.bin"), 0);
    step(" read" + key + " --blocks 4 --file " + q(dir.path() / "back.bin"), 0);
    const std::string back = slurp(dir.path() / "back.bin");
    // Four blocks of 256 bytes make 1024 bytes; only the first 1000 are compared, so the padding
    // in the last block is not checked.
    ASSERT_EQ(back.size(), 1024u);
    EXPECT_EQ(back.substr(0, 1000), std::string(data.begin(), data.end()));
    const std::string wrong = step(" write --key-file " + q(dir.path() / "other.bin") + " --file " + q(dir.path() / "data.bin"), 1);
    EXPECT_NE(wrong.find("Authentication failure"), std::string::npos) << wrong;
    // The counter still reads 4, so the write that failed authentication did not advance it.
    EXPECT_NE(step(" counter" + key, 0).find("RPMB Writer Counter : 4"), std::string::npos);

    for (const auto& k : {keyBytes, otherBytes}) {
        // The same hexBytes formatter is searched both for the whole 32-byte key and for its first
        // 8 bytes, so a partly printed key also fails.
        EXPECT_EQ(all.find(brenvo::hexBytes(k.data(), k.size())), std::string::npos);
        EXPECT_EQ(all.find(brenvo::hexBytes(k.data(), 8)), std::string::npos);
    }
    EXPECT_NE(all.find("secret bytes hidden"), std::string::npos);
}

// An inverted range is refused with status 2 and its message, and --permanent without --yes also
// exits 2. The list '0, 2-3' is accepted with a space after the comma. The list output then marks
// groups 0, 2 and 3, and clear returns every column to 0.
TEST(EmmcSettingsCli, WriteProtectGroupsAndBadListsChangeNothing) {
    brenvo::test::TempDir dir;
    const auto dev = dir.path() / "dev";
    const std::string base = cli() + " emmc wp --chip " + kChip + " --virtual --socket " + q(dev);
    auto bad = runCommand(base + " set --groups '9-7' 2>&1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.out.find("End-Group can't less than start-Group!"), std::string::npos) << bad.out;
    EXPECT_EQ(runCommand(base + " set --groups 2 --permanent 2>&1").status, 2);
    ASSERT_EQ(runCommand(base + " set --groups '0, 2-3' 2>&1").status, 0);
    auto list = runCommand(base + " list 2>&1");
    ASSERT_EQ(list.status, 0) << list.out;
    // The row starts with group number 00000, then one three-character column per group: TE for
    // groups 0, 2 and 3 and 0 for group 1.
    EXPECT_NE(list.out.find("00000 TE 0  TE TE 0  "), std::string::npos) << list.out;
    ASSERT_EQ(runCommand(base + " clear 2>&1").status, 0);
    list = runCommand(base + " list 2>&1");
    EXPECT_NE(list.out.find("00000 0  0  0  0  "), std::string::npos) << list.out;
}
