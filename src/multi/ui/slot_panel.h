#pragma once
// One programmer's panel of the multi-programming dialog: its title, start
// button, log, progress, percentage, speed, result and count of good runs.
// The slot's worker reports through the panel's queued view, so the panel
// is drawn on the user-interface thread only.
#include <QGroupBox>
#include <memory>

#include "engine/op_log.h"
#include "engine/ui/queued_view.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace brenvo::multi::ui {

class SlotPanel : public QGroupBox, private engine::ui::RunDisplay {
    Q_OBJECT
public:
    // `log` is the slot's own log, kept by the multi-programming core.
    SlotPanel(int slot, const engine::OperationLog& log, int language, QWidget* parent = nullptr);
    ~SlotPanel() override;

    int slot() const { return slot_; }
    // The view the slot's worker reports to.
    engine::OperationView& view() { return *bridge_; }
    // Before a start: a fresh log, bar, percentage, speed and result.
    void clearRun();
    // Before the slot's start: report until the worker's end is shown.
    void watch();
    // The start was refused: the core has said why in the log; the panel
    // ends the run it was watching for.
    void refused();
    // Why the slot has no image copy, red.
    void noImage(const QString& why);
    // The success tone only when the user asked for it (the failure beep always).
    void setSuccessTone(bool on) { successTone_ = on; }
    bool running() const { return running_; }
    bool failed() const { return failed_; }
    int successes() const { return successes_; }

    QPushButton* startButton() const { return start_; }
    QListWidget* logList() const { return log_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* percentText() const { return percent_; }
    QLabel* speedText() const { return speed_; }
    QLabel* resultText() const { return result_; }
    QLabel* countText() const { return count_; }

signals:
    void ended(int slot, bool ok);

private:
    void showLog() override;
    void showProgress(uint64_t done, uint64_t total) override;
    void showPercent(const std::string& text) override;
    void showSpeed(const std::string& text) override;
    void showStatus(const std::string& text, bool failed) override;
    void setPulse(bool on, uint32_t intervalMs) override;
    void setStoppable(bool) override {}
    void sound(bool tone) override;
    void runEnded(const engine::OperationResult& result) override;
    void showResult(const QString& text, bool failed);

    int slot_;
    int lang_;
    const engine::OperationLog& logModel_;
    bool running_ = false;
    bool successTone_ = false;
    bool failed_ = false;
    int successes_ = 0;
    QPushButton* start_ = nullptr;
    QListWidget* log_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* count_ = nullptr;
    QTimer* pulse_ = nullptr;
    std::unique_ptr<engine::ui::QueuedView> bridge_;
};

}  // namespace brenvo::multi::ui
