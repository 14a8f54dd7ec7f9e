// The pre-run checks on their own: socket maps, the ID comparison and the
// error lines.
#include <array>

#include <gtest/gtest.h>

#include "catalog/pin_map_index.h"
#include "engine/chip_id.h"
#include "emmc/status_text.h"
#include "engine/error_display.h"
#include "engine/socket_maps.h"
#include "link/packets.h"

using namespace brenvo;
using namespace brenvo::engine;

namespace {

// Only protocol, package, organisation and code size are set; the 64 KiB default size is
// overridden where a case needs another.
catalog::ChipRecord record(uint32_t protocol, uint32_t package, uint8_t org = 0, uint32_t size = 0x10000) {
    catalog::ChipRecord r;
    r.protocol = protocol;
    r.package = package;
    r.organisation = org;
    r.codeSize = size;
    return r;
}

// Contacts are numbered from 1, so contact 38 tests bit 37 of the map.
bool hasContact(uint64_t map, unsigned contact) { return (map >> (contact - 1)) & 1; }

}  // namespace

// An empty error means the compiled table parsed. Many of the listed indices are the ones produced
// by settledPinMapIndex in the test below, so each of those must have a map.
TEST(SocketMaps, TheCompiledTableIsSoundAndHasEveryDerivedIndex) {
    ASSERT_EQ(socketTables().error, "");
    for (uint8_t index : {3, 11, 21, 22, 23, 26, 44, 47, 48, 49, 50, 52, 54, 56, 60, 61, 64, 72, 73, 75, 161, 164, 177,
                          178, 180, 181, 182, 183, 184, 185, 190, 191})
        EXPECT_NE(socketMap(index), nullptr) << int(index);
}

TEST(SocketMaps, BadTableLinesNameTheirLine) {
    EXPECT_NE(parseSocketTables("map 5 x width=7\n").error.find("line 1"), std::string::npos);
    EXPECT_NE(parseSocketTables("\nmap 5 x width=8 nc=9\n").error.find("line 2"), std::string::npos);
    EXPECT_NE(parseSocketTables("map 5 x width=8\nmap 5 y width=8\n").error, "");
    EXPECT_NE(parseSocketTables("adapter\n").error, "");
    // A comment line and a blank line are skipped, and a map with a17 and pad entries parses with
    // no error.
    EXPECT_EQ(parseSocketTables("# only a comment\n\nmap 9 x width=8 a17=3 pad=1:A1\n").error, "");
}

// The cases fit contact = pin + (48 - width) / 2. An 8-pin part is shifted by 20 and sits on
// contacts 21 to 28, while a 48-pin part fills contacts 1 to 48. pinUnderContact is the inverse
// and gives 0 where no pin sits.
TEST(SocketMaps, FootprintSitsAtTheBottomEndPinOneTowardTheLever) {
    struct Case {
        unsigned width, pin, contact;
    } cases[] = {{8, 1, 21}, {8, 4, 24}, {8, 5, 25}, {8, 8, 28}, {48, 1, 1}, {48, 48, 48}, {32, 16, 24}, {32, 17, 25}};
    for (auto c : cases) {
        EXPECT_EQ(contactOfPin(c.width, c.pin), c.contact) << c.width << "/" << c.pin;
        EXPECT_EQ(pinUnderContact(c.width, c.contact), c.pin) << c.width << "/" << c.contact;
    }
    EXPECT_EQ(pinUnderContact(8, 20), 0u);  // above the chip: never below 0
    EXPECT_EQ(pinUnderContact(8, 29), 0u);
}

TEST(SocketMaps, AddressLinesAboveTheChipsSizeAreNotExpected) {
    auto chip = record(13, 0x20000000);  // DIP32 5 V flash
    // contactMaps is called only after the pin map index has been settled into the record.
    chip.pinMap = catalog::settledPinMapIndex(chip);
    chip.codeSize = 64 * 1024;
    auto small = contactMaps(chip);
    chip.codeSize = 512 * 1024;
    auto large = contactMaps(chip);
    // A17 is pin 30 (contact 38), A18 pin 1 (contact 9).
    EXPECT_FALSE(hasContact(small.zifExpected, 38));
    EXPECT_FALSE(hasContact(small.zifExpected, 9));
    EXPECT_TRUE(hasContact(large.zifExpected, 38));
    EXPECT_TRUE(hasContact(large.zifExpected, 9));
    // The expected contacts grow with size: 64 KiB needs only A0 to A15, and 512 KiB needs A0 to
    // A18. The allowed contacts do not change with size, so A18's contact is always allowed.
    EXPECT_EQ(small.zifAllowed, large.zifAllowed);
    EXPECT_TRUE(hasContact(small.zifAllowed, 9));
}

// An explicit index is kept, and 255 becomes 0. Index 183 moves to 184 or 185 when param53 is 'T'
// or 'Q' and otherwise stays. Protocol 10 picks 161 to 164 as the size rises from 512 to 65536,
// and organisation 0x80 changes protocol 45's result. The index is derived from protocol, package,
// organisation and size.
TEST(PinMapIndex, IsSettledFromTheEntryOrDerivedFromTheFamily) {
    struct Case {
        uint32_t protocol, package;
        uint8_t org, pinMap, p53;
        uint32_t size;
        uint8_t settled;
    } cases[] = {
        {3, 0x88000000, 0x02, 0, 0, 0x800000, 21},   // SOIC8 serial flash
        {3, 0x90000000, 0x22, 0, 0, 0x800000, 22},   // 16-pin serial flash
        {3, 0x88000000, 0x12, 0, 0, 0x800000, 3},
        {15, 0x88000000, 0x00, 0, 0, 0x10000, 21},
        {1, 0x08000000, 0, 0, 0, 256, 177},
        {11, 0x08000000, 0, 0, 0, 256, 11},
        {48, 0x08000000, 0, 0, 0, 256, 21},
        {45, 8, 0x00, 0, 0, 0, 178},
        {45, 8, 0x80, 0, 0, 0, 181},
        {45, 0xE2000000, 0x00, 0, 0, 0, 180},
        {45, 0xE2000000, 0x80, 0, 0, 0, 182},
        {10, 0x28000000, 0x80, 0, 0, 512, 161},
        {10, 0x28000000, 0x80, 0, 0, 2048, 162},
        {10, 0x28000000, 0x80, 0, 0, 8192, 163},
        {10, 0x28000000, 0x80, 0, 0, 65536, 164},
        {7, 0xFF000000, 0, 0, 0, 0x80000, 72},        // PLCC32 EPROM on its DIP32 adapter
        {24, 0x12000000, 0, 0, 0, 0x2000, 49},        // DIP18 microcontroller
        {18, 1, 0x80, 0, 0, 0x200000, 75},            // TSOP48 x16 flash
        {3, 0x88000000, 0x02, 255, 0, 0x800000, 0},   // no pin check
        {3, 0x88000000, 0x02, 183, 'T', 0, 184},
        {3, 0x88000000, 0x02, 183, 'Q', 0, 185},
        {3, 0x88000000, 0x02, 183, 'X', 0, 183},
        {3, 0x88000000, 0x02, 44, 0, 0, 44},          // an explicit index stays
        {0, 0x0E000000, 0, 0, 0, 0, 0},               // the logic tester counts its own pins
    };
    for (const auto& c : cases) {
        auto r = record(c.protocol, c.package, c.org, c.size);
        r.pinMap = c.pinMap;
        r.param53 = c.p53;
        EXPECT_EQ(catalog::settledPinMapIndex(r), c.settled) << c.protocol << " " << std::hex << c.package;
    }
}

TEST(SocketMaps, AdapterLineNamesWhatTheChipSitsIn) {
    // Only the top byte of the package picks the adapter, since 0x90000900 gives the same text as
    // 0x90000000. A package of 1 gives the TSOP48 line, and 0x20000000 has no adapter.
    EXPECT_EQ(adapterDescription(0x88000000), "SOIC8 <-> DIP8");
    EXPECT_EQ(adapterDescription(0x90000900), "SOIC16 <-> DIP16");  // the second byte is no adapter
    EXPECT_EQ(adapterDescription(0x00000001), "TSOP48 <-> DIP48");
    EXPECT_EQ(adapterDescription(0xFF000000), "PLCC32 <-> DIP32");
    EXPECT_EQ(adapterDescription(0x20000000), "");
    EXPECT_EQ(adapterName(7), "TSOP48 adapter");
}

// --- ID comparison -----------------------------------------------------------------------

namespace {
// Keeps every logged line with its colour. has() needs an exact whole-line match, so a line that
// only contains the text does not count.
struct Lines : link::Reporter {
    std::vector<std::pair<std::string, link::Colour>> lines;
    void log(const std::string& l, link::Colour c) override { lines.emplace_back(l, c); }
    bool has(const std::string& t) const {
        for (const auto& l : lines)
            if (l.first == t) return true;
        return false;
    }
};
// Builds a 32-byte reply with the type in byte 0, byte 1 left 0, and the ID bytes from offset 2
// on.
std::array<uint8_t, 32> reply(uint8_t type, std::initializer_list<uint8_t> bytes) {
    std::array<uint8_t, 32> r{};
    r[0] = type;
    size_t i = 2;
    for (uint8_t b : bytes) r[i++] = b;
    return r;
}
}  // namespace

// Type 2 reads two little-endian 16-bit words, so 34 12 78 56 is 0x1234 0x5678 and matches
// 0x56781234. Type 3 reads 0x0543, prints 0x0543 >> 5 = 0x02A with the remaining low bits, 3, as
// Rev, and matches 0x0540. With 0x63, 0x0563 >> 5 = 0x02B and the check fails. Type 1 compares
// three bytes, low byte first.
TEST(ChipId, EachTypeComparesAsItsFormSays) {
    struct Case {
        uint8_t type;
        std::initializer_list<uint8_t> bytes;
        uint32_t expected;
        uint32_t length;
        bool matched;
        const char* line;
    } cases[] = {
        {2, {0x34, 0x12, 0x78, 0x56}, 0x56781234, 4, true, "ID: 0x1234 5678...OK!"},
        {2, {0x78, 0x56, 0x34, 0x12}, 0x56781234, 4, false, "Checked ID is:0x5678 1234"},
        {3, {0x43, 0x05}, 0x0540, 2, true, "ID: 0x02A Rev=0x03...OK!"},
        {3, {0x63, 0x05}, 0x0540, 2, false, "Checked ID is:0x02B"},
        {10, {0x50}, 0x50, 1, true, nullptr},
        {10, {0xFF}, 0x50, 1, false, "Device No Ack"},
        {11, {133, 0x12, 3}, 0, 1, true, "Device ID OK: 85 12  VER:3"},
        {11, {132, 0x12, 3}, 0, 1, false, "Device ID Error: 84 12 VER:3"},
        {1, {0xEF, 0x40, 0x17}, 0x1740EF, 3, true, "ID: 0x EF 40 17 ...OK!"},
        {1, {0xEF, 0x40, 0x16}, 0x1740EF, 3, false, "Checked ID is:0x EF 40 16 "},
    };
    for (const auto& c : cases) {
        catalog::ChipRecord chip;
        chip.deviceId = c.expected;
        chip.idLength = c.length;
        Lines rep;
        auto r = reply(c.type, c.bytes);
        EXPECT_EQ(compareId(r, rep, chip).matched, c.matched) << int(c.type);
        if (c.line) {
            EXPECT_TRUE(rep.has(c.line)) << int(c.type) << ": " << c.line;
        }
        // Apart from types 10 and 11, every mismatch must also add the generic error line and the
        // hint to cancel the ID check.
        if (!c.matched && c.type != 10 && c.type != 11) {
            EXPECT_TRUE(rep.has("Check ID Error!"));
            EXPECT_TRUE(rep.has("Wish to continue programming , please cancel [Check device ID] option!"));
        }
        // A matching type 10 reply must log nothing at all.
        if (c.type == 10 && c.matched) {
            EXPECT_TRUE(rep.lines.empty());
        }
    }
}

TEST(ChipId, DataFlashPageModeMustSuitTheEntry) {
    catalog::ChipRecord df;
    df.protocol = 4;
    df.param84 = 264;  // extended pages (256 + 8)
    // The boolean pairs with the text "Binary" when true and "Extended" when false. A refusal
    // comes when it disagrees with the entry's page size of 264 or 256. Program is refused with
    // its own text for the 264 entry, but passes for the 256 entry where Verify is refused.
    EXPECT_EQ(pageSizeModeRefusal(OperationCode::Read, df, true, 1), "Please select new Page Size, Current set:  Binary");
    EXPECT_EQ(pageSizeModeRefusal(OperationCode::Program, df, true, 1), "Power of 2 was programmed, Page Size: 256");
    EXPECT_EQ(pageSizeModeRefusal(OperationCode::Read, df, false, 1), "");
    df.param84 = 256;  // a power-of-two variant
    EXPECT_EQ(pageSizeModeRefusal(OperationCode::Verify, df, false, 1),
              "Please select new Page Size, Current set:  Extended");
    EXPECT_EQ(pageSizeModeRefusal(OperationCode::Program, df, false, 1), "");
}

// --- error lines -------------------------------------------------------------------------

TEST(ErrorDisplay, CompareAreaReportsTheFirstDifferenceInTheAreasForm) {
    catalog::ChipRecord bytes;
    bytes.protocol = 3;
    catalog::ChipRecord words = bytes;
    // The organisation is held in the option bits from 24 up, and switching to Words16 changes how
    // the difference is reported.
    words.options = uint32_t(catalog::BufferOrganisation::Words16) << 24;
    const std::array<uint8_t, 8> buf{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<uint8_t, 8> chip = buf;
    chip[5] = 0x66;
    std::string msg;
    using errordisplay::Area;
    errordisplay::CompareInput in;
    in.buffer = buf;
    in.chipBytes = chip;
    in.start = 0x100;
    EXPECT_FALSE(errordisplay::compareArea(in, bytes, msg, 1));
    // Byte form: the difference is at index 5, reported at start 0x100 + 5 = 0x105.
    EXPECT_NE(msg.find("Address:0x000105    Buf_Val:0x06    IC_Val:0x66 "), std::string::npos) << msg;
    EXPECT_FALSE(errordisplay::compareArea(in, words, msg, 1));
    // Word form: bytes 4 and 5 make word 2, reported at 0x100 + 2 = 0x102, with values read
    // little-endian as 0x0605 and 0x6605.
    EXPECT_NE(msg.find("Address:0x000102   Buf_Val:0x0605   IC_Val:0x6605 "), std::string::npos) << msg;
    in.area = Area::Lock;
    in.lockMask = 0xF0;  // the differing bits are outside the mask
    // 0x06 ^ 0x0F = 0x09 differs only in the low nibble, which the 0xF0 lock mask hides. The
    // UserId line later shows IC_Val 0x09, so compareArea sees this change made to chip after it
    // was assigned to in.chipBytes.
    chip[5] = 0x06 ^ 0x0F;
    EXPECT_TRUE(errordisplay::compareArea(in, bytes, msg, 1));
    in.area = Area::UserId;
    EXPECT_FALSE(errordisplay::compareArea(in, bytes, msg, 1));
    // The exact match shows that msg is replaced by each call, not appended to.
    EXPECT_EQ(msg, "ERROR! USER ID:0x000105    Buf_Val:0x06    IC_Val:0x09 ");
}

TEST(ErrorDisplay, MemoryTestFuseAndEmmcLines) {
    std::array<uint8_t, 64> r{};
    r[1] = 2;
    r[8] = 5;
    // r[1] picks the kind of failure and r[8] carries the value. Kind 2 prints it as a two-digit
    // count, kind 4 as an eight-digit address, and kind 9 gives no line.
    EXPECT_EQ(errordisplay::memoryTestError(r, 1), "05# Addr.Bus Open Circuit Test Error!");
    r[1] = 4;
    EXPECT_EQ(errordisplay::memoryTestError(r, 1), "Address: 0x00000005  Unit Test Error!");
    r[1] = 9;
    EXPECT_EQ(errordisplay::memoryTestError(r, 1), "");
    EXPECT_EQ(errordisplay::fuseNotEmpty(12, 1), "Not Empty! FUSE Bits: 12 ");
    EXPECT_EQ(errordisplay::fuseVerifyError(3, 1, 0, 1),
              "Verify Error!    FUSE bit:3     Buff_val: 1     IC_val: 0");
    // The first argument picks the message. Code 7 with bit 25 set in the status gives the
    // password text, and code 238 prints the status value at the end.
    EXPECT_EQ(emmc::statusText(2, 0xAB, 0, 1), "Failed  -- CRC error Status: 000000AB");
    EXPECT_EQ(emmc::statusText(5, 1, 2, 1), "Failed  -- CMD No Responed Status:  00000001 -00000002");
    EXPECT_EQ(emmc::statusText(7, 1u << 25, 0, 1), "Locked by Password， Can't be Oprated without the Password");
    EXPECT_EQ(emmc::statusText(238, 0, 0, 1), "EMMC stops responding 0");
}
