/*
 * Tests VectorEditor as it builds one chip item: defaults for a new item, adding, changing and
 * deleting lines within the line limit, changing the pin count, and saving a copy or an edit into
 * the user list. addLine returns nothing on success and a message on refusal, while modify, delete
 * and setPins return a success flag. Copies of built-in items start with no name and a fixed pin
 * count, and an edit of a stored item cannot be renamed but saves over the same item.
 */
#include "logic/vector_editor.h"

#include <gtest/gtest.h>

#include "logic/texts.h"
#include "temp_home.h"

namespace brenvo::logictest {
namespace {

// Parses a line from text; the dereference assumes the text is valid.
VectorLine line(const std::string& s) { return *VectorLine::fromText(s); }

TEST(VectorEditor, NewItemLinesAndLimits) {
    VectorEditor e;
    EXPECT_EQ(e.item().pins, 16);
    EXPECT_EQ(e.item().supply, 0);
    EXPECT_EQ(e.templateLine().text(16), std::string(16, 'X'));
    // Exactly kMaxLines additions succeed; the next one is refused with the limit message and the
    // item keeps kMaxLines lines.
    for (size_t i = 0; i < kMaxLines; ++i) ASSERT_FALSE(e.addLine(line("0")));
    auto refused = e.addLine(line("1"));
    ASSERT_TRUE(refused);
    EXPECT_STREQ(refused->en, "MAX Vector Line must be less than 512!");
    EXPECT_EQ(e.item().lines.size(), kMaxLines);

    ASSERT_TRUE(e.modifyLine(1, line("11LV")));
    ASSERT_TRUE(e.deleteLine(0));
    EXPECT_EQ(e.item().lines.front().text(4), "11LV");
    EXPECT_EQ(e.templateLine().text(4), "11LV");
    // Out-of-range indices are refused rather than clamped.
    EXPECT_FALSE(e.modifyLine(600, line("0")));
    EXPECT_FALSE(e.deleteLine(600));
}

TEST(VectorEditor, NewPinCountStartsAfreshAndKeepsTheChosenSupply) {
    VectorEditor e;
    e.setSupply(3);
    ASSERT_FALSE(e.addLine(line("01")));
    // Changing the pin count clears the lines but keeps the supply chosen before.
    ASSERT_TRUE(e.setPins(14));
    EXPECT_EQ(e.item().pins, 14);
    EXPECT_TRUE(e.item().lines.empty());
    EXPECT_EQ(e.item().supply, 3);
    // Only some pin counts are accepted; 15 and 50 are refused.
    EXPECT_FALSE(e.setPins(15));
    EXPECT_FALSE(e.setPins(50));
}

TEST(VectorEditor, CopyAndEditSaveToTheUserList) {
    test::TempDir dir;
    const auto user = dir.path() / kUserFile;
    LogicItem builtIn;
    builtIn.name = "74HC00";
    builtIn.pins = 14;
    builtIn.supply = 1;
    builtIn.lines = {line("00H00H0H00H00V")};

    // A copy starts without a name and with its pin count locked, so save refuses until a name is
    // set.
    VectorEditor copy = VectorEditor::copyOf(builtIn);
    EXPECT_TRUE(copy.item().name.empty());
    EXPECT_FALSE(copy.pinsChangeable());
    EXPECT_FALSE(copy.setPins(16));
    EXPECT_STREQ(copy.save(user).error.text.en, txt::NameShort.en);
    copy.setName("74HC00");  // a built-in name is the user's to take
    ASSERT_TRUE(copy.save(user));
    // Saving the same copy again is an add, so it is refused as a repeated name.
    EXPECT_STREQ(copy.save(user).error.text.en, txt::NameRepeated.en);

    ListRead r = readList(user, txt::UserCrc);
    ASSERT_TRUE(r.list);
    // Editing item 0 locks the name; saving replaces that item in place, so the list still has one
    // item, now with two lines.
    VectorEditor edit = VectorEditor::edit(r.list->items[0], 0);
    EXPECT_FALSE(edit.nameChangeable());
    ASSERT_FALSE(edit.addLine(line("11L11LGL11L11V")));
    edit.setSupply(0);
    ASSERT_TRUE(edit.save(user));
    r = readList(user, txt::UserCrc);
    ASSERT_TRUE(r.list);
    ASSERT_EQ(r.list->items.size(), 1u);
    EXPECT_EQ(r.list->items[0].name, "74HC00");
    EXPECT_EQ(r.list->items[0].lines.size(), 2u);
    EXPECT_EQ(r.list->items[0].supply, 0);
}

}  // namespace
}  // namespace brenvo::logictest
