// brenvo-cli firmware refresh on a virtual programmer.
#include <fstream>

#include <gtest/gtest.h>

#include "temp_home.h"

using brenvo::test::binDir;
using brenvo::test::runCommand;
using brenvo::test::TempDir;

namespace {

// Runs the command-line tool from the build's binary folder with stderr merged into stdout, so
// every message can be searched in one string.
brenvo::test::CommandResult cli(const std::string& args) {
    return runCommand((binDir() / "brenvo-cli").string() + " " + args + " 2>&1");
}

TEST(CliFirmware, RefreshesFromTheShippedFileAndShowsTheNewVersion) {
    auto r = cli("firmware refresh --virtual");
    ASSERT_EQ(r.status, 0) << r.out;
    // The virtual programmer reports its old version first, then the version after the refresh.
    EXPECT_NE(r.out.find("firmware V .1.12"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Reflash firmware successful!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("New firmware version: V .1.13"), std::string::npos) << r.out;
}

TEST(CliFirmware, ADamagedFileIsRefusedAndTheProgrammerKeepsItsFirmware) {
    TempDir d;
    const auto shipped = binDir() / "UpdateD.Dat";
    // Copies the shipped update image and flips one bit at offset 500 so that its check fails.
    std::string bytes(size_t(std::filesystem::file_size(shipped)), '\0');
    std::ifstream(shipped, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_GT(bytes.size(), 1000u);
    bytes[500] ^= 0x40;
    std::ofstream(d.path() / "bad.dat", std::ios::binary) << bytes;
    auto r = cli("firmware refresh --virtual --image " + (d.path() / "bad.dat").string());
    // A damaged image must end with status 1 before any reflash starts or the boot loader is
    // entered.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Upgrade file data error,please download new application software!"), std::string::npos);
    EXPECT_EQ(r.out.find("Reflashing firmware!"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("boot loader"), std::string::npos) << r.out;
}

}  // namespace
