#pragma once
// The operation dialog: one modal dialog per Read, Program, Verify, Blank
// check, Erase or memory Test. It shows the armed operation and the chip,
// lets the user choose the areas, starts one worker with the operation
// button (or its shortcut, kStartKey), and shows the worker's log, progress,
// speed and result. STOP asks a running worker to stop; BACK (or Escape)
// leaves. The dialog cannot be closed while its worker runs, so the worker's
// view always outlives it.
#include <QDialog>
#include <QElapsedTimer>
#include <QKeySequence>
#include <functional>
#include <memory>

#include "app/app_core.h"
#include "app/main_view.h"
#include "engine/area_boxes.h"
#include "engine/op_view.h"
#include "engine/ui/queued_view.h"
#include "engine/worker.h"

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace brenvo::engine::ui {

class SocketPicture;

// The footprint the socket picture draws for a chip (0: none).
unsigned socketFootprint(const catalog::ChipRecord& chip);

// What the main window lends the dialog for one opening.
struct DialogContext {
    app::AppCore& core;
    app::MainView& view;
    RememberedAreas& remembered;  // reset by the window when a chip is selected
    int& successCounter;          // successful Program runs since the chip was selected
    // Chips whose runs bring their own body (NAND) complete the snapshot here.
    std::function<void(OperationSetup&)> prepare = {};
};

// The operation button's own key: no single key starts a run.
inline const QKeySequence kStartKey{Qt::CTRL | Qt::Key_Return};

class OperationDialog : public QDialog, private RunDisplay {
    Q_OBJECT
public:
    // `rangeStart`/`rangeEnd`: the range the view read for the operation.
    OperationDialog(DialogContext context, OperationCode op, uint32_t rangeStart, uint32_t rangeEnd,
                    QWidget* parent = nullptr);
    ~OperationDialog() override;

    OperationCode operation() const { return op_; }
    // Button 1 (or kStartKey): starts the worker, or says the programmer is missing.
    void start();
    bool confirmIrreversible(OperationSetup& setup);
    // A worker runs (from Start until its result is shown).
    bool running() const { return running_; }
    // Save Log without the file dialog; the log says how it went.
    bool saveLogTo(const QString& path);
    const OperationLog& log() const { return runner_.log(); }
    // Whether the status line shows a failure (red on white).
    bool statusFailed() const { return statusFailed_; }
    const AreaBoxes& boxes() const { return boxes_; }

    // The controls, for tests.
    QPushButton* startButton() const { return start_; }
    QPushButton* backButton() const { return back_; }
    QLabel* statusLine() const { return status_; }
    QListWidget* logList() const { return log_; }
    QLabel* counterText() const { return counter_; }
    QLabel* counterCaption() const { return counterCaption_; }
    QLabel* modelName() const { return modelName_; }
    QGroupBox* rangeGroup() const { return rangeGroup_; }
    QLineEdit* startEdit() const { return startEdit_; }
    QLineEdit* endEdit() const { return endEdit_; }
    QLabel* startLabel() const { return startLabel_; }
    QLabel* endLabel() const { return endLabel_; }
    QLabel* percentText() const { return percent_; }
    QLabel* speedText() const { return speed_; }
    // The time the current phase still needs (NAND and eMMC runs).
    QLabel* timeLeftText() const { return timeLeft_; }
    QProgressBar* progressBar() const { return progress_; }
    QCheckBox* beepBox() const { return beep_; }
    QPushButton* saveLogButton() const { return saveLog_; }
    // Area boxes by control number: 1401, 1031, 1406, 1070, 1430, 1432, 1435.
    QCheckBox* areaBox(int control) const;
    SocketPicture* socketPicture() const { return socket_; }
    QLabel* adapterText() const { return adapterText_; }

signals:
    // A run ended (not the memory test, which changes no buffer): the
    // window recomputes its checksum and refreshes the configuration panel,
    // and after a read shows the new buffer contents.
    void runFinished(const brenvo::engine::OperationResult& result);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // The set-up steps when the dialog opens.
    void build();
    void setTexts();
    void showRange();
    void showAreaBoxes();
    void areaClicked(int control, bool on);
    void back();
    void saveLog();
    void setStatus(const QString& text, bool failed);
    void setControlsEnabled(bool on);
    void showFailure();

    // RunDisplay: what the worker reports, on this thread.
    void showLog() override;
    void showProgress(uint64_t done, uint64_t total) override;
    void showTimeLeft(uint64_t done, uint64_t total);
    void showPercent(const std::string& text) override;
    void showSpeed(const std::string& text) override;
    void showStatus(const std::string& text, bool failed) override;
    void setPulse(bool on, uint32_t intervalMs) override;
    void setStoppable(bool on) override;
    void sound(bool tone) override;
    void runEnded(const OperationResult& result) override;
    void showPins(const PinReport& report) override;
    void askPins(const PinReport& report, std::function<void(PinChoice)> answer) override;
    void buildAdapterLine(QVBoxLayout* top);
    bool prepareEmmc(OperationSetup& setup);
    bool saveReadProjects();

    DialogContext ctx_;
    OperationCode op_;
    uint32_t rangeStart_, rangeEnd_;
    int lang_;
    AreaBoxes boxes_;
    bool running_ = false;
    bool stoppable_ = false;
    bool statusFailed_ = false;

    QLabel* modelName_ = nullptr;
    QGroupBox* rangeGroup_ = nullptr;
    QLabel* startLabel_ = nullptr;
    QLabel* endLabel_ = nullptr;
    QLineEdit* startEdit_ = nullptr;
    QLineEdit* endEdit_ = nullptr;
    QGridLayout* areaGrid_ = nullptr;
    struct AreaControl {
        int control;
        AreaBox AreaBoxes::*box;
        bool RememberedAreas::*remembered;
        QCheckBox* widget;
    };
    std::vector<AreaControl> areas_;
    QLabel* status_ = nullptr;
    QListWidget* log_ = nullptr;
    QLabel* percent_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    // The phase the time left is estimated for: its size, where it started, since when.
    uint64_t phaseTotal_ = 0, phaseFirst_ = 0, phaseLast_ = 0;
    QElapsedTimer phaseClock_;
    QPushButton* saveLog_ = nullptr;
    QCheckBox* beep_ = nullptr;
    QLabel* counterCaption_ = nullptr;
    QLabel* counter_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* back_ = nullptr;
    QTimer* pulse_ = nullptr;

    // The runner's log and flags are read by the view: declared first, gone last.
    mutable OperationRunner runner_;
    std::unique_ptr<QueuedView> bridge_;
    SocketPicture* socket_ = nullptr;
    QLabel* adapterText_ = nullptr;
    std::shared_ptr<EmmcJob> emmcJob_;  // the eMMC run's options, set and registers
};

}  // namespace brenvo::engine::ui
