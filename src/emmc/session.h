#pragma once
// One eMMC on one programmer for the length of a run: initialisation and
// registers, area selection, card commands, and the streamed transfers
// between an area and a file. Every programmer has its own session, so four
// runs side by side never share device state.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "emmc/options.h"
#include "emmc/registers.h"
#include "emmc/run_sink.h"
#include "emmc/wire.h"
#include "link/link.h"

namespace brenvo::emmc {

using Millis = std::chrono::milliseconds;

// Every wait of a run, named so tests can shorten them.
struct Timeouts {
    Millis packet{5000};   // each 64 KiB transfer, each reply
    Millis init{50000};    // the initialisation reply
    unsigned erasePolls = 5000;  // CMD13 polls after each erase step
    Millis lockPoll{200};        // between the status polls of a forced erase
    unsigned lockPolls = 1000;
};

// What a streamed read hands over: the bytes at `at` (area offset).
using ChunkSink = std::function<bool(uint64_t at, std::span<const uint8_t> bytes)>;
// What a streamed write asks for: fills `out` with the bytes for `at`.
using ChunkSource = std::function<bool(uint64_t at, std::span<uint8_t> out)>;

class Session {
public:
    Session(link::Link& link, RunSink& sink, uint8_t clock, bool lowVoltage, Timeouts timeouts = {});

    // Power-up, OCR check and the three registers; derived values follow.
    Status initialise();
    // An SD card identifies through its own initialisation (sd_card.h): its
    // registers and values are taken as they are; it has one area and
    // erases in 512-byte units.
    void adopt(const Registers& r, const Derived& d) {
        regs_ = r;
        derived_ = d;
        groups_ = GroupSizes{512, 512, false, false};
        partitionConfig_ = 0;
    }
    const Registers& registers() const { return regs_; }
    const Derived& derived() const { return derived_; }
    const GroupSizes& groups() const { return groups_; }
    uint64_t areaSize(Area a) const;

    // One card command through the programmer: the R1 response in `r1`.
    Status cardCommand(unsigned index, uint32_t arg, uint32_t& r1);
    // SWITCH, then CMD13: a SWITCH_ERROR or any error bit fails it.
    Status switchByte(uint32_t arg);
    // Selects the area (PARTITION_CONFIG written whole, so a failed return
    // to the User area can never add up to another area).
    Status select(Area a);
    Status backToUser();

    // Streams [offset, offset + length) of the selected area. Failures name
    // the area and the address.
    Status read(Area a, uint64_t offset, uint64_t length, const ChunkSink& sink);
    Status write(Area a, uint64_t offset, uint64_t length, const ChunkSource& source);
    // Erases `bytes` from the start of the selected area in whole erase groups.
    Status erase(Area a, uint64_t bytes);
    // The programmer's status after an area.
    Status areaStatus(Area a);

    // One packet on the command pipe and its reply on 0x81 (at least
    // reply.size() bytes); the reply's answer fields in `a`.
    Status exchange(std::span<const uint8_t> packet, std::span<uint8_t> reply, wire::Answer& a);
    // Reads the CSD again (after it was programmed).
    Status rereadCsd();
    // The device's status word (CMD13).
    Status cardStatus(uint32_t& status);
    // After a password unlock (or a forced erase) the device is no longer locked.
    void setLocked(bool locked) { derived_.locked = locked; }
    // PARTITION_CONFIG as written by a settings step (area selection keeps its boot bits).
    void notePartitionConfig(uint8_t value) { partitionConfig_ = value; }
    link::Link& link() { return link_; }
    RunSink& sink() { return sink_; }
    const Timeouts& timeouts() const { return to_; }

    // Read and write speed of the last transfer, bytes per second.
    double lastRate() const { return lastRate_; }
    bool stopped() const { return stopped_; }

private:
    Status fail(const std::string& text);
    Status transferFailure(Area a, uint64_t address, const std::string& why);
    // Sends the data request for `units` 64 KiB units of the selected area
    // from `offset`, with the error watch running from here on.
    Status requestUnits(uint8_t code, Area a, uint64_t offset, uint64_t units, const std::string& failText);
    std::string reportText(const link::ErrorReportBytes& r) const;
    void showSpeed(uint64_t bytes, std::chrono::steady_clock::time_point since);

    link::Link& link_;
    RunSink& sink_;
    uint8_t clock_;
    bool lowVoltage_;
    Timeouts to_;
    Registers regs_;
    Derived derived_;
    GroupSizes groups_;
    uint8_t partitionConfig_ = 0;
    double lastRate_ = 0;
    bool stopped_ = false;
};

// The erase packets of an area of `groups` erase groups, as group counts:
// steps of 4 (boot areas) or 128, one group per packet below a step.
std::vector<uint64_t> eraseSteps(uint64_t groups, bool bootArea);

// The stop of a run as its result text ("Stopped by User").
const Msg& stoppedText();

}  // namespace brenvo::emmc
