// The configuration panel's pages: which control changes which bit, what is
// disabled, and that invalid edits change nothing.
#include <gtest/gtest.h>

#include "config_editors/config_page.h"

using namespace brenvo;
using config_editors::id::FuseBits;

namespace {

catalog::ChipRecord record(uint32_t protocol, uint8_t variant, uint32_t p88 = 0) {
    catalog::ChipRecord r;
    r.protocol = protocol;
    r.variant = variant;
    r.param88 = p88;
    r.codeSize = 32 * 1024;
    r.options = catalog::opt::ConfigBits | catalog::opt::LockBits;
    return r;
}

struct Page {
    catalog::ChipRecord chip;
    engine::ConfigArea area;
    std::array<uint8_t, engine::kConfigBytes> buf{};
    explicit Page(const catalog::ChipRecord& c) : chip(c) { area.setUp(chip, buf, 1); }
    config_editors::ConfigPage page() { return config_editors::buildPage(chip, buf, area.protection, 1); }
    std::optional<std::string> tick(int id, bool on, const std::string& text = {}) {
        return config_editors::applyControl(chip, buf, area.protection, id, on, text, 1);
    }
    // The control with `id`; a default one (id 0) when the page has none.
    config_editors::PageControl control(int id) {
        for (const auto& g : page().groups)
            for (const auto& c : g.controls)
                if (c.id == id) return c;
        return {};
    }
};

}  // namespace

TEST(ConfigPage, AvrBoxesAreTickedForProgrammedFusesAndWriteTheirBit) {
    Page p(record(23, 129, 3));  // ATmega328P
    auto page = p.page();
    ASSERT_EQ(page.groups.size(), 4u);
    EXPECT_EQ(page.groups[0].title, "Fuse Low Byte");
    EXPECT_EQ(page.groups[0].value, "0x62");
    EXPECT_EQ(page.note, "Note: Bits CHECKED is Programmed as ' 0 '");
    // The low byte's last box is CKSEL0 (bit 0, which reads 0: ticked).
    const int cksel0 = FuseBits + 7;
    EXPECT_EQ(p.control(cksel0).caption, "CKSEL0");
    EXPECT_TRUE(p.control(cksel0).checked);
    EXPECT_FALSE(p.tick(cksel0, false));
    EXPECT_EQ(p.buf[0], 0x63);
    // The fourth group is the lock byte at 64: LB1 ticked clears its bit.
    EXPECT_FALSE(p.tick(FuseBits + 3 * 16 + 7, true));
    EXPECT_EQ(p.buf[64], 0xFE);
    // The extended byte's unused bits are not shown; BODLEVEL2 is its first box.
    EXPECT_EQ(p.control(FuseBits + 2 * 16 + 5).caption, "BODLEVEL2");
    EXPECT_EQ(p.control(FuseBits + 2 * 16 + 0).id, 0);
}

TEST(ConfigPage, StatusRegisterBoxesTickAtOneAndVolatileBitsAreDisabled) {
    Page p(record(3, 144));
    EXPECT_EQ(p.page().note, "Note: Bits CHECKED is Programmed as ' 1 '");
    const int sus = FuseBits + 16 + 0;  // byte 1 bit 7
    EXPECT_EQ(p.control(sus).id, sus);
    EXPECT_FALSE(p.control(sus).enabled);
    EXPECT_FALSE(p.control(FuseBits + 7).enabled);  // BUSY
    const int bp0 = FuseBits + 5;
    EXPECT_FALSE(p.tick(bp0, true));
    EXPECT_EQ(p.buf[0], 0x04);
    EXPECT_TRUE(p.control(bp0).checked);
}

TEST(ConfigPage, SectorGroupWordsAndLockBoxesWriteTheProtectionState) {
    auto chip = record(18, 149);
    chip.codeSize = 16 << 20;
    chip.param84 = 0x20;
    Page p(chip);
    auto page = p.page();
    ASSERT_EQ(page.groups[0].controls.size(), 8u);  // 128 sectors in groups of 16
    EXPECT_EQ(page.groups[0].controls[1].caption, "Group(16-31):");
    EXPECT_FALSE(p.tick(config_editors::id::SectorGroups, false, "0003"));
    EXPECT_TRUE(p.area.protection.sectorProtected(0));
    EXPECT_TRUE(p.area.protection.sectorProtected(1));
    EXPECT_EQ(p.area.protection.protectedCount(), 2u);
    // An edit that is not a complete hexadecimal value changes nothing.
    for (const char* bad : {"", "12345", "XYZ"})
        EXPECT_TRUE(p.tick(config_editors::id::SectorGroups, false, bad)) << bad;
    EXPECT_EQ(p.area.protection.protectedCount(), 2u);
    EXPECT_FALSE(p.tick(config_editors::id::LockBoxes + 1, true));
    EXPECT_EQ(p.area.protection.mode, engine::lockbit::Persistent);
}
