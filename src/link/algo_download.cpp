/*
 * Downloads an algorithm image into the programmer's FPGA in three steps, and separately asks it
 * to return to its pin algorithm. Every packet begins with an fpgaHeader carrying command Fpga and
 * a sub-command. Each status step then reads an fpga::kReplySize reply, and byte 1 of that reply
 * must be 0. downloadAlgorithm chains the start, chunk and done steps through Status::sequence.
 * Each failure is logged in red by failed() before it is returned.
 */
#include "link/algo_download.h"

#include <array>

#include <fmt/format.h>

#include "common/le.h"

namespace brenvo::link {

namespace {
constexpr Msg kInitNoReply{"读取FPGA初始化状态错误！", "Read Fpga INIT status error!"};
constexpr Msg kInitStatus{"FPGA状态错误！  代码:{}", "Fpga status error!  CODE:{}"};
constexpr Msg kChunkFailed{"FPGA下载失败！  长度:{}", "Fpga Down load!  LEN:{}"};
constexpr Msg kDoneNoReply{"读取FPGA完成状态错误！", "Read Fpga Wait Done status error!"};
constexpr Msg kDoneStatus{"FPGA完成状态超时！  代码:{}", "Fpga DONE status OutTime!  CODE:{}"};
constexpr Msg kPinsNoReply{"请求引脚算法错误", "Down Request Pins Erroe"};
constexpr Msg kPinsStatus{"返回下载引脚算法错误  代码  {} ", "Return Down load Pins algrithm error  Code  {} "};

// The rest of the header is zero-filled, so unused fields go out as 0.
std::array<uint8_t, fpga::kHeaderSize> fpgaHeader(uint8_t sub) {
    std::array<uint8_t, fpga::kHeaderSize> p{};
    p[0] = cmd::Fpga;
    p[1] = sub;
    return p;
}

// Logs a failure in red and returns it.
Status failed(Reporter& rep, std::string text) {
    rep.log(text, Colour::Red);
    return Status::failure(std::move(text));
}

// Reads the 8-byte status reply; -1 when none came, else its byte 1.
int readFpgaStatus(Link& link) {
    std::array<uint8_t, fpga::kReplySize> reply{};
    // A short reply counts the same as none. The callers fold a failed send into the same -1.
    if (link.readReply(reply) < int(fpga::kReplySize)) return -1;
    return reply[1];
}

// Step 1: announce the length and check the programmer is ready.
Status startDownload(Link& link, size_t length, Reporter& rep) {
    auto p = fpgaHeader(fpga::Init);
    p[fpga::InitFlagByte] = fpga::kInitFlag;
    // The total image length goes little-endian at byte 4, before any chunk is sent.
    le::put32(p, 4, uint32_t(length));
    int st = link.sendCommand(p) ? readFpgaStatus(link) : -1;
    if (st < 0) return failed(rep, rep.pick(kInitNoReply));
    if (st != 0) return failed(rep, fmt::format(fmt::runtime(rep.pick(kInitStatus)), st));
    return Status::ok();
}

// Step 2: the chunks.
Status sendChunks(Link& link, std::span<const uint8_t> image, Reporter& rep) {
    std::vector<uint8_t> packet;
    size_t offset = 0;
    // remaining is the number shown if a chunk fails. It drops by a whole chunk each round, so for
    // full chunks it equals the bytes not yet sent before that chunk.
    long remaining = long(image.size());
    for (size_t n : downloadChunkPlan(image.size())) {
        auto h = fpgaHeader(fpga::Chunk);
        // Bytes 2-3 carry this chunk's length. The packet is the header followed by n image bytes,
        // so an empty final chunk sends only the header.
        le::put16(h, 2, uint16_t(n));
        packet.assign(h.begin(), h.end());
        packet.insert(packet.end(), image.begin() + long(offset), image.begin() + long(offset + n));
        if (!link.sendCommand(packet)) return failed(rep, fmt::format(fmt::runtime(rep.pick(kChunkFailed)), remaining));
        offset += n;
        remaining -= long(fpga::kChunkBytes);
    }
    return Status::ok();
}

// Step 3: wait for the programmer's logic to report it is configured.
Status finishDownload(Link& link, Reporter& rep) {
    auto p = fpgaHeader(fpga::Done);
    int st = link.sendCommand(p) ? readFpgaStatus(link) : -1;
    if (st < 0) return failed(rep, rep.pick(kDoneNoReply));
    if (st != 0) return failed(rep, fmt::format(fmt::runtime(rep.pick(kDoneStatus)), st));
    return Status::ok();
}
}  // namespace

std::vector<size_t> downloadChunkPlan(size_t length) {
    std::vector<size_t> plan;
    // The loop runs while remaining is zero or more. With 504-byte chunks, a length of 1008 gives
    // 504, 504, 0; a length of 10 gives just 10; and a length of 0 gives one empty chunk.
    for (long remaining = long(length); remaining >= 0; remaining -= long(fpga::kChunkBytes))
        plan.push_back(std::min(size_t(remaining), fpga::kChunkBytes));
    return plan;
}

Status downloadAlgorithm(Link& link, std::span<const uint8_t> image, Reporter& rep) {
    return Status::sequence([&] { return startDownload(link, image.size(), rep); },
                            [&] { return sendChunks(link, image, rep); }, [&] { return finishDownload(link, rep); });
}

Status requestPinAlgorithm(Link& link, Reporter& rep) {
    auto p = fpgaHeader(fpga::RequestPins);
    // The guard word goes little-endian at byte 4, the same field where startDownload puts the
    // length.
    le::put32(p, 4, fpga::kPinGuardWord);
    int st = link.sendCommand(p) ? readFpgaStatus(link) : -1;
    if (st < 0) return failed(rep, rep.pick(kPinsNoReply));
    if (st != 0) return failed(rep, fmt::format(fmt::runtime(rep.pick(kPinsStatus)), st));
    return Status::ok();
}

}  // namespace brenvo::link
