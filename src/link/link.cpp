/*
 * Carries one programmer's traffic over a shared Transport. Each method writes or reads one pipe
 * with the matching time-out from LinkTimeouts and returns the transport's plain result for the
 * caller to check. The small commands build a zeroed packet, put the command in byte 0 and any
 * argument in byte 1, and send it on the command pipe.
 */
#include "link/link.h"

#include <array>

#include <fmt/format.h>

#include "common/le.h"

namespace brenvo::link {

Link::Link(std::shared_ptr<Transport> transport, LinkTimeouts timeouts)
    : transport_(std::move(transport)), timeouts_(timeouts) {}

bool Link::sendCommand(std::span<const uint8_t> bytes) {
    return transport_->write(Pipe::CommandOut, bytes, timeouts_.command);
}

int Link::readReply(std::span<uint8_t> buffer) { return transport_->read(Pipe::ReplyIn, buffer, timeouts_.reply); }

int Link::readData(std::span<uint8_t> buffer) { return transport_->read(Pipe::DataIn, buffer, timeouts_.reply); }

bool Link::writePacket(std::span<const uint8_t> bytes) {
    // The programming pipe gets a time-out too: a programmer that stops taking
    // data must not hang the worker for ever.
    return transport_->write(Pipe::ProgramOut, bytes, timeouts_.packet);
}

bool Link::endTransaction() { return endTransaction(kEndTransactionLong, true); }

bool Link::endTransaction(size_t length, bool afterOperation) {
    // The packet is always built at full length and then cut to `length`, so a shorter end
    // transaction sends the same leading bytes, and a length above the full size is clamped to it.
    std::array<uint8_t, kEndTransactionLong> p{};
    p[0] = cmd::EndTransaction;
    p[1] = afterOperation ? 1 : 0;
    return sendCommand(std::span<const uint8_t>(p.data(), length < p.size() ? length : p.size()));
}

bool Link::selectBank(uint8_t bank) {
    std::array<uint8_t, kSelectBankSize> p{};
    p[0] = cmd::SelectBank;
    p[1] = bank;
    return sendCommand(p);
}

bool Link::stopTransfer() {
    std::array<uint8_t, kStopTransferSize> p{};
    p[0] = cmd::StopTransfer;
    return sendCommand(p);
}

std::array<uint8_t, program::kHeaderSize> programPacketHeader(uint16_t length, uint32_t address, uint32_t counter,
                                                              uint32_t runtimeWord) {
    std::array<uint8_t, program::kHeaderSize> h{};
    // Byte 1 is never set and stays zero.
    h[0] = program::kMark;
    le::put16(h, 2, length);
    le::put32(h, 4, address);
    le::put32(h, 8, counter);
    le::put32(h, 12, runtimeWord);
    return h;
}

std::string rateText(uint32_t kbps) {
    // 1045 gives "1.045 MB/S" because the remainder is padded to three digits, while 999 gives
    // "999 KB/S".
    if (kbps > 999) return fmt::format("{}.{:03d} MB/S", kbps / 1000, kbps % 1000);
    return fmt::format("{} KB/S", kbps);
}

}  // namespace brenvo::link
