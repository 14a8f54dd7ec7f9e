// The chunked download and the pin-algorithm request, packet by packet.
#include <gtest/gtest.h>

#include "common/le.h"
#include "fake_transport.h"
#include "link/algo_download.h"

using namespace brenvo;
using namespace brenvo::link;
using brenvo::test::FakeTransport;

namespace {

// status builds the 8-byte reply the fake device gives: 0x26, the same first byte as every packet
// the download writes, then the status code in byte 1 and six zero bytes.
std::vector<uint8_t> status(uint8_t code) { return {0x26, code, 0, 0, 0, 0, 0, 0}; }

TEST(AlgoDownload, ChunkPlans) {
    struct Case {
        size_t length;
        std::vector<size_t> plan;
    };
    // Chunks hold at most 504 bytes, and a length that is a multiple of 504, 0 included, gets a
    // closing zero-length chunk: 1008 plans as 504, 504, 0, while 1009 plans as 504, 504, 1.
    const Case cases[] = {
        {0, {0}}, {503, {503}}, {504, {504, 0}}, {1008, {504, 504, 0}}, {1009, {504, 504, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(downloadChunkPlan(c.length), c.plan) << c.length;
}

TEST(AlgoDownload, PacketsOfA1008ByteImage) {
    auto t = std::make_shared<FakeTransport>();
    Link link(t);
    RecordingReporter rep;
    std::vector<uint8_t> img(1008);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i);
    // The first reply answers the init packet and the second answers the wait for done after the
    // last chunk.
    t->queue(Pipe::ReplyIn, status(0));
    t->queue(Pipe::ReplyIn, status(0));
    ASSERT_TRUE(downloadAlgorithm(link, img, rep));
    ASSERT_EQ(t->written.size(), 5u);
    const auto& init = t->written[0].bytes;
    // Bytes 4 to 7 hold the image length little-endian: 1008 is 0x03F0, written F0 03 00 00.
    EXPECT_EQ(init, std::vector<uint8_t>({0x26, 0, 0, 0x20, 0xF0, 0x03, 0, 0}));
    const size_t lengths[] = {504, 504, 0};
    for (size_t i = 0; i < 3; ++i) {
        const auto& p = t->written[1 + i].bytes;
        // Each data packet is an 8-byte header (0x26, sub-command 1, the chunk length at 2, a zero
        // word at 4) followed by the chunk.
        EXPECT_EQ(p.size(), 8 + lengths[i]);
        EXPECT_EQ(p[0], 0x26);
        EXPECT_EQ(p[1], 1);
        EXPECT_EQ(le::get16(p, 2), lengths[i]);
        EXPECT_EQ(le::get32(p, 4), 0u);
        if (lengths[i]) {
            // Image byte i is i modulo 256, so the first byte of chunk i must be uint8_t(504 * i);
            // the second chunk starts with 0xF8.
            EXPECT_EQ(p[8], uint8_t(504 * i));
        }
    }
    EXPECT_EQ(t->written[4].bytes, std::vector<uint8_t>({0x26, 2, 0, 0, 0, 0, 0, 0}));
}

TEST(AlgoDownload, Failures) {
    struct Case {
        std::vector<std::vector<uint8_t>> replies;
        int failWriteAt;
        const char* message;
    };
    // The cases fail at successive stages: no init reply, a non-zero init code, the third write
    // (the second chunk), no reply while waiting for done, and a non-zero done code. A 3-byte
    // reply counts as no reply at all.
    const Case cases[] = {
        {{}, -1, "Read Fpga INIT status error!"},
        {{status(2)}, -1, "Fpga status error!  CODE:2"},
        {{status(0)}, 2, "Fpga Down load!  LEN:496"},  // second chunk of 1000 bytes: 1000 - 504 left
        {{status(0)}, -1, "Read Fpga Wait Done status error!"},
        {{status(0), status(3)}, -1, "Fpga DONE status OutTime!  CODE:3"},
        {{{0x26, 0, 0}}, -1, "Read Fpga INIT status error!"},  // a short reply is no reply
    };
    for (const auto& c : cases) {
        auto t = std::make_shared<FakeTransport>();
        for (const auto& r : c.replies) t->queue(Pipe::ReplyIn, r);
        t->failWriteAt = c.failWriteAt;
        Link link(t);
        RecordingReporter rep;
        // A 1000-byte image splits into 504 and 496, which is where the LEN:496 message comes
        // from.
        EXPECT_FALSE(downloadAlgorithm(link, std::vector<uint8_t>(1000, 1), rep)) << c.message;
        ASSERT_EQ(rep.lines.size(), 1u) << c.message;
        EXPECT_EQ(rep.lines[0].text, c.message);
        EXPECT_EQ(rep.lines[0].colour, Colour::Red);
    }
}

TEST(AlgoDownload, PinAlgorithmRequest) {
    auto t = std::make_shared<FakeTransport>();
    Link link(t);
    RecordingReporter rep;
    t->queue(Pipe::ReplyIn, status(0));
    EXPECT_TRUE(requestPinAlgorithm(link, rep));
    ASSERT_EQ(t->written.size(), 1u);
    EXPECT_EQ(t->written[0].bytes[0], 0x26);
    EXPECT_EQ(t->written[0].bytes[1], 0xAF);
    EXPECT_EQ(le::get32(t->written[0].bytes, 4), fpga::kPinGuardWord);
    // With no reply queued, the result's text and the reporter's last line both carry the error.
    EXPECT_EQ(requestPinAlgorithm(link, rep).text(), "Down Request Pins Erroe");
    EXPECT_EQ(rep.lines.back().text, "Down Request Pins Erroe");
    // A reply with a non-zero code fails the request, and the message carries that code.
    t->queue(Pipe::ReplyIn, status(4));
    EXPECT_FALSE(requestPinAlgorithm(link, rep));
    EXPECT_EQ(rep.lines.back().text, "Return Down load Pins algrithm error  Code  4 ");
}

}  // namespace
