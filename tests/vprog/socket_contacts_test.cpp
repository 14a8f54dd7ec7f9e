// The virtual socket as the wire sees it: which contacts a seated chip
// touches (0x3E), the adapter's identification chip (0x24) and the
// serial-flash detection (0x37), as docs/device-protocol.md describes them.
#include <gtest/gtest.h>

#include "link/algo_payload.h"
#include "vprog/chip_facts.h"
#include "vprog_host.h"

using namespace brenvo::vprog;
using namespace brenvo::vprog::testing;
namespace le = brenvo::le;

namespace {

// Sets bit k − 1 for each contact number k, so contacts({1, 3}) is 0b101. Contact numbers must lie
// in 1 to 64.
uint64_t contacts(std::initializer_list<unsigned> list) {
    uint64_t m = 0;
    for (unsigned k : list) m |= uint64_t(1) << (k - 1);
    return m;
}

// A 1 MiB serial flash on the given footprint with the given ID bytes. No begin is sent and no
// detection image is loaded.
Host hostWithFlash(uint8_t footprint, std::vector<uint8_t> id = {0xEF, 0x40, 0x17}) {
    ChipFacts f;
    f.name = "flash";
    f.kind = ChipKind::SpiFlash;
    f.codeSize = 1 << 20;
    f.id = std::move(id);
    f.footprint = footprint;
    Host h;
    h.vp->insertChip(makeChip(f));
    return h;
}

// Downloads an algorithm image as the host does (0x26 steps 0, 1, 2).
bool download(Host& h, const std::vector<uint8_t>& img) {
    // Returns false when step 0's reply is shorter than two bytes or has a non-zero byte 1. It
    // returns true only when step 2 answers 0 in byte 1.
    auto init = Host::packet(0x26, 8);
    init[3] = 0x20;
    le::put32(init, 4, uint32_t(img.size()));
    auto r = h.ask(init, 8);
    if (r.size() < 2 || r[1]) return false;
    for (size_t off = 0;; off += 504) {
        const size_t n = std::min<size_t>(504, img.size() - std::min(off, img.size()));
        auto c = Host::packet(0x26, 8, 1);
        le::put16(c, 2, uint16_t(n));
        c.insert(c.end(), img.begin() + long(off), img.begin() + long(off + n));
        h.send(c);
        if (n < 504) break;
    }
    r = h.ask(Host::packet(0x26, 8, 2), 8);
    return r.size() >= 2 && r[1] == 0;
}

}  // namespace

// A well-seated 8-pin part touches contacts 21 to 28, so pin p lands on contact 20 + p. A dead pin
// 7 drops contact 27. Reversed, pin 7 sits on pin 3's place and drops contact 23. A dirty contact
// drops just that contact. Each mask is read from bytes 16 to 23 of the 0x3E reply.
TEST(SocketContacts, SeatingMovesThePinsAsTheDocumentSays) {
    struct Case {
        const char* what;
        Seat seat;
        uint8_t rows;
        bool reversed;
        std::vector<uint8_t> dead, dirty;
        uint64_t seen;
    } cases[] = {
        {"good", Seat::Good, 0, false, {}, {}, contacts({21, 22, 23, 24, 25, 26, 27, 28})},
        {"one row low", Seat::Low, 1, false, {}, {}, contacts({22, 23, 24, 25, 26, 27})},
        {"one row up", Seat::Shifted, 1, false, {}, {}, contacts({20, 21, 22, 23, 26, 27, 28, 29})},
        {"dirty contact", Seat::Good, 0, false, {}, {23}, contacts({21, 22, 24, 25, 26, 27, 28})},
        {"pin 7 unconnected", Seat::Good, 0, false, {7}, {}, contacts({21, 22, 23, 24, 25, 26, 28})},
        {"reversed: pin 7 lands where pin 3 was", Seat::Good, 0, true, {7}, {}, contacts({21, 22, 24, 25, 26, 27, 28})},
    };
    for (const auto& c : cases) {
        Host h = hostWithFlash(8);
        h.changeChip([&](SocketChip& chip) {
            chip.seat = c.seat;
            chip.seatRows = c.rows;
            chip.reversed = c.reversed;
            chip.deadPins = c.dead;
            chip.dirtyContacts.insert(c.dirty.begin(), c.dirty.end());
        });
        auto r = h.ask(Host::packet(0x3E, 16), 32);
        ASSERT_EQ(r.size(), 32u) << c.what;
        EXPECT_EQ(r[1], 0) << c.what;
        EXPECT_EQ(le::get64(r, 16), c.seen) << c.what;
        EXPECT_EQ(le::get64(r, 24), uint64_t(1) << 63) << c.what;  // an ordinary socket
    }
    // An empty socket touches no contacts.
    Host empty;
    auto r = empty.ask(Host::packet(0x3E, 16), 32);
    ASSERT_EQ(r.size(), 32u);
    EXPECT_EQ(le::get64(r, 16), 0u);
}

// Only the 12-byte 0xE0 form answers: 40 bytes, with the adapter type in byte 8. The 0xF0 and 0xF1
// forms get no reply.
TEST(SocketContacts, AdapterIdentificationAnswersOnlyTheRead) {
    Host h = hostWithFlash(8);
    h.changeChip([](SocketChip& c) { c.adapterType = 7; });
    EXPECT_TRUE(h.ask(Host::packet(0x24, 8, 0xF0)).empty());
    auto r = h.ask(Host::packet(0x24, 12, 0xE0), 64);
    ASSERT_EQ(r.size(), 40u);
    EXPECT_EQ(r[8], 7);
    EXPECT_TRUE(h.ask(Host::packet(0x24, 8, 0xF1)).empty());
}

TEST(SocketContacts, DetectionReadsTheChipOnTheFootprintAskedFor) {
    // Byte 8 asks for the 16-pin footprint and byte 11 carries the retry value. Reply bytes 2 to 5
    // hold the ID read, little-endian, or 0 when nothing answered.
    auto detect = [](Host& h, bool sixteen, uint8_t retry = 0) {
        auto p = Host::packet(0x37, 12);
        p[8] = sixteen;
        p[11] = retry;
        return h.ask(p, 32);
    };
    {
        Host h = hostWithFlash(8);
        auto none = detect(h, false);  // no detection image loaded
        ASSERT_EQ(none.size(), 32u);
        // Without the detection image loaded, byte 1 of the reply is 2.
        EXPECT_EQ(none[1], 2);
    }
    auto loaded = [](uint8_t footprint, std::vector<uint8_t> id) {
        Host h = hostWithFlash(footprint, std::move(id));
        auto image = brenvo::link::makePayload({"spi-flash", 3, "SPI25F11"}, 4096);
        EXPECT_TRUE(download(h, image));
        return h;
    };
    {
        Host h = loaded(8, {0xEF, 0x40, 0x17});
        // ID bytes EF 40 17 read little-endian as 0x1740EF.
        EXPECT_EQ(le::get32(detect(h, false), 2), 0x1740EFu);
        EXPECT_EQ(le::get32(detect(h, true), 2), 0u);  // not a 16-pin part
        h.changeChip([](SocketChip& c) { c.seat = Seat::Low, c.seatRows = 1; });
        EXPECT_EQ(le::get32(detect(h, false), 2), 0u);  // badly seated
    }
    {
        // An older part: only the two-byte form answers.
        Host h = loaded(8, {0xBF, 0x49});
        EXPECT_EQ(le::get32(detect(h, false), 2), 0u);
        EXPECT_EQ(le::get32(detect(h, false, 0x18), 2), 0u);
        // The 8-byte 0x37 form returns the two ID bytes at reply offsets 2 and 3.
        auto two = h.ask(Host::packet(0x37, 8), 32);
        ASSERT_EQ(two.size(), 32u);
        EXPECT_EQ(two[2], 0xBF);
        EXPECT_EQ(two[3], 0x49);
    }
}
