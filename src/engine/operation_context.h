#pragma once
// The state of one run as its routines share it: the snapshot, the link, the
// log and view, the checksum and the failure text. Internal to the engine.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "catalog/chip_traits.h"
#include "common/status.h"
#include "engine/op_log.h"
#include "engine/op_view.h"
#include "engine/pin_check.h"
#include "engine/setup.h"
#include "engine/texts.h"
#include "engine/transfer_plan.h"
#include "link/link.h"
#include "link/reporter.h"
#include "link/transaction.h"

namespace brenvo::engine {

using Clock = std::chrono::steady_clock;

inline uint64_t msSince(Clock::time_point t) {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Bytes [offset, offset + out.size()) of an area's buffer into `out`, 0xFF
// past the buffer's end: the one range guard of every routine that sends an
// area. Returns how many came from the buffer.
inline size_t copyImage(std::span<const uint8_t> buffer, uint64_t offset, std::span<uint8_t> out) {
    const size_t have = offset < buffer.size() ? size_t(std::min<uint64_t>(out.size(), buffer.size() - offset)) : 0;
    if (have) std::memcpy(out.data(), buffer.data() + offset, have);
    if (have < out.size()) std::memset(out.data() + have, 0xFF, out.size() - have);
    return have;
}

// Link functions log through a Reporter; this one writes into the run's log.
class LogReporter : public link::Reporter {
public:
    LogReporter(OperationLog& log, OperationView& view, int lang) : log_(log), view_(view) { language = lang; }
    void log(const std::string& line, link::Colour colour) override {
        log_.append(line, colour);
        view_.logChanged();
    }
    void messageBox(const std::string& text) override { log(text, link::Colour::Red); }
    void status(const std::string& text) override { view_.status(text, false); }

private:
    OperationLog& log_;
    OperationView& view_;
};

struct OperationContext {
    OperationContext(const OperationSetup& s, OperationLog& l, OperationView& v, RunFlags& f)
        : setup(s), chip(s.chip), traits(catalog::traitsOf(s.chip)), opts(s.options), log(l), view(v), flags(f),
          rep(l, v, s.options.language()), lang(s.options.language()), protection(s.protection) {}

    const OperationSetup& setup;
    const catalog::ChipRecord& chip;
    const catalog::ChipTraits traits;
    const OperationOptions& opts;
    OperationLog& log;
    OperationView& view;
    RunFlags& flags;
    LogReporter rep;
    int lang;
    // The protection state this run reads into (Read) or programs from.
    ProtectionState protection;
    link::Link* link = nullptr;
    TransferPlan plan;
    link::BeginRequest begin;           // the block every (re)start of the transaction sends
    // A calibration byte patched into this run's image only (the buffers stay
    // as the user left them): address and value.
    std::optional<std::pair<uint32_t, uint8_t>> codePatch, dataPatch;
    // The image this run programs: the buffer with the calibration patch.
    // Verify after programming compares against it, not the bare buffer.
    uint8_t imageByte(std::span<const uint8_t> buffer, const std::optional<std::pair<uint32_t, uint8_t>>& patch,
                      uint64_t at) const {
        if (patch && patch->first == at) return patch->second;
        return at < buffer.size() ? buffer[at] : 0xFF;
    }
    uint8_t codeByte(uint64_t at) const { return imageByte(setup.areas.code, codePatch, at); }
    uint8_t dataByte(uint64_t at) const { return imageByte(setup.areas.data, dataPatch, at); }
    uint32_t checksum = 0;
    int adapterCode = 0;      // the adapter found before the run (0 none)
    PinCheckState pins;       // the last contact check
    std::string serialText;             // this run's serial, for its record line
    // The line a successful run ends with when its operation words its own
    // (the memory test); failures carry their text in their Status.
    std::string doneText;
    OperationResult result;

    std::string t(const Msg& m) const { return m.pick(lang); }
    // A command and its reply: the bytes read, or -1 when either failed.
    int exchange(std::span<const uint8_t> request, std::span<uint8_t> reply) {
        return link->sendCommand(request) ? link->readReply(reply) : -1;
    }
    bool wordAddressed() const { return chip.bufferOrganisation() == catalog::BufferOrganisation::Words16; }

    size_t line(const std::string& text, Colour c = Colour::Black) {
        size_t i = log.append(text, c);
        view.logChanged();
        return i;
    }
    size_t line(const Msg& m, Colour c = Colour::Black) { return line(t(m), c); }
    void red(const std::string& text) { line(text, Colour::Red); }
    void red(const Msg& m) { line(t(m), Colour::Red); }
    void empty() { line(std::string()); }
    void removeLine(size_t i) {
        log.remove(i);
        view.logChanged();
    }
    void replaceLine(size_t i, const std::string& text, Colour c = Colour::Black) {
        log.replace(i, text, c);
        view.logChanged();
    }
    void status(const std::string& text) { view.status(text, false); }
    void status(const Msg& m) { status(t(m)); }
    // A failure with the text the run's result shows; the log lines are the
    // caller's. Routines return the first failure they meet, and clean-up
    // steps fold theirs in with keepFirst, so that text is the first one.
    Status fail(const std::string& text) const { return Status::failure(text); }
    Status fail(const Msg& m) const { return fail(t(m)); }
    // Moves to another die; a bank that cannot be chosen fails the run, as
    // every later address would count in the wrong die.
    Status selectBank(uint8_t bank) {
        if (link->selectBank(bank)) return Status::ok();
        red(txt::Unavailable);
        return fail(txt::Unavailable);
    }
    // Closes the chip operation (0x04). A programmer that does not take it
    // may still power the chip, so the run cannot count as done.
    Status endTransaction() { return link->endTransaction() ? Status::ok() : fail(txt::Unavailable); }
    // Stops the programmer's current transfer (0x25).
    Status stopTransfer() { return link->stopTransfer() ? Status::ok() : fail(txt::Unavailable); }
    // Held while writing the buffers' bytes or marks (see AreaSpans).
    std::unique_lock<std::mutex> lockBuffers() const {
        return setup.areas.writeLock ? std::unique_lock(*setup.areas.writeLock) : std::unique_lock<std::mutex>();
    }
    bool cancelled() const { return flags.cancel.load(); }
};

}  // namespace brenvo::engine
