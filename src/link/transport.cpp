/*
 * Provides Transport's default streamed read: packets are read one at a time with read(), each
 * passed to the sink in order.
 */
#include "link/transport.h"

#include <vector>

namespace brenvo::link {

StreamResult Transport::readStream(Pipe pipe, size_t packetSize, size_t count, Millis perPacket,
                                   const PacketSink& sink) {
    StreamResult r;
    std::vector<uint8_t> buf(packetSize);
    for (size_t i = 0; i < count; ++i) {
        int n = read(pipe, buf, perPacket);
        // A failed read is reported as TimedOut while the programmer is still connected, otherwise
        // Failed. A zero-byte read still counts as a packet.
        if (n < 0) {
            r.status = connected() ? StreamResult::Status::TimedOut : StreamResult::Status::Failed;
            return r;
        }
        ++r.packets;
        if (!sink(i, std::span<const uint8_t>(buf.data(), size_t(n)))) {
            r.status = StreamResult::Status::Stopped;
            return r;
        }
    }
    return r;
}

}  // namespace brenvo::link
