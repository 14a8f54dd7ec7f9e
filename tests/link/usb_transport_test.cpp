// The libusb transport, built over a stand-in for libusb whose devices are
// virtual programmers: read lengths and USB's packet rules at full and high
// speed, streamed reads, hot-plug for our ids only, and completions that
// arrive on another thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "catalog/chip_record.h"
#include "common/le.h"
#include "common/paths.h"
#include "fake_libusb.h"
#include "link/begin_block.h"
#include "link/long_transfer.h"
#include "link/programmers.h"
#include "link/transaction.h"
#include "link/usb_transport.h"
#include "vprog/virtual_transport.h"

namespace brenvo::link {
namespace {

constexpr uint16_t kVid = 0x1234, kPid = 0x5678;
constexpr int kFullSpeed = 64, kHighSpeed = 512;
constexpr uint32_t kCodeSize = 0x10000;

// Arrivals and departures as the enumerator reports them.
struct Notices {
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> seen;
    void operator()(bool arrived) {
        std::lock_guard lock(m);
        seen.push_back(arrived);
        cv.notify_all();
    }
    // Waits (never long: the bus delivers at once) until `n` have arrived.
    std::vector<bool> waitFor(size_t n) {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= n; });
        return seen;
    }
};

struct UsbBus : ::testing::Test {
    void SetUp() override {
        fakeusb::reset();
        std::ofstream(userFolder() / kUsbIdFile) << "1234:5678  VexloD\n";
    }
    void TearDown() override { fakeusb::reset(); }

    // A programmer with a 64 KiB part whose bytes count up.
    std::shared_ptr<vprog::VirtualProgrammer> programmer(int maxPacket, uint16_t vid = kVid, uint16_t pid = kPid) {
        auto p = std::make_shared<vprog::VirtualProgrammer>();
        vprog::SocketChip chip;
        chip.code = vprog::SparseMemory(kCodeSize);
        std::vector<uint8_t> bytes(kCodeSize);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 256);
        chip.code.write(0, bytes);
        p->insertChip(chip);
        fakeusb::plug({vid, pid, 0xFF, maxPacket, std::make_shared<vprog::VirtualTransport>(p, "virtual")});
        return p;
    }

    static DiscoveryTimeouts fast() {
        DiscoveryTimeouts t;
        t.arrivalSettle = t.listingSettle = Millis{0};
        t.link.beginSettle = Millis{0};
        return t;
    }

    static LongRead blockRead(size_t packetSize, size_t packets) {
        LongRead r;
        r.request.assign(16, 0);
        r.request[0] = cmd::ReadBlock;
        le::put16(r.request, 2, uint16_t(packetSize));
        le::put32(r.request, 8, uint32_t(packets));
        r.packetSize = packetSize;
        r.packets = packets;
        return r;
    }

    static BeginRequest eprom(catalog::ChipRecord& chip) {
        chip.protocol = 7;
        chip.classWord = 1;
        chip.codeSize = kCodeSize;
        BeginRequest req;
        req.block = buildBeginBlock(chip, {}).block;
        return req;
    }

    // Reads `packets` packets from address 0 and checks them against the part.
    static void readAndCompare(Link& link, size_t packetSize, size_t packets, RecordingReporter& rep) {
        std::vector<uint8_t> got;
        LongRead r = blockRead(packetSize, packets);
        r.sink = [&](size_t, uint32_t, std::span<const uint8_t> d) {
            got.insert(got.end(), d.begin(), d.end());
            return true;
        };
        LongResult res = runLongRead(link, r, rep);
        ASSERT_TRUE(res.ok()) << int(res.status);
        ASSERT_EQ(packets * packetSize, got.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(uint8_t(i * 7 + i / 256), got[i]) << "byte " << i;
    }
};

size_t roundedUp(size_t n, size_t maxPacket) { return (n + maxPacket - 1) / maxPacket * maxPacket; }

// Every read asks for what is expected in whole packets of the endpoint: a
// 64-byte reply at full speed is one full packet and ends the transfer only
// because the buffer is full; at high speed 512-byte data packets would pair
// up in a bigger buffer.
TEST_F(UsbBus, ReadsAskForWholePacketsAtFullAndHighSpeed) {
    for (int maxPacket : {kFullSpeed, kHighSpeed}) {
        for (size_t packetSize : {size_t(64), size_t(256), size_t(512), size_t(4096)}) {
            SCOPED_TRACE(testing::Message() << "max packet " << maxPacket << ", data packets of " << packetSize);
            fakeusb::reset();
            programmer(maxPacket);
            std::string error;
            auto usb = makeUsbEnumerator(&error);
            ASSERT_TRUE(usb) << error;
            ProgrammerTable table(fast());
            RecordingReporter rep;
            ASSERT_EQ(1, table.enumerate(*usb, rep)) << (rep.lines.empty() ? "" : rep.lines[0].text);
            table.readRecords(rep);
            EXPECT_EQ(269, table.slot(0).info.firmwareVersion());

            auto link = table.link(0);
            catalog::ChipRecord chip;
            BeginRequest req = eprom(chip);
            ASSERT_TRUE(guardedBegin(*link, chip, req, rep));
            readAndCompare(*link, packetSize, 8, rep);
            EXPECT_TRUE(link->endTransaction());

            size_t replies = 0, data = 0;
            for (const auto& t : fakeusb::inTransfers()) {
                if (t.endpoint == uint8_t(Pipe::ReplyIn)) {
                    ++replies;
                    EXPECT_EQ(0, t.length % maxPacket);
                    EXPECT_LT(t.length, 64 + maxPacket);
                } else if (t.endpoint == uint8_t(Pipe::DataIn)) {
                    ++data;
                    EXPECT_EQ(roundedUp(packetSize, size_t(maxPacket)), size_t(t.length));
                } else {
                    EXPECT_EQ(roundedUp(report::kSize, size_t(maxPacket)), size_t(t.length));
                }
            }
            EXPECT_GE(replies, 3u);  // identify twice, the status of the begin
            EXPECT_EQ(8u, data);
        }
    }
}

// A reply shorter than asked for ends in a short packet: the read returns
// what came at once instead of waiting for more.
TEST_F(UsbBus, AShortPacketEndsTheTransfer) {
    for (int maxPacket : {kFullSpeed, kHighSpeed}) {
        SCOPED_TRACE(maxPacket);
        fakeusb::reset();
        auto p = programmer(maxPacket);
        auto usb = makeUsbEnumerator(nullptr);
        auto transports = usb->enumerate();
        ASSERT_EQ(1u, transports.size());
        Link link(transports[0]);
        vprog::Faults f;
        f.shortReply = 20;
        p->setFaults(f);
        std::array<uint8_t, kCommandSize> identify{cmd::Identify, identify::DeviceInfo};
        ASSERT_TRUE(link.sendCommand(identify));
        std::array<uint8_t, 64> reply{};
        EXPECT_EQ(20, link.readReply(reply));
        // Nothing was left behind: the next exchange is in step.
        p->setFaults({});
        ASSERT_TRUE(link.sendCommand(identify));
        EXPECT_EQ(64, link.readReply(reply));
        EXPECT_EQ(8, reply[identify::Model]);
    }
}

// Hot-plug notices are asked for our vendor and product ids only, so a mouse
// plugged in re-lists nothing; a programmer's arrival and departure do.
TEST_F(UsbBus, HotplugOnlyForOurIds) {
    programmer(kHighSpeed);
    auto usb = makeUsbEnumerator(nullptr);
    Notices notices;
    usb->setHotplugHandler([&](bool arrived) { notices(arrived); });
    auto regs = fakeusb::registrations();
    ASSERT_EQ(1u, regs.size());
    EXPECT_EQ(kVid, regs[0].vid);
    EXPECT_EQ(kPid, regs[0].pid);

    fakeusb::plug({0x046D, 0xC077, 0x00, 8, nullptr});  // a mouse
    auto second = std::make_shared<vprog::VirtualTransport>(std::make_shared<vprog::VirtualProgrammer>(), "virtual");
    fakeusb::unplug(fakeusb::plug({kVid, kPid, 0xFF, kHighSpeed, second}));
    EXPECT_EQ((std::vector<bool>{true, false}), notices.waitFor(2));
    EXPECT_EQ(2, fakeusb::hotplugNotices());
    EXPECT_EQ(1u, usb->enumerate().size());
}

// Completions arrive on the bus's thread while two workers stream from two
// programmers and devices come and go: every byte arrives, in order.
TEST_F(UsbBus, TransfersCompletedOnAnotherThread) {
    programmer(kHighSpeed);
    programmer(kFullSpeed);
    auto usb = makeUsbEnumerator(nullptr);
    Notices notices;
    usb->setHotplugHandler([&](bool arrived) { notices(arrived); });
    ProgrammerTable table(fast());
    RecordingReporter discovery;
    ASSERT_EQ(2, table.enumerate(*usb, discovery));

    std::vector<std::thread> workers;
    for (size_t slot = 0; slot < 2; ++slot)
        workers.emplace_back([&, slot] {
            auto link = table.link(slot);
            RecordingReporter rep;
            catalog::ChipRecord chip;
            BeginRequest req = eprom(chip);
            ASSERT_TRUE(guardedBegin(*link, chip, req, rep));
            for (int round = 0; round < 4; ++round) readAndCompare(*link, 512, 64, rep);
            EXPECT_TRUE(link->endTransaction());
        });
    for (int i = 0; i < 4; ++i) {
        size_t other = fakeusb::plug({kVid, kPid, 0xFF, kHighSpeed, nullptr});
        fakeusb::unplug(other);
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(8u, notices.waitFor(8).size());
    fakeusb::Completions c = fakeusb::completions();
    EXPECT_GE(c.total, 2 * 4 * 64);
    EXPECT_EQ(0, c.onSubmitter);
}

// Hot-plug notices arrive on the bus's thread, and the handler's captures
// belong to whoever set it. An enumerator that goes away while a notice is
// being handled waits for that call to return, and no later notice reaches
// the handler (the programmers found keep the libusb context going).
TEST_F(UsbBus, AnEnumeratorGoneWaitsForItsHandlerAndCallsItNoMore) {
    programmer(kHighSpeed);
    auto usb = makeUsbEnumerator(nullptr);
    const auto transports = usb->enumerate();
    ASSERT_EQ(1u, transports.size());
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, release = false, returned = false, gone = false, returnedWhenGone = false;
        int calls = 0;
    };
    auto gate = std::make_shared<Gate>();
    usb->setHotplugHandler([gate](bool) {
        std::unique_lock lock(gate->m);
        ++gate->calls;
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->release; });
        gate->returned = true;
    });
    fakeusb::plug({kVid, kPid, 0xFF, kHighSpeed, nullptr});
    {
        std::unique_lock lock(gate->m);
        ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->entered; }));
    }
    std::thread closer([&] {
        usb.reset();
        std::lock_guard lock(gate->m);
        gate->returnedWhenGone = gate->returned;
        gate->gone = true;
        gate->cv.notify_all();
    });
    {
        // An enumerator that does not wait is gone at once; one that waits
        // is still there when the handler is let go.
        std::unique_lock lock(gate->m);
        gate->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return gate->gone; });
        gate->release = true;
        gate->cv.notify_all();
    }
    closer.join();
    EXPECT_TRUE(gate->returnedWhenGone);
    const int delivered = fakeusb::hotplugNotices();
    fakeusb::unplug(fakeusb::plug({kVid, kPid, 0xFF, kHighSpeed, nullptr}));
    // The bus has nobody left to tell: the count stays, and so do the calls.
    EXPECT_EQ(delivered, fakeusb::hotplugNotices());
    std::lock_guard lock(gate->m);
    EXPECT_EQ(1, gate->calls);
}

// A streamed read that cannot put its transfers out fails; it is never a
// finished read of nothing.
TEST_F(UsbBus, AStreamWhoseSubmitFailsFails) {
    programmer(kHighSpeed);
    auto usb = makeUsbEnumerator(nullptr);
    auto transports = usb->enumerate();
    ASSERT_EQ(1u, transports.size());
    Link link(transports[0]);
    for (int allowed : {0, 2}) {
        SCOPED_TRACE(allowed);
        std::array<uint8_t, 16> request{cmd::ReadBlock};
        le::put16(request, 2, 512);
        le::put32(request, 8, 8);
        ASSERT_TRUE(link.sendCommand(request));
        fakeusb::failSubmitsAfter(allowed);
        size_t handed = 0;
        StreamResult r = transports[0]->readStream(Pipe::DataIn, 512, 8, Millis{1000},
                                                   [&](size_t, std::span<const uint8_t>) { return ++handed, true; });
        fakeusb::failSubmitsAfter(-1);
        EXPECT_EQ(StreamResult::Status::Failed, r.status);
        EXPECT_EQ(0u, handed);
        EXPECT_TRUE(link.stopTransfer());
        transports[0]->abort(Pipe::DataIn);
    }
}

// A read waiting for data while the error watch runs ends when the report
// comes, not when the data transfer times out; data that does come is read.
TEST_F(UsbBus, AWatchedReadEndsWithTheReport) {
    programmer(kHighSpeed);
    auto usb = makeUsbEnumerator(nullptr);
    auto transports = usb->enumerate();
    ASSERT_EQ(1u, transports.size());
    Transport& t = *transports[0];
    Link link(transports[0]);
    // Outside a transaction the programmer answers a block read with a report and no data.
    std::array<uint8_t, 16> request{cmd::ReadBlock};
    le::put16(request, 2, 512);
    le::put32(request, 8, 1);
    t.startErrorWatch();
    ASSERT_TRUE(link.sendCommand(request));
    std::array<uint8_t, 512> buf{};
    EXPECT_EQ(Transport::kReportArrived, t.readWatched(Pipe::DataIn, buf, Millis{600000}));
    auto report = t.takeErrorReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(errcode::ProgTimeOut, (*report)[1] & 0x3F);
    t.stopErrorWatch();

    std::array<uint8_t, kCommandSize> identify{cmd::Identify, identify::DeviceInfo};
    t.startErrorWatch();
    ASSERT_TRUE(link.sendCommand(identify));
    std::array<uint8_t, 64> reply{};
    EXPECT_EQ(64, t.readWatched(Pipe::ReplyIn, reply, Millis{600000}));
    EXPECT_EQ(8, reply[identify::Model]);
    t.stopErrorWatch();
}

}  // namespace
}  // namespace brenvo::link
