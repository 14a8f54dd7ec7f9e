// The generated logic.lst against its source and the chip catalogue.
#include <gtest/gtest.h>

#include <set>

#include "catalog/catalog_source.h"
#include "catalog/chip_traits.h"
#include "logic/logic_list.h"
#include "logic/texts.h"
#include "logic/vector_source.h"
#include "temp_home.h"

namespace brenvo::logictest {
namespace {

// Reads the text source under data/logic, decodes the shipped logic.lst with the built-in CRC
// message and compares it with a list built fresh from that source. A set of ids the same size as
// the function vector means no id repeats, and the floor of 150 catches a source that parsed but
// came out nearly empty.
TEST(BuiltInList, HoldsEveryFunctionOfItsSource) {
    VectorSource src = readVectorSource(test::sourceDir() / "data" / "logic");
    ASSERT_TRUE(src.errors.empty()) << src.errors.front();
    std::set<std::string> ids;
    for (const auto& f : src.functions) ids.insert(f.id);
    EXPECT_GE(ids.size(), 150u);
    EXPECT_EQ(ids.size(), src.functions.size());

    ListRead r = readList(test::binDir() / "logic.lst", txt::BuiltInCrc);
    ASSERT_TRUE(r.list) << r.error.message(1);
    std::vector<std::string> errors;
    LogicList expected = builtInList(src, errors);
    EXPECT_TRUE(errors.empty());
    // Comparing the encoded bytes checks names, pin counts, supplies, every vector line, the
    // offset table and the CRC in one step.
    EXPECT_EQ(encodeList(*r.list), encodeList(expected));
    // Every line powers the chip on the same two pins.
    for (const auto& it : r.list->items) {
        // Pins are numbered from 1, so 0 means no supply pin was found on the first line; if a
        // symbol appears on several pins, the highest-numbered one is kept.
        unsigned g = 0, v = 0;
        for (unsigned p = 1; p <= it.pins; ++p) {
            if (it.lines[0].code(p) == uint8_t(Sym::Gnd)) g = p;
            if (it.lines[0].code(p) == uint8_t(Sym::Vcc)) v = p;
        }
        ASSERT_TRUE(g && v) << it.name;
        // The first line is checked again here against the pins it supplied, which always passes;
        // each later line must carry Gnd and Vcc on exactly those two pins.
        for (const auto& line : it.lines) {
            EXPECT_EQ(line.code(g), uint8_t(Sym::Gnd)) << it.name;
            EXPECT_EQ(line.code(v), uint8_t(Sym::Vcc)) << it.name;
        }
    }
}

// Every item is a part the catalogue lists as a logic IC (its name inside a
// catalogue model name: 74HC00 in SN74HC00@DIP14, CD4017 in CD4017B@DIP16).
TEST(BuiltInList, EveryItemHasItsCatalogueEntry) {
    // Only chips that are not withdrawn and whose traits mark them as logic ICs count as models.
    catalog::SourceCatalog cat = catalog::readSource(test::sourceDir() / "data" / "catalog");
    ASSERT_TRUE(cat.errors.empty()) << cat.errors.front().text();
    std::vector<std::string> models;
    for (const auto& m : cat.makers)
        for (const auto& c : m.chips)
            if (!c.withdrawn && catalog::traitsOf(c.record).logicIc) {
                const std::string name = c.record.nameText();
                // The model name is cut at '@'; with no '@', find gives npos and substr keeps the
                // whole name.
                models.push_back(name.substr(0, name.find('@')));
            }
    ListRead r = readList(test::binDir() / "logic.lst", txt::BuiltInCrc);
    ASSERT_TRUE(r.list);
    for (const auto& it : r.list->items) {
        bool found = false;
        // A substring match, so an item passes if its name appears anywhere inside any model name.
        for (const auto& m : models) found = found || m.find(it.name) != std::string::npos;
        EXPECT_TRUE(found) << it.name << " has no catalogue entry";
    }
}

TEST(VectorSourceText, ExpandsGatesAndRowsAndReportsMistakes) {
    VectorSource src;
    // The 7400 text has two families, so it yields the names 74LS00 and 74HC00; the nand gate on
    // pins 1,2:3 expands to four lines, one per input pair, with unused pins X, pin 7 G and pin 14
    // V. The flip-flop row marked *2 yields two lines.
    parseVectorSource("chip 7400 pins=14 fam=LS,HC\n"
                      "  gates nand 1,2:3\n"
                      "chip 7474 pins=14 names=X74\n"
                      "  pins D=2 CK=3 Q=5\n"
                      "  cols D CK : Q\n"
                      "  *2 1 C : H\n",
                      "t.txt", src);
    ASSERT_TRUE(src.errors.empty()) << src.errors.front();
    ASSERT_EQ(src.functions.size(), 2u);
    EXPECT_EQ(src.functions[0].names, (std::vector<std::string>{"74LS00", "74HC00"}));
    const auto& nand = src.functions[0].item.lines;
    ASSERT_EQ(nand.size(), 4u);
    EXPECT_EQ(nand[0].text(14), "00HXXXGXXXXXXV");
    EXPECT_EQ(nand[3].text(14), "11LXXXGXXXXXXV");
    const auto& ff = src.functions[1].item.lines;
    ASSERT_EQ(ff.size(), 2u);
    EXPECT_EQ(ff[1].text(14), "X1CXHXGXXXXXXV");

    struct Case {
        const char* text;
        const char* error;
    };
    // Each bad text must yield an error whose first message contains the given phrase and starts
    // with the file name followed by a colon.
    const Case cases[] = {
        {"chip 7400 pins=13\n gates nand 1,2:3\n", "pins= must be even"},
        {"chip 7400 pins=14\n gates nand 1,2:7\n", "supply"},
        {"chip 7400 pins=14\n gates nand 1,2:20\n", "outside the chip"},
        {"chip 7400 pins=14\n cols 1 2 : 3\n 0 0\n", "symbols for 3 columns"},
        {"chip 7400 pins=14\n cols 1 2\n 0 V\n", "bad symbol"},
        {"chip 7400 pins=14\n", "no vector lines"},
        {"chip 7400 pins=14\n gates frob 1,2:3\n", "unknown gate type"},
        {"  gates nand 1,2:3\n", "must start with 'chip'"},
    };
    for (const Case& c : cases) {
        VectorSource bad;
        parseVectorSource(c.text, "t.txt", bad);
        ASSERT_FALSE(bad.errors.empty()) << c.text;
        EXPECT_NE(bad.errors.front().find(c.error), std::string::npos) << bad.errors.front();
        // rfind with start 0 returns 0 only when the message begins with "t.txt:".
        EXPECT_EQ(bad.errors.front().rfind("t.txt:", 0), 0u);
    }
    // Two different chips that share the name AAA parse without error; the duplicate is reported
    // only when the list is built.
    VectorSource twice;
    parseVectorSource("chip 7400 pins=4 names=AAA\n gates inv 1:2\nchip 7404 pins=4 names=AAA\n gates inv 1:2\n", "t",
                      twice);
    std::vector<std::string> errors;
    builtInList(twice, errors);
    EXPECT_FALSE(errors.empty());
}

}  // namespace
}  // namespace brenvo::logictest
