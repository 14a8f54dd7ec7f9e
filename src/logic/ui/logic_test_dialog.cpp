/*
 * Runs the logic tester's Qt dialog: both lists' entries with search and edit buttons on the left,
 * and the chosen item's vector table, supply choice, pin diagram, loop count and log on the right.
 * TEST and Auto Find run on one std::thread; that worker never touches widgets, and every progress
 * step, row, log line and final result is posted back with queued invokeMethod calls so it runs on
 * the GUI thread. running_ locks the controls and closing during a run, and stop_ is the atomic
 * flag the runs poll. Adding, editing, deleting and importing go through the user-list functions,
 * then loadLists rereads both lists from disk.
 */
#include "logic/ui/logic_test_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "logic/texts.h"
#include "logic/ui/pin_diagram.h"
#include "logic/ui/vector_editor_dialog.h"
#include "logic/vector_editor.h"

namespace brenvo::logictest::ui {

namespace {

constexpr Msg kCaption{"逻辑测试", "Logic Test"};
constexpr Msg kSearch{"查找:", "Search:"};
constexpr Msg kNew{"新增", "NEW"};
constexpr Msg kCopy{"复制", "COPY"};
constexpr Msg kDelete{"删除", "DELETE"};
constexpr Msg kEdit{"编辑", "EDIT"};
constexpr Msg kExport{"导出", "Export"};
constexpr Msg kImport{"导入", "Import"};
constexpr Msg kVcc{"VCC 电压", "VCC VOLTAGE"};
constexpr Msg kPosition{"芯片位置", "IC Position"};
constexpr Msg kTable{"测试向量和测试结果", "Vector Table and Test Result"};
constexpr Msg kTest{"测试", "TEST"};
constexpr Msg kFind{"自动识别", "Auto Find"};
constexpr Msg kBack{"返回", "BACK"};
constexpr Msg kStop{"停止", "STOP"};
constexpr Msg kLoop{"循环次数", "Loop"};
// %1 is filled with QString::arg by the run count.
constexpr Msg kLoopDone{"已测试 %1 次", "Runs: %1"};
constexpr Msg kNotFound{"未找到", "Not Found"};
constexpr Msg kLegendTitle{"向量符号定义", "Vector Symbol definition"};
constexpr Msg kLegend{"0: 输入低\n1: 输入高\nL: 输出低\nH: 输出高\nC: 时钟输入\nZ: 高阻\n  OC高或三态\nX: 忽略\nG: GND\nV: VCC",
                      "0: Input Low\n1: Input High\nL: Out Low\nH: Out High\nC: Pulse Input\nZ: High Impedance\n  OC High or 3S\nX: Ignore\nG: GND\nV: VCC"};
constexpr Msg kResult{"结果", "Result"};
constexpr Msg kItem{"芯片型号", "Item(IC Model)"};
// Widths of the vector table's Result, LINE and pin columns, then of the Auto Find table's two
// columns.
constexpr int kResultWidth = 250, kLineWidth = 40, kPinWidth = 30, kFindResultWidth = 400, kFindItemWidth = 300;
// Colour of failed cells, red log lines and the "Not Found" label.
const QColor kRed(255, 0, 0);

// Log lines from the worker, posted to the dialog.
class PostingReporter : public link::Reporter {
public:
    // Reporter for the worker thread: each log line becomes a queued call on the target's thread.
    PostingReporter(QObject* target, std::function<void(QString, bool)> post, int lang)
        : target_(target), post_(std::move(post)) {
        language = lang;
    }
    void log(const std::string& line, link::Colour colour) override {
        // The callback is copied into the queued call because the reporter is a local of the
        // worker and may be gone when the call runs.
        auto f = post_;
        QString text = QString::fromStdString(line);
        bool red = colour == link::Colour::Red;
        QMetaObject::invokeMethod(target_, [f, text, red] { f(text, red); }, Qt::QueuedConnection);
    }

private:
    QObject* target_;
    std::function<void(QString, bool)> post_;
};

}  // namespace

// Chooses the pair's text by the dialog's language and decodes it as UTF-8.
QString LogicTestDialog::tr2(const Msg& m) const { return QString::fromUtf8(m.pick(ctx_.language)); }

LogicTestDialog::LogicTestDialog(LogicDialogContext context, QWidget* parent) : QDialog(parent), ctx_(std::move(context)) {
    setObjectName(QStringLiteral("logicTestDialog"));
    setWindowTitle(tr2(kCaption));

    search_ = new QLineEdit(this);
    notFound_ = new QLabel(this);
    QPalette red = notFound_->palette();
    red.setColor(QPalette::WindowText, kRed);
    notFound_->setPalette(red);
    list_ = new QListWidget(this);
    // Extended selection lets EXPORT take several entries chosen with CTRL+click.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    new_ = new QPushButton(tr2(kNew), this);
    copy_ = new QPushButton(tr2(kCopy), this);
    delete_ = new QPushButton(tr2(kDelete), this);
    edit_ = new QPushButton(tr2(kEdit), this);
    export_ = new QPushButton(tr2(kExport), this);
    import_ = new QPushButton(tr2(kImport), this);

    auto* supplyBox = new QGroupBox(tr2(kVcc), this);
    supply_ = new QButtonGroup(this);
    auto* supplyLayout = new QHBoxLayout(supplyBox);
    // Button ids equal the supply codes 0..3, so checkedId maps straight back: "3.3V" is id 1.
    for (uint8_t i = 0; i < kSupplyCount; ++i) {
        auto* r = new QRadioButton(QString::fromLatin1(supplyLabel(i)), supplyBox);
        supply_->addButton(r, i);
        supplyLayout->addWidget(r);
    }
    auto* positionBox = new QGroupBox(tr2(kPosition), this);
    diagram_ = new PinDiagram(positionBox);
    (new QVBoxLayout(positionBox))->addWidget(diagram_);
    auto* legendBox = new QGroupBox(tr2(kLegendTitle), this);
    (new QVBoxLayout(legendBox))->addWidget(new QLabel(tr2(kLegend), legendBox));

    auto* tableBox = new QGroupBox(tr2(kTable), this);
    table_ = new QTableWidget(tableBox);
    // The table only shows vectors and results; edits go through the vector editor.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    (new QVBoxLayout(tableBox))->addWidget(table_);
    log_ = new QListWidget(this);
    progress_ = new QProgressBar(this);
    loops_ = new QSpinBox(this);
    // TEST repeats the item up to this many times.
    loops_->setRange(1, 100000);
    loopCount_ = new QLabel(this);
    test_ = new QPushButton(tr2(kTest), this);
    find_ = new QPushButton(tr2(kFind), this);
    stopButton_ = new QPushButton(tr2(kStop), this);
    back_ = new QPushButton(tr2(kBack), this);
    // STOP is only usable while a run goes on.
    stopButton_->setEnabled(false);

    auto* left = new QVBoxLayout;
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(tr2(kSearch), this));
    searchRow->addWidget(search_);
    left->addLayout(searchRow);
    left->addWidget(notFound_);
    left->addWidget(list_, 1);
    auto* editRow = new QGridLayout;
    editRow->addWidget(new_, 0, 0);
    editRow->addWidget(copy_, 0, 1);
    editRow->addWidget(delete_, 1, 0);
    editRow->addWidget(edit_, 1, 1);
    editRow->addWidget(export_, 2, 0);
    editRow->addWidget(import_, 2, 1);
    left->addLayout(editRow);

    auto* right = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    auto* controls = new QVBoxLayout;
    controls->addWidget(supplyBox);
    auto* loopRow = new QHBoxLayout;
    loopRow->addWidget(new QLabel(tr2(kLoop), this));
    loopRow->addWidget(loops_);
    loopRow->addWidget(loopCount_, 1);
    controls->addLayout(loopRow);
    controls->addWidget(test_);
    controls->addWidget(find_);
    controls->addWidget(stopButton_);
    controls->addWidget(back_);
    controls->addWidget(progress_);
    controls->addWidget(legendBox);
    controls->addStretch(1);
    top->addLayout(controls);
    top->addWidget(positionBox);
    right->addLayout(top);
    right->addWidget(tableBox, 2);
    right->addWidget(log_, 1);

    auto* main = new QHBoxLayout(this);
    main->addLayout(left, 1);
    main->addLayout(right, 3);
    resize(1100, 760);

    connect(search_, &QLineEdit::textChanged, this, &LogicTestDialog::search);
    // Ignored during a run: showItem would replace item_ and rebuild the table the worker's rows
    // are written into.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && !running_) showItem(row);
    });
    connect(new_, &QPushButton::clicked, this, [this] { newItem(false); });
    connect(copy_, &QPushButton::clicked, this, [this] { newItem(true); });
    connect(edit_, &QPushButton::clicked, this, &LogicTestDialog::editItem);
    connect(delete_, &QPushButton::clicked, this, &LogicTestDialog::deleteItem);
    connect(export_, &QPushButton::clicked, this, &LogicTestDialog::exportItems);
    connect(import_, &QPushButton::clicked, this, &LogicTestDialog::importItems);
    connect(test_, &QPushButton::clicked, this, &LogicTestDialog::startTest);
    connect(find_, &QPushButton::clicked, this, &LogicTestDialog::startFind);
    connect(stopButton_, &QPushButton::clicked, this, &LogicTestDialog::stop);
    connect(back_, &QPushButton::clicked, this, &QDialog::reject);
    // A click stores the supply in item_, the copy TEST runs.
    connect(supply_, &QButtonGroup::idClicked, this, [this](int) { storeSupply(); });

    // Selecting entry 0 enables DELETE and EDIT for a user entry; the next two lines switch them
    // off anyway.
    loadLists();
    if (lists_.size() > 0) select(0);
    delete_->setEnabled(false);
    edit_->setEnabled(false);
}

// Sets stop_ so a running worker ends after its current line, and joins it before the members it
// uses are destroyed.
LogicTestDialog::~LogicTestDialog() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

// Joins the worker, then processes events so the queued results it posted reach the widgets.
void LogicTestDialog::waitForRun() {
    if (worker_.joinable()) worker_.join();
    QCoreApplication::processEvents();
}

// A run in progress keeps the window open.
void LogicTestDialog::closeEvent(QCloseEvent* e) {
    if (running_) {
        e->ignore();  // BACK is disabled while a run goes on
        return;
    }
    QDialog::closeEvent(e);
}

// BACK and Escape both end here; nothing closes during a run, and the end-of-transaction result is
// not checked.
void LogicTestDialog::reject() {
    if (running_) return;
    // The tester leaves the socket unpowered.
    if (ctx_.link && ctx_.link->transport().connected()) (void)ctx_.link->endTransaction();
    QDialog::reject();
}

// Each list's damage is reported in its own warning; a refused list gives no entries.
void LogicTestDialog::loadLists() {
    lists_ = logictest::loadLists(ctx_.builtInList, ctx_.userList);
    if (lists_.builtInError) QMessageBox::warning(this, windowTitle(), QString::fromStdString(lists_.builtInError.message(ctx_.language)));
    if (lists_.userError) QMessageBox::warning(this, windowTitle(), QString::fromStdString(lists_.userError.message(ctx_.language)));
    // Blocks currentRowChanged while the list is refilled so showItem never runs on a stale index.
    const QSignalBlocker block(list_);
    list_->clear();
    for (size_t i = 0; i < lists_.size(); ++i) list_->addItem(QString::fromStdString(lists_.entryText(i)));
    // No entry is current until select is called again.
    current_ = -1;
}

// Positions outside the list are ignored.
void LogicTestDialog::select(long position) {
    if (position < 0 || size_t(position) >= lists_.size()) return;
    {
        // Signals are blocked so showItem runs once, below, and not also through
        // currentRowChanged.
        const QSignalBlocker block(list_);
        list_->clearSelection();
        list_->setCurrentRow(int(position));
        list_->item(int(position))->setSelected(true);
    }
    list_->scrollToItem(list_->item(int(position)));
    showItem(position);
}

// item_ is the dialog's own copy of the entry, so supply changes and test runs never alter the
// list itself.
void LogicTestDialog::showItem(long position) {
    current_ = position;
    item_ = lists_.item(size_t(position));
    fillTable(item_);
    if (QAbstractButton* b = supply_->button(item_.supply)) b->setChecked(true);
    // The diagram keeps a pointer to item_, which lives as long as the dialog.
    diagram_->setItem(&item_);
    const bool user = lists_.isUser(size_t(position));
    delete_->setEnabled(user);
    edit_->setEnabled(user);
    export_->setEnabled(user);
    test_->setEnabled(true);
}

// Column 0 is Result, 1 is LINE and pin p is column p + 1, the same numbering as the mask bits, so
// setRow can colour column col from bit col. A 14-pin item gives 16 columns.
void LogicTestDialog::fillTable(const LogicItem& item) {
    table_->clear();
    table_->setColumnCount(2 + item.pins);
    QStringList heads{tr2(kResult), QStringLiteral("LINE")};
    for (unsigned p = 1; p <= item.pins; ++p) heads << QString::number(p);
    table_->setHorizontalHeaderLabels(heads);
    table_->setColumnWidth(0, kResultWidth);
    table_->setColumnWidth(1, kLineWidth);
    for (unsigned p = 1; p <= item.pins; ++p) table_->setColumnWidth(int(p) + 1, kPinWidth);
    table_->setRowCount(int(item.lines.size()) + 1);  // the last row is the summary
    for (size_t i = 0; i < item.lines.size(); ++i) {
        table_->setItem(int(i), 0, new QTableWidgetItem);
        // Numbers lines from 1 padded to four digits: index 2 shows "0003".
        table_->setItem(int(i), 1, new QTableWidgetItem(QString::asprintf("%.4d", int(i + 1))));
        for (unsigned p = 1; p <= item.pins; ++p) {
            const uint8_t code = item.lines[i].code(p);
            // A code above 8 shows the illegal-symbol text, which is Chinese in either language.
            const QString text = code <= kMaxSymbolCode ? QString(QChar(symbolChar(code)))
                                                        : QString::fromUtf8(kIllegalSymbol.zh);
            table_->setItem(int(i), int(p) + 1, new QTableWidgetItem(text));
        }
    }
    table_->setItem(int(item.lines.size()), 0, new QTableWidgetItem);
}

// Rows at or past the summary row are ignored. Each existing cell is red when its mask bit is set,
// else black; only column 0 gets the text.
void LogicTestDialog::setRow(size_t line, uint64_t mask, const QString& text) {
    if (int(line) >= table_->rowCount() - 1) return;
    const int row = int(line);
    for (int col = 0; col < table_->columnCount(); ++col) {
        QTableWidgetItem* it = table_->item(row, col);
        if (!it) continue;
        it->setForeground((mask >> col) & 1 ? kRed : QColor(Qt::black));
    }
    if (QTableWidgetItem* r = table_->item(row, 0)) r->setText(text);
}

// Creates the summary cell when missing, colours it red for a nonzero mask and scrolls it into
// view.
void LogicTestDialog::setSummary(uint64_t mask, const QString& text) {
    const int row = table_->rowCount() - 1;
    if (row < 0) return;
    if (!table_->item(row, 0)) table_->setItem(row, 0, new QTableWidgetItem);
    table_->item(row, 0)->setText(text);
    table_->item(row, 0)->setForeground(mask ? kRed : QColor(Qt::black));
    table_->scrollToItem(table_->item(row, 0));
}

void LogicTestDialog::logLine(const QString& text, bool isRed) {
    auto* it = new QListWidgetItem(text, log_);
    if (isRed) it->setForeground(kRed);
    log_->scrollToBottom();
}

void LogicTestDialog::search(const QString& text) {
    list_->clearSelection();
    // A negative result means no entry matched; the selection stays cleared and item_ unchanged.
    const long at = searchLists(lists_, text.toStdString());
    if (at < 0) {
        notFound_->setText(tr2(kNotFound));
        found_ = false;
        return;
    }
    select(at);
    notFound_->clear();
    found_ = true;
    test_->setEnabled(true);
}

void LogicTestDialog::storeSupply() {
    // With no button checked the id is -1 and item_ keeps its supply.
    if (supply_->checkedId() >= 0) item_.supply = uint8_t(supply_->checkedId());
}

// During a run every edit button is off and STOP is on; Auto Find also locks the list. Afterwards
// TEST comes back only after a TEST run; with an entry current the user-only buttons follow its
// list, otherwise only NEW and IMPORT return.
void LogicTestDialog::setRunning(bool running, bool find) {
    running_ = running;
    test_->setEnabled(!running && !find);
    find_->setEnabled(!running);
    back_->setEnabled(!running);
    stopButton_->setEnabled(running);
    list_->setEnabled(!(running && find));
    for (QPushButton* b : {new_, copy_, delete_, edit_, export_, import_})
        if (running) b->setEnabled(false);
    if (!running && current_ >= 0 && !find) {
        const bool user = lists_.isUser(size_t(current_));
        new_->setEnabled(true);
        copy_->setEnabled(true);
        import_->setEnabled(true);
        delete_->setEnabled(user);
        edit_->setEnabled(user);
        export_->setEnabled(user);
    } else if (!running) {
        new_->setEnabled(true);
        import_->setEnabled(true);
    }
}

void LogicTestDialog::startTest() {
    if (running_ || current_ < 0) return;
    if (!ctx_.link || !ctx_.link->transport().connected()) {
        QMessageBox::warning(this, windowTitle(), tr2(txt::Unavailable));
        return;
    }
    // 1. Clear every result cell and the summary row.
    for (int row = 0; row < table_->rowCount(); ++row) setRow(size_t(row), 0, QString());
    setSummary(0, QString());
    diagram_->setFailed(0);
    // 2. The supply chosen, then the worker.
    storeSupply();
    setRunning(true, false);
    // A finished worker must be joined before worker_ is reassigned; assigning to a joinable
    // std::thread terminates the program.
    if (worker_.joinable()) worker_.join();
    stop_ = false;
    const int loops = loops_->value();
    loopCount_->setText(tr2(kLoopDone).arg(0));
    // The worker gets its own copy, so clicks in the GUI thread during the run cannot change what
    // is tested.
    const LogicItem item = item_;
    worker_ = std::thread([this, item, loops] {
        // Posts progress and row results to the GUI thread; findRow keeps the empty default.
        struct Posting : RunObserver {
            LogicTestDialog* d;
            void progress(uint32_t pos, uint32_t total) override {
                QMetaObject::invokeMethod(d, [dd = d, pos, total] {
                    dd->progress_->setRange(0, int(total));
                    dd->progress_->setValue(int(pos));
                }, Qt::QueuedConnection);
            }
            void row(size_t line, uint64_t mask, const std::string& text) override {
                QMetaObject::invokeMethod(d, [dd = d, line, mask, t = QString::fromStdString(text)] { dd->setRow(line, mask, t); },
                                          Qt::QueuedConnection);
            }
        } obs;
        obs.d = this;
        PostingReporter rep(this, [this](QString t, bool r) { logLine(t, r); }, ctx_.language);
        RunOptions o;
        o.language = ctx_.language;
        o.algorithmFolder = ctx_.algorithmFolder;
        o.stop = &stop_;
        // Each loop is a full runTest; it ends after the chosen count, after a run that did not
        // pass, or on STOP.
        for (int run = 1; run <= loops; ++run) {
            TestResult t = runTest(*ctx_.link, item, o, obs, rep);
            const bool last = run == loops || !t.passed || stop_;
            // The result is copied into the queued call; the last one re-enables the controls.
            QMetaObject::invokeMethod(this, [this, t, run, last] { testFinished(t, run, last); }, Qt::QueuedConnection);
            if (last) break;
        }
    });
}

void LogicTestDialog::testFinished(const TestResult& t, int runs, bool last) {
    uint64_t failedPins = 0;
    // ORs every line's mask; bit 0 is dropped so the diagram gets only pin bits.
    for (uint64_t m : t.masks) failedPins |= m;
    diagram_->setFailed(failedPins & ~kLineFailed);
    setSummary(t.summaryMask, QString::fromStdString(t.summary));
    loopCount_->setText(tr2(kLoopDone).arg(runs));
    // Between loops only the summary, diagram and count change.
    if (!last) return;
    // Beeps when the final run did not pass, which includes a stop or a link error.
    if (!t.passed) QApplication::beep();
    progress_->setValue(0);
    setRunning(false, false);
}

void LogicTestDialog::startFind() {
    if (running_) return;
    if (!ctx_.link || !ctx_.link->transport().connected()) {
        QMessageBox::warning(this, windowTitle(), tr2(txt::Unavailable));
        return;
    }
    // The vector table becomes the two-column Auto Find table with no rows; findRow appends them.
    table_->clear();
    table_->setColumnCount(2);
    table_->setRowCount(0);
    table_->setHorizontalHeaderLabels({tr2(kResult), tr2(kItem)});
    table_->setColumnWidth(0, kFindResultWidth);
    table_->setColumnWidth(1, kFindItemWidth);
    diagram_->setFailed(0);
    setRunning(true, true);
    if (worker_.joinable()) worker_.join();
    stop_ = false;
    // The worker gets its own copy of both lists.
    const Lists lists = lists_;
    worker_ = std::thread([this, lists] {
        struct Posting : RunObserver {
            LogicTestDialog* d;
            void progress(uint32_t pos, uint32_t total) override {
                QMetaObject::invokeMethod(d, [dd = d, pos, total] {
                    dd->progress_->setRange(0, int(total));
                    dd->progress_->setValue(int(pos));
                }, Qt::QueuedConnection);
            }
            void findRow(const std::string& result, const std::string& item) override {
                QMetaObject::invokeMethod(d, [dd = d, r = QString::fromStdString(result), i = QString::fromStdString(item)] {
                    // Each row is appended at the end, in the order the worker posted them.
                    const int row = dd->table_->rowCount();
                    dd->table_->insertRow(row);
                    dd->table_->setItem(row, 0, new QTableWidgetItem(r));
                    dd->table_->setItem(row, 1, new QTableWidgetItem(i));
                }, Qt::QueuedConnection);
            }
        } obs;
        obs.d = this;
        PostingReporter rep(this, [this](QString t, bool r) { logLine(t, r); }, ctx_.language);
        RunOptions o;
        o.language = ctx_.language;
        o.algorithmFolder = ctx_.algorithmFolder;
        o.stop = &stop_;
        // No pin count is given, so the socket's contacts decide which items run.
        FindResult f = autoFind(*ctx_.link, lists, std::nullopt, o, obs, rep);
        QMetaObject::invokeMethod(this, [this, f] { findFinished(f); }, Qt::QueuedConnection);
    });
}

void LogicTestDialog::findFinished(const FindResult&) {
    // The table still holds Auto Find rows, so current_ is cleared and only NEW and IMPORT come
    // back.
    progress_->setValue(0);
    setRunning(false, true);
    // TEST waits for an entry to be picked, which brings its vectors back.
    test_->setEnabled(false);
    current_ = -1;
    list_->clearSelection();
}

void LogicTestDialog::newItem(bool copy) {
    // COPY needs a current entry; NEW starts from an empty model.
    if (copy && current_ < 0) return;
    // Storing the supply first lets a copy take the supply chosen on screen.
    storeSupply();
    VectorEditor model = copy ? VectorEditor::copyOf(item_) : VectorEditor();
    VectorEditorDialog editor(std::move(model), ctx_.userList, ctx_.language, this);
    if (editor.exec() != QDialog::Accepted) return;
    loadLists();
    // After the editor is accepted the lists are reread from disk and the last entry is selected.
    if (lists_.size() > 0) select(long(lists_.size() - 1));
}

void LogicTestDialog::editItem() {
    if (current_ < 0 || !lists_.isUser(size_t(current_))) return;
    storeSupply();
    const long at = current_;
    // User items are indexed after the built-in ones: with 300 built-in entries, position 302 is
    // user item 2.
    VectorEditorDialog editor(VectorEditor::edit(item_, size_t(at) - lists_.builtIn.items.size()), ctx_.userList,
                              ctx_.language, this);
    if (editor.exec() != QDialog::Accepted) return;
    loadLists();
    // The same position is selected again if the reloaded lists still reach it.
    if (size_t(at) < lists_.size()) select(at);
}

void LogicTestDialog::deleteItem() {
    if (current_ < 0 || !lists_.isUser(size_t(current_))) return;
    const QString text = QStringLiteral("%1\n%2").arg(QString::fromStdString(lists_.entryText(size_t(current_))), tr2(txt::DeleteAsk));
    if (QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
    const long at = current_;
    // A failure is shown, yet the lists are still reread so the dialog matches the file.
    ListResult r = deleteUserItem(ctx_.userList, size_t(at) - lists_.builtIn.items.size());
    if (!r) QMessageBox::warning(this, windowTitle(), QString::fromStdString(r.message(ctx_.language)));
    loadLists();
    // Selects the entry before the deleted one: deleting at 5 selects 4, deleting at 0 selects 0.
    if (lists_.size() > 0) select(std::max<long>(0, at - 1));
}

void LogicTestDialog::exportItems() {
    std::vector<size_t> chosen;
    // Selected built-in rows are skipped; user rows are turned into user-list indexes.
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->isSelected() && lists_.isUser(size_t(row)))
            chosen.push_back(size_t(row) - lists_.builtIn.items.size());
    if (chosen.empty()) {
        QMessageBox::information(this, windowTitle(), tr2(txt::ExportNone));
        return;
    }
    const QString name = QFileDialog::getSaveFileName(this, tr2(kExport), QString(), QStringLiteral("User file(*.lgc)"));
    if (name.isEmpty()) return;
    // The file actually written comes from exportFileName and is the path shown in the final
    // message.
    const auto file = exportFileName(name.toStdString());
    ListResult r = exportUserItems(ctx_.userList, chosen, file);
    if (!r) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(r.message(ctx_.language)));
        return;
    }
    QMessageBox::information(this, windowTitle(),
                             QStringLiteral("%1 %2:\n%3").arg(r.count).arg(tr2(txt::Exported), QString::fromStdString(file.string())));
}

void LogicTestDialog::importItems() {
    const QString name = QFileDialog::getOpenFileName(this, tr2(kImport), QString(), QStringLiteral("User file(*.LGC *.lgc)"));
    if (name.isEmpty()) return;
    ListResult r = importFile(ctx_.userList, name.toStdString());
    if (!r) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(r.message(ctx_.language)));
        return;
    }
    QMessageBox::information(this, windowTitle(), QStringLiteral("%1: %2").arg(tr2(txt::Imported)).arg(r.count));
    loadLists();
    // After an import the first user entry, at the built-in count, is selected.
    if (lists_.user.items.size() > 0) select(long(lists_.builtIn.items.size()));
}

}  // namespace brenvo::logictest::ui
