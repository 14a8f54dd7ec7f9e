/*
 * Drives a DeviceSearch from a Qt dialog. Each change to the search text, the full/fuzzy choice or
 * the type filter is passed to the search, which is rerun and then redrawn into the maker list,
 * the chip list and the match count. A maker click narrows only the chip list. While the lists are
 * refilled, filling_ is set, so the row-change signals from clear() and setCurrentRow() are not
 * taken as user choices. Select closes the dialog only when the search confirms a chip.
 */
#include "catalog/ui/select_device_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace brenvo::catalog::ui {

namespace {
constexpr Msg kTitle{"芯片选择", "Select Device"};
constexpr Msg kFull{"精准", "Full"};
constexpr Msg kFuzzy{"模糊", "Fuzzy"};
constexpr Msg kType{"芯片类型", "Type"};
constexpr Msg kMakers{"生产厂商", "Manufactory"};
constexpr Msg kChips{"芯片", "Device"};
constexpr Msg kTotal{"支持芯片总数:", "IC Total:"};
constexpr Msg kSelect{"选择", "Select"};
constexpr Msg kCancel{"取消", "Cancel"};
constexpr Msg kSearch{"查找:", "Search:"};
constexpr Msg kMatches{"找到 %1 个芯片", "%1 matches"};
constexpr Msg kSearchTip{"输入芯片名称的一部分；按 ↓ 进入芯片列表。",
                         "Type part of the chip's name; Down moves into the chip list."};

// Both std::string values from the catalogue and the UTF-8 texts picked from Msg pairs convert
// through the same name.
QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }
}  // namespace

SelectDeviceDialog::SelectDeviceDialog(const CatalogLibrary& catalogue, uint32_t mask,
                                       std::filesystem::path userChipFile, const SearchMemory& memory, int language,
                                       QWidget* parent)
    : QDialog(parent),
      catalogue_(catalogue),
      mask_(mask),
      search_(catalogue, mask, std::move(userChipFile)),
      language_(language) {
    setObjectName(QStringLiteral("selectDevice"));
    buildControls();
    retranslate();
    // Opening: the remembered text and filter, always an exact match.
    filling_ = true;
    // The remembered text is cut by utf8Prefix to kSearchTextMax, the same limit that setMaxLength
    // puts on the box.
    text_->setText(qs(std::string(utf8Prefix(memory.text, kSearchTextMax))));
    int category = memory.category;
    // A remembered category with no button, or one whose type is not offered (disabled), falls
    // back to category 0.
    if (QAbstractButton* b = categories_->button(category); !b || !b->isEnabled()) category = 0;
    categories_->button(category)->setChecked(true);
    full_->setChecked(true);
    filling_ = false;
    search_.setText(memory.text);
    search_.setCategory(category);
    search_.setExact(true);
    // This is the only run that uses the remembered list positions; every later change searches
    // from position 0.
    search(memory.positions);
    total_->setText(QString::number(search_.total()));
    text_->setFocus();
}

void SelectDeviceDialog::buildControls() {
    text_ = new QLineEdit(this);
    text_->setObjectName(QStringLiteral("searchText"));
    text_->setMaxLength(int(kSearchTextMax));
    // Down from the search box goes on into the chip list.
    text_->installEventFilter(this);
    full_ = new QRadioButton(this);
    full_->setObjectName(QStringLiteral("full"));
    // full_ and fuzzy_ are both children of the dialog, so auto-exclusion pairs them, apart from
    // the type buttons that sit in typeBox.
    fuzzy_ = new QRadioButton(this);
    fuzzy_->setObjectName(QStringLiteral("fuzzy"));

    auto* typeBox = new QGroupBox(this);
    typeBox->setObjectName(QStringLiteral("typeBox"));
    auto* typeLayout = new QVBoxLayout(typeBox);
    categories_ = new QButtonGroup(this);
    // Each button's id is its category value, so idClicked hands setCategory the value directly.
    // Types that are not offered get a hidden, disabled button, which the constructor's fallback
    // tests.
    for (const DeviceCategory& c : deviceCategories()) {
        auto* r = new QRadioButton(typeBox);
        r->setObjectName(QStringLiteral("type%1").arg(c.value));
        categories_->addButton(r, c.value);
        typeLayout->addWidget(r);
        r->setVisible(c.offered);
        r->setEnabled(c.offered);
    }
    typeLayout->addStretch(1);

    makers_ = new QListWidget(this);
    makers_->setObjectName(QStringLiteral("makers"));
    chips_ = new QListWidget(this);
    chips_->setObjectName(QStringLiteral("chips"));
    // Sorting stays off because list rows go straight to selectMaker and selectChip as indices
    // into the search's lists; a sorted view would select the wrong entry.
    for (QListWidget* l : {makers_, chips_}) {
        l->setSortingEnabled(false);
        l->setUniformItemSizes(true);
    }
    makers_->setMinimumWidth(160);
    chips_->setMinimumWidth(260);
    fullName_ = new QLabel(this);
    fullName_->setObjectName(QStringLiteral("makerFullName"));
    fullName_->setWordWrap(true);
    total_ = new QLabel(this);
    total_->setObjectName(QStringLiteral("total"));
    matches_ = new QLabel(this);
    matches_->setObjectName(QStringLiteral("matches"));

    auto* buttons = new QDialogButtonBox(this);
    auto* select = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    select->setObjectName(QStringLiteral("select"));
    select->setDefault(true);
    auto* cancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // accepted reaches the overridden accept below, which may keep the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &SelectDeviceDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SelectDeviceDialog::reject);

    auto* searchLabel = new QLabel(this);
    searchLabel->setObjectName(QStringLiteral("searchLabel"));
    searchLabel->setBuddy(text_);
    auto* makersLabel = new QLabel(this);
    makersLabel->setObjectName(QStringLiteral("makersLabel"));
    makersLabel->setBuddy(makers_);
    auto* chipsLabel = new QLabel(this);
    chipsLabel->setObjectName(QStringLiteral("chipsLabel"));
    chipsLabel->setBuddy(chips_);
    auto* totalLabel = new QLabel(this);
    totalLabel->setObjectName(QStringLiteral("totalLabel"));

    auto* top = new QHBoxLayout;
    top->addWidget(searchLabel);
    top->addWidget(text_, 1);
    top->addWidget(full_);
    top->addWidget(fuzzy_);
    top->addSpacing(12);
    top->addWidget(matches_);
    auto* grid = new QGridLayout;
    grid->addWidget(typeBox, 0, 0, 2, 1);
    grid->addWidget(makersLabel, 0, 1);
    grid->addWidget(chipsLabel, 0, 2);
    grid->addWidget(makers_, 1, 1);
    grid->addWidget(chips_, 1, 2);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 3);
    grid->setRowStretch(1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(fullName_, 1);
    bottom->addWidget(totalLabel);
    bottom->addWidget(total_);
    bottom->addSpacing(16);
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(grid, 1);
    layout->addLayout(bottom);
    setTabOrder(text_, full_);
    setTabOrder(full_, fuzzy_);
    resize(760, 520);

    // textEdited fires only for user edits and not for the constructor's setText, so the opening
    // search is not repeated.
    connect(text_, &QLineEdit::textEdited, this, [this](const QString& t) {
        search_.setText(t.toStdString());
        search({0, 0});
    });
    // Only full_ is watched: choosing Fuzzy unchecks Full and arrives here as false. Comparing
    // with exact() drops a toggle that changes nothing.
    connect(full_, &QRadioButton::toggled, this, [this](bool on) {
        if (filling_ || on == search_.exact()) return;
        search_.setExact(on);
        search({0, 0});
    });
    connect(categories_, &QButtonGroup::idClicked, this, [this](int id) {
        search_.setCategory(id);
        search({0, 0});
    });
    // Both row handlers are muted by filling_, since showMakers and showChips emit
    // currentRowChanged while they refill.
    connect(makers_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!filling_) makerClicked(row);
    });
    connect(chips_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!filling_) search_.selectChip(row);
    });
    connect(chips_, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
}

// The labels and buttons are found by the object names set in buildControls, so those names must
// stay in step with the ones used here.
void SelectDeviceDialog::retranslate() {
    const int l = language_;
    setWindowTitle(qs(kTitle.pick(l)));
    full_->setText(qs(kFull.pick(l)));
    fuzzy_->setText(qs(kFuzzy.pick(l)));
    findChild<QGroupBox*>(QStringLiteral("typeBox"))->setTitle(qs(kType.pick(l)));
    for (const DeviceCategory& c : deviceCategories()) categories_->button(c.value)->setText(qs(c.caption.pick(l)));
    findChild<QLabel*>(QStringLiteral("searchLabel"))->setText(qs(kSearch.pick(l)));
    text_->setToolTip(qs(kSearchTip.pick(l)));
    findChild<QLabel*>(QStringLiteral("makersLabel"))->setText(qs(kMakers.pick(l)));
    findChild<QLabel*>(QStringLiteral("chipsLabel"))->setText(qs(kChips.pick(l)));
    findChild<QLabel*>(QStringLiteral("totalLabel"))->setText(qs(kTotal.pick(l)));
    findChild<QPushButton*>(QStringLiteral("select"))->setText(qs(kSelect.pick(l)));
    findChild<QPushButton*>(QStringLiteral("cancel"))->setText(qs(kCancel.pick(l)));
}

// The search runs first, then both lists and the count are redrawn from its state. Any error it
// recorded is shown last, over the new results.
void SelectDeviceDialog::search(ListPositions remembered) {
    search_.run(remembered);
    showMakers();
    showChips();
    showMatchCount();
    if (auto e = search_.takeError()) showError(*e);
}

// The count asks the catalogue directly with the same text, category, mask and match kind, so it
// covers every maker rather than only the selected one. An unloaded catalogue counts 0.
void SelectDeviceDialog::showMatchCount() {
    const size_t n =
        catalogue_.loaded() ? catalogue_.search(searchText(search_.text()), search_.category(), mask_, search_.exact()).size() : 0;
    matches_->setText(qs(kMatches.pick(language_)).arg(n));
}

// Down in the search box moves into a non-empty chip list and selects the first chip if none is
// current, then consumes the key. Every other event goes on to QDialog.
bool SelectDeviceDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
        chips_->count() > 0) {
        if (chips_->currentRow() < 0) chips_->setCurrentRow(0);
        chips_->setFocus();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The current row and the first visible line both come from the search. The full-name label
// follows the selected maker.
void SelectDeviceDialog::showMakers() {
    filling_ = true;
    makers_->clear();
    for (const std::string& n : search_.makerNames()) makers_->addItem(qs(n));
    makers_->setCurrentRow(search_.makerPosition());
    // The count check is needed because item() gives null on an empty list.
    if (makers_->count() > 0) makers_->scrollToItem(makers_->item(search_.makerTopLine()), QAbstractItemView::PositionAtTop);
    fullName_->setText(qs(search_.makerFullName()));
    filling_ = false;
}

void SelectDeviceDialog::showChips() {
    filling_ = true;
    chips_->clear();
    for (const std::string& n : search_.chipNames()) chips_->addItem(qs(n));
    chips_->setCurrentRow(search_.chipPosition());
    if (chips_->count() > 0) chips_->scrollToItem(chips_->item(search_.chipTopLine()), QAbstractItemView::PositionAtTop);
    filling_ = false;
}

// Only the chip list and the full name change; the maker list stays as the user clicked it.
void SelectDeviceDialog::makerClicked(int row) {
    search_.selectMaker(row);
    fullName_->setText(qs(search_.makerFullName()));
    showChips();
    if (auto e = search_.takeError()) showError(*e);
}

void SelectDeviceDialog::showError(const Msg& m) { QMessageBox::warning(this, windowTitle(), qs(m.pick(language_))); }

// confirm decides the outcome: either a chip to hand back, or nothing, with error filled only when
// there is something to tell.
void SelectDeviceDialog::accept() {
    Msg error{};
    auto choice = search_.confirm(&error);
    if (!choice) {
        if (error.en) showError(error);
        return;  // nothing selected, or the user chip file failed: the dialog stays
    }
    choice_ = choice;
    QDialog::accept();
}

// Text and category are kept whether or not a chip was confirmed; positions are kept only with a
// confirmed choice and otherwise stay at their defaults.
SearchMemory SelectDeviceDialog::memory() const {
    SearchMemory m;
    m.category = search_.category();
    m.text = search_.text();
    if (choice_) m.positions = choice_->positions;
    return m;
}

}  // namespace brenvo::catalog::ui
