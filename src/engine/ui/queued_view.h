#pragma once
// The operation view of the Qt front end. A worker calls it on its own
// thread; every call is carried to the user-interface thread with a queued
// invocation, so the worker never waits for the screen. Progress, percent,
// speed and log changes only keep their latest value and are drawn at most
// once per throttle interval: a fast read reports thousands of packets a
// second, and drawing each would slow the transfer down to the screen's pace.
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/op_log.h"
#include "engine/op_view.h"
#include "engine/setup.h"

namespace brenvo::engine::ui {

// What a run shows, called on the user-interface thread.
class RunDisplay {
public:
    virtual ~RunDisplay() = default;
    virtual void showLog() = 0;  // the log changed: draw it again
    virtual void showProgress(uint64_t done, uint64_t total) = 0;
    virtual void showPercent(const std::string& text) = 0;
    virtual void showSpeed(const std::string& text) = 0;
    virtual void showStatus(const std::string& text, bool failed) = 0;
    virtual void setPulse(bool on, uint32_t intervalMs) = 0;
    virtual void setStoppable(bool on) = 0;
    virtual void sound(bool tone) = 0;
    // Everything reported before has been shown.
    virtual void runEnded(const OperationResult& result) = 0;
    // The socket picture after a contact check.
    virtual void showPins(const PinReport&) {}
    // The bad-pin question; `answer` must be called exactly once.
    virtual void askPins(const PinReport&, std::function<void(PinChoice)> answer) { answer(PinChoice::Cancel); }
};

class QueuedView : public OperationView {
public:
    // `context` lives on the user-interface thread and owns `display`:
    // calls still queued when it goes are dropped with it.
    QueuedView(QObject* context, RunDisplay& display, const OperationLog& log,
               std::chrono::milliseconds throttle = std::chrono::milliseconds(30));

    void logChanged() override;
    void progress(uint64_t done, uint64_t total) override;
    void pulse(bool on, uint32_t intervalMs) override;
    void percent(const std::string& text) override;
    void speed(const std::string& text) override;
    void status(const std::string& text, bool failed) override;
    void stoppable(bool on) override;
    void beep(bool tone) override;
    void finished(const OperationResult& result) override;
    void pinReport(const PinReport& report) override;
    bool asksAboutPins() const override { return true; }
    // Waits for the answer on the worker's thread. A question the screen
    // drops unanswered (its dialog gone) counts as Cancel.
    PinChoice askAboutPins(const PinReport& report) override;

    // User-interface thread: shows what is pending now.
    void flush();
    // User-interface thread: the log was changed there (cleared at Start).
    void logRedrawn();

private:
    struct Pending {
        std::optional<std::pair<uint64_t, uint64_t>> progress;
        std::optional<std::string> percent, speed;
        // The last real values a clear replaced before they were drawn: a
        // phase's end clears them, and the screen still shows them first.
        std::optional<std::pair<uint64_t, uint64_t>> progressBeforeClear;
        std::optional<std::string> percentBeforeClear, speedBeforeClear;
        bool log = false;
    };
    void schedule();
    void flushSoon();
    template <class F>
    void post(F&& f);

    QObject* context_;
    RunDisplay& display_;
    const OperationLog& log_;
    const std::chrono::milliseconds throttle_;
    std::mutex m_;
    Pending pending_;
    std::atomic<bool> queued_{false};
    // User-interface thread only.
    std::chrono::steady_clock::time_point lastFlush_{};
    uint64_t shownVersion_ = 0;
};

}  // namespace brenvo::engine::ui
