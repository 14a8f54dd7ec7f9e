// brenvo-cli program --all on four virtual programmers.
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_home.h"

using brenvo::test::binDir;
using brenvo::test::runCommand;
using brenvo::test::TempDir;

namespace {

// Runs the built brenvo-cli with stderr merged into stdout, so error text is found in r.out.
brenvo::test::CommandResult cli(const std::string& args) {
    return runCommand((binDir() / "brenvo-cli").string() + " " + args + " 2>&1");
}

// Writes 1 MiB of pseudo-random bytes from a fixed seed, so every run programs the same image.
std::string image(const TempDir& d) {
    const auto p = d.path() / "image.bin";
    std::string bytes(1 << 20, '\0');
    std::mt19937 g(5);
    for (auto& b : bytes) b = char(g());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

std::vector<std::string> resultLines(const std::string& out) {
    std::vector<std::string> v;
    // The multiline flag lets ^ and $ match at each line, which picks out one result line per
    // device numbered 1 to 4.
    std::regex line("^Device [1-4] -- .*$", std::regex::multiline);
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        v.push_back(it->str());
    return v;
}

TEST(CliMulti, ProgramsOnFourProgrammersWithDistinctSerials) {
    TempDir d;
    auto r = cli("program --chip W25Q80DV@SOIC8 -i " + image(d) +
                 " --virtual 4 --all --serial --serial-value 0001 --serial-length 2 --serial-start 100");
    ASSERT_EQ(r.status, 0) << r.out;
    auto lines = resultLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    std::set<std::string> serials;
    for (const auto& l : lines) {
        EXPECT_NE(l.find(": OK Chip Programming Finished!"), std::string::npos) << l;
        auto at = l.find("SERIAL:");
        ASSERT_NE(at, std::string::npos) << l;
        // 7 is the length of "SERIAL:", so this keeps just the value.
        serials.insert(l.substr(at + 7));
    }
    // The first device gets --serial-value as given and the next three get the following numbers
    // unpadded; a set also shows that no two devices shared one.
    EXPECT_EQ(serials, (std::set<std::string>{"0001", "2", "3", "4"}));
}

TEST(CliMulti, OneUnpluggedProgrammerFailsAloneAndTheExitSaysSo) {
    TempDir d;
    auto r = cli("program --chip W25Q80DV@SOIC8 -i " + image(d) + " --virtual 4 --all --unplug 3:2 --json");
    EXPECT_EQ(r.status, 1) << r.out;
    // The JSON is parsed from the first brace, because other output may come before it.
    auto j = nlohmann::json::parse(r.out.substr(r.out.find('{')));
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_EQ(j["succeeded"].get<int>(), 3);
    ASSERT_EQ(j["slots"].size(), 4u);
    // Slots are numbered 1 to 4 here, and only slot 3, the one named before the colon in --unplug
    // 3:2, may fail.
    for (const auto& s : j["slots"]) EXPECT_EQ(s["ok"].get<bool>(), s["slot"].get<int>() != 3) << s.dump();
}

TEST(CliMulti, RefusalsChangeNothing) {
    struct Case {
        std::string args;
        int status;
        std::string text;
    } cases[] = {
        {"program --chip W25Q80DV@SOIC8 -i IMG --virtual 4", 2, "Several virtual programmers are for --all"},
        {"program --chip W25Q80DV@SOIC8 -i IMG --virtual 4 --all --unplug 5:1", 2, "Bad --unplug 5:1"},
        {"program --chip AT28C256@DIP28 -i IMG --virtual 2 --all --unplug x", 2, "Bad --unplug x"},
    };
    TempDir d;
    const std::string img = image(d);
    for (auto c : cases) {
        // c is a copy, so replacing the IMG placeholder with the real path leaves the table
        // unchanged.
        c.args.replace(c.args.find("IMG"), 3, img);
        auto r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args << "\n" << r.out;
    }
}

}  // namespace
