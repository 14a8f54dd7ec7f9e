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
    ASSERT_EQ(page.groups.size(), 5u);  // three fuse bytes, the lock byte, calibration
    EXPECT_EQ(page.groups[0].title, "Fuse Low Byte");
    EXPECT_EQ(page.groups[4].title, "Calibration Byte Programming");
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

TEST(ConfigPage, LockRadiosSetTheLockBitsTheirCaptionsName) {
    namespace id = config_editors::id;
    // AVR: LB2 and LB1 only; the boot-lock bits keep what their boxes say.
    Page avr(record(23, 129, 3));
    avr.buf[64] = 0xEF;  // BLB02 programmed
    struct Case {
        int radio;
        uint8_t lock;
    };
    for (const Case c : {Case{id::AvrLockRadios + 1, 0xEE}, Case{id::AvrLockRadios + 2, 0xEC},
                         Case{id::AvrLockRadios, 0xEF}}) {
        EXPECT_FALSE(avr.tick(c.radio, true));
        EXPECT_EQ(avr.buf[64], c.lock) << c.radio;
        EXPECT_TRUE(avr.control(c.radio).checked);
    }
    // A radio being cleared (its neighbour chosen) changes nothing itself.
    EXPECT_TRUE(avr.tick(id::AvrLockRadios + 2, false));
    EXPECT_EQ(avr.buf[64], 0xEF);
    // MCS-51: the whole byte, counted down on the 20-pin parts.
    auto big = record(26, 135);
    Page mcs(big);
    EXPECT_TRUE(mcs.control(id::Mcs51LockRadios).checked);
    EXPECT_FALSE(mcs.tick(id::Mcs51LockRadios + 2, true));
    EXPECT_EQ(mcs.buf[64], 3);
    EXPECT_EQ(mcs.control(id::Mcs51LockRadios + 3).caption, "Lock LB1 LB2 LB3");
}

TEST(ConfigPage, CalibrationGroupWritesTargetSourceAndAddress) {
    namespace id = config_editors::id;
    auto chip = record(23, 129, 3);
    chip.dataSize = 1024;
    Page p(chip);
    EXPECT_TRUE(p.control(id::CalDisable).checked);
    EXPECT_FALSE(p.control(id::CalAddress).enabled);  // nothing to write while disabled
    EXPECT_FALSE(p.tick(id::CalToEeprom, true));
    EXPECT_EQ(p.buf[100], 2);
    EXPECT_FALSE(p.tick(id::CalAddress, false, "3FF"));
    EXPECT_EQ(p.buf[104] | p.buf[105] << 8, 0x3FF);
    EXPECT_FALSE(p.tick(id::CalByUser, true));
    EXPECT_EQ(p.buf[237], 1);
    EXPECT_FALSE(p.tick(id::CalUserValue, false, "a5"));
    EXPECT_EQ(p.buf[96], 0xA5);
    // An index past the bytes the area keeps is refused and changes nothing.
    EXPECT_EQ(*p.tick(id::CalSourceIndex, false, "40"), "The Value must less than 0x0040 !");
    EXPECT_EQ(p.buf[238], 0);
    p.buf[108] = 0x9C;
    EXPECT_EQ(p.control(id::CalInDevice).text, " 9C 00 00 00");
}

TEST(ConfigPage, ProtectionPagesShowAndWriteTheProtectionState) {
    namespace id = config_editors::id;
    // Block protection: blocks by sixteen, the user protection registers, the lock.
    auto blocks = record(18, 150);
    blocks.codeSize = 4 << 20;
    blocks.param84 = 0x10;  // 64 KiB blocks
    Page b(blocks);
    EXPECT_EQ(b.control(id::SectorGroups + 3).caption, "BLOCK(48-63):");
    EXPECT_FALSE(b.control(id::PrWords).enabled);  // 0x81: the factory's number
    EXPECT_EQ(b.control(id::PrWords + 4).caption, "Address 0x85:");
    EXPECT_FALSE(b.tick(id::PrWords + 4, false, "12AB"));
    EXPECT_EQ(b.area.protection.registerWords[4], 0x12AB);
    EXPECT_TRUE(b.tick(id::PrWords, false, "0000"));  // read only
    EXPECT_TRUE(b.control(id::PrUnlocked).checked);
    EXPECT_FALSE(b.tick(id::PrLocked, true));
    EXPECT_EQ(b.area.protection.mode, 0);

    // The register lock word: an empty edit never becomes 0 (that would lock for good).
    auto prLock = record(18, 151);
    prLock.codeSize = 4 << 20;
    Page l(prLock);
    for (const char* bad : {"", "1234F"}) EXPECT_TRUE(l.tick(id::LockWord, false, bad)) << bad;
    EXPECT_EQ(l.area.protection.register89, 0xFFFF);
    EXPECT_FALSE(l.tick(id::LockWord, false, "FFFE"));
    EXPECT_EQ(l.area.protection.register89, 0xFFFE);

    // The register family by sub-kind.
    struct Case {
        uint8_t subKind;
        int control;
        std::string text;
        uint16_t word0;  // protection word 0 afterwards
    };
    const Case cases[] = {{engine::subkind::Regions, id::SectorGroups + 1, "1", 0x0002},
                          {engine::subkind::Registers, id::SectorGroups, "5A", 0x005A},
                          {engine::subkind::Polarity, id::PolarityLists, "1", 0x0101},
                          {engine::subkind::ProtectionByte, id::SectorGroups, "80", 0x0080}};
    for (const auto& c : cases) {
        auto chip = record(18, 152);
        chip.codeSize = 0x10000;
        chip.param69 = c.subKind;
        chip.param84 = 0x01;
        Page r(chip);
        ASSERT_FALSE(r.page().empty()) << int(c.subKind);
        EXPECT_FALSE(r.tick(c.control, false, c.text)) << int(c.subKind);
        EXPECT_EQ(r.area.protection.words[0], c.word0) << int(c.subKind);
    }
}

TEST(ConfigPage, EveryConfigurableVariantHasAPageWhoseControlsWriteTheirBits) {
    struct Case {
        const char* what;
        uint8_t variant;
        int control;
        bool checked;
        std::string text;
        size_t byte;   // buffer byte changed
        uint8_t want;  // its value afterwards
    };
    const int fuse = FuseBits;
    const Case cases[] = {
        {"134 CKSEL0 box", 134, fuse + 7, false, {}, 0, 0xD3},
        {"134 lock radio LB1", 134, config_editors::id::AvrLockRadios + 1, true, {}, 64, 0xFE},
        {"137 first box: lock bit 0", 137, 7074, true, {}, 64, 0x01},
        {"137 Enable Clock Double", 137, 7082, true, {}, 0, 0x01},
        {"138 B0 lock bit active", 138, 7074, true, {}, 0, 0xFE},
        {"139 block protection: upper half", 139, 7284 + 2, true, {}, 0, 0x08},
        {"139 watchdog disabled", 139, 7314 + 3, true, {}, 0, 0x30},
        {"139 WD1 box", 139, 7324 + 2, true, {}, 0, 0x20},
        {"140 Locked Bit", 140, 8085, true, {}, 64, 0x01},
        {"141 ISP pages", 141, 8086, false, "8", 0, 0x08},
        {"142 comparator enabled", 142, 8096, false, "1", 0, 0xFB},
        {"224 protect register address", 224, 7424, false, "7F", 1, 0x7F},
        {"224 protection register enabled", 224, 7426, true, {}, 0, 0x00},
        {"226 sector 3", 226, 9324 + 3, true, {}, 0, 0x08},
        {"228 boot sector enable", 228, 9324 + 5, true, {}, 0, 0x20},
        {"148 DEVCFG0 low byte", 148, 11024 + 3, false, "FFFFFF7A", 12, 0x7A},
    };
    for (const auto& c : cases) {
        auto chip = record(26, c.variant);
        Page p(chip);
        ASSERT_FALSE(p.page().empty()) << c.what;
        ASSERT_EQ(p.control(c.control).id, c.control) << c.what;
        EXPECT_FALSE(p.tick(c.control, c.checked, c.text)) << c.what;
        EXPECT_EQ(p.buf[c.byte], c.want) << c.what;
    }
}

TEST(ConfigPage, OutOfRangeEditsAreRefusedAndChangeNothing) {
    struct Case {
        uint8_t variant;
        uint32_t codeSize;
        int control;
        std::string text, message;
        size_t byte;
    };
    const Case cases[] = {
        {141, 0x8000, 8086, "9", "The Value must less than 0x08H!", 0},
        {224, 512, 7424, "100", "The Value must less than 0x0100 !", 1},
        {224, 256, 7424, "80", "The Value must less than 0x0080 !", 1},
    };
    for (const auto& c : cases) {
        auto chip = record(26, c.variant);
        chip.codeSize = c.codeSize;
        Page p(chip);
        const auto before = p.buf;
        EXPECT_EQ(p.tick(c.control, false, c.text).value_or(""), c.message) << int(c.variant);
        EXPECT_EQ(p.buf, before) << int(c.variant);
    }
    // The read-only words of the 32-bit family take nothing.
    Page pic32(record(26, 148));
    EXPECT_TRUE(pic32.tick(11024 + 6, false, "0"));
    EXPECT_EQ(pic32.control(11024 + 6).kind, config_editors::PageControl::Kind::ReadOnly);
}

TEST(ConfigPage, PicPagesNameTheAddressesOfTheirWords) {
    auto pic18 = record(25, 130, 2);
    EXPECT_EQ(Page(pic18).page().groups[10].title, "0X30000a");
    Page one(record(24, 131, 0));
    EXPECT_EQ(one.page().groups[0].title, "CONFIGURATION WORD\n(ADDRESS 2007h)");
    EXPECT_EQ(one.page().groups[1].title, "USER ID WORD(ADDRESS 2000h-2003h)");
    Page two(record(24, 131, 4));  // two configuration words
    EXPECT_EQ(two.page().groups[1].title, "CONFIGURATION WORD\n(ADDRESS 2008h");
    auto base = record(24, 132, 1);
    base.codeSize = 1024;  // 512 words: user ID from 0x200
    Page p12(base);
    EXPECT_EQ(p12.page().groups[0].title, "CONFIGURATION\n WORD");
    EXPECT_EQ(p12.page().groups[1].controls[2].caption, "USER ID2(0x202):");
}
