// Four programmers on the libusb stand-in, driven through the real libusb
// transport: discovery finds all four, each streams its own part, one pulled
// out in the middle of a streamed read fails alone (no device), and a silent
// one runs into its time-out.
#include <gtest/gtest.h>

#include <fstream>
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

// Each programmer's part is 64 KiB, and the chip record the workers begin with gives the same
// size.
constexpr uint32_t kCodeSize = 0x10000;

struct FourOnTheBus : ::testing::Test {
    void SetUp() override {
        fakeusb::reset();
        // The id list in the user folder admits 1234:5678, the ids that all four devices are
        // plugged with.
        std::ofstream(userFolder() / kUsbIdFile) << "1234:5678  VexloD\n";
        for (int i = 0; i < 4; ++i) {
            vprog::Identity id = vprog::Identity::numbered(i);
            auto p = std::make_shared<vprog::VirtualProgrammer>(id);
            vprog::SocketChip chip;
            chip.code = vprog::SparseMemory(kCodeSize);
            std::vector<uint8_t> bytes(kCodeSize);
            // Byte k of programmer i is (k * 5 + i) mod 256. The parts differ from one another, so
            // the sink can tell both order and source.
            for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k * 5 + i);
            chip.code.write(0, bytes);
            p->insertChip(chip);
            programmers.push_back(p);
            // The bus index is kept so that slot 2's device can be unplugged from inside its own
            // sink. Identity::numbered(i) gives each programmer a different serial.
            plugged.push_back(fakeusb::plug(
                {0x1234, 0x5678, 0xFF, 512, std::make_shared<vprog::VirtualTransport>(p, "virtual")}));
        }
    }
    void TearDown() override { fakeusb::reset(); }

    static DiscoveryTimeouts fast() {
        DiscoveryTimeouts t;
        t.arrivalSettle = t.listingSettle = Millis{0};
        t.link.beginSettle = Millis{0};
        // A 50 ms reply time-out makes the silent programmer in the second test fail quickly.
        t.link.reply = Millis{50};
        return t;
    }

    std::vector<std::shared_ptr<vprog::VirtualProgrammer>> programmers;
    std::vector<size_t> plugged;
};

TEST_F(FourOnTheBus, DiscoveryReadsAndOneUnplugMidReadThroughTheRealTransport) {
    std::string error;
    auto usb = makeUsbEnumerator(&error);
    ASSERT_TRUE(usb) << error;
    ProgrammerTable table(fast());
    RecordingReporter rep;
    ASSERT_EQ(4, table.enumerate(*usb, rep));
    table.readRecords(rep);
    // Each slot is its own programmer (serials differ), in bus order.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(serialWithDashes(programmers[i]->identity().serial), table.slot(i).info.serial);

    // 64 packets of 512 bytes is 32 KiB, half of each part.
    constexpr size_t kPackets = 64, kPacket = 512;
    std::array<LongResult, 4> results;
    std::array<size_t, 4> bytesSeen{};
    std::array<bool, 4> inOrder{true, true, true, true};
    std::vector<std::thread> workers;
    for (size_t slot = 0; slot < 4; ++slot)
        workers.emplace_back([&, slot] {
            auto link = table.link(slot);
            RecordingReporter r;
            catalog::ChipRecord chip;
            chip.protocol = 7;
            chip.classWord = 1;
            chip.codeSize = kCodeSize;
            BeginRequest req;
            req.block = buildBeginBlock(chip, {}).block;
            if (!guardedBegin(*link, chip, req, r)) return;
            LongRead read;
            read.request.assign(16, 0);
            read.request[0] = cmd::ReadBlock;
            // The packet size goes little-endian at request offset 2 and the packet count at
            // offset 8.
            le::put16(read.request, 2, uint16_t(kPacket));
            le::put32(read.request, 8, uint32_t(kPackets));
            read.packetSize = kPacket;
            read.packets = kPackets;
            read.sink = [&, slot](size_t, uint32_t, std::span<const uint8_t> d) {
                for (size_t k = 0; k < d.size(); ++k)
                    if (d[k] != uint8_t((bytesSeen[slot] + k) * 5 + slot)) inOrder[slot] = false;
                bytesSeen[slot] += d.size();
                // Programmer 3 is pulled out after its fourth packet.
                if (slot == 2 && bytesSeen[slot] == 4 * kPacket) fakeusb::unplug(plugged[2]);
                return true;
            };
            results[slot] = runLongRead(*link, read, r);
        });
    for (auto& w : workers) w.join();
    for (size_t slot : {0u, 1u, 3u}) {
        EXPECT_TRUE(results[slot].ok()) << slot;
        // The other three each receive all 32768 bytes.
        EXPECT_EQ(kPackets * kPacket, bytesSeen[slot]) << slot;
        EXPECT_TRUE(inOrder[slot]) << slot;
    }
    EXPECT_FALSE(results[2].ok());
    EXPECT_LT(bytesSeen[2], kPackets * kPacket);
    // The bytes slot 2 did get before the unplug are still in order.
    EXPECT_TRUE(inOrder[2]);
    // Gone from the bus: the next transfer fails at once, and discovery finds three.
    std::array<uint8_t, kCommandSize> identify{cmd::Identify, identify::DeviceInfo};
    EXPECT_FALSE(table.link(2)->sendCommand(identify));
    EXPECT_EQ(3u, usb->enumerate().size());
}

TEST_F(FourOnTheBus, ASilentProgrammerRunsIntoItsTimeOut) {
    auto usb = makeUsbEnumerator(nullptr);
    ProgrammerTable table(fast());
    RecordingReporter rep;
    ASSERT_EQ(4, table.enumerate(*usb, rep));
    vprog::Faults f;
    f.silent = true;
    // The fault is set only after enumeration, so discovery still found this programmer.
    programmers[1]->setFaults(f);
    std::array<uint8_t, kCommandSize> identify{cmd::Identify, identify::DeviceInfo};
    std::array<uint8_t, 64> reply{};
    ASSERT_TRUE(table.link(1)->sendCommand(identify));
    // The command is accepted, but no reply comes within the 50 ms reply time-out, so readReply
    // gives -1.
    EXPECT_EQ(-1, table.link(1)->readReply(reply));
    // Its neighbours answer as before.
    ASSERT_TRUE(table.link(0)->sendCommand(identify));
    EXPECT_EQ(64, table.link(0)->readReply(reply));
}

}  // namespace
}  // namespace brenvo::link
