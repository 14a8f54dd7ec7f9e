#include "link/long_transfer.h"

#include <fmt/format.h>

namespace brenvo::link {

namespace {
// Step 1: arm the error-report watch on pipe 0x83.
void armErrorWatch(Transport& t) {
    t.abort(Pipe::ErrorIn);
    t.startErrorWatch();
}

// Only ever after the read has failed: a stop that does not go out either
// leaves that failure as it is (the next command finds the programmer gone).
void stopProgrammer(Link& link, StopWith how) {
    const bool sent = how == StopWith::StopTransfer ? link.stopTransfer() : link.endTransaction();
    (void)sent;
}

// Step 4: the way out of a transfer that timed out.
void handleTimeout(Link& link, const LongRead& r, uint32_t address, LongResult& res, Reporter& rep) {
    if (auto rb = link.transport().takeErrorReport()) {
        res.report = ErrorReport::decode(*rb);
        rep.log(res.report->text(rep.language), Colour::Red);
    }
    uint32_t shown = r.wordAddressed ? address / 2 : address;
    rep.log(fmt::format("  Error:  {} timeout at Address#{:08X} ", r.timeoutLabel, shown), Colour::Red);
    link.transport().abort(Pipe::DataIn);
    stopProgrammer(link, r.stop);
    res.status = LongResult::Status::TimedOut;
}
}  // namespace

LongResult runLongRead(Link& link, const LongRead& r, Reporter& rep) {
    LongResult res;
    Transport& t = link.transport();
    armErrorWatch(t);
    // Step 2: the request.
    if (!link.sendCommand(r.request)) {
        t.stopErrorWatch();
        res.status = LongResult::Status::RequestFailed;
        return res;
    }
    // Step 3: the packets, several in flight, each within the packet time-out.
    uint32_t address = r.startAddress;
    bool reported = false, stopped = false, cut = false;
    auto sr = t.readStream(Pipe::DataIn, r.packetSize, r.packets, link.timeouts().packet,
                           [&](size_t i, std::span<const uint8_t> data) {
                               if (auto rb = t.takeErrorReport()) {
                                   res.report = ErrorReport::decode(*rb);
                                   reported = true;
                                   return false;
                               }
                               if (data.size() != r.packetSize) {
                                   res.shortLength = data.size();
                                   cut = true;
                                   return false;
                               }
                               if (r.sink && !r.sink(i, address, data)) {
                                   stopped = true;
                                   return false;
                               }
                               address += uint32_t(r.packetSize);
                               ++res.packets;
                               return true;
                           });
    if (sr.status == StreamResult::Status::TimedOut || sr.status == StreamResult::Status::Failed) {
        handleTimeout(link, r, address, res, rep);
    } else if (reported) {
        // Packets may remain at the programmer's end: drop them and stop it,
        // so the next command finds a quiet programmer.
        t.abort(Pipe::DataIn);
        stopProgrammer(link, r.reportStop);
        res.status = LongResult::Status::ErrorReported;
    } else if (stopped) {
        res.status = LongResult::Status::Stopped;
    } else if (cut || res.packets != r.packets) {
        // Whatever the transport said, the read did not come whole.
        t.abort(Pipe::DataIn);
        stopProgrammer(link, r.stop);
        res.status = cut ? LongResult::Status::ShortPacket : LongResult::Status::Incomplete;
    }
    // Step 5: end the watch.
    t.stopErrorWatch();
    t.abort(Pipe::ErrorIn);
    return res;
}

}  // namespace brenvo::link
