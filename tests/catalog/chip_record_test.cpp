/*
 * Tests the fixed binary layout of a chip record, the views decoded from its fields, and
 * checkRecord, which refuses records that would index past a table or divide by zero. A sentinel
 * record with a different value in every field is encoded and checked byte by byte at each offset,
 * then decoded back into an equal record. The other tests set one or two fields on a default
 * record and compare the texts or flags the record derives from them.
 */
#include <gtest/gtest.h>

#include "catalog/chip_record.h"
#include "catalog/record_check.h"

using namespace brenvo::catalog;

namespace {

// Every field gets a distinct value, so a swapped or mis-sized field shows.
ChipRecord sentinel() {
    ChipRecord r;
    r.protocol = 0x11223344;
    r.algorithm = 0x05;
    r.pinMap = 0x06;
    r.reserved6 = 0x07;
    r.models = 0x80;
    r.classWord = 0xC0000001;
    r.setName("W25Q64JV@SOIC8");
    r.organisation = 0x34;
    r.param53 = 0x35;
    r.reserved54 = {0x36, 0x37};
    r.codeSize = 0x38393A3B;
    r.dataSize = 0x3C3D3E3F;
    r.thirdSize = 0x40414243;
    r.variant = 0x44;
    r.param69 = 0x45;
    r.reserved70 = {0x46, 0x47};
    r.pageSize = 0x4948;
    r.packetSize = 0x4B4A;
    r.voltages = 0x4C;
    r.reserved77 = 0x4D;
    r.dies = 0x4E;
    r.timingIndex = 0x4F;
    r.familyFlags = 0x53525150;
    r.param84 = 0x57565554;
    r.param88 = 0x5B5A5958;
    r.deviceId = 0x5F5E5D5C;
    r.reserved96 = 0x63626160;
    r.idLength = 0x67666564;
    r.param104 = 0x6B6A6968;
    r.package = 0x6F6E6D6C;
    r.options = 0x73727170;
    return r;
}

}  // namespace

TEST(ChipRecord, FieldsSitAtTheirOffsetsLittleEndian) {
    auto b = sentinel().encode();
    // The record encodes to 116 bytes. Multi-byte fields are little-endian, so a protocol of
    // 0x11223344 lands at offset 0 as 44 33 22 11.
    ASSERT_EQ(b.size(), 116u);
    struct {
        size_t offset;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {0, {0x44, 0x33, 0x22, 0x11}}, {4, {0x05, 0x06, 0x07, 0x80}}, {8, {0x01, 0x00, 0x00, 0xC0}},
        {12, {'W', '2', '5', 'Q'}},    {52, {0x34, 0x35, 0x36, 0x37}}, {56, {0x3B, 0x3A, 0x39, 0x38}},
        {60, {0x3F, 0x3E, 0x3D, 0x3C}}, {64, {0x43, 0x42, 0x41, 0x40}}, {68, {0x44, 0x45, 0x46, 0x47}},
        {72, {0x48, 0x49, 0x4A, 0x4B}}, {76, {0x4C, 0x4D, 0x4E, 0x4F}}, {80, {0x50, 0x51, 0x52, 0x53}},
        {84, {0x54, 0x55, 0x56, 0x57}}, {88, {0x58, 0x59, 0x5A, 0x5B}}, {92, {0x5C, 0x5D, 0x5E, 0x5F}},
        {96, {0x60, 0x61, 0x62, 0x63}}, {100, {0x64, 0x65, 0x66, 0x67}}, {104, {0x68, 0x69, 0x6A, 0x6B}},
        {108, {0x6C, 0x6D, 0x6E, 0x6F}}, {112, {0x70, 0x71, 0x72, 0x73}},
    };
    // The name runs from offset 12 up to organisation at 52, a 40-byte field; only its first four
    // bytes are checked here.
    for (const auto& c : cases)
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(b[c.offset + i], c.bytes[i]) << "offset " << c.offset + i;
    // The round trip shows that decode reads each field from the same offset encode wrote it to.
    EXPECT_EQ(ChipRecord::decode(b), sentinel());
}

TEST(ChipRecord, DecodedViews) {
    ChipRecord r = sentinel();
    // model and packageName split the name at the '@'.
    EXPECT_EQ(r.model(), "W25Q64JV");
    EXPECT_EQ(r.packageName(), "SOIC8");
    EXPECT_EQ(r.deviceClass(), DeviceClass::Memory);
    EXPECT_EQ(r.programmerBits(), 3);
    EXPECT_EQ(r.bufferOrganisation(), BufferOrganisation(0x73));

    r.dies = 0x18;  // multi-die, v = 1
    EXPECT_EQ(r.dieCount(), 4u);
    r.dies = 0x10;  // bit 3 clear: one die whatever v says
    EXPECT_EQ(r.dieCount(), 1u);

    r.deviceId = 0x001740EF;
    r.idLength = 3;
    // idBytes yields idLength bytes of deviceId, least significant byte first.
    EXPECT_EQ(r.idBytes(), (std::vector<uint8_t>{0xEF, 0x40, 0x17}));
}

TEST(ChipRecord, NameFieldIsAlwaysTerminated) {
    ChipRecord r;
    r.setName(std::string(60, 'A'));
    // The 40-byte field keeps room for a terminator, so 60 characters shrink to 39.
    EXPECT_EQ(r.nameText().size(), 39u);
    // A multi-byte character straddling the limit is dropped whole.
    r.setName(std::string(38, 'A') + "\xE8\x8A\xAF");
    // 38 letters plus a three-byte character would need 41 bytes, more than the 39 allowed, so the
    // character is dropped instead of being cut.
    EXPECT_EQ(r.nameText(), std::string(38, 'A'));
}

TEST(ChipRecord, VoltageTexts) {
    struct {
        uint32_t protocol;
        uint8_t byte;
        const char* vpp;
        const char* vcc;
    } const cases[] = {
        {7, 0x00, "12.00V", "5.00V"},  {7, 0x61, "12.50V", "3.30V"}, {7, 0xF6, "18.00V", "1.80V"},
        {7, 0x9E, "14.00V", "6.25V"},  {7, 0xF2, "21.00V", "5.00V"}, {7, 0xF1, "25.00V", "5.00V"},
        {26, 0xF3, "12.75V", "5.00V"},  // quick-pulse value of the OTP datasheets
        // Families written at their supply voltage have no VPP to show.
        {3, 0x01, "none", "3.30V"},    {1, 0x00, "none", "5.00V"},   {45, 0x01, "none", "3.30V"},
        {39, 0x00, "none", "5.00V"},   {49, 0x01, "none", "3.30V"},  {0, 0x00, "none", "5.00V"},
    };
    // Only protocols 7 and 26 take a VPP from the byte; the other protocols show "none" and only
    // their VCC.
    for (const auto& c : cases) {
        ChipRecord r;
        r.protocol = c.protocol;
        r.voltages = c.byte;
        EXPECT_EQ(r.vppText(), c.vpp) << c.protocol << " " << int(c.byte);
        EXPECT_EQ(r.vccText(), c.vcc) << c.protocol << " " << int(c.byte);
    }
    // A voltage-panel chip shows its VPP whatever its protocol.
    ChipRecord panel;
    panel.protocol = 3;
    panel.variant = kVoltagePanelVariant;
    panel.voltages = 0x60;
    EXPECT_EQ(panel.vppText(), "12.50V");
    // A VCC code of 15 maps to no voltage.
    EXPECT_FALSE(vccVolts(15).has_value());
}

TEST(ChipRecord, ModelMaskFilter) {
    // models byte x catalogue mask -> listed?
    struct {
        uint8_t models;
        uint32_t mask;
        bool listed;
    } const cases[] = {
        {0x00, mask::VexloD, true},  {0x00, 0, true},             {0x80, mask::VexloD, true},
        {0x80, mask::VexloA, false}, {0x20, mask::VexloA, true},  {0x20, mask::VexloD, false},
        {0x90, mask::VexloC, true},  {0x80, mask::VexloC, false}, {0x40, mask::VexloB, true},
        {0xE0, mask::VexloD, true},  {0x01, mask::VexloD, false}, {0x01, 0, true},
    };
    // As the cases show, a models byte of 0 is listed under every mask, and a mask of 0 lists
    // every record.
    for (const auto& c : cases) {
        ChipRecord r;
        r.models = c.models;
        EXPECT_EQ(r.supportsModel(c.mask), c.listed) << int(c.models) << " / " << std::hex << c.mask;
    }
}

TEST(ChipRecord, PackageText) {
    struct {
        uint32_t code;
        const char* text;
    } const cases[] = {
        {0x1C000000, " DIP28"}, {0x90000000, " SOIC16"}, {0x88000900, " SOIC8"}, {0x00000001, " TSOP48"},
        {0xE5000000, " BGA153"}, {0xE1000000, " BGA48 "}, {0xFF000000, " PLCC32"}, {0x40000000, " unkown"},
        {0x0000000C, " unkown"},
    };
    // Each expected text starts with a space; codes not in the table give the " unkown" text.
    for (const auto& c : cases) {
        ChipRecord r;
        r.package = c.code;
        EXPECT_EQ(r.packageText(), c.text) << std::hex << c.code;
    }
}

TEST(RecordCheck, RejectsWhatWouldIndexPastATableOrDivideByZero) {
    ChipRecord good;
    good.setName("GOOD@DIP28");
    good.classWord = 1;
    good.codeSize = 32768;
    good.pageSize = 64;
    good.packetSize = 64;
    // checkRecord returns nothing for an acceptable record and a reason otherwise; the good record
    // must pass, or spoiling it would prove nothing.
    ASSERT_FALSE(checkRecord(good)) << *checkRecord(good);

    struct {
        const char* what;
        void (*spoil)(ChipRecord&);
    } const cases[] = {
        {"protocol", [](ChipRecord& r) { r.protocol = 64; }},
        {"page size", [](ChipRecord& r) { r.pageSize = 0; }},
        {"packet size", [](ChipRecord& r) { r.packetSize = 0; }},
        {"row", [](ChipRecord& r) { r.classWord = 3, r.organisation = 26; }},
        {"VCC code", [](ChipRecord& r) { r.voltages = 0x0F; }},
        {"dies", [](ChipRecord& r) { r.dies = 0x28; }},
        {"divide", [](ChipRecord& r) { r.dies = 0x08, r.codeSize = 32769; }},
        {"third area", [](ChipRecord& r) { r.thirdSize = 65537; }},
        {"timing", [](ChipRecord& r) { r.timingIndex = 200; }},
        {"ID length", [](ChipRecord& r) { r.idLength = 5; }},
        {"terminated", [](ChipRecord& r) { r.name.fill('A'); }},
        {"voltage-panel", [](ChipRecord& r) { r.variant = 6, r.familyFlags = 0xF0; }},
    };
    for (const auto& c : cases) {
        ChipRecord r = good;
        c.spoil(r);
        auto why = checkRecord(r);
        ASSERT_TRUE(why.has_value()) << c.what;
        EXPECT_NE(why->find(c.what), std::string::npos) << *why;
    }
}
