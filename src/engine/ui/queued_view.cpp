/*
 * Worker calls either overwrite a single pending slot (progress, percent, speed) or append a
 * closure to calls_, always under m_, and never touch Qt. A QTimer started by watch() calls flush
 * in context_'s thread; flush swaps the shared state out under the lock and draws outside it, so
 * no display method ever runs with m_ held. finished() marks the end, and the flush that takes it
 * also stops the timer. A pin question blocks the worker on a future that is answered from the
 * user-interface thread.
 */
#include "engine/ui/queued_view.h"

#include <atomic>
#include <future>
#include <memory>

namespace brenvo::engine::ui {

// The timer has no parent, but callOnTimeout with context_ runs the slot in context_'s thread and
// drops the connection when context_ is destroyed.
QueuedView::QueuedView(QObject* context, RunDisplay& display, const OperationLog& log,
                       std::chrono::milliseconds throttle)
    : context_(context), display_(display), log_(log), timer_(std::make_unique<QTimer>()) {
    timer_->setInterval(throttle);
    timer_->callOnTimeout(context_, [this] { flush(); });
}

QueuedView::~QueuedView() = default;

void QueuedView::watch() {
    {
        std::lock_guard lock(m_);
        // Clears the end mark of an earlier run; left set, the first flush of the new run would
        // stop the timer at once.
        ended_ = false;
    }
    timer_->start();
}

void QueuedView::post(std::function<void()> call) {
    std::lock_guard lock(m_);
    calls_.push_back(std::move(call));
}

void QueuedView::flush() {
    Pending p;
    std::vector<std::function<void()>> calls;
    bool ended = false;
    {
        std::lock_guard lock(m_);
        // Exchanging leaves nothing pending, so each reported value is drawn once; a later report
        // is drawn by a later flush.
        p = std::exchange(pending_, {});
        calls.swap(calls_);
        ended = ended_;
    }
    // After the last call the timer has nothing more to wait for.
    if (ended) timer_->stop();
    // The log is redrawn only when its version moved since the last draw or logRedrawn.
    if (const uint64_t v = log_.version(); v != shownVersion_) {
        shownVersion_ = v;
        display_.showLog();
    }
    // The values a clear replaced go first. If a phase reports progress(4096, 4096) and then
    // progress(0, 0) within one 30 ms interval, this flush shows 4096/4096 and then 0/0.
    if (p.progressBeforeClear) display_.showProgress(p.progressBeforeClear->first, p.progressBeforeClear->second);
    if (p.percentBeforeClear) display_.showPercent(*p.percentBeforeClear);
    if (p.speedBeforeClear) display_.showSpeed(*p.speedBeforeClear);
    if (p.progress) display_.showProgress(p.progress->first, p.progress->second);
    if (p.percent) display_.showPercent(*p.percent);
    if (p.speed) display_.showSpeed(*p.speed);
    // Queued calls run after the values, in the order the worker posted them.
    for (const auto& call : calls) call();
}

void QueuedView::logRedrawn() { shownVersion_ = log_.version(); }

// The log is drawn from its own (locked) lines at the next flush.
void QueuedView::logChanged() {}

void QueuedView::progress(uint64_t done, uint64_t total) {
    {
        std::lock_guard lock(m_);
        // Only a clear that replaces a nonzero total is kept, so a second clear in a row keeps the
        // real values saved by the first.
        if (total == 0 && pending_.progress && pending_.progress->second != 0)
            pending_.progressBeforeClear = pending_.progress;
        pending_.progress = {done, total};
    }
}

void QueuedView::percent(const std::string& text) {
    {
        std::lock_guard lock(m_);
        // Same rule as progress: an empty text only saves a non-empty one.
        if (text.empty() && pending_.percent && !pending_.percent->empty()) pending_.percentBeforeClear = pending_.percent;
        pending_.percent = text;
    }
}

void QueuedView::speed(const std::string& text) {
    {
        std::lock_guard lock(m_);
        if (text.empty() && pending_.speed && !pending_.speed->empty()) pending_.speedBeforeClear = pending_.speed;
        pending_.speed = text;
    }
}

void QueuedView::pulse(bool on, uint32_t intervalMs) {
    // Values are captured by copy; the closure runs on the user-interface thread at the next
    // flush.
    post([this, on, intervalMs] { display_.setPulse(on, intervalMs); });
}

void QueuedView::status(const std::string& text, bool failed) {
    post([this, text, failed] { display_.showStatus(text, failed); });
}

void QueuedView::stoppable(bool on) {
    post([this, on] { display_.setStoppable(on); });
}

void QueuedView::beep(bool tone) {
    post([this, tone] { display_.sound(tone); });
}

void QueuedView::finished(const OperationResult& result) {
    // The flush that takes this call draws the last values before it.
    std::lock_guard lock(m_);
    // The call is pushed under the same lock that sets ended_, so the flush that sees the end mark
    // also takes runEnded.
    calls_.push_back([this, result] { display_.runEnded(result); });
    ended_ = true;
}

void QueuedView::pinReport(const PinReport& report) {
    post([this, report] { display_.showPins(report); });
}

namespace {
// One answer, given once: whoever holds the last copy and has not answered
// answers Cancel, so a dropped question never leaves the worker waiting.
class PinAnswer {
public:
    std::future<PinChoice> future() { return promise_.get_future(); }
    void give(PinChoice c) {
        // The first give wins; later ones, the destructor's Cancel included, do nothing.
        if (!given_.exchange(true)) promise_.set_value(c);
    }
    ~PinAnswer() { give(PinChoice::Cancel); }

private:
    std::promise<PinChoice> promise_;
    std::atomic<bool> given_{false};
};
}  // namespace

PinChoice QueuedView::askAboutPins(const PinReport& report) {
    auto answer = std::make_shared<PinAnswer>();
    auto future = answer->future();
    post([this, report, answer]() mutable {
        // RunDisplay's default askPins answers Cancel at once.
        display_.askPins(report, [answer](PinChoice c) { answer->give(c); });
    });
    // The worker drops its own reference, so only the queued closure and the display's callback
    // hold the answer; if both are destroyed unanswered, the destructor gives Cancel and get()
    // returns.
    answer.reset();
    return future.get();
}

}  // namespace brenvo::engine::ui
