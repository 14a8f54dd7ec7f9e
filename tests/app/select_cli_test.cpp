// brenvo-cli chips select: the main view's choices for a catalogue chip.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "temp_home.h"

namespace {

using Result = brenvo::test::CommandResult;

// Each call gets a fresh temporary home through BRENVO_HOME, so no settings carry over between
// runs. BRENVO_PROGRAM_DIR points at the built binaries, and stderr is merged into out so that
// error text can be searched.
Result cli(const std::string& args) {
    brenvo::test::TempDir home;
    return brenvo::test::runCommand("BRENVO_HOME=" + home.path().string() +
                                    " BRENVO_PROGRAM_DIR=" + brenvo::test::binDir().string() + " " + BRENVO_CLI +
                                    " " + args + " 2>&1");
}

// A 16-bit part ends at word address 0000FFFF, which is 65536 words. Its area size is given in
// bytes, 65536 × 2 = 131072.
TEST(ChipsSelect, SixteenBitEpromInJson) {
    Result r = cli("chips select AT27C1024@DIP40 --json");
    ASSERT_EQ(0, r.status) << r.out;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ("AT27C1024@DIP40", j["name"]);
    EXPECT_EQ("0000FFFF", j["range"]["end"]);
    EXPECT_EQ(true, j["wordMode"]);
    EXPECT_EQ(true, j["controls"]["bits16"]["enabled"]);
    EXPECT_EQ(true, j["controls"]["bits16"]["checked"]);
    EXPECT_EQ("0x00", j["interface"]);
    EXPECT_EQ(131072, j["areas"][0]["size"]);
    // back() is the last tab in the list.
    EXPECT_EQ("Device.Info", j["tabs"].back()["en"]);
}

// Text output is matched by substring, so the label padding inside each expected string must match
// exactly.
TEST(ChipsSelect, TextForAnEepromAndALogicIc) {
    Result r = cli("chips select AT24C02@DIP8");
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Range:       00000000 .. 000000FF")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("SLAVE ADDR:(HEX) 0xA0")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Checksum:    0x0000 FF00")) << r.out;

    // A logic IC has no memory range, so the test only looks for the text about the Test
    // operation.
    Result logic = cli("chips select SN74LS00");
    ASSERT_EQ(0, logic.status) << logic.out;
    EXPECT_NE(std::string::npos, logic.out.find("starts the Test operation")) << logic.out;
}

// An unknown name must give exit status 1 and a message that repeats the name.
TEST(ChipsSelect, UnknownChipFails) {
    Result r = cli("chips select NOSUCHCHIP");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("No chip named NOSUCHCHIP")) << r.out;
}

}  // namespace
