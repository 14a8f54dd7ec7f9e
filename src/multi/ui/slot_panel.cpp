/*
 * Builds and drives one programmer's panel: the constructor lays out the start button, log list,
 * percentage and speed labels, progress bar, result and good-run count, then hands the panel as a
 * RunDisplay to a QueuedView over the slot's log. Before a start the dialog calls clearRun and
 * watch, or refused or noImage when no run happens. The worker's reports then reach the show,
 * setPulse and sound overrides through that view, and runEnded closes the run, counts a success,
 * re-enables the button and emits ended. The failed_ flag set there decides whether showLog draws
 * the whole list red.
 */
#include "multi/ui/slot_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "engine/setup.h"
#include "multi/multi_programming.h"
#include "multi/texts.h"

namespace brenvo::multi::ui {

namespace {

QString qs(const char* s) { return QString::fromUtf8(s); }

// Black, and any value outside the named ones, falls through to black.
QColor colourOf(engine::Colour c) {
    switch (c) {
        case engine::Colour::Red: return QColor(255, 0, 0);
        case engine::Colour::Magenta: return QColor(255, 0, 255);
        case engine::Colour::Blue: return QColor(0, 0, 255);
        case engine::Colour::Black: break;
    }
    return QColor(0, 0, 0);
}

// An erase's bar never stands still, but a 0 ms step would keep the
// user-interface thread busy.
constexpr uint32_t kShortestPulseMs = 10;

}  // namespace

SlotPanel::SlotPanel(int slot, const engine::OperationLog& log, int language, QWidget* parent)
    : QGroupBox(parent), slot_(slot), lang_(language), logModel_(log) {
    setObjectName(QStringLiteral("slot%1").arg(slot + 1));
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(6, 6, 6, 6);

    // slot indexes txt::Start directly, so it must lie within that table; it is 0-based, and the
    // object name adds one.
    start_ = new QPushButton(qs(txt::Start[slot].pick(language)), this);
    start_->setObjectName(QStringLiteral("start"));
    // No key of the dialog may press a button by accident: only the panel's
    // letter and a click start a run.
    start_->setAutoDefault(false);
    start_->setDefault(false);
    start_->setFocusPolicy(Qt::NoFocus);
    QFont bold = start_->font();
    bold.setBold(true);
    start_->setFont(bold);
    top->addWidget(start_);

    log_ = new QListWidget(this);
    log_->setObjectName(QStringLiteral("log"));
    log_->setSelectionMode(QAbstractItemView::NoSelection);
    // The list would take the letters for its own search.
    log_->setFocusPolicy(Qt::NoFocus);
    // Room for about fourteen wide characters, so log lines stay readable with the panels side by
    // side.
    log_->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('W')) * 14);
    top->addWidget(log_, 1);

    auto* row = new QHBoxLayout;
    percent_ = new QLabel(this);
    percent_->setObjectName(QStringLiteral("percent"));
    // Wide enough for the longest percentage, so the speed label beside it does not shift as the
    // digits change.
    percent_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("100.00% ")));
    speed_ = new QLabel(this);
    speed_->setObjectName(QStringLiteral("speed"));
    speed_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(percent_);
    row->addWidget(speed_, 1);
    top->addLayout(row);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    top->addWidget(progress_);

    auto* end = new QHBoxLayout;
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("result"));
    result_->setAlignment(Qt::AlignCenter);
    result_->setAutoFillBackground(true);
    result_->setFont(bold);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("count"));
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    end->addWidget(result_, 1);
    end->addWidget(count_);
    top->addLayout(end);
    // Starts at zero good runs; runEnded rewrites it from successes_.
    count_->setText(qs(txt::SlotCount.pick(lang_)).arg(0));

    pulse_ = new QTimer(this);
    // Each tick walks the bar one step and wraps from maximum to minimum: on 0..100, a value of
    // 100 becomes 0 on the next tick.
    connect(pulse_, &QTimer::timeout, this, [this] {
        const int next = progress_->value() + 1;
        progress_->setValue(next > progress_->maximum() ? progress_->minimum() : next);
    });
    // The cast picks the private RunDisplay base, which only this class can reach; the queued view
    // calls the overrides below with the worker's reports.
    bridge_ = std::make_unique<engine::ui::QueuedView>(this, static_cast<engine::ui::RunDisplay&>(*this), logModel_);
}

SlotPanel::~SlotPanel() = default;

void SlotPanel::clearRun() {
    pulse_->stop();
    // showProgress may have scaled the range, so it goes back to 0..100. The list is left as it
    // is, and the next showLog trims and rewrites it to match the model.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    percent_->clear();
    speed_->clear();
    showResult(QString(), false);
    // Cleared so the next showLog draws each line in its own colour again.
    failed_ = false;
}

void SlotPanel::watch() {
    running_ = true;
    start_->setEnabled(false);
    showResult(qs(txt::Running.pick(lang_)), false);
    bridge_->watch();
    bridge_->flush();
}

void SlotPanel::refused() {
    // What the core said (its log line and beep) is shown now, as a run
    // that failed at once.
    bridge_->finished(engine::OperationResult{});
    bridge_->flush();
}

// The red line goes straight into the list widget, not into the log model, so a later showLog
// replaces it with the model's lines.
void SlotPanel::noImage(const QString& why) {
    auto* item = new QListWidgetItem(why);
    item->setForeground(QColor(255, 0, 0));
    log_->addItem(item);
    failed_ = true;
    showResult(qs(txt::Failed.pick(lang_)), true);
    start_->setEnabled(false);
}

// An empty text keeps the palette's own window colour and turns filling off, so the label looks
// blank. A failure is yellow on dark red, and any other result is blue on grey.
void SlotPanel::showResult(const QString& text, bool failed) {
    result_->setText(text);
    QPalette p = result_->palette();
    p.setColor(QPalette::Window, text.isEmpty() ? p.color(QPalette::Window)
                                 : failed       ? QColor(200, 0, 0)
                                                : QColor(190, 190, 190));
    p.setColor(QPalette::WindowText, failed ? QColor(255, 255, 0) : QColor(0, 0, 255));
    result_->setPalette(p);
    result_->setAutoFillBackground(!text.isEmpty());
}

// While the slot's run has failed its whole list is drawn red; otherwise
// each line in its own colour.
void SlotPanel::showLog() {
    // Updates the list in place instead of rebuilding it: surplus items are deleted from the end,
    // existing items change only when their text or colour differs, and missing ones are appended.
    // With 5 items and a 3-line model, items 4 and 3 go and items 0..2 are rewritten only where
    // they differ.
    const auto lines = logModel_.lines();
    const int n = int(lines.size());
    while (log_->count() > n) delete log_->takeItem(log_->count() - 1);
    for (int i = 0; i < n; ++i) {
        const QString text = QString::fromStdString(lines[size_t(i)].text);
        const QColor colour = failed_ ? QColor(255, 0, 0) : colourOf(lines[size_t(i)].colour);
        if (i >= log_->count()) {
            auto* item = new QListWidgetItem(text);
            item->setForeground(colour);
            log_->addItem(item);
            continue;
        }
        QListWidgetItem* item = log_->item(i);
        if (item->text() != text) item->setText(text);
        if (item->foreground().color() != colour) item->setForeground(colour);
    }
    log_->scrollToBottom();
}

// QProgressBar takes int, so both numbers shift right until total fits. For total 2^32 the shift
// becomes 2 (2^31 is still above INT_MAX), giving a range of 0..2^30. done is capped at total
// first, and a total of 0 leaves the bar untouched.
void SlotPanel::showProgress(uint64_t done, uint64_t total) {
    if (total == 0) return;
    int shift = 0;
    while ((total >> shift) > uint64_t(INT_MAX)) ++shift;
    progress_->setRange(0, int(total >> shift));
    progress_->setValue(int(std::min(done, total) >> shift));
}

// An empty report keeps the last text; only clearRun clears it.
void SlotPanel::showPercent(const std::string& text) {
    if (!text.empty()) percent_->setText(QString::fromStdString(text));
}

void SlotPanel::showSpeed(const std::string& text) {
    if (!text.empty()) speed_->setText(QString::fromStdString(text));
}

// The panels have no status line: a failure's text goes into the slot's
// own log, which the worker writes anyway; nothing else to draw.
void SlotPanel::showStatus(const std::string&, bool) {}

// Off only stops the timer. On guards against an empty range so the pulse has steps to walk, and
// floors the interval at kShortestPulseMs, so 0 ms becomes 10.
void SlotPanel::setPulse(bool on, uint32_t intervalMs) {
    if (!on) return pulse_->stop();
    if (progress_->maximum() <= progress_->minimum()) progress_->setRange(0, 100);
    pulse_->start(int(std::max(intervalMs, kShortestPulseMs)));
}

// tone true is the success tone, heard only after setSuccessTone(true); tone false beeps every
// time.
void SlotPanel::sound(bool tone) {
    if (!tone || successTone_) QApplication::beep();
}

void SlotPanel::runEnded(const engine::OperationResult& result) {
    pulse_->stop();
    running_ = false;
    // Set before showLog, so a failed run's whole list is redrawn red.
    failed_ = !result.ok;
    if (result.ok) ++successes_;
    showLog();
    showResult(qs((result.ok ? txt::Passed : txt::Failed).pick(lang_)), !result.ok);
    count_->setText(qs(txt::SlotCount.pick(lang_)).arg(successes_));
    start_->setEnabled(true);
    // Emitted last, once running() is false and the panel shows the final state.
    emit ended(slot_, result.ok);
}

}  // namespace brenvo::multi::ui
