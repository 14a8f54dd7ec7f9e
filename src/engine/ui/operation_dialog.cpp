#include "engine/ui/operation_dialog.h"

#include "engine/run_gate.h"

#include "engine/ui/socket_picture.h"
#include "catalog/chip_traits.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>

#include "app/app_version.h"
#include "catalog/emmc_traits.h"
#include "emmc/runs.h"
#include "emmc/ui/save_folder_dialog.h"
#include "engine/emmc_body.h"
#include "project/emmc_project.h"
#include "engine/save_log.h"
#include "app/operation_setup.h"
#include "engine/texts.h"
#include "engine/ui/dialog_texts.h"

namespace brenvo::engine::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

// The colours of the log's lines, as the operation log names them.
QColor colourOf(Colour c) {
    switch (c) {
        case Colour::Red: return QColor(255, 0, 0);
        case Colour::Magenta: return QColor(255, 0, 255);
        case Colour::Blue: return QColor(0, 0, 255);
        case Colour::Black: break;
    }
    return QColor(0, 0, 0);
}

constexpr int kAreaColumns = 2;
constexpr int kAreaRows = 3;
// The memory test's bar keeps moving even when a worker asks for a very
// short step: a 0 ms timer would keep the user-interface thread busy.
constexpr uint32_t kShortestPulseMs = 10;
constexpr qint64 kTimeLeftAfterMs = 500;

bool isNandOrEmmc(const catalog::ChipRecord& chip) { return catalog::traitsOf(chip).ownImageFiles; }

}  // namespace

OperationDialog::OperationDialog(DialogContext context, OperationCode op, uint32_t rangeStart, uint32_t rangeEnd,
                                 QWidget* parent)
    : QDialog(parent),
      ctx_(context),
      op_(op),
      rangeStart_(rangeStart),
      rangeEnd_(rangeEnd),
      lang_(context.core.language()) {
    setObjectName(QStringLiteral("operationDialog"));
    setModal(true);
    bridge_ = std::make_unique<QueuedView>(this, static_cast<RunDisplay&>(*this), runner_.log());
    boxes_ = areaBoxes(ctx_.view.chip(), op_, ctx_.remembered, ctx_.core.projectOpen(),
                       ctx_.view.protectedProject(), lang_);
    build();
    setTexts();
    showRange();
    showAreaBoxes();
    if (op_ == OperationCode::Erase && catalog::traitsOf(ctx_.view.chip()).emmcSd) {
        runner_.log().append(txt::EraseEmmcNote.pick(lang_));
        showLog();
    }
}

OperationDialog::~OperationDialog() {
    // Closing is refused while a worker runs; this is for a dialog torn down
    // with its window. The worker is told to stop and is waited for before
    // the view it reports to goes.
    if (runner_.running()) runner_.requestStop();
    runner_.wait();
}

// ---- building ------------------------------------------------------------------

void OperationDialog::build() {
    const double scale = logicalDpiY() / 96.0;
    auto* top = new QVBoxLayout(this);

    modelName_ = new QLabel(this);
    modelName_->setObjectName(QStringLiteral("modelName"));
    modelName_->setAlignment(Qt::AlignCenter);
    QFont big = font();
    big.setPixelSize(int(18 * scale));
    big.setBold(true);
    modelName_->setFont(big);
    QPalette cyan = modelName_->palette();
    cyan.setColor(QPalette::WindowText, QColor(0, 80, 80));
    modelName_->setPalette(cyan);
    top->addWidget(modelName_);
    buildAdapterLine(top);

    auto* middle = new QHBoxLayout;
    rangeGroup_ = new QGroupBox(this);
    rangeGroup_->setObjectName(QStringLiteral("rangeGroup"));
    auto* rg = new QGridLayout(rangeGroup_);
    startLabel_ = new QLabel(rangeGroup_);
    endLabel_ = new QLabel(rangeGroup_);
    startEdit_ = new QLineEdit(rangeGroup_);
    endEdit_ = new QLineEdit(rangeGroup_);
    startLabel_->setObjectName(QStringLiteral("startLabel"));
    endLabel_->setObjectName(QStringLiteral("endLabel"));
    startEdit_->setObjectName(QStringLiteral("startAddress"));
    endEdit_->setObjectName(QStringLiteral("endAddress"));
    for (QLineEdit* e : {startEdit_, endEdit_}) {
        // The range belongs to the main view; here it is only shown, and
        // looks it: no frame, the window's colour.
        e->setReadOnly(true);
        e->setFrame(false);
        QPalette shown = e->palette();
        shown.setColor(QPalette::Base, shown.color(QPalette::Window));
        e->setPalette(shown);
        e->setFocusPolicy(Qt::NoFocus);
        e->setMaxLength(8);
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("WWWWWWWW")));
    }
    rg->addWidget(startLabel_, 0, 0);
    rg->addWidget(startEdit_, 0, 1);
    rg->addWidget(endLabel_, 1, 0);
    rg->addWidget(endEdit_, 1, 1);
    middle->addWidget(rangeGroup_);

    auto* areaBox = new QWidget(this);
    areaBox->setObjectName(QStringLiteral("areas"));
    areaGrid_ = new QGridLayout(areaBox);
    areaGrid_->setContentsMargins(12, 0, 0, 0);
    areas_ = {
        {1401, &AreaBoxes::code, &RememberedAreas::code, nullptr},
        {1031, &AreaBoxes::data, &RememberedAreas::data, nullptr},
        {1406, &AreaBoxes::third, &RememberedAreas::third, nullptr},
        {1070, &AreaBoxes::config, &RememberedAreas::config, nullptr},
        {1430, &AreaBoxes::userId, &RememberedAreas::userId, nullptr},
        {1432, &AreaBoxes::lock, &RememberedAreas::lock, nullptr},
        {1435, &AreaBoxes::calibration, &RememberedAreas::calibration, nullptr},
    };
    for (AreaControl& a : areas_) {
        a.widget = new QCheckBox(areaBox);
        a.widget->setObjectName(QStringLiteral("area%1").arg(a.control));
        const int control = a.control;
        connect(a.widget, &QCheckBox::clicked, this, [this, control](bool on) { areaClicked(control, on); });
    }
    middle->addWidget(areaBox, 1);
    top->addLayout(middle);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setAutoFillBackground(true);
    status_->setMinimumHeight(int(26 * scale));
    status_->setWordWrap(true);
    top->addWidget(status_);

    log_ = new QListWidget(this);
    log_->setObjectName(QStringLiteral("log"));
    log_->setSelectionMode(QAbstractItemView::NoSelection);
    // A few lines at least; the dialog gives the log what the screen allows.
    log_->setMinimumSize(int(560 * scale), log_->fontMetrics().height() * 5);
    auto* logRow = new QHBoxLayout;
    logRow->addWidget(log_, 1);
    socket_ = new SocketPicture(this);
    socket_->setObjectName(QStringLiteral("socketPicture"));
    socket_->setFootprint(socketFootprint(ctx_.view.chip()));
    logRow->addWidget(socket_);
    top->addLayout(logRow, 1);

    auto* progressRow = new QHBoxLayout;
    percent_ = new QLabel(this);
    percent_->setObjectName(QStringLiteral("percent"));
    percent_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("100.00%  ")));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    speed_ = new QLabel(this);
    speed_->setObjectName(QStringLiteral("speed"));
    speed_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("999.999 MB/S  ")));
    speed_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Runs over whole image files take minutes: they say how long is left.
    timeLeft_ = new QLabel(this);
    timeLeft_->setObjectName(QStringLiteral("timeLeft"));
    timeLeft_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("999:59 left  ")));
    timeLeft_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    timeLeft_->setVisible(isNandOrEmmc(ctx_.view.chip()));
    progressRow->addWidget(percent_);
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(speed_);
    progressRow->addWidget(timeLeft_);
    top->addLayout(progressRow);

    auto* buttons = new QHBoxLayout;
    saveLog_ = new QPushButton(this);
    saveLog_->setObjectName(QStringLiteral("saveLog"));
    beep_ = new QCheckBox(this);
    beep_->setObjectName(QStringLiteral("beep"));
    counterCaption_ = new QLabel(this);
    counterCaption_->setObjectName(QStringLiteral("counterCaption"));
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("counter"));
    counter_->setAlignment(Qt::AlignCenter);
    counter_->setFont(big);
    QPalette blue = counter_->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    counter_->setPalette(blue);
    start_ = new QPushButton(this);
    start_->setObjectName(QStringLiteral("start"));
    back_ = new QPushButton(this);
    back_->setObjectName(QStringLiteral("back"));
    for (QPushButton* b : {saveLog_, start_, back_}) {
        // No default button: Enter on a tick box must not start a run. A run
        // starts from the operation button (Space or a click on it) or from
        // its own shortcut.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto* startKey = new QShortcut(kStartKey, this);
    connect(startKey, &QShortcut::activated, this, &OperationDialog::start);
    QFont buttonFont = font();
    buttonFont.setPixelSize(int(16 * scale));
    buttonFont.setBold(true);
    start_->setFont(buttonFont);
    back_->setFont(buttonFont);
    start_->setMinimumWidth(int(110 * scale));
    back_->setMinimumWidth(int(110 * scale));
    buttons->addWidget(saveLog_);
    buttons->addWidget(beep_);
    buttons->addStretch(1);
    buttons->addWidget(counterCaption_);
    buttons->addWidget(counter_);
    buttons->addStretch(1);
    buttons->addWidget(start_);
    buttons->addWidget(back_);
    top->addLayout(buttons);

    connect(start_, &QPushButton::clicked, this, &OperationDialog::start);
    connect(back_, &QPushButton::clicked, this, &OperationDialog::back);
    connect(saveLog_, &QPushButton::clicked, this, &OperationDialog::saveLog);
    // The choice is kept in OtherCfg.dat, written when the program ends.
    connect(beep_, &QCheckBox::toggled, this, [this](bool on) { ctx_.core.settings().other().beep = on; });

    // The whole dialog on the screen it opens on, buttons included.
    if (QScreen* s = parentWidget() ? parentWidget()->screen() : screen()) {
        const QSize room = s->availableGeometry().size() - QSize(16, 48);
        const QSize wanted(sizeHint().width(), sizeHint().height() + int(60 * scale));
        resize(wanted.boundedTo(room).expandedTo(minimumSizeHint()));
    }

    pulse_ = new QTimer(this);
    connect(pulse_, &QTimer::timeout, this, [this] {
        if (progress_->maximum() <= progress_->minimum()) progress_->setRange(0, 100);
        const int next = progress_->value() + 1;
        progress_->setValue(next > progress_->maximum() ? progress_->minimum() : next);
    });
}

void OperationDialog::setTexts() {
    const QString word = qs(operationWord(op_).pick(lang_));
    const auto& chip = ctx_.view.chip();
    const std::string name = ctx_.view.chipName();
    modelName_->setText(qs(name.substr(0, name.find('@'))));
    start_->setText(word);
    back_->setText(qs(txt::Back.pick(lang_)));
    startLabel_->setText(qs((boxes_.rangeShown ? txt::StartAdr : txt::Model).pick(lang_)));
    endLabel_->setText(qs(txt::EndAdr.pick(lang_)));
    saveLog_->setText(qs(txt::SaveLog.pick(lang_)));
    beep_->setText(qs(txt::BeepOn.pick(lang_)));
    beep_->setChecked(ctx_.core.settings().other().beep);
    beep_->setToolTip(qs(txt::BeepTip.pick(lang_)));
    counterCaption_->setText(qs(txt::Successes.pick(lang_)));
    counter_->setText(QString::number(ctx_.successCounter));
    counter_->setVisible(op_ == OperationCode::Program);
    counterCaption_->setVisible(op_ == OperationCode::Program);
    start_->setToolTip(qs(txt::StartTip.pick(lang_)).arg(word, kStartKey.toString(QKeySequence::NativeText)));
    back_->setToolTip(qs(txt::BackTip.pick(lang_)));
    saveLog_->setToolTip(qs(txt::SaveLogTip.pick(lang_)));

    if (op_ == OperationCode::BadBlockCheck) {
        setWindowTitle(qs(txt::BadBlockTitle.pick(lang_)));
        rangeGroup_->setTitle(qs(txt::WholeChip.pick(lang_)));
        setStatus(qs(txt::BadBlockStatus.pick(lang_)), false);
        return;
    }
    const bool result = op_ == OperationCode::Test && catalog::traitsOf(chip).noMemoryAccess;
    rangeGroup_->setTitle(word + qs((result ? txt::Result : txt::Range).pick(lang_)));
    const link::ModelInfo& model = link::modelInfo(ctx_.core.programmers().defaultRecord().model);
    setWindowTitle(qs(txt::Chip.pick(lang_)) + word + qs(txt::AppVersion.pick(lang_)) +
                   QStringLiteral("%1.%2").arg(app::kVersionMajor).arg(app::kVersionMinor, 2, 10, QLatin1Char('0')) +
                   qs(txt::DeviceModel.pick(lang_)) + qs(model.name));
    const Msg& hint = ctx_.view.controls().zif.checked ? txt::PlugZif : txt::ConnectIcsp;
    setStatus(qs(hint.pick(lang_)) + qs(txt::ClickOpen.pick(lang_)) + word + qs(txt::ClickClose.pick(lang_)), false);
}

void OperationDialog::showRange() {
    const bool program = op_ == OperationCode::Program;
    const QString none = QStringLiteral("--------");
    auto hex = [](uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); };
    startEdit_->setText(program ? hex(rangeStart_) : none);
    endEdit_->setText(program ? hex(rangeEnd_) : none);
    endLabel_->setVisible(boxes_.rangeShown);
    endEdit_->setVisible(boxes_.rangeShown);
    // NAND and eMMC chips have no address range to show at all.
    rangeGroup_->setVisible(!isNandOrEmmc(ctx_.view.chip()));
}

void OperationDialog::showAreaBoxes() {
    // The shown boxes fill two columns of three, column by column; the
    // calibration box has its own line below them.
    int placed = 0;
    for (AreaControl& a : areas_) {
        const AreaBox& b = boxes_.*a.box;
        a.widget->setText(qs(b.caption));
        a.widget->setChecked(b.checked);
        a.widget->setEnabled(b.enabled);
        a.widget->setVisible(b.shown);
        if (!b.shown) continue;
        if (a.control == 1435) {
            areaGrid_->addWidget(a.widget, kAreaRows, 0, 1, kAreaColumns);
            continue;
        }
        areaGrid_->addWidget(a.widget, placed % kAreaRows, placed / kAreaRows);
        ++placed;
    }
    // The memory test has nothing to save a log of that the status line
    // does not already say.
    saveLog_->setVisible(!boxes_.memoryTest);
}

QCheckBox* OperationDialog::areaBox(int control) const {
    for (const AreaControl& a : areas_)
        if (a.control == control) return a.widget;
    return nullptr;
}

// ---- commands ---------------------------------------------------------------

void OperationDialog::areaClicked(int control, bool on) {
    for (AreaControl& a : areas_) {
        if (a.control != control) continue;
        (boxes_.*a.box).checked = on;
        // Only a Program without a project teaches the dialog what to tick next time.
        if (op_ == OperationCode::Program && !ctx_.core.projectOpen()) ctx_.remembered.*a.remembered = on;
    }
}

// Settings that cannot be undone are named, and programmed only after a yes.
bool OperationDialog::confirmIrreversible(OperationSetup& setup) {
    const auto named = engine::irreversibleSteps(setup, lang_);
    if (named.empty()) return true;
    QString text = lang_ == 0 ? QStringLiteral("编程将做出下列不能撤销的设置:\n")
                              : QStringLiteral("Programming makes these settings, which cannot be undone:\n");
    for (const auto& n : named) text += QStringLiteral("\n• ") + QString::fromStdString(n);
    text += lang_ == 0 ? QStringLiteral("\n\n确定要编程吗?") : QStringLiteral("\n\nProgram them?");
    const auto answer = QMessageBox::warning(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                             QMessageBox::No);
    setup.irreversibleConfirmed = answer == QMessageBox::Yes;
    return setup.irreversibleConfirmed;
}

void OperationDialog::start() {
    if (running_ || !start_->isEnabled()) return;
    // 1. A fresh run: no result, no log, no progress.
    start_->setEnabled(false);
    back_->setEnabled(false);
    pulse_->stop();
    runner_.wait();  // the previous worker has reported its end; it is only returning
    runner_.log().clear();
    socket_->setReport(PinReport{});
    showLog();
    bridge_->logRedrawn();
    progress_->setRange(0, 100);
    progress_->setValue(0);
    percent_->clear();
    speed_->clear();
    timeLeft_->clear();
    phaseTotal_ = 0;

    // 3. Without programmer 0 nothing can run.
    const std::shared_ptr<link::Link> link = ctx_.core.programmers().link(0);
    if (!link) {
        start_->setEnabled(true);
        back_->setEnabled(true);
        QApplication::beep();
        setStatus(qs(engine::txt::Unavailable.pick(lang_)), true);
        return;
    }

    // 2, 4, 5. The snapshot of the view, the boxes and the programmer, and its worker.
    const link::ProgrammerSlot slot = ctx_.core.programmers().slot(0);
    ProgrammerRef programmer{link, slot.info, link::modelInfo(slot.info.model).name};
    OperationSetup setup = app::makeSetup(ctx_.view, op_, boxes_, std::move(programmer), ctx_.core.programFolder(),
                                     ctx_.core.projectOpen());
    setup.serial = ctx_.core.numbering();
    if (ctx_.prepare) ctx_.prepare(setup);
    if (!confirmIrreversible(setup) || !prepareEmmc(setup)) {
        start_->setEnabled(true);
        back_->setEnabled(true);
        return;
    }
    running_ = true;
    stoppable_ = false;
    setControlsEnabled(false);
    // The worker holds spans into the buffers until it ends: nothing else
    // may change them meanwhile.
    ctx_.view.buffers().lease();
    bridge_->watch();
    if (!runner_.start(std::move(setup), *bridge_)) {
        // Cannot happen after wait(); never leave the dialog without buttons.
        ctx_.view.buffers().release();
        running_ = false;
        setControlsEnabled(true);
        start_->setEnabled(true);
        back_->setEnabled(true);
    }
}

// An eMMC run takes a copy of the options and the file set; a read first
// asks where the set goes. The folder chosen is kept for the next runs.
bool OperationDialog::prepareEmmc(OperationSetup& setup) {
    emmcJob_.reset();
    if (!catalog::emmcTraitsOf(ctx_.view.chip()).family()) return true;
    auto cfg = std::make_shared<emmc::RunConfig>();
    cfg->sdCard = catalog::emmcTraitsOf(ctx_.view.chip()).sdCard;
    cfg->options = ctx_.view.emmcOptions();
    cfg->files = ctx_.view.emmcRunFiles();
    cfg->timeouts = ctx_.view.emmcTimeouts();
    cfg->settings = ctx_.view.emmcSettings();
    // The key loaded into the Authent.Key tab serves when the page has none.
    if (!cfg->settings.rpmbKey) {
        const auto& b = ctx_.view.buffers();
        if (b.validLength(buffers::BufferKind::UserRow) >= 32) {
            emmc::RpmbKey key{};
            const auto bytes = b.area(buffers::BufferKind::UserRow);
            if (bytes.size() >= key.size()) {
                std::copy_n(bytes.begin(), key.size(), key.begin());
                cfg->settings.rpmbKey = key;
            }
        }
    }
    if (op_ == OperationCode::Read) {
        const auto folder = emmc::ui::chooseSaveFolder(cfg->files.folder, lang_, this);
        if (!folder) return false;
        cfg->files.folder = *folder;
        ctx_.view.emmcFiles().folder = *folder;
        ctx_.core.settings().other().emmcDataFolder = folder->string();
    }
    auto job = std::make_shared<EmmcJob>();
    job->config = cfg;
    // A question of the run (a smaller or older target than the source)
    // waits for the user; the dialog cannot close while the run lasts.
    job->ask = [this](const std::string& question) {
        bool yes = false;
        QMetaObject::invokeMethod(
            this,
            [this, &question, &yes] {
                yes = QMessageBox::question(this, windowTitle(), qs(question), QMessageBox::Yes | QMessageBox::No,
                                            QMessageBox::No) == QMessageBox::Yes;
            },
            Qt::BlockingQueuedConnection);
        return yes;
    };
    setup.emmcJob = job;
    emmcJob_ = job;
    return true;
}

// A read with "Read all and Save to ONE_KEY_GHOST project" or "Save As a
// Project File When Reading Successed" keeps options,
// registers and set together in the set's folder.
bool OperationDialog::saveReadProjects() {
    if (!emmcJob_ || op_ != OperationCode::Read) return true;
    const emmc::RunConfig& cfg = *emmcJob_->config;
    if (!emmcJob_->registers) return true;
    bool ok = true;
    for (const auto& saved : project::saveProjectsAfterRead(cfg.files.folder, ctx_.view.chip().nameText(),
                                                            *emmcJob_->registers, cfg.options, cfg.files, lang_)) {
        runner_.log().append(saved.line, saved.ok ? Colour::Blue : Colour::Red);
        if (!saved.ok) setStatus(qs(saved.line), true);
        ok = ok && saved.ok;
    }
    showLog();
    bridge_->logRedrawn();
    return ok;
}

void OperationDialog::back() {
    if (!running_) {
        QDialog::reject();
        return;
    }
    if (stoppable_) {
        runner_.requestStop();
        back_->setEnabled(false);
    }
}

void OperationDialog::reject() {
    // Escape and the window's close button: the dialog goes when no run is
    // active; during a run only STOP ends it.
    if (!running_) QDialog::reject();
}

void OperationDialog::closeEvent(QCloseEvent* event) {
    // The worker reports to this dialog: it stays until the worker has ended.
    if (running_) event->ignore();
    else QDialog::closeEvent(event);
}

void OperationDialog::saveLog() {
    const QString path = QFileDialog::getSaveFileName(this, qs(txt::SaveLog.pick(lang_)), QStringLiteral("P_log.txt"),
                                                      QStringLiteral("Text Files(*.txt)"));
    if (!path.isEmpty()) saveLogTo(path);
}

bool OperationDialog::saveLogTo(const QString& path) {
    // Only between runs: a running worker addresses its lines by index.
    if (running_) return false;
    const link::DeviceInfoRecord rec = ctx_.core.programmers().defaultRecord();
    const bool ok = engine::saveLog(runner_.log(), path.toStdString(), {rec.manufacturing, ctx_.view.chipName()}, lang_);
    showLog();
    bridge_->logRedrawn();
    return ok;
}

void OperationDialog::setStatus(const QString& text, bool failed) {
    statusFailed_ = failed;
    status_->setText(text);
    QPalette p = status_->palette();
    p.setColor(QPalette::Window, failed ? QColor(255, 255, 255) : QColor(230, 230, 230));
    p.setColor(QPalette::WindowText, failed ? QColor(255, 0, 0) : QColor(0, 0, 0));
    status_->setPalette(p);
}

void OperationDialog::showFailure() {
    // The worker's own lines say where it went wrong; the last line and the
    // status line say plainly that the run failed, in red.
    const QString failed = qs(operationWord(op_).pick(lang_)) + qs(txt::RunFailed.pick(lang_));
    auto* item = new QListWidgetItem(failed);
    item->setForeground(colourOf(Colour::Red));
    log_->addItem(item);
    const QString reason = status_->text();
    setStatus(reason.isEmpty() || reason == failed ? failed : failed + QStringLiteral(": ") + reason, true);
}

void OperationDialog::setControlsEnabled(bool on) {
    // The areas and the log belong to the run while it lasts.
    for (AreaControl& a : areas_) a.widget->setEnabled(on && (boxes_.*a.box).enabled);
    saveLog_->setEnabled(on);
}

// ---- what the worker reports ---------------------------------------------------

void OperationDialog::showLog() {
    const auto lines = runner_.log().lines();
    const int n = int(lines.size());
    // Only the lines that changed are touched: a phase's line is replaced
    // many times while the lines above it stay.
    while (log_->count() > n) delete log_->takeItem(log_->count() - 1);
    for (int i = 0; i < n; ++i) {
        const QString text = qs(lines[size_t(i)].text);
        const QColor colour = colourOf(lines[size_t(i)].colour);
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

// A phase clears its progress, percent and speed when it ends; the dialog
// keeps the last values it was shown, so a run that has ended still says how
// far it got and how fast. Start clears them.
void OperationDialog::showProgress(uint64_t done, uint64_t total) {
    if (total == 0) return;
    // The bar counts in int: very long phases are scaled down together.
    int shift = 0;
    while ((total >> shift) > uint64_t(INT_MAX)) ++shift;
    progress_->setRange(0, int(total >> shift));
    progress_->setValue(int(std::min(done, total) >> shift));
    if (!timeLeft_->isHidden()) showTimeLeft(done, total);
}

void OperationDialog::showTimeLeft(uint64_t done, uint64_t total) {
    // A new phase (erase, program, verify...) starts its own estimate.
    if (total != phaseTotal_ || done < phaseLast_) {
        phaseTotal_ = total;
        phaseFirst_ = done;
        phaseClock_.start();
    }
    phaseLast_ = done;
    const qint64 ms = phaseClock_.elapsed();
    if (done >= total) return timeLeft_->clear();
    // Too early to say: the first blocks and half a second give the pace.
    if (done <= phaseFirst_ || ms < kTimeLeftAfterMs) return;
    const uint64_t left = uint64_t(ms) * (total - done) / (done - phaseFirst_) / 1000;
    timeLeft_->setText(qs(txt::TimeLeft.pick(lang_)).arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0')));
}

void OperationDialog::showPercent(const std::string& text) {
    if (!text.empty()) percent_->setText(qs(text));
}

void OperationDialog::showSpeed(const std::string& text) {
    if (!text.empty()) speed_->setText(qs(text));
}

void OperationDialog::showStatus(const std::string& text, bool failed) { setStatus(qs(text), failed); }

void OperationDialog::setPulse(bool on, uint32_t intervalMs) {
    if (!on) return pulse_->stop();
    pulse_->start(int(std::max(intervalMs, kShortestPulseMs)));
}

void OperationDialog::setStoppable(bool on) {
    stoppable_ = on;
    if (!running_) return;
    if (on) back_->setText(qs(txt::Stop.pick(lang_)));
    back_->setEnabled(on);
}

void OperationDialog::sound(bool tone) {
    // The success tone only when the user asked for it; the information
    // beep of a failure always.
    if (!tone || ctx_.core.settings().other().beep) QApplication::beep();
}

void OperationDialog::runEnded(const OperationResult& result) {
    ctx_.view.buffers().release();
    pulse_->stop();
    timeLeft_->clear();  // nothing is left once the run is over
    running_ = false;
    stoppable_ = false;
    start_->setEnabled(true);
    back_->setEnabled(true);
    back_->setText(qs(txt::Back.pick(lang_)));
    setControlsEnabled(true);
    OperationResult r = result;
    if (r.ok && !saveReadProjects()) r.ok = false;
    if (op_ == OperationCode::Program && r.ok) ++ctx_.successCounter;
    if (!r.ok) showFailure();
    counter_->setText(QString::number(ctx_.successCounter));
    log_->scrollToBottom();
    if (op_ != OperationCode::Test) emit runFinished(r);
}

}  // namespace brenvo::engine::ui
