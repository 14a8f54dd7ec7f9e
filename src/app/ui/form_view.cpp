/*
 * Lays out the main form: a scrolling left column of chip, interface, option and range controls,
 * and a right side that splits into the buffer pages above and the log below. Choices in the
 * controls go to the model, and the form then redraws the controls from the model's state. The
 * model calls back through the listener methods (buffersReplaced, chipApplied, controlsChanged and
 * the others), which lead to the show methods. Menu-level actions go out through the command
 * signal, and messages go out through notice. Captions and tooltips are keyed by control number in
 * captioned_ and are set again by relabel whenever the language changes.
 */
#include "app/ui/form_view.h"

#include "project/texts.h"

#include "config_editors/ui/config_panel.h"
#include "catalog/emmc_traits.h"
#include "emmc/ui/config_page.h"
#include "emmc/ui/options_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTabBar>
#include <QTextStream>
#include <QVBoxLayout>
#include <cstdio>

#include "app/ui/tooltips.h"
#include "app/view_texts.h"
#include "buffers/hex_editor.h"
#include "buffers/ui/hex_list_view.h"
#include "catalog/device_search.h"
#include "common/text.h"
#include "project/texts.h"

namespace brenvo::app::ui {

namespace {

// Command numbers emitted by the chip button and by the button beside it that shows recently used
// chips.
constexpr int kSelectIc = 1030, kRecent = 1203;
constexpr Msg kIcspVcc{"ICSP_VCC 供电", "ICSP_VCC Enable"};
constexpr Msg kBits8{"8 位", "8 Bits"};
constexpr Msg kBits16{"16 位", "16 Bits"};
constexpr Msg kEraseOtp{"擦除 OTP", "Erase OTP"};
constexpr Msg kNoChip{"（未选择芯片）", "(no chip selected)"};
constexpr Msg kLogTitle{"日志", "Log"};
constexpr Msg kConfigPlace{"配置面板", "Configuration"};
constexpr Msg kPageLater{"此页面将在后续版本中提供。", "This page arrives with a later version."};
constexpr Msg kStartLabel{"起始:", "Start:"};
constexpr Msg kEndLabel{"结束:", "End:"};
constexpr Msg kLogNotSaved{"日志无法保存：", "The log could not be saved: "};
constexpr Msg kLogSaved{"日志已保存到：", "Log saved to: "};

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

// Log colour for each kind of notice. Normal, and any kind not listed, is black.
QColor colourOf(Notice::Kind kind) {
    switch (kind) {
        case Notice::Kind::Error: return Qt::red;
        case Notice::Kind::Note: return Qt::magenta;
        case Notice::Kind::Highlight: return Qt::blue;
        case Notice::Kind::Normal: break;
    }
    return Qt::black;
}

// Uses the largest unit that divides the size exactly. For example, 2097152 gives "2 MB", 3072
// gives "3 KB" and 1500 gives "1500 B".
QString sizeText(uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return QStringLiteral("%1 MB").arg(bytes >> 20);
    if (bytes >= 1024 && bytes % 1024 == 0) return QStringLiteral("%1 KB").arg(bytes >> 10);
    return QStringLiteral("%1 B").arg(bytes);
}

}  // namespace

// The build order sets the top-to-bottom order of the left column. The listener is registered
// last, so model callbacks only arrive once every widget exists. The destructor removes it again.
FormView::FormView(AppCore& core, MainView& view, QWidget* parent) : QWidget(parent), core_(core), view_(view) {
    setObjectName(QStringLiteral("view"));
    // The controls column scrolls on small screens instead of squeezing the list.
    auto* controls = new QWidget;
    auto* left = new QVBoxLayout(controls);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(buildChipBox());
    left->addWidget(buildInterfaceBox());
    left->addWidget(buildOptionsBox());
    left->addWidget(buildRangeBox());
    auto* config = new QGroupBox(controls);
    config->setObjectName(QStringLiteral("configPanel"));
    config->setMinimumHeight(60);
    left->addWidget(config);
    left->addStretch(1);
    controls_ = controls;
    scroller_ = new QScrollArea(this);
    scroller_->setWidget(controls);
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    // The column is made wide enough for its controls; should it ever be
    // narrower, it scrolls rather than cutting them.
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Measured once here. It is measured again in showEvent once the fonts are final, and after
    // each change to the option panel.
    fitControls();

    auto* right = new QSplitter(Qt::Vertical, this);
    right->addWidget(buildBufferArea());
    right->addWidget(buildLogArea());
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 1);
    right->setChildrenCollapsible(false);

    // The user sets the column's width with the splitter; chip changes keep it.
    columns_ = new QSplitter(Qt::Horizontal, this);
    columns_->setObjectName(QStringLiteral("columns"));
    columns_->addWidget(scroller_);
    columns_->addWidget(right);
    // Only the right side grows with the window. The column keeps the width it was given until the
    // user drags the splitter.
    columns_->setStretchFactor(0, 0);
    columns_->setStretchFactor(1, 1);
    columns_->setChildrenCollapsible(false);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(columns_);
    // A file dropped anywhere on the window loads it; no text box takes the
    // drop as text instead.
    for (QLineEdit* e : findChildren<QLineEdit*>()) e->setAcceptDrops(false);
    view_.setListener(this);
}

FormView::~FormView() { view_.setListener(nullptr); }

// Creates a checkbox named "c" followed by its control number. It is registered in captioned_ for
// relabel and in toggles_ for showControls, and each click goes to checked() with that number.
QCheckBox* FormView::check(int control, QWidget* parent, Toggle ControlState::*toggle) {
    auto* c = new QCheckBox(parent);
    c->setObjectName(QStringLiteral("c%1").arg(control));
    captioned_[control] = c;
    toggles_.emplace_back(c, toggle);
    connect(c, &QCheckBox::clicked, this, [this, control](bool on) { checked(control, on); });
    return c;
}

QWidget* FormView::buildChipBox() {
    chipBox_ = new QGroupBox;
    chipBox_->setObjectName(QStringLiteral("chipBox"));
    // The number keys the caption table row used by relabel.
    captioned_[1274] = chipBox_;
    chipButton_ = new QPushButton(chipBox_);
    chipButton_->setObjectName(QStringLiteral("chipButton"));
    QFont bold = chipButton_->font();
    bold.setBold(true);
    chipButton_->setFont(bold);
    chipButton_->setMinimumHeight(32);
    recentButton_ = new QPushButton(QStringLiteral("V"), chipBox_);
    recentButton_->setObjectName(QStringLiteral("recentButton"));
    recentButton_->setFixedWidth(28);
    recentButton_->setMinimumHeight(32);
    // These buttons only emit commands; choosing a chip happens outside the form.
    connect(chipButton_, &QPushButton::clicked, this, [this] { emit command(kSelectIc); });
    connect(recentButton_, &QPushButton::clicked, this, [this] { emit command(kRecent); });
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(chipButton_, 1);
    row->addWidget(recentButton_);

    auto* info = new QFormLayout;
    auto label = [&](int control) {
        auto* l = new QLabel(chipBox_);
        captioned_[control] = l;
        return l;
    };
    typeText_ = new QLabel(chipBox_);
    sizeText_ = new QLabel(chipBox_);
    sizeText_->setObjectName(QStringLiteral("sizeText"));
    checksumText_ = new QLabel(chipBox_);
    checksumText_->setObjectName(QStringLiteral("checksumText"));
    timeText_ = new QLabel(chipBox_);
    info->addRow(label(1277), typeText_);
    // Kept separately because showChip switches this caption between the chip size and the project
    // description.
    sizeCaption_ = label(1135);
    info->addRow(sizeCaption_, sizeText_);
    info->addRow(label(1034), checksumText_);
    info->addRow(label(1133), timeText_);
    // The chip facts, or the open project's name, description and time.
    infoBox_ = new QGroupBox(chipBox_);
    infoBox_->setObjectName(QStringLiteral("infoBox"));
    captioned_[1126] = infoBox_;
    infoBox_->setFlat(true);
    info->setContentsMargins(0, 2, 0, 0);
    info->setVerticalSpacing(1);
    infoBox_->setLayout(info);
    // Red notice shown only while the open project is protected; showChip controls its visibility.
    protected_ = new QLabel(chipBox_);
    protected_->setObjectName(QStringLiteral("protected"));
    protected_->setStyleSheet(QStringLiteral("color: red"));
    protected_->hide();
    captioned_[1136] = protected_;

    auto* box = new QVBoxLayout(chipBox_);
    box->addLayout(row);
    box->addWidget(infoBox_);
    box->addWidget(protected_);
    return chipBox_;
}

QWidget* FormView::buildInterfaceBox() {
    auto* g = new QGroupBox;
    captioned_[1276] = g;
    zif_ = new QRadioButton(g);
    zif_->setObjectName(QStringLiteral("zif"));
    captioned_[1290] = zif_;
    icsp_ = new QRadioButton(g);
    icsp_->setObjectName(QStringLiteral("icsp"));
    captioned_[1291] = icsp_;
    icspVcc_ = new QCheckBox(g);
    icspVcc_->setObjectName(QStringLiteral("icspVcc"));
    bits8_ = new QRadioButton(g);
    bits8_->setObjectName(QStringLiteral("bits8"));
    bits16_ = new QRadioButton(g);
    bits16_->setObjectName(QStringLiteral("bits16"));
    vccLabel_ = new QLabel(g);
    vccLimit_ = new QComboBox(g);
    vccLimit_->setObjectName(QStringLiteral("vccLimit"));
    vccLabel_->setBuddy(vccLimit_);
    // The limit names come from the list in their given order, so an item's index is the value
    // passed to setVccLimit.
    for (const char* v : lists::vccLimits()) vccLimit_->addItem(QString::fromLatin1(v));
    auto* ifaceGroup = new QButtonGroup(g);
    ifaceGroup->addButton(zif_);
    ifaceGroup->addButton(icsp_);
    auto* bitsGroup = new QButtonGroup(g);
    bitsGroup->addButton(bits8_);
    bitsGroup->addButton(bits16_);
    // Starting state until a chip is selected. showControls leaves these untouched while there is
    // no chip.
    zif_->setChecked(true);
    icspVcc_->setEnabled(false);
    bits8_->setEnabled(false);
    bits16_->setEnabled(false);
    // Each button is paired with its ControlState member, which gives showControls the button's
    // visibility, enabled state and checked state.
    toggles_.insert(toggles_.end(), {{zif_, &ControlState::zif},
                                     {icsp_, &ControlState::icsp},
                                     {icspVcc_, &ControlState::icspVcc},
                                     {bits8_, &ControlState::bits8},
                                     {bits16_, &ControlState::bits16}});
    // Every choice goes to the model; the controls then show what it decided.
    connect(zif_, &QRadioButton::clicked, this, [this] {
        view_.chooseZif();
        showControls();
    });
    connect(icsp_, &QRadioButton::clicked, this, [this] {
        // Choosing ICSP may return a note for the user. It is sent as a Note notice after the
        // controls show the result.
        const std::string note = view_.chooseIcsp();
        showControls();
        if (!note.empty()) emit notice(qs(note), Notice::Kind::Note);
    });
    connect(icspVcc_, &QCheckBox::clicked, this, [this](bool on) {
        view_.setIcspVcc(on);
        showControls();
    });
    connect(bits8_, &QRadioButton::clicked, this, [this] {
        view_.setWordMode(false);
        showControls();
    });
    connect(bits16_, &QRadioButton::clicked, this, [this] {
        view_.setWordMode(true);
        showControls();
    });
    // The model may change or refuse the index. The box is set back to the model's value, with
    // signals blocked while it is set.
    connect(vccLimit_, &QComboBox::activated, this, [this](int i) {
        view_.setVccLimit(i);
        QSignalBlocker b(vccLimit_);
        vccLimit_->setCurrentIndex(view_.vccLimit());
    });

    auto* grid = new QGridLayout(g);
    grid->addWidget(zif_, 0, 0);
    grid->addWidget(icsp_, 0, 1);
    grid->addWidget(icspVcc_, 1, 0, 1, 2);
    grid->addWidget(bits8_, 2, 0);
    grid->addWidget(bits16_, 2, 1);
    grid->addWidget(vccLabel_, 3, 0);
    grid->addWidget(vccLimit_, 3, 1);
    return g;
}

QWidget* FormView::buildOptionsBox() {
    auto* g = new QGroupBox;
    captioned_[1278] = g;
    // Rows below the grid take no room while hidden.
    auto* column = new QVBoxLayout(g);
    auto* grid = new QGridLayout;
    column->addLayout(grid);
    // Eight options placed two to a row. Pair i goes to row i/2, column i%2, so index 5
    // (autoSerial) lands in row 2, column 1.
    const std::pair<int, Toggle ControlState::*> boxes[] = {
        {1400, &ControlState::eraseBefore},      {1405, &ControlState::verifyAfter},
        {1423, &ControlState::skipBlank},        {1434, &ControlState::blankCheckBefore},
        {1443, &ControlState::checkId},          {1436, &ControlState::autoSerial},
        {1422, &ControlState::pinDetect},        {1417, &ControlState::eraseOtp}};
    int i = 0;
    for (const auto& [control, toggle] : boxes) {
        grid->addWidget(check(control, g, toggle), i / 2, i % 2);
        ++i;
    }
    // Erase OTP starts hidden. Once a chip is selected, showControls shows it when the model says
    // so.
    captioned_.at(1417)->hide();
    // These three sit in the column below the grid. While hidden they take no space, unlike an
    // empty grid cell.
    auto* unprotect = check(1092, g, &ControlState::unprotectBefore);
    auto* protect = check(1093, g, &ControlState::protectAfter);
    auto* encrypt = check(7274, g, &ControlState::encryptChip);
    unprotect->hide();
    protect->hide();
    encrypt->hide();
    column->addWidget(unprotect);
    column->addWidget(protect);
    column->addWidget(encrypt);
    column->addWidget(buildOptionPanel());
    return g;
}

// Adds a label and combo box row to the option panel. Choosing an item calls the given MainView
// member with its index, then redraws the panel from the model. The label's text is set later by
// showOptionPanel.
QComboBox* FormView::choice(QGridLayout* grid, int row, const char* name, void (MainView::*choose)(int)) {
    auto* label = new QLabel(optionPanel_);
    auto* box = new QComboBox(optionPanel_);
    box->setObjectName(QString::fromLatin1(name));
    label->setBuddy(box);
    grid->addWidget(label, row, 0);
    grid->addWidget(box, row, 1);
    connect(box, &QComboBox::activated, this, [this, choose](int index) {
        (view_.*choose)(index);
        showOptionPanel();
    });
    return box;
}

QWidget* FormView::buildOptionPanel() {
    optionPanel_ = new QWidget;
    optionPanel_->setObjectName(QStringLiteral("optionPanel"));
    auto* grid = new QGridLayout(optionPanel_);
    grid->setContentsMargins(0, 4, 0, 0);
    struct Row {
        std::optional<ChoiceList> OptionPanel::*list;
        const char* name;
        void (MainView::*choose)(int);
    };
    // Each row links an optional list in OptionPanel to the MainView member that applies a choice
    // from it. A row with no list stays hidden.
    const Row rows[] = {{&OptionPanel::clock, "clock", &MainView::chooseClock},
                        {&OptionPanel::ioMode, "ioMode", &MainView::chooseIoMode},
                        {&OptionPanel::vpp, "vpp", &MainView::chooseVpp},
                        {&OptionPanel::vddWrite, "vddWrite", &MainView::chooseVddWrite},
                        {&OptionPanel::vccVerify, "vccVerify", &MainView::chooseVccVerify},
                        {&OptionPanel::pulse, "pulse", &MainView::choosePulse}};
    int r = 0;
    for (const Row& row : rows) {
        QComboBox* box = choice(grid, r++, row.name, row.choose);
        // r has already moved past the new row, so the row's label is read back from position r -
        // 1, column 0.
        panelLists_.push_back({row.list, qobject_cast<QLabel*>(grid->itemAtPosition(r - 1, 0)->widget()), box});
    }
    slaveLabel_ = new QLabel(optionPanel_);
    slaveAddress_ = new QLineEdit(optionPanel_);
    slaveAddress_->setObjectName(QStringLiteral("slaveAddress"));
    // At most two characters. The model checks the value when editing ends.
    slaveAddress_->setMaxLength(2);
    slaveLabel_->setBuddy(slaveAddress_);
    connect(slaveAddress_, &QLineEdit::editingFinished, this, [this] {
        view_.setSlaveAddress(slaveAddress_->text().toStdString());
        showOptionPanel();  // a refused address shows the one in force
    });
    grid->addWidget(slaveLabel_, r, 0);
    grid->addWidget(slaveAddress_, r++, 1);
    analyse_ = new QPushButton(optionPanel_);
    analyse_->setObjectName(QStringLiteral("analyseButton"));
    // Sent as command 8924; the analysis itself runs outside the form.
    connect(analyse_, &QPushButton::clicked, this, [this] { emit command(8924); });
    grid->addWidget(analyse_, r++, 0, 1, 2);
    hint_ = new QLabel(optionPanel_);
    hint_->setObjectName(QStringLiteral("optionHint"));
    hint_->setWordWrap(true);
    grid->addWidget(hint_, r, 0, 1, 2);
    // Hidden until showOptionPanel finds at least one item to show.
    optionPanel_->hide();
    return optionPanel_;
}

QWidget* FormView::buildRangeBox() {
    auto* g = new QGroupBox;
    captioned_[1279] = g;
    whole_ = new QRadioButton(g);
    whole_->setObjectName(QStringLiteral("wholeRange"));
    captioned_[1024] = whole_;
    part_ = new QRadioButton(g);
    part_->setObjectName(QStringLiteral("partRange"));
    captioned_[1023] = part_;
    // The range starts at the whole chip, with the address boxes greyed out until the model
    // enables them.
    whole_->setChecked(true);
    start_ = new QLineEdit(QStringLiteral("00000000"), g);
    start_->setObjectName(QStringLiteral("startAddress"));
    start_->setMaxLength(9);
    end_ = new QLineEdit(QStringLiteral("00000000"), g);
    end_->setObjectName(QStringLiteral("endAddress"));
    end_->setMaxLength(8);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::Monospace);
    start_->setFont(mono);
    end_->setFont(mono);
    start_->setEnabled(false);
    end_->setEnabled(false);
    toggles_.insert(toggles_.end(), {{whole_, &ControlState::wholeRange}, {part_, &ControlState::partRange}});
    connect(whole_, &QRadioButton::clicked, this, [this] {
        view_.chooseWholeRange();
        showControls();
    });
    connect(part_, &QRadioButton::clicked, this, [this] {
        view_.choosePartRange();
        showControls();
    });
    // Typing is checked against the chip's size, leaving an edit for order and alignment.
    connect(start_, &QLineEdit::textEdited, this,
            [this](const QString& t) { rangeMessage(view_.editStart(t.toStdString())); });
    connect(end_, &QLineEdit::textEdited, this,
            [this](const QString& t) { rangeMessage(view_.editEnd(t.toStdString())); });
    // Leaving a box runs the final checks on the address typed.
    connect(start_, &QLineEdit::editingFinished, this, [this] { rangeMessage(view_.leaveStart()); });
    connect(end_, &QLineEdit::editingFinished, this, [this] { rangeMessage(view_.leaveEnd()); });

    auto* startLabel = new QLabel(g);
    startLabel->setObjectName(QStringLiteral("startLabel"));
    startLabel->setBuddy(start_);
    auto* endLabel = new QLabel(g);
    endLabel->setObjectName(QStringLiteral("endLabel"));
    endLabel->setBuddy(end_);
    auto* grid = new QGridLayout(g);
    grid->addWidget(whole_, 0, 0);
    grid->addWidget(part_, 0, 1);
    grid->addWidget(startLabel, 1, 0);
    grid->addWidget(start_, 1, 1);
    grid->addWidget(endLabel, 2, 0);
    grid->addWidget(end_, 2, 1);
    return g;
}

QWidget* FormView::buildBufferArea() {
    auto* area = new QWidget;
    tabs_ = new QTabBar(area);
    tabs_->setObjectName(QStringLiteral("bufferTabs"));
    tabs_->setExpanding(false);
    // A tab the user picks is sent to the model, which may refuse it; see tabChosen.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) { tabChosen(i); });
    pages_ = new QStackedWidget(area);
    hex_ = new buffers::ui::HexListView(pages_);
    // The list and the editor both work on the model's buffers. The editor keeps the edit history
    // that is reset whenever the buffers change from outside.
    hex_->setBuffers(&view_.buffers());
    editor_ = std::make_unique<buffers::HexEditor>(view_.buffers());
    // The editor asks this gate before editing and gets true while the open project is protected.
    editor_->setLockedGate([this] { return view_.protectedProject(); });
    hex_->setEditor(editor_.get());
    hex_->setLanguage(core_.language());
    connect(hex_, &buffers::ui::HexListView::changed, this, [this] { showChecksum(); });
    connect(hex_, &buffers::ui::HexListView::message, this,
            [this](const QString& text) { emit notice(text, Notice::Kind::Error); });
    connect(hex_, &buffers::ui::HexListView::status, this, &FormView::status);
    // Context menu commands are passed on as form commands. Only the two clear items are
    // renumbered to the menu's own numbers.
    connect(hex_, &buffers::ui::HexListView::command, this, [this](int c) {
        // The context menu's clear items are the menu's commands.
        switch (c) {
            case 32820: c = int(cmd::ClearCurrent); break;
            case 32821: c = int(cmd::ClearAll); break;
            default: break;
        }
        emit command(c);
    });
    pageText_ = new QLabel(pages_);
    pageText_->setObjectName(QStringLiteral("pageText"));
    pageText_->setAlignment(Qt::AlignCenter);
    pageText_->setFrameShape(QFrame::StyledPanel);
    // Keeps at least three text lines of the hex list visible when the splitter shrinks it.
    hex_->setMinimumHeight(hex_->fontMetrics().height() * 3);
    pages_->addWidget(hex_);
    pages_->addWidget(pageText_);
    auto* panel = new config_editors::ui::ConfigPanel(view_, pages_);
    // A configuration edit changes buffer contents, so the hex list is redrawn.
    connect(panel, &config_editors::ui::ConfigPanel::changed, this, [this] { hex_->refresh(); });
    connect(panel, &config_editors::ui::ConfigPanel::message, this,
            [this](const QString& text) { emit notice(text, Notice::Kind::Error); });
    configPage_ = panel;
    // The stack holds the hex list, the placeholder text and the configuration panel.
    // showCurrentTab picks one of them, or the eMMC pages when they exist.
    pages_->addWidget(configPage_);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tabs_);
    layout->addWidget(pages_, 1);
    layout->addWidget(buildFileBoxes());
    return area;
}

QWidget* FormView::buildFileBoxes() {
    auto* w = new QWidget;
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(0, 4, 0, 0);
    grid->setVerticalSpacing(2);
    auto row = [&](int r, int caption, int button, QLineEdit*& edit, const char* name) {
        auto* l = new QLabel(w);
        captioned_[caption] = l;
        edit = new QLineEdit(w);
        edit->setObjectName(QString::fromLatin1(name));
        l->setBuddy(edit);
        auto* b = new QPushButton(w);
        captioned_[button] = b;
        // The button number tells the two rows apart: 1263 chooses a file to load, and any other
        // number chooses a file to save to.
        const bool source = button == 1263;
        connect(b, &QPushButton::clicked, this, [this, source] { source ? chooseSourceFile() : chooseTargetFile(); });
        grid->addWidget(l, r, 0);
        grid->addWidget(edit, r, 1);
        grid->addWidget(b, r, 2);
    };
    row(0, 1262, 1263, sourceFile_, "sourceFile");
    row(1, 1264, 1271, targetFile_, "targetFile");
    captioned_.at(1263)->setObjectName(QStringLiteral("chooseSource"));
    captioned_.at(1271)->setObjectName(QStringLiteral("chooseTarget"));
    return w;
}

QWidget* FormView::buildLogArea() {
    auto* g = new QGroupBox;
    g->setObjectName(QStringLiteral("logBox"));
    log_ = new QListWidget(g);
    log_->setObjectName(QStringLiteral("log"));
    log_->setUniformItemSizes(true);
    clearLog_ = new QPushButton(g);
    clearLog_->setObjectName(QStringLiteral("clearLog"));
    saveLog_ = new QPushButton(g);
    saveLog_->setObjectName(QStringLiteral("saveLog"));
    // Clearing and saving go out as commands 1241 and 1242 rather than acting here.
    connect(clearLog_, &QPushButton::clicked, this, [this] { emit command(1241); });
    connect(saveLog_, &QPushButton::clicked, this, [this] { emit command(1242); });
    // Small minimums: on a small screen (or at a large scale) the window
    // must still fit with a chip's tabs shown; the splitter gives room back.
    log_->setMinimumHeight(log_->fontMetrics().height() * 2 + 2 * log_->frameWidth());
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(2);
    buttons->addWidget(clearLog_);
    buttons->addWidget(saveLog_);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(g);
    layout->setContentsMargins(4, 2, 4, 4);
    layout->addWidget(log_, 1);
    layout->addLayout(buttons);
    return g;
}

// ---- labels ------------------------------------------------------------------

QString FormView::caption(int control) const {
    // Finds the caption table row for the control and takes the column for the current language. A
    // control with no row gets an empty caption.
    const auto col = size_t(columnOf(core_.language()));
    for (const CaptionRow& r : core_.captionTable())
        if (r.control == control) return qs(r.text[col]);
    return {};
}

void FormView::relabel() {
    const int lang = core_.language();
    view_.setLanguage(lang);
    if (hex_) hex_->setLanguage(lang);
    // The widget's type decides which setter takes the caption: group box title, button text or
    // label text.
    for (auto& [control, w] : captioned_) {
        const QString text = caption(control);
        if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
        else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
    }
    icspVcc_->setText(qs(kIcspVcc.pick(lang)));
    bits8_->setText(qs(kBits8.pick(lang)));
    bits16_->setText(qs(kBits16.pick(lang)));
    // The static cast relies on check() having created this widget as a checkbox.
    static_cast<QCheckBox*>(captioned_.at(1417))->setText(qs(kEraseOtp.pick(lang)));
    vccLabel_->setText(qs(viewtext::VccLimit.pick(lang)));
    saveLog_->setText(qs(viewtext::SaveLog.pick(lang)));
    clearLog_->setText(qs(viewtext::ClearLog.pick(lang)));
    findChild<QGroupBox*>(QStringLiteral("logBox"))->setTitle(qs(kLogTitle.pick(lang)));
    findChild<QGroupBox*>(QStringLiteral("configPanel"))->setTitle(qs(kConfigPlace.pick(lang)));
    findChild<QLabel*>(QStringLiteral("startLabel"))->setText(qs(kStartLabel.pick(lang)));
    findChild<QLabel*>(QStringLiteral("endLabel"))->setText(qs(kEndLabel.pick(lang)));
    protected_->setText(qs(viewtext::ProjectProtectedText.pick(lang)));
    pageText_->setText(qs(kPageLater.pick(lang)));
    // The eMMC pages are built with their texts in one language, so they are dropped. If they were
    // on screen, showCurrentTab builds them again in the new language.
    if (emmcPage_) {
        const bool shown = pages_->currentWidget() == emmcHolder_;
        dropEmmcPage();
        if (shown) showCurrentTab();
    }
    for (auto& [control, w] : captioned_)
        if (const Msg* tip = tooltipOf(control)) w->setToolTip(qs(tip->pick(lang)));
    // The chip button is not in captioned_, so it gets the tooltip of its command number
    // separately. The log buttons below also use their command numbers.
    chipButton_->setToolTip(qs(tooltipOf(1030)->pick(lang)));
    for (QWidget* w : {static_cast<QWidget*>(clearLog_), static_cast<QWidget*>(saveLog_)})
        w->setToolTip(qs(tooltipOf(w == clearLog_ ? 1241 : 1242)->pick(lang)));
    // Ends by redrawing the whole chip state, so every text depending on the language is renewed.
    showChip();
}

// ---- what the model tells ----------------------------------------------------

void FormView::buffersReplaced() {
    // New buffers make the old edit history invalid. The checksum is recomputed before the list
    // and the pane show it.
    editor_->reset();
    view_.buffers().recomputeChecksum();
    hex_->reload();
    showChecksum();
}

void FormView::configPanelRefresh() {
    // This cast is valid because configPage_ is always the ConfigPanel created in buildBufferArea.
    static_cast<config_editors::ui::ConfigPanel*>(configPage_)->refresh(core_.language());
}

void FormView::chipApplied() {
    // The old chip's eMMC pages are dropped, so emmcPage builds new ones for the new chip.
    // chipShown is emitted only after everything has been redrawn.
    dropEmmcPage();
    editor_->reset();
    configPanelRefresh();
    showChip();
    emit chipShown();
}

void FormView::controlsChanged() {
    showControls();
    showRange();
}

void FormView::rangeChanged() {
    showRange();
    showControls();
}

void FormView::checksumChanged() {
    // The buffers were changed outside the hex list (a chip was read): its
    // edit history no longer matches them.
    editor_->reset();
    hex_->refresh();
    showChecksum();
}

void FormView::tabChanged() { showCurrentTab(); }

// The eMMC options page is made for the selected chip when first shown, and
// made again after another selection or a change of language.
QWidget* FormView::emmcPage() {
    // The existing pages are reused and brought up to date; they are only rebuilt after
    // dropEmmcPage.
    if (emmcPage_) {
        emmcPage_->refresh();
        emmcConfig_->refresh();
        return emmcHolder_;
    }
    const auto& chip = view_.chip();
    emmc::ui::OptionsPageSetup setup;
    setup.sdCard = catalog::emmcTraitsOf(chip).sdCard;
    setup.fastAlgorithm = chip.algorithm == 0x53;
    setup.language = core_.language();
    setup.defaultFolder = view_.emmcRunFiles().folder;
    // A folder the user picks for eMMC data is stored in the settings.
    setup.folderChosen = [this](const std::filesystem::path& folder) {
        core_.settings().other().emmcDataFolder = folder.string();
    };
    const int lang = setup.language;
    emmcHolder_ = new QTabWidget(pages_);
    emmcPage_ = new emmc::ui::OptionsPage(view_.emmcOptions(), view_.emmcFiles(), std::move(setup), emmcHolder_);
    emmcConfig_ = new emmc::ui::ConfigPage(view_.emmcSettings(), lang, emmcHolder_);
    // Language 0 gets Chinese tab names; any other language gets English.
    emmcHolder_->addTab(emmcPage_, lang == 0 ? QStringLiteral("操作选项") : QStringLiteral("Options"));
    emmcHolder_->addTab(emmcConfig_, lang == 0 ? QStringLiteral("配置") : QStringLiteral("Config"));
    pages_->addWidget(emmcHolder_);
    return emmcHolder_;
}

QWidget* FormView::emmcOptionsPage() const { return emmcPage_; }
QWidget* FormView::emmcConfigPage() const { return emmcConfig_; }

// Removes the pages from the stack and deletes them after the current event. The pointers are
// cleared so the next emmcPage call builds them again.
void FormView::dropEmmcPage() {
    if (!emmcHolder_) return;
    pages_->removeWidget(emmcHolder_);
    emmcHolder_->deleteLater();
    emmcHolder_ = nullptr;
    emmcPage_ = nullptr;
    emmcConfig_ = nullptr;
}

void FormView::listReload() { hex_->reload(); }

void FormView::optionPanelChanged() { showOptionPanel(); }

// The line count is ignored. The list simply moves to the top line the model now holds.
void FormView::scrollList(int /*lines*/) { hex_->setTopLine(view_.listTop()); }

void FormView::message(const std::string& text) { emit notice(qs(text), Notice::Kind::Error); }

// ---- state shown ------------------------------------------------------------

void FormView::showChip() {
    const int lang = core_.language();
    const bool chip = view_.hasChip();
    chipButton_->setText(chip ? qs(view_.chipName()) : qs(kNoChip.pick(lang)));
    typeText_->clear();
    sizeText_->clear();
    if (chip) {
        // Category value 0 is never shown. If more than one category matches, the last one wins.
        for (const auto& c : catalog::deviceCategories())
            if (c.value == int(view_.chip().deviceClass()) && c.value != 0)
                typeText_->setText(qs(c.caption.pick(lang)));
        sizeText_->setText(sizeText(view_.chip().codeSize));
    }
    timeText_->clear();
    // With a project open, the info box shows the project's title, description and modification
    // time in place of the chip's type caption and size.
    if (project_) {
        infoBox_->setTitle(project_->title);
        sizeCaption_->setText(qs(project::txt::Description.pick(lang)));
        sizeText_->setText(project_->description);
        timeText_->setText(project_->modified);
    } else {
        infoBox_->setTitle(caption(1126));
        sizeCaption_->setText(caption(1135));
    }
    protected_->setVisible(view_.protectedProject());
    {
        // Signals are blocked so that showing the model's index is not taken as a user choice.
        QSignalBlocker b(vccLimit_);
        vccLimit_->setCurrentIndex(view_.vccLimit());
    }
    // Redraws everything in turn. The tabs come first, because showCurrentTab picks the page the
    // later parts refresh.
    showTabs();
    showControls();
    showRange();
    showOptionPanel();
    showChecksum();
}

void FormView::setProjectPanel(std::optional<ProjectPanel> panel) {
    project_ = std::move(panel);
    showChip();
}

void FormView::showProtection() {
    const bool locked = view_.protectedProject();
    // Only ever greys: what is enabled otherwise is the model's to say.
    if (locked) {
        // These are the options that must not change on a protected project. find skips any
        // control that was never registered.
        for (int control : {1436, 1024, 1023, 1092, 1093})
            if (auto it = captioned_.find(control); it != captioned_.end()) it->second->setEnabled(false);
        start_->setEnabled(false);
        end_->setEnabled(false);
    }
    // The tabs and the hex list are also enabled again once the project is no longer protected.
    if (tabs_) tabs_->setEnabled(!locked);
    if (hex_) hex_->setEnabled(!locked);
}

void FormView::showControls() {
    // Before any chip the form keeps the state it was built with.
    if (!view_.hasChip()) return;
    const ControlState& c = view_.controls();
    // Unchecked first: a radio of an exclusive group is only cleared by checking another.
    for (bool pass : {false, true})
        for (const auto& [button, toggle] : toggles_) {
            const Toggle& t = c.*toggle;
            if (t.checked != pass) continue;
            button->setVisible(t.shown);
            button->setEnabled(t.enabled);
            button->setChecked(t.checked);
        }
    showProtection();
}

void FormView::showOptionPanel() {
    const int lang = core_.language();
    const OptionPanel& p = view_.optionPanel();
    const bool chip = view_.hasChip();
    bool any = false;
    for (const PanelList& l : panelLists_) {
        const std::optional<ChoiceList>& list = p.*l.list;
        // A list is shown only with a chip selected and the model providing that list.
        const bool shown = chip && list.has_value();
        l.label->setVisible(shown);
        l.box->setVisible(shown);
        if (!shown) continue;
        any = true;
        // Signals are blocked while the box is emptied, refilled and set to the model's selection,
        // so none of this counts as a choice.
        QSignalBlocker b(l.box);
        l.label->setText(qs(list->label));
        l.box->clear();
        for (const auto& item : list->items) l.box->addItem(qs(item));
        l.box->setCurrentIndex(list->selected);
        l.box->setEnabled(list->enabled);
    }
    const bool slave = chip && p.slaveAddressShown;
    slaveLabel_->setVisible(slave);
    slaveAddress_->setVisible(slave);
    slaveLabel_->setText(qs(viewtext::SlaveAddress.pick(lang)));
    slaveAddress_->setText(qs(p.slaveAddress));
    // eMMC devices and SD cards are analysed from here.
    const bool analyse = chip && p.emmcAnalyse;
    analyse_->setVisible(analyse);
    if (analyse) {
        static constexpr Msg kAnalyseIc{"分析 IC", "Analysys IC"}, kAnalyseSd{"分析 SD", "Analysys SD"};
        analyse_->setText(qs((catalog::emmcTraitsOf(view_.chip()).sdCard ? kAnalyseSd : kAnalyseIc).pick(lang)));
    }
    hint_->setVisible(chip && !p.hint.empty());
    hint_->setText(qs(p.hint));
    // The panel shows only when at least one of its rows does, so an empty panel takes no space in
    // the column.
    optionPanel_->setVisible(any || slave || analyse || (chip && !p.hint.empty()));
    fitControls();
}

void FormView::fitControls() {
    // The column is as wide as the widest chip's controls have needed so far:
    // it never cuts a control, and does not shrink back for a smaller chip.
    controls_->ensurePolished();
    if (QLayout* l = controls_->layout()) l->activate();
    // The width needed is the controls' natural width, plus a vertical scroll bar, plus both frame
    // edges. For example, 300 + 16 + 2 × 1 gives 318. The minimum only ever grows.
    const int wanted = controls_->sizeHint().width() + scroller_->verticalScrollBar()->sizeHint().width() +
                       2 * scroller_->frameWidth();
    if (wanted > scroller_->minimumWidth()) scroller_->setMinimumWidth(wanted);
}

void FormView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Fonts and style are final once shown: measure again, and give the
    // column its width once (then the splitter is the user's).
    fitControls();
    // Done once only. Later shows leave the splitter where the user put it.
    if (!columnsSized_) {
        columnsSized_ = true;
        const int total = columns_->width();
        const int left = scroller_->minimumWidth();
        // The left side gets its minimum width and the right side gets the rest; this is skipped
        // when the window is narrower.
        if (total > left) columns_->setSizes({left, total - left});
    }
}

void FormView::showChecksum() {
    // The pane is empty while no chip is selected. checksumShown is emitted in either case.
    checksumText_->setText(view_.hasChip() ? qs(view_.checksumText()) : QString());
    emit checksumShown();
}

void FormView::showTabs() {
    {
        // Signals are blocked while rebuilding, so the tab changes are not sent to the model as a
        // user choosing a tab.
        QSignalBlocker block(tabs_);
        while (tabs_->count() > 0) tabs_->removeTab(0);
        for (const auto& t : view_.tabs()) tabs_->addTab(qs(t.caption(core_.language())));
    }
    // The bar was laid out empty; its height follows its tabs now.
    tabs_->setMinimumHeight(tabs_->sizeHint().height());
    showCurrentTab();
}

void FormView::showCurrentTab() {
    const auto& tabs = view_.tabs();
    // The tab is found whose kind matches the current buffer; the last match wins. With no match,
    // current stays -1, the bar's index is left alone and the hex list is shown.
    int current = -1;
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].kind == view_.buffers().currentKind()) current = int(i);
    {
        QSignalBlocker block(tabs_);
        if (current >= 0) tabs_->setCurrentIndex(current);
    }
    bool listed = true;
    if (current >= 0) {
        const buffers::BufferKind kind = tabs[size_t(current)].kind;
        listed = kind == buffers::BufferKind::Code || kind == buffers::BufferKind::Data ||
                 kind == buffers::BufferKind::UserRow;
    }
    const bool config = current >= 0 && tabs[size_t(current)].kind == buffers::BufferKind::Config;
    if (config) configPanelRefresh();
    const bool emmcOptions = current >= 0 && tabs[size_t(current)].kind == buffers::BufferKind::Options;
    // Code, data and user row tabs show the hex list. A Config tab shows the configuration panel.
    // An Options tab shows the eMMC pages, which are built on first use. Any other tab shows the
    // placeholder text.
    QWidget* page = listed ? static_cast<QWidget*>(hex_) : config ? configPage_ : pageText_;
    if (emmcOptions) page = emmcPage();
    pages_->setCurrentWidget(page);
    // The list is reloaded on every tab change, even when a different page is on screen.
    hex_->reload();
    emit tabShown();
}

void FormView::tabChosen(int index) {
    // The model refuses while a project is protected: the tab goes back.
    if (!view_.switchTab(index)) showCurrentTab();
}

void FormView::showRange() {
    const AddressRange& r = view_.range();
    const ControlState& c = view_.controls();
    // Text is only set when it differs. This keeps the cursor in place while the user types the
    // value the model echoes back.
    auto put = [](QLineEdit* e, const std::string& text) {
        const QString t = qs(text);
        if (e->text() != t) e->setText(t);
    };
    put(start_, r.startText);
    put(end_, r.endText);
    // Without a chip, only the texts are shown. The lengths and enabled states come from the model
    // once a chip is selected.
    if (!view_.hasChip()) return;
    start_->setMaxLength(c.startMaxChars);
    end_->setMaxLength(c.endMaxChars);
    start_->setEnabled(c.startEdit.enabled);
    end_->setEnabled(c.endEdit.enabled);
    showProtection();
}

void FormView::checked(int control, bool on) {
    for (const auto& [button, toggle] : toggles_) {
        // Only the toggle belonging to the clicked control is applied. Auto serial goes through
        // setAutoSerial, whose result is range-checked like a typed address.
        if (button != captioned_.at(control)) continue;
        if (toggle == &ControlState::autoSerial) rangeMessage(view_.setAutoSerial(on));
        else view_.setCheck(toggle, on);
    }
    // The model may have changed other toggles as well, so every control is redrawn.
    showControls();
}

void FormView::rangeMessage(const RangeCheck& check) {
    // When the check passes there is nothing to do. A refusal puts back the range in force, then
    // reports the reason in the current language.
    if (check.ok()) return;
    showRange();
    emit notice(qs(check.text(core_.language())), Notice::Kind::Error);
}

void FormView::logLine(const QString& text, Notice::Kind kind) {
    // The item is added at the end of the list by being given the list as its parent.
    auto* item = new QListWidgetItem(text, log_);
    item->setForeground(colourOf(kind));
    log_->scrollToBottom();
}

void FormView::saveLog() {
    const QString file = QFileDialog::getSaveFileName(this, qs(viewtext::SaveLog.pick(core_.language())),
                                                      QStringLiteral("log.txt"), QStringLiteral("Text Files(*.txt)"));
    if (!file.isEmpty()) saveLogTo(file);
}

bool FormView::saveLogTo(const QString& path) {
    // Written whole and renamed into place: a failed write never leaves half
    // a log, and is said.
    QSaveFile out(path);
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Text);
    // Each line is written as UTF-8 followed by a newline. The loop stops at the first write that
    // fails, and commit is then skipped.
    for (int i = 0; ok && i < log_->count(); ++i) ok = out.write((log_->item(i)->text() + QLatin1Char('\n')).toUtf8()) >= 0;
    ok = ok && out.commit();
    const int lang = core_.language();
    if (!ok) {
        emit notice(qs(kLogNotSaved.pick(lang)) + path + QStringLiteral(" (") + out.errorString() + QLatin1Char(')'),
                    Notice::Kind::Error);
        return false;
    }
    // A successful save is itself recorded in the log.
    logLine(qs(kLogSaved.pick(lang)) + path, Notice::Kind::Normal);
    return true;
}

// Empty boxes open in the folder of the data file last loaded or saved.
QString FormView::chooserStart(QLineEdit* edit) const {
    // Text already in the box is used as it stands. With no box text and no stored path, the start
    // is empty.
    QString start = edit->text();
    if (start.isEmpty() && !core_.settings().other().bufferFilePath.empty())
        start = qs(std::filesystem::path(core_.settings().other().bufferFilePath).parent_path().string());
    return start;
}

void FormView::chooseSourceFile() {
    // The file chosen is loaded, as File > Load would with its name.
    const QString file = QFileDialog::getOpenFileName(this, QString(), chooserStart(sourceFile_),
                                                      QStringLiteral("All_Files(*.*);;BIN Files(*.BIN)"));
    // The path is not put in the box here; loading is left to whoever handles loadRequested.
    if (!file.isEmpty()) emit loadRequested(file);
}

void FormView::chooseTargetFile() {
    // A name to save to, which may be new; Save uses it.
    const QString file = QFileDialog::getSaveFileName(this, QString(), chooserStart(targetFile_),
                                                      QStringLiteral("All_Files(*.*);;BIN Files(*.BIN)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    // The name is only put in the box; nothing is written until Save. Overwriting is not confirmed
    // at this point.
    if (!file.isEmpty()) targetFile_->setText(file);
}

}  // namespace brenvo::app::ui
