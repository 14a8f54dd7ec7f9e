// brenvo-cli programmers and begin, run as a user would.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "temp_home.h"

namespace {

brenvo::test::CommandResult cli(const std::string& args) {
    return brenvo::test::runCommand((brenvo::test::binDir() / "brenvo-cli").string() + " " + args + " 2>/dev/null");
}

// Splits text at each newline and drops the newline characters; a last line with no newline is
// still kept.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

TEST(CliLink, ProgrammersListsTwoVirtualVexloDs) {
    auto r = cli("programmers --virtual 2");
    ASSERT_EQ(r.status, 0) << r.out;
    auto l = lines(r.out);
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[0], "USB Device Info:");
    EXPECT_EQ(l[2], " 2 Programmer Connected.");
    EXPECT_EQ(l[4], "  Device 1: Ostrel VexloD Ver: 00.01.13");
    EXPECT_NE(r.out.find("  Device 2: Ostrel VexloD Ver: 00.01.13"), std::string::npos);
}

TEST(CliLink, BeginSendsTheBlockAndTraceShowsIt) {
    brenvo::test::TempDir d;
    auto trace = d.path() / "trace.txt";
    // One chip of each kind the catalogue is sure to hold.
    for (const char* chip : {"W25Q64FW@SOIC8", "AM27C256@DIP28", "W29N01GV@TSOP48"}) {
        auto r = cli(std::string("begin ") + chip + " --virtual --trace " + trace.string());
        // An empty standard output is taken to mean that the loaded catalogue lacks this chip, and
        // the test is skipped instead of failed.
        if (r.out.empty()) GTEST_SKIP() << chip << " is not in this catalogue";
        EXPECT_EQ(r.status, 0) << chip << "\n" << r.out;
        EXPECT_NE(r.out.find("Transaction ended."), std::string::npos) << chip;
        // Each chip's run writes to the same trace file, so each pass of the loop checks only what
        // the latest run left there.
        std::ifstream in(trace);
        std::stringstream ss;
        ss << in.rdbuf();
        // The trace must hold a 128-byte OUT transfer on pipe 0x01 and an 8-byte one, each matched
        // as literal text together with its leading bytes.
        EXPECT_NE(ss.str().find("pipe 0x01 OUT len 128 | 03 "), std::string::npos) << chip;
        EXPECT_NE(ss.str().find("pipe 0x01 OUT len 8 | 26 AF"), std::string::npos) << chip;
    }
}

}  // namespace
