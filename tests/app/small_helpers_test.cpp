// Status texts, the version marker, helper programs, the single-instance lock
// and the length limit of the chip search text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/helper_programs.h"
#include "app/instance_lock.h"
#include "app/status_texts.h"
#include "catalog/device_search.h"
#include "common/text.h"
#include "temp_home.h"

namespace brenvo::app {
namespace {

// The search text keeps at most 79 bytes and never half a character: what
// is kept goes into config.dat and back into the search box.
TEST(SearchText, CutAtACharacterBoundary) {
    // Thirty copies of one three-byte character make 90 bytes, so each cut past 79 must land
    // between characters.
    std::string chip;
    for (int i = 0; i < 30; ++i) chip += "\xE8\x8A\xAF";  // U+82AF, three bytes
    struct Case {
        std::string typed;
        size_t kept;
    } cases[] = {
        {std::string(100, 'W'), 79},
        {"A" + chip, 79},   // 1 + 26 * 3 ends on a boundary
        {"AB" + chip, 77},  // 79 would split the 26th character
        {std::string(78, 'x') + "\xC3\xA9", 78},
        {"W25Q64", 6},
    };
    catalog::CatalogLibrary none;
    // An empty library is enough here: only text handling is checked, and setText must cut exactly
    // as utf8Prefix does at kSearchTextMax.
    catalog::DeviceSearch search(none, 0, {});
    for (const Case& c : cases) {
        search.setText(c.typed);
        EXPECT_EQ(c.typed.substr(0, c.kept), search.text());
        EXPECT_EQ(c.typed.substr(0, c.kept), utf8Prefix(c.typed, catalog::kSearchTextMax));
    }
}

TEST(ChecksumPane, TwoFormats) {
    // Modes 1 and 0 show two groups of four hex digits after two spaces. Mode 3 shows decimal
    // after four spaces with at least six digits, so 1234567 widens the text.
    EXPECT_EQ("  1234 ABCD", checksumPaneText(1, 0x1234ABCD));
    EXPECT_EQ("  0000 0000", checksumPaneText(0, 0));
    EXPECT_EQ("    000042", checksumPaneText(3, 42));
    EXPECT_EQ("    1234567", checksumPaneText(3, 1234567));
}

TEST(VersionText, MarkerAndComparison) {
    struct Case {
        const char* text;
        std::optional<int> version;
        bool newer;
    };
    // The marker may sit anywhere and takes exactly three hex digits in either case. Only a
    // version above the running 0xD03 counts as newer.
    const Case cases[] = {
        {"[VexloD_VER]D04", 0xD04, true},
        {"news\n[VexloD_VER]d04 and more", 0xD04, true},
        {"[VexloD_VER]D03", 0xD03, false},  // the running version
        {"[VexloD_VER]C99", 0xC99, false},
        {"[VexloD_VER]E0", std::nullopt, false},   // two digits only
        {"[VexloD_VER]D0X", std::nullopt, false},
        {"[VexloA_VER]FFF", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.version, versionFromText(c.text)) << c.text;
        EXPECT_EQ(c.newer, newerVersionAnnounced(c.text)) << c.text;
    }
}

TEST(VersionText, EndpointIsOffUnlessConfigured) {
    test::TempDir dir;
    EXPECT_EQ("", versionEndpoint(dir.path()));
    struct Case {
        const char* file;
        const char* endpoint;
    };
    // Only the trimmed first line is kept, and only when it is an http or https address without
    // spaces.
    const Case cases[] = {
        {"https://example.org/ver.txt\nsecond line", "https://example.org/ver.txt"},
        {"  http://example.org/v  \r\n", "http://example.org/v"},
        {"file:///etc/passwd", ""},
        {"https://a b", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file.
        std::ofstream(dir.path() / kVersionEndpointFile) << c.file;
        EXPECT_EQ(c.endpoint, versionEndpoint(dir.path())) << c.file;
    }
}

TEST(HelperPrograms, FoundOnlyAsExecutableOnAbsolutePaths) {
    test::TempDir a, b;
    auto makeExe = [](const std::filesystem::path& p, bool exec) {
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), exec ? 0755 : 0644);
    };
    makeExe(a.path() / "kcalc", false);
    makeExe(b.path() / "kcalc", true);
    makeExe(b.path() / "xcalc", true);
    // A relative entry and an empty one sit between the two folders, and neither is searched.
    std::string path = "relative:" + a.path().string() + "::" + b.path().string();
    // Names are tried in order. gnome-calculator is absent and the kcalc in a is not executable,
    // so the kcalc in b is found. An empty path means no match.
    EXPECT_EQ(b.path() / "kcalc", findProgram({"gnome-calculator", "kcalc", "xcalc"}, path));
    EXPECT_EQ(b.path() / "xcalc", findProgram({"xcalc"}, path));
    EXPECT_EQ(std::filesystem::path(), findProgram({"nothing-here"}, path));
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstGoes) {
    test::TempDir dir;
    auto first = std::make_unique<InstanceLock>(dir.path());
    EXPECT_TRUE(first->acquired());
    // The temporary second holder is refused while the first one lives.
    EXPECT_FALSE(InstanceLock(dir.path()).acquired());
    // Destroying the first holder releases the lock.
    first.reset();
    EXPECT_TRUE(InstanceLock(dir.path()).acquired());
}

}  // namespace
}  // namespace brenvo::app
