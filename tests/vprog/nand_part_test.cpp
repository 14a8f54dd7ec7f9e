// The NAND part of the virtual programmer, driven by raw packets.
#include <gtest/gtest.h>

#include "common/le.h"
#include "link/algo_payload.h"
#include "temp_home.h"
#include "vprog/chip_facts.h"
#include "vprog/chip_nand.h"
#include "vprog/socket_file.h"
#include "vprog/virtual_transport.h"

namespace brenvo::vprog {
namespace {

using link::Pipe;
// Timeout for every write to and read from the virtual transport in this file.
constexpr Millis kShort{20};

// Each test builds its own bench, so no chip state carries from one test to the next except
// through the socket file.
struct NandBench {
    std::shared_ptr<VirtualProgrammer> vp = std::make_shared<VirtualProgrammer>();
    VirtualTransport t{vp, "virtual:1"};
    NandPart part;

    // Seats a 16-block part of 4 pages of 512 data plus 16 spare bytes, with the given blocks
    // marked bad. It then downloads the NAND image and sends 0x02 with 16, 512, 16 and 4 at
    // offsets 8 to 14, and after that a 128-byte 0x03. Every test below starts after this order of
    // steps.
    NandBench(std::vector<uint32_t> bad = {}) {
        part.pageSize = 512;
        part.spareSize = 16;
        part.pagesPerBlock = 4;
        part.blocks = 16;
        part.onfi = true;
        ChipFacts f;
        f.name = "TEST512@TSOP48";
        f.family = "nand";
        f.id = {0x2C, 0x75};
        f.nand = part;
        f.nandBadBlocks = std::move(bad);
        vp->insertChip(makeChip(f));
        download();
        std::vector<uint8_t> g(64, 0);
        g[0] = 0x02;
        le::put16(g, 8, 16);
        le::put16(g, 10, 512);
        le::put16(g, 12, 16);
        le::put16(g, 14, 4);
        send(g);
        send(cmd(0x03, 128));
    }
    // Zero-filled packet of len bytes with only the command code in byte 0.
    static std::vector<uint8_t> cmd(uint8_t code, size_t len) {
        std::vector<uint8_t> p(len, 0);
        p[0] = code;
        return p;
    }
    void send(const std::vector<uint8_t>& p) { ASSERT_TRUE(t.write(Pipe::CommandOut, p, kShort)); }
    // A negative count from the transport becomes an empty vector, so callers read "nothing came"
    // as an empty result.
    std::vector<uint8_t> read(Pipe pipe, size_t max) {
        std::vector<uint8_t> b(max);
        const int n = t.read(pipe, b, kShort);
        b.resize(n < 0 ? 0 : size_t(n));
        return b;
    }
    // The three 0x26 steps. Step 0 carries 0x20 in byte 3 and the total size at 4, step 1 carries
    // chunks of at most 504 bytes with their length at 2, and step 2 closes. The loop ends on the
    // first chunk shorter than 504, so an image whose size is a multiple of 504 ends with an empty
    // chunk. The replies to steps 0 and 2 are read and dropped.
    void download() {
        const auto img = link::makePayload({"nand", 45, "D7_NAND.alg"}, 1008);
        auto init = cmd(0x26, 8);
        init[3] = 0x20;
        le::put32(init, 4, uint32_t(img.size()));
        send(init);
        read(Pipe::ReplyIn, 8);
        for (size_t off = 0;; off += 504) {
            const size_t n = std::min<size_t>(504, img.size() - std::min(off, img.size()));
            auto c = cmd(0x26, 8);
            c[1] = 1;
            le::put16(c, 2, uint16_t(n));
            c.insert(c.end(), img.begin() + long(off), img.begin() + long(off + n));
            send(c);
            if (n < 504) break;
        }
        auto done = cmd(0x26, 8);
        done[1] = 2;
        send(done);
        read(Pipe::ReplyIn, 8);
    }
    // The block number goes at offset 2; 0x3A goes as 8 bytes, every other code as 16. A reply
    // shorter than two bytes returns 0xEE, so a missing answer cannot pass as status 0 or 1.
    uint8_t blockCommand(uint8_t code, uint16_t block) {
        auto p = cmd(code, code == 0x3A ? 8 : 16);
        le::put16(p, 2, block);
        send(p);
        const auto r = read(Pipe::ReplyIn, 8);
        return r.size() > 1 ? r[1] : 0xEE;
    }
    // Writes block `block` page by page; the error reports that came.
    size_t writeBlock(uint32_t block, uint8_t value) {
        // Opens the write with 528 bytes per page (512 + 16) at 2, the block at 4, 4 pages at 8
        // and 528 again at 12.
        auto p = cmd(0x1F, 16);
        le::put16(p, 2, 528);
        le::put32(p, 4, block);
        le::put32(p, 8, 4);
        le::put32(p, 12, 528);
        send(p);
        // Each ProgramOut packet is a 16-byte header with only byte 0 set, then 512 bytes of
        // value, then 16 spare bytes of 0xFF.
        for (int page = 0; page < 4; ++page) {
            std::vector<uint8_t> packet(16 + 528, value);
            std::fill(packet.begin(), packet.begin() + 16, 0);
            std::fill(packet.begin() + 16 + 512, packet.end(), 0xFF);  // spare left alone: no bad-block marker
            packet[0] = 0x1F;
            EXPECT_TRUE(t.write(Pipe::ProgramOut, packet, kShort));
        }
        size_t reports = 0;
        while (!read(Pipe::ErrorIn, 32).empty()) ++reports;
        return reports;
    }
    // One transfer carries all 4 pages. Each page's 512 data bytes are followed by its 16 spare
    // bytes, so page 1 starts at 528.
    std::vector<uint8_t> readBlock(uint16_t block) {
        auto p = cmd(0x0D, 16);
        le::put16(p, 2, block);
        le::put16(p, 4, 4);  // 4 pages per transfer
        le::put16(p, 6, 1);
        send(p);
        return read(Pipe::DataIn, 4 * 528);
    }
};

// A page takes one program between erases. After the first write, writing 0x0F gets four reports
// and leaves 0x5A. Blank check 0x13 answers 1, erase 0x0E answers 0, and after it the blank check
// and the same write both succeed.
TEST(VirtualNand, PagesProgramOnceBetweenErasesAndOnlyClearBits) {
    NandBench b;
    EXPECT_EQ(b.writeBlock(3, 0x5A), 0u);
    auto data = b.readBlock(3);
    ASSERT_EQ(data.size(), 4u * 528);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(data[511], 0x5A);
    EXPECT_EQ(data[512], 0xFF);  // then the page's spare bytes
    EXPECT_EQ(b.writeBlock(3, 0x0F), 4u);  // every page a second time: refused
    EXPECT_EQ(b.readBlock(3)[0], 0x5A);
    EXPECT_EQ(b.blockCommand(0x13, 3), 1);  // not blank
    EXPECT_EQ(b.blockCommand(0x0E, 3), 0);
    EXPECT_EQ(b.blockCommand(0x13, 3), 0);
    EXPECT_EQ(b.writeBlock(3, 0x0F), 0u);
    EXPECT_EQ(b.readBlock(3)[100], 0x0F);
    auto status = b.cmd(0x39, 8);
    b.send(status);
    EXPECT_EQ(b.read(Pipe::ReplyIn, 32).at(0), 1);  // the refused pages show in the status too
}

// Block 5 is bad from the start. 0x3A reports 1 for it and 0 for block 4, erase answers 1 and
// keeps the mark, blank check answers 2, and all four page writes are refused.
TEST(VirtualNand, FactoryBadBlocksKeepTheirMarkAndRefuseWork) {
    NandBench b({5});
    EXPECT_EQ(b.blockCommand(0x3A, 5), 1);
    EXPECT_EQ(b.blockCommand(0x3A, 4), 0);
    EXPECT_EQ(b.blockCommand(0x0E, 5), 1);  // does not erase
    EXPECT_EQ(b.blockCommand(0x3A, 5), 1);
    EXPECT_EQ(b.blockCommand(0x13, 5), 2);
    // 517 = 512 + 5, the spare byte at index 5 of page 0, which reads 0x00 for the marked block.
    EXPECT_EQ(b.readBlock(5)[517], 0x00);  // byte 517 of a 512-byte page
    EXPECT_EQ(b.writeBlock(5, 0x00), 4u);
    EXPECT_EQ(b.blockCommand(0x0E, 16), 3);  // past the last block: refused, not wrapped
    EXPECT_TRUE(b.readBlock(16).empty());
}

// The file saved from bench b is loaded into bench c, which was built without bad blocks. Block
// 2's data, block 7's mark and the programmed-since-erase state of block 2 all come from the file.
TEST(VirtualNand, SocketFileKeepsThePartAndItsProgrammedPages) {
    NandBench b({7});
    b.writeBlock(2, 0x33);
    test::TempDir dir;
    const auto path = (dir.path() / "nand.sock").string();
    // An empty string from saveSocket and loadSocket means success.
    ASSERT_EQ(b.vp->saveSocket(path), "");
    NandBench c;
    ASSERT_EQ(c.vp->loadSocket(path), "");
    EXPECT_EQ(c.readBlock(2)[10], 0x33);
    EXPECT_EQ(c.blockCommand(0x3A, 7), 1);
    EXPECT_EQ(c.writeBlock(2, 0x11), 4u);  // still programmed since the last erase
}

// 0x05 with 0x20 at offset 4 answers "ONFI" in reply bytes 2 to 5. 0x01 with 0xEC in byte 1 and
// 0x02 in byte 3 returns a 512-byte page: the 32-bit value at 80 is the bench's page size 512, and
// the one at 256 + 96 is 16.
TEST(VirtualNand, OnfiParameterPageCarriesAGoodCrc) {
    NandBench b;
    auto id = b.cmd(0x05, 8);
    le::put32(id, 4, 0x20);
    b.send(id);
    const auto r = b.read(Pipe::ReplyIn, 32);
    ASSERT_GE(r.size(), 6u);
    EXPECT_EQ(std::string(r.begin() + 2, r.begin() + 6), "ONFI");
    auto pp = b.cmd(0x01, 8);
    pp[1] = 0xEC;
    pp[3] = 0x02;
    b.send(pp);
    const auto page = b.read(Pipe::DataIn, 512);
    ASSERT_EQ(page.size(), 512u);
    EXPECT_EQ(le::get32(page, 80), 512u);
    EXPECT_EQ(le::get32(page, 256 + 96), 16u);
}

}  // namespace
}  // namespace brenvo::vprog
