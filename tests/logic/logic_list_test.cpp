/*
 * Tests the binary logic list format, from a single vector line up to a whole file. A vector line
 * packs one 4-bit symbol per pin, two pins to a byte, in 24 bytes. The file is a header holding
 * the CRC at 0, the format mark at 4, the item count at 8 and a table of item offsets from 16;
 * each item is a 44-byte header followed by its lines. The tests check exact offsets, the order
 * the CRC is chained in, the cap of 512 stored lines and that any structural damage refuses the
 * whole file.
 */
#include "logic/logic_list.h"

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "common/le.h"
#include "logic/texts.h"

namespace brenvo::logictest {
namespace {

// fromText is dereferenced without a check, so every text given here must parse; pins default to
// 14 and supply to code 0.
LogicItem item(const std::string& name, std::vector<std::string> lines, uint8_t pins = 14, uint8_t supply = 0) {
    LogicItem it;
    it.name = name;
    it.pins = pins;
    it.supply = supply;
    for (const auto& l : lines) it.lines.push_back(*VectorLine::fromText(l));
    return it;
}

LogicList twoItems() {
    LogicList list;
    // The 7400 item has two lines and the CD4001 item one line at supply code 1, which gives items
    // of 44 + 48 and 44 + 24 bytes.
    list.items.push_back(item("7400", {"00H00H0H00H00V", "11L11LGL11L11V"}));
    list.items.push_back(item("CD4001", {"00H00HGH00H00V"}, 14, 1));
    return list;
}

// Pin p sits in byte (p - 1) / 2, with odd pins in the low nibble and even pins in the high one.
// For example, pin 48 goes to byte 23 in the high nibble, so Vcc there reads 0x80; pin 2 with OutZ
// reads 0x50 in byte 0.
TEST(VectorLine, PinsSitInTheirNibbles) {
    struct Case {
        unsigned pin;
        Sym sym;
        size_t byte;
        uint8_t value;
    };
    const Case cases[] = {
        {1, Sym::In1, 0, 0x01}, {2, Sym::OutZ, 0, 0x50}, {5, Sym::OutH, 2, 0x03},
        {6, Sym::OutL, 2, 0x20}, {47, Sym::Gnd, 23, 0x07}, {48, Sym::Vcc, 23, 0x80},
    };
    for (const Case& c : cases) {
        VectorLine l;
        l.set(c.pin, c.sym);
        EXPECT_EQ(l.bytes()[c.byte], c.value) << "pin " << c.pin;
        EXPECT_EQ(l.code(c.pin), uint8_t(c.sym));
    }
    // Pin 5 "H" and pin 6 "L" share byte 2.
    auto l = VectorLine::fromText("XXXXHL");
    ASSERT_TRUE(l);
    // H on pin 5 gives 3 in the low nibble and L on pin 6 gives 2 in the high nibble, hence 0x23.
    EXPECT_EQ(l->bytes()[2], 0x23);
    EXPECT_EQ(l->text(6), "XXXXHL");
    // Q is not a vector symbol, so the whole line is refused.
    EXPECT_FALSE(VectorLine::fromText("01Q"));
}

TEST(LogicListFile, EmptyListIsTheBareHeader) {
    auto bytes = encodeList(LogicList{});
    ASSERT_EQ(bytes.size(), kHeaderSize);
    EXPECT_EQ(le::get32(bytes, 0), 0u);  // CRC of 2048 zero bytes from 0 is 0
    EXPECT_EQ(le::get32(bytes, 4), kFormatMark);
    EXPECT_EQ(le::get32(bytes, 8), 0u);
}

TEST(LogicListFile, LayoutOffsetsAndCrcAreByteExact) {
    const LogicList list = twoItems();
    auto bytes = encodeList(list);
    // The first item follows the header directly. The second follows the 44-byte item header and
    // two 24-byte lines of the first.
    const size_t first = kHeaderSize, second = first + 44 + 2 * 24;
    ASSERT_EQ(bytes.size(), second + 44 + 24);
    EXPECT_EQ(le::get32(bytes, 8), 2u);
    // Offset table entries are 4 bytes each from offset 16; the unused third entry stays 0.
    EXPECT_EQ(le::get32(bytes, 16), first);
    EXPECT_EQ(le::get32(bytes, 20), second);
    EXPECT_EQ(le::get32(bytes, 24), 0u);
    // Within an item, the line count is at +0, the NUL-terminated name starts at +4, the supply
    // code is at +36 and the pin count at +37.
    EXPECT_EQ(le::get32(bytes, first), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[first + 4])), "7400");
    EXPECT_EQ(bytes[second + 36], 1);   // supply 3.3 V
    EXPECT_EQ(bytes[second + 37], 14);  // pins
    // CRC: items (header + lines) in table order, then the offset table.
    std::span<const uint8_t> b(bytes);
    // The CRC is chained from 0 over each item in table order, then over the 2048 bytes from
    // offset 16. The stored CRC and bytes 4 to 15 are outside it.
    uint32_t crc = crc32(b.subspan(first, 44 + 48), 0);
    crc = crc32(b.subspan(second, 44 + 24), crc);
    crc = crc32(b.subspan(16, 2048), crc);
    EXPECT_EQ(le::get32(bytes, 0), crc);

    ListRead back = decodeList(bytes, txt::BuiltInCrc);
    ASSERT_TRUE(back.list) << back.error.message(1);
    ASSERT_EQ(back.list->items.size(), 2u);
    EXPECT_EQ(back.list->items[0].lines, list.items[0].lines);
    EXPECT_EQ(back.list->items[1].name, "CD4001");
    // Decoding then encoding again reproduces the file byte for byte.
    EXPECT_EQ(encodeList(*back.list), bytes);
}

TEST(LogicListFile, StoredCountAbove512IsReadAs512WithCrcOverTheStoredHeader) {
    // An item that says 600 lines and holds them, followed by a second item.
    LogicList list;
    list.items.push_back(item("BIG", std::vector<std::string>(512, "01LHCZXG")));
    list.items.push_back(item("NEXT", {"0101"}, 4));
    auto bytes = encodeList(list);
    // The file keeps the header, the first item's header and its 512 lines, then gains 88 lines of
    // 0x11 to reach 600. The second item is appended after these, its table entry is moved there,
    // the first item's count is set to 600 and the CRC is recomputed.
    std::vector<uint8_t> file(bytes.begin(), bytes.begin() + long(kHeaderSize + 44 + 512 * 24));
    file.insert(file.end(), 88 * 24, 0x11);  // lines 513..600
    const size_t second = file.size();
    file.insert(file.end(), bytes.begin() + long(kHeaderSize + 44 + 512 * 24), bytes.end());
    std::span<uint8_t> f(file);
    le::put32(f, kHeaderSize, 600);
    le::put32(f, 20, uint32_t(second));
    le::put32(f, 0, listCrc(file));

    // The message passed in is the one a refused list reports, as the damage test checks.
    ListRead r = decodeList(file, txt::UserCrc);
    ASSERT_TRUE(r.list) << r.error.message(1);
    EXPECT_EQ(r.list->items[0].lines.size(), 512u);
    EXPECT_EQ(r.list->items[0].storedLineCount, 600u);
    EXPECT_EQ(r.list->items[1].name, "NEXT");
    // The CRC covers 512 lines after the header that says 600.
    std::span<const uint8_t> b(file);
    // The 88 lines past 512 are left out of the CRC, although the header counted in it still says
    // 600.
    uint32_t crc = crc32(b.subspan(kHeaderSize, 44 + 512 * 24), 0);
    crc = crc32(b.subspan(second, 44 + 24), crc);
    EXPECT_EQ(le::get32(file, 0), crc32(b.subspan(16, 2048), crc));
    // Written again, the header keeps what it said.
    EXPECT_EQ(le::get32(encodeList(*r.list), kHeaderSize), 600u);
}

// Each case damages a copy of the two-item file. When fixCrc is set, the CRC is recomputed so that
// only a structural check can refuse it. Every case must yield no list and report the message
// passed to decodeList.
TEST(LogicListFile, DamageRefusesTheWholeList) {
    const auto good = encodeList(twoItems());
    const size_t first = kHeaderSize, second = first + 44 + 48;
    using Edit = void (*)(std::vector<uint8_t>&, size_t, size_t);
    struct Case {
        const char* what;
        Edit edit;
        bool fixCrc;  // damage the CRC would not catch on its own
    };
    // Items overlap moves the second offset 44 bytes into the first item, into its lines. Name of
    // 2 characters ends "7400" after "74". The last two cases leave the CRC stale, so only the CRC
    // check can catch them.
    const Case cases[] = {
        {"cut in the header", [](auto& f, size_t, size_t) { f.resize(2000); }, false},
        {"cut in an item's lines", [](auto& f, size_t, size_t) { f.resize(f.size() - 10); }, false},
        {"format mark", [](auto& f, size_t, size_t) { f[4] = 0; }, true},
        {"513 items", [](auto& f, size_t, size_t) { le::put32(f, 8, 513); }, true},
        {"offset past the count", [](auto& f, size_t, size_t) { le::put32(f, 24, 5000); }, true},
        {"offset into the header", [](auto& f, size_t, size_t) { le::put32(f, 16, 100); }, true},
        {"items overlap", [](auto& f, size_t a, size_t) { le::put32(f, 20, uint32_t(a + 44)); }, true},
        {"odd pin count", [](auto& f, size_t, size_t b) { f[b + 37] = 13; }, true},
        {"50 pins", [](auto& f, size_t, size_t b) { f[b + 37] = 50; }, true},
        {"supply code 4", [](auto& f, size_t a, size_t) { f[a + 36] = 4; }, true},
        {"name not terminated", [](auto& f, size_t a, size_t) { std::fill_n(&f[a + 4], 32, 'A'); }, true},
        {"name of 2 characters", [](auto& f, size_t a, size_t) { f[a + 6] = 0; }, true},
        {"no lines", [](auto& f, size_t, size_t b) { le::put32(f, b, 0); }, true},
        {"CRC", [](auto& f, size_t, size_t) { f[0] ^= 1; }, false},
        {"a vector byte", [](auto& f, size_t a, size_t) { f[a + 44] ^= 0x10; }, false},
    };
    for (const Case& c : cases) {
        auto f = good;
        c.edit(f, first, second);
        if (c.fixCrc) le::put32(f, 0, listCrc(f));
        ListRead r = decodeList(f, txt::UserCrc);
        EXPECT_FALSE(r.list) << c.what;
        EXPECT_STREQ(r.error.text.en, txt::UserCrc.en) << c.what;
    }
}

// Code 9 is not a symbol: its legend is the invalid-character text and its char is '?'. Labels are
// read with or without a trailing V, giving 0 for 5 V, 1 for 3.3 V and 3 for 1.8 V; 12V has no
// code.
TEST(LogicListFile, SymbolsAndSupplies) {
    EXPECT_EQ(std::string(symbolLegend(9).zh), "非法字符");
    EXPECT_EQ(symbolChar(9), '?');
    EXPECT_EQ(supplyFromLabel("3.3V"), 1);
    EXPECT_EQ(supplyFromLabel("5"), 0);
    EXPECT_EQ(supplyFromLabel("1.8"), 3);
    EXPECT_FALSE(supplyFromLabel("12V"));
}

}  // namespace
}  // namespace brenvo::logictest
