/*
 * Tests the catalogue source checks, the maker-code table, the decoders for ID capacity bytes and
 * package codes, and the statistics behind the README support table. The helper writes a families
 * file, a maker-code file and one maker file into a temporary directory, then reads them with
 * readSource. It then runs checkContent with the parsed maker codes, and both steps add their
 * errors to the catalogue's error list. Two tests run the catalogue generator as a separate
 * command: one on a copy of the shipped catalogue with a single ID spoiled, and one that rewrites
 * a README's table between its markers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "catalog/catalog_checks.h"
#include "catalog/catalog_stats.h"
#include "temp_home.h"

using namespace brenvo::catalog;
namespace fs = std::filesystem;

namespace {

// Creates any missing parent directories first; the temporary stream writes and closes at the end
// of the statement.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Reads the whole file into one string; a file that cannot be opened gives an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Three families with protocol, supply and programming voltages, page and packet sizes and
// package; chip lines in the cases refer to them with family=.
constexpr const char* kFamilies =
    "family spi    proto=3 class=memory org=2 vcc=3.30V page=256 packet=256 pkg=soic8 opts=erasable,read-id\n"
    "family nor3   proto=18 class=memory vcc=3.30V page=256 packet=256 pkg=tsop48 opts=erasable,read-id\n"
    "family eprom  proto=7 class=memory variant=6 vcc=5.00V page=256 packet=256 pkg=dip28 vpp=12.75V vdd=6.25V "
    "vverify=5.00V pulse=100\n";

// A maker may list several codes, a code may carry a bank prefix as EON's does, and the cases show
// that SST's nocap mark exempts its parts from the capacity-byte check.
constexpr const char* kCodes =
    "WINBOND  EF DA\n"
    "EON      2:1C\n"
    "SST      BF  nocap\n"
    "MACRONIX C2\n";

// Reads a catalogue of one maker file and runs the content checks on it.
SourceCatalog checked(const fs::path& dir, const std::string& makerFile) {
    // The maker-code table is parsed into the same error list, so a bad table line would also
    // count against a case.
    write(dir / "families.txt", kFamilies);
    write(dir / "maker-codes.txt", kCodes);
    write(dir / "makers/M.txt", makerFile);
    SourceCatalog cat = readSource(dir);
    checkContent(cat, readMakerCodes(dir / "maker-codes.txt", cat.errors));
    return cat;
}

}  // namespace

TEST(CatalogueChecks, EachRuleNamesTheLineAndWhatIsWrong) {
    struct {
        const char* maker;
        const char* line;
        const char* message;  // empty: the line passes
    } const cases[] = {
        // The first ID byte is the maker's code.
        {"WINBOND", "chip W25Q64JV@SOIC8 family=spi code=64Mbit id=EF4017", ""},
        {"WINBOND", "chip W25Q64JV@SOIC8 family=spi code=64Mbit id=C84017", "starts with 0xC8, expected 0xEF"},
        {"WINBOND", "chip W29C020@PLCC32 family=nor3 code=2Mbit id=DA45 pkg=plcc32", ""},
        {"EON", "chip EN25Q64@SOIC8 family=spi code=64Mbit id=1C3017", ""},
        {"EON", "chip EN25X@SOIC8 family=spi code=64Mbit id=7F1C3017", ""},  // with the bank's continuation byte
        {"EON", "chip EN25Y@SOIC8 family=spi code=64Mbit id=7F7F1C30", "starts with 0x7F, expected 0x1C"},
        {"NOBODY", "chip X25Q64@SOIC8 family=spi code=64Mbit id=EF4017", "NOBODY has no JEDEC code"},
        // Exceptions need a comment, and then point at the maker whose code the part reports.
        {"WINBOND", "chip MX25L@SOIC8 family=spi code=64Mbit id=C22017 idmaker=MACRONIX", "add a comment"},
        {"WINBOND", "chip MX25L@SOIC8 family=spi code=64Mbit id=C22017 idmaker=MACRONIX  # second source", ""},
        {"WINBOND", "chip MX25L@SOIC8 family=spi code=64Mbit id=EF2017 idmaker=MACRONIX  # second source",
         "MACRONIX's JEDEC code is 0xC2"},
        // The capacity byte of 25-series IDs.
        {"WINBOND", "chip W25Q32@SOIC8 family=spi code=64Mbit id=EF4016", "0x16 means 32 Mbit, the entry's size is 64 Mbit"},
        {"WINBOND", "chip W25Q512@SOIC16 family=spi code=512Mbit id=EF4020 pkg=soic16", ""},
        {"MACRONIX", "chip MX25U64@SOIC8 family=spi code=64Mbit id=C22537 vcc=1.8V", ""},
        {"WINBOND", "chip W25X@SOIC8 family=spi code=64Mbit id=EF4099", "no capacity code"},
        {"WINBOND", "chip W25X@SOIC8 family=spi code=64Mbit id=EF4099 idcap=no  # numbered otherwise", ""},
        {"SST", "chip SST25VF016B@SOIC8 family=spi code=16Mbit id=BF2541", ""},  // maker without capacity codes
        // Sizes, voltages and packages.
        {"WINBOND", "chip W25Q@SOIC8 family=spi code=1000 page=256 packet=256", "page size 256 does not divide"},
        {"WINBOND", "chip W25Q@SOIC8 family=spi code=64K packet=96", "packet size 96 does not divide"},
        {"WINBOND", "chip W25Q@SOIC8 family=spi code=64K vcc=5.0V", "VCC 5.00V is not one this family uses"},
        {"WINBOND", "chip W25Q@SOIC8 family=spi code=64K vpp=12.5V", "no programming voltage"},
        {"WINBOND", "chip W27C512@DIP28 family=eprom code=64K vpp=9V", "VPP 9.00V is not one this family uses"},
        {"WINBOND", "chip W27C512@DIP28 family=eprom code=64K vpp=21V", ""},
        {"WINBOND", "chip W25Q@TSOP48 family=spi code=64K", "the name says 48 pins, the package code 0x88000000 has 8"},
        {"WINBOND", "chip W25Q@PLCC32 family=spi code=64K pkg=plcc32", "32-pin package does not fit this family"},
        {"WINBOND", "chip W25Q@WSON8 family=spi code=64K pkg=wson8", ""},
        {"WINBOND", "chip W25Q@SOIC8 family=spi code=64K pkg=0x00000B00", "names no known package"},
    };
    for (const auto& c : cases) {
        brenvo::test::TempDir dir;
        SourceCatalog cat = checked(dir.path(), std::string("maker ") + c.maker + " \"Maker\"\n\n" + c.line + "\n");
        // An empty message means the line must pass.
        if (!*c.message) {
            // gtest builds the streamed message only when the check fails, so errors[0] is read
            // only when it exists.
            EXPECT_TRUE(cat.errors.empty()) << c.line << ": " << cat.errors[0].text();
            continue;
        }
        // Exactly one error is allowed per failing case, so a line that also trips some other rule
        // makes the case fail.
        ASSERT_EQ(cat.errors.size(), 1u) << c.line;
        EXPECT_NE(cat.errors[0].text().find("M.txt:3: "), std::string::npos) << cat.errors[0].text();
        EXPECT_NE(cat.errors[0].message.find(c.message), std::string::npos) << c.line << "\n  " << cat.errors[0].message;
    }
}

TEST(CatalogueChecks, WithdrawnEntriesAreNotChecked) {
    brenvo::test::TempDir dir;
    SourceCatalog cat =
        checked(dir.path(), "maker WINBOND \"W\"\nchip OLD@SOIC8 family=spi code=64Mbit id=684017 withdrawn\n");
    EXPECT_TRUE(cat.errors.empty());
}

TEST(CatalogueChecks, CapacityCodesAndPackagePins) {
    EXPECT_EQ(capacityOfIdByte(0x11), 128u * 1024);         // 1 Mbit
    EXPECT_EQ(capacityOfIdByte(0x17), 8u << 20);            // 64 Mbit
    EXPECT_EQ(capacityOfIdByte(0x19), 32u << 20);           // 256 Mbit
    EXPECT_EQ(capacityOfIdByte(0x20), 64u << 20);           // 512 Mbit after 0x19
    EXPECT_EQ(capacityOfIdByte(0x1A), 64u << 20);           // 512 Mbit, plain power of two
    EXPECT_EQ(capacityOfIdByte(0x22), 256u << 20);          // 2 Gbit
    EXPECT_EQ(capacityOfIdByte(0x38), 16u << 20);           // 128 Mbit at 1.8 V
    EXPECT_EQ(capacityOfIdByte(0x41), 0u);
    EXPECT_EQ(capacityOfIdByte(0x01), 0u);

    EXPECT_EQ(packagePins(0x1C000000), 28);  // DIP28
    EXPECT_EQ(packagePins(0x90000000), 16);  // SOIC16
    EXPECT_EQ(packagePins(1), 48);           // TSOP48 adapter
    EXPECT_EQ(packagePins(0xFF000000), 32);  // PLCC32
    EXPECT_EQ(packagePins(0xE5000000), 153);
    // A zero code gives zero pins rather than a failure.
    EXPECT_EQ(packagePins(0), 0);
}

TEST(CatalogueChecks, MakerCodeTableRejectsBadLines) {
    brenvo::test::TempDir dir;
    write(dir.path() / "codes.txt", "# comment\nGOOD EF\nBAD ZZ\nSHORT E\nEMPTY\nGOOD C2\nCONT 7F\nBANK 17:1C\n");
    std::vector<SourceError> errors;
    auto table = readMakerCodes(dir.path() / "codes.txt", errors);
    std::vector<int> lines;
    for (const auto& e : errors) lines.push_back(e.line);
    EXPECT_EQ(lines, (std::vector<int>{3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(table.count("GOOD"), 1u);
    EXPECT_EQ(table["GOOD"].codes[0].code, 0xEF);

    errors.clear();
    // A missing file is reported as one error in the list.
    readMakerCodes(dir.path() / "missing.txt", errors);
    EXPECT_EQ(errors.size(), 1u);
}

// The catalogue the program ships goes through the generator; a wrong ID in a
// copy of one of its maker files stops the build with the file, the line and
// the maker's code.
TEST(CatalogueChecks, GeneratorStopsOnAWrongIdInTheShippedCatalogue) {
    brenvo::test::TempDir dir;
    // Works on a copy so the shipped catalogue stays untouched.
    fs::copy(CATALOG_DATA_DIR, dir.path() / "catalog", fs::copy_options::recursive);
    fs::path winbond = dir.path() / "catalog/makers/WINBOND.txt";
    std::string text = read(winbond);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("id=EF40")));
    size_t at = size_t(m.position(0));
    // Turns the match offset into a one-based line number by counting the newlines before it, to
    // match the file:line prefix the generator prints.
    int line = 1 + int(std::count(text.begin(), text.begin() + long(at), '\n'));
    // The seven characters replace exactly "id=EF40", changing only the maker byte to 0xC8 and
    // keeping the rest of the ID.
    text.replace(at, 7, "id=C840");
    write(winbond, text);

    fs::path cat = dir.path() / "catalog";
    // 2>&1 sends the generator's error output into the captured text.
    std::string cmd = std::string(CATALOG_GEN) + " " + cat.string() + " " + (cat / "order.lst").string() + " " +
                      (dir.path() / "out.cpp").string() + " 2>&1";
    auto r = brenvo::test::runCommand(cmd);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("WINBOND.txt:" + std::to_string(line) + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("expected 0xEF"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 error(s)"), std::string::npos) << r.out;  // the rest of the catalogue passes
    // A failed run must leave no output file behind.
    EXPECT_FALSE(fs::exists(dir.path() / "out.cpp"));
}

TEST(CatalogueStats, PackagesOfOnePartCountOnce) {
    // Builds a bare record. The voltage byte defaults to 0x01, and the family names below show
    // 0x01 counted as 3 V and 0x06 as 1.8 V.
    auto chip = [](const char* name, uint32_t protocol, uint8_t voltages = 0x01) {
        ChipRecord r;
        r.setName(name);
        r.protocol = protocol;
        r.voltages = voltages;
        return r;
    };
    std::vector<StatsMaker> makers = {
        {"WINBOND", "Winbond", {chip("W25Q64JV@SOIC8", 3), chip("W25Q64JV@WSON8", 3), chip("W25Q64FW@SOIC8", 3, 0x06)}},
        {"EMPTY", "No chips", {}},
        // The same model under another maker is another part.
        {"OTHER", "Other", {chip("W25Q64JV@SOIC8", 3), chip("27C256@DIP28", 7, 0x00)}},
    };
    // Five chip entries in all. A part is a distinct model per maker, so WINBOND's W25Q64JV in two
    // packages counts once. That gives W25Q64JV and W25Q64FW for WINBOND plus W25Q64JV and 27C256
    // for OTHER, four parts. EMPTY has no entries and appears neither in makers nor in the rows.
    CatalogStats s = catalogStats(makers);
    EXPECT_EQ(s.entries, 5);
    EXPECT_EQ(s.parts, 4);
    EXPECT_EQ(s.makers, 2);
    ASSERT_EQ(s.makerRows.size(), 2u);
    EXPECT_EQ(s.makerRows[0].name, "WINBOND");
    EXPECT_EQ(s.makerRows[0].entries, 3);
    EXPECT_EQ(s.makerRows[0].parts, 2);
    ASSERT_EQ(s.families.size(), 3u);
    EXPECT_EQ(s.families[0].name, "SPI NOR flash (25 series), 3 V");
    // The 3 V family holds both WINBOND packages of W25Q64JV and OTHER's W25Q64JV, so three
    // entries.
    EXPECT_EQ(s.families[0].entries, 3);
    EXPECT_EQ(s.families[0].parts, 2);  // W25Q64JV of two makers
    EXPECT_EQ(s.families[1].name, "SPI NOR flash (25 series), 1.8 V");
    EXPECT_EQ(s.families[2].name, "UV / OTP EPROM, 8-bit");

    // The markdown holds the totals and one row per maker, with the display name before the code.
    std::string md = supportTableMarkdown(s);
    EXPECT_NE(md.find("5 catalogue entries, 4 distinct parts"), std::string::npos) << md;
    EXPECT_NE(md.find("| Winbond | WINBOND | 3 | 2 |"), std::string::npos) << md;
}

// The README's table is rewritten between its markers; the text around it stays.
TEST(CatalogueStats, SupportTableReplacesOnlyWhatIsBetweenTheMarkers) {
    brenvo::test::TempDir dir;
    fs::path readme = dir.path() / "README.md";
    const std::string begin = "<!-- support-table:begin (tools/catalog_gen/update-readme.sh) -->";
    const std::string end = "<!-- support-table:end -->";
    // The text before the begin marker and after the end marker must survive the rewrite
    // unchanged.
    write(readme, "# Title\n\n" + begin + "\nold table\n" + end + "\n\nAfter.\n");
    // Uses the test fixture rather than the shipped catalogue, so the counts stay fixed at ten
    // entries.
    std::string gen = std::string(CATALOG_GEN) + " --support-table " + FIXTURE_DIR + " " + FIXTURE_DIR + "/order.lst ";
    auto r = brenvo::test::runCommand(gen + readme.string() + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string text = read(readme);
    // rfind from position 0 tests a prefix: the heading and the begin marker stay, and the new
    // table follows right after them.
    EXPECT_EQ(text.rfind("# Title\n\n" + begin + "\n10 catalogue entries, 10 distinct parts", 0), 0u) << text;
    EXPECT_EQ(text.find("old table"), std::string::npos);
    EXPECT_NE(text.find("| Texas Instruments | TEXAS | 2 | 2 |\n" + end + "\n\nAfter.\n"), std::string::npos) << text;

    // With no markers the tool must fail and leave the file exactly as it was.
    write(readme, "# No markers\n");
    r = brenvo::test::runCommand(gen + readme.string() + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("no support-table markers"), std::string::npos) << r.out;
    EXPECT_EQ(read(readme), "# No markers\n");
}
