// The host link against virtual programmers: discovery, listing, begin,
// algorithm download, and what faults leave behind.
#include <thread>

#include <gtest/gtest.h>

#include "catalog/catalog_library.h"
#include "catalog/selection.h"
#include "common/le.h"
#include "link/algo_download.h"
#include "link/algo_payload.h"
#include "link/long_transfer.h"
#include "link/programmers.h"
#include "link/transaction.h"
#include "temp_home.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::link;
using namespace brenvo::vprog;

namespace {

// Short waits: a missing answer costs 30 ms, not five seconds.
DiscoveryTimeouts fast() {
    // The three link waits are set to the same 30 ms through chained assignment, and every settle
    // pause is zero, so each test runs with no idle delays between steps.
    DiscoveryTimeouts t;
    t.arrivalSettle = Millis{0};
    t.listingSettle = Millis{0};
    t.link.command = t.link.reply = t.link.packet = Millis{30};
    t.link.beginSettle = Millis{0};
    return t;
}

// Collects the records of open slots in slot order and skips closed ones. With slots 0 and 2 open,
// the result is two records with no gap, which is what deviceListing numbers as Device 1 and
// Device 2.
std::vector<DeviceInfoRecord> openRecords(const ProgrammerTable& t) {
    std::vector<DeviceInfoRecord> v;
    for (size_t i = 0; i < kSlotCount; ++i)
        if (auto s = t.slot(i); s.open()) v.push_back(s.info);
    return v;
}

// Two programmers are listed. Only the second gets a changed identity, so the expected text shows
// what a low external supply and a faster link look like next to an untouched default.
TEST(LinkE2E, ListingOfTwoVirtualProgrammers) {
    VirtualPool pool(2);
    Identity low = Identity::numbered(1);
    // 4499 mV is one millivolt below the value used at the end of this test, where no warning
    // appears. That difference decides whether the warning line and the box are produced.
    low.supplyMillivolts = 4499;
    low.externalPower = true;
    // Speed 3 is the value that gives the second entry its "USB3.0 SS 5GHZ" line. The first entry
    // keeps the numbered identity's default and reads "USB2.0 HS 480MHZ".
    low.linkSpeed = 3;
    // programmer(1) is the second in the pool, so its changes show up under "Device 2". Device 1
    // still reports USB power at 05.012V.
    pool.programmer(1)->setIdentity(low);
    ProgrammerTable table(fast());
    RecordingReporter rep;
    // enumerate returns the number of programmers kept in the table. readRecords then fills each
    // open slot's info, which is what openRecords hands to the listing.
    ASSERT_EQ(table.enumerate(pool, rep), 2);
    table.readRecords(rep);
    // notes is passed by reference and reused by both listing calls. Whatever the first call
    // leaves in it changes what the second call prints.
    int notes = 0;
    auto l = deviceListing(openRecords(table), notes, 1);
    EXPECT_EQ(l.statusLabel, "Default Programmer(1): Ostrel VexloD");
    std::vector<std::string> want = {
        std::string(49, '*'),
        " 2 Programmer Connected.",
        std::string(49, '*'),
        "  Device 1: Ostrel VexloD Ver: 00.01.13",
        "       USB POWER VOLTAGE: 05.012V",
        "       USB SPEED MODE: USB2.0 HS 480MHZ",
        "",
        "",
        "  Note:",
        "  New product , some software functions and chips",
        "  are not yet available,please wait for software upgrade",
        "   1. SD cards and SD_NAND chips,",
        "   2. HDMI and VGA",
        "  Device 2: Ostrel VexloD Ver: 00.01.13",
        "       EXT POWER VOLTAGE: 04.499V",
        "       WARNING: Low Power Voltage!",
        "       USB SPEED MODE: USB3.0 SS 5GHZ",
        "",
        "",
        "  Note:",
        "  New product , some software functions and chips",
        "  are not yet available,please wait for software upgrade",
        "   1. SD cards and SD_NAND chips,",
        "   2. HDMI and VGA",
        std::string(49, '*'),
    };
    // The size is asserted first so the index loop below cannot read past the end of the produced
    // lines.
    ASSERT_EQ(l.lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(l.lines[i].text, want[i]) << i;
    // Index 8 is the first entry's "  Note:" line, the only line whose colour is checked.
    EXPECT_EQ(l.lines[8].colour, Colour::Blue);
    // The box is set because Device 2 reports 4.499 V.
    ASSERT_TRUE(l.lowVoltageBox);
    // The note goes with the first two entries of a run only.
    auto again = deviceListing(openRecords(table), notes, 1);
    // With notes carried over from the first call, the repeat listing loses six lines per entry,
    // twelve in all for two entries. Everything else is unchanged.
    EXPECT_EQ(again.lines.size(), want.size() - 12);
    // Exactly 4.50 V does not warn.
    low.supplyMillivolts = 4500;
    pool.programmer(1)->setIdentity(low);
    // The listing reads the records stored in the table, not the pool. The new identity is only
    // seen after readRecords runs again.
    table.readRecords(rep);
    // At 4500 mV no box is produced, so the warning applies only to voltages strictly below 4500
    // mV.
    EXPECT_FALSE(deviceListing(openRecords(table), notes, 1).lowVoltageBox);
}

// Five programmers are present. Pool index 1 gets a different model, pool index 2 gets a truncated
// reply, and pool index 4 lies past the first four, so only indices 0 and 3 remain.
TEST(LinkE2E, DiscoveryKeepsFourVexloDsAndSkipsTheRest) {
    VirtualPool pool(5);
    Identity other = Identity::numbered(1);
    // Only the model number changes. The programmer still answers normally, yet discovery does not
    // keep it.
    other.model = 7;
    pool.programmer(1)->setIdentity(other);
    Faults shortReply;
    // The device-information reply is cut to 7 bytes. Discovery logs a read error for it and
    // leaves it out of the count.
    shortReply.shortReply = 7;
    pool.programmer(2)->setFaults(shortReply);
    ProgrammerTable table(fast());
    RecordingReporter rep;
    // Five present: only the first four are considered; of those, a VexloB and
    // a programmer with a 7-byte reply are not counted.
    EXPECT_EQ(table.enumerate(pool, rep), 2);
    // The error line comes from the short reply. The excluded model produces no such line in this
    // check.
    EXPECT_TRUE(rep.contains("Read device information error!"));
    // Kept programmers are packed into the lowest slots. "virtual:N" is pool index N−1, so slots 0
    // and 1 hold pool indices 0 and 3, and slot 2 stays closed.
    EXPECT_EQ(table.slot(0).path, "virtual:1");
    EXPECT_EQ(table.slot(1).path, "virtual:4");
    EXPECT_FALSE(table.slot(2).open());
    // slotOf maps a transport back to the slot that owns it. For a null transport it answers with
    // no value.
    EXPECT_EQ(table.slotOf(table.slot(1).transport.get()), 1u);
    EXPECT_FALSE(table.slotOf(nullptr));
}

// Checks the fields read from one default virtual programmer, then how firmware numbers select a
// message.
TEST(LinkE2E, RecordAndVersionMessages) {
    VirtualPool pool(1);
    ProgrammerTable table(fast());
    RecordingReporter rep;
    table.enumerate(pool, rep);
    table.readRecords(rep);
    auto rec = table.slot(0).info;
    // The pool's default identity for its first programmer gives this serial and device code.
    EXPECT_EQ(rec.serial, "VX7D10-000000-000000-000001");
    EXPECT_EQ(rec.catalogueMask, 0x80000000u);
    EXPECT_EQ(rec.deviceCode, "VXD48-01");
    // An empty message means no action is needed. Minor 13 is the version the default identity
    // reports, as the "00.01.13" listing line shows.
    EXPECT_EQ(firmwareVersionMessage(rec, 1), "");
    // Minor 12 asks for a reflash, and minor 14 produces a message containing "too old". Among
    // these three values, 13 is the only one that gives no message.
    rec.firmwareMinor = 12;
    EXPECT_EQ(firmwareVersionMessage(rec, 1),
              "Please reflash firmware. Select:<main menu>--<tools>--<Reflash firmware>");
    rec.firmwareMinor = 14;
    EXPECT_NE(firmwareVersionMessage(rec, 1).find("too old"), std::string::npos);
    // With major 7 the result is empty even at minor 0, so the major number is checked before the
    // minor rules above.
    rec.firmwareMajor = 7;
    rec.firmwareMinor = 0;  // skipped
    EXPECT_EQ(firmwareVersionMessage(rec, 1), "");
    // Boot loader: only the first fields, and -1.
    Identity boot;
    // runMode 2 makes readDeviceInfo stop after the leading fields and return −1. The serial stays
    // empty, while runMode and the version are still filled.
    boot.runMode = 2;
    boot.firmwareMajor = 1;
    boot.firmwareMinor = 0;
    pool.programmer(0)->setIdentity(boot);
    DeviceInfoRecord b;
    EXPECT_EQ(readDeviceInfo(*table.link(0), b, rep), -1);
    EXPECT_EQ(b.runMode, 2);
    EXPECT_EQ(b.serial, "");
    // A record in this mode prints its firmware as "1.00", a shorter format than the "00.1.13 " of
    // a record in run mode 1 below.
    auto about = aboutData(&b, 0, "", 1);
    EXPECT_EQ(about.versionLine, "App Software Ver: 13.03         Firmware Ver: 1.00");
    std::string dist;
    // Identity{} restores the default identity so the distributor query is answered normally.
    pool.programmer(0)->setIdentity(Identity{});
    EXPECT_EQ(readDistributor(*table.link(0), dist), 0);
    EXPECT_EQ(dist, "Brenvo virtual programmer");
}

// A default-constructed pool holds no programmers. startup returns 0, writes the demo lines, and
// still leaves a default record with the usual catalogue mask.
TEST(LinkE2E, StartupWithoutProgrammersRunsTheDemo) {
    VirtualPool none;
    ProgrammerTable table(fast());
    RecordingReporter rep;
    EXPECT_EQ(table.startup(none, rep), 0);
    // Exactly four lines are expected, so startup adds nothing else when no programmer is present.
    ASSERT_EQ(rep.lines.size(), 4u);
    EXPECT_EQ(rep.lines[0].text, "USB Device Info:");
    EXPECT_EQ(rep.lines[1].text, "No Programmer Found.");
    EXPECT_EQ(rep.lines[2].text, "");
    EXPECT_EQ(rep.lines[3].text, "Demo running as Ostrel VexloD  Programmer");
    EXPECT_EQ(rep.statusLabel, "Hardware Interface Ver: Ostrel VexloD Demo");
    EXPECT_EQ(table.defaultRecord().catalogueMask, 0x80000000u);
}

// A firmware minor of 12 on programmer zero makes startup raise the reflash message as a box, not
// as a plain line. The programmer is still counted and listed as the default.
TEST(LinkE2E, StartupChecksTheFirmwareOfProgrammerZero) {
    VirtualPool pool(1);
    Identity old;
    old.firmwareMinor = 12;
    pool.programmer(0)->setIdentity(old);
    ProgrammerTable table(fast());
    RecordingReporter rep;
    EXPECT_EQ(table.startup(pool, rep), 1);
    EXPECT_EQ(rep.statusLabel, "Default Programmer(1): Ostrel VexloD");
    ASSERT_EQ(rep.boxes.size(), 1u);
    EXPECT_EQ(rep.boxes[0], "Please reflash firmware. Select:<main menu>--<tools>--<Reflash firmware>");
}

// The record is filled field by field so each of the four about lines can be compared as exact
// text, including its padding.
TEST(LinkE2E, AboutBoxLines) {
    DeviceInfoRecord r;
    r.runMode = 1, r.model = 8, r.firmwareMajor = 1, r.firmwareMinor = 13;
    r.manufacturing = "2026-10-01", r.deviceCode = "VXD48-01", r.serial = "A-B";
    auto a = aboutData(&r, 0, "North", 1);
    EXPECT_EQ(a.modelLine, "MODEL: Ostrel VexloD        MFG: 2026-10-01");
    // In run mode 1 the firmware is printed as "00.1.13 " with a trailing space, unlike the "1.00"
    // of the boot-loader record above.
    EXPECT_EQ(a.versionLine, "App Software Ver: 13.03         Firmware Ver: 00.1.13 ");
    EXPECT_EQ(a.deviceLine, "DEV Code: VXD48-01    Serial: A-B");
    EXPECT_EQ(a.distributorLine, "Regional Distributor :  North");
    // A non-zero status replaces the distributor line with the status in hex, so 0x1F is shown as
    // "1F".
    EXPECT_EQ(aboutData(&r, 0x1F, "", 1).distributorLine, "Error Status: 1F");
    // With no record, the model line says there is no device and the version line keeps only the
    // software part.
    EXPECT_EQ(aboutData(nullptr, 0, "", 1).modelLine, "MODEL: No Device");
    EXPECT_EQ(aboutData(nullptr, 0, "", 1).versionLine, "App Software Ver: 13.03       ");
    // Run mode 9 is neither the mode 1 nor the mode 2 used above. The firmware text is dropped and
    // the line ends in "! ".
    r.runMode = 9;
    EXPECT_EQ(aboutData(&r, 0, "", 1).versionLine, "App Software Ver: 13.03        ! ");
}

// Records every packet the link sends during one download, then measures the data carried by each
// algorithm chunk.
TEST(LinkE2E, TraceOfA1008ByteDownload) {
    VirtualPool pool(1);
    auto trace = std::make_shared<MemoryTraceSink>();
    ProgrammerTable table(fast());
    table.setTrace(trace);
    RecordingReporter rep;
    table.enumerate(pool, rep);
    // A 1008-byte payload for the "eprom" family. Its size is exactly two chunks of 504 bytes.
    auto img = makePayload({"eprom", 7, "D7_EPROM2741.alg"}, 1008);
    ASSERT_TRUE(downloadAlgorithm(*table.link(0), img, rep));
    // The programmer reports the family named in the payload, which shows the whole image was
    // accepted.
    EXPECT_EQ(pool.programmer(0)->state().family, "eprom");
    std::vector<size_t> chunks;
    for (const auto& r : trace->records())
        if (r.pipe == Pipe::CommandOut && r.bytes[0] == 0x26 && r.bytes[1] == 1) chunks.push_back(r.bytes.size() - 8);
    // 1008 bytes split into 504 + 504. A final record with no data follows and closes the
    // download.
    EXPECT_EQ(chunks, std::vector<size_t>({504, 504, 0}));
    // The first record in the trace is the first packet sent: eight zero bytes on pipe 0x01, slot
    // 0.
    auto line = traceLine(trace->records().front());
    EXPECT_NE(line.find("slot 0 pipe 0x01 OUT len 8 | 00 00 00 00 00 00 00 00"), std::string::npos) << line;
}

// One flipped bit in byte 100 of a 700-byte image makes the download fail with the DONE time-out
// and code 3. Flipping it back lets the same link, without re-enumeration, download the image and
// request the pin algorithm.
TEST(LinkE2E, BadImagesAreRefusedAndTheProgrammerStaysUsable) {
    VirtualPool pool(1);
    ProgrammerTable table(fast());
    RecordingReporter rep;
    table.enumerate(pool, rep);
    auto lk = table.link(0);
    auto img = makePayload({"eprom", 7, "x"}, 700);
    img[100] ^= 1;
    EXPECT_FALSE(downloadAlgorithm(*lk, img, rep));
    EXPECT_EQ(rep.lines.back().text, "Fpga DONE status OutTime!  CODE:3");
    img[100] ^= 1;
    EXPECT_TRUE(downloadAlgorithm(*lk, img, rep));
    EXPECT_TRUE(requestPinAlgorithm(*lk, rep));
}

// A shared setup: two programmers, a 32 KiB chip with protocol 7, and one begin block built from
// that chip. Each socket is seeded with blank sparse memory of the chip's code size.
struct Session {
    VirtualPool pool{2};
    ProgrammerTable table{fast()};
    RecordingReporter rep;
    catalog::ChipRecord chip;
    BeginRequest req;
    Session() {
        table.enumerate(pool, rep);
        chip.protocol = 7;
        chip.classWord = 1;
        chip.codeSize = 0x8000;
        // Only the block is kept. The build result's ok flag is not checked here, though the
        // catalogue test checks it.
        req.block = buildBeginBlock(chip, {}).block;
        SocketChip sc;
        sc.code = SparseMemory(chip.codeSize);
        for (size_t i = 0; i < 2; ++i) pool.programmer(i)->insertChip(sc);
    }
    // Builds a 16-byte read request with the command at offset 0, a packet size of 512 at offset 2
    // and the packet count at offset 8, both little endian. read(8) asks for 8 × 512 = 4096 bytes.
    LongRead read(size_t packets) {
        LongRead r;
        r.request.assign(16, 0);
        r.request[0] = cmd::ReadBlock;
        le::put16(r.request, 2, 512);
        le::put32(r.request, 8, uint32_t(packets));
        r.packetSize = 512;
        r.packets = packets;
        return r;
    }
};

// An over-current fault makes guardedBegin fail and report it. The programmer is no longer in a
// transaction, so once the fault is cleared the same link begins again at once.
TEST(LinkE2E, OverCurrentThenRecovery) {
    Session s;
    Faults f;
    f.overCurrentVcc = true;
    s.pool.programmer(0)->setFaults(f);
    auto lk = s.table.link(0);
    EXPECT_FALSE(guardedBegin(*lk, s.chip, s.req, s.rep));
    EXPECT_TRUE(s.rep.contains("[VCC]OverCurrent Protection !"));
    EXPECT_FALSE(s.pool.programmer(0)->state().inTransaction);  // ended by the host
    s.pool.programmer(0)->setFaults({});
    EXPECT_TRUE(guardedBegin(*lk, s.chip, s.req, s.rep));
}

TEST(LinkE2E, TimeoutAfterAnErrorReportLeavesAUsableProgrammer) {
    Session s;
    Faults f;
    // The programmer sends an error report at packet 2 and then stops sending, so the host's read
    // ends in a time-out, not a normal finish.
    f.errorReportAtPacket = 2;
    f.reportCode = errcode::FpgaVerifyDataError;
    s.pool.programmer(0)->setFaults(f);
    auto lk = s.table.link(0);
    ASSERT_TRUE(guardedBegin(*lk, s.chip, s.req, s.rep));
    auto res = runLongRead(*lk, s.read(8), s.rep);
    EXPECT_EQ(res.status, LongResult::Status::TimedOut);
    ASSERT_GE(s.rep.lines.size(), 2u);
    // rfind with position 0 tests that the second-to-last line starts with the error name.
    EXPECT_EQ(s.rep.lines[s.rep.lines.size() - 2].text.rfind("FPGA_VERIFY_DATA_ERROR", 0), 0u);
    // 0x400 = 2 packets × 512 bytes, the address of the first byte of the packet where the report
    // came.
    EXPECT_EQ(s.rep.lines.back().text, "  Error:  Read timeout at Address#00000400 ");
    // The stop went out; the programmer answers the next begin and read.
    EXPECT_EQ(s.pool.programmer(0)->state().commands.back(), cmd::StopTransfer);
    ASSERT_TRUE(guardedBegin(*lk, s.chip, s.req, s.rep));
    EXPECT_TRUE(runLongRead(*lk, s.read(8), s.rep).ok());
}

// The first programmer disappears after three packets of a 16-packet read, while the table has an
// operation marked as running.
TEST(LinkE2E, UnplugDuringATransferEndsInTheTimeoutMessage) {
    Session s;
    Faults f;
    f.unplugAtPacket = 3;
    s.pool.programmer(0)->setFaults(f);
    auto worker = s.table.link(0);
    // operationStarted marks an operation as running. Device-change notices during the operation
    // leave the table untouched, as checked below.
    s.table.operationStarted();
    ASSERT_TRUE(guardedBegin(*worker, s.chip, s.req, s.rep));
    auto res = runLongRead(*worker, s.read(16), s.rep);
    EXPECT_EQ(res.status, LongResult::Status::TimedOut);
    // Three packets arrived before the unplug, so the time-out address is 3 × 512 = 0x600.
    EXPECT_EQ(res.packets, 3u);
    EXPECT_EQ(s.rep.lines.back().text, "  Error:  Read timeout at Address#00000600 ");
    // The unplug notice arrives while the operation still runs: the table is
    // left alone, the worker's link stays valid (and just fails).
    EXPECT_FALSE(s.table.onDeviceChange(false, s.pool, s.rep));
    EXPECT_EQ(s.table.count(), 2);
    // The worker's link object still exists, but ending the transaction on it fails.
    EXPECT_FALSE(worker->endTransaction());
    // When the operation ends the table is rebuilt from what is present.
    ASSERT_TRUE(s.table.operationFinished());
    EXPECT_TRUE(s.table.onDeviceChange(false, s.pool, s.rep));
    // Only pool index 1 ("virtual:2") is present, so it moves into slot 0.
    EXPECT_EQ(s.table.count(), 1);
    EXPECT_EQ(s.table.slot(0).path, "virtual:2");
    // 3 is the reconnect state with one programmer still present. The all-unplugged test below
    // gets 1.
    EXPECT_EQ(s.table.reconnectState(), 3);
    EXPECT_TRUE(guardedBegin(*s.table.link(0), s.chip, s.req, s.rep));
    // Plugged in again, it comes back in its old place.
    s.pool.plug(0);
    s.table.onDeviceChange(true, s.pool, s.rep);
    EXPECT_EQ(s.table.count(), 2);
    EXPECT_EQ(s.table.slot(0).path, "virtual:1");
}

// Four threads, one per programmer, each download a different family, begin, and read their whole
// socket. Every socket holds a distinct fill, so a read answered by the wrong programmer fails the
// byte check.
TEST(LinkE2E, FourProgrammersWorkAtOnce) {
    VirtualPool pool(4);
    ProgrammerTable table(fast());
    RecordingReporter discovery;
    ASSERT_EQ(table.enumerate(pool, discovery), 4);
    // Generic block reads: none of these families speaks a command set of its own.
    const char* families[] = {"eprom", "spi-flash", "eeprom", "sram"};
    std::vector<std::thread> workers;
    std::vector<int> ok(4, 0);
    for (size_t i = 0; i < 4; ++i) {
        SocketChip sc;
        // 64 KiB filled with 0x10 + i, so socket 0 holds 0x10 bytes and socket 3 holds 0x13 bytes.
        sc.code = SparseMemory(64 * 1024);
        std::vector<uint8_t> fill(64 * 1024, uint8_t(0x10 + i));
        sc.code.write(0, fill);
        pool.programmer(i)->insertChip(std::move(sc));
        // i is captured by value so each thread keeps its own index. The table, the pool, families
        // and ok are shared by reference.
        workers.emplace_back([&, i] {
            auto lk = table.link(i);
            RecordingReporter rep;
            // The payload sizes differ per programmer: 1500, 1600, 1700 and 1800 bytes.
            auto img = makePayload({families[i], uint32_t(i), "x"}, 1500 + 100 * i);
            // An early return leaves ok[i] at 0, which fails the check after join.
            if (!downloadAlgorithm(*lk, img, rep)) return;
            catalog::ChipRecord chip;
            chip.protocol = 7;
            BeginRequest req;
            req.block = buildBeginBlock(chip, {}).block;
            if (!guardedBegin(*lk, chip, req, rep)) return;
            LongRead r;
            r.request.assign(16, 0);
            r.request[0] = cmd::ReadBlock;
            // 16 packets of 4096 bytes make 64 KiB, the whole socket.
            le::put16(r.request, 2, 4096);
            le::put32(r.request, 8, 16);
            r.packetSize = 4096;
            r.packets = 16;
            bool same = true;
            r.sink = [&](size_t, uint32_t, std::span<const uint8_t> d) {
                // Only the first and last byte of each 4096-byte packet are compared.
                same &= d[0] == uint8_t(0x10 + i) && d[4095] == uint8_t(0x10 + i);
                return true;
            };
            // ok is a vector of int, not bool, because vector<bool> packs elements into shared
            // bits. With int, each thread writes only its own element.
            ok[i] = runLongRead(*lk, r, rep).ok() && same && lk->endTransaction();
        });
    }
    for (auto& w : workers) w.join();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ok[i], 1) << i;
        // Each programmer reports the family of its own thread's payload.
        EXPECT_EQ(pool.programmer(i)->state().family, families[i]);
    }
}

// With the only programmer unplugged, the rebuild leaves no slots and the reconnect state is 1.
TEST(LinkE2E, AllUnpluggedSetsReconnectStateOne) {
    VirtualPool pool(1);
    ProgrammerTable table(fast());
    RecordingReporter rep;
    table.enumerate(pool, rep);
    pool.unplug(0);
    table.onDeviceChange(false, pool, rep);
    EXPECT_EQ(table.count(), 0);
    EXPECT_EQ(table.reconnectState(), 1);
}

// Begin blocks of catalogue chips, checked field by field against their records.
TEST(LinkE2E, CatalogueChipsGiveBlocksThatMatchTheirRecords) {
    // loadDefault fails when no catalogue library is built. The test is then skipped rather than
    // failed.
    catalog::CatalogLibrary lib;
    if (lib.loadDefault() != catalog::LoadStatus::Loaded) GTEST_SKIP() << "no catalogue library built";
    struct Want {
        uint32_t protocol;
        const char* kind;
    };
    // One chip per protocol, the first match in search order. A protocol with no chip is recorded
    // as a failure and skipped.
    const Want wants[] = {{3, "SPI flash"}, {7, "EPROM"}, {45, "NAND"}};
    // The empty search text returns every chip under the VexloD mask.
    auto all = lib.search("", 0, catalog::mask::VexloD, true);
    for (const auto& w : wants) {
        std::optional<catalog::ChipRecord> found;
        for (const auto& ref : all)
            if (auto r = lib.chip(ref); r && r->protocol == w.protocol) {
                found = r;
                break;
            }
        if (!found) {
            ADD_FAILURE() << "no " << w.kind << " in the catalogue";
            continue;
        }
        // The chip is adjusted as a selection would adjust it. The begin block and the encoded
        // record both come from that adjusted copy.
        auto c = catalog::adjustForSelection(*found);
        auto b = buildBeginBlock(c, {});
        ASSERT_TRUE(b.ok()) << c.nameText() << ": " << b.error;
        // encode gives the record's byte layout. Each row of copies pairs a block offset with a
        // record offset and a byte count.
        auto rec = c.encode();
        std::span<const uint8_t> blk = b.block;
        // (block offset, record offset, bytes)
        const size_t copies[][3] = {{1, 0, 1},  {2, 52, 1},  {4, 76, 1},  {5, 80, 1},  {6, 68, 1},
                                    {7, 4, 1},  {8, 60, 2},  {10, 84, 2}, {12, 88, 2}, {14, 64, 2},
                                    {16, 56, 4}, {20, 78, 1}, {44, 72, 2}, {48, 104, 4}, {54, 69, 1},
                                    {56, 112, 4}, {63, 53, 1}};
        // Multi-byte rows are compared byte by byte, so {8, 60, 2} checks block[8] against rec[60]
        // and block[9] against rec[61].
        for (const auto& cp : copies)
            for (size_t i = 0; i < cp[2]; ++i)
                EXPECT_EQ(blk[cp[0] + i], rec[cp[1] + i]) << c.nameText() << " block offset " << cp[0] + i;
        // Protocol 45 is excluded from the package check at block offset 40.
        if (w.protocol != 45) {
            EXPECT_EQ(le::get32(blk, 40), c.package) << c.nameText();
        }
        // Block byte 62 holds the top two bits of record byte 11. For example, 0xC5 gives 3.
        EXPECT_EQ(blk[62], rec[11] >> 6) << c.nameText();
        // Block byte 61 is 1 whenever the chip has a non-zero timing index, and 0 otherwise.
        EXPECT_EQ(blk[61], c.timingIndex ? 1 : 0) << c.nameText();
    }
}

}  // namespace
