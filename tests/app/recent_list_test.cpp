// The recent-chip list: newest first, no repeats, at most ten entries.
#include <gtest/gtest.h>

#include "app/settings_files.h"

namespace brenvo::app {
namespace {

// Builds a list from entries given newest first by filling the count and the parallel maker and
// chip arrays directly, without going through push. Any slot past the count keeps its default
// value, like the zeroed slots of a fresh file.
RecentChipList listOf(std::vector<ChipPair> newestFirst) {
    RecentChipList r;
    r.count = uint16_t(newestFirst.size());
    for (size_t i = 0; i < newestFirst.size(); ++i) {
        r.makers[i] = newestFirst[i].maker;
        r.chips[i] = newestFirst[i].chip;
    }
    return r;
}

// Ten distinct chips from maker 1, numbered 100 to 109, make up a full list. ten[0] is the newest
// and ten[9] the oldest.
std::vector<ChipPair> tenChips() {
    std::vector<ChipPair> v;
    for (int i = 0; i < 10; ++i) v.push_back({1, 100 + i});
    return v;
}

TEST(RecentList, Updates) {
    auto ten = tenChips();
    // Returns its argument unchanged.
    auto tenWith = [&](std::vector<ChipPair> v) { return v; };
    struct Case {
        const char* what;
        std::vector<ChipPair> before;
        ChipPair chosen;
        std::vector<ChipPair> after;
    };
    // A new pair pushed into a full list goes first and is followed by the nine newest old
    // entries, so ten[9] (chip 109) falls off and the count stays ten.
    std::vector<ChipPair> tenNew{{2, 1}};
    tenNew.insert(tenNew.end(), ten.begin(), ten.begin() + 9);
    // Repeating ten[4] moves it to the front, and the other nine keep their order. Nothing is
    // dropped.
    std::vector<ChipPair> tenMoved{ten[4]};
    for (int i = 0; i < 10; ++i)
        if (i != 4) tenMoved.push_back(ten[size_t(i)]);
    // Repeating the oldest entry brings it to the front rather than dropping it and adding it
    // again.
    std::vector<ChipPair> tenLast{ten[9]};
    tenLast.insert(tenLast.end(), ten.begin(), ten.begin() + 9);
    const Case cases[] = {
        {"first chip", {}, {3, 4}, {{3, 4}}},
        {"new chip goes first", {{3, 4}, {5, 6}}, {7, 8}, {{7, 8}, {3, 4}, {5, 6}}},
        {"repeat moves to the front", {{3, 4}, {5, 6}, {7, 8}}, {7, 8}, {{7, 8}, {3, 4}, {5, 6}}},
        {"repeat of the newest", {{3, 4}, {5, 6}}, {3, 4}, {{3, 4}, {5, 6}}},
        {"eleventh drops the oldest", ten, {2, 1}, tenNew},
        {"repeat in a full list", ten, ten[4], tenMoved},
        {"repeat of the oldest in a full list", ten, ten[9], tenWith(tenLast)},
        // A fresh file is all zeros: the pair (0, 0) must not match the
        // empty slots behind the count.
        {"(0,0) into an empty list", {}, {0, 0}, {{0, 0}}},
        {"(0,0) into a short list", {{3, 4}}, {0, 0}, {{0, 0}, {3, 4}}},
    };
    // Each case pushes once onto a list built by listOf, then checks the visible entries and the
    // stored count separately, so a count that is out of step with the entries also fails.
    for (const auto& c : cases) {
        RecentChipList r = listOf(c.before);
        r.push(c.chosen);
        EXPECT_EQ(c.after, r.entries()) << c.what;
        EXPECT_EQ(c.after.size(), r.count) << c.what;
    }
}

// Thirty-six pushes cycle through four pairs. Each repeat moves an entry instead of adding one, so
// the count stays 4. The last push was i = 11, and 11 % 4 = 3, so {1, 3} is the newest entry.
TEST(RecentList, RepeatedChoicesNeverGrowTheList) {
    RecentChipList r;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 12; ++i) r.push({1, i % 4});
    EXPECT_EQ(4, r.count);
    EXPECT_EQ((ChipPair{1, 3}), r.entry(0));
}

}  // namespace
}  // namespace brenvo::app
