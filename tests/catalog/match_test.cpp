/*
 * Checks matchKey, prepareQuery and matches together on name and query pairs. In full mode the
 * query must appear as one unbroken run in the name, ignoring letter case and spaces. In fuzzy
 * mode, the cases show, characters such as '-' are dropped and the remaining query characters must
 * appear in order with others between, so "27512" finds 27C512. An empty query matches in both
 * modes.
 */
#include <gtest/gtest.h>

#include "catalog/match.h"

using namespace brenvo::catalog;

TEST(Match, FullAndFuzzy) {
    struct {
        const char* name;
        const char* text;
        bool exact;
        bool found;
    } const cases[] = {
        {"W25Q64JV@SOIC8", "25Q64", true, true},
        {"W25Q64JV@SOIC8", "w25q64", true, true},
        {"W25Q64JV@SOIC8", " 25 Q64 ", true, true},  // spaces never count
        {"W25Q64JV@SOIC8", "25Q128", true, false},
        {"AT28C64B@DIP28", "AT28C64B", true, true},
        {"AT28C64B@DIP28", "@DIP28", true, true},
        {"27C512@DIP28", "27512", true, false},
        {"27C512@DIP28", "27512", false, true},
        {"W25Q64JV@SOIC8", "w25-q64", false, true},
        {"W25Q64JV@SOIC8", "w25-q64", true, false},
        {"W25Q64JV@SOIC8", "q25w", false, false},  // order matters
        {"W25Q64JV@SOIC8", "", true, true},
        {"W25Q64JV@SOIC8", "", false, true},
    };
    for (const auto& c : cases) {
        // The query is prepared with the same exact flag that matches receives.
        EXPECT_EQ(matches(matchKey(c.name), prepareQuery(c.text, c.exact), c.exact), c.found)
            << c.name << " / '" << c.text << "' " << (c.exact ? "full" : "fuzzy");
    }
}
