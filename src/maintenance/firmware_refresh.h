#pragma once
// The firmware refresh: checks the programmer, reads and checks the update
// file whole, sends the programmer into its boot loader, waits for it to
// come back (the same programmer, in its boot loader), erases, writes the
// pages and the closing page, restarts it and waits for it to return with
// the new version. An interruption leaves the programmer in its boot loader,
// from where a later refresh starts again.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "link/programmers.h"

namespace brenvo::maintenance {

using Millis = std::chrono::milliseconds;

// Every wait of the refresh, named so tests can shorten them.
struct RefreshTimeouts {
    Millis poll{50};            // how often the reconnect state is looked at
    int polls = 120;            // looks before giving up (6 s)
    Millis settle{1000};        // after the boot loader, and again the application, arrived
    Millis eraseReply{30000};   // the erase answers only when done
};

// What the refresh tells its front end; called on the refresh's thread.
class RefreshView {
public:
    virtual ~RefreshView() = default;
    virtual void status(const std::string& /*text*/) {}
    // `total` 0 clears the bar.
    virtual void progress(uint64_t /*done*/, uint64_t /*total*/) {}
    virtual void messageBox(const std::string& /*text*/) {}
    virtual void beep() {}
};

enum class RefreshEnd {
    UpToDate,     // the programmer already runs the expected firmware
    Refused,      // nothing was sent that changes the programmer
    Failed,       // the programmer may be left in its boot loader
    Done,         // the new firmware runs; `version` says which
    DoneNotBack,  // written and committed, but the programmer did not come back
};

struct RefreshResult {
    RefreshEnd end = RefreshEnd::Refused;
    std::string text;      // the last status or message
    uint16_t version = 0;  // Done: the version the programmer now reports
};

// The expected firmware of the programmer model (269 for a VexloD).
uint16_t expectedFirmware();

// Runs the whole refresh on the calling thread. `table` is the program's
// programmer table; its re-enumeration must run on device notices while
// this waits (the refresh polls its reconnect state).
RefreshResult refreshFirmware(link::ProgrammerTable& table, const std::filesystem::path& updateFile,
                              RefreshView& view, int language, const RefreshTimeouts& timeouts = {});

// How the dialog's version line shows a programmer (slot 0): the firmware
// text, or "---------" without one.
std::string firmwareLine(const link::ProgrammerTable& table);

}  // namespace brenvo::maintenance
