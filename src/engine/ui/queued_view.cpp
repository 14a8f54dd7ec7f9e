#include "engine/ui/queued_view.h"

#include <QMetaObject>
#include <QTimer>
#include <future>

namespace brenvo::engine::ui {

using Clock = std::chrono::steady_clock;

QueuedView::QueuedView(QObject* context, RunDisplay& display, const OperationLog& log,
                       std::chrono::milliseconds throttle)
    : context_(context), display_(display), log_(log), throttle_(throttle) {}

template <class F>
void QueuedView::post(F&& f) {
    QMetaObject::invokeMethod(context_, std::forward<F>(f), Qt::QueuedConnection);
}

void QueuedView::schedule() {
    // One flush on its way is enough: it takes whatever is pending when it runs.
    if (queued_.exchange(true)) return;
    post([this] { flushSoon(); });
}

void QueuedView::flushSoon() {
    const auto since = Clock::now() - lastFlush_;
    if (since >= throttle_) return flush();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(throttle_ - since);
    QTimer::singleShot(wait, context_, [this] { flush(); });
}

void QueuedView::flush() {
    // Cleared before taking, so a value arriving meanwhile schedules a new flush.
    queued_ = false;
    Pending p;
    {
        std::lock_guard lock(m_);
        p = std::exchange(pending_, {});
    }
    lastFlush_ = Clock::now();
    if (const uint64_t v = log_.version(); v != shownVersion_) {
        shownVersion_ = v;
        display_.showLog();
    }
    if (p.progressBeforeClear) display_.showProgress(p.progressBeforeClear->first, p.progressBeforeClear->second);
    if (p.percentBeforeClear) display_.showPercent(*p.percentBeforeClear);
    if (p.speedBeforeClear) display_.showSpeed(*p.speedBeforeClear);
    if (p.progress) display_.showProgress(p.progress->first, p.progress->second);
    if (p.percent) display_.showPercent(*p.percent);
    if (p.speed) display_.showSpeed(*p.speed);
}

void QueuedView::logRedrawn() { shownVersion_ = log_.version(); }

void QueuedView::logChanged() { schedule(); }

void QueuedView::progress(uint64_t done, uint64_t total) {
    {
        std::lock_guard lock(m_);
        if (total == 0 && pending_.progress && pending_.progress->second != 0)
            pending_.progressBeforeClear = pending_.progress;
        pending_.progress = {done, total};
    }
    schedule();
}

void QueuedView::percent(const std::string& text) {
    {
        std::lock_guard lock(m_);
        if (text.empty() && pending_.percent && !pending_.percent->empty()) pending_.percentBeforeClear = pending_.percent;
        pending_.percent = text;
    }
    schedule();
}

void QueuedView::speed(const std::string& text) {
    {
        std::lock_guard lock(m_);
        if (text.empty() && pending_.speed && !pending_.speed->empty()) pending_.speedBeforeClear = pending_.speed;
        pending_.speed = text;
    }
    schedule();
}

void QueuedView::pulse(bool on, uint32_t intervalMs) {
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
    // The last values are drawn before the result, whatever the throttle held back.
    post([this, result] {
        flush();
        display_.runEnded(result);
    });
}

void QueuedView::pinReport(const PinReport& report) {
    post([this, report] {
        flush();
        display_.showPins(report);
    });
}

namespace {
// One answer, given once: whoever holds the last copy and has not answered
// answers Cancel, so a dropped question never leaves the worker waiting.
class PinAnswer {
public:
    std::future<PinChoice> future() { return promise_.get_future(); }
    void give(PinChoice c) {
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
        flush();
        display_.askPins(report, [answer](PinChoice c) { answer->give(c); });
    });
    answer.reset();
    return future.get();
}

}  // namespace brenvo::engine::ui
