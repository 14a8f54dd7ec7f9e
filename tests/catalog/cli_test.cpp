/*
 * Runs the brenvo-cli binary as a shell command and checks its exit status and combined output for
 * chips search, info and stats. Each test gets a fresh temporary program folder holding a copy of
 * the good test library named infoICD.so. The tests show the exit codes: 0 for success, 1 when
 * nothing is found, nothing is counted or the catalogue is missing, and 2 for bad usage.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "temp_home.h"

namespace fs = std::filesystem;

namespace {

using Result = brenvo::test::CommandResult;

// Runs brenvo-cli with the given program folder; stderr goes to stdout.
Result cli(const fs::path& programDir, const std::string& args) {
    // The program folder is handed over through BRENVO_PROGRAM_DIR set on the same command line.
    // The arguments are pasted into the shell line unquoted, so a caller passes an empty query as
    // '' itself.
    return brenvo::test::runCommand("BRENVO_PROGRAM_DIR=" + programDir.string() + " " + BRENVO_CLI + " " + args +
                                    " 2>&1");
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture library is copied under the name infoICD.so, the file the CLI looks for in
        // its program folder. Removing that copy is how the tests below reach the
        // missing-catalogue path.
        fs::copy_file(fs::path(TEST_LIB_DIR) / "good/testICD.so", dir.path() / "infoICD.so");
    }
    brenvo::test::TempDir dir;
};

}  // namespace

TEST_F(Cli, SearchListsMakersAndChips) {
    Result r = cli(dir.path(), "chips search 25Q64");
    EXPECT_EQ(r.status, 0);
    // Plain output is the maker padded to a column, then the chip name, then a count line.
    EXPECT_EQ(r.out,
              "WINBOND          W25Q64JV@SOIC8\n"
              "WINBOND          W25Q64FV@SOIC8\n"
              "GIGADEVICE       GD25Q64C@SOIC8\n"
              "3 chips\n");

    r = cli(dir.path(), "chips search nothing-like-this");
    EXPECT_EQ(r.status, 1);

    // '' is an empty query quoted for the shell; with --type 5 it lists only chips of that
    // category, two in the fixture, as a JSON array.
    r = cli(dir.path(), "chips search '' --type 5 --json");
    EXPECT_EQ(r.status, 0);
    auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["name"], "74LS00@DIP14");
    EXPECT_EQ(j[0]["makerIndex"], 4);
}

TEST_F(Cli, InfoDecodesTheRecord) {
    Result r = cli(dir.path(), "chips info W25Q64JV --json");
    ASSERT_EQ(r.status, 0) << r.out;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["name"], "W25Q64JV@SOIC8");
    EXPECT_EQ(j["maker"], "WINBOND");
    EXPECT_EQ(j["protocol"], 3);
    EXPECT_EQ(j["algorithmOnSelection"], 1);
    EXPECT_EQ(j["areas"][0]["size"], 8388608);
    EXPECT_EQ(j["vcc"], "3.30V");
    EXPECT_EQ(j["id"], "EF 40 17");
    EXPECT_EQ(j["packageText"], " SOIC8");
    EXPECT_EQ(j["packageCodeOnSelection"], "0x88000900");
    EXPECT_EQ(j["record"].get<std::string>().size(), 232u);

    r = cli(dir.path(), "chips info AT27C512R@DIP28");
    EXPECT_EQ(r.status, 0);
    // Text output aligns each value in a column after its label.
    EXPECT_NE(r.out.find("VPP:                   13.00V"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Code area:             64 KiB (65536 bytes)"), std::string::npos) << r.out;
    r = cli(dir.path(), "chips info W25Q64JV@SOIC8");
    EXPECT_NE(r.out.find("VPP:                   none"), std::string::npos) << r.out;

    r = cli(dir.path(), "chips info NO-SUCH-CHIP");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("No chip named NO-SUCH-CHIP"), std::string::npos);
}

TEST_F(Cli, StatsCountEntriesPartsAndMakers) {
    Result r = cli(dir.path(), "chips stats --json");
    ASSERT_EQ(r.status, 0) << r.out;
    auto j = nlohmann::json::parse(r.out);
    // The fixture's 12 records less the VexloA-only and the withdrawn one.
    EXPECT_EQ(j["entries"], 10);
    EXPECT_EQ(j["parts"], 10);
    EXPECT_EQ(j["makers"], 4);
    // Every entry belongs to exactly one maker and one family, so both breakdowns must add up to
    // the total of 10.
    int perMaker = 0, perFamily = 0;
    for (const auto& m : j["makerCounts"]) perMaker += m["entries"].get<int>();
    for (const auto& f : j["families"]) perFamily += f["entries"].get<int>();
    EXPECT_EQ(perMaker, 10);
    EXPECT_EQ(perFamily, 10);
    EXPECT_EQ(j["makerCounts"][0]["maker"], "WINBOND");
    EXPECT_EQ(j["makerCounts"][0]["entries"], 3);
    EXPECT_EQ(j["families"][0]["family"], "SPI NOR flash (25 series), 3 V");
    EXPECT_EQ(j["families"][0]["entries"], 4);

    r = cli(dir.path(), "chips stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Entries: 10\nParts:   10\nMakers:  4\n"), std::string::npos) << r.out;

    fs::remove(dir.path() / "infoICD.so");
    // Once the library is removed, nothing is counted and the status is 1.
    EXPECT_EQ(cli(dir.path(), "chips stats").status, 1);  // nothing counted is no success
}

TEST_F(Cli, MissingCatalogueIsReportedAndTheProgramGoesOn) {
    fs::remove(dir.path() / "infoICD.so");
    Result r = cli(dir.path(), "chips search 25Q64");
    EXPECT_EQ(r.status, 1);
    // The catalogue error is printed, yet the search still runs and reports 0 chips.
    EXPECT_NE(r.out.find("IC List Dll file error! 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 chips"), std::string::npos) << r.out;
}

TEST_F(Cli, BadUsageExitsWithTwo) {
    // A missing query, a --type out of range and an unknown command each exit with 2.
    EXPECT_EQ(cli(dir.path(), "chips search").status, 2);
    EXPECT_EQ(cli(dir.path(), "chips search x --type 99").status, 2);
    EXPECT_EQ(cli(dir.path(), "frobnicate").status, 2);
}
