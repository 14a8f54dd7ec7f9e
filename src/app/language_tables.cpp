/*
 * Builds the built-in language list and the menu and caption text tables from constant seed
 * arrays, and strips menu texts down to plain command names. Each seed carries one Chinese and one
 * English text; columnsOf puts the Chinese in column 0 and the English in every other column, so
 * columns 2..7 read as English until a language file overwrites them. The static_asserts tie the
 * seed counts to the table sizes, which lets the two table builders index the seeds by row.
 * languages, languageByCommand and fixedMenuItems only read static constant arrays.
 */
#include "app/language_tables.h"

#include <algorithm>

namespace brenvo::app {

namespace {

// Each entry gives number, menu command, menu text, language file and text column. Numbers 7 to 11
// all share column 7, so loading any of them overwrites the texts of the others. The two built-in
// languages have no file.
constexpr std::array<LanguageInfo, 12> kLanguages{{
    {0, 32834, "简体中文(&S)", nullptr, 0},
    {1, 32835, "&English", nullptr, 1},
    {2, 32850, "&Russian", "languageA.ini", 2},
    {3, 32851, "&Polish", "languageB.ini", 3},
    {4, 32852, "German", "languageDE.ini", 4},
    {5, 32854, "UserDefine1", "languageD.ini", 5},
    {6, 32855, "UserDefine2", "languageE.ini", 6},
    {7, 32856, "&Turkish(T)", "languageTK.ini", 7},
    {8, 32872, "&CZech(C)", "languageCZ.ini", 7},
    {9, 32874, "&Italian(I)", "languageIT.ini", 7},
    {10, 32877, "&French(F)", "languageFR.ini", 7},
    {11, 32873, "User_Set", "languageUser.ini", 7},
}};

// One seed per menu row, in row order; language files address menu rows by this order, not by
// command.
struct MenuSeed {
    MenuKind kind;
    int32_t top;
    int32_t sub;
    int32_t command;
    const char* zh;
    const char* en;
};

// Aliases for the kind column of kMenuSeeds.
constexpr auto T = MenuKind::TopLevel;
constexpr auto I = MenuKind::Item;

// Positions inside a submenu leave room for the separators of the menu
// layout: a gap in the numbering is drawn as a separator.
constexpr MenuSeed kMenuSeeds[] = {
    {T, 0, 0, 16, "文件(&F)", "File(&F)"},
    {I, 0, 0, 57601, "打开文件(&O) \tCtrl+O", "Load File(&O) \tCtrl+O"},
    {I, 0, 1, 1007, "保存(&S) \tCtrl+S", "Save(&S) \tCtrl+S"},
    {I, 0, 3, 57634, "复制     \tCtrl+C", "Copy     \tCtrl+C"},
    {I, 0, 4, 57637, "粘贴    \tCtrl+V", "Paste    \tCtrl+V"},
    {I, 0, 5, 32825, "块另存为(&S)\ttxt", "Block Save As(&S)\ttxt"},
    {I, 0, 6, 32818, "定义块 \tCtrl+B", "Define Block \tCtrl+B"},
    {I, 0, 8, 32782, "填充块/交换(&F)", "Fill Block/Swap(&F)"},
    {I, 0, 9, 32800, "清除当前缓冲区(&C)", "Clear current buffer(&C)"},
    {I, 0, 10, 32821, "清除所有缓冲区(&A)", "Clear all buffer(&A)"},
    {I, 0, 12, 32822, "查找   \tCtrl+F", "Find   \tCtrl+F"},
    {I, 0, 13, 32823, "查找下一个  \tF3", "Find Next  \tF3"},
    {I, 0, 14, 32824, "跳转(&G)  \tCtrl+G", "Goto(&G)  \tCtrl+G"},
    {I, 0, 16, 57665, "退出(&X)", "Exit(&X)"},
    {T, 1, 0, 16, "选择芯片(&S)", "Select IC(&S)"},
    {I, 1, 0, 1030, "查找选择芯片（&S）", "Search and Select IC(&S)"},
    {I, 1, 2, 32843, "25 Flash 自动识别", "25 Flash Detect"},
    {T, 2, 0, 16, "工程(&P)", "Project(&P)"},
    {I, 2, 0, 32826, "打开工程(&O)", "Open Project(&O)"},
    {I, 2, 1, 32827, "保存工程(&B)", "Save Project(&B)"},
    {I, 2, 2, 32828, "工程另存为(&S)", "Save Project As(&S)"},
    {I, 2, 3, 32829, "关闭工程(&C)", "Close Project(&C)"},
    {I, 2, 5, 32830, "工程属性(&A)", "Project attrib(&A)"},
    {I, 2, 6, 32831, "修改密码(&K)", "Modify Password(&K)"},
    {T, 3, 0, 16, "器件操作(&D)", "Device(&D)"},
    {I, 3, 0, 1002, "读取(&R)", "Read...(&R)"},
    {I, 3, 1, 32798, "读取ID(&I)", "Read ID(&I)"},
    {I, 3, 2, 1005, "校验(&V)", "Verify (&V)"},
    {I, 3, 3, 1003, "编程(&P)", "Program(&P)"},
    {I, 3, 4, 32796, "擦除(&E)", "Erase  (&E)"},
    {I, 3, 5, 32801, "查空(&B)", "Blank Check(&B)"},
    {I, 3, 7, 32807, "自动编号", "Serials Number"},
    {I, 3, 8, 32810, "测试", "Testing"},
    {I, 3, 10, 32847, "多机编程", "Multi Prog."},
    {I, 3, 11, 32849, "NAND坏块检测", "NAND Bad Block Check"},
    {T, 4, 0, 16, "工具(&V)", "Tools(&V)"},
    {I, 4, 0, 32772, "计算器(&T)", "Calculator(&T)"},
    {I, 4, 1, 32808, "系统自检", "System Self-check"},
    {I, 4, 2, 32771, "固件刷新", "Reflash firmware"},
    {T, 5, 0, 16, "帮助(&H)", "Help(&H)"},
    {I, 5, 0, 32832, "帮助(&H)   \tF1", "Help(&H)   \tF1"},
    {I, 5, 1, 57664, "关于(&A)", "About(&A)"},
    {I, 5, 2, 32833, "Ostrel 网站", "Ostrel WEB"},
    // The language menu: the same text in every column but the Chinese row.
    {I, 6, 0, 32834, "简体中文(&S)", "Simple chinese(&S)"},
    {I, 6, 1, 32835, "English(&E)", "English(&E)"},
    {I, 6, 2, 32850, "Russian(&U)", "Russian(&U)"},
    {I, 6, 3, 32851, "Polish(&P)", "Polish(&P)"},
    {I, 6, 4, 32852, "German(&G)", "German(&G)"},
    {I, 6, 5, 32854, "User1", "User1"},
    {I, 6, 6, 32855, "User2", "User2"},
    {I, 6, 7, 32856, "User3", "User3"},
};
// builtinMenuTable reads kMenuSeeds[i] for every row of the table, so a seed count that differs
// from kMenuRows becomes a compile error rather than a read past the array.
static_assert(std::size(kMenuSeeds) == kMenuRows);

// One seed per caption row; the row, not the control number, is what a language file addresses.
struct CaptionSeed {
    int32_t control;
    const char* zh;
    const char* en;
};

constexpr CaptionSeed kCaptionSeeds[] = {
    {1274, "选择芯片", "Select IC"},
    {1126, "芯片信息（未打开工程）", "IC Information (No Project opened)"},
    {1276, "接口设置", "Set Interface"},
    {1290, "ZIF/SP.ADP", "ZIF/SP.ADP"},
    {1291, "ICSP端口", "ICSP port"},
    {1277, "芯片类型:", "ChipType:"},
    {1277, "芯片类型:", "ChipType:"},
    {1034, "校验和:", "ChkSum:"},
    {1133, "创建时间:", "Cr.Time:"},
    {1135, "芯片容量:", "IC Size:"},
    {1278, "选项", "Options"},
    {1400, "编程前擦除", "Erase before"},
    {1405, "编程后校验", "Verify after"},
    {1423, "跳过空白", "Skip Blank"},
    {1434, "查空", "Blank Check"},
    {1443, "校验ID", "Check ID"},
    {1436, "自动编号", "Auto SN_NUM"},
    {1279, "地址范围:", "Addr.Range:"},
    {1024, "全部", "ALL"},
    {1023, "部分", "Sect"},
    {1076, "其他", "Others"},
    {7274, "芯片加密", "Encrypt chip"},
    {1092, "编程前解除写保护", "Unprotect before programming"},
    {1093, "编程后写保护", "protect after programming"},
    {1136, "当前工程已被保护！", "The current project is protected!"},
    {1094, "解除保护", "Unprotect"},
    {1026, "设置", "Set"},
    {1025, "读取", "READ"},
    {1422, "引脚检测", "Pin Detect"},
    {1262, "源文件", "Source File"},
    {1264, "保存到文件", "Save to File"},
    {1263, "选择文件", "Select File"},
    {1271, "选择文件", "Select File"},
};
// Same guard as for the menu seeds: builtinCaptionTable indexes kCaptionSeeds by table row.
static_assert(std::size(kCaptionSeeds) == kCaptionRows);

// Each entry gives command, top position, sub position, Chinese and English text.
constexpr std::array<FixedMenuText, 3> kFixedItems{{
    {32864, 3, 14, "逻辑IC测试", "Logic IC Test"},
    {32871, 3, 15, "TV/LCD 工具", "TV/LCD Tools"},
    {32858, 1, 4, "用户自定义芯片", "Add IC by user"},
}};

// Works for both seed types through their zh and en members; e.g. a seed with "读取(&R)" and
// "Read...(&R)" gives column 0 the Chinese and columns 1..7 "Read...(&R)".
template <class Seed>
std::array<std::string, kColumns> columnsOf(const Seed& s) {
    std::array<std::string, kColumns> c;
    c[0] = s.zh;
    for (int i = 1; i < kColumns; ++i) c[size_t(i)] = s.en;
    return c;
}

}  // namespace

const std::array<LanguageInfo, 12>& languages() { return kLanguages; }

// Linear search over the 12 entries; the first entry with the command wins.
const LanguageInfo* languageByCommand(int32_t command) {
    for (const auto& l : kLanguages)
        if (l.command == command) return &l;
    return nullptr;
}

// Row i takes kind, positions, command and texts from seed i.
MenuTable builtinMenuTable() {
    MenuTable t;
    for (size_t i = 0; i < t.size(); ++i) {
        const auto& s = kMenuSeeds[i];
        t[i] = MenuRow{s.kind, s.top, s.sub, s.command, columnsOf(s)};
    }
    return t;
}

CaptionTable builtinCaptionTable() {
    CaptionTable t;
    for (size_t i = 0; i < t.size(); ++i) t[i] = CaptionRow{kCaptionSeeds[i].control, columnsOf(kCaptionSeeds[i])};
    return t;
}

const std::array<FixedMenuText, 3>& fixedMenuItems() { return kFixedItems; }

// Trace for "Load File(&O) \tCtrl+O": the cut at the tab leaves "Load File(&O) ", the bracket pair
// at byte 9 is erased to "Load File ", and the trailing space goes, giving "Load File".
std::string plainMenuText(std::string_view text) {
    // Without a tab, find returns npos and substr keeps the whole text.
    std::string s(text.substr(0, text.find('\t')));
    // Drop a mnemonic in brackets, "(&R)" or the full-width "（&S）".
    struct Brackets {
        std::string_view open, close;
    };
    // Only the first pair of each kind is removed. The full-width brackets are multi-byte UTF-8
    // sequences, matched as byte strings, and their close.size() covers all their bytes.
    for (Brackets b : {Brackets{"(&", ")"}, Brackets{"（&", "）"}}) {
        auto p = s.find(b.open);
        if (p == std::string::npos) continue;
        auto end = s.find(b.close, p);
        if (end != std::string::npos) s.erase(p, end + b.close.size() - p);
    }
    // Catches mnemonics outside brackets, e.g. "&English" becomes "English".
    std::erase(s, '&');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace brenvo::app
