// The language list, the two text tables and what relabelling makes of them.
#include <gtest/gtest.h>

#include <set>

#include "app/language_tables.h"
#include "app/menu_labels.h"

namespace brenvo::app {
namespace {

// languages() holds 12 entries numbered 0 to 11 in order, and languages 7 to 11 share column 7.
// languageByCommand returns a pointer into that same array, so a match is checked by address:
// 32874 gives entry 9, and a non-language command such as 1002 gives nullptr. columnOf folds
// language 11 into column 7 and leaves 4 as 4.
TEST(Languages, NumbersCommandsAndColumns) {
    const auto& l = languages();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(i, l[size_t(i)].number);
    EXPECT_EQ(32834, l[0].command);
    EXPECT_EQ(32873, l[11].command);
    EXPECT_STREQ("languageUser.ini", l[11].file);
    EXPECT_EQ(nullptr, l[1].file);
    for (int i = 7; i < 12; ++i) EXPECT_EQ(7, l[size_t(i)].column);
    EXPECT_EQ(&l[9], languageByCommand(32874));
    EXPECT_EQ(nullptr, languageByCommand(1002));
    EXPECT_EQ(7, columnOf(11));
    EXPECT_EQ(4, columnOf(4));
}

// Every cell of both built-in tables must fit in kTextBytes. Exactly six rows are top level, and
// all of them use kTopLevelCommand.
TEST(TextTables, BuiltinShape) {
    MenuTable m = builtinMenuTable();
    CaptionTable c = builtinCaptionTable();
    EXPECT_EQ("File(&F)", m[0].text[1]);
    EXPECT_EQ("文件(&F)", m[0].text[0]);
    EXPECT_EQ(MenuKind::TopLevel, m[0].kind);
    EXPECT_EQ(16, m[0].command);
    EXPECT_EQ(57601, m[1].command);
    EXPECT_EQ("Load File(&O) \tCtrl+O", m[1].text[7]);
    EXPECT_EQ("Ostrel WEB", m[42].text[1]);
    EXPECT_EQ("简体中文(&S)", m[43].text[0]);
    EXPECT_EQ("Simple chinese(&S)", m[43].text[1]);
    EXPECT_EQ("User3", m[50].text[0]);
    EXPECT_EQ(1274, c[0].control);
    EXPECT_EQ(1277, c[5].control);
    EXPECT_EQ(1277, c[6].control);
    EXPECT_EQ("Select File", c[32].text[6]);

    int topLevels = 0;
    std::set<std::pair<int, int>> positions;
    // Non-top-level rows are collected by their (top, sub) position, and a position seen twice
    // fails. The finished set is later used to prove that the fixed items occupy free slots.
    for (const auto& row : m) {
        for (const auto& cell : row.text) EXPECT_LE(cell.size(), kTextBytes) << cell;
        if (row.kind == MenuKind::TopLevel) {
            ++topLevels;
            EXPECT_EQ(kTopLevelCommand, row.command);
        } else {
            EXPECT_TRUE(positions.insert({row.topPosition, row.subPosition}).second) << row.command;
        }
    }
    EXPECT_EQ(6, topLevels);
    for (const auto& row : c)
        for (const auto& cell : row.text) EXPECT_LE(cell.size(), kTextBytes) << cell;
    // The fixed items fit between the table's items.
    for (const auto& f : fixedMenuItems()) EXPECT_FALSE(positions.count({f.topPosition, f.subPosition})) << f.command;
}

// Row 25, column 7 is overwritten, and language 9 is expected to show that text. Since languages 7
// to 11 all read column 7, any of them would pick up the change.
TEST(MenuLabels, ColumnPrefixAndFixedItems) {
    MenuTable m = builtinMenuTable();
    m[25].text[7] = "Oku(&R)";  // 1002 in the shared column of languages 7..11
    struct Case {
        int language;
        uint32_t protocol;
        int32_t command;
        std::string text;
    };
    // Protocol 49 prefixes the Load and Save rows ("Auth.KEY" in English, "密钥" in Chinese) but not
    // Read. Protocol 45 leaves Save unprefixed.
    const Case cases[] = {
        {1, 0, 1002, "Read...(&R)"},
        {0, 0, 1002, "读取(&R)"},
        {9, 0, 1002, "Oku(&R)"},
        {1, 49, 57601, "Auth.KEY Load File(&O) \tCtrl+O"},
        {1, 49, 1007, "Auth.KEY Save(&S) \tCtrl+S"},
        {0, 49, 1007, "密钥保存(&S) \tCtrl+S"},
        {1, 45, 1007, "Save(&S) \tCtrl+S"},
        {1, 49, 1002, "Read...(&R)"},
        {1, 0, 32864, "Logic IC Test"},
        {0, 0, 32858, "用户自定义芯片"},
        {5, 0, 32871, "TV/LCD Tools"},
    };
    // menuLabels builds the whole label list for one language and protocol. labelOf then looks up
    // a single command in that list.
    for (const auto& c : cases) EXPECT_EQ(c.text, labelOf(menuLabels(m, c.language, c.protocol), c.command)) << c.command;

    auto labels = menuLabels(m, 1, 0);
    // 53 labels are the 50 table rows 0 to 49 plus three fixed items. Row 50 (command 32856) is
    // left out, so its lookup returns an empty string.
    EXPECT_EQ(53u, labels.size());  // rows 0..49 and three fixed items
    EXPECT_EQ("", labelOf(labels, 32856));  // row 50 is not relabelled
}

// plainMenuText drops the accelerator in both ASCII and full-width parentheses. It also drops the
// tab and shortcut, trailing spaces, and a leading '&'. Text with none of these comes back
// unchanged.
TEST(MenuLabels, PlainText) {
    EXPECT_EQ("Load File", plainMenuText("Load File(&O) \tCtrl+O"));
    EXPECT_EQ("Read...", plainMenuText("Read...(&R)"));
    EXPECT_EQ("Erase", plainMenuText("Erase  (&E)"));
    EXPECT_EQ("查找选择芯片", plainMenuText("查找选择芯片（&S）"));
    EXPECT_EQ("English", plainMenuText("&English"));
    EXPECT_EQ("Multi Prog.", plainMenuText("Multi Prog."));
}

}  // namespace
}  // namespace brenvo::app
