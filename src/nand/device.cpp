/*
 * Sends the programmer's NAND commands over one link and turns its replies into results. Each
 * command is a small packet, zero-filled and little-endian, with the opcode in byte 0 and the
 * block, row or length in fixed slots. Short queries go through smallAnswer, whose reply keeps a
 * status in byte 1. Block reads and writes bracket their bulk traffic with the transport's error
 * watch, so a report the programmer sends in the middle becomes the failure text. The read plan is
 * computed once from the geometry in the constructor and reused for every block read.
 */
#include "nand/device.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/le.h"
#include "link/error_report.h"
#include "link/transaction.h"

namespace brenvo::nand {

namespace {
constexpr uint8_t kRaw = 0x01, kReadId = 0x05, kBlockRead = 0x0D, kErase = 0x0E, kOtpRead = 0x10,
                  kOtpWrite = 0x11, kBlank = 0x13, kUnlock = 0x18, kBlockWrite = 0x1F, kRawBytes = 0x27,
                  kMark = 0x3A;
constexpr uint8_t kParameterPage = 0xEC, kUniqueId = 0xED, kSetFeature = 0xEF;
constexpr size_t kHeader = 16, kSmall = 8, kIdAnswer = 32, kUidAnswer = 40, kParameterBytes = 512;
constexpr uint32_t kSpareAlign = 16, kPacketsPerTransfer = 2;
constexpr size_t kMaxCommandBytes = 56;  // a command packet is at most 64 bytes
}  // namespace

// Packs several pages into each packet only when the spare size is a multiple of 16; otherwise one
// page per packet and transfer. With 2048+64 pages and 64 pages per block, 8 pages per packet
// times 2 packets gives 16 pages per transfer, 4 transfers per block and 16 × 2112 = 33792 bytes
// per transfer.
ReadTransferPlan readTransferPlan(const NandGeometry& g) {
    ReadTransferPlan p;
    if (g.spareSize % kSpareAlign == 0) {
        p.pagesPerPacket = pagesPerPacket(g.pageSize);
        p.packetsPerTransfer = kPacketsPerTransfer;
    }
    p.pagesPerTransfer = p.pagesPerPacket * p.packetsPerTransfer;
    // A block that is not a whole number of transfers, or a zero-page block, falls back to single
    // pages so the division below is exact and never divides by zero.
    if (g.pagesPerBlock == 0 || g.pagesPerBlock % p.pagesPerTransfer != 0) {
        p.pagesPerPacket = 1;
        p.packetsPerTransfer = 1;
        p.pagesPerTransfer = 1;
    }
    p.packetsPerBlock = g.pagesPerBlock / p.pagesPerPacket;
    p.transfersPerBlock = g.pagesPerBlock / p.pagesPerTransfer;
    p.bytesPerTransfer = uint64_t(p.pagesPerTransfer) * g.pageWithSpare();
    return p;
}

// Returns the reply cut to the length actually read; any reply shorter than 2 bytes counts as
// failure, so callers may always read byte 1.
std::optional<std::vector<uint8_t>> NandDevice::smallAnswer(std::span<const uint8_t> request, size_t size) {
    if (!link_.sendCommand(request)) return std::nullopt;
    std::vector<uint8_t> r(size);
    const int n = link_.readReply(r);
    if (n < 2) return std::nullopt;
    r.resize(size_t(n));
    return r;
}

// `out` must hold transfersPerBlock × bytesPerTransfer bytes. Only the low 16 bits of the block
// number are sent, which is why block counts are capped at kMaxBlocks.
bool NandDevice::readBlock(uint32_t block, std::span<uint8_t> out, int language, std::string& error) {
    std::array<uint8_t, 16> p{};
    p[0] = kBlockRead;
    le::put16(p, 2, uint16_t(block));
    le::put16(p, 4, uint16_t(plan_.pagesPerTransfer));
    le::put16(p, 6, uint16_t(plan_.transfersPerBlock));
    le::put16(p, 8, uint16_t(plan_.pagesPerPacket));
    le::put16(p, 10, uint16_t(plan_.packetsPerBlock));
    auto& t = link_.transport();
    t.startErrorWatch();
    bool ok = link_.sendCommand(p);
    // Stops at the first short transfer; a report that arrived meanwhile still replaces the result
    // below.
    for (uint32_t i = 0; ok && i < plan_.transfersPerBlock; ++i) {
        auto chunk = out.subspan(size_t(i * plan_.bytesPerTransfer), size_t(plan_.bytesPerTransfer));
        const int n = link_.readData(chunk);
        if (n != int(chunk.size())) ok = false;
    }
    if (auto r = t.takeErrorReport()) {
        error = link::ErrorReport::decode(*r).text(language);
        ok = false;
    }
    t.stopErrorWatch();
    // Aborting the data-in pipe after any failure drops bulk data the programmer may still be
    // sending, so it is not read as the next command's reply.
    if (!ok) t.abort(link::Pipe::DataIn);
    return ok;
}

// `data` must hold pagesPerBlock pages of page + spare bytes. Each page goes out as its own packet
// behind a 16-byte header whose first byte repeats the opcode.
bool NandDevice::writeBlock(uint32_t block, std::span<const uint8_t> data, int language, std::string& error) {
    const uint32_t pageBytes = g_.pageWithSpare();
    std::array<uint8_t, 16> p{};
    p[0] = kBlockWrite;
    le::put16(p, 2, uint16_t(pageBytes));
    le::put32(p, 4, block);
    le::put32(p, 8, g_.pagesPerBlock);
    le::put32(p, 12, pageBytes);
    auto& t = link_.transport();
    t.startErrorWatch();
    bool ok = link_.sendCommand(p);
    // The member buffer is sized once per block and reused for every page; only the payload after
    // the header changes between pages.
    packet_.assign(kHeader + pageBytes, 0);
    packet_[0] = kBlockWrite;
    for (uint32_t page = 0; ok && page < g_.pagesPerBlock; ++page) {
        std::memcpy(packet_.data() + kHeader, data.data() + size_t(page) * pageBytes, pageBytes);
        ok = link_.writePacket(packet_);
    }
    if (auto r = t.takeErrorReport()) {
        error = link::ErrorReport::decode(*r).text(language);
        ok = false;
    }
    t.stopErrorWatch();
    // The status of the block: a page that did not program shows here even
    // when its report was missed.
    if (auto s = link::readErrorInfo(link_); !s || s->bytes[0] != 0) ok = false;
    return ok;
}

// The reply's byte 1 is nonzero for a marked block.
std::optional<bool> NandDevice::markBad(uint32_t block) {
    std::array<uint8_t, 8> p{};
    p[0] = kMark;
    le::put16(p, 2, uint16_t(block));
    auto r = smallAnswer(p, kSmall);
    if (!r) return std::nullopt;
    return (*r)[1] != 0;
}

// Here byte 1 zero means success, the reverse of markBad.
std::optional<bool> NandDevice::erase(uint32_t block) {
    std::array<uint8_t, 16> p{};
    p[0] = kErase;
    le::put16(p, 2, uint16_t(block));
    auto r = smallAnswer(p, kSmall);
    if (!r) return std::nullopt;
    return (*r)[1] == 0;
}

BlankAnswer NandDevice::blank(uint32_t block) {
    std::array<uint8_t, 16> p{};
    p[0] = kBlank;
    le::put16(p, 2, uint16_t(block));
    auto r = smallAnswer(p, kSmall);
    // Fewer than 4 bytes leaves the default Failed state, because the NotBlank case reads a 16-bit
    // page from bytes 2–3.
    if (!r || r->size() < 4) return {};
    // Status 0 is blank, 2 bad, and any other value not blank, with the first page that was found
    // not blank.
    switch ((*r)[1]) {
        case 0: return {BlankState::Blank, 0};
        case 2: return {BlankState::Bad, 0};
        default: return {BlankState::NotBlank, le::get16(*r, 2)};
    }
}

bool NandDevice::unlock(uint32_t block) {
    std::array<uint8_t, 8> p{};
    p[0] = kUnlock;
    le::put32(p, 4, block);
    return link_.sendCommand(p);
}

// Checks the length before filling so at most 56 payload bytes follow the 8-byte header, and sends
// only 8 + n bytes, not the whole array.
bool NandDevice::featureParallel(uint32_t feature, std::span<const uint8_t> bytes) {
    std::array<uint8_t, 8 + kMaxCommandBytes> p{};
    if (bytes.size() > kMaxCommandBytes) return false;
    p[0] = kRaw;
    p[1] = kSetFeature;
    le::put16(p, 2, uint16_t(bytes.size()));
    le::put32(p, 4, feature);
    std::copy(bytes.begin(), bytes.end(), p.begin() + 8);
    return link_.sendCommand(std::span<const uint8_t>(p).first(8 + bytes.size()));
}

// Uses the same set-feature command as featureParallel, but the single value travels in bytes 2–3
// and no payload follows.
bool NandDevice::registerSerial(uint32_t reg, uint8_t value) {
    std::array<uint8_t, 8> p{};
    p[0] = kRaw;
    p[1] = kSetFeature;
    le::put16(p, 2, value);
    le::put32(p, 4, reg);
    return link_.sendCommand(p);
}

// A 10-byte packet: byte 2 is fixed, and the 16-bit value sits after the usual 8-byte header.
bool NandDevice::vendor(uint8_t op, uint16_t value) {
    std::array<uint8_t, 10> p{};
    p[0] = kRaw;
    p[1] = op;
    p[2] = 0x01;
    le::put16(p, 8, value);
    return link_.sendCommand(p);
}

bool NandDevice::rawCommand(std::span<const uint8_t> bytes) {
    std::array<uint8_t, 8 + kMaxCommandBytes> p{};
    if (bytes.size() > kMaxCommandBytes) return false;
    p[0] = kRawBytes;
    le::put16(p, 2, uint16_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), p.begin() + 8);
    return link_.sendCommand(std::span<const uint8_t>(p).first(8 + bytes.size()));
}

std::optional<std::vector<uint8_t>> NandDevice::readId(uint32_t address, uint16_t count) {
    std::array<uint8_t, 8> p{};
    p[0] = kReadId;
    le::put16(p, 2, count);
    le::put32(p, 4, address);
    return smallAnswer(p, kIdAnswer);
}

std::optional<std::vector<uint8_t>> NandDevice::parameterPage() {
    std::array<uint8_t, 8> p{kRaw, kParameterPage, 0x00, 0x02};
    if (!link_.sendCommand(p)) return std::nullopt;
    std::vector<uint8_t> page(kParameterBytes);
    // A negative count is failure; a short read is returned shortened, possibly empty.
    const int n = link_.readData(page);
    if (n < 0) return std::nullopt;
    page.resize(size_t(n));
    return page;
}

std::optional<std::vector<uint8_t>> NandDevice::onfiUniqueId() {
    std::array<uint8_t, 8> p{kRaw, kUniqueId, 0x20, 0x00};
    auto r = smallAnswer(p, kUidAnswer);
    // Anything short of all 40 bytes is treated as no unique ID.
    if (!r || r->size() < kUidAnswer) return std::nullopt;
    return r;
}

// The reply is a 16-byte header, whose byte 1 becomes `status`, followed by page + spare bytes.
// Only the low 32 bits of `row` are sent, and at most out.size() bytes are copied.
bool NandDevice::readOtpPage(uint64_t row, std::span<uint8_t> out, uint8_t& status) {
    const uint32_t pageBytes = g_.pageWithSpare();
    std::array<uint8_t, 16> p{};
    p[0] = kOtpRead;
    le::put16(p, 2, uint16_t(pageBytes + kHeader));
    le::put32(p, 4, uint32_t(row));
    if (!link_.sendCommand(p)) return false;
    std::vector<uint8_t> answer(kHeader + pageBytes);
    if (link_.readData(answer) != int(answer.size())) return false;
    status = answer[1];
    std::copy_n(answer.begin() + kHeader, std::min<size_t>(out.size(), pageBytes), out.begin());
    return true;
}

// `data` must hold at least page + spare bytes. Any error report fails the write, but unlike
// writeBlock no text is kept.
bool NandDevice::writeOtpPage(uint64_t row, std::span<const uint8_t> data) {
    std::array<uint8_t, 8> p{};
    p[0] = kOtpWrite;
    le::put16(p, 2, uint16_t(g_.pageWithSpare()));
    le::put32(p, 4, uint32_t(row));
    auto& t = link_.transport();
    t.startErrorWatch();
    bool ok = link_.sendCommand(p) && link_.writePacket(data.first(g_.pageWithSpare()));
    if (t.takeErrorReport()) ok = false;
    t.stopErrorWatch();
    return ok;
}

}  // namespace brenvo::nand
