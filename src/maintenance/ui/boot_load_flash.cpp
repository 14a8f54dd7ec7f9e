/*
 * Shows a dialog that rewrites the programmer's firmware from an update file. Reflash disables
 * both buttons, sets running_ and starts a thread that calls refreshFirmware. That thread reports
 * through a Bridge, whose calls are queued onto the dialog's thread and land in setStatus,
 * showProgress and message; when it ends it queues ended with the result. ended re-reads
 * programmer slot 0, shows the new version or re-enables Reflash, and emits finished. While
 * running_ is set, Back, Escape and the window's close button are ignored, and the destructor
 * joins the thread.
 */
#include "maintenance/ui/boot_load_flash.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "link/packets.h"
#include "maintenance/texts.h"
#include "maintenance/update_file.h"

namespace brenvo::maintenance::ui {

namespace {

// Turns library strings into QString for the widgets, reading char pointers as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

// The erase answers only when it is done: meanwhile the bar steps by itself.
constexpr int kEraseStepMs = 100;
// A report of 0 done out of exactly this many steps starts the self-stepping bar; at kEraseStepMs
// per tick it fills in 80 × 100 ms = 8 s, unless a later report stops it sooner.
constexpr uint64_t kEraseSteps = 80;

}  // namespace

// What the refresh thread reports, carried to the user-interface thread.
// Calls still queued when the dialog goes are dropped with it.
class CBootLoadFlash::Bridge : public RefreshView {
public:
    // Each call runs on the refresh thread. invokeMethod with d_ as context posts a lambda to the
    // dialog's thread, so widgets are touched only there. Texts are converted and captured by
    // value, so the lambda does not depend on the caller's string still existing.
    explicit Bridge(CBootLoadFlash* d) : d_(d) {}
    void status(const std::string& text) override {
        QMetaObject::invokeMethod(d_, [d = d_, t = qs(text)] { d->setStatus(t); }, Qt::QueuedConnection);
    }
    void progress(uint64_t done, uint64_t total) override {
        QMetaObject::invokeMethod(d_, [d = d_, done, total] { d->showProgress(done, total); }, Qt::QueuedConnection);
    }
    void messageBox(const std::string& text) override {
        QMetaObject::invokeMethod(d_, [d = d_, t = qs(text)] { d->message(t); }, Qt::QueuedConnection);
    }
    // beep needs no dialog state, but it is still queued so that QApplication::beep runs on the
    // user-interface thread.
    void beep() override { QMetaObject::invokeMethod(d_, [] { QApplication::beep(); }, Qt::QueuedConnection); }

private:
    CBootLoadFlash* d_;
};

// The table is held by reference and read again on each showProgrammer, so it must outlive the
// dialog. build must run first, because showProgrammer writes into labels that build creates.
CBootLoadFlash::CBootLoadFlash(link::ProgrammerTable& table, std::filesystem::path updateFile, int language,
                               QWidget* parent)
    : QDialog(parent), table_(table), file_(std::move(updateFile)), lang_(language) {
    setObjectName(QStringLiteral("bootLoadFlash"));
    setModal(true);
    build();
    showProgrammer();
}

CBootLoadFlash::~CBootLoadFlash() {
    // Closing waits for the refresh; this is for a dialog torn down with its window.
    if (worker_.joinable()) worker_.join();
}

void CBootLoadFlash::build() {
    setWindowTitle(qs(txt::Caption.pick(lang_)));
    auto* top = new QVBoxLayout(this);

    auto* warning = new QLabel(qs(txt::Warning.pick(lang_)), this);  // 1193
    warning->setObjectName(QStringLiteral("warning"));
    warning->setWordWrap(true);
    top->addWidget(warning);

    auto* facts = new QGridLayout;
    auto label = [&](const Msg& m, int row) {
        auto* l = new QLabel(qs(m.pick(lang_)), this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        facts->addWidget(l, row, 0);
    };
    label(txt::AppVersionLabel, 0);  // 1194
    label(txt::HardwareLabel, 1);    // 1195
    label(txt::FirmwareLabel, 2);    // 1196
    // The minor number is padded to two digits, so major 3 and minor 5 give "V3.05".
    appVersion_ = new QLabel(QStringLiteral("V%1.%2").arg(link::kAppVersionMajor).arg(link::kAppVersionMinor, 2, 10,
                                                                                        QLatin1Char('0')),
                             this);  // 1109
    appVersion_->setObjectName(QStringLiteral("appVersion"));
    model_ = new QLabel(this);  // 1018
    model_->setObjectName(QStringLiteral("model"));
    firmware_ = new QLabel(this);  // 1110
    firmware_->setObjectName(QStringLiteral("firmware"));
    newVersion_ = new QLabel(this);
    newVersion_->setObjectName(QStringLiteral("newVersion"));
    QFont bold = newVersion_->font();
    bold.setBold(true);
    newVersion_->setFont(bold);
    facts->addWidget(appVersion_, 0, 1);
    facts->addWidget(model_, 1, 1);
    facts->addWidget(firmware_, 2, 1);
    facts->addWidget(newVersion_, 3, 1);
    facts->setColumnStretch(1, 1);
    top->addLayout(facts);

    status_ = new QLabel(this);  // 1108: blue on white
    status_->setObjectName(QStringLiteral("status"));
    // Auto-fill is needed for the white Window colour below to be painted. The minimum height
    // leaves room for two wrapped lines plus 8 px.
    status_->setAutoFillBackground(true);
    status_->setWordWrap(true);
    status_->setMinimumHeight(status_->fontMetrics().height() * 2 + 8);
    QPalette p = status_->palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, QColor(0, 0, 255));
    status_->setPalette(p);
    top->addWidget(status_);
    setStatus(qs(txt::ClickToStart.pick(lang_)));

    progress_ = new QProgressBar(this);  // 1107
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    top->addWidget(progress_);
    // Each tick adds one to the bar and stops adding at the maximum. Only showProgress starts the
    // timer, and every later showProgress and ended stop it.
    eraseTimer_ = new QTimer(this);
    eraseTimer_->setInterval(kEraseStepMs);
    connect(eraseTimer_, &QTimer::timeout, this, [this] {
        if (progress_->value() < progress_->maximum()) progress_->setValue(progress_->value() + 1);
    });

    auto* buttons = new QHBoxLayout;
    reflash_ = new QPushButton(qs(txt::ReflashButton.pick(lang_)), this);  // 1
    reflash_->setObjectName(QStringLiteral("reflash"));
    back_ = new QPushButton(qs(txt::BackButton.pick(lang_)), this);  // 2
    back_->setObjectName(QStringLiteral("back"));
    // With auto-default off on both buttons, Enter presses neither, so a stray key neither starts
    // a refresh nor leaves.
    for (QPushButton* b : {reflash_, back_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    buttons->addStretch(1);
    buttons->addWidget(reflash_);
    buttons->addWidget(back_);
    top->addLayout(buttons);
    connect(reflash_, &QPushButton::clicked, this, &CBootLoadFlash::start);
    connect(back_, &QPushButton::clicked, this, &CBootLoadFlash::reject);
    // The minimum width follows the font: 36 advances of 'W'.
    setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('W')) * 36);
}

void CBootLoadFlash::showProgrammer() {
    // With no programmer, the model line says so, and the firmware line is still taken from
    // firmwareLine on the empty table.
    if (table_.count() == 0) {
        model_->setText(qs(txt::NoDevice.pick(lang_)));
        firmware_->setText(qs(firmwareLine(table_)));
        return;
    }
    const link::DeviceInfoRecord info = table_.slot(0).info;
    const link::ModelInfo& m = link::modelInfo(info.model);
    // A model code of 0 is shown as an unknown device rather than by the model's name.
    model_->setText(m.code == 0 ? qs(txt::UnknownDevice.pick(lang_)) : qs(m.name));
    QString line = qs(firmwareLine(table_));
    // A refresh cut off midway leaves the programmer in its boot loader:
    // it is said plainly, and Reflash finishes the work.
    if (info.runMode == link::kRunModeBootLoader) line += QStringLiteral("  ") + qs(txt::BootLoaderListed.pick(lang_));
    firmware_->setText(line);
}

void CBootLoadFlash::setStatus(const QString& text) { status_->setText(text); }

void CBootLoadFlash::showProgress(uint64_t done, uint64_t total) {
    // Any report ends the self-stepping phase first, so from then on the bar shows the reported
    // count.
    eraseTimer_->stop();
    // A total of 0 gives no usable range, so the bar is reset to an empty 0..100.
    if (total == 0) {
        progress_->setRange(0, 100);
        progress_->setValue(0);
        return;
    }
    // QProgressBar takes int, so total is capped at INT32_MAX and done at total. For example, done
    // 5 of total 10 gives range 0..10 at value 5.
    progress_->setRange(0, int(std::min<uint64_t>(total, INT32_MAX)));
    progress_->setValue(int(std::min(done, total)));
    // Only the exact pair done 0 and total kEraseSteps starts the timer; 0 of 80 makes the bar
    // climb by itself until the next report.
    if (done == 0 && total == kEraseSteps) eraseTimer_->start();
}

void CBootLoadFlash::message(const QString& text) {
    // The status line repeats the text, so it stays visible after the box is closed.
    lastMessage_ = text;
    setStatus(text);
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the box window-modal and returns at once, so queued reports keep arriving.
    // WA_DeleteOnClose frees the box when it is dismissed.
    box->open();
}

void CBootLoadFlash::start() {
    // Both checks are needed because start is public and can be called without the button. After
    // Done, the disabled Reflash keeps a second refresh from starting.
    if (running_ || !reflash_->isEnabled()) return;
    // The previous thread queued ended before returning, so this join only waits for it to exit.
    // Assigning over a joinable std::thread would terminate the program.
    if (worker_.joinable()) worker_.join();
    reflash_->setEnabled(false);
    back_->setEnabled(false);
    newVersion_->clear();
    lastMessage_.clear();
    running_ = true;
    // The timeouts are copied at start, so setTimeouts during a refresh does not affect it. The
    // result is copied into the queued lambda, which keeps it alive after the thread's locals are
    // gone.
    worker_ = std::thread([this, t = timeouts_] {
        Bridge view(this);
        RefreshResult r = refreshFirmware(table_, file_, view, lang_, t);
        QMetaObject::invokeMethod(this, [this, r] { ended(r); }, Qt::QueuedConnection);
    });
}

void CBootLoadFlash::ended(const RefreshResult& r) {
    eraseTimer_->stop();
    running_ = false;
    result_ = r;
    // The table is re-read, so the model and firmware lines show the programmer as it came back,
    // including the boot loader note.
    showProgrammer();
    // The new version line joins NewVersion with versionText, built from slot 0's hardware
    // revision and the version in the result.
    if (r.end == RefreshEnd::Done) {
        // The programmer is back with the new firmware: only Back remains
        // (it reads "exit" in Chinese).
        newVersion_->setText(qs(txt::NewVersion.pick(lang_)) +
                             qs(versionText(table_.slot(0).info.hardwareRevision, r.version)));
        back_->setText(qs(txt::ExitButton.pick(lang_)));
        back_->setEnabled(true);
    } else {
        // On any other end both buttons come back, so Reflash can be tried again.
        reflash_->setEnabled(true);
        back_->setEnabled(true);
    }
    // finished is emitted on both outcomes, after the widgets are updated.
    emit finished(r);
}

void CBootLoadFlash::reject() {
    // Back and Escape both arrive here. While a refresh runs they do nothing, so the dialog cannot
    // close while the worker is still running.
    if (!running_) QDialog::reject();
}

void CBootLoadFlash::closeEvent(QCloseEvent* event) {
    // The title bar's close button is ignored in the same way while running.
    if (running_) event->ignore();
    else QDialog::closeEvent(event);
}

}  // namespace brenvo::maintenance::ui
