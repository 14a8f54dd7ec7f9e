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

std::array<uint8_t, fpga::kHeaderSize> fpgaHeader(uint8_t sub) {
    std::array<uint8_t, fpga::kHeaderSize> p{};
    p[0] = cmd::Fpga;
    p[1] = sub;
    return p;
}

// Reads the 8-byte status reply; -1 when none came, else its byte 1.
int readFpgaStatus(Link& link) {
    std::array<uint8_t, fpga::kReplySize> reply{};
    if (link.readReply(reply) < int(fpga::kReplySize)) return -1;
    return reply[1];
}

// Step 1: announce the length and check the programmer is ready.
bool startDownload(Link& link, size_t length, Reporter& rep) {
    auto p = fpgaHeader(fpga::Init);
    p[fpga::InitFlagByte] = fpga::kInitFlag;
    le::put32(p, 4, uint32_t(length));
    int st = link.sendCommand(p) ? readFpgaStatus(link) : -1;
    if (st < 0) {
        rep.log(rep.pick(kInitNoReply), Colour::Red);
        return false;
    }
    if (st != 0) {
        rep.log(fmt::format(fmt::runtime(rep.pick(kInitStatus)), st), Colour::Red);
        return false;
    }
    return true;
}

// Step 2: the chunks.
bool sendChunks(Link& link, std::span<const uint8_t> image, Reporter& rep) {
    std::vector<uint8_t> packet;
    size_t offset = 0;
    long remaining = long(image.size());
    for (size_t n : downloadChunkPlan(image.size())) {
        auto h = fpgaHeader(fpga::Chunk);
        le::put16(h, 2, uint16_t(n));
        packet.assign(h.begin(), h.end());
        packet.insert(packet.end(), image.begin() + long(offset), image.begin() + long(offset + n));
        if (!link.sendCommand(packet)) {
            rep.log(fmt::format(fmt::runtime(rep.pick(kChunkFailed)), remaining), Colour::Red);
            return false;
        }
        offset += n;
        remaining -= long(fpga::kChunkBytes);
    }
    return true;
}

// Step 3: wait for the programmer's logic to report it is configured.
bool finishDownload(Link& link, Reporter& rep) {
    auto p = fpgaHeader(fpga::Done);
    int st = link.sendCommand(p) ? readFpgaStatus(link) : -1;
    if (st < 0) {
        rep.log(rep.pick(kDoneNoReply), Colour::Red);
        return false;
    }
    if (st != 0) {
        rep.log(fmt::format(fmt::runtime(rep.pick(kDoneStatus)), st), Colour::Red);
        return false;
    }
    return true;
}
}  // namespace

std::vector<size_t> downloadChunkPlan(size_t length) {
    std::vector<size_t> plan;
    for (long remaining = long(length); remaining >= 0; remaining -= long(fpga::kChunkBytes))
        plan.push_back(std::min(size_t(remaining), fpga::kChunkBytes));
    return plan;
}

bool downloadAlgorithm(Link& link, std::span<const uint8_t> image, Reporter& rep) {
    return startDownload(link, image.size(), rep) && sendChunks(link, image, rep) && finishDownload(link, rep);
}

int requestPinAlgorithm(Link& link, Reporter& rep) {
    auto p = fpgaHeader(fpga::RequestPins);
    le::put32(p, 4, fpga::kPinGuardWord);
    int st = link.sendCommand(p) ? readFpgaStatus(link) : -1;
    if (st < 0) {
        rep.log(rep.pick(kPinsNoReply), Colour::Red);
        return -1;
    }
    if (st != 0) {
        rep.log(fmt::format(fmt::runtime(rep.pick(kPinsStatus)), st), Colour::Red);
        return -1;
    }
    return 0;
}

}  // namespace brenvo::link
