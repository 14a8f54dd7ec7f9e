// The long-read pattern: report before time-out, abort, stop.
#include <gtest/gtest.h>

#include "fake_transport.h"
#include "link/long_transfer.h"

using namespace brenvo;
using namespace brenvo::link;
using brenvo::test::FakeTransport;

namespace {

// Builds a read of `packets` packets of 512 bytes starting at 0x1000. Only the command code is set
// in the 16-byte request, so packet i is reported at 0x1000 + i * 512.
LongRead blockRead(size_t packets) {
    LongRead r;
    r.request = std::vector<uint8_t>(16, 0);
    r.request[0] = cmd::ReadBlock;
    r.packetSize = 512;
    r.packets = packets;
    r.startAddress = 0x1000;
    return r;
}

TEST(LongTransfer, ReadsEveryPacketInOrder) {
    auto t = std::make_shared<FakeTransport>();
    // Each packet is filled with its own index, so the sink's check of d[0] against i catches
    // packets that come out of order.
    for (int i = 0; i < 3; ++i) t->queue(Pipe::DataIn, std::vector<uint8_t>(512, uint8_t(i)));
    Link link(t);
    RecordingReporter rep;
    auto r = blockRead(3);
    std::vector<uint32_t> addresses;
    r.sink = [&](size_t i, uint32_t a, std::span<const uint8_t> d) {
        EXPECT_EQ(d[0], uint8_t(i));
        addresses.push_back(a);
        return true;
    };
    auto res = runLongRead(link, r, rep);
    EXPECT_TRUE(res.ok());
    // Addresses step by the packet size: 0x1000, 0x1000 + 0x200 = 0x1200, then 0x1400.
    EXPECT_EQ(addresses, std::vector<uint32_t>({0x1000, 0x1200, 0x1400}));
    // Only one command byte is recorded. A read that finishes cleanly therefore sends no stop
    // command, which would show up as 0x25 or 0x04.
    EXPECT_EQ(t->commandCodes(), std::vector<uint8_t>({0x0D}));
}

TEST(LongTransfer, TimeoutAfterAnErrorReportShowsTheReportFirst) {
    struct Case {
        StopWith stop;
        bool words;
        uint8_t stopCode;
        const char* timeoutLine;
    };
    // With word addressing the timed-out address is halved. The second packet starts at byte
    // 0x1200, which is word 0x900, and the stop command follows `stop`: 0x25 for StopTransfer,
    // 0x04 for EndTransaction.
    const Case cases[] = {
        {StopWith::StopTransfer, false, 0x25, "  Error:  Read timeout at Address#00001200 "},
        {StopWith::EndTransaction, true, 0x04, "  Error:  Read timeout at Address#00000900 "},
    };
    for (const auto& c : cases) {
        auto t = std::make_shared<FakeTransport>();
        // Only one packet is queued. FakeTransport::read returns -1 once the queue is empty, so
        // the read of the second packet gets nothing.
        t->queue(Pipe::DataIn, std::vector<uint8_t>(512, 0));
        ErrorReport er;
        er.code = 8;
        er.address = 0x1200;
        er.detail1 = 1;
        Link link(t);
        RecordingReporter rep;
        auto r = blockRead(3);
        r.stop = c.stop;
        r.wordAddressed = c.words;
        // The report arrives after the first packet; the second never comes.
        r.sink = [&](size_t, uint32_t, std::span<const uint8_t>) {
            t->reports.push_back(er.encode());
            return true;
        };
        auto res = runLongRead(link, r, rep);
        EXPECT_EQ(res.status, LongResult::Status::TimedOut);
        // The report's line must come before the time-out line, and there must be no other lines.
        ASSERT_EQ(rep.lines.size(), 2u);
        EXPECT_EQ(rep.lines[0].text, "FPGA_TIME_OUT             Addr: 0x00001200  Code: 1 - 0");
        EXPECT_EQ(rep.lines[1].text, c.timeoutLine);
        EXPECT_EQ(t->written.back().bytes[0], c.stopCode);
        EXPECT_GE(t->aborts, 1);
    }
}

TEST(LongTransfer, ReportWhilePacketsStillComeEndsTheRead) {
    auto t = std::make_shared<FakeTransport>();
    for (int i = 0; i < 3; ++i) t->queue(Pipe::DataIn, std::vector<uint8_t>(512, 0));
    ErrorReport er;
    er.code = 7;
    // The report is waiting before the first packet is read, so the read ends with no packets
    // handed to the sink even though three are queued. A stop command (0x25) follows the request.
    t->reports.push_back(er.encode());
    Link link(t);
    RecordingReporter rep;
    auto res = runLongRead(link, blockRead(3), rep);
    EXPECT_EQ(res.status, LongResult::Status::ErrorReported);
    ASSERT_TRUE(res.report);
    EXPECT_EQ(res.report->code, 7);
    EXPECT_EQ(res.packets, 0u);
    EXPECT_EQ(t->commandCodes(), std::vector<uint8_t>({0x0D, 0x25}));
}

TEST(LongTransfer, FailedRequest) {
    auto t = std::make_shared<FakeTransport>();
    // Index 0 makes the request itself fail. FakeTransport::write then sets failWriteAt to -2, so
    // any later write succeeds.
    t->failWriteAt = 0;
    Link link(t);
    RecordingReporter rep;
    EXPECT_EQ(runLongRead(link, blockRead(1), rep).status, LongResult::Status::RequestFailed);
}

}  // namespace
