// Byte layouts of language.dat, OtherCfg.dat and config.dat, and what a
// damaged file turns into.
#include <gtest/gtest.h>

#include <cstring>

#include "app/settings_files.h"
#include "common/le.h"

namespace brenvo::app {
namespace {

// Reads a little-endian 32-bit value at off as signed, so the bytes FF FF FF FF read as -1.
int32_t i32(std::span<const uint8_t> b, size_t off) { return int32_t(le::get32(b, off)); }

TEST(LanguageFile, FourBytesLittleEndian) {
    auto b = encodeLanguage(11);
    EXPECT_EQ((std::array<uint8_t, 4>{11, 0, 0, 0}), b);
    EXPECT_EQ(11, decodeLanguage(b));
}

// Only exactly four bytes holding a value from 0 to 11 are accepted. A wrong length or an
// out-of-range value gives 1.
TEST(LanguageFile, DamageGivesEnglish) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t expected;
    };
    const Case cases[] = {
        {{}, 1},                          // empty
        {{0, 0, 0}, 1},                   // short
        {{0, 0, 0, 0, 0}, 1},             // long
        {{12, 0, 0, 0}, 1},               // one past the last language
        {{0xFF, 0xFF, 0xFF, 0xFF}, 1},    // -1
        {{0, 0, 0, 0}, 0},
        {{7, 0, 0, 0}, 7},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, decodeLanguage(c.bytes)) << c.bytes.size();
}

// The layout is four rect values at 0 to 15 and monitors at 16. Then come three 256-byte
// zero-terminated paths at 20, 276 and 532, each field 256 bytes after the last. Beep is the byte
// at 788 = 532 + 256, and everything after it up to 1024 is zero.
TEST(OtherConfigFile, LayoutByteForByte) {
    OtherConfig c;
    c.rect = {-10, 1000, 20, 700};
    c.monitors = 2;
    c.emmcDataFolder = "/data/emmc";
    c.nandFilePath = "nand.bin";
    c.bufferFilePath = "buffer.hex";
    c.beep = false;
    auto b = encodeOtherConfig(c);
    ASSERT_EQ(1024u, b.size());
    EXPECT_EQ(-10, i32(b, 0));
    EXPECT_EQ(1000, i32(b, 4));
    EXPECT_EQ(20, i32(b, 8));
    EXPECT_EQ(700, i32(b, 12));
    EXPECT_EQ(2, i32(b, 16));
    EXPECT_EQ(0, std::memcmp(b.data() + 20, "/data/emmc\0", 11));
    EXPECT_EQ(0, std::memcmp(b.data() + 276, "nand.bin\0", 9));
    EXPECT_EQ(0, std::memcmp(b.data() + 532, "buffer.hex\0", 11));
    EXPECT_EQ(0, b[788]);
    for (size_t i = 789; i < 1024; ++i) ASSERT_EQ(0, b[i]) << i;
    EXPECT_EQ(c, decodeOtherConfig(b));

    c.beep = true;
    EXPECT_EQ(1, encodeOtherConfig(c)[788]);
}

TEST(OtherConfigFile, DefaultsAndDamage) {
    OtherConfig defaults;
    EXPECT_EQ((WindowRect{200, 1400, 50, 950}), defaults.rect);
    EXPECT_TRUE(defaults.beep);
    // A 1023-byte file, one byte short of the size, is rejected whole and decodes to the defaults.
    EXPECT_EQ(defaults, decodeOtherConfig(std::vector<uint8_t>(1023)));

    // A path field without its terminator is dropped, the rest is kept.
    OtherConfig c;
    c.nandFilePath = "keep";
    auto b = encodeOtherConfig(c);
    // Fills all 256 bytes of the first path field, from 20 up to 276, so no terminator is left in
    // it.
    std::fill(b.begin() + 20, b.begin() + 276, uint8_t('x'));
    OtherConfig d = decodeOtherConfig(b);
    EXPECT_EQ("", d.emmcDataFolder);
    EXPECT_EQ("keep", d.nandFilePath);
}

// The saved rect is kept only when the monitor count matches and the rect is at least 100 by 100
// with left < right. For example, 10..109 is 99 wide and rejected, while 10..110 is exactly 100
// and kept. Negative coordinates are accepted on a two-monitor desktop.
TEST(OtherConfigFile, PlacementRule) {
    struct Case {
        WindowRect saved;
        int savedMonitors;
        int monitors;
        bool keep;
    };
    const Case cases[] = {
        {{10, 810, 20, 620}, 1, 1, true},
        {{10, 810, 20, 620}, 2, 1, false},       // saved on a two-monitor desktop
        {{10, 109, 20, 620}, 1, 1, false},       // 99 wide
        {{10, 110, 20, 120}, 1, 1, true},        // exactly 100 x 100
        {{10, 810, 20, 119}, 1, 1, false},       // 99 high
        {{810, 10, 20, 620}, 1, 1, false},       // left and right swapped
        {{INT32_MIN, INT32_MAX, 0, 600}, 1, 1, false},  // no desktop is that wide
        {{-1900, -100, 0, 900}, 2, 2, true},     // a monitor left of the main one
    };
    for (const auto& c : cases) {
        OtherConfig cfg;
        cfg.rect = c.saved;
        cfg.monitors = c.savedMonitors;
        // A rejected rect comes back as a default-constructed WindowRect.
        EXPECT_EQ(c.keep ? c.saved : WindowRect{}, placementRect(cfg, c.monitors)) << c.saved.left << "," << c.saved.right;
    }
}

// The count is 2, so only the first two entries count. The arrays have eleven slots, and index 10
// (chip 9, maker 8) is the spill slot that the layout test finds at offsets 44 and 88. The serial
// bytes i * 7 wrap modulo 256.
ConfigFile sampleConfig() {
    ConfigFile c;
    c.recent.count = 2;
    c.recent.chips = {5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    c.recent.makers = {3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 8};
    c.recent.selectedMaker = 3;
    c.recent.selectedChip = 5;
    for (size_t i = 0; i < c.serial.size(); ++i) c.serial[i] = uint8_t(i * 7);
    c.search.category = 6;
    c.search.text = "27C256";
    c.search.makerPosition = 12;
    c.search.chipPosition = 4;
    c.search.makerIndex = 3;
    c.search.chipIndex = 5;
    return c;
}

// The layout is a 16-bit count at 0 with zero at 2, eleven chips at 4 to 47, eleven makers at 48
// to 91, and the selected maker and chip at 92 and 96. The 512 serial bytes sit at 100 to 611. The
// search block starts at 612: a category byte, text from 613, then four 32-bit positions from 716
// to 731, for 732 bytes in all.
TEST(ConfigFile, LayoutByteForByte) {
    ConfigFile c = sampleConfig();
    auto b = encodeConfig(c);
    ASSERT_EQ(732u, b.size());
    EXPECT_EQ(2, le::get16(b, 0));
    EXPECT_EQ(0, le::get16(b, 2));
    EXPECT_EQ(5, i32(b, 4));
    EXPECT_EQ(7, i32(b, 8));
    EXPECT_EQ(9, i32(b, 44));  // spill slot
    EXPECT_EQ(3, i32(b, 48));
    EXPECT_EQ(4, i32(b, 52));
    EXPECT_EQ(8, i32(b, 88));
    EXPECT_EQ(3, i32(b, 92));
    EXPECT_EQ(5, i32(b, 96));
    for (size_t i = 0; i < 512; ++i) ASSERT_EQ(uint8_t(i * 7), b[100 + i]) << i;
    EXPECT_EQ(6, b[612]);
    EXPECT_EQ(0, std::memcmp(b.data() + 613, "27C256\0", 7));
    // Every byte after the text terminator up to 716 must be zero.
    for (size_t i = 613 + 7; i < 612 + 104; ++i) ASSERT_EQ(0, b[i]) << i;
    EXPECT_EQ(12, i32(b, 612 + 104));
    EXPECT_EQ(4, i32(b, 612 + 108));
    EXPECT_EQ(3, i32(b, 612 + 112));
    EXPECT_EQ(5, i32(b, 612 + 116));
    EXPECT_EQ(c, decodeConfig(b));
}

TEST(ConfigFile, DamagedBlocksGiveTheirDefaults) {
    const ConfigFile good = sampleConfig();
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        bool recentKept;
        bool searchKept;
    };
    // Each case damages one block, and only that block falls back to its default. A count of 11 is
    // over ten. Setting byte 1 to 1 raises the count to 258. Byte 7 is the top byte of chips[0]
    // (bytes 4 to 7), so 0x80 makes that entry negative while it is within the count.
    const Case cases[] = {
        {"count 11", 0, 11, false, true},
        {"count 0x0100", 1, 1, false, true},
        {"negative chip in a valid entry", 7, 0x80, false, true},
        {"category 9", 612, 9, true, false},
        {"text without terminator", 612 + 80, 'x', true, false},
    };
    for (const auto& c : cases) {
        auto b = encodeConfig(good);
        // This case overwrites bytes 613 to 692 with 'x' instead of changing a single byte.
        if (std::string(c.what) == "text without terminator")
            std::fill(b.begin() + 613, b.begin() + 693, uint8_t('x'));
        else
            b[c.offset] = c.value;
        ConfigFile d = decodeConfig(b);
        EXPECT_EQ(c.recentKept, d.recent == good.recent) << c.what;
        EXPECT_EQ(c.searchKept, d.search == good.search) << c.what;
        // The serial block survives damage in either of the other two blocks.
        EXPECT_EQ(good.serial, d.serial) << c.what;
    }
    // A length off by one in either direction is rejected whole, whatever the content.
    EXPECT_EQ(ConfigFile{}, decodeConfig(std::vector<uint8_t>(731, 0xFF)));
    EXPECT_EQ(ConfigFile{}, decodeConfig(std::vector<uint8_t>(733)));
}

TEST(ConfigFile, StaleEntriesBehindTheCountAreNotChecked) {
    // Leftovers behind the count say nothing: a negative one there is fine.
    ConfigFile c = sampleConfig();
    // Index 5 lies behind the count of 2, so the negative value there does not reject the recent
    // block.
    c.recent.chips[5] = -3;
    EXPECT_EQ(c.recent, decodeConfig(encodeConfig(c)).recent);
}

}  // namespace
}  // namespace brenvo::app
