// brenvo-cli with a virtual eMMC: the registers decoded, a device read to a
// file set, a second device programmed from it, and the saved registers
// decoded without a programmer.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "temp_home.h"

using brenvo::test::runCommand;

namespace {
const std::string kChip = "KLM8G1GETF@BGA153";  // an "8 GB" part: 7456 MiB User area

// The command-line binary is taken from the directory that holds the test binaries.
std::string cli() { return (brenvo::test::binDir() / "brenvo-cli").string(); }
// Single quotes keep temporary paths with spaces in one shell argument.
std::string q(const std::filesystem::path& p) {
    std::string s = "'";
    s += p.string();
    s += '\'';
    return s;
}
}  // namespace

// Device A is described, then read into a file set, and the set is programmed into device B and
// verified. Finally the saved registers are decoded without any device.
TEST(EmmcCli, InfoReadProgramVerifyAndDecode) {
    brenvo::test::TempDir dir;
    const auto a = dir.path() / "deviceA", b = dir.path() / "deviceB", set = dir.path() / "set";
    // --socket names a folder that holds the virtual device between runs. 2>&1 puts error text
    // into out, so failures show in the message.
    auto info = runCommand(cli() + " emmc info --chip " + kChip + " --virtual --socket " + q(a) + " --json 2>&1");
    ASSERT_EQ(info.status, 0) << info.out;
    const auto j = nlohmann::json::parse(info.out);
    bool sawSecCount = false, sawPnm = false;
    // The size meaning is accepted in either form, since 7456 MiB / 1024 ≈ 7.28 GiB.
    for (const auto& f : j["EXT_CSD"]["fields"])
        if (f["name"] == "SEC_COUNT [215:212]") sawSecCount = f["meaning"].get<std::string>().find("7456 MiB") != std::string::npos ||
                                                             f["meaning"].get<std::string>().find("7.28 GiB") != std::string::npos;
    for (const auto& f : j["CID"]["fields"])
        if (f["name"] == "PNM") sawPnm = !f["value"].get<std::string>().empty();
    EXPECT_TRUE(sawSecCount) << j["EXT_CSD"]["fields"].dump();
    EXPECT_TRUE(sawPnm);
    // 32 characters for CSD and 1024 for EXT_CSD mean two characters per byte, that is 16 and 512
    // bytes.
    EXPECT_EQ(j["CSD"]["raw"].get<std::string>().size(), 32u);
    EXPECT_EQ(j["EXT_CSD"]["raw"].get<std::string>().size(), 1024u);

    // Boot areas and the first 64 MiB of the User area into the set.
    auto read = runCommand(cli() + " read --chip " + kChip + " --virtual --socket " + q(a) + " --fileset " + q(set) +
                           " --areas boot1,boot2,user --read-range 64M --no-pin-check 2>&1");
    ASSERT_EQ(read.status, 0) << read.out;
    // 64 << 20 bytes is the 64M read range. BOOT1 is read whole, at 4 MiB.
    EXPECT_EQ(std::filesystem::file_size(set / "UserData.BIN"), 64u << 20);
    EXPECT_EQ(std::filesystem::file_size(set / "BOOT1.BIN"), 4u << 20);
    // A project file is also written into the set next to the area images.
    EXPECT_TRUE(std::filesystem::exists(set / "EMMC_Ghost.mpj")) << read.out;

    // Device B is programmed from the set with erase and skip-blank, using the same three areas
    // that were read.
    auto program = runCommand(cli() + " program --chip " + kChip + " --virtual --socket " + q(b) + " --fileset " +
                              q(set) + " --areas boot1,boot2,user --erase --skip-blank --no-pin-check 2>&1");
    ASSERT_EQ(program.status, 0) << program.out;
    auto verify = runCommand(cli() + " verify --chip " + kChip + " --virtual --socket " + q(b) + " --fileset " +
                             q(set) + " --areas boot1,user --no-pin-check 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.out;

    // decode reads the saved register file alone, with no --virtual and no --socket.
    auto decode = runCommand(cli() + " emmc decode " + q(set / "ECSD_CSD.BIN") + " 2>&1");
    EXPECT_EQ(decode.status, 0) << decode.out;
    EXPECT_NE(decode.out.find("USER SIZE    : 7456 MB"), std::string::npos) << decode.out;

    // A missing file refuses the run before any programmer is opened.
    auto missing = runCommand(cli() + " verify --chip " + kChip + " --virtual --fileset " + q(dir.path() / "none") +
                              " --no-pin-check 2>&1");
    // A missing file gives status 1. The argument errors tested later give status 2.
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("The File not Found"), std::string::npos) << missing.out;
}

TEST(EmmcCli, UserAreaInParts) {
    brenvo::test::TempDir dir;
    const auto a = dir.path() / "deviceA", b = dir.path() / "deviceB", set = dir.path() / "set";
    // Part 1 of 1 GiB parts, as far as the 64 MiB read range reaches.
    auto read = runCommand(cli() + " read --chip " + kChip + " --virtual --socket " + q(a) + " --fileset " + q(set) +
                           " --areas user --read-range 64M --user-parts 1 --part-size 1G --no-pin-check 2>&1");
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(std::filesystem::file_size(set / "UserPart_1.BIN"), 64u << 20);
    // A read in parts writes UserPart_n files and never UserData.BIN.
    EXPECT_FALSE(std::filesystem::exists(set / "UserData.BIN"));
    EXPECT_NE(read.out.find("User Area Part 1"), std::string::npos) << read.out;
    auto program = runCommand(cli() + " program --chip " + kChip + " --virtual --socket " + q(b) + " --fileset " +
                              q(set) + " --areas user --user-parts 1 --no-pin-check 2>&1");
    EXPECT_EQ(program.status, 0) << program.out;
    // A part without its file is refused before the device is touched.
    auto missing = runCommand(cli() + " verify --chip " + kChip + " --virtual --fileset " + q(set) +
                              " --areas user --user-parts 1-2 --no-pin-check 2>&1");
    EXPECT_EQ(missing.status, 1) << missing.out;
    EXPECT_NE(missing.out.find("UserPart_2"), std::string::npos) << missing.out;

    // Each of these option sets is refused as a usage error with status 2, including --part-size
    // given without --user-parts.
    for (const char* bad : {"--user-parts 0", "--user-parts 17", "--user-parts 3-1", "--user-parts 1x",
                            "--user-parts 1 --part-size 3G", "--part-size 1G"}) {
        auto r = runCommand(cli() + " verify --chip " + kChip + " --virtual --fileset " + q(set) + " " + bad +
                            " --no-pin-check 2>&1");
        EXPECT_EQ(r.status, 2) << bad << "\n" << r.out;
    }
}

// An SD card through the usual commands: analysed, read to a set, a second
// card programmed from it and verified.
TEST(EmmcCli, SdCardInfoReadProgramVerify) {
    // The capacity check below expects 7580 << 20 bytes.
    const std::string chip = "SDHC-CARD@SD";  // 7580 MiB, high capacity
    brenvo::test::TempDir dir;
    const auto a = dir.path() / "cardA", b = dir.path() / "cardB", set = dir.path() / "set";
    auto info = runCommand(cli() + " emmc info --chip " + chip + " --virtual --socket " + q(a) + " --json 2>&1");
    ASSERT_EQ(info.status, 0) << info.out;
    // Parsing starts at the first '{' because other output can come before the JSON when stderr is
    // merged.
    const auto j = nlohmann::json::parse(info.out.substr(info.out.find('{')));
    // The card type is compared with its trailing padding spaces.
    EXPECT_EQ(j["cardType"], "HIGH_CAPACITY_SD       ");
    EXPECT_EQ(j["capacity"].get<uint64_t>(), 7580ull << 20);
    EXPECT_EQ(j["CSD"]["raw"].get<std::string>().size(), 32u);
    bool sawCapacity = false;
    for (const auto& l : j["report"]) sawCapacity |= l["text"].get<std::string>().find("CARD Capacity:   7580MB") != std::string::npos;
    EXPECT_TRUE(sawCapacity) << j["report"].dump();

    // Data on card A, straight into its kept User area.
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13 + 7);
    {
        // Opening for both input and output edits the existing user.img in place without
        // truncating it. The file is already there because the info run created it.
        std::fstream f(a / "user.img", std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f);
        f.seekp(1 << 20);
        f.write(data.data(), std::streamsize(data.size()));
    }
    // The 64M read covers the data written at 1 MiB, which ends at 1 MiB + 300000 bytes.
    auto read = runCommand(cli() + " read --chip " + chip + " --virtual --socket " + q(a) + " --fileset " + q(set) +
                           " --read-range 64M --no-pin-check 2>&1");
    ASSERT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(std::filesystem::file_size(set / "UserData.BIN"), 64u << 20);
    EXPECT_NE(read.out.find("INIT HIGH_CAPACITY_SD_CARD_V2.0...OK"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("Reading +Verifying  Succeeded"), std::string::npos) << read.out;

    auto program = runCommand(cli() + " program --chip " + chip + " --virtual --socket " + q(b) + " --fileset " +
                              q(set) + " --no-pin-check 2>&1");
    ASSERT_EQ(program.status, 0) << program.out;
    EXPECT_NE(program.out.find("Programming Successful! "), std::string::npos) << program.out;
    {
        // Reading the same 1 MiB offset from card B shows the programmed User area holds card A's
        // bytes.
        std::ifstream f(b / "user.img", std::ios::binary);
        f.seekg(1 << 20);
        std::string back(data.size(), '\0');
        f.read(back.data(), std::streamsize(back.size()));
        EXPECT_TRUE(back == data);
    }
    auto verify = runCommand(cli() + " verify --chip " + chip + " --virtual --socket " + q(b) + " --fileset " + q(set) +
                             " --no-pin-check 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.out;
    // An SD card has no boot areas, so asking for boot1 is a usage error with status 2.
    auto boot = runCommand(cli() + " read --chip " + chip + " --virtual --fileset " + q(set) +
                           " --areas boot1,user --no-pin-check 2>&1");
    EXPECT_EQ(boot.status, 2) << boot.out;
    EXPECT_NE(boot.out.find("User area only"), std::string::npos) << boot.out;
}
