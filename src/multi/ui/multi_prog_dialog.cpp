/*
 * The modal dialog for multi-programming: four slot panels over one MultiProgramming engine, the
 * shared area boxes, the copy progress bar and a success counter. The constructor builds the
 * shared Program snapshot and the engine, leases the view's buffers, builds the widgets and only
 * then starts the copies. CopyBridge carries the copying thread's news back as queued calls that
 * enable each slot's button. Starting a slot asks once about irreversible settings, then hands the
 * area choice and the panel's view to the engine. Each panel's ended signal feeds the counter, and
 * closing is refused while any panel runs.
 */
#include "multi/ui/multi_prog_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <climits>

#include "app/operation_setup.h"
#include "common/paths.h"
#include "engine/config_area.h"
#include "engine/ui/dialog_texts.h"
#include "multi/texts.h"
#include "multi/ui/slot_panel.h"

namespace brenvo::multi::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

// The area boxes fill the option grid column by column, two to a column.
constexpr int kAreaRows = 2;

}  // namespace

// The copying thread's news, carried to the user-interface thread. Calls
// still queued when the dialog goes are dropped with it.
class CDialogMultiProg::CopyBridge : public CopyObserver {
public:
    explicit CopyBridge(CDialogMultiProg* d) : d_(d) {}
    void copyProgress(uint64_t done, uint64_t total) override {
        // Queued with the dialog as context, so the call runs on the dialog's thread and not on
        // the copying thread.
        QMetaObject::invokeMethod(d_, [d = d_, done, total] { d->copyProgress(done, total); }, Qt::QueuedConnection);
    }
    void slotPrepared(int slot, const Status& st) override {
        // The Status becomes a flag and a QString here, on the copying thread, so the queued call
        // holds only its own copies.
        const bool ok = bool(st);
        const QString why = ok ? QString() : qs(st.text());
        QMetaObject::invokeMethod(d_, [d = d_, slot, ok, why] { d->slotPrepared(slot, ok, why); },
                                  Qt::QueuedConnection);
    }
    void copiesDone() override {
        QMetaObject::invokeMethod(d_, [d = d_] { d->copiesDone(); }, Qt::QueuedConnection);
    }

private:
    CDialogMultiProg* d_;
};

CDialogMultiProg::CDialogMultiProg(engine::ui::DialogContext context, QWidget* parent)
    : QDialog(parent), ctx_(context), lang_(context.core.language()) {
    setObjectName(QStringLiteral("multiProgDialog"));
    setModal(true);
    boxes_ = engine::areaBoxes(ctx_.view.chip(), engine::OperationCode::Program, ctx_.remembered,
                               ctx_.core.projectOpen(), ctx_.view.protectedProject(), lang_);

    // The snapshot every slot starts from, and the four programmers.
    std::array<engine::ProgrammerRef, kSlots> programmers;
    auto& table = ctx_.core.programmers();
    for (size_t i = 0; i < size_t(kSlots); ++i)
        if (auto l = table.link(i)) {
            const link::ProgrammerSlot s = table.slot(i);
            programmers[i] = {l, s.info, link::modelInfo(s.info.model).name};
        }
    engine::OperationSetup base = app::makeSetup(ctx_.view, engine::OperationCode::Program, boxes_, {},
                                                 ctx_.core.programFolder(), ctx_.core.projectOpen());
    // Every slot draws serial numbers from the core's numbering.
    base.serial = ctx_.core.numbering();
    const std::filesystem::path temp = userFolder() / "Temp";
    std::error_code ec;
    std::filesystem::create_directories(temp, ec);
    run_ = std::make_unique<MultiProgramming>(std::move(base), programmers, temp);
    // The copies and the runs read the buffers until the dialog goes.
    ctx_.view.buffers().lease();

    build();
    setTexts();
    showAreaBoxes();
    bridge_ = std::make_unique<CopyBridge>(this);
    // Started last, so the bridge, panels and boxes all exist before the copying thread posts
    // anything.
    run_->prepare(bridge_.get());
}

CDialogMultiProg::~CDialogMultiProg() {
    // Closing waits for every panel; this is for a dialog torn down with its
    // window. The panels the workers report to are still here.
    run_->waitForCopies();
    run_->waitAll();
    ctx_.view.buffers().release();
}

// ---- building ------------------------------------------------------------------

void CDialogMultiProg::build() {
    // Sizes scale with the logical DPI, where 96 gives 1.0; at 144 DPI the scale is 1.5 and the
    // counter font is 36 pixels.
    const double scale = logicalDpiY() / 96.0;
    auto* top = new QVBoxLayout(this);

    auto* head = new QHBoxLayout;
    chipLine_ = new QLabel(this);
    chipLine_->setObjectName(QStringLiteral("chipLine"));  // 1283
    QFont bold = font();
    bold.setBold(true);
    chipLine_->setFont(bold);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("hint"));  // 1247
    QPalette red = hint_->palette();
    red.setColor(QPalette::WindowText, QColor(200, 0, 0));
    hint_->setPalette(red);
    head->addWidget(chipLine_, 1);
    head->addWidget(hint_);
    top->addLayout(head);

    auto* panels = new QHBoxLayout;
    for (int i = 0; i < kSlots; ++i) {
        auto* p = new SlotPanel(i, run_->log(i), lang_, this);
        p->setSuccessTone(ctx_.core.settings().other().beep);
        panels_[size_t(i)] = p;
        panels->addWidget(p, 1);
        connect(p->startButton(), &QPushButton::clicked, this, [this, i] { startSlot(i); });
        connect(p, &SlotPanel::ended, this, &CDialogMultiProg::slotEnded);
        // The letters work wherever the focus is in the dialog.
        auto* key = new QShortcut(QKeySequence(QChar(kStartKeys[i])), this);
        // The shortcut honours the button's state, so a slot whose button is disabled cannot be
        // started from the keyboard.
        connect(key, &QShortcut::activated, this, [this, i] {
            if (panels_[size_t(i)]->startButton()->isEnabled()) startSlot(i);
        });
    }
    top->addLayout(panels, 1);

    auto* bottom = new QHBoxLayout;
    auto* options = new QGroupBox(this);
    options->setObjectName(QStringLiteral("options"));  // 1249
    areaGrid_ = new QGridLayout(options);
    // Each row pairs a control number with the matching members of AreaBoxes and RememberedAreas,
    // so one loop can create, update and lay out every box.
    areas_ = {
        {1401, &engine::AreaBoxes::code, &engine::RememberedAreas::code, nullptr},
        {1031, &engine::AreaBoxes::data, &engine::RememberedAreas::data, nullptr},
        {1406, &engine::AreaBoxes::third, &engine::RememberedAreas::third, nullptr},
        {1070, &engine::AreaBoxes::config, &engine::RememberedAreas::config, nullptr},
        {1430, &engine::AreaBoxes::userId, &engine::RememberedAreas::userId, nullptr},
        {1432, &engine::AreaBoxes::lock, &engine::RememberedAreas::lock, nullptr},
        {1435, &engine::AreaBoxes::calibration, &engine::RememberedAreas::calibration, nullptr},
    };
    for (AreaControl& a : areas_) {
        a.widget = new QCheckBox(options);
        a.widget->setObjectName(QStringLiteral("area%1").arg(a.control));
        a.widget->setFocusPolicy(Qt::NoFocus);
        // The lambda keeps a reference into areas_, which holds because build is the only place
        // that fills the array. A click updates the dialog's boxes and, when no project is open,
        // the remembered choices too.
        connect(a.widget, &QCheckBox::clicked, this, [this, &a](bool on) {
            (boxes_.*a.box).checked = on;
            if (!ctx_.core.projectOpen()) ctx_.remembered.*a.remembered = on;
        });
    }
    bottom->addWidget(options, 1);

    auto* copyColumn = new QVBoxLayout;
    copyText_ = new QLabel(this);
    copyText_->setObjectName(QStringLiteral("copyText"));
    copyBar_ = new QProgressBar(this);
    copyBar_->setObjectName(QStringLiteral("copyProgress"));
    copyBar_->setTextVisible(false);
    copyBar_->setRange(0, 100);
    copyBar_->setValue(0);
    copyColumn->addWidget(copyText_);
    copyColumn->addWidget(copyBar_);
    bottom->addLayout(copyColumn, 1);

    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("successCounter"));  // 1246
    QFont counterFont(QStringLiteral("Arial"));
    counterFont.setPixelSize(int(24 * scale));
    counterFont.setBold(true);
    counter_->setFont(counterFont);
    counter_->setAlignment(Qt::AlignCenter);
    counter_->setAutoFillBackground(true);
    QPalette counterColours = counter_->palette();
    counterColours.setColor(QPalette::Window, QColor(190, 190, 190));
    counterColours.setColor(QPalette::WindowText, QColor(0, 0, 255));
    counter_->setPalette(counterColours);
    counter_->setMinimumWidth(int(90 * scale));
    bottom->addWidget(counter_);

    startAll_ = new QPushButton(this);
    startAll_->setObjectName(QStringLiteral("startAll"));
    back_ = new QPushButton(this);
    back_->setObjectName(QStringLiteral("back"));
    for (QPushButton* b : {startAll_, back_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFont(bold);
        b->setMinimumWidth(int(100 * scale));
    }
    connect(startAll_, &QPushButton::clicked, this, [this] { startAll(); });
    connect(back_, &QPushButton::clicked, this, &CDialogMultiProg::reject);
    bottom->addWidget(startAll_);
    bottom->addWidget(back_);
    top->addLayout(bottom);

    // All start buttons begin disabled. slotPrepared enables a slot's button once its copy is
    // good, and copiesDone enables the absent ones.
    for (SlotPanel* p : panels_) p->startButton()->setEnabled(false);
    startAll_->setEnabled(false);

    // On the screen it opens on, whole.
    if (QScreen* s = parentWidget() ? parentWidget()->screen() : screen()) {
        // The dialog aims for at least 1100 by 560 scaled, cut to the screen's available area less
        // a 16 by 48 margin. Within that area it never shrinks below the minimum hint. On a 1366
        // by 768 area at scale 1.0 with a narrower size hint, the result is 1100 by 560.
        const QSize room = s->availableGeometry().size() - QSize(16, 48);
        const QSize wanted(std::max(sizeHint().width(), int(1100 * scale)), int(560 * scale));
        resize(wanted.boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room)));
    }
}

void CDialogMultiProg::setTexts() {
    setWindowTitle(qs(txt::Caption.pick(lang_)));
    hint_->setText(qs(txt::Hint.pick(lang_)));
    back_->setText(qs(engine::ui::txt::Back.pick(lang_)));
    startAll_->setText(qs(txt::StartAll.pick(lang_)));
    static_cast<QGroupBox*>(areaGrid_->parentWidget())->setTitle(qs(txt::OptionGroup.pick(lang_)));
    const std::string name = ctx_.view.chipName();
    // The chip name is cut at its first '@', and bit 0x80 of the interface byte chooses the ICSP
    // line over the adapter.
    chipLine_->setText(qs(chipLine(ctx_.view.chip(), name.substr(0, name.find('@')),
                                   ctx_.view.interfaceByte() & 0x80, lang_)));
    for (int i = 0; i < kSlots; ++i) {
        QString title = qs(txt::Device[i].pick(lang_));
        // Absent slots keep the bare caption; present ones add the model name.
        if (run_->state(i) != SlotState::Absent) title += QStringLiteral(" -- ") + qs(run_->programmer(i).modelName);
        panels_[size_t(i)]->setTitle(title);
    }
    // Shows ctx_.successCounter, which slotEnded raises.
    counter_->setText(QString::number(ctx_.successCounter));
    copyText_->setText(qs(txt::CreatingFiles.pick(lang_)));
}

void CDialogMultiProg::showAreaBoxes() {
    int placed = 0;
    for (AreaControl& a : areas_) {
        const engine::AreaBox& b = boxes_.*a.box;
        a.widget->setText(qs(b.caption));
        a.widget->setChecked(b.checked);
        a.widget->setEnabled(b.enabled);
        a.widget->setVisible(b.shown);
        if (!b.shown) continue;
        // Hidden boxes take no cell. The nth shown box goes to row n % 2 and column n / 2, so
        // shown box 4 (counting from 0) sits at row 0, column 2.
        areaGrid_->addWidget(a.widget, placed % kAreaRows, placed / kAreaRows);
        ++placed;
    }
}

QCheckBox* CDialogMultiProg::areaBox(int control) const {
    for (const AreaControl& a : areas_)
        if (a.control == control) return a.widget;
    return nullptr;
}

// ---- the image copies --------------------------------------------------------------

void CDialogMultiProg::copyProgress(uint64_t done, uint64_t total) {
    // Nothing is shown before there is a total.
    if (total == 0) return;
    int shift = 0;
    while ((total >> shift) > uint64_t(INT_MAX)) ++shift;
    copyBar_->setRange(0, int(total >> shift));
    copyBar_->setValue(int(std::min(done, total) >> shift));
}

void CDialogMultiProg::slotPrepared(int slot, bool ok, const QString& why) {
    SlotPanel* p = panels_[size_t(slot)];
    if (!ok) {
        p->noImage(why);
        // A failed copy disables the panel with its reason and also raises a non-modal warning.
        return message(why);
    }
    p->startButton()->setEnabled(true);
    // Start All is enabled as soon as any one slot is ready.
    startAll_->setEnabled(true);
}

void CDialogMultiProg::copiesDone() {
    copyText_->clear();
    copyBar_->setValue(0);
    copyBar_->hide();
    // A panel without a programmer is offered too: its button says so.
    for (int i = 0; i < kSlots; ++i)
        if (run_->state(i) == SlotState::Absent) panels_[size_t(i)]->startButton()->setEnabled(true);
}

void CDialogMultiProg::waitForCopies() {
    run_->waitForCopies();
    // Delivers the bridge's queued calls at once, so the panels reflect every copy result by the
    // time this returns.
    QCoreApplication::sendPostedEvents(this);
}

// ---- starting ------------------------------------------------------------------------

AreaChoice CDialogMultiProg::areaChoice() const {
    // A hidden box never counts, even when it is checked.
    auto ticked = [](const engine::AreaBox& b) { return b.shown && b.checked; };
    AreaChoice c;
    c.code = ticked(boxes_.code);
    c.data = ticked(boxes_.data);
    c.third = ticked(boxes_.third);
    c.config = ticked(boxes_.config);
    c.userId = ticked(boxes_.userId);
    c.lock = ticked(boxes_.lock);
    // Calibration is always given a value, so every run takes it from this dialog rather than from
    // the snapshot.
    c.calibration = ticked(boxes_.calibration);
    c.irreversibleConfirmed = irreversibleConfirmed_;
    return c;
}

bool CDialogMultiProg::confirmIrreversible() {
    const AreaChoice c = areaChoice();
    const auto named = engine::irreversibleSettings(
        ctx_.view.chip(), ctx_.view.buffers().buffer(buffers::BufferKind::Config), ctx_.view.configArea().protection,
        c.config, c.lock, lang_);
    // With nothing irreversible selected there is no question and nothing is remembered, so a
    // later choice that adds such settings still asks.
    if (named.empty()) return true;
    // One answer for the dialog: the operator reloads sockets, not questions.
    if (irreversibleAsked_) return irreversibleConfirmed_;
    QString text = qs(txt::Irreversible.pick(lang_));
    for (const auto& n : named) text += QStringLiteral("\n• ") + qs(n);
    text += qs(txt::IrreversibleAsk.pick(lang_));
    // Marked as asked before the box opens; the answer, Yes or No, is reused for every later start
    // in this dialog.
    irreversibleAsked_ = true;
    irreversibleConfirmed_ = QMessageBox::warning(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No,
                                                  QMessageBox::No) == QMessageBox::Yes;
    return irreversibleConfirmed_;
}

void CDialogMultiProg::startSlot(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    SlotPanel* p = panels_[size_t(slot)];
    if (p->running() || !p->startButton()->isEnabled()) return;
    // Absent slots skip the question; the engine's start refuses them and logs why.
    if (run_->state(slot) != SlotState::Absent && !confirmIrreversible()) return;
    // clearRun and watch come before the engine start, so the panel is prepared before the
    // worker's first report; refused is called when the engine declines.
    p->clearRun();
    p->watch();
    if (!run_->start(slot, areaChoice(), p->view())) p->refused();
}

int CDialogMultiProg::startAll() {
    int started = 0;
    for (int i = 0; i < kSlots; ++i) {
        SlotPanel* p = panels_[size_t(i)];
        // Only Idle slots with enabled buttons are tried; a No to the irreversible question stops
        // the loop for all remaining slots.
        if (run_->state(i) != SlotState::Idle || !p->startButton()->isEnabled()) continue;
        if (!confirmIrreversible()) break;
        startSlot(i);
        // Counted by the panel's own running flag, since startSlot returns nothing.
        if (p->running()) ++started;
    }
    return started;
}

bool CDialogMultiProg::anyRunning() const {
    for (const SlotPanel* p : panels_)
        if (p->running()) return true;
    return false;
}

void CDialogMultiProg::slotEnded(int, bool ok) {
    if (!ok) return;
    // This is the context's counter, separate from MultiProgramming's successCount; each success
    // also emits programmed.
    ++ctx_.successCounter;
    counter_->setText(QString::number(ctx_.successCounter));
    emit programmed();
}

// ---- closing -------------------------------------------------------------------------

void CDialogMultiProg::message(const QString& text) {
    // The text is kept in lastMessage_ as well as shown.
    lastMessage_ = text;
    // Not modal over the panels: the others keep running and drawing.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool CDialogMultiProg::closable() {
    // A panel's run is over only when its end has been shown here.
    if (!anyRunning() && run_->canClose()) return true;
    message(qs(MultiProgramming::closeRefusal(lang_)));
    return false;
}

void CDialogMultiProg::reject() {
    if (closable()) QDialog::reject();
}

void CDialogMultiProg::closeEvent(QCloseEvent* event) {
    if (closable()) QDialog::closeEvent(event);
    else event->ignore();
}

// Accepting every key keeps QDialog's own key handling from running, so Enter cannot press a
// default button and Escape goes through reject and closable.
void CDialogMultiProg::keyPressEvent(QKeyEvent* event) {
    // Every key stops here; the letters are the panels' shortcuts and Escape
    // asks to close.
    if (event->key() == Qt::Key_Escape) reject();
    event->accept();
}

}  // namespace brenvo::multi::ui
