#pragma once
// Faults a test or the CLI can inject into a virtual programmer.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/packets.h"

namespace brenvo::vprog {

struct Faults {
    // The supplies trip when the chip is powered (begin transaction).
    bool overCurrentVcc = false;
    bool overCurrentVpp = false;
    // The next N replies on pipe 0x81 are never sent.
    int missingReplies = 0;
    // The next reply is cut to this many bytes.
    std::optional<size_t> shortReply;
    // The programmer takes every packet and answers nothing: replies and data
    // stop, so every read on the host side runs into its time-out.
    bool silent = false;
    // Command packets are refused (a stalled command pipe).
    bool refuseCommands = false;
    // Before data packet N (0-based) of a streamed read an error report goes
    // out on pipe 0x83; with `stallAfterReport` no further packet follows.
    std::optional<size_t> errorReportAtPacket;
    uint8_t reportCode = link::errcode::FpgaTimeOut;
    uint16_t reportDetail1 = 0;
    uint16_t reportDetail2 = 0;
    bool stallAfterReport = true;
    // The programmer is unplugged just before data packet N of a streamed read.
    std::optional<size_t> unplugAtPacket;
    // The logic refuses every algorithm image (a broken device).
    bool refuseAlgorithm = false;
};

}  // namespace brenvo::vprog
