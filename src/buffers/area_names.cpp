/*
 * Maps a protocol number to the captions of its three buffer areas and of its configuration page.
 * A table of kAreaNameRows entries is built at compile time: every entry starts as the ordinary
 * names, and each protocol listed in kRows then takes its own names. Lookups at or beyond the
 * table's end get the ordinary names.
 */
#include "buffers/area_names.h"

#include <algorithm>

namespace brenvo::buffers {

namespace {

// Field order: three area names, the Chinese and English configuration captions, then three flags.
constexpr AreaNames kOrdinary{"FLASH", "DATA", "USER.ROW", "器件配置", "Config", {true, true, true}};
// Differs from kOrdinary only in naming the second area EEPROM.
constexpr AreaNames kEeprom{"FLASH", "EEPROM", "USER.ROW", "器件配置", "Config", {true, true, true}};
// The ordinary area names with both configuration captions empty.
constexpr AreaNames kNoConfigCaption{"FLASH", "DATA", "USER.ROW", "", "", {true, true, true}};

// One override: a protocol number and the names it shows instead of the ordinary ones.
struct Row {
    uint32_t protocol;
    AreaNames names;
};

// Every protocol whose areas are named otherwise than the ordinary row.
// "Proetction" is the caption those families have always shown.
constexpr Row kRows[] = {
    {1, {"FLASH", "DATA", "APP_MEMO", "器件配置", "Config", {true, true, true}}},
    {2, {"FLASH", "DATA", "USER.ROW", "保护设置", "Proetction", {true, true, true}}},
    {3, {"FLASH", "OTP Secu.R", "Unique.ID", "状态/配置", "STATUS/CFG", {true, true, false}}},
    {4, {"FLASH", "OTP Secu.R", "Unique ID", "保护设置", "Proetction", {true, true, false}}},
    {6, {"FLASH", "DATA", "USER.ROW", "保护设置", "Protection", {true, true, true}}},
    {15, {"FLASH", "DATA", "USER.ROW", "状态寄存器", "STATUS REG", {true, true, true}}},
    {18, {"FLASH", "Hi_ROM.OTP", "Register.OTP", "器件配置", "Config", {true, true, true}}},
    {22, {"EEPROM", "OTP", "Cfg Zone", "器件配置", "Config", {true, true, true}}},
    {23, kEeprom}, {24, kEeprom}, {25, kEeprom}, {26, kEeprom}, {27, kEeprom},
    {28, kEeprom}, {29, kEeprom}, {30, kEeprom},
    {31, {"FLASH", "USER.SIGN.", "USER.ROW", "器件配置", "Config", {true, true, true}}},
    {32, kEeprom}, {33, kEeprom},
    {34, {"FLASH", "EEPROM", "Encryp.TB", "器件配置", "Config", {true, true, true}}},
    {35, {"FLASH", "BLOCK2", "USER.ROW", "器件配置", "Config", {true, true, true}}},
    {36, kEeprom}, {37, kEeprom}, {38, kEeprom},
    {45, {"Block 0 @File", "OTP File", "Unique ID", "配置选项", "Config Op.", {false, false, false}}},
    {46, {"FLASH", "BOOT", "USER.ROW", "器件配置", "Config", {true, true, true}}},
    {49, {"Ext.CSD", "CID + CSD", "Authent.Key", "器件配置", "Config", {false, false, true}}},
    {50, kNoConfigCaption}, {51, kNoConfigCaption},
    {53, {"FLASH", "DATA", "USER.ROW", "KBS 配置", "KBS Config", {true, true, true}}},
    {54, {"CSD", "DATA", "", "器件配置", "Config", {false, false, true}}},
    {55, kNoConfigCaption}, {56, kNoConfigCaption}, {57, kNoConfigCaption},
    {58, kNoConfigCaption}, {59, kNoConfigCaption}, {60, kNoConfigCaption},
    {61, kNoConfigCaption}, {62, kNoConfigCaption}, {63, kNoConfigCaption},
};

constexpr std::array<AreaNames, kAreaNameRows> makeTable() {
    std::array<AreaNames, kAreaNameRows> table{};
    table.fill(kOrdinary);
    // A protocol listed twice keeps its last row. Every listed protocol must be below
    // kAreaNameRows to index the table.
    for (const Row& r : kRows) table[r.protocol] = r.names;
    return table;
}
constexpr auto kTable = makeTable();

}  // namespace

const AreaNames& areaNames(uint32_t protocol) {
    // Example: protocol 23 gives kEeprom, while an unlisted protocol 5 gives kOrdinary.
    return protocol < kAreaNameRows ? kTable[protocol] : kOrdinary;
}

}  // namespace brenvo::buffers
