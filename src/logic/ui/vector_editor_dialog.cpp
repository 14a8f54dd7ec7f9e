/*
 * Edits one logic item's name, pin count, supply and vector lines, with all rules and storage left
 * to the VectorEditor model. The dialog keeps one drop-down per pin laid around a drawn package
 * and a read-only table of the model's lines. Clicking a row copies it into the drop-downs; New,
 * Modify and Delete send the drop-down contents back to the model and then rebuild the table from
 * it. Changing the pin count rebuilds both the drop-downs and the table, and Save writes to the
 * user list and closes only when the model accepts.
 */
#include "logic/ui/vector_editor_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "logic/texts.h"

namespace brenvo::logictest::ui {

namespace {
constexpr Msg kModel{"芯片型号:", "IC Model:"};
constexpr Msg kPins{"引脚数:", "Pins Counter:"};
constexpr Msg kVcc{"VCC 电压:", "VCC Voltage:"};
constexpr Msg kTable{"测试向量", "Vector Table"};
constexpr Msg kPinSet{"引脚向量设置", "Pins Vector Set"};
constexpr Msg kNewLine{"新增行", "New Line"};
constexpr Msg kModify{"修改行", "Modify Line"};
constexpr Msg kDeleteLine{"删除行", "Delete Line"};
constexpr Msg kBack{"返回", "Back"};
// Column widths in pixels for the line-number column and each pin column.
constexpr int kLineWidth = 50, kPinWidth = 30;
}  // namespace

QString VectorEditorDialog::tr2(const Msg& m) const { return QString::fromUtf8(m.pick(language_)); }

VectorEditorDialog::VectorEditorDialog(VectorEditor model, std::filesystem::path userList, int language, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), userList_(std::move(userList)), language_(language) {
    setObjectName(QStringLiteral("vectorEditorDialog"));
    const bool editing = model_.mode() == VectorEditor::Mode::Edit;
    setWindowTitle(tr2(editing ? txt::EditCaption : txt::NewCaption));

    name_ = new QLineEdit(QString::fromStdString(model_.item().name), this);
    // The field accepts one character fewer than kNameField.
    name_->setMaxLength(int(kNameField) - 1);
    name_->setEnabled(model_.nameChangeable());
    pins_ = new QComboBox(this);
    for (unsigned p = kMinPins; p <= kMaxPins; p += 2) pins_->addItem(QString::number(p));
    // The combo lists every second pin count from kMinPins, so a count of kMinPins + 4 is index 2.
    pins_->setCurrentIndex(int(model_.item().pins - kMinPins) / 2);
    pins_->setEnabled(model_.pinsChangeable());
    supply_ = new QComboBox(this);
    // The combo index is used directly as the supply code in both directions.
    for (uint8_t i = 0; i < kSupplyCount; ++i) supply_->addItem(QString::fromLatin1(supplyLabel(i)));
    supply_->setCurrentIndex(model_.item().supply);

    auto* tableBox = new QGroupBox(tr2(kTable), this);
    table_ = new QTableWidget(tableBox);
    // Cells are never edited in place; lines change only through the buttons and the model.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    (new QVBoxLayout(tableBox))->addWidget(table_);

    auto* pinBox = new QGroupBox(tr2(kPinSet), this);
    pinArea_ = new QWidget(pinBox);
    pinGrid_ = new QGridLayout(pinArea_);
    (new QVBoxLayout(pinBox))->addWidget(pinArea_);

    newLine_ = new QPushButton(tr2(kNewLine), this);
    modify_ = new QPushButton(tr2(kModify), this);
    delete_ = new QPushButton(tr2(kDeleteLine), this);
    save_ = new QPushButton(tr2(editing ? txt::SaveEdit : txt::SaveNew), this);
    back_ = new QPushButton(tr2(kBack), this);
    // Modify and Delete stay off until a row is clicked, since both act on the selected row.
    modify_->setEnabled(false);
    delete_->setEnabled(false);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(tr2(kModel), this), 0, 0);
    fields->addWidget(name_, 0, 1);
    fields->addWidget(new QLabel(tr2(kPins), this), 1, 0);
    fields->addWidget(pins_, 1, 1);
    fields->addWidget(new QLabel(tr2(kVcc), this), 2, 0);
    fields->addWidget(supply_, 2, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {newLine_, modify_, delete_}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(back_);
    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addWidget(pinBox, 1);
    auto* main = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addWidget(tableBox, 1);
    main->addLayout(top, 1);
    main->addLayout(buttons);
    resize(1000, 640);

    connect(pins_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // When the model refuses the count, the drop-downs and table keep their old layout.
        if (!model_.setPins(kMinPins + 2 * unsigned(index))) return;
        rebuildPins();
        fillTable();
    });
    connect(supply_, &QComboBox::currentIndexChanged, this, [this](int index) { model_.setSupply(uint8_t(index)); });
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) { rowClicked(row); });
    connect(newLine_, &QPushButton::clicked, this, &VectorEditorDialog::newLine);
    connect(modify_, &QPushButton::clicked, this, &VectorEditorDialog::modifyLine);
    connect(delete_, &QPushButton::clicked, this, &VectorEditorDialog::deleteLine);
    connect(save_, &QPushButton::clicked, this, &VectorEditorDialog::save);
    connect(back_, &QPushButton::clicked, this, &QDialog::reject);
    // Pins first: fillTable reads the same model item, and rebuildPins creates the drop-downs it
    // relies on.
    rebuildPins();
    fillTable();
}

// One drop-down per pin around a drawn package: pins 1..N/2 down the left
// side, N/2+1..N up the right side.
void VectorEditorDialog::rebuildPins() {
    // Emptying the grid removes the labels and the body frame as well as the old drop-downs.
    for (QComboBox* b : boxes_) b->deleteLater();
    boxes_.clear();
    while (QLayoutItem* it = pinGrid_->takeAt(0)) {
        if (it->widget()) it->widget()->deleteLater();
        delete it;
    }
    const unsigned n = model_.item().pins;
    for (unsigned p = 1; p <= n; ++p) {
        auto* box = new QComboBox(pinArea_);
        box->setObjectName(QStringLiteral("pin%1").arg(p));
        // Each entry's index equals its symbol code, which fromBoxes and showLine rely on.
        for (uint8_t c = 0; c <= kMaxSymbolCode; ++c) box->addItem(QString(QChar(symbolChar(c))));
        boxes_.push_back(box);
        const bool left = p <= n / 2;
        const int row = left ? int(p) - 1 : int(n - p);
        auto* label = new QLabel(QString::number(p), pinArea_);
        if (left) {
            pinGrid_->addWidget(label, row, 0, Qt::AlignRight);
            pinGrid_->addWidget(box, row, 1);
        } else {
            pinGrid_->addWidget(box, row, 3);
            pinGrid_->addWidget(label, row, 4);
        }
    }
    auto* body = new QFrame(pinArea_);
    body->setFrameShape(QFrame::Box);
    body->setMinimumWidth(40);
    body->setStyleSheet(QStringLiteral("background: #2d2d2d;"));
    // The body spans all n / 2 rows in column 2, between the left label and box columns (0, 1) and
    // the right box and label columns (3, 4).
    pinGrid_->addWidget(body, 0, 2, int(n / 2), 1);
    // New drop-downs start from the model's template line.
    showLine(model_.templateLine());
}

void VectorEditorDialog::fillTable() {
    const LogicItem& item = model_.item();
    // clear drops the headers as well as the cells, so both are rebuilt for the current pin count.
    table_->clear();
    table_->setColumnCount(1 + item.pins);
    QStringList heads{QStringLiteral("LINE")};
    for (unsigned p = 1; p <= item.pins; ++p) heads << QString::number(p);
    table_->setHorizontalHeaderLabels(heads);
    table_->setColumnWidth(0, kLineWidth);
    for (unsigned p = 1; p <= item.pins; ++p) table_->setColumnWidth(int(p), kPinWidth);
    table_->setRowCount(int(item.lines.size()));
    for (size_t i = 0; i < item.lines.size(); ++i) {
        // Line numbers are zero-padded to four digits: row 0 shows "0001".
        table_->setItem(int(i), 0, new QTableWidgetItem(QString::asprintf("%.4d", int(i + 1))));
        for (unsigned p = 1; p <= item.pins; ++p)
            table_->setItem(int(i), int(p), new QTableWidgetItem(QString(QChar(symbolChar(item.lines[i].code(p))))));
    }
}

VectorLine VectorEditorDialog::fromBoxes() const {
    VectorLine l;
    // Box p - 1 holds pin p, and its index is taken as the symbol code.
    for (unsigned p = 1; p <= boxes_.size(); ++p) l.set(p, uint8_t(boxes_[p - 1]->currentIndex()));
    return l;
}

void VectorEditorDialog::showLine(const VectorLine& line) {
    for (unsigned p = 1; p <= boxes_.size(); ++p) {
        const uint8_t c = line.code(p);
        // Codes past kMaxSymbolCode have no drop-down entry and are shown as Ignore.
        boxes_[p - 1]->setCurrentIndex(c <= kMaxSymbolCode ? c : uint8_t(Sym::Ignore));
    }
}

void VectorEditorDialog::rowClicked(int row) {
    // A row of -1 or past the last line disables both buttons and leaves the drop-downs as they
    // are.
    const bool onRow = row >= 0 && size_t(row) < model_.item().lines.size();
    modify_->setEnabled(onRow);
    delete_->setEnabled(onRow);
    if (onRow) showLine(model_.item().lines[size_t(row)]);
}

void VectorEditorDialog::newLine() {
    // A refusal comes back as a message, which is shown; on refusal the table is left unchanged.
    if (auto refused = model_.addLine(fromBoxes())) {
        QMessageBox::warning(this, windowTitle(), tr2(*refused));
        return;
    }
    fillTable();
    // Selecting the new last row and passing it through rowClicked enables Modify and Delete and
    // loads that line into the drop-downs.
    const int last = int(model_.item().lines.size()) - 1;
    table_->selectRow(last);
    rowClicked(last);
}

void VectorEditorDialog::modifyLine() {
    const int row = table_->currentRow();
    // The model decides whether the row is valid; on refusal the table is not refreshed.
    if (!model_.modifyLine(size_t(row), fromBoxes())) return;
    fillTable();
    table_->selectRow(row);
}

void VectorEditorDialog::deleteLine() {
    const int row = table_->currentRow();
    if (row < 0 || !model_.deleteLine(size_t(row))) return;
    fillTable();
    // The table rebuild drops the selection, so both buttons wait for the next row click.
    modify_->setEnabled(false);
    delete_->setEnabled(false);
}

void VectorEditorDialog::save() {
    // The name field is read only when the model allows renaming; otherwise the item keeps its
    // name.
    if (model_.nameChangeable()) model_.setName(name_->text().toStdString());
    // On failure the model's message is shown in the dialog's language and the dialog stays open.
    ListResult r = model_.save(userList_);
    if (!r) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(r.message(language_)));
        return;
    }
    accept();
}

}  // namespace brenvo::logictest::ui
