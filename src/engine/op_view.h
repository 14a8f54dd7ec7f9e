#pragma once
// What a running operation tells its front end. Calls come from the worker
// thread: the Qt dialog forwards them to its own thread, the CLI prints them,
// tests record them. None of them may block on the user-interface thread.
#include <cstdint>
#include <string>

#include "engine/pin_report.h"

namespace brenvo::engine {

struct OperationResult;

class OperationView {
public:
    virtual ~OperationView() = default;
    // The log changed (lines are read from the OperationLog).
    virtual void logChanged() {}
    // Progress of the current phase: `total` steps, `done` of them finished.
    virtual void progress(uint64_t /*done*/, uint64_t /*total*/) {}
    // A phase whose end cannot be counted (an erase, the memory test): the
    // bar moves by itself every `intervalMs` while it lasts.
    virtual void pulse(bool /*on*/, uint32_t /*intervalMs*/) {}
    virtual void percent(const std::string&) {}
    virtual void speed(const std::string&) {}
    // The status line; `failed` shows it red on white.
    virtual void status(const std::string& /*text*/, bool /*failed*/) {}
    // Whether STOP is offered now.
    virtual void stoppable(bool) {}
    // `tone`: the 3000 Hz, 200 ms success tone; otherwise the system's information beep.
    virtual void beep(bool /*tone*/) {}
    // The socket picture: the contacts of the last pin check (an unchecked
    // report clears it).
    virtual void pinReport(const PinReport&) {}
    // Whether one or two bad contacts may be put to the user (never in
    // multi-programming), and the question itself: ignore, retry or cancel.
    // The worker waits for the answer; the front end must answer even when
    // it is closing (Cancel).
    virtual bool asksAboutPins() const { return false; }
    virtual PinChoice askAboutPins(const PinReport&) { return PinChoice::Cancel; }
    // The run is over: buttons back, checksum and configuration panel refreshed.
    virtual void finished(const OperationResult&) {}
};

}  // namespace brenvo::engine
