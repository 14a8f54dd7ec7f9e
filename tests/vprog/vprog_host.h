/*
 * Drives a VirtualProgrammer only through its pipes. Commands go in on CommandOut and bulk bytes
 * on ProgramOut. Replies, data and error reports are pulled from ReplyIn, DataIn and ErrorIn. Each
 * helper builds a zeroed packet with the code in byte 0 and a sub-code in byte 1, then writes
 * little-endian fields at fixed offsets. program and read send their header before moving data,
 * and chip and changeChip reach the socket directly, outside the pipes.
 */
#pragma once
// A minimal host for driving a virtual programmer through its USB side in
// tests: raw packets built here from the wire layouts, nothing from the
// host's link code, so the two can disagree.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "common/le.h"
#include "vprog/firmware.h"

namespace brenvo::vprog::testing {

using link::Pipe;
// Timeout given to deliver for replies and read data; anything not ready within it reads as empty
// or short.
constexpr Millis kWait{20};

struct Host {
    std::shared_ptr<VirtualProgrammer> vp = std::make_shared<VirtualProgrammer>();

    // The buffer is made at least 2 bytes so both header bytes can be written, then cut to len:
    // len 1 keeps only the code and len 0 gives an empty packet.
    static std::vector<uint8_t> packet(uint8_t code, size_t len, uint8_t sub = 0) {
        std::vector<uint8_t> p(std::max<size_t>(len, 2), 0);
        p.front() = code;
        *(p.begin() + 1) = sub;
        p.resize(len);
        return p;
    }
    bool send(const std::vector<uint8_t>& p) { return vp->receive(Pipe::CommandOut, p); }
    // deliver returns a byte count, or a negative value when nothing came; that case becomes an
    // empty vector, otherwise the buffer is trimmed to the count.
    std::vector<uint8_t> reply(size_t max = 512) {
        std::vector<uint8_t> b(max);
        int n = vp->deliver(Pipe::ReplyIn, b, kWait);
        if (n < 0) return {};
        b.resize(size_t(n));
        return b;
    }
    std::vector<uint8_t> ask(const std::vector<uint8_t>& p, size_t max = 512) {
        send(p);
        return reply(max);
    }
    // Waits 0 ms and returns the whole 32-byte buffer, not trimmed to what was delivered.
    std::optional<std::vector<uint8_t>> errorReport() {
        std::vector<uint8_t> b(32);
        if (vp->deliver(Pipe::ErrorIn, b, Millis{0}) < 0) return std::nullopt;
        return b;
    }

    // A copy of the socket's chip (an empty chip when the socket is empty).
    SocketChip chip() {
        return vp->withSocket([](Socket& s) { return s.chip() ? *s.chip() : SocketChip{}; });
    }
    void changeChip(const std::function<void(SocketChip&)>& f) {
        vp->withSocket([&](Socket& s) {
            if (s.chip()) f(*s.chip());
        });
    }

    // 128-byte packet with code 0x03; the slave byte sits at offset 24.
    void begin(uint8_t slave = 0xA0) {
        auto b = packet(0x03, 128);
        b[24] = slave;
        send(b);
    }
    void end() { send(packet(0x04, 8, 1)); }
    std::vector<uint8_t> status() { return ask(packet(0x39, 8), 32); }

    // Header layout: W at offsets 2 and 12, address at 4, packet count at 8.
    void start(uint32_t address, uint16_t w, uint32_t count) {
        auto p = packet(0x0C, 16);
        le::put16(p, 2, w);
        le::put32(p, 4, address);
        le::put32(p, 8, count);
        le::put16(p, 12, w);
        send(p);
    }
    // The body is prefilled with 0xFF so a short last part arrives padded to W; offset 8 carries
    // the number of packets skipped before this one.
    bool programPacket(uint32_t address, uint32_t skipped, std::span<const uint8_t> data, uint16_t w) {
        std::vector<uint8_t> p(16 + w, 0xFF);
        p[0] = 0x0C;
        le::put16(p, 2, w);
        le::put32(p, 4, address);
        le::put32(p, 8, skipped);
        le::put16(p, 12, w);
        std::copy(data.begin(), data.end(), p.begin() + 16);
        return vp->receive(Pipe::ProgramOut, p);
    }
    // Programs a region as the host does: packets of W (the last one padded
    // with 0xFF), all-0xFF packets skipped with the count carried by the next
    // packet sent, and a final blank packet when the region ends in blanks.
    void program(uint32_t address, std::span<const uint8_t> image, uint16_t w, bool skipBlank = true) {
        // Rounds up: 1000 bytes with W 256 gives 4 packets, the last with 232 data bytes and 24 of
        // padding.
        uint32_t count = uint32_t((image.size() + w - 1) / w);
        start(address, w, count);
        uint32_t skipped = 0;
        for (uint32_t i = 0; i < count; ++i) {
            auto part = image.subspan(size_t(i) * w, std::min<size_t>(w, image.size() - size_t(i) * w));
            bool blank = std::all_of(part.begin(), part.end(), [](uint8_t b) { return b == 0xFF; });
            // The last packet is never skipped. With 4 packets where 1 and 2 are blank, packet 0
            // is sent with skipped 0 and packet 3 with skipped 2.
            if (skipBlank && blank && i + 1 < count) {
                ++skipped;
                continue;
            }
            programPacket(address + i * w, skipped, part, w);
            skipped = 0;
        }
    }
    // Asks for ceil(length / r) packets and drains DataIn until length is reached; a timeout stops
    // early, so the result can be short, and extra bytes are trimmed.
    std::vector<uint8_t> read(uint32_t address, size_t length, uint16_t r = 256) {
        auto p = packet(0x0D, 16);
        le::put16(p, 2, r);
        le::put32(p, 4, address);
        le::put32(p, 8, uint32_t((length + r - 1) / r));
        send(p);
        std::vector<uint8_t> out, pkt(r);
        while (out.size() < length) {
            int n = vp->deliver(Pipe::DataIn, pkt, kWait);
            if (n <= 0) break;
            out.insert(out.end(), pkt.begin(), pkt.begin() + n);
        }
        out.resize(std::min(out.size(), length));
        return out;
    }
    // The status is reply byte 1; 0xEE stands in when the reply is not exactly 8 bytes.
    uint8_t erase(bool otp = false) {
        auto r = ask(packet(0x0E, 16, otp ? 1 : 0), 8);
        return r.size() == 8 ? r[1] : 0xEE;
    }
    uint8_t eraseSector(uint32_t address) {
        auto p = packet(0x0E, 8);
        le::put32(p, 4, address);
        auto r = ask(p, 8);
        return r.size() == 8 ? r[1] : 0xEE;
    }
    void unprotect(uint32_t sector = 0) {
        auto p = packet(0x18, 8);
        le::put32(p, 4, sector);
        send(p);
    }
    // The header on CommandOut gives the length, then the bytes follow on ProgramOut.
    void writeData(uint32_t address, std::span<const uint8_t> bytes) {
        auto p = packet(0x11, 16);
        le::put16(p, 2, uint16_t(bytes.size()));
        le::put32(p, 4, address);
        send(p);
        vp->receive(Pipe::ProgramOut, bytes);
    }
    std::vector<uint8_t> readData(uint32_t address, uint16_t length) {
        auto p = packet(0x10, 16);
        le::put16(p, 2, length);
        le::put32(p, 4, address);
        return ask(p);
    }
};

// The i >> 8 term shifts each 256-byte block: with seed 1, byte 0 is 1 but byte 256 is 2, so
// blocks never repeat exactly.
inline std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed + (i >> 8));
    return v;
}

}  // namespace brenvo::vprog::testing
