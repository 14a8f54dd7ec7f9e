#pragma once
// The transfer functions of one programmer: command out, reply in, data in,
// programming packets out, and the small commands everything else is built
// from (end transaction, select bank, stop).
#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "link/transport.h"

namespace brenvo::link {

// Every wait of the link, named so tests can shorten them.
inline constexpr Millis kPipeTimeout{5000};      // each transfer on every pipe
inline constexpr Millis kBeginSettle{100};       // after the end transaction that precedes a new block
inline constexpr Millis kArrivalSettle{500};     // after a programmer arrives, before enumerating
inline constexpr Millis kListingSettle{100};     // after the device listing of a (un)plug

struct LinkTimeouts {
    Millis command = kPipeTimeout;  // pipe 0x01
    Millis reply = kPipeTimeout;    // pipes 0x81, 0x82, 0x83 (set read time-out)
    Millis packet = kPipeTimeout;   // pipes 0x05, 0x02, 0x03 and each packet of a long transfer
    Millis beginSettle = kBeginSettle;
};

// The pipes' own results are plain yes/no (or a byte count): the link does
// not know the user's language, so the caller that checks them words the
// failure. All of them must be checked.
class Link {
public:
    explicit Link(std::shared_ptr<Transport> transport, LinkTimeouts timeouts = {});

    // Command pipe 0x01, synchronous. True when the whole packet went out.
    [[nodiscard]] bool sendCommand(std::span<const uint8_t> bytes);
    // Reply pipe 0x81: bytes read, or -1.
    [[nodiscard]] int readReply(std::span<uint8_t> buffer);
    // Bulk data pipe 0x82: bytes read, or -1.
    [[nodiscard]] int readData(std::span<uint8_t> buffer);
    // Programming packet pipe 0x05.
    [[nodiscard]] bool writePacket(std::span<const uint8_t> bytes);
    // Read time-out of pipes 0x81, 0x82 and 0x83 (the memory test needs longer).
    void setReadTimeout(Millis timeout) { timeouts_.reply = timeout; }

    // 0x04, byte 1 = 1: closes the chip operation (8 bytes).
    [[nodiscard]] bool endTransaction();
    // 0x04 of the given length with byte 1 = `afterOperation`.
    [[nodiscard]] bool endTransaction(size_t length, bool afterOperation);
    // 0x12 (16 bytes) with the bank in byte 1.
    [[nodiscard]] bool selectBank(uint8_t bank);
    // 0x25 (16 bytes): stops the programmer's current transfer.
    [[nodiscard]] bool stopTransfer();

    Transport& transport() { return *transport_; }
    const std::shared_ptr<Transport>& transportPtr() const { return transport_; }
    const LinkTimeouts& timeouts() const { return timeouts_; }

private:
    std::shared_ptr<Transport> transport_;
    LinkTimeouts timeouts_;
};

// The 16-byte header of a programming packet on pipe 0x05: mark 0x0C, data
// length, chip address, packet counter and the run-time word.
std::array<uint8_t, program::kHeaderSize> programPacketHeader(uint16_t length, uint32_t address, uint32_t counter,
                                                              uint32_t runtimeWord);

// "%d.%.3d MB/S" above 999 KB/s, else "%d KB/S".
std::string rateText(uint32_t kilobytesPerSecond);

}  // namespace brenvo::link
