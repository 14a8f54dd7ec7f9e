// Programming sessions (0x0C and the packets on pipe 0x05) as
// docs/device-protocol.md defines them: the skip-count rule, the status
// reply's failure fields, faults during programming, commands outside a
// transaction and the link's speed limit.
#include <gtest/gtest.h>

#include <chrono>

#include "vprog/chip_facts.h"
#include "vprog_host.h"

using namespace brenvo;
using namespace brenvo::vprog;
using namespace brenvo::vprog::testing;

namespace {

// Seats a chip of the given kind with the given code size (64 KiB unless given) and 256 data
// bytes, then sends begin. Every test using this helper starts inside a begun transaction.
Host withChip(ChipKind kind, uint64_t size = 64 * 1024) {
    Host h;
    ChipFacts f;
    f.kind = kind;
    f.codeSize = size;
    f.dataSize = 256;
    h.vp->insertChip(makeChip(f));
    h.begin();
    return h;
}

// Images whose blanks sit at the start, in the middle, at the end, or everywhere.
std::vector<uint8_t> image(const std::string& layout, size_t w) {
    // Each layout character adds one w-byte part. A '-' adds 0xFF bytes; any other character adds
    // a pattern seeded with the part's index plus 3. For example, "x-x" with w = 512 gives 1536
    // bytes: seed 3, then blanks, then seed 5.
    std::vector<uint8_t> img;
    for (char c : layout) {
        auto part = c == '-' ? std::vector<uint8_t>(w, 0xFF) : pattern(w, uint8_t(img.size() / w + 3));
        img.insert(img.end(), part.begin(), part.end());
    }
    return img;
}

// Whatever the mix and position of blank and data packets, each session must end with status 0 and
// exactly one session counted. The image must also read back unchanged at its start address.
TEST(ProgramSession, SkippedBlanksKeepTheCountAndTheAddresses) {
    struct Case {
        const char* layout;  // one character per packet: '-' all 0xFF, 'x' data
        uint32_t start;
    };
    const Case cases[] = {{"xxxx", 0}, {"--xx", 0}, {"x--x", 4096}, {"xx--", 0}, {"----", 8192}, {"-", 0}, {"x-x-x--", 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        Host h = withChip(ChipKind::NorFlash);
        auto img = image(c.layout, 512);
        h.program(c.start, img, 512);
        auto s = h.status();
        ASSERT_EQ(s.size(), 32u);
        // On failure this prints the first recorded protocol violation, if any.
        EXPECT_EQ(s[0], 0) << (h.vp->state().violations.empty() ? "" : h.vp->state().violations[0]);
        EXPECT_EQ(h.read(c.start, img.size()), img);
        EXPECT_EQ(h.vp->state().programSessions, 1u);
    }
}

TEST(ProgramSession, ShortLastPacketIsPaddedAndOnlyTheChipTakesIt) {
    // A 1000-byte chip programmed with W = 512: the second packet is padded
    // and half of it lies beyond the chip.
    Host h = withChip(ChipKind::Eeprom, 1000);
    auto img = pattern(1000);
    h.program(0, img, 512);
    // Status 0 and an exact 1000-byte read-back show that the padded packet's bytes beyond the
    // chip end were dropped without error.
    EXPECT_EQ(h.status()[0], 0);
    EXPECT_EQ(h.read(0, 1000), img);
}

// Each case breaks one session rule on a fresh host. The next status must report 2 with a
// violation logged, and a second status read must report 0.
TEST(ProgramSession, BrokenRulesAreReportedAsSequenceErrors) {
    struct Case {
        const char* what;
        void (*run)(Host&);
    };
    static const std::vector<uint8_t> d(256, 0x11);
    const Case cases[] = {
        {"wrong address", [](Host& h) {
             h.start(0, 256, 2);
             h.programPacket(0, 0, d, 256);
             // The second packet claims 512 with a skip count of 0, where 256 follows the first
             // packet.
             h.programPacket(512, 0, d, 256);
         }},
        {"skip count too large", [](Host& h) {
             h.start(0, 256, 2);
             // A skip of 3 packets is more than the session's 2.
             h.programPacket(768, 3, d, 256);
         }},
        {"too few packets before the status", [](Host& h) {
             h.start(0, 256, 3);
             h.programPacket(0, 0, d, 256);
             // Only 2 of the 3 announced packets arrive before the status request.
             h.programPacket(256, 0, d, 256);
         }},
        {"packet size differs from the session", [](Host& h) {
             h.start(0, 256, 1);
             // A 128-byte packet inside a session opened for 256-byte packets.
             h.programPacket(0, 0, std::span<const uint8_t>(d).first(128), 128);
         }},
        {"packet without a session", [](Host& h) { h.programPacket(0, 0, d, 256); }},
        {"a new session before the last ended", [](Host& h) {
             h.start(0, 256, 2);
             h.programPacket(0, 0, d, 256);
             // A new start while the first session still waits for its second packet.
             h.start(512, 256, 1);
             h.programPacket(512, 0, d, 256);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host h = withChip(ChipKind::NorFlash);
        c.run(h);
        auto s = h.status();
        EXPECT_EQ(s[0], 2);
        EXPECT_FALSE(h.vp->state().violations.empty());
        EXPECT_EQ(h.status()[0], 0) << "reading the status clears the failure";
    }
}

// 0x25 sent after one of four packets ends the session with status 0, and the packet that did
// arrive stays written.
TEST(ProgramSession, StopEndsASessionWithoutComplaint) {
    Host h = withChip(ChipKind::NorFlash);
    std::vector<uint8_t> d(256, 0x12);
    h.start(0, 256, 4);
    h.programPacket(0, 0, d, 256);
    h.send(Host::packet(0x25, 16));
    EXPECT_EQ(h.status()[0], 0);
    EXPECT_EQ(h.read(0, 1)[0], 0x12);
}

// EPROM programming only clears bits. At 0x100, 0x00 over 0xF0 succeeds; at 0x101, 0x0F over 0xF0
// reads back 0x00, so 0x101 is the first failure. The status carries the result in byte 0, the
// read-back at 2, the wanted value at 4 and the address at 8.
TEST(ProgramSession, FailureFieldsNameTheFirstFailure) {
    Host h = withChip(ChipKind::Eprom);
    std::vector<uint8_t> first(256, 0xF0), second(256, 0x0F);
    second[0] = 0x00;  // programs fine over 0xF0
    h.program(0x100, first, 256);
    h.program(0x100, second, 256);
    auto s = h.status();
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(le::get32(s, 8), 0x101u);
    EXPECT_EQ(le::get16(s, 4), 0x0F);  // wanted
    EXPECT_EQ(le::get16(s, 2), 0x00);  // read back: 0xF0 AND 0x0F
    EXPECT_EQ(h.status()[0], 0);
    // A new begin also forgets an unread failure.
    h.program(0x100, second, 256);
    // The failure from the write just above is never read; begin alone clears it.
    h.begin();
    EXPECT_EQ(h.status()[0], 0);
}

TEST(ProgramSession, FaultsDuringProgramming) {
    auto img = pattern(2048);
    {
        // With 256-byte packets, a report at packet 2 names address 2 × 256 = 512. Only bytes 0 to
        // 511 get written; the rest stay 0xFF.
        SCOPED_TRACE("error report at packet 2, stalled: packets 2.. are not written");
        Host h = withChip(ChipKind::NorFlash);
        Faults f;
        f.errorReportAtPacket = 2;
        f.reportCode = link::errcode::FpgaVerifyDataError;
        h.vp->setFaults(f);
        h.program(0, img, 256);
        auto rep = h.errorReport();
        ASSERT_TRUE(rep);
        EXPECT_EQ((*rep)[1], link::errcode::FpgaVerifyDataError);
        EXPECT_EQ(le::get32(*rep, 4), 512u);
        // 0x25 closes the stalled session before the read-back and the status check.
        h.send(Host::packet(0x25, 16));
        auto back = h.read(0, 2048);
        EXPECT_TRUE(std::equal(img.begin(), img.begin() + 512, back.begin()));
        EXPECT_TRUE(std::all_of(back.begin() + 512, back.end(), [](uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(h.status()[0], 0);
    }
    {
        SCOPED_TRACE("error report without stalling: everything is written");
        Host h = withChip(ChipKind::NorFlash);
        Faults f;
        f.errorReportAtPacket = 1;
        // The report still comes, but programming carries on to the last packet.
        f.stallAfterReport = false;
        h.vp->setFaults(f);
        h.program(0, img, 256);
        EXPECT_TRUE(h.errorReport());
        EXPECT_EQ(h.read(0, 2048), img);
    }
    {
        SCOPED_TRACE("unplugged at packet 3");
        Host h = withChip(ChipKind::NorFlash);
        Faults f;
        f.unplugAtPacket = 3;
        h.vp->setFaults(f);
        h.program(0, img, 256);
        EXPECT_FALSE(h.vp->plugged());
        // Packets 0, 1 and 2 are counted before the unplug at packet 3.
        EXPECT_EQ(h.vp->state().programPackets, 3u);
    }
    {
        SCOPED_TRACE("a bit that will not program");
        Host h = withChip(ChipKind::Eeprom);
        Faults f;
        // Bit 0x80 at 0x305 cannot be cleared. Programming zeros leaves 0x80 there, and the status
        // names 0x305 with wanted 0x00 and read-back 0x80.
        f.stuckBits = Faults::StuckBits{0x305, 0x80};
        h.vp->setFaults(f);
        std::vector<uint8_t> zeros(1024, 0x00);
        h.program(0, zeros, 256);
        auto s = h.status();
        EXPECT_EQ(s[0], 1);
        EXPECT_EQ(le::get32(s, 8), 0x305u);
        EXPECT_EQ(le::get16(s, 4), 0x00);
        EXPECT_EQ(le::get16(s, 2), 0x80);
        EXPECT_EQ(h.read(0x305, 1)[0], 0x80);
    }
}

// No begin is sent, so every command here arrives outside a transaction.
TEST(ProgramSession, CommandsOutsideATransaction) {
    Host h;
    ChipFacts facts;
    facts.kind = ChipKind::Mcu;
    facts.codeSize = 4096;
    facts.dataSize = 256;
    facts.id = {0x1E, 0x95, 0x0F};
    h.vp->insertChip(makeChip(facts));
    // Commands without a reply: PROG_TIME_OUT on 0x83 and nothing changes.
    struct Silent {
        std::vector<uint8_t> packet;
        uint32_t address;
    };
    auto start = Host::packet(0x0C, 16);
    le::put16(start, 2, 256);
    le::put32(start, 4, 0x200);
    le::put32(start, 8, 1);
    auto data = Host::packet(0x11, 16);
    le::put16(data, 2, 4);
    le::put32(data, 4, 0x10);
    // Each of these gets no reply and one ProgTimeOut report. The report's address at offset 4 is
    // the one the packet carried: 0x200 for 0x0C, 0x10 for 0x11, and 0 for the rest.
    const Silent silent[] = {{start, 0x200},
                             {data, 0x10},
                             {Host::packet(0x0A, 272), 0},
                             {Host::packet(0x07, 64), 0},
                             {Host::packet(0x14, 40), 0},
                             {Host::packet(0x18, 8), 0}};
    for (const auto& s : silent) {
        SCOPED_TRACE(int(s.packet[0]));
        h.send(s.packet);
        EXPECT_TRUE(h.reply().empty());
        auto rep = h.errorReport();
        ASSERT_TRUE(rep);
        EXPECT_EQ((*rep)[1], link::errcode::ProgTimeOut);
        EXPECT_EQ(le::get32(*rep, 4), s.address);
    }
    // Commands with a reply: their usual length, a non-zero status where the
    // reply has one, and 0xFF for the chip's bytes.
    struct Answer {
        std::vector<uint8_t> packet;
        size_t length;
        size_t statusAt;  // 99: no status byte
        uint8_t status;
        size_t dataAt;
    };
    auto rd = Host::packet(0x10, 16);
    le::put16(rd, 2, 8);
    auto third = Host::packet(0x0B, 16);
    le::put16(third, 2, 4);
    // Each answer gives the expected reply length, where the status byte sits (99 for none) with
    // its expected value, and the offset of a chip byte that must read 0xFF (99 for none). 0x0E
    // answers status 3, most others status 9, and 0x22 has no status byte.
    const Answer answers[] = {
        {Host::packet(0x0E, 16), 8, 1, 3, 99},  {rd, 24, 1, 9, 16},
        {third, 20, 1, 9, 16},                  {Host::packet(0x06, 8), 64, 1, 9, 8},
        {Host::packet(0x15, 8), 64, 1, 9, 8},   {Host::packet(0x22, 8), 64, 99, 0, 0},
        {Host::packet(0x05, 8), 32, 1, 9, 2},   {Host::packet(0x27, 16), 16, 1, 9, 99},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(int(a.packet[0]));
        auto r = h.ask(a.packet);
        ASSERT_EQ(r.size(), a.length);
        if (a.statusAt != 99) {
            EXPECT_EQ(r[a.statusAt], a.status);
        }
        if (a.dataAt != 99) {
            EXPECT_EQ(r[a.dataAt], 0xFF);
        }
    }
    // Commands that do reply leave no error report behind.
    EXPECT_FALSE(h.errorReport());
}

// The same 64 KiB is programmed and read in 4096-byte packets twice: first without a limit, then
// at 2,000,000 bytes per second. The second run uses 0x10000, an unwritten range of the 1 MiB
// chip.
TEST(ProgramSession, LinkSpeedLimit) {
    Host h = withChip(ChipKind::NorFlash, 1 << 20);
    auto img = pattern(64 * 1024);
    auto t0 = std::chrono::steady_clock::now();
    h.program(0, img, 4096);
    EXPECT_EQ(h.read(0, img.size(), 4096), img);
    auto instant = std::chrono::steady_clock::now() - t0;
    Faults f;
    f.linkBytesPerSecond = 2'000'000;  // 128 KiB each way: at least 65 ms
    h.vp->setFaults(f);
    t0 = std::chrono::steady_clock::now();
    h.program(0x10000, img, 4096);
    EXPECT_EQ(h.read(0x10000, img.size(), 4096), img);
    auto limited = std::chrono::steady_clock::now() - t0;
    // 65,536 bytes each way is 131,072 bytes, about 65.5 ms at this rate; 60 ms leaves slack for
    // timer granularity.
    EXPECT_GE(limited, std::chrono::milliseconds(60));
    EXPECT_LT(instant, limited);
}

// Two dies of 4096 bytes each. After 0x12 selects die 1, address 0 reaches that die; switching
// back to die 0 shows the first image untouched.
TEST(ProgramSession, DiesAreAddressedFromZeroAfterTheBankSelect) {
    Host h;
    ChipFacts f;
    f.kind = ChipKind::SpiFlash;
    f.codeSize = 2 * 4096;
    f.dies = 2;
    h.vp->insertChip(makeChip(f));
    h.begin();
    auto a = pattern(4096, 1), b = pattern(4096, 2);
    h.program(0, a, 1024);
    h.send(Host::packet(0x12, 16, 1));
    h.program(0, b, 1024);
    EXPECT_EQ(h.read(0, 4096), b);
    h.send(Host::packet(0x12, 16, 0));
    EXPECT_EQ(h.read(0, 4096), a);
    EXPECT_EQ(h.status()[0], 0);
}

}  // namespace
