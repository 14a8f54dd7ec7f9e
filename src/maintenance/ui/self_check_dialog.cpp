/*
 * Shows a self-test dialog for programmer 0: a pin table in three blocks, a summary grid, a socket
 * picture, a hint line, a verdict and a progress bar. CHECK runs runSelfCheck on a thread of its
 * own, working on the member table work_. That thread reports through a Bridge whose calls are
 * queued onto the dialog's thread. There showTable copies each table into shown_ and repaints the
 * cells and the socket picture, and showResult colours the verdict. When the thread returns it
 * queues ended, which re-enables the buttons; until then running_ blocks Exit, Escape and closing,
 * and the destructor joins the thread.
 */
#include "maintenance/ui/self_check_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "maintenance/texts.h"
#include "maintenance/ui/socket_pins.h"

namespace brenvo::maintenance::ui {

namespace {

// Turns library strings into QString for the widgets, reading char pointers as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

// Each block has a PIN label column, four test columns and SHORT. kWidths gives their widths in
// 96-dpi units, with SHORT wider for its scrolling text.
constexpr int kBlockColumns = 6;  // PIN VCC VPP GND IO SHORT
constexpr int kBlocks = 3;
// The three blocks sit side by side, one pin per row, so the table needs as many rows as the
// longest block.
constexpr int kRows = 28;         // the J block is the longest
constexpr int kWidths[kBlockColumns] = {30, 30, 30, 30, 30, 80};
// showTable paints failures with kRed and cellRed compares against it, so both must use this same
// value.
const QColor kRed(255, 0, 0);

}  // namespace

// What the check's thread reports, carried to the user-interface thread as
// copies. Calls still queued when the dialog goes are dropped with it.
class CDialogSelfChk_VexloC::Bridge : public SelfCheckView {
public:
    // tableChanged captures the table by value, so the worker can go on changing its own table
    // while the copy waits in the queue. As a nested class, Bridge reaches the dialog's private
    // widgets directly, as progress does.
    explicit Bridge(CDialogSelfChk_VexloC* d) : d_(d) {}
    void tableChanged(const SelfCheckTable& t) override {
        QMetaObject::invokeMethod(d_, [d = d_, t] { d->showTable(t); }, Qt::QueuedConnection);
    }
    void progress(int done, int total) override {
        // The range is set on every report, so the check's own total replaces the pinTestSteps
        // range that build sets.
        QMetaObject::invokeMethod(
            d_,
            [d = d_, done, total] {
                d->progress_->setRange(0, total);
                d->progress_->setValue(done);
            },
            Qt::QueuedConnection);
    }
    void messageBox(const std::string& text) override {
        // The check goes on to its closing steps; the text stays in the hint line.
        QMetaObject::invokeMethod(
            d_,
            [d = d_, t = qs(text)] {
                d->hint_->setText(t);
                // Red text marks that the hint now holds a message; start turns it back to blue.
                QPalette p = d->hint_->palette();
                p.setColor(QPalette::WindowText, kRed);
                d->hint_->setPalette(p);
            },
            Qt::QueuedConnection);
    }
    void beep() override { QMetaObject::invokeMethod(d_, [] { QApplication::beep(); }, Qt::QueuedConnection); }
    // showResult also stores pass in pass_, which verdict() returns.
    void result(const std::string& text, bool pass) override {
        QMetaObject::invokeMethod(d_, [d = d_, t = qs(text), pass] { d->showResult(t, pass); },
                                  Qt::QueuedConnection);
    }

private:
    CDialogSelfChk_VexloC* d_;
};

// build creates every widget before showTable and showResult write into them. shown_ is still
// default-constructed here, so the cells start from a default table, and the verdict starts as a
// passing text.
CDialogSelfChk_VexloC::CDialogSelfChk_VexloC(link::ProgrammerTable& table, std::filesystem::path programFolder,
                                             int language, QWidget* parent)
    : QDialog(parent), table_(table), programFolder_(std::move(programFolder)), lang_(language) {
    setObjectName(QStringLiteral("selfCheckDialog"));
    setModal(true);
    build();
    showTable(shown_);
    showResult(qs(txt::RemoveAndCheck.pick(lang_)), true);
}

// This join covers a dialog destroyed together with its parent while a check thread still exists.
CDialogSelfChk_VexloC::~CDialogSelfChk_VexloC() {
    if (worker_.joinable()) worker_.join();
}

// Maps a pin to its row and its block's first column. Pin 0 gives row 0, column 0. Pin 47 (ZIF 48)
// gives row 0, column 6, beside pin 0. Pin 24 gives row 23, column 6. Pin 48 (J1) gives row 0,
// column 12.
std::pair<int, int> CDialogSelfChk_VexloC::place(int pin) {
    if (pin < 24) return {pin, 0};
    if (pin < 48) return {47 - pin, kBlockColumns};  // 48 at the top, facing pin 1
    return {pin - 48, 2 * kBlockColumns};
}

void CDialogSelfChk_VexloC::build() {
    setWindowTitle(qs(txt::CheckCaption.pick(lang_)));
    // unit scales 96-dpi sizes to the screen; at 144 dpi it is 1.5, so the 13 px cell font becomes
    // 19 px.
    const double unit = logicalDpiX() / 96.0;
    QFont cellFont(QStringLiteral("Arial"));
    cellFont.setPixelSize(int(13 * unit));
    auto* top = new QHBoxLayout(this);

    pins_ = new QTableWidget(kRows, kBlocks * kBlockColumns, this);
    pins_->setObjectName(QStringLiteral("pinTable"));
    pins_->setFont(cellFont);
    pins_->verticalHeader()->hide();
    pins_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pins_->setSelectionMode(QAbstractItemView::NoSelection);
    pins_->setFocusPolicy(Qt::NoFocus);
    // The row height follows the cell font, plus 4 px.
    pins_->verticalHeader()->setDefaultSectionSize(QFontMetrics(cellFont).height() + 4);
    pins_->horizontalHeader()->setMinimumSectionSize(int(20 * unit));
    QStringList headers;
    for (int b = 0; b < kBlocks; ++b) {
        headers << QStringLiteral("PIN") << QStringLiteral("VCC") << QStringLiteral("VPP") << QStringLiteral("GND")
                << QStringLiteral("IO") << QStringLiteral("SHORT");
        // Column c of block b sits at b × kBlockColumns + c, and every block repeats the same
        // widths.
        for (int c = 0; c < kBlockColumns; ++c)
            pins_->setColumnWidth(b * kBlockColumns + c, int(kWidths[c] * unit));
    }
    pins_->setHorizontalHeaderLabels(headers);
    pins_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // For each pin, the PIN cell gets a grey background and the test cells start as empty items
    // for showTable to fill. The SHORT column gets a line edit instead of an item.
    for (int p = 0; p < kPins; ++p) {
        const auto [row, column] = place(p);
        auto* label = new QTableWidgetItem(qs(pinLabel(p)));
        label->setTextAlignment(Qt::AlignCenter);
        label->setBackground(QColor(230, 230, 230));
        pins_->setItem(row, column, label);
        for (int t = 0; t < kPinTests; ++t) {
            auto* cell = new QTableWidgetItem;
            cell->setTextAlignment(Qt::AlignCenter);
            pins_->setItem(row, column + 1 + t, cell);
        }
        // The shorts of a pin can be long: a one-line field that scrolls sideways.
        auto* edit = new QLineEdit(pins_);
        edit->setReadOnly(true);
        edit->setFrame(false);
        edit->setFont(cellFont);
        // Click focus lets a click put the cursor in the read-only field, so long shorts can be
        // scrolled through, while Tab never stops there.
        edit->setFocusPolicy(Qt::ClickFocus);
        pins_->setCellWidget(row, column + 5, edit);
        // shorts_ indexes the edits by pin for showTable, cellText and cellRed.
        shorts_[size_t(p)] = edit;
    }
    // The width is the frame on both sides plus every column. The height is the frame, the header
    // and all kRows rows at the default row height.
    int tableWidth = 2 * pins_->frameWidth();
    for (int c = 0; c < pins_->columnCount(); ++c) tableWidth += pins_->columnWidth(c);
    int tableHeight = 2 * pins_->frameWidth() + pins_->horizontalHeader()->sizeHint().height() +
                      kRows * pins_->verticalHeader()->defaultSectionSize();
    // The fixed width adds a vertical scroll bar's width, so that a scroll bar, when it appears,
    // does not cover the last column.
    pins_->setFixedWidth(tableWidth + pins_->verticalScrollBar()->sizeHint().width());
    // All 28 lines at once where the screen has room (it scrolls otherwise).
    int room = int(420 * unit);
    // For example, unit 1 with 1040 px available gives room = max(420, 950) = 950. The minimum
    // height is then min(tableHeight, 950).
    if (QScreen* sc = parentWidget() ? parentWidget()->screen() : screen())
        room = std::max(room, sc->availableGeometry().height() - int(90 * unit));
    pins_->setMinimumHeight(std::min(tableHeight, room));
    // The maximum height keeps the table from growing past its last row.
    pins_->setMaximumHeight(tableHeight);
    top->addWidget(pins_, 0, Qt::AlignTop);

    auto* side = new QVBoxLayout;
    auto* summaryBox = new QGroupBox(this);
    summaryBox->setObjectName(QStringLiteral("summary"));
    auto* grid = new QGridLayout(summaryBox);
    grid->setVerticalSpacing(2);
    // Heads 1..3 label the three value columns of each summary row.
    for (int c = 0; c < 3; ++c) {
        auto* head = new QLabel(QString::number(c + 1), summaryBox);
        head->setAlignment(Qt::AlignCenter);
        grid->addWidget(head, 0, c + 1);
    }
    // Each summary row gets a right-aligned label and three "-" placeholder cells. They are kept
    // in summary_ for showTable and summaryCell.
    for (int r = 0; r < kSummaryRows; ++r) {
        auto* label = new QLabel(qs(summaryLabel(SummaryRow(r))), summaryBox);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            auto* cell = new QLabel(QStringLiteral("-"), summaryBox);
            cell->setAlignment(Qt::AlignCenter);
            cell->setMinimumWidth(int(44 * unit));
            summary_[size_t(r)][size_t(c)] = cell;
            grid->addWidget(cell, r + 1, c + 1);
        }
    }
    side->addWidget(summaryBox);

    auto* pictureRow = new QHBoxLayout;
    socket_ = new SocketPins(this);
    socket_->setObjectName(QStringLiteral("socketPins"));
    pictureRow->addWidget(socket_);
    auto* notes = new QLabel(this);
    notes->setObjectName(QStringLiteral("untested"));
    notes->setWordWrap(true);
    // The notes start with NotDriven. Each test whose untestedPins list is not empty adds a line
    // such as "VCC: …", with kTests in the same order as the table's test columns.
    QString untested = qs(txt::NotDriven.pick(lang_));
    static const char* kTests[] = {"VCC", "VPP", "GND", "IO"};
    for (int t = 0; t < kPinTests; ++t)
        if (auto u = untestedPins(PinTest(t)); !u.empty())
            untested += QStringLiteral("\n%1: %2").arg(QLatin1String(kTests[t]), qs(u));
    notes->setText(untested);
    QFont smaller = notes->font();
    smaller.setPixelSize(int(11 * unit));
    notes->setFont(smaller);
    pictureRow->addWidget(notes, 1, Qt::AlignTop);
    side->addLayout(pictureRow);
    side->addStretch(1);

    // The hint starts in blue with RemoveChip; a report from the check turns it red, and start
    // restores it.
    hint_ = new QLabel(qs(txt::RemoveChip.pick(lang_)), this);  // 1578
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setWordWrap(true);
    QPalette blue = hint_->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    hint_->setPalette(blue);
    side->addWidget(hint_);

    auto* resultRow = new QHBoxLayout;
    resultRow->addWidget(new QLabel(qs(txt::ResultLabel.pick(lang_)), this));  // 1573
    result_ = new QLabel(this);  // 1456
    result_->setObjectName(QStringLiteral("result"));
    // Auto-fill is needed for the Window colour set by showResult to be painted.
    result_->setAutoFillBackground(true);
    result_->setAlignment(Qt::AlignCenter);
    QFont bold = cellFont;
    bold.setBold(true);
    bold.setPixelSize(int(16 * unit));
    result_->setFont(bold);
    resultRow->addWidget(result_, 1);
    side->addLayout(resultRow);

    progress_ = new QProgressBar(this);  // 1453
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setTextVisible(false);
    // The starting range comes from pinTestSteps; the check's own progress reports replace it.
    progress_->setRange(0, pinTestSteps());
    progress_->setValue(0);
    side->addWidget(progress_);

    auto* buttons = new QHBoxLayout;
    check_ = new QPushButton(qs(txt::CheckButton.pick(lang_)), this);  // 1451
    check_->setObjectName(QStringLiteral("check"));
    exit_ = new QPushButton(qs(txt::ExitButton2.pick(lang_)), this);  // 2
    exit_->setObjectName(QStringLiteral("exit"));
    // With auto-default off on both buttons, Enter neither starts a check nor closes the dialog.
    for (QPushButton* b : {check_, exit_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setMinimumWidth(int(90 * unit));
    }
    buttons->addStretch(1);
    buttons->addWidget(check_);
    buttons->addWidget(exit_);
    side->addLayout(buttons);
    top->addLayout(side, 1);
    connect(check_, &QPushButton::clicked, this, &CDialogSelfChk_VexloC::start);
    connect(exit_, &QPushButton::clicked, this, &CDialogSelfChk_VexloC::reject);
}

void CDialogSelfChk_VexloC::showTable(const SelfCheckTable& t) {
    // The copy lets shown() return exactly what is on screen.
    shown_ = t;
    for (int p = 0; p < kPins; ++p) {
        const auto [row, column] = place(p);
        const PinRow& r = t.rows[size_t(p)];
        for (int c = 0; c < kPinTests; ++c) {
            QTableWidgetItem* item = pins_->item(row, column + 1 + c);
            item->setText(qs(r.test[size_t(c)].text));
            item->setForeground(r.test[size_t(c)].failed ? kRed : QColor(0, 0, 0));
        }
        QLineEdit* e = shorts_[size_t(p)];
        // Only changed text is written back, so a sideways scroll through a shorts field survives
        // reports that leave its text unchanged.
        if (e->text() != qs(r.shorts.text)) {
            e->setText(qs(r.shorts.text));
            e->setCursorPosition(0);  // the first tag shows; the rest scrolls sideways
            e->setToolTip(qs(r.shorts.text));
        }
        // The colour is set every time, because failed can change while the text stays the same.
        QPalette pal = e->palette();
        pal.setColor(QPalette::Text, r.shorts.failed ? kRed : QColor(0, 0, 0));
        e->setPalette(pal);
    }
    // Each summary row writes its text and colour into the first of its three cells.
    for (int r = 0; r < kSummaryRows; ++r) {
        QLabel* cell = summary_[size_t(r)][0];
        cell->setText(qs(t.summary[size_t(r)].text));
        QPalette pal = cell->palette();
        pal.setColor(QPalette::WindowText, t.summary[size_t(r)].failed ? kRed : QColor(0, 0, 0));
        cell->setPalette(pal);
    }
    // The socket picture works out its marks from the same table.
    socket_->showTable(t);
}

void CDialogSelfChk_VexloC::showResult(const QString& text, bool pass) {
    pass_ = pass;
    result_->setText(text);
    QPalette p = result_->palette();
    // A pass shows blue text on grey; a failure shows yellow text on dark red.
    p.setColor(QPalette::Window, pass ? QColor(190, 190, 190) : QColor(200, 0, 0));
    p.setColor(QPalette::WindowText, pass ? QColor(0, 0, 255) : QColor(255, 255, 0));
    result_->setPalette(p);
}

QString CDialogSelfChk_VexloC::cellText(int pin, int column) const {
    const auto [row, first] = place(pin);
    // Column 4 is SHORT and is read from the line edit. Columns 0..3 map to first + 1..first + 4;
    // for example, pin 24, column 0 is row 23, table column 7.
    if (column == 4) return shorts_[size_t(pin)]->text();
    return pins_->item(row, first + 1 + column)->text();
}

bool CDialogSelfChk_VexloC::cellRed(int pin, int column) const {
    const auto [row, first] = place(pin);
    // A cell counts as red only if its colour equals kRed, which is the colour showTable sets for
    // a failure.
    if (column == 4) return shorts_[size_t(pin)]->palette().color(QPalette::Text) == kRed;
    return pins_->item(row, first + 1 + column)->foreground().color() == kRed;
}

void CDialogSelfChk_VexloC::start() {
    // Both checks are needed because start is public and can be called without the button.
    if (running_ || !check_->isEnabled()) return;
    // The finished thread queued ended before returning, so this join only waits for it to exit
    // before worker_ is assigned again.
    if (worker_.joinable()) worker_.join();
    // A null link means there is no programmer 0.
    std::shared_ptr<link::Link> link = table_.link(0);
    // The hint goes back to blue RemoveChip on each start, clearing any red message from the
    // previous check.
    hint_->setText(qs(txt::RemoveChip.pick(lang_)));
    QPalette blue = hint_->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    hint_->setPalette(blue);
    if (!link) {
        // Nothing is sent without a programmer.
        Bridge view(this);
        (void)runSelfCheck(nullptr, programFolder_, work_, view, lang_, timeouts_);
        // Without a link, runSelfCheck runs on this thread with a null link. Its reports are still
        // queued, so they show after start returns, and the buttons stay enabled.
        return;
    }
    check_->setEnabled(false);
    exit_->setEnabled(false);
    running_ = true;
    // The lambda copies the shared_ptr, which keeps the link alive for the thread, and copies the
    // timeouts. The dialog does not read work_ while the thread uses it.
    worker_ = std::thread([this, link, t = timeouts_] {
        Bridge view(this);
        (void)runSelfCheck(link.get(), programFolder_, work_, view, lang_, t);
        // ended is queued only after runSelfCheck has returned, so its reports are already in the
        // queue ahead of it.
        QMetaObject::invokeMethod(this, [this] { ended(); }, Qt::QueuedConnection);
    });
}

void CDialogSelfChk_VexloC::ended() {
    running_ = false;
    check_->setEnabled(true);
    exit_->setEnabled(true);
}

void CDialogSelfChk_VexloC::reject() {
    // Exit and Escape both arrive here; while a check runs they do nothing.
    if (!running_) QDialog::reject();
}

void CDialogSelfChk_VexloC::closeEvent(QCloseEvent* event) {
    // The title bar's close button is ignored in the same way while a check runs.
    if (running_) event->ignore();
    else QDialog::closeEvent(event);
}

}  // namespace brenvo::maintenance::ui
