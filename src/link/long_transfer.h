#pragma once
// The long-read pattern shared by every routine that streams chip data: the
// error-report watch, the request, the packets with their time-out, and the
// way out when the programmer stops answering.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/error_report.h"
#include "link/link.h"
#include "link/reporter.h"

namespace brenvo::link {

// How the programmer's side of a broken transfer is stopped.
enum class StopWith { StopTransfer, EndTransaction };

struct LongRead {
    std::vector<uint8_t> request;  // e.g. a 0x0D block request
    size_t packetSize = 0;
    size_t packets = 0;
    uint32_t startAddress = 0;
    bool wordAddressed = false;    // addresses shown halved
    StopWith stop = StopWith::StopTransfer;        // after a time-out
    StopWith reportStop = StopWith::StopTransfer;  // after an error report while packets still came
    const char* timeoutLabel = "Read";  // "  Error:  Read timeout at Address#%.8X "
    // Each packet in order; returning false stops the read (the caller's own error).
    std::function<bool(size_t index, uint32_t address, std::span<const uint8_t> data)> sink;
};

struct [[nodiscard]] LongResult {
    // Done only when exactly the planned packets came, each at its full
    // length; ShortPacket and Incomplete say which one did not.
    enum class Status { Done, RequestFailed, TimedOut, ErrorReported, Stopped, ShortPacket, Incomplete };
    Status status = Status::Done;
    size_t packets = 0;          // whole packets handed to the sink
    size_t shortLength = 0;      // ShortPacket: the bytes that came
    std::optional<ErrorReport> report;
    bool ok() const { return status == Status::Done; }
};

// Runs the read on pipe 0x82. A time-out logs the error report first when one
// arrived, then the time-out line, aborts the pipe and stops the programmer.
// An error report that arrives while packets still come ends the read with
// ErrorReported after the same abort and stop; the caller words that failure.
// A packet shorter than the packet size ends it with ShortPacket, a transfer
// that ends before the planned count with Incomplete, both after the abort
// and the stop. The failed packet is number `packets` (0-based).
LongResult runLongRead(Link& link, const LongRead& r, Reporter& rep);

}  // namespace brenvo::link
