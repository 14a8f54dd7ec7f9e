/*
 * Tests reading the text catalogue source. Files under makers/ hold maker and chip lines, which
 * readSource turns into records and collects any errors as SourceError entries with file and line.
 * An order list read by readOrder fixes maker and chip order; orderMakers applies it to a freshly
 * read catalogue, reorders it, and reports any mismatch as an error, appending new entries only
 * when allowed. The last test runs the generator binary and checks that a bad line stops it before
 * it writes any output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "catalog/catalog_source.h"
#include "temp_home.h"

using namespace brenvo::catalog;
namespace fs = std::filesystem;

namespace {

// Parent folders are created first, so writing makers/M.txt works in an empty temporary folder.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Scans every maker's chips for an exact name and returns the first match, or nullptr.
const SourceChip* find(const SourceCatalog& cat, const std::string& name) {
    for (const auto& m : cat.makers)
        for (const auto& c : m.chips)
            if (c.record.nameText() == name) return &c;
    return nullptr;
}

}  // namespace

TEST(CatalogueSource, FixtureBuildsTheRecordsItDescribes) {
    SourceCatalog cat = readSource(FIXTURE_DIR);
    // The streamed message is built only when the assertion fails, when at least one error exists,
    // so errors[0] is then in range.
    ASSERT_TRUE(cat.errors.empty()) << cat.errors[0].text();

    const SourceChip* w = find(cat, "W25Q64JV@SOIC8");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->record.protocol, 3u);
    EXPECT_EQ(w->record.codeSize, 8u * 1024 * 1024);
    EXPECT_EQ(w->record.idBytes(), (std::vector<uint8_t>{0xEF, 0x40, 0x17}));
    EXPECT_EQ(w->record.vccText(), "3.30V");
    // The package is kept as written in the source, before any selection-time change.
    EXPECT_EQ(w->record.package, 0x88000000u);
    EXPECT_EQ(w->record.options, opt::Erasable | opt::ReadId);

    const SourceChip* big = find(cat, "W25Q256JV@SOIC8");
    ASSERT_TRUE(big);
    // The chip line does not give a die count; it comes from the family the chip belongs to.
    EXPECT_EQ(big->record.dieCount(), 2u);  // inherited from the parent family
    EXPECT_EQ(big->record.models, 0x20);

    const SourceChip* eprom = find(cat, "AT27C512R@DIP28");
    ASSERT_TRUE(eprom);
    // A value on the chip line wins over the family's value.
    EXPECT_EQ(eprom->record.vppText(), "13.00V");      // the line overrides the family
    EXPECT_EQ(eprom->record.familyFlags & 0xFF, 0xE0u);  // VDD 6.25 V, verify 5 V
    EXPECT_EQ(eprom->record.param88, 100u);
    EXPECT_EQ(eprom->record.options & opt::ReadId, 0u);

    const SourceChip* gal = find(cat, "ATF16V8B@DIP20");
    ASSERT_TRUE(gal);
    EXPECT_EQ(gal->record.bufferOrganisation(), BufferOrganisation::FuseMap);
    EXPECT_EQ(gal->record.package, 0x14000000u);

    const SourceChip* old = find(cat, "AT27C010@DIP32");
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->withdrawn);
    // A withdrawn chip is still read, but it supports no model for the 0x80000000 bit.
    EXPECT_FALSE(old->record.supportsModel(0x80000000));
}

// Each bad line is the file's third line, after the maker line and a comment. Line number 3
// therefore shows that comment lines are counted, and each bad line must give exactly one error.
TEST(CatalogueSource, MalformedLinesAreNamedWithFileAndLine) {
    struct {
        const char* line;
        const char* message;
    } const cases[] = {
        {"chip NOPACKAGE proto=3 page=1", "must be MODEL@PACKAGE"},
        {"chip A@B proto=64 page=1", "out of range"},
        {"chip A@B proto=3 page=0 code=1K packet=1", "page size is 0"},
        {"chip A@B color=red", "unknown key 'color'"},
        {"chip A@B opts=teleport", "unknown option 'teleport'"},
        {"chip A@B family=nothing", "unknown family"},
        {"chip A@B code=12Q", "not a number"},
        {"chip A@B vcc=7.7V", "no VCC code"},
        {"chip A@B id=EF40X7", "not a number"},
        {"chip A@B page", "expected key=value"},
        {"chip A@B proto=3 \"unterminated", "unterminated quote"},
        {"chip ABCDEFGHIJKLMNOPQRSTUVWXYZ@0123456789ABCD", "longer than 39"},
    };
    for (const auto& c : cases) {
        brenvo::test::TempDir dir;
        write(dir.path() / "makers/M.txt", std::string("maker M \"Maker\"\n# comment\n") + c.line + "\n");
        SourceCatalog cat = readSource(dir.path());
        ASSERT_EQ(cat.errors.size(), 1u) << c.line;
        EXPECT_EQ(cat.errors[0].line, 3) << c.line;
        EXPECT_NE(cat.errors[0].text().find("M.txt:3: "), std::string::npos) << cat.errors[0].text();
        EXPECT_NE(cat.errors[0].message.find(c.message), std::string::npos) << cat.errors[0].message;
    }
}

TEST(CatalogueSource, OrderIsAppendOnly) {
    auto names = [](const SourceCatalog& cat) {
        std::vector<std::string> out;
        for (const auto& m : cat.makers) out.push_back(m.shortName);
        return out;
    };
    std::vector<SourceError> errs;
    // readOrder collects problems in errs rather than stopping.
    auto order = readOrder(fs::path(FIXTURE_DIR) / "order.lst", errs);
    ASSERT_TRUE(errs.empty());

    // In order: makers come out in the list's order, not the files'.
    SourceCatalog cat = readSource(FIXTURE_DIR);
    // With allowNew false, a source that matches the list exactly gives no errors and makers
    // follow the list.
    orderMakers(cat, order, false, "order.lst");
    EXPECT_TRUE(cat.errors.empty());
    EXPECT_EQ(names(cat), (std::vector<std::string>{"WINBOND", "ATMEL", "GIGADEVICE", "TEXAS"}));

    struct {
        const char* what;
        void (*change)(std::vector<OrderEntry>&);
        bool allowNew;
        const char* error;
    } const cases[] = {
        {"chip moved", [](std::vector<OrderEntry>& o) { std::swap(o[0].chips[0], o[0].chips[1]); }, true, "was W25Q64FV"},
        {"chip removed from the source", [](std::vector<OrderEntry>& o) { o[0].chips.push_back("W25Q512@SOIC8"); }, true, "lost chips"},
        {"maker removed from the source", [](std::vector<OrderEntry>& o) { o.push_back({"NOBODY", {}}); }, true, "NOBODY was removed"},
        {"new chip not yet listed", [](std::vector<OrderEntry>& o) { o[0].chips.pop_back(); }, false, "has new chips"},
        {"new maker not yet listed", [](std::vector<OrderEntry>& o) { o.pop_back(); }, false, "TEXAS is new"},
    };
    // Each case edits its own copy of the order and re-reads the source, because orderMakers
    // changes the catalogue it is given.
    for (const auto& c : cases) {
        auto changed = order;
        c.change(changed);
        SourceCatalog again = readSource(FIXTURE_DIR);
        orderMakers(again, changed, c.allowNew, "order.lst");
        ASSERT_FALSE(again.errors.empty()) << c.what;
        EXPECT_NE(again.errors[0].message.find(c.error), std::string::npos) << c.what << ": " << again.errors[0].message;
    }

    // Updating appends what is new and keeps everything else where it was.
    auto shorter = order;
    shorter.pop_back();
    shorter[0].chips.pop_back();
    SourceCatalog grown = readSource(FIXTURE_DIR);
    orderMakers(grown, shorter, true, "order.lst");
    EXPECT_TRUE(grown.errors.empty());
    // With allowNew true both entries are appended at the end, so the order read back formats
    // exactly like the full list.
    EXPECT_EQ(formatOrder(orderOf(grown)), formatOrder(order));
}

TEST(CatalogueSource, ANewEntryMayNotTakeAnotherMakersName) {
    brenvo::test::TempDir dir;
    // 27C64 under both makers is old and keeps its place; the new 27C128 under
    // A clashes with B's, whatever the letter case.
    write(dir.path() / "makers/A.txt", "maker A \"A\"\nchip 27C64@DIP28 proto=7 page=1\nchip 27C128@DIP28 proto=7 page=1\n");
    write(dir.path() / "makers/B.txt", "maker B \"B\"\nchip 27C64@DIP28 proto=7 page=1\nchip 27c128@dip28 proto=7 page=1\n");
    // 27C64 is listed under both makers and keeps its place. B's 27c128 is listed, but A's 27C128
    // is new and clashes with it despite the letter case.
    std::vector<OrderEntry> order = {{"A", {"27C64@DIP28"}}, {"B", {"27C64@DIP28", "27c128@dip28"}}};
    SourceCatalog cat = readSource(dir.path());
    ASSERT_TRUE(cat.errors.empty());
    orderMakers(cat, order, true, "order.lst");
    ASSERT_EQ(cat.errors.size(), 1u);
    // The clash is reported at the new entry's own file and line.
    EXPECT_NE(cat.errors[0].text().find("A.txt:3: 27C128@DIP28 is already listed under B"), std::string::npos)
        << cat.errors[0].text();
}

TEST(CatalogueSource, GeneratorStopsTheBuildOnABadLine) {
    brenvo::test::TempDir dir;
    write(dir.path() / "makers/M.txt", "maker M \"Maker\"\nchip A@B proto=3 page=1\nchip C@D proto=99\n");
    write(dir.path() / "order.lst", "maker M\n  A@B\n");
    std::string cmd = std::string(CATALOG_GEN) + " " + dir.path().string() + " " + (dir.path() / "order.lst").string() +
                      " " + (dir.path() / "out.cpp").string();
    auto r = brenvo::test::runCommand(cmd + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("M.txt:3: "), std::string::npos) << r.out;
    // The generator exits 1, names the file and line, and leaves no output file behind.
    EXPECT_FALSE(fs::exists(dir.path() / "out.cpp"));
}
