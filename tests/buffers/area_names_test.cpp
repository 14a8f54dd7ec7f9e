/*
 * Checks the per-protocol caption table that areaNames returns. Each case gives a protocol number
 * with its expected English captions and three editable flags. The loop also checks two rules
 * every entry keeps: each caption stays under 16 bytes, and both configuration captions are empty
 * together or not at all. Protocol 64 lies past the table and gets the same captions as protocol
 * 0.
 */
#include "buffers/area_names.h"

#include <gtest/gtest.h>

namespace brenvo::buffers {
namespace {

TEST(AreaNames, TellingRows) {
    const struct {
        uint32_t protocol;
        const char* code;
        const char* data;
        const char* userRow;
        const char* configEn;
        // Three flags per protocol; protocols 45, 49 and 54 turn some of them off.
        std::array<bool, 3> editable;
    } cases[] = {
        {0, "FLASH", "DATA", "USER.ROW", "Config", {true, true, true}},
        {1, "FLASH", "DATA", "APP_MEMO", "Config", {true, true, true}},
        {2, "FLASH", "DATA", "USER.ROW", "Proetction", {true, true, true}},
        {3, "FLASH", "OTP Secu.R", "Unique.ID", "STATUS/CFG", {true, true, false}},
        {4, "FLASH", "OTP Secu.R", "Unique ID", "Proetction", {true, true, false}},
        {6, "FLASH", "DATA", "USER.ROW", "Protection", {true, true, true}},
        {15, "FLASH", "DATA", "USER.ROW", "STATUS REG", {true, true, true}},
        {18, "FLASH", "Hi_ROM.OTP", "Register.OTP", "Config", {true, true, true}},
        {22, "EEPROM", "OTP", "Cfg Zone", "Config", {true, true, true}},
        {23, "FLASH", "EEPROM", "USER.ROW", "Config", {true, true, true}},
        {30, "FLASH", "EEPROM", "USER.ROW", "Config", {true, true, true}},
        {31, "FLASH", "USER.SIGN.", "USER.ROW", "Config", {true, true, true}},
        {34, "FLASH", "EEPROM", "Encryp.TB", "Config", {true, true, true}},
        {35, "FLASH", "BLOCK2", "USER.ROW", "Config", {true, true, true}},
        {38, "FLASH", "EEPROM", "USER.ROW", "Config", {true, true, true}},
        {39, "FLASH", "DATA", "USER.ROW", "Config", {true, true, true}},
        {45, "Block 0 @File", "OTP File", "Unique ID", "Config Op.", {false, false, false}},
        {46, "FLASH", "BOOT", "USER.ROW", "Config", {true, true, true}},
        {49, "Ext.CSD", "CID + CSD", "Authent.Key", "Config", {false, false, true}},
        {50, "FLASH", "DATA", "USER.ROW", "", {true, true, true}},
        {53, "FLASH", "DATA", "USER.ROW", "KBS Config", {true, true, true}},
        {54, "CSD", "DATA", "", "Config", {false, false, true}},
        {63, "FLASH", "DATA", "USER.ROW", "", {true, true, true}},
        {64, "FLASH", "DATA", "USER.ROW", "Config", {true, true, true}},  // past the table
    };
    for (const auto& c : cases) {
        // One loop covers every row, so each failure is tagged with its protocol.
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol);
        const AreaNames& n = areaNames(c.protocol);
        EXPECT_EQ(n.code, c.code);
        EXPECT_EQ(n.data, c.data);
        EXPECT_EQ(n.userRow, c.userRow);
        EXPECT_EQ(n.configEn, c.configEn);
        EXPECT_EQ(n.editable, c.editable);
        // Every caption fits its 16-byte field with the terminating NUL.
        for (std::string_view s : {n.code, n.data, n.userRow, n.configZh, n.configEn}) EXPECT_LT(s.size(), 16u) << s;
        // Protocols 50 and 63 have no configuration caption in either language, and no protocol
        // has one without the other.
        EXPECT_EQ(n.configZh.empty(), n.configEn.empty());
    }
    // This is the only Chinese caption compared directly; the others are checked only for size and
    // emptiness.
    EXPECT_EQ(areaNames(0).configZh, "器件配置");
}

}  // namespace
}  // namespace brenvo::buffers
