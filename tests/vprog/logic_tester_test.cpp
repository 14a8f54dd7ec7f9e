// The logic IC tester command 0x28 of the virtual programmer, driven with
// raw packets as docs/device-protocol.md describes it.
#include <gtest/gtest.h>

#include "common/le.h"
#include "link/algo_payload.h"
#include "vprog/chip_logic.h"
#include "vprog/virtual_transport.h"

using namespace brenvo;
using namespace brenvo::link;
using namespace brenvo::vprog;

namespace {

constexpr Millis kShort{20};

struct Tester {
    std::shared_ptr<VirtualProgrammer> vp = std::make_shared<VirtualProgrammer>();
    VirtualTransport t{vp, "virtual:1"};

    std::vector<uint8_t> exchange(const std::vector<uint8_t>& p) {
        EXPECT_TRUE(t.write(Pipe::CommandOut, p, kShort));
        std::vector<uint8_t> b(64);
        int n = t.read(Pipe::ReplyIn, b, kShort);
        b.resize(size_t(std::max(n, 0)));
        return b;
    }
    void load(const std::string& name) {
        auto img = makePayload({"logic", 255, name}, 1536);
        std::vector<uint8_t> init(8, 0);
        init[0] = cmd::Fpga;
        init[3] = 0x20;
        le::put32(init, 4, uint32_t(img.size()));
        ASSERT_EQ(exchange(init).at(1), 0);
        for (size_t off = 0;; off += 504) {
            size_t n = std::min<size_t>(504, img.size() - std::min(off, img.size()));
            std::vector<uint8_t> c(8, 0);
            c[0] = cmd::Fpga;
            c[1] = fpga::Chunk;
            le::put16(c, 2, uint16_t(n));
            c.insert(c.end(), img.begin() + long(off), img.begin() + long(off + n));
            ASSERT_TRUE(t.write(Pipe::CommandOut, c, kShort));
            if (n < 504) break;
        }
        std::vector<uint8_t> done(8, 0);
        done[0] = cmd::Fpga;
        done[1] = fpga::Done;
        ASSERT_EQ(exchange(done).at(1), 0);
    }
    // One line of symbols "0 1 L H C Z X G V" for pins 1..N.
    std::vector<uint8_t> line(const std::string& symbols, uint32_t index, bool pullDown = false) {
        std::vector<uint8_t> p(32, 0);
        p[0] = cmd::LogicVector;
        p[1] = pullDown ? 0x80 : 0;
        le::put16(p, 2, uint16_t(symbols.size()));
        le::put32(p, 4, index);
        const std::string letters = "01LHCZXGV";
        for (size_t i = 0; i < symbols.size(); ++i) {
            uint8_t code = uint8_t(letters.find(symbols[i]));
            p[8 + i / 2] |= uint8_t(i % 2 ? code << 4 : code);
        }
        return exchange(p);
    }
    static std::string levels(const std::vector<uint8_t>& r, size_t pins) {
        std::string s;
        for (size_t p = 1; p <= pins; ++p) {
            uint8_t b = r.at(8 + (p - 1) / 2);
            s += char('0' + (p % 2 ? b & 0x0F : b >> 4));
        }
        return s;
    }
};

TEST(LogicTester, NeedsTheMatchingTestImage) {
    Tester t;
    auto r = t.line("00XXXXGXXXXXXV", 0);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[1], 2);
    t.load("TestLgcPull.alg");
    r = t.line("00XXXXGXXXXXXV", 0, true);  // pull-down asked, pull-up loaded
    EXPECT_EQ(r.size(), 8u);
    EXPECT_EQ(r[1], 2);
    r = t.line("00XXXXGXXXXXXV", 0);
    ASSERT_EQ(r.size(), 32u);
    EXPECT_EQ(r[1], 0);
}

TEST(LogicTester, ReleasedPinsReadThePullAndOutputsTheChip) {
    Tester t;
    t.load("TestLgcPull.alg");
    // Empty socket: driven pins read what is driven, the rest the pull.
    EXPECT_EQ(Tester::levels(t.line("01XXXXGXXXXXXV", 0), 14), "01111101111111");
    t.vp->insertChip(*makeLogicChip("74HC00"));
    // Every gate low: its released inputs are pulled high too.
    EXPECT_EQ(Tester::levels(t.line("11LXXXGXXXXXXV", 0), 14), "11011000110111");
    t.load("TestLgcDown.alg");
    // Gate 1 low (both inputs driven high), the others high (their inputs pulled low).
    EXPECT_EQ(Tester::levels(t.line("11LXXXGXXXXXXV", 0, true), 14), "11000101001001");
    // Unpowered (no supply on pin 14): everything the chip would drive floats low.
    EXPECT_EQ(Tester::levels(t.line("00XXXXGXXXXXXX", 0, true), 14), "00000000000000");
}

TEST(LogicTester, EachTestStartsFromAFreshlyPoweredChip) {
    Tester t;
    t.load("TestLgcPull.alg");
    t.vp->insertChip(*makeLogicChip("74HC74"));
    // Preset flip-flop 1 and clear flip-flop 2, then release both: they hold.
    t.line("1000XXGXX1000V", 0);
    auto held = Tester::levels(t.line("1001XXGXX1001V", 1), 14);
    EXPECT_EQ(held.substr(4, 2), "10");   // 1Q 1QN
    EXPECT_EQ(held.substr(7, 2), "10");   // 2QN 2Q
    // Line 0 again: the socket was switched off and the chip comes up as it
    // powers up (flip-flop 1 low, flip-flop 2 high), not as it was left.
    auto fresh = Tester::levels(t.line("1001XXGXX1001V", 0), 14);
    EXPECT_EQ(fresh.substr(4, 2), "01");
    EXPECT_EQ(fresh.substr(7, 2), "01");
}

TEST(LogicTester, SupplyOnTheGroundPinTrips) {
    Tester t;
    t.load("TestLgcPull.alg");
    auto chip = *makeLogicChip("74HC04");
    chip.reversed = true;
    t.vp->insertChip(chip);
    auto r = t.line("0XXXXXGXXXXXXV", 0);
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[1], 1);
    // Tripped until the next test starts.
    EXPECT_EQ(t.line("0XXXXXGXXXXXXV", 1).at(1), 1);
}

}  // namespace
