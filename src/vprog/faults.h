#pragma once
// Faults a test or the CLI can inject into a virtual programmer.
#include <chrono>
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
    // The next reply is cut to this many bytes; with `shortReplyTo` set, the
    // next reply to that command.
    std::optional<size_t> shortReply;
    std::optional<uint8_t> shortReplyTo;
    // The programmer takes every packet and answers nothing: replies and data
    // stop, so every read on the host side runs into its time-out.
    bool silent = false;
    // Command packets are refused (a stalled command pipe).
    bool refuseCommands = false;
    // Packets of this one command are refused once `refuseCommandAfter` of
    // them have been taken (0: every one).
    std::optional<uint8_t> refuseCommand;
    size_t refuseCommandAfter = 0;
    // Before data packet N (0-based) of a streamed read, or when programming
    // packet N of a programming session arrives (skipped blanks not counted),
    // an error report goes out on pipe 0x83 with the packet's address; with
    // `stallAfterReport` no further packet is sent (read) or taken (program:
    // packet N and the rest are ignored). Fires once, on whichever comes first.
    std::optional<size_t> errorReportAtPacket;
    uint8_t reportCode = link::errcode::FpgaTimeOut;
    uint16_t reportDetail1 = 0;
    uint16_t reportDetail2 = 0;
    bool stallAfterReport = true;
    // The programmer is unplugged just before data packet N of a streamed
    // read, or when programming packet N arrives (that packet is lost).
    std::optional<size_t> unplugAtPacket;
    // Streamed reads that do not come whole: data packet N (0-based) comes
    // with half its bytes; data packet N is made but lost (the next one
    // follows it); the stream ends before packet N as if it were complete.
    std::optional<size_t> shortPacket;
    std::optional<size_t> dropPacket;
    std::optional<size_t> streamEndsAtPacket;
    // The logic refuses every algorithm image (a broken device).
    bool refuseAlgorithm = false;

    // --- chip faults ---------------------------------------------------------
    // The chip does not erase: every erase answers this status (3 no response,
    // 4 time-out) and leaves the memory as it was.
    std::optional<uint8_t> eraseFails;
    // The erase runs as usual but its reply carries this status instead.
    std::optional<uint8_t> eraseStatus;
    // Bits that will not program: after any write of the code area the byte at
    // `address` keeps the bits of `mask` at 1.
    struct StuckBits {
        uint64_t address = 0;
        uint8_t mask = 0;
    };
    std::optional<StuckBits> stuckBits;
    // Protection that 0x18 cannot lift (a locked protection register).
    bool protectionStuck = false;

    // --- eMMC faults (docs/device-protocol.md, eMMC) -----------------------------
    std::optional<size_t> emmcReadCrcAtUnit;   // data CRC error (class 8) at 64 KiB unit N of the next read
    std::optional<size_t> emmcWriteCrcAtUnit;  // write CRC error (class 9) at unit N of the next write
    bool emmcStopsResponding = false;          // every eMMC command answers class 238

    // --- static RAM faults, seen by the memory test 0x0F ------------------------
    std::optional<uint8_t> sramStuckDataBit;      // data line that never changes: fail code 1, the bit
    std::optional<uint8_t> sramOpenAddressLine;   // address line k not connected: code 2, k
    struct Lines {
        uint8_t a = 0, b = 0;
    };
    std::optional<Lines> sramShortedAddressLines;  // two lines tied together: code 3, the lower line
    std::optional<uint32_t> sramBadCell;           // a cell that forgets: code 5 (increase) or 4 (unit)

    // --- self-check: the programmer's own pin drivers -------------------------
    // Pin index (0..47 ZIF 1..48, 48..75 J1..J28) whose drivers do nothing.
    std::optional<uint8_t> deadDriver;
    // Two pin indices tied together.
    struct PinPair {
        uint8_t a = 0, b = 0;
    };
    std::optional<PinPair> shortedPins;

    // --- firmware refresh -----------------------------------------------------
    // A restart (0x3F) leaves the bus and comes back after this long.
    std::chrono::milliseconds restartDelay{20};
    // The programmer is pulled out when firmware page N (0-based) arrives.
    std::optional<size_t> unplugAtFirmwarePage;

    // --- link speed ----------------------------------------------------------
    // Bulk data on pipes 0x82 and 0x05 moves at this many bytes per second
    // (USB 2.0 high speed manages about 40e6); 0 = at once.
    uint64_t linkBytesPerSecond = 0;
};

}  // namespace brenvo::vprog
