// The rules of the operation engine that need no programmer: the percent
// and speed texts, the transfer plan, and the dialog's area boxes.
#include <gtest/gtest.h>

#include "engine/area_boxes.h"
#include "engine/operation.h"
#include "engine/transfer_plan.h"

using namespace brenvo;
using namespace brenvo::engine;

namespace {

TEST(EngineTexts, PercentAndSpeed) {
    struct P {
        uint64_t done, total;
        const char* text;
    };
    for (const P& p : {P{0, 0, "0.00%"}, P{1, 3, "33.33%"}, P{5, 5, "100.00%"}, P{6, 5, "100.00%"},
                       P{1234, 10000, "12.34%"}, P{1, 1000, "0.10%"}})
        EXPECT_EQ(formatPercent(p.done, p.total), p.text) << p.done << "/" << p.total;
    struct S {
        uint64_t bytes, ms;
        const char* text;
    };
    for (const S& s : {S{999000, 1000, "999 KB/S"}, S{1000000, 1000, "1.000 MB/S"}, S{53123000, 1000, "53.123 MB/S"},
                       S{4096, 0, "4.096 MB/S"}})  // under a millisecond counts as one, never divides by zero
        EXPECT_EQ(speedText(s.bytes, s.ms), s.text);
    EXPECT_EQ(secondsText(12345), "12.345");
}

catalog::ChipRecord chip(uint32_t code, uint16_t page, uint16_t packet) {
    catalog::ChipRecord c;
    c.protocol = 7;
    c.codeSize = code;
    c.pageSize = page;
    c.packetSize = packet;
    c.setName("TEST@DIP28");
    return c;
}

TEST(TransferPlan, PacketsDiesRangeAndDataArea) {
    auto one = makeTransferPlan(chip(65536, 64, 40000), {});
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.readPacket, 64u);
    EXPECT_EQ(one.writePacket, kMaxWritePacket);  // capped
    EXPECT_EQ(one.writeWord, 40000u);             // the uncapped word still goes on the wire
    ASSERT_EQ(one.regions.size(), 1u);
    EXPECT_EQ(one.regions[0], (TransferRegion{0, 65536, 0}));

    auto twoDies = chip(1 << 20, 256, 256);
    twoDies.dies = 0x08;  // multi-die, 2 << 0
    auto p2 = makeTransferPlan(twoDies, {});
    ASSERT_EQ(p2.regions.size(), 2u);
    EXPECT_TRUE(p2.multiDie);
    EXPECT_EQ(p2.regions[1], (TransferRegion{0, 1u << 19, 1u << 19}));

    auto eight = twoDies;
    eight.dies = 0x28;  // 2 << 2 = 8 dies: more than the plan can hold
    EXPECT_FALSE(makeTransferPlan(eight, {}).ok());
    EXPECT_FALSE(makeTransferPlan(chip(4096, 0, 64), {}).ok());  // no packet size: nothing to divide by

    OperationOptions range;
    range.partialRange = true;
    range.rangeStart = 0x100;
    range.rangeEnd = 0x2FF;
    auto part = makeTransferPlan(chip(4096, 64, 64), range);
    ASSERT_EQ(part.regions.size(), 1u);
    EXPECT_EQ(part.regions[0], (TransferRegion{0x100, 0x200, 0x100}));

    auto data = chip(4096, 64, 64);
    data.dataSize = 100;
    auto pd = makeTransferPlan(data, {});
    EXPECT_EQ(pd.dataBlock, 64u);
    EXPECT_EQ(pd.dataStep, 64u);
    data.options |= catalog::opt::DataStartFrom84;
    data.param84 = 0x2100;
    EXPECT_EQ(makeTransferPlan(data, {}).dataStart, 0x2100u);

    // Serial flash takes its data area from the family flags.
    auto spi = chip(1 << 20, 256, 256);
    spi.protocol = 3;
    spi.dataSize = 768;
    struct Row {
        uint32_t nibble, d1, d2, d3;
    };
    for (const Row& r : {Row{0x20, 256, 4096, 4096}, Row{0x40, 256, 256, 256}, Row{0x10, 256, 0x1200, 256},
                         Row{0x00, 256, 0, 256}}) {
        spi.familyFlags = r.nibble;
        spi.param84 = 0x12;
        auto p = makeTransferPlan(spi, {});
        EXPECT_EQ(std::make_tuple(p.dataBlock, p.dataStart, p.dataStep), std::make_tuple(r.d1, r.d2, r.d3))
            << std::hex << r.nibble;
    }
}

TEST(AreaBoxes, FollowTheChipAndTheOperation) {
    auto mcu = chip(8192, 64, 64);
    mcu.protocol = 23;
    mcu.dataSize = 512;
    mcu.options = catalog::opt::LockBits | catalog::opt::UserId | catalog::opt::ConfigBits | catalog::opt::LockUnreadable;
    RememberedAreas r;
    r.resetForChip(mcu);
    EXPECT_TRUE(r.data && r.userId && r.config);
    EXPECT_FALSE(r.lock);  // never ticked for the user

    // Shown, but never ticked by selection: lock bits (locking a part is
    // the user's choice). The configuration area is offered and ticked.
    auto program = areaBoxes(mcu, OperationCode::Program, r, false, false, 1);
    EXPECT_TRUE(program.lock.shown && program.lock.enabled);
    EXPECT_FALSE(program.lock.checked);
    EXPECT_TRUE(program.config.shown && program.config.enabled && program.config.checked);

    auto read = areaBoxes(mcu, OperationCode::Read, r, false, false, 1);
    EXPECT_TRUE(read.code.checked && read.data.checked && read.data.shown);
    EXPECT_EQ(read.data.caption, "EEPROM");
    EXPECT_FALSE(read.lock.enabled);  // cannot be read back
    EXPECT_FALSE(read.lock.checked);
    EXPECT_FALSE(read.third.shown);

    // Blank check covers the code and data areas only.
    auto blank = areaBoxes(mcu, OperationCode::BlankCheck, r, false, false, 1);
    EXPECT_FALSE(blank.userId.checked || blank.userId.enabled || blank.lock.checked || blank.config.checked);

    auto erase = areaBoxes(mcu, OperationCode::Erase, r, false, false, 1);
    EXPECT_FALSE(erase.code.shown || erase.data.shown || erase.lock.shown);
    EXPECT_FALSE(erase.rangeShown);

    RememberedAreas codeOnly = r;
    codeOnly.data = false;
    auto codeProgram = areaBoxes(mcu, OperationCode::Program, codeOnly, false, false, 1);
    EXPECT_TRUE(codeProgram.code.checked);
    EXPECT_FALSE(codeProgram.data.checked);
    auto locked = areaBoxes(mcu, OperationCode::Program, r, true, true, 1);
    EXPECT_FALSE(locked.code.enabled || locked.data.enabled);

    auto sram = chip(8192, 64, 64);
    sram.protocol = 39;
    auto test = areaBoxes(sram, OperationCode::Test, r, false, false, 1);
    EXPECT_TRUE(test.memoryTest);
    EXPECT_EQ(test.data.caption, "Data Bus");
    EXPECT_EQ(test.lock.caption, "Unit");
    EXPECT_FALSE(test.userId.checked);

    OperationOptions o;
    applyAreaBoxes(read, o);
    EXPECT_TRUE(o.areaCode && o.areaData && !o.areaLock && !o.areaThird);
}

}  // namespace
