// The begin-transaction block against its byte table, field by field.
#include <gtest/gtest.h>

#include "catalog/timing_table.h"
#include "common/le.h"
#include "link/begin_block.h"

using namespace brenvo;
using namespace brenvo::link;
using catalog::ChipRecord;

namespace {

// Every field holds a value of its own so a misplaced byte shows.
ChipRecord distinctRecord(uint32_t protocol) {
    ChipRecord r;
    r.protocol = protocol;
    r.algorithm = 0x17;
    r.classWord = 0x80000001;  // class 1, host bits 2
    r.organisation = 0x92;
    r.param53 = 0x3C;
    r.codeSize = 0x00123456;
    r.dataSize = 0x00AB1234;
    r.thirdSize = 0x00CD5678;
    r.variant = 0x85;
    r.param69 = 0x69;
    r.pageSize = 0x0200;
    r.packetSize = 0x1000;
    r.voltages = 0x61;  // VPP 12.50 V, VCC 3.30 V
    r.dies = 0x18;
    r.timingIndex = 0;
    r.familyFlags = 0xAABBCC42;
    r.param84 = 0x11228484;
    r.param88 = 0x33448888;
    r.param104 = 0x01040104;
    r.package = 0x28000B05;
    r.options = 0x01230010;
    return r;
}

RunSettings distinctRun() {
    RunSettings s;
    s.interfaceByte = iface::IcspProgrammerPower;
    s.runtimeA = 0xA0A0A0A0;
    s.runtimeB = 0xB0B0B0B0;
    s.runtimeC = 0xC0C0C0C0;
    s.runtimeD = 0xD0D0D0D0;
    s.operationOption7 = 0x77;
    s.vccLimit = 7;
    s.clockChoice = 10;  // AND 7 = 2
    s.runtimeBytes = {9, 8, 7, 6, 5};
    return s;
}

// One expected field of the block: its offset, its width of 1, 2 or 4 bytes, and its value.
struct Field {
    size_t offset;
    size_t size;
    uint32_t expected;
};

void expectFields(const BeginBlock& b, std::initializer_list<Field> fields) {
    for (const auto& f : fields) {
        // A size of 1 reads the byte directly, 2 reads it as little-endian 16-bit, and anything
        // else as little-endian 32-bit.
        uint32_t v = f.size == 1 ? b[f.offset] : f.size == 2 ? le::get16(b, f.offset) : le::get32(b, f.offset);
        EXPECT_EQ(v, f.expected) << "offset " << f.offset;
    }
}

TEST(BeginBlock, EveryCommonFieldComesFromItsRecordOffset) {
    auto r = buildBeginBlock(distinctRecord(7), distinctRun());
    ASSERT_TRUE(r.ok()) << r.error;
    // The 16-bit fields take the low half of wider record fields: dataSize 0x00AB1234 gives 0x1234
    // at 8, param84 gives 0x8484 at 10, param88 gives 0x8888 at 12 and thirdSize gives 0x5678 at
    // 14. Voltages 0x61 split into 0x01 at 21 and 0x60 at 22, and the clock choice 10 becomes 2 at
    // 62 and selects the clock word at 96. vccLimit lands at 52, param53 at 63, and the five
    // run-time bytes at 100 to 104.
    expectFields(r.block, {
                              {0, 1, 0x03},        {1, 1, 7},           {2, 1, 0x92},        {3, 1, 0x81},
                              {4, 1, 0x61},        {5, 1, 0x42},        {6, 1, 0x85},        {7, 1, 0x17},
                              {8, 2, 0x1234},      {10, 2, 0x8484},     {12, 2, 0x8888},     {14, 2, 0x5678},
                              {16, 4, 0x00123456}, {20, 1, 0x18},       {21, 1, 0x01},       {22, 1, 0x60},
                              {23, 1, 0},          {24, 4, 0xA0A0A0A0}, {28, 4, 0xB0B0B0B0}, {32, 4, 0xC0C0C0C0},
                              {36, 4, 0xD0D0D0D0}, {40, 4, 0x28000B05}, {44, 4, 0x0200},     {48, 4, 0x01040104},
                              {52, 2, 7},          {54, 2, 0x69},       {56, 4, 0x01230010}, {60, 1, 0},
                              {61, 1, 0},          {62, 1, 2},          {63, 1, 0x3C},       {96, 4, 0x100E3B2F},
                              {100, 1, 9},         {101, 1, 8},         {102, 1, 7},         {103, 1, 6},
                              {104, 1, 5},
                          });
    // timingIndex 0 leaves the timing area at 64 to 95 empty, and byte 61 stays 0.
    for (size_t i = 64; i < 96; ++i) EXPECT_EQ(r.block[i], 0) << i;
    // Nothing is written after the run-time bytes, up to the end of the 128-byte block.
    for (size_t i = 105; i < 128; ++i) EXPECT_EQ(r.block[i], 0) << i;
}

TEST(BeginBlock, SupplyByteSplit) {
    struct Case {
        uint8_t voltages;
        uint32_t protocol;
        uint8_t at21, at22;
    };
    // Normally the low nibble goes to byte 21 and the high nibble, left in place, to byte 22. Some
    // codes from 0xF0 up go whole into byte 22 with 21 cleared, and protocol 45 splits even those:
    // 0xF2 gives 0x02 and 0xF0.
    const Case cases[] = {
        {0x61, 7, 0x01, 0x60},  // nibbles
        {0xEF, 7, 0x0F, 0xE0},  // just below the whole-byte codes
        {0xF2, 7, 0x00, 0xF2},  // VPP 21 V goes whole
        {0xF1, 7, 0x00, 0xF1},  // VPP 25 V
        {0xF3, 7, 0x00, 0x70},  // 12.75 V has no wire code: 13.00 V, within its tolerance
        {0xF2, 45, 0x02, 0xF0}, // NAND always splits
    };
    for (const auto& c : cases) {
        auto rec = distinctRecord(c.protocol);
        rec.voltages = c.voltages;
        // Empty run settings are enough, since only the supply bytes are checked.
        auto r = buildBeginBlock(rec, {});
        EXPECT_EQ(r.block[21], c.at21) << int(c.voltages) << " protocol " << c.protocol;
        EXPECT_EQ(r.block[22], c.at22) << int(c.voltages) << " protocol " << c.protocol;
    }
}

TEST(BeginBlock, ClockWordIsPickedByTheLowThreeBitsOfTheChoice) {
    // All 16 choices are tried so the wrap is seen: choice 10 and choice 2 both pick
    // kClockWords[2].
    for (uint8_t choice = 0; choice < 16; ++choice) {
        RunSettings s;
        s.clockChoice = choice;
        auto r = buildBeginBlock(distinctRecord(3), s);
        EXPECT_EQ(le::get32(r.block, 96), kClockWords[choice & 7]) << int(choice);
    }
    // The two ends of the clock table are pinned to their values.
    EXPECT_EQ(kClockWords[0], 0x13114A0Eu);
    EXPECT_EQ(kClockWords[7], 0x1104133Bu);
}

TEST(BeginBlock, TimingEntryGoesInWordOrder014523) {
    auto rec = distinctRecord(7);
    rec.timingIndex = 3;
    // Index 3 is used so the entry's words are non-zero and the block is not the empty case of
    // index 0.
    auto r = buildBeginBlock(rec, {});
    ASSERT_TRUE(r.ok());
    const auto& e = catalog::timingTable()[3];
    // Byte 61 becomes 1 when a timing entry is written.
    EXPECT_EQ(r.block[61], 1);
    const size_t order[] = {0, 1, 4, 5, 2, 3};
    // The six words fill 64 to 87 in entry order 0, 1, 4, 5, 2, 3.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(le::get32(r.block, 64 + 4 * i), e[order[i]]) << i;
}

TEST(BeginBlock, TimingIndexBeyondTheTableIsRefused) {
    auto rec = distinctRecord(7);
    // An index equal to the table size, one past the last entry, is refused instead of read.
    rec.timingIndex = uint8_t(catalog::timingTable().size());
    auto r = buildBeginBlock(rec, {});
    EXPECT_FALSE(r.ok());
}

TEST(BeginBlock, ProtocolContents) {
    RunSettings s = distinctRun();
    // Protocol 5: run-time D is the operation option byte 7.
    EXPECT_EQ(le::get32(buildBeginBlock(distinctRecord(5), s).block, 36), 0x77u);
    // Protocol 18: [84] at 24.
    EXPECT_EQ(le::get32(buildBeginBlock(distinctRecord(18), s).block, 24), 0x11228484u);
    // Protocol 45: geometry code at 40, option words at 24 and 28.
    s.nand = RunSettings::Nand{0x00450045, 0x24242424, 0x28282828};
    auto nand = buildBeginBlock(distinctRecord(45), s).block;
    // The run-time word at 32 still comes from runtimeC, so protocol 45 replaces only 24, 28 and
    // 40.
    expectFields(nand, {{40, 4, 0x00450045}, {24, 4, 0x24242424}, {28, 4, 0x28282828}, {32, 4, 0xC0C0C0C0}});
    // Protocol 49: eMMC options at 21, 24..36 and the word at 12; 22 cleared.
    s.emmc = RunSettings::Emmc{0x06, 0x1212, 1, 2, 3, 4};
    auto emmc = buildBeginBlock(distinctRecord(49), s).block;
    expectFields(emmc, {{21, 1, 6}, {22, 1, 0}, {12, 2, 0x1212}, {24, 4, 1}, {28, 4, 2}, {32, 4, 3}, {36, 4, 4}});
    // Protocol 52: a row of the family table by [104].
    auto rec52 = distinctRecord(52);
    // param104 picks the row of the protocol 52 table.
    rec52.param104 = 2;
    auto fam = buildBeginBlock(rec52, s);
    ASSERT_TRUE(fam.ok());
    const auto& row = protocol52Table()[2];
    expectFields(fam.block, {{24, 4, row.words[0]}, {28, 4, row.words[1]}, {32, 4, row.words[2]},
                             {36, 4, row.words[3]}, {60, 1, row.byte60}});
    // The distinct value 0x01040104 is past the end of that table, so the build fails.
    rec52.param104 = 0x01040104;
    EXPECT_FALSE(buildBeginBlock(rec52, s).ok());
}

TEST(BeginBlock, FamilyRoutineRunsOnlyForItsProtocols) {
    RunSettings s;
    // The routine marks byte 127, which the block builder leaves zero on its own.
    s.familyRoutine = [](BeginBlock& b) { b[127] = 0xEE; };
    // In these cases the routine runs for protocols 3, 15, 18 and 20 and not for 1, 7 and 45.
    for (uint32_t p : {3u, 15u, 18u, 20u}) EXPECT_EQ(buildBeginBlock(distinctRecord(p), s).block[127], 0xEE) << p;
    for (uint32_t p : {1u, 7u, 45u}) EXPECT_EQ(buildBeginBlock(distinctRecord(p), s).block[127], 0) << p;
}

}  // namespace
