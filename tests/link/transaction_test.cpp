// Begin, guarded begin and the small commands, against a scripted programmer.
#include <gtest/gtest.h>

#include "fake_transport.h"
#include "link/error_report.h"
#include "link/transaction.h"

using namespace brenvo;
using namespace brenvo::link;
using brenvo::test::FakeTransport;

namespace {

// A zero settle time after the begin keeps these tests from waiting.
LinkTimeouts fast() {
    LinkTimeouts t;
    t.beginSettle = Millis{0};
    return t;
}

// A 32-byte status reply. Byte 12 is read as the over-current flag and byte 16 as the supply bits:
// 0x01 gives [VCC], 0x02 gives [VPP], 0x03 gives both and 0 gives neither.
std::vector<uint8_t> statusReply(uint8_t overCurrent = 0, uint8_t supply = 0) {
    std::vector<uint8_t> s(32, 0);
    s[12] = overCurrent;
    s[16] = supply;
    return s;
}

// Each Fixture has its own FakeTransport. Protocol 7 with class word 1 is a chip that guardedBegin
// really begins, unlike the protocol 3 or class 8 chips in the next test.
struct Fixture {
    std::shared_ptr<FakeTransport> t = std::make_shared<FakeTransport>();
    Link link{t, fast()};
    RecordingReporter rep;
    catalog::ChipRecord chip;
    BeginRequest req;
    Fixture() {
        chip.protocol = 7;
        chip.classWord = 1;
        req.block[0] = cmd::BeginTransaction;
    }
};

TEST(Transaction, GuardedBeginSendsStatusEndBlockStatus) {
    Fixture f;
    // Two status replies are queued: one for the query before the end and one for the query after
    // the 128-byte begin block.
    f.t->queue(Pipe::ReplyIn, statusReply());
    f.t->queue(Pipe::ReplyIn, statusReply());
    EXPECT_TRUE(guardedBegin(f.link, f.chip, f.req, f.rep));
    ASSERT_EQ(f.t->written.size(), 4u);
    EXPECT_EQ(f.t->written[0].bytes, std::vector<uint8_t>({0x39, 0, 0, 0, 0, 0, 0, 0}));
    // The end sent by the guard is 4 bytes long with byte 1 clear. The standalone endTransaction
    // sends 8 bytes with byte 1 set.
    EXPECT_EQ(f.t->written[1].bytes, std::vector<uint8_t>({0x04, 0, 0, 0}));  // 4 bytes, byte 1 = 0
    EXPECT_EQ(f.t->written[2].bytes.size(), 128u);
    EXPECT_EQ(f.t->written[3].bytes[0], 0x39);
    EXPECT_TRUE(f.rep.lines.empty());
}

TEST(Transaction, GuardedBeginSendsNothingWhenTheChipHoldsItsOwnSession) {
    Fixture f;
    f.chip.protocol = 3;
    // The check reads offset 100 of the begin block. Protocol 3 skips the begin only while that
    // byte is non-zero, and class 8 skips it only with organisation 1.
    f.req.block[100] = 1;  // first run-time byte set
    EXPECT_TRUE(guardedBegin(f.link, f.chip, f.req, f.rep));
    Fixture v;
    v.chip.classWord = 8;
    v.chip.organisation = 1;
    EXPECT_TRUE(guardedBegin(v.link, v.chip, v.req, v.rep));
    EXPECT_TRUE(f.t->written.empty());
    EXPECT_TRUE(v.t->written.empty());
    // Protocol 3 with the byte clear, or class 8 with organisation 0, still begins.
    catalog::ChipRecord c3;
    c3.protocol = 3;
    EXPECT_FALSE(guardedBeginSkips(c3, v.req.block));
    catalog::ChipRecord c8;
    c8.classWord = 8;
    EXPECT_FALSE(guardedBeginSkips(c8, v.req.block));
}

TEST(Transaction, OverCurrentEndsTheTransactionAndAnswersTwo) {
    struct Case {
        uint8_t supply;
        const char* prefix;
        // When this is true, only the tripping reply is queued, so it answers the guard's first
        // status query. Otherwise a clean reply answers that query and the tripping one answers
        // the status after the block.
        bool guardedTrips;  // over-current already reported by the guard's status query
        size_t endLength;
    };
    const Case cases[] = {
        {0x01, "[VCC]OverCurrent", false, 8},
        {0x02, "[VPP]OverCurrent", false, 8},
        {0x03, "[VPP][VCC]OverCurrent", false, 8},
        {0x00, "OverCurrent", false, 8},
        {0x01, "[VCC]OverCurrent", true, 4},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (!c.guardedTrips) f.t->queue(Pipe::ReplyIn, statusReply());
        f.t->queue(Pipe::ReplyIn, statusReply(1, c.supply));
        const Status st = guardedBegin(f.link, f.chip, f.req, f.rep);
        EXPECT_FALSE(st);
        const auto& last = f.t->written.back().bytes;
        // However the over-current is found, the last write is an end with byte 1 set to 1. It is
        // 4 bytes long when the guard's query trips and 8 bytes long when the status after the
        // block trips.
        EXPECT_EQ(last[0], 0x04);
        EXPECT_EQ(last[1], 1);
        EXPECT_EQ(last.size(), c.endLength);
        ASSERT_EQ(f.rep.lines.size(), 1u);
        EXPECT_EQ(f.rep.lines[0].text,
                  std::string(c.prefix) + " Protection ! External short or IC reverse or incorrect package!");
        // The returned Status carries the same text that was reported, and exactly one beep is
        // sounded.
        EXPECT_EQ(f.rep.lines[0].text, st.text());
        EXPECT_EQ(f.rep.beeps, 1);
    }
}

TEST(Transaction, FailuresCarryTheUnavailableMessage) {
    // A failed block write, a failed geometry write, and a status that never comes.
    for (int failing : {0, 1, 2}) {
        Fixture f;
        f.req.nandGeometry = std::array<uint8_t, kNandGeometrySize>{cmd::NandGeometry};
        // Values 0 and 1 make the first or second write fail. Value 2 makes no write fail, but it
        // queues no status reply, so the status read gets -1.
        if (failing < 2) f.t->failWriteAt = failing;
        EXPECT_EQ(beginTransaction(f.link, f.req, f.rep).text(), "Programmer Device is unavailable or Error!")
            << failing;
        EXPECT_TRUE(f.rep.contains("Programmer Device is unavailable or Error!"));
        EXPECT_EQ(f.rep.beeps, 1);
    }
    Fixture zh;
    // Language 0 reports the failure in another wording. The Status text still matches the last
    // line reported.
    zh.rep.language = 0;
    zh.t->failWriteAt = 0;
    const Status st = beginTransaction(zh.link, zh.req, zh.rep);
    EXPECT_FALSE(zh.rep.contains("Programmer Device"));
    EXPECT_EQ(zh.rep.lines.back().text, st.text());
}

TEST(Transaction, NandGeometryGoesBeforeTheBlock) {
    Fixture f;
    f.req.nandGeometry = std::array<uint8_t, kNandGeometrySize>{cmd::NandGeometry};
    f.t->queue(Pipe::ReplyIn, statusReply());
    EXPECT_TRUE(beginTransaction(f.link, f.req, f.rep));
    // Three command writes go out in this order, and the first is 64 bytes long.
    EXPECT_EQ(f.t->commandCodes(), std::vector<uint8_t>({0x02, 0x03, 0x39}));
    EXPECT_EQ(f.t->written[0].bytes.size(), 64u);
}

TEST(Transaction, AShortStatusReplyIsAFailure) {
    Fixture f;
    // A reply one byte short of the 32 bytes that statusReply gives counts as a failure.
    f.t->queue(Pipe::ReplyIn, std::vector<uint8_t>(31, 0));
    EXPECT_FALSE(readErrorInfo(f.link));
}

TEST(Link, SmallCommandLayouts) {
    auto t = std::make_shared<FakeTransport>();
    Link link(t);
    EXPECT_TRUE(link.endTransaction());
    EXPECT_TRUE(link.selectBank(3));
    EXPECT_TRUE(link.stopTransfer());
    ASSERT_EQ(t->written.size(), 3u);
    // endTransaction sends 8 bytes with byte 1 set. selectBank and stopTransfer each send a
    // 16-byte block, and selectBank puts the bank number in byte 1.
    EXPECT_EQ(t->written[0].bytes, std::vector<uint8_t>({0x04, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(t->written[1].bytes.size(), 16u);
    EXPECT_EQ(t->written[1].bytes[0], 0x12);
    EXPECT_EQ(t->written[1].bytes[1], 3);
    EXPECT_EQ(t->written[2].bytes[0], 0x25);
    EXPECT_EQ(t->written[2].bytes.size(), 16u);
}

TEST(Link, ProgrammingPacketHeader) {
    // The layout is command byte 0x0C, then the 0x0200 argument little-endian at bytes 2–3 (00 02)
    // and the address little-endian at bytes 4–7 (45 23 01 00). After that come 7 at byte 8 and
    // 0xA5A5 at bytes 12–13.
    auto h = programPacketHeader(0x0200, 0x00012345, 7, 0xA5A5);
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()),
              std::vector<uint8_t>({0x0C, 0, 0x00, 0x02, 0x45, 0x23, 0x01, 0x00, 7, 0, 0, 0, 0xA5, 0xA5, 0, 0}));
}

TEST(Link, RateText) {
    // Below 1000 the value prints as whole KB/S. From 1000 up it is divided by 1000 with three
    // decimals, so 53123 prints as 53.123 MB/S.
    EXPECT_EQ(rateText(999), "999 KB/S");
    EXPECT_EQ(rateText(1000), "1.000 MB/S");
    EXPECT_EQ(rateText(53123), "53.123 MB/S");
    EXPECT_EQ(rateText(0), "0 KB/S");
}

TEST(ErrorReport, DecodeAndText) {
    ErrorReportBytes b{};
    // Only the low six bits form the code: 0xC8 & 0x3F = 8.
    b[1] = 0xC8;  // top bits are not part of the code
    // The address is little-endian in bytes 4–7.
    b[4] = 0x78, b[5] = 0x56, b[6] = 0x34, b[7] = 0x12;
    // Byte 8 gives the first code, 5. Bytes 10–11, read little-endian as 0x0101, give the second
    // code, 257.
    b[8] = 5, b[10] = 0x01, b[11] = 0x01;
    auto r = ErrorReport::decode(b);
    EXPECT_EQ(r.code, 8);
    EXPECT_EQ(r.address, 0x12345678u);
    EXPECT_EQ(r.text(1), "FPGA_TIME_OUT             Addr: 0x12345678  Code: 5 - 257");
    // Encoding and then decoding keeps the address.
    EXPECT_EQ(ErrorReport::decode(r.encode()).address, r.address);
    // Sixty-four names, one for each value that six code bits can take.
    EXPECT_EQ(errorNames().size(), 64u);
    const char* names[] = {"SYS_OK", "ADC_ERROR", "FPGA_INIT_ERROR", "FPGA_DONE_ERROR", "HSPI_SEND_DATA_CRC_ERROR",
                           "HSPI_REV_DATA_CRC_ERROR", "FPGA_VERIFY_DATA_ERROR"};
    for (const char* n : names) {
        bool found = false;
        // rfind(n, 0) == 0 is true only when the English name begins with n.
        for (const auto& e : errorNames()) found |= std::string(e.en).rfind(n, 0) == 0;
        EXPECT_TRUE(found) << n;
    }
    ErrorReport empty;
    empty.code = 40;
    // Code 40 yields no name or padding, so the text starts straight at the address field.
    EXPECT_EQ(empty.text(1), "  Addr: 0x00000000  Code: 0 - 0");
}

}  // namespace
