/*
 * Checks the NAND project's two fixed-size blocks, options and geometry. Each block is built from
 * a test chip record's defaults, probed at fixed byte offsets through the little-endian helpers,
 * then decoded and encoded again to the same bytes. A second test edits stored bytes to show which
 * values the decoders refuse outright, and which stored value they ignore in favour of the size
 * the geometry itself yields.
 */
#include <gtest/gtest.h>

#include "common/le.h"
#include "nand/project_blocks.h"
#include "nand_fixtures.h"

namespace brenvo::nand {
namespace {

TEST(NandProjectBlocks, RoundTripAtTheStoredOffsets) {
    const auto chip = test::nandRecord();
    auto g = geometryFromRecord(chip);
    auto o = defaultOptions(chip, g, "/u/UserData/NAND");
    o.badBlockMode = BadBlockMode::Replace;
    o.replaceStart = 1000;
    // Entry 30 keeps its enable flag as one byte at 960 plus the index (990) and its first number
    // as a 32-bit word at 992 plus four times the index (1112).
    o.partitions[30] = {true, 900, 1000, 50, "/u/last.bin"};
    o.vioTrim = 5;
    const auto ob = encodeOptions(o);
    ASSERT_EQ(ob.size(), kOptionsBlockBytes);
    EXPECT_EQ(le::get32(ob, 276), 2u);
    EXPECT_EQ(le::get32(ob, 280), 1000u);
    EXPECT_EQ(le::get32(ob, 992 + 4 * 30), 900u);
    EXPECT_EQ(ob[960 + 30], 1);
    EXPECT_EQ(le::get32(ob, 9832), 5u);
    // The buffer path is the folder given to defaultOptions with Flash_data.bin appended, stored
    // NUL-terminated from byte 17.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ob[17])), "/u/UserData/NAND/Flash_data.bin");
    std::string error;
    const auto back = decodeOptions(ob, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->partitions[30].file, "/u/last.bin");
    EXPECT_EQ(back->replaceStart, 1000u);
    // Encoding the decoded options again must give identical bytes, so decoding keeps everything
    // encoding wrote.
    EXPECT_EQ(encodeOptions(*back), ob);

    const auto gb = encodeGeometry(g);
    ASSERT_EQ(gb.size(), kGeometryBlockBytes);
    EXPECT_EQ(le::get16(gb, 2), 2048);
    EXPECT_EQ(le::get64(gb, 40), g.deviceBytes);
    const auto gback = decodeGeometry(gb, error);
    ASSERT_TRUE(gback) << error;
    EXPECT_EQ(gback->deviceBytes, g.deviceBytes);
    EXPECT_EQ(gback->name, g.name);
    EXPECT_EQ(optionPaths(*back).size(), 6u);  // buffer, OTP file, partitions 1-3 and 31
}

TEST(NandProjectBlocks, HostileValuesAreRefused) {
    const auto chip = test::nandRecord();
    const auto g = geometryFromRecord(chip);
    auto ob = encodeOptions(defaultOptions(chip, g, "/u"));
    std::string error;
    le::put32(ob, 276, 7);  // no such bad-block mode
    EXPECT_FALSE(decodeOptions(ob, error));
    auto gb = encodeGeometry(g);
    le::put64(gb, 40, 1);  // a stored size is never believed
    const auto kept = decodeGeometry(gb, error);
    ASSERT_TRUE(kept) << error;
    EXPECT_EQ(kept->deviceBytes, g.deviceBytes);
    le::put16(gb, 2, 3000);  // page size not a power of two
    EXPECT_FALSE(decodeGeometry(gb, error));
    gb = encodeGeometry(g);
    le::put16(gb, 8, 2);  // 2 x 65535 blocks: more than the wire can address
    le::put16(gb, 4, 65535);
    EXPECT_FALSE(decodeGeometry(gb, error));
    // A block cut to its first 100 bytes is refused on its length alone.
    EXPECT_FALSE(decodeGeometry(std::span<const uint8_t>(gb).first(100), error));
}

}  // namespace
}  // namespace brenvo::nand
