// The virtual programmer as docs/device-protocol.md describes it, driven
// with raw packets.
#include <gtest/gtest.h>

#include "common/le.h"
#include "link/algo_payload.h"
#include "vprog/chip_facts.h"
#include "vprog/virtual_pool.h"
#include "vprog/virtual_transport.h"

using namespace brenvo;
using namespace brenvo::link;
using namespace brenvo::vprog;

namespace {

// Timeout for every write and read the bench makes. A read that gets nothing within it yields a
// negative count, and reply() turns that into an empty vector.
constexpr Millis kShort{20};

// Each test gets a fresh virtual programmer with one transport bound to it under the path
// "virtual:1". Commands go out on CommandOut and answers come back on ReplyIn. Tests reach the
// device's state and faults through vp and the other pipes through t.
struct Bench {
    std::shared_ptr<VirtualProgrammer> vp = std::make_shared<VirtualProgrammer>();
    VirtualTransport t{vp, "virtual:1"};

    bool send(std::vector<uint8_t> p) { return t.write(Pipe::CommandOut, p, kShort); }
    // Reads up to max bytes from the reply pipe and trims the buffer to what arrived. A negative
    // count becomes an empty vector, which tests use to assert that a command left no reply.
    std::vector<uint8_t> reply(size_t max = 64) {
        std::vector<uint8_t> b(max);
        int n = t.read(Pipe::ReplyIn, b, kShort);
        if (n < 0) return {};
        b.resize(size_t(n));
        return b;
    }
    // Zero-filled packet of len bytes with the command code in byte 0 and the sub-command in byte
    // 1. Callers fill the other fields at their offsets with le::put16/put32.
    std::vector<uint8_t> command(uint8_t code, size_t len = 8, uint8_t sub = 0) {
        std::vector<uint8_t> p(len, 0);
        p[0] = code;
        p[1] = sub;
        return p;
    }
    // Runs the algorithm upload in three steps: an init packet announcing the total size, chunks
    // of at most 504 payload bytes, then Done. Returns the error byte from byte 1 of the last
    // reply, with 0xFF standing for a reply shorter than two bytes.
    uint8_t download(const std::vector<uint8_t>& img, size_t announce) {
        auto init = command(cmd::Fpga);
        init[3] = 0x20;
        le::put32(init, 4, uint32_t(announce));
        send(init);
        auto r = reply(8);
        // A refused init ends the upload before any chunk is sent.
        if (r.size() < 2 || r[1]) return r.size() < 2 ? 0xFF : r[1];
        // The loop stops only on a chunk shorter than 504 bytes. A 1008-byte image therefore goes
        // as 504, 504 and then an empty chunk. The inner min clamps off to the image size so n
        // becomes 0 rather than wrapping.
        for (size_t off = 0;; off += 504) {
            size_t n = std::min<size_t>(504, img.size() - std::min(off, img.size()));
            auto c = command(cmd::Fpga, 8, fpga::Chunk);
            // Chunk length goes in bytes 2-3 and the payload is appended after the 8-byte header.
            le::put16(c, 2, uint16_t(n));
            c.insert(c.end(), img.begin() + long(off), img.begin() + long(off + n));
            send(c);
            if (n < 504) break;
        }
        send(command(cmd::Fpga, 8, fpga::Done));
        r = reply(8);
        return r.size() < 2 ? 0xFF : r[1];
    }
};

TEST(VirtualProgrammer, IdentifyReplyLayout) {
    Bench b;
    b.send(b.command(cmd::Identify));
    auto r = b.reply();
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(r[1], 1);
    // Bytes 4-5 hold a little-endian 16-bit value.
    EXPECT_EQ(r[5] * 256 + r[4], 269);
    EXPECT_EQ(r[6], 8);
    EXPECT_EQ(std::string(r.begin() + 32, r.begin() + 56), Identity{}.serial);
    EXPECT_EQ(std::string(r.begin() + 24, r.begin() + 32), "VXD48-01");
    EXPECT_EQ(le::get32(r, 56), 5012u);
    EXPECT_EQ(r[60], 2);
    EXPECT_EQ(r[62], 0);
    // Sub-command 1 asks for the description, read as a NUL-terminated string from byte 8.
    b.send(b.command(cmd::Identify, 8, 1));
    auto d = b.reply();
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 8)), "Brenvo virtual programmer");
}

TEST(VirtualProgrammer, CommandsWithoutReplyLeaveThePipeEmpty) {
    Bench b;
    auto block = b.command(cmd::BeginTransaction, 128);
    // Byte 1 of the block is overwritten after the header is built; reading 7 back from
    // state().block shows the device stores the whole block.
    block[1] = 7;
    for (auto p : {block, b.command(cmd::EndTransaction, 4), b.command(cmd::SelectBank, 16, 2),
                   b.command(cmd::StopTransfer, 16), b.command(cmd::NandGeometry, 64)})
        EXPECT_TRUE(b.send(p));
    EXPECT_TRUE(b.reply().empty());
    EXPECT_EQ(b.vp->state().bank, 2);
    EXPECT_EQ((*b.vp->state().block)[1], 7);
}

TEST(VirtualProgrammer, StatusReportsOverCurrentUntilTheTransactionEnds) {
    Bench b;
    Faults f;
    f.overCurrentVpp = true;
    b.vp->setFaults(f);
    b.send(b.command(cmd::ReadErrorInfo));
    // Before BeginTransaction nothing is powered, so the fault set above is not yet reported in
    // byte 12.
    EXPECT_EQ(b.reply()[12], 0);  // nothing powered yet
    b.send(b.command(cmd::BeginTransaction, 128));
    b.send(b.command(cmd::ReadErrorInfo));
    auto s = b.reply();
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(s[12], 1);
    // Byte 16 reads 2 for this Vpp fault and 1 for the reversed chip below.
    EXPECT_EQ(s[16], 2);
    // Ending the transaction with sub-command 1 clears the over-current flag.
    b.send(b.command(cmd::EndTransaction, 8, 1));
    b.send(b.command(cmd::ReadErrorInfo));
    EXPECT_EQ(b.reply()[12], 0);
}

TEST(VirtualProgrammer, ReversedChipTripsVcc) {
    Bench b;
    SocketChip chip;
    chip.reversed = true;
    b.vp->insertChip(chip);
    b.send(b.command(cmd::BeginTransaction, 128));
    b.send(b.command(cmd::ReadErrorInfo));
    auto s = b.reply();
    EXPECT_EQ(s[12], 1);
    EXPECT_EQ(s[16], 1);
}

TEST(VirtualProgrammer, AlgorithmDownloadChecksTheImage) {
    Bench b;
    auto img = makePayload({"spi-flash", 3, "D7_SPI25F21.alg"}, 1008);
    EXPECT_EQ(b.download(img, img.size()), 0);
    EXPECT_EQ(b.vp->state().family, "spi-flash");
    auto damaged = img;
    // Flipping one payload bit is enough for the image check at Done to refuse it.
    damaged[500] ^= 0x40;
    EXPECT_EQ(b.download(damaged, damaged.size()), errcode::FpgaDoneError);
    EXPECT_EQ(b.vp->state().family, "");  // a refused image leaves no family loaded
    // Fewer bytes than announced, or an announcement beyond the limit.
    EXPECT_EQ(b.download(img, img.size() + 4), errcode::FpgaDoneError);
    // An oversized announcement is refused at init, before any chunk. Only the first upload
    // succeeded, so the accepted count stays 1.
    EXPECT_EQ(b.download(img, 64u << 20), errcode::FpgaInitError);
    EXPECT_EQ(b.vp->state().algorithmsAccepted, 1u);
}

TEST(VirtualProgrammer, PinAlgorithmNeedsTheGuardWord) {
    Bench b;
    auto p = b.command(cmd::Fpga, 8, fpga::RequestPins);
    b.send(p);
    EXPECT_EQ(b.reply()[1], errcode::FpgaInitError);
    // RequestPins is refused with FpgaInitError until bytes 4-7 carry the guard word.
    le::put32(p, 4, fpga::kPinGuardWord);
    b.send(p);
    EXPECT_EQ(b.reply()[1], 0);
}

TEST(VirtualProgrammer, ReplyFaults) {
    Bench b;
    Faults f;
    // Replies are cut to 7 bytes. missingReplies = 1 below drops exactly one reply, and silent
    // accepts writes but never answers.
    f.shortReply = 7;
    b.vp->setFaults(f);
    b.send(b.command(cmd::Identify));
    EXPECT_EQ(b.reply().size(), 7u);
    f = {};
    f.missingReplies = 1;
    b.vp->setFaults(f);
    b.send(b.command(cmd::Identify));
    EXPECT_TRUE(b.reply().empty());
    b.send(b.command(cmd::Identify));
    EXPECT_EQ(b.reply().size(), 64u);
    f = {};
    f.silent = true;
    b.vp->setFaults(f);
    EXPECT_TRUE(b.send(b.command(cmd::Identify)));
    EXPECT_TRUE(b.reply().empty());
}

TEST(VirtualProgrammer, StreamedReadWithErrorReportAndUnplug) {
    Bench b;
    SocketChip chip;
    chip.code = SparseMemory(4096);
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    chip.code.write(0, data);
    b.vp->insertChip(std::move(chip));
    Faults f;
    // Two packets get through; the data pipe then stalls and an error report is queued.
    f.errorReportAtPacket = 2;
    b.vp->setFaults(f);
    b.send(b.command(cmd::BeginTransaction, 128));
    auto req = b.command(cmd::ReadBlock, 16);
    // Packet size 512 in bytes 2-3, start address 512 in bytes 4-7, packet count 4 in bytes 8-11.
    le::put16(req, 2, 512);
    le::put32(req, 4, 512);
    le::put32(req, 8, 4);
    b.send(req);
    std::vector<uint8_t> pkt(512);
    ASSERT_EQ(b.t.read(Pipe::DataIn, pkt, kShort), 512);
    EXPECT_TRUE(std::equal(pkt.begin(), pkt.end(), data.begin() + 512));
    ASSERT_EQ(b.t.read(Pipe::DataIn, pkt, kShort), 512);
    EXPECT_EQ(b.t.read(Pipe::DataIn, pkt, kShort), -1);  // stalled after the report
    b.t.startErrorWatch();
    auto rep = b.t.takeErrorReport();
    ASSERT_TRUE(rep);
    EXPECT_EQ((*rep)[1], errcode::FpgaTimeOut);
    // The report names the address where the stream stopped: 512 + 2 × 512 = 1536.
    EXPECT_EQ(le::get32(*rep, 4), 1536u);
    // Unplugged mid-stream: every transfer fails from then on.
    f = {};
    // One packet arrives and then the device unplugs. Every send fails until vp->plug().
    f.unplugAtPacket = 1;
    b.vp->setFaults(f);
    b.send(req);
    ASSERT_EQ(b.t.read(Pipe::DataIn, pkt, kShort), 512);
    EXPECT_EQ(b.t.read(Pipe::DataIn, pkt, kShort), -1);
    EXPECT_FALSE(b.t.connected());
    EXPECT_FALSE(b.send(b.command(cmd::Identify)));
    b.vp->plug();
    EXPECT_TRUE(b.send(b.command(cmd::Identify)));
}

TEST(VirtualProgrammer, ReadBlockOutsideATransactionIsReported) {
    Bench b;
    auto req = b.command(cmd::ReadBlock, 16);
    le::put16(req, 2, 512);
    // With no BeginTransaction, the request yields no data and a 32-byte ProgTimeOut report on
    // ErrorIn.
    le::put32(req, 8, 1);
    b.send(req);
    std::vector<uint8_t> pkt(512);
    EXPECT_EQ(b.t.read(Pipe::DataIn, pkt, kShort), -1);
    EXPECT_EQ(b.t.read(Pipe::ErrorIn, pkt, kShort), 32);
    EXPECT_EQ(pkt[1], errcode::ProgTimeOut);
}

TEST(VirtualPool, EachProgrammerHasItsOwnIdentity) {
    VirtualPool pool(3);
    int arrivals = 0, removals = 0;
    // Counts arrivals and removals. unplug(1) gives one removal; plug(1) and add() give one
    // arrival each, hence 2 and 1. enumerate() lists only plugged programmers: 3, then 2, then 4.
    pool.setHotplugHandler([&](bool arrived) { (arrived ? arrivals : removals)++; });
    auto ts = pool.enumerate();
    ASSERT_EQ(ts.size(), 3u);
    EXPECT_NE(pool.programmer(0)->identity().serial, pool.programmer(1)->identity().serial);
    // Paths count from 1, so index 1 is "virtual:2".
    EXPECT_EQ(ts[1]->path(), "virtual:2");
    pool.unplug(1);
    EXPECT_EQ(pool.enumerate().size(), 2u);
    pool.plug(1);
    pool.add(Identity{});
    EXPECT_EQ(pool.enumerate().size(), 4u);
    EXPECT_EQ(arrivals, 2);
    EXPECT_EQ(removals, 1);
}

TEST(SparseMemory, CostsOnlyWhatWasWritten) {
    SparseMemory m(64ull << 30);
    std::vector<uint8_t> d(10, 0x42);
    // The ten bytes begin five before the 32 GiB boundary, so two pages are held even though the
    // memory spans 64 GiB.
    m.write((32ull << 30) - 5, d);  // straddles two pages
    EXPECT_EQ(m.pagesHeld(), 2u);
    std::vector<uint8_t> out(12);
    // The read starts one byte earlier and ends one byte later, so out[0] and out[11] are
    // unwritten and read 0xFF.
    m.read((32ull << 30) - 6, out);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x42);
    EXPECT_EQ(out[10], 0x42);
    EXPECT_EQ(out[11], 0xFF);
}

// The pages live outside the process with one page kept in memory: every
// path must see the others' writes, and copies are independent.
TEST(SparseMemory, PagesKeepTheirBytesAcrossPagesCopiesAndErases) {
    constexpr uint64_t P = SparseMemory::kPage;
    SparseMemory m(4 * P);
    std::vector<uint8_t> a(P + 16, 0x5A);
    // P + 16 bytes at P - 8 cover the last 8 bytes of page 0, all of page 1 and the first 8 bytes
    // of page 2.
    m.write(P - 8, a);                              // pages 0, 1 and 2
    // programAnd returns the first address whose cell could not take the value. At 2P+4, 0x5A AND
    // 0x0A gives 0x0A as asked. At 2P+5, 0xFF would need 0 to 1 changes on 0x5A, so 2P+5 is
    // returned.
    EXPECT_EQ(m.programAnd(2 * P + 4, std::vector<uint8_t>{0x0A, 0xFF}), std::optional<uint64_t>(2 * P + 5));
    // The copy is taken before the erases, so it keeps all three pages.
    SparseMemory copy = m;
    // Erasing a whole page drops it, while a partial erase keeps page 0 held. That leaves two
    // pages.
    m.erase(P, P);                                  // page 1 whole: dropped
    m.erase(0, 4);                                  // part of page 0
    std::vector<uint8_t> out(3 * P);
    m.read(0, out);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[P - 8], 0x5A);
    EXPECT_EQ(out[P], 0xFF);
    EXPECT_EQ(out[2 * P + 4], 0x0A);                // 0x5A AND 0x0A
    EXPECT_EQ(out[2 * P + 5], 0x5A);                // a 0 -> 1 change stays as the cell holds it
    EXPECT_EQ(m.pagesHeld(), 2u);
    copy.read(0, out);                              // the copy kept everything
    EXPECT_EQ(out[P], 0x5A);
    EXPECT_EQ(copy.pagesHeld(), 3u);
    SparseMemory moved = std::move(copy);
    std::vector<uint64_t> pages;
    // Held pages are visited in address order, each as a full page span.
    moved.forEachPage([&](uint64_t address, std::span<const uint8_t> page) {
        pages.push_back(address);
        EXPECT_EQ(page.size(), P);
    });
    EXPECT_EQ(pages, (std::vector<uint64_t>{0, P, 2 * P}));
    moved.erase();
    EXPECT_EQ(moved.pagesHeld(), 0u);
    moved.read(0, out);
    EXPECT_EQ(out[P - 8], 0xFF);
}

}  // namespace

// A row-addressed programmable-logic device: rows AND, the erase sets every
// fuse, the security fuse hides the array but not the UES row, and a request
// that does not fit the device's rows is a broken rule.
TEST(VirtualProgrammer, ProgrammableLogicRows) {
    Bench b;
    auto img = makePayload({"pld", 19, "D7_GAL.alg"}, 1008);
    ASSERT_EQ(b.download(img, img.size()), 0);
    ChipFacts f;
    f.kind = ChipKind::Pld;
    f.pld = PldLayout{2, 12, 2, 16, 16, 1, 4, 125, true};
    f.idType = 8;
    f.idText = "TEST V750";
    b.vp->insertChip(makeChip(f));
    b.send(b.command(cmd::BeginTransaction, 128));
    // Reads a row: kind in the sub-command byte, bit count in bytes 2-3, row address in bytes 4-7.
    // Returns at most the first three reply bytes.
    auto row = [&](uint8_t kind, uint16_t bits, uint32_t address, size_t len = 8) {
        auto p = b.command(cmd::ReadRow, len, kind);
        le::put16(p, 2, bits);
        le::put32(p, 4, address);
        b.send(p);
        auto r = b.reply();
        return std::vector<uint8_t>(r.begin(), r.begin() + std::min<size_t>(r.size(), 3));
    };
    // Programs a row with the payload from byte 8, then returns byte 0 of ReadErrorInfo. That byte
    // is 0 on success and 2 for a row or width the device lacks.
    auto write = [&](uint8_t kind, uint16_t bits, uint32_t address, std::vector<uint8_t> payload) {
        auto p = b.command(cmd::ProgramRow, 64, kind);
        le::put16(p, 2, bits);
        le::put32(p, 4, address);
        std::copy(payload.begin(), payload.end(), p.begin() + 8);
        b.send(p);
        b.send(b.command(cmd::ReadErrorInfo));
        return b.reply()[0];
    };
    using V = std::vector<uint8_t>;
    EXPECT_EQ(row(0, 12, 1), (V{0xFF, 0xF0, 0}));  // erased: 1s, bits past the row 0
    EXPECT_EQ(write(0, 12, 1, {0xA5, 0xF0}), 0);
    EXPECT_EQ(write(0, 12, 1, {0x0F, 0x30}), 0);
    // 0xA5 AND 0x0F is 0x05 and 0xF0 AND 0x30 is 0x30.
    EXPECT_EQ(row(0, 12, 1), (V{0x05, 0x30, 0}));  // AND
    EXPECT_EQ(write(0, 16, 2, {0x12, 0x34}), 0);  // the UES row goes by its address
    EXPECT_EQ(row(1, 16, 2), (V{0x12, 0x34, 0}));
    EXPECT_EQ(write(2, 4, 16 * 257, {0x50}), 0);
    EXPECT_EQ(row(2, 4, 16 * 257), (V{0x50, 0, 0}));
    EXPECT_EQ(write(0, 1, 59, {0x00}), 0);
    EXPECT_EQ(row(6, 1, 59, 18), (V{0x00, 0, 0}));
    // Rows and widths the device does not have.
    EXPECT_EQ(write(0, 12, 2, {0}), 2);
    EXPECT_EQ(write(2, 4, 16, {0}), 2);  // an architecture row without its number in byte 5
    EXPECT_EQ(write(0, 11, 0, {0}), 2);

    // The special bits and the ID.
    auto bit = [&](uint8_t which) {
        auto p = b.command(cmd::ReadLock, 8, which);
        le::put16(p, 2, 1);
        le::put32(p, 4, 125);
        b.send(p);
        return b.reply()[8] >> 7;
    };
    EXPECT_EQ(bit(1), 1);
    auto set = b.command(cmd::WriteLock, 8, 1);
    // WriteLock with sub-command 1 at the same address clears bit 1 and leaves bit 2 at 1.
    le::put32(set, 4, 125);
    b.send(set);
    EXPECT_EQ(bit(1), 0);
    EXPECT_EQ(bit(2), 1);
    b.send(b.command(cmd::ReadId));
    auto id = b.reply();
    ASSERT_EQ(id.size(), 64u);
    EXPECT_EQ(id[0], 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.data() + 8)), "TEST V750");

    // The security fuse: the array reads 0, the UES row still reads.
    auto secure = b.command(cmd::WriteLock, 8, 132);
    le::put32(secure, 4, 61);
    b.send(secure);
    // Once the fuse is written, rows of kind 0 and 2 read as zeros.
    EXPECT_EQ(row(0, 12, 0), (V{0, 0, 0}));
    EXPECT_EQ(row(2, 4, 16 * 257), (V{0, 0, 0}));
    EXPECT_EQ(row(1, 16, 2), (V{0x12, 0x34, 0}));

    // The erase gives every fuse back, the special bits and the security fuse too.
    auto erase = b.command(cmd::Erase);
    // The erase carries the same address as the security write in bytes 4-7; reply byte 1 is 0 on
    // success.
    le::put32(erase, 4, 61);
    b.send(erase);
    auto e = b.reply();
    ASSERT_EQ(e.size(), 64u);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(row(0, 12, 1), (V{0xFF, 0xF0, 0}));
    EXPECT_EQ(row(1, 16, 2), (V{0xFF, 0xFF, 0}));
    EXPECT_EQ(bit(1), 1);
}
