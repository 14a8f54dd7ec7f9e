#pragma once
// The interface languages and the two text tables that menus and the main
// view's captions are labelled from. Columns 0 (Chinese) and 1 (English) are
// built in; columns 2..7 start as English and are overwritten by language
// files. Every text holds at most 47 bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvo::app {

inline constexpr int kColumns = 8;
inline constexpr size_t kTextBytes = 47;  // a 48-byte field with its terminator
inline constexpr int kMenuRows = 51;
inline constexpr int kCaptionRows = 33;
inline constexpr int kMenuBarRows = 43;        // rows 0..42: the menu bar in order
inline constexpr int kLanguageMenuFirstRow = 43;  // rows 43..50: the language menu
inline constexpr int kRelabelledRows = 50;     // relabelling covers rows 0..49
inline constexpr int32_t kTopLevelCommand = 16;

enum class MenuKind : int32_t { TopLevel = 0, Item = 1 };

struct LanguageInfo {
    int number;
    int32_t command;
    const char* menuText;  // the item's text before any relabelling
    const char* file;      // nullptr for the built-in languages
    int column;
};

// Languages 0..11, in number order.
const std::array<LanguageInfo, 12>& languages();
// nullptr when the command is not a language command.
const LanguageInfo* languageByCommand(int32_t command);
// The text column of a language: 7 for every language above 7.
inline int columnOf(int language) { return language < 0 ? 1 : language > 7 ? 7 : language; }

struct MenuRow {
    MenuKind kind;
    int32_t topPosition;
    int32_t subPosition;
    int32_t command;
    std::array<std::string, kColumns> text;
};

struct CaptionRow {
    int32_t control;
    std::array<std::string, kColumns> text;
};

using MenuTable = std::array<MenuRow, kMenuRows>;
using CaptionTable = std::array<CaptionRow, kCaptionRows>;

// Fresh tables: built-in Chinese and English, English in columns 2..7.
MenuTable builtinMenuTable();
CaptionTable builtinCaptionTable();

// Titles of top-level menus the table has no row for.
struct FixedMenuText {
    int32_t command;
    int32_t topPosition;
    int32_t subPosition;
    const char* zh;
    const char* en;
};
// Items set after every relabelling: Logic IC Test, TV/LCD Tools, Add IC by user.
const std::array<FixedMenuText, 3>& fixedMenuItems();

// Text shown for a command whose menu text carries mnemonics and shortcut
// hints: "Read...(&R)" -> "Read...", "Load File(&O) \tCtrl+O" -> "Load File".
std::string plainMenuText(std::string_view text);

}  // namespace brenvo::app
