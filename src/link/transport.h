#pragma once
// Header-only: the virtual programmer implements this interface without
// linking any host code.
// One programmer as the host sees it: a set of pipes. The libusb transport
// drives real hardware; the virtual programmer supplies an in-process one.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/packets.h"

namespace brenvo::link {

using Millis = std::chrono::milliseconds;
using ErrorReportBytes = std::array<uint8_t, report::kSize>;

// Receives the packets of a streamed read in order; returning false stops the stream.
using PacketSink = std::function<bool(size_t index, std::span<const uint8_t> packet)>;

struct [[nodiscard]] StreamResult {
    enum class Status { Done, Stopped, TimedOut, Failed };
    Status status = Status::Done;
    size_t packets = 0;  // packets handed to the sink
};

class Transport {
public:
    virtual ~Transport() = default;

    // Writes the whole buffer as one transfer. False when the programmer did
    // not take it within the time-out or is gone.
    [[nodiscard]] virtual bool write(Pipe pipe, std::span<const uint8_t> bytes, Millis timeout) = 0;
    // Reads one transfer of at most buffer.size() bytes (a longer transfer is
    // cut, as an auto-flushing pipe does). Bytes read, or -1.
    [[nodiscard]] virtual int read(Pipe pipe, std::span<uint8_t> buffer, Millis timeout) = 0;

    // Reads `count` packets of `packetSize` bytes from an IN pipe, each within
    // `perPacket`. Implementations keep several transfers in flight; this
    // default one reads them one after another.
    virtual StreamResult readStream(Pipe pipe, size_t packetSize, size_t count, Millis perPacket,
                                    const PacketSink& sink) {
        StreamResult r;
        std::vector<uint8_t> buf(packetSize);
        for (size_t i = 0; i < count; ++i) {
            int n = read(pipe, buf, perPacket);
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

    // The error-report watch of long transfers: while it runs, a report that
    // arrives on pipe 0x83 is kept and can be taken without waiting.
    virtual void startErrorWatch() = 0;
    virtual std::optional<ErrorReportBytes> takeErrorReport() = 0;
    virtual void stopErrorWatch() = 0;
    // read(), except that while the watch runs a report that completes on
    // 0x83 ends the wait at once: the data transfer is given up and
    // kReportArrived returned, the report waiting for takeErrorReport().
    // A transport that cannot watch both pipes waits as read() does.
    static constexpr int kReportArrived = -2;
    virtual int readWatched(Pipe pipe, std::span<uint8_t> buffer, Millis timeout) { return read(pipe, buffer, timeout); }

    // Cancels whatever is pending on a pipe and drops what it still holds.
    virtual void abort(Pipe pipe) = 0;
    // False once the programmer has been unplugged.
    virtual bool connected() const = 0;
    // Stable name of the device (bus path or "virtual:N").
    virtual std::string path() const = 0;
};

}  // namespace brenvo::link
