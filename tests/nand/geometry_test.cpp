/*
 * Checks how a NAND catalogue record, built by nandRecord from a RecordSpec, becomes a geometry,
 * and what is derived from it. This covers address mode, supply index and nibble, adapter and
 * algorithm codes, the chip state for serial parts, the geometry packet, clocks, the printed
 * summary, the size refusal and new-chip options. Unset RecordSpec fields give, per the printed
 * summary, a 2048 + 64 byte page, 64 pages per block, 1024 blocks and one chip enable.
 */
#include <gtest/gtest.h>

#include "common/le.h"
#include "nand/geometry.h"
#include "nand/options.h"
#include "nand_fixtures.h"

namespace brenvo::nand {
namespace {

using test::nandRecord;
using test::RecordSpec;

TEST(NandGeometry, ReadsTheCatalogueRecord) {
    RecordSpec s;
    s.id = 0x4015009501F1ECull;  // seven bytes: the ID word runs on into offset 96
    s.idLength = 7;
    // From the option tables below, bit 31 marks switchable ECC, bit 27 the unlock variant, and
    // bit 22 the sequence flag of the adapter table.
    s.flags104 = 1u << 31 | 1u << 28 | 1u << 27 | 1u << 22;
    const auto g = geometryFromRecord(nandRecord(s));
    EXPECT_EQ(g.pageSize, 2048);
    EXPECT_EQ(g.spareSize, 64);
    EXPECT_EQ(g.pagesPerBlock, 64);
    EXPECT_EQ(g.blocksPerCe, 1024);
    EXPECT_EQ(g.ceCount, 1);
    // Block and device sizes count spare bytes: 64 pages of 2048 + 64 = 2112 bytes each.
    EXPECT_EQ(g.blockBytes, 64u * 2112);
    EXPECT_EQ(g.deviceBytes, 1024ull * 64 * 2112);
    EXPECT_EQ(g.vccIndex, 3u);
    EXPECT_EQ(g.flags, gflag::UnlockVariant | gflag::OtpBySequence);
    EXPECT_TRUE(g.eccCapable);
    EXPECT_TRUE(g.driveStrengthStep);
    EXPECT_FALSE(g.eccViaFeature90);
    // idBytes lists the ID lowest byte first, idLength bytes long, so an ID ending in F1EC starts
    // with 0xEC, 0xF1.
    EXPECT_EQ(g.idBytes(), (std::vector<uint8_t>{0xEC, 0xF1, 0x01, 0x95, 0x00, 0x15, 0x40}));
    EXPECT_EQ(g.name, "K9F1G08U0E@TSOP48");
}

// Pages per chip enable above 65536 need one more row-address cycle. The
// case of exactly 65536 pages needs none: 16 row bits address them all.
TEST(NandGeometry, AddressModeFollowsPageSizeAndPagesPerCe) {
    struct Case {
        uint16_t page;
        uint32_t pagesPerBlock, blocks, mode;
    } cases[] = {
        {512, 32, 1024, 0}, {512, 32, 2048, 0}, {512, 32, 4096, 2},
        {2048, 64, 1024, 1}, {2048, 64, 2048, 3}, {4096, 128, 4096, 3},
    };
    // Every row fits mode = 1 for pages above 512 bytes, plus 2 for more than 65536 pages per CE.
    // For example, 512 x 32 x 4096 = 131072 pages gives 2, 2048 x 64 x 1024 = 65536 gives 1, and
    // 2048 x 64 x 2048 gives 3.
    for (const auto& c : cases)
        EXPECT_EQ(addressModeFor(c.page, c.pagesPerBlock, c.blocks), c.mode) << c.page << " " << c.blocks;
}

TEST(NandGeometry, SupplyCodesGiveTheVccIndexAndBackTheBeginNibble) {
    struct Case {
        uint8_t supply;
        uint32_t index;
        uint8_t nibble;
    } cases[] = {{1, 3, 1}, {8, 2, 8}, {7, 1, 7}, {6, 0, 6}, {0, 2, 8}, {5, 2, 8}};
    // Supply codes 1, 8, 7 and 6 give indexes 3, 2, 1 and 0 and come back as the same nibble;
    // codes 0 and 5 fall to index 2, so they come back as 8.
    for (const auto& c : cases) {
        RecordSpec s;
        s.supply = c.supply;
        const auto g = geometryFromRecord(nandRecord(s));
        EXPECT_EQ(g.vccIndex, c.index) << int(c.supply);
        EXPECT_EQ(supplyNibble(g.vccIndex), c.nibble) << int(c.supply);
    }
}

TEST(NandGeometry, AdapterAndAlgorithmCodesFollowBusSupplyPackageAndPins) {
    struct Case {
        bool bus16;
        uint8_t supply;
        uint32_t package;
        uint8_t algorithm;  // in the record: 0x66 means old pins
        bool seq;
        uint8_t adapter, wantAlgorithm;
    } cases[] = {
        {true, 6, package::Tsop48, 0x15, false, 0xB5, 0x85},  {true, 6, package::Tsop48, 0x15, true, 0xB5, 0xE9},
        {true, 6, package::Tsop48, 0x86, true, 0xB5, 0x86},   {true, 1, package::Bga63, 0xBB, false, 0xB6, 0xBB},
        {false, 1, package::Tsop48, 0x66, true, 0xB2, 0xE3},  {false, 6, package::Bga63, 0x15, false, 0xB4, 0xC5},
        {false, 1, 0x88000000, 0x42, false, 0xB2, 0x42},  // another package keeps its codes
    };
    // With a 16-bit bus, supply 6 and TSOP48 the adapter is 0xB5 in every row, but the algorithm
    // follows the sequence flag and the record's code. 0x15 becomes 0x85 without the flag and 0xE9
    // with it, while 0x86 is kept. In the 8-bit TSOP48 row, 0x66 with the flag becomes 0xE3.
    for (const auto& c : cases) {
        RecordSpec s;
        s.organisation = c.bus16 ? 0x80 : 0;
        s.supply = c.supply;
        s.package = c.package;
        s.algorithm = c.algorithm;
        s.flags104 = c.seq ? 1u << 22 : 0;
        auto g = geometryFromRecord(nandRecord(s));
        // The expected codes are read after this call, not straight from geometryFromRecord.
        recomputeAdapterCodes(g);
        EXPECT_EQ(g.adapterCode, c.adapter) << int(c.algorithm);
        EXPECT_EQ(g.algorithmCode, c.wantAlgorithm) << int(c.algorithm);
    }
}

TEST(NandGeometry, SerialPartGainsItsOptionAndAdapterBits) {
    RecordSpec s;
    s.organisation = 0x20;
    s.package = 0x88000000;
    auto chip = nandRecord(s, "W25N01GV@WSON8");
    const auto g = geometryFromRecord(chip);
    ASSERT_TRUE(g.spiNand());
    // applyToChipState writes into chip: 0x500 is ORed into the package word, options gain
    // 0x100000 and 0x800, the code size becomes one block's bytes and the third area becomes 32
    // bytes.
    applyToChipState(g, chip);
    EXPECT_EQ(chip.package, 0x88000500u);
    EXPECT_TRUE(chip.options & 0x100000);
    EXPECT_TRUE(chip.options & 0x800);
    EXPECT_EQ(chip.codeSize, g.blockBytes);
    EXPECT_EQ(chip.thirdSize, 32u);
}

TEST(NandGeometry, GeometryPacketLayout) {
    RecordSpec s;
    s.flags104 = 1u << 30;
    auto g = geometryFromRecord(nandRecord(s));
    const auto p = geometryPacket(g, defaultClockIndex(g));
    // Multi-byte fields are little-endian: 2048 is 0x00, 0x08 and 1024 is 0x00, 0x04. Every byte
    // past the first 40 is zero.
    const std::array<uint8_t, 40> want{
        0x02, 0, 0, 0, 0, 0, 0, 0,           // command
        0x40, 0x00, 0x00, 0x08, 0x00, 0x04,  // spare 64, page 2048, blocks 1024
        0x40, 0x00, 0x01, 0x00, 0x01, 0x00,  // 64 pages, one CE, one RB
        0x01, 0, 0, 0,                       // address mode 1
        0x08, 0, 0, 0,                       // 8 pages per transfer at 2048
        0x00, 0, 0, 0,                       // 8-bit bus
        0x00, 0x00, 0x00, 0x01,              // flags, speed, lines, programmer flag
        0x3B, 0x4F, 0x15, 0x27,              // parallel timing word 3 (0x27154F3B)
    };
    EXPECT_TRUE(std::equal(want.begin(), want.end(), p.begin()));
    EXPECT_TRUE(std::all_of(p.begin() + 40, p.end(), [](uint8_t b) { return b == 0; }));
}

TEST(NandGeometry, ClockDefaultsAndLists) {
    RecordSpec small;
    small.page = 512;
    // A 512-byte page defaults to clock index 1 and the default 2048-byte page to 3 of five names.
    // A serial part (organisation 0x10) defaults to 4, with "60  MHZ" last.
    EXPECT_EQ(defaultClockIndex(geometryFromRecord(nandRecord(small))), 1u);
    const auto big = geometryFromRecord(nandRecord());
    EXPECT_EQ(defaultClockIndex(big), 3u);
    EXPECT_EQ(clockNames(big).size(), 5u);
    RecordSpec serial;
    serial.organisation = 0x10;
    const auto spi = geometryFromRecord(nandRecord(serial));
    EXPECT_EQ(defaultClockIndex(spi), 4u);
    EXPECT_EQ(clockNames(spi).back(), "60  MHZ");
    EXPECT_EQ(timingWord(spi, 0), 0x0808230Eu);
}

TEST(NandGeometry, PrintedGeometry) {
    const auto lines = geometryLines(geometryFromRecord(nandRecord()));
    // Main and spare parts print separately: 64 x 2048 = 128KB and 64 x 64 = 4KB per block, and
    // 1024 blocks give 128MB and 4096KB.
    const std::vector<std::string> want{
        "       PageSize :  2048",       "      SpareSize :  64",         "Pages Per Block :  64",
        "    Blocks Size :  128KB + 4KB", "   Total Blocks :  1024",      "    Device Size :  128MB + 4096KB",
        "      Bus Width :  8",          "       nCE# Pin :  1",          "       nRB# PIN :  1",
        ""};
    EXPECT_EQ(lines, want);
    RecordSpec huge;  // 8 GiB of main bytes: sizes beyond 32 bits
    huge.page = 8192;
    huge.spare = 448;
    huge.pagesPerBlock = 256;
    huge.blocksPerCe = 4096;
    // 8192 x 256 x 4096 is 8 GiB of main bytes, and 448 x 256 x 4096 is 448 MiB of spare.
    EXPECT_EQ(geometryLines(geometryFromRecord(nandRecord(huge)))[5], "    Device Size :  8GB + 448MB");
    RecordSpec tiny;
    tiny.page = 512;
    tiny.spare = 16;
    tiny.pagesPerBlock = 32;
    tiny.blocksPerCe = 64;
    const auto t = geometryLines(geometryFromRecord(nandRecord(tiny)));
    // A block is 512 x 32 = 16KB with 16 x 32 = 512B of spare, and 64 blocks give 1024KB and 32KB.
    EXPECT_EQ(t[3], "    Blocks Size :  16KB + 512B");
    EXPECT_EQ(t[5], "    Device Size :  1024KB + 32KB");
}

TEST(NandGeometry, ChipsBeyondSixteenBitBlockNumbersAreRefused) {
    RecordSpec s;
    s.blocksPerCe = 32768;
    s.ce = 2;
    // 32768 blocks on 2 chip enables make 65536 blocks, which is still accepted; 4 enables make
    // 131072, which is refused with that count. Zero pages per block is refused too.
    EXPECT_EQ(geometryRefusal(geometryFromRecord(nandRecord(s)), 1), "");
    s.ce = 4;
    EXPECT_NE(geometryRefusal(geometryFromRecord(nandRecord(s)), 1).find("131072 blocks"), std::string::npos);
    s.pagesPerBlock = 0;
    EXPECT_NE(geometryRefusal(geometryFromRecord(nandRecord(s)), 1), "");
}

TEST(NandOptions, DefaultsOfANewlySelectedChip) {
    struct Case {
        uint16_t page;
        uint32_t flags104;
        uint8_t organisation;
        uint32_t ecc, bitFlip;
        bool internalEcc;
    } cases[] = {
        {2048, 0, 0, 3, 3, false},
        {4096, 0, 0, 4, 4, false},
        {2048, 5u << 24, 0, 5, 5, false},
        {2048, 1u << 31, 0, 3, 3, false},           // switchable ECC, but not a serial/unlock part
        {2048, 1u << 31, 0x10, 3, 6, true},          // serial with switchable ECC
        {2048, 1u << 31 | 1u << 27, 0, 3, 6, true},  // unlock variant
    };
    // flags104 of 5u << 24 sets both the ECC requirement and the bit-flip level to 5, and internal
    // ECC sets the level to 6, the disabled level of the bit-flip tests. Every row also expects
    // trims 2 and 5 from the record's 0x81 and 0x02, HardCopy mode, the buffer file in the given
    // folder, and index 30's file named Part_31.
    for (const auto& c : cases) {
        RecordSpec s;
        s.page = c.page;
        s.flags104 = c.flags104;
        s.organisation = c.organisation;
        s.vccTrim = 0x81;
        s.vioTrim = 0x02;
        const auto chip = nandRecord(s);
        const auto o = defaultOptions(chip, geometryFromRecord(chip), "/u/UserData/NAND");
        EXPECT_EQ(o.eccRequirement, c.ecc);
        EXPECT_EQ(o.bitFlipLevel, c.bitFlip);
        EXPECT_EQ(o.internalEcc, c.internalEcc);
        EXPECT_EQ(o.vccTrim, 2u);
        EXPECT_EQ(o.vioTrim, 5u);
        EXPECT_EQ(o.badBlockMode, BadBlockMode::HardCopy);
        EXPECT_EQ(o.bufferFilePath, "/u/UserData/NAND/Flash_data.bin");
        EXPECT_EQ(o.partitions[2].end, 256u);
        EXPECT_EQ(o.partitions[30].file, "/u/UserData/NAND/Part_31.bin");
        EXPECT_FALSE(o.partitions[3].enabled);
    }
}

TEST(NandOptions, InternalEccDisablesAndRestoresTheBitFlipLevel) {
    NandOptions o;
    o.bitFlipLevel = 2;
    uint32_t saved = 0;
    // setInternalEcc(true) stores the level in saved and sets kBitFlipDisable;
    // setInternalEcc(false) restores saved, so both calls need the same variable.
    setInternalEcc(o, true, saved);
    EXPECT_EQ(o.bitFlipLevel, kBitFlipDisable);
    setInternalEcc(o, false, saved);
    EXPECT_EQ(o.bitFlipLevel, 2u);
}

}  // namespace
}  // namespace brenvo::nand
