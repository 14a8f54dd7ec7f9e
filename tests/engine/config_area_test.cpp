// The configuration area of a chip: family defaults and geometry on
// selection, the sector layouts of the NOR protection families, settings by
// name and the settings that cannot be undone.
#include <gtest/gtest.h>

#include "catalog/chip_traits.h"
#include "engine/config_area.h"

using namespace brenvo;
using engine::ConfigArea;
using engine::kConfigBytes;

namespace {

// Fills only protocol, variant and the two params. Every record gets 32 KiB of code and both the
// ConfigBits and LockBits options, and tests override fields such as codeSize or organisation
// afterwards.
catalog::ChipRecord record(uint32_t protocol, uint8_t variant, uint32_t p88 = 0, uint32_t p104 = 0) {
    catalog::ChipRecord r;
    r.protocol = protocol;
    r.variant = variant;
    r.param88 = p88;
    r.param104 = p104;
    r.codeSize = 32 * 1024;
    r.options = catalog::opt::ConfigBits | catalog::opt::LockBits;
    return r;
}

// Holds a zeroed buffer of kConfigBytes and runs setUp on construction, so defaults and geometry
// are in place before a test looks at them. The trailing 1 is passed through as in every engine
// call in this file.
struct Selected {
    ConfigArea area;
    std::array<uint8_t, kConfigBytes> buf{};
    explicit Selected(const catalog::ChipRecord& r) { area.setUp(r, buf, 1); }
};

}  // namespace

// For each case, only the listed buffer offsets and listed mask offsets are checked, so bytes not
// named may hold anything. A length of 0 skips the length checks, as PIC32MZ has different read
// and write lengths that the next test checks on their own.
TEST(ConfigDefaults, FamiliesGetTheirDatasheetValuesAndGeometry) {
    struct Case {
        const char* what;
        catalog::ChipRecord chip;
        std::vector<std::pair<size_t, uint8_t>> bytes;  // buffer offset, default
        uint16_t length;
        std::vector<std::pair<size_t, uint8_t>> masks;
    };
    const Case cases[] = {
        {"ATmega328P", record(23, 129, 3), {{0, 0x62}, {1, 0xD9}, {2, 0xFF}, {64, 0xFF}, {65, 0xFF}}, 3,
         {{0, 0xFF}, {2, 0x07}, {3, 0x00}}},
        {"ATtiny13", record(23, 129, 7), {{0, 0x6A}, {1, 0xFF}, {2, 0x00}}, 2, {{1, 0x1F}, {2, 0x00}}},
        {"PIC16F628A", record(24, 131, 0), {{0, 0xFF}, {1, 0x3F}, {32, 0xFF}, {33, 0x3F}}, 1, {{0, 0xFF}, {1, 0x21}}},
        {"PIC12F508", record(24, 132, 1), {{0, 0xFF}, {1, 0x0F}}, 1, {{0, 0x1F}, {1, 0x00}}},
        {"PIC18F4550", record(25, 130, 2), {{1, 0x05}, {6, 0x85}, {13, 0x40}}, 14, {{1, 0xCF}, {4, 0x00}}},
        {"W25Q64", record(3, 144), {{0, 0x00}, {1, 0x00}}, 2, {{0, 0xFC}, {1, 0x7B}}},
        {"ATtiny12", record(23, 134, 0), {{0, 0xD2}, {64, 0xFF}}, 1, {{0, 0xFF}}},
        {"AT90S2313", record(23, 134, 3), {{0, 0xDF}, {64, 0xFF}}, 1, {{0, 0x21}}},
        {"P89C51RD2", record(26, 137), {{0, 0x00}, {64, 0x00}}, 1, {{0, 0x01}}},
        {"W78E516", record(26, 138), {{0, 0xFF}}, 1, {{0, 0x00}}},
        {"X5045", record(3, 139), {{0, 0x00}}, 1, {{0, 0x3C}}},
        {"ISP pages", record(26, 140), {{0, 0x00}, {64, 0x00}}, 1, {{0, 0xFF}}},
        {"option bytes", record(26, 142), {{0, 0xFF}, {1, 0xFF}}, 2, {{0, 0x07}, {1, 0x07}, {2, 0x00}}},
        {"write-protect sectors", record(26, 226), {{0, 0x00}, {1, 0x00}, {8, 0x00}, {10, 0x01}, {20, 0x00}}, 20,
         {{0, 0x0F}, {1, 0x00}, {4, 0x00}}},
        {"PIC32MZ", record(26, 148), {{0, 0xFF}, {23, 0xFF}, {59, 0xFF}, {60, 0x00}}, 0, {{23, 0xFF}, {24, 0x00}}},
    };
    // A fresh Selected per case means no buffer or geometry carries from one chip to the next.
    for (const auto& c : cases) {
        Selected s(c.chip);
        for (auto [at, v] : c.bytes) EXPECT_EQ(s.buf[at], v) << c.what << " byte " << at;
        if (c.length) {
            EXPECT_EQ(s.area.geometry.writeLength, c.length) << c.what;
            EXPECT_EQ(s.area.geometry.readLength, c.length) << c.what;
        }
        // Zero masks such as offset 3 for ATmega328P, one past its three-byte length, show that
        // masks are set only for bytes the area holds.
        for (auto [at, v] : c.masks) EXPECT_EQ(s.area.geometry.valueMask[at], v) << c.what << " mask " << at;
    }
}

TEST(ConfigDefaults, ResetPutsTheDefaultsBackAndSpecialVariantsFollowTheirRules) {
    Selected avr(record(23, 129, 3));
    avr.buf[0] = 0x00;
    avr.buf[200] = 0x55;
    // Byte 200 goes from 0x55 back to 0x00, so reset rewrites the whole buffer rather than only
    // the known default bytes.
    avr.area.reset(record(23, 129, 3), avr.buf);
    EXPECT_EQ(avr.buf[0], 0x62);
    EXPECT_EQ(avr.buf[200], 0x00);

    auto v224 = record(0, 224);
    v224.codeSize = 512;
    Selected p(v224);
    EXPECT_EQ(p.buf[0], 1);
    EXPECT_EQ(p.buf[1], 255);
    EXPECT_EQ(p.area.geometry.valueMask[1], 255);
    EXPECT_EQ(p.area.geometry.writeLength, 2);

    // The 32-bit words are written, the calibration and serial words only read.
    Selected pic32(record(26, 148));
    // The read length of 60 is larger than the write length of 24, matching the note that the
    // calibration and serial words are only read.
    EXPECT_EQ(pic32.area.geometry.writeLength, 24);
    EXPECT_EQ(pic32.area.geometry.readLength, 60);

    auto small51 = record(26, 135);
    small51.organisation = 4;
    // Each call builds its own temporary, so both checks start from a fresh setUp of the same
    // record.
    EXPECT_EQ(Selected(small51).buf[0], 250);
    EXPECT_EQ(Selected(small51).buf[64], 7);  // no lock bit: the 20-pin parts count down from 7
}

// With bottom boot, eight small sectors at word addresses 0x1000 apart (8 KiB each) fill the first
// big sector. The big sectors follow at 0x8000 words (64 KiB) apart. buildSectorLayout returns
// false when it builds a layout and true when it cannot.
TEST(SectorLayout, BootSectorsSitWhereTheRecordSays) {
    auto chip = record(18, 149);
    chip.codeSize = 1 << 20;
    chip.param84 = 0x40000000u | 7u << 8 | 2u;  // bottom boot, 8 KiB small, big = 8 small = 64 KiB
    engine::ProtectionState p;
    ASSERT_FALSE(engine::buildSectorLayout(chip, p, 1));
    EXPECT_EQ(p.bigSector, 0x10000u);
    // 1 MiB divided by 64 KiB gives 16 big sectors, and splitting one of them into 8 small ones
    // adds 7 more, for 23.
    ASSERT_EQ(p.sectorCount, 16u + 7u);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(p.sectors[k], k * 0x1000) << k;  // word addresses
    EXPECT_EQ(p.sectors[8], 0x8000u);
    EXPECT_EQ(p.sectors[9], 0x10000u);

    chip.param84 = 0x80000000u | 7u << 8 | 2u;  // top boot
    ASSERT_FALSE(engine::buildSectorLayout(chip, p, 1));
    // With top boot there are 15 big sectors first, then the 8 small ones at the end; the last of
    // these starts at 15 × 0x8000 + 7 × 0x1000.
    ASSERT_EQ(p.sectorCount, 15u + 8u);
    EXPECT_EQ(p.sectors[14], 14u * 0x8000);
    EXPECT_EQ(p.sectors[15], 15u * 0x8000);
    EXPECT_EQ(p.sectors[22], 15u * 0x8000 + 7 * 0x1000);

    chip.param84 = 0;  // sector size 0: no layout, and why
    // The same ProtectionState that held 23 sectors is reused here, so the count of 0 shows that a
    // failed build clears it.
    EXPECT_TRUE(engine::buildSectorLayout(chip, p, 1));
    EXPECT_EQ(p.sectorCount, 0u);
}

// 4 MiB is 0x200000 words. Four 0x4000-word sectors come first, then 64K-word sectors from 0x10000
// up to 0x1E0000, then four 0x4000-word sectors at the top: 4 + 30 + 4 = 38 entries. Comparing
// whole vectors also checks their order.
TEST(SectorLayout, ProtectionRegisterFamilyListsWordAddresses) {
    auto chip = record(18, 151);
    chip.codeSize = 0x400000;
    engine::ProtectionState p;
    ASSERT_FALSE(engine::buildSectorLayout(chip, p, 1));
    std::vector<uint32_t> want{0, 0x4000, 0x8000, 0xC000};
    for (uint32_t a = 0x10000; a < 0x1F0000; a += 0x10000) want.push_back(a);
    for (uint32_t a = 0x1F0000; a < 0x200000; a += 0x4000) want.push_back(a);
    EXPECT_EQ(p.sectors, want);
    EXPECT_EQ(p.mode, 1);
}

// param69 picks the sub-kind. Regions give sector starts from param84. Special registers give a
// fixed list in that exact order, plus words at index 512 and above. Polarity gives no sectors but
// a word of 0x0100, and the protection byte gives one sector at 0.
TEST(SectorLayout, RegisterFamilyKeepsWhatItsSubKindNeeds) {
    struct Case {
        const char* what;
        uint8_t subKind;
        uint32_t codeSize, p84;
        std::vector<uint32_t> sectors;
        std::vector<std::pair<size_t, uint16_t>> words;  // index, value
    };
    const Case cases[] = {
        {"regions", 2, 0x20000, 0x40000002u, {0, 0x1E000}, {{0, 0}}},
        {"special registers", 3, 0x8000, 0,
         {0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x00, 0x01, 0x0A, 0x0B},
         {{0, 0x00}, {8, 0x04}, {9, 0x80}, {10, 0x1F}, {512 + 8, 0x00}, {512 + 9, 0x3F}, {512 + 11, 0x9F}}},
        {"polarity", 4, 0x10000, 0, {}, {{0, 0x0100}}},
        {"protection byte", 5, 0x8000, 0, {0}, {{0, 0}}},
    };
    for (const auto& c : cases) {
        auto chip = record(18, 152);
        chip.param69 = c.subKind;
        chip.codeSize = c.codeSize;
        chip.param84 = c.p84;
        engine::ProtectionState p;
        ASSERT_FALSE(engine::buildSectorLayout(chip, p, 1)) << c.what;
        EXPECT_EQ(p.sectors, c.sectors) << c.what;
        EXPECT_EQ(p.sectorCount, c.sectors.size()) << c.what;
        for (auto [i, v] : c.words) EXPECT_EQ(p.words[i], v) << c.what << " word " << i;
    }
    // param84 stays 0 from record, so the regions sub-kind gets a region size of 0 and must fail
    // with no sectors.
    auto none = record(18, 152);
    none.param69 = 2;  // a region size of 0 makes no regions, and says why
    engine::ProtectionState p;
    EXPECT_TRUE(engine::buildSectorLayout(none, p, 1));
    EXPECT_EQ(p.sectorCount, 0u);
}

// applySetting takes name=value text and returns false on success. SPIEN=1 sets bit 0x20 of byte
// 1, turning the default 0xD9 into 0xF9. Six bad forms follow: a value over a byte, non-hex text,
// an unknown name, a bit value of 2, an extended value the entry refuses, and no '='. Each must
// fail, and the whole buffer is compared to show none of them wrote anything.
TEST(ConfigSettings, FieldsBitsAndProtectionByName) {
    auto avr = record(23, 129, 3);
    Selected s(avr);
    engine::ProtectionState none;
    EXPECT_FALSE(engine::applySetting(avr, s.buf, none, "low=0xE2", 1));
    EXPECT_EQ(s.buf[0], 0xE2);
    EXPECT_FALSE(engine::applySetting(avr, s.buf, none, "SPIEN=1", 1));
    EXPECT_EQ(s.buf[1], 0xD9 | 0x20);
    EXPECT_FALSE(engine::applySetting(avr, s.buf, none, "extended=0xFD", 1));
    EXPECT_EQ(s.buf[2], 0xFD);
    // Bad input changes nothing and says why.
    const std::array<uint8_t, kConfigBytes> before = s.buf;
    for (const char* bad : {"low=0x100", "low=zz", "nosuch=1", "SPIEN=2", "extended=0x05", "low"})
        EXPECT_TRUE(engine::applySetting(avr, s.buf, none, bad, 1)) << bad;
    EXPECT_EQ(s.buf, before);

    // 16 MiB in 128 KiB sectors gives 128 sectors, numbered 0 to 127. So "0-1,5" protects three
    // sectors and "128" is out of range and leaves the count at 3. This check uses the protection
    // state that setUp built, not an empty one.
    auto nor = record(18, 149);
    nor.codeSize = 16 << 20;
    nor.param84 = 0x20;  // 128 KiB uniform
    Selected n(nor);
    auto& p = n.area.protection;
    ASSERT_EQ(p.sectorCount, 128u);
    EXPECT_FALSE(engine::applySetting(nor, n.buf, p, "sectors=0-1,5", 1));
    EXPECT_EQ(p.protectedCount(), 3u);
    EXPECT_TRUE(p.sectorProtected(5));
    EXPECT_TRUE(engine::applySetting(nor, n.buf, p, "sectors=128", 1));
    EXPECT_EQ(p.protectedCount(), 3u);
    EXPECT_FALSE(engine::applySetting(nor, n.buf, p, "password=0123456789ABCDEF", 1));
    EXPECT_TRUE(p.passwordPresent);
    // Sixteen hex digits are stored as 16-bit words, the first one being 0x0123.
    EXPECT_EQ(p.password[0], 0x0123);
}

TEST(ConfigSettings, ChoicesAndNamedBitsByName) {
    engine::ProtectionState none;
    auto x5325 = record(3, 139, 0, 1);
    Selected x(x5325);
    // The three accepted settings together make byte 0 equal 0x30 | 0x08 | 0x80 = 0xB8. The two
    // refused ones leave it at 0xB8.
    EXPECT_FALSE(engine::applySetting(x5325, x.buf, none, "watchdog=disabled", 1));
    EXPECT_FALSE(engine::applySetting(x5325, x.buf, none, "protect=2", 1));
    EXPECT_FALSE(engine::applySetting(x5325, x.buf, none, "WPEN=1", 1));
    EXPECT_EQ(x.buf[0], 0x30 | 0x08 | 0x80);
    EXPECT_TRUE(engine::applySetting(x5325, x.buf, none, "protect=4", 1));
    EXPECT_TRUE(engine::applySetting(x5325, x.buf, none, "WEL=1", 1));  // what the part does, not a setting
    EXPECT_EQ(x.buf[0], 0x30 | 0x08 | 0x80);

    auto w78 = record(26, 138);
    Selected w(w78);
    // Clearing bit 1 of the default 0xFF gives 0xFD; with the lock argument false, that one bit
    // still makes an irreversible entry.
    EXPECT_FALSE(engine::applySetting(w78, w.buf, none, "b1=0", 1));  // "B1:MOVC inhibit"
    EXPECT_EQ(w.buf[0], 0xFD);
    EXPECT_EQ(engine::irreversibleSettings(w78, w.buf, none, true, false, 1).size(), 1u);

    auto pic32 = record(26, 148);
    Selected p(pic32);
    EXPECT_FALSE(engine::applySetting(pic32, p.buf, none, "devcp0=0xEFFFFFFF", 1));
    // The top byte of 0xEFFFFFFF lands at offset 19, and that value alone yields one irreversible
    // entry.
    EXPECT_EQ(p.buf[19], 0xEF);
    EXPECT_EQ(engine::irreversibleSettings(pic32, p.buf, none, true, false, 1).size(), 1u);
}

TEST(ConfigSettings, WhatCannotBeUndoneIsNamed) {
    auto avr = record(23, 129, 3);
    Selected a(avr);
    engine::ProtectionState none;
    EXPECT_TRUE(engine::irreversibleSettings(avr, a.buf, none, true, true, 1).empty());
    // Offset 64, 0xFF by default per the defaults table, is set to 0xFC. It counts as irreversible
    // only when the fifth argument is true.
    a.buf[64] = 0xFC;
    EXPECT_EQ(engine::irreversibleSettings(avr, a.buf, none, true, true, 1).size(), 1u);
    EXPECT_TRUE(engine::irreversibleSettings(avr, a.buf, none, true, false, 1).empty());  // lock not programmed

    // PIC code protection (CP = 0) stays until a bulk erase.
    auto pic = record(24, 131, 0);
    Selected c(pic);
    EXPECT_TRUE(engine::irreversibleSettings(pic, c.buf, none, true, true, 1).empty());
    EXPECT_FALSE(engine::applySetting(pic, c.buf, none, "CP=0", 1));
    // After CP=0 the entry appears even with the lock argument false, so PIC code protection is
    // judged from the configuration bytes.
    EXPECT_EQ(engine::irreversibleSettings(pic, c.buf, none, true, false, 1).size(), 1u);

    auto spi = record(3, 144);
    Selected w(spi);
    w.buf[0] = 0x1C;  // BP bits: undone by removing protection
    EXPECT_TRUE(engine::irreversibleSettings(spi, w.buf, none, true, false, 1).empty());
    w.buf[1] = 0x08;  // LB1
    w.buf[0] |= 0x80;
    w.buf[1] |= 0x01;  // SRP1 + SRP0
    // Block-protect bits alone gave nothing. With LB1 in byte 1 and both SRP bits set, two entries
    // appear.
    EXPECT_EQ(engine::irreversibleSettings(spi, w.buf, none, true, false, 1).size(), 2u);

    auto nor = record(18, 149);
    nor.codeSize = 16 << 20;
    nor.param84 = 0x20;
    Selected n(nor);
    // The mode is set directly on the state that setUp built, with param84 0x20 giving the same
    // 128-sector layout as before.
    n.area.protection.mode = engine::lockbit::Persistent;
    EXPECT_EQ(engine::irreversibleSettings(nor, n.buf, n.area.protection, true, false, 1).size(), 1u);
    nor.param84 |= engine::sector84::SkipPassword;  // the lock register is never written
    EXPECT_TRUE(engine::irreversibleSettings(nor, n.buf, n.area.protection, true, false, 1).empty());
}
