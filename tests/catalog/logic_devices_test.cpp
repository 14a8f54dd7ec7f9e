// The programmable-logic device table: the fuse numbers of rows and bits as
// the devices' maps have them, and which devices the routines can carry whole.
#include <gtest/gtest.h>

#include "catalog/logic_devices.h"

using namespace brenvo::catalog;

namespace {

ChipRecord pld(uint8_t type, uint32_t fuses, uint32_t familyFlags = 0) {
    ChipRecord r;
    r.classWord = uint32_t(DeviceClass::Pld);
    r.organisation = type;
    r.codeSize = fuses;
    r.familyFlags = familyFlags;
    return r;
}

TEST(LogicDevices, RowsAndBitsGiveTheFuseNumbersOfTheMap) {
    struct Case {
        uint8_t type;
        uint32_t row, bit, fuse;
    } cases[] = {
        {1, 0, 0, 0},      {1, 31, 63, 63 * 32 + 31},  // GAL16V8: 32 rows of 64 product-term bits
        {8, 43, 131, 5807},                             // GAL22V10: the last main-array fuse
        {16, 5, 85, 8820 + 5}, {16, 5, 170, 14280 + 5}, {19, 0, 84, 84 * 84},  // ATF750 column map
    };
    for (const auto& c : cases) EXPECT_EQ(logicDevice(c.type)->mainFuse(c.row, c.bit), c.fuse) << int(c.type);
    const LogicDevice& small = *logicDevice(7);
    EXPECT_EQ(small.signatureBits(), 40u);
    EXPECT_EQ(small.signatureFuse + small.signatureBits() - 1, 1670u);
}

TEST(LogicDevices, ArchitectureRowsStartAsTheDevicesSendThem) {
    struct Case {
        uint8_t type;
        std::vector<uint32_t> first;
        uint32_t last;
    } cases[] = {
        {1, {2128, 2129, 2130}, 2191},        {2, {2048, 2049, 2050, 2051, 2193, 2120}, 2055},
        {3, {3457, 3456, 3459, 3458}, 3474},  {16, {14364, 14367, 14370}, 14393},
        {20, {71552, 71556, 71560}, 71647},   {5, {2560, 2561, 2562, 2563, 2705, 2632}, 2567},
    };
    for (const auto& c : cases) {
        const auto list = logicDevice(c.type)->configFuses;
        ASSERT_EQ(list.size(), size_t(logicDevice(c.type)->configRows) * logicDevice(c.type)->bitsPerConfigRow);
        EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), list.begin())) << int(c.type);
        EXPECT_EQ(list.back(), c.last) << int(c.type);
    }
    EXPECT_EQ(logicDevice(16)->zeroConfigRows(), 4u);
    EXPECT_EQ(logicDevice(20)->zeroConfigRows(), 4u);
    EXPECT_EQ(logicDevice(8)->zeroConfigRows(), 0u);
}

TEST(LogicDevices, OnlyMapsTheRowsCarryWholeAreHandled) {
    struct Case {
        ChipRecord chip;
        bool complete;
    } cases[] = {
        {pld(1, 2194), true},  {pld(2, 2194), true},  {pld(3, 3540), true}, {pld(4, 2706), true},
        {pld(5, 2706), true},  {pld(6, 3274), true},  {pld(7, 1671), true}, {pld(8, 5892), true},
        {pld(9, 6432), true},  {pld(16, 14394), true},
        {pld(15, 2195), false},             // its last fuse needs the single-fuse row
        {pld(15, 2195, 1u << 4), true},
        {pld(8, 5892, 1u << 6), false},     // no UES row: the UES fuses of the map go nowhere
        {pld(10, 8294), false},             // fuses between the AND array and the architecture bits
        {pld(23, 16808), false},            // no rows at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(logicMapComplete(c.chip), c.complete) << int(c.chip.organisation) << " " << c.chip.familyFlags;
    EXPECT_EQ(logicDeviceMismatch(pld(8, 5892)), "");
    EXPECT_NE(logicDeviceMismatch(pld(8, 2194)), "");
    EXPECT_NE(logicDeviceMismatch(pld(26, 100)), "");
}

}  // namespace
