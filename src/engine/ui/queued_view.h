#pragma once
// The operation view of the Qt front end. A worker calls it on its own
// thread and never touches Qt: every call is put into a queue under a mutex,
// and the user-interface thread takes the queue on a timer while a run goes
// on, so the worker never waits for the screen and nothing it made is handed
// over through Qt's own (unchecked) locking. Progress, percent, speed and log
// changes only keep their latest value and are drawn at most once per
// throttle interval: a fast read reports thousands of packets a second, and
// drawing each would slow the transfer down to the screen's pace.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    // calls still queued when it goes are dropped with it. Made on the
    // user-interface thread.
    QueuedView(QObject* context, RunDisplay& display, const OperationLog& log,
               std::chrono::milliseconds throttle = std::chrono::milliseconds(30));
    ~QueuedView() override;

    // User-interface thread, before a worker starts: shows what the worker
    // reports until its finished() has been shown.
    void watch();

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

    // User-interface thread: shows what is pending now, the values first,
    // then the calls in the order the worker made them.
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
    // Worker thread: queues a call to the display.
    void post(std::function<void()> call);

    QObject* context_;
    RunDisplay& display_;
    const OperationLog& log_;
    std::mutex m_;
    Pending pending_;                          // under m_
    std::vector<std::function<void()>> calls_; // under m_
    bool ended_ = false;                       // under m_: finished() is queued
    // User-interface thread only.
    std::unique_ptr<QTimer> timer_;
    uint64_t shownVersion_ = 0;
};

}  // namespace brenvo::engine::ui
