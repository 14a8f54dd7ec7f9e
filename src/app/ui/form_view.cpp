#include "app/ui/form_view.h"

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
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextStream>
#include <QVBoxLayout>
#include <cstdio>

#include "buffers/ui/hex_list_view.h"
#include "catalog/device_search.h"
#include "common/text.h"

namespace brenvo::app::ui {

namespace {

constexpr int kSelectIc = 1030, kRecent = 1203;
constexpr Msg kSaveLog{"保存日志", "Save Log"};
constexpr Msg kClear{"清除", "Clear"};
constexpr Msg kVccLimit{"VCC 限流:", "Vcc Current Imax:"};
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
constexpr const char* kVccLimits[] = {"Default", "120mA", "150mA", "180mA", "200mA",
                                      "220mA",   "250mA", "300mA", "350mA", "400mA"};

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

QColor colourOf(Notice::Kind kind) {
    switch (kind) {
        case Notice::Kind::Error: return Qt::red;
        case Notice::Kind::Note: return Qt::magenta;
        case Notice::Kind::Highlight: return Qt::blue;
        case Notice::Kind::Normal: break;
    }
    return Qt::black;
}

QString sizeText(uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return QStringLiteral("%1 MB").arg(bytes >> 20);
    if (bytes >= 1024 && bytes % 1024 == 0) return QStringLiteral("%1 KB").arg(bytes >> 10);
    return QStringLiteral("%1 B").arg(bytes);
}

}  // namespace

FormView::FormView(AppCore& core, buffers::BufferSet& buffers, QWidget* parent)
    : QWidget(parent), core_(core), buffers_(buffers) {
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
    auto* scroller = new QScrollArea(this);
    scroller->setWidget(controls);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setMinimumWidth(controls->sizeHint().width() + 20);

    auto* right = new QSplitter(Qt::Vertical, this);
    right->addWidget(buildBufferArea());
    right->addWidget(buildLogArea());
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 1);
    right->setChildrenCollapsible(false);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(scroller);
    layout->addWidget(right, 1);
}

QCheckBox* FormView::check(int control, QWidget* parent) {
    auto* c = new QCheckBox(parent);
    c->setObjectName(QStringLiteral("c%1").arg(control));
    captioned_[control] = c;
    return c;
}

QWidget* FormView::buildChipBox() {
    chipBox_ = new QGroupBox;
    chipBox_->setObjectName(QStringLiteral("chipBox"));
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
    info->addRow(label(1135), sizeText_);
    info->addRow(label(1034), checksumText_);
    info->addRow(label(1133), timeText_);
    protected_ = new QLabel(chipBox_);
    protected_->setObjectName(QStringLiteral("protected"));
    protected_->setStyleSheet(QStringLiteral("color: red"));
    protected_->hide();
    captioned_[1136] = protected_;

    auto* box = new QVBoxLayout(chipBox_);
    box->addLayout(row);
    box->addLayout(info);
    box->addWidget(protected_);
    return chipBox_;
}

QWidget* FormView::buildInterfaceBox() {
    auto* g = new QGroupBox;
    captioned_[1276] = g;
    zif_ = new QRadioButton(g);
    captioned_[1290] = zif_;
    icsp_ = new QRadioButton(g);
    captioned_[1291] = icsp_;
    icspVcc_ = new QCheckBox(g);
    bits8_ = new QRadioButton(g);
    bits8_->setObjectName(QStringLiteral("bits8"));
    bits16_ = new QRadioButton(g);
    bits16_->setObjectName(QStringLiteral("bits16"));
    vccLabel_ = new QLabel(g);
    vccLimit_ = new QComboBox(g);
    vccLabel_->setBuddy(vccLimit_);
    for (const char* v : kVccLimits) vccLimit_->addItem(QString::fromLatin1(v));
    auto* ifaceGroup = new QButtonGroup(g);
    ifaceGroup->addButton(zif_);
    ifaceGroup->addButton(icsp_);
    auto* bitsGroup = new QButtonGroup(g);
    bitsGroup->addButton(bits8_);
    bitsGroup->addButton(bits16_);
    zif_->setChecked(true);
    icspVcc_->setEnabled(false);
    connect(bits16_, &QRadioButton::toggled, this, [this](bool on) { setWordView(on); });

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
    auto* grid = new QGridLayout(g);
    const int controls[] = {1400, 1405, 1423, 1434, 1443, 1436, 1422};
    int i = 0;
    for (int c : controls) {
        grid->addWidget(check(c, g), i / 2, i % 2);
        ++i;
    }
    auto* eraseOtp = check(1417, g);
    eraseOtp->hide();
    grid->addWidget(eraseOtp, i / 2, i % 2);
    ++i;
    auto* unprotect = check(1092, g);
    auto* protect = check(1093, g);
    unprotect->hide();
    protect->hide();
    grid->addWidget(unprotect, (i + 1) / 2, 0, 1, 2);
    grid->addWidget(protect, (i + 1) / 2 + 1, 0, 1, 2);
    return g;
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
    connect(whole_, &QRadioButton::toggled, this, [this](bool on) { setWholeRange(on); });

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
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) { tabChosen(i); });
    pages_ = new QStackedWidget(area);
    hex_ = new buffers::ui::HexListView(pages_);
    hex_->setBuffers(&buffers_);
    pageText_ = new QLabel(pages_);
    pageText_->setObjectName(QStringLiteral("pageText"));
    pageText_->setAlignment(Qt::AlignCenter);
    pageText_->setFrameShape(QFrame::StyledPanel);
    pages_->addWidget(hex_);
    pages_->addWidget(pageText_);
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
    auto row = [&](int r, int caption, int button, QLineEdit*& edit, const char* name) {
        auto* l = new QLabel(w);
        captioned_[caption] = l;
        edit = new QLineEdit(w);
        edit->setObjectName(QString::fromLatin1(name));
        l->setBuddy(edit);
        auto* b = new QPushButton(w);
        captioned_[button] = b;
        QLineEdit* target = edit;
        connect(b, &QPushButton::clicked, this, [this, target] { chooseFile(target); });
        grid->addWidget(l, r, 0);
        grid->addWidget(edit, r, 1);
        grid->addWidget(b, r, 2);
    };
    row(0, 1262, 1263, sourceFile_, "sourceFile");
    row(1, 1264, 1271, targetFile_, "targetFile");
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
    connect(clearLog_, &QPushButton::clicked, log_, &QListWidget::clear);
    connect(saveLog_, &QPushButton::clicked, this, &FormView::saveLog);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(clearLog_);
    buttons->addWidget(saveLog_);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(g);
    layout->addWidget(log_, 1);
    layout->addLayout(buttons);
    return g;
}

// ---- labels ------------------------------------------------------------------

QString FormView::caption(int control) const {
    const auto col = size_t(columnOf(core_.language()));
    for (const CaptionRow& r : core_.captionTable())
        if (r.control == control) return qs(r.text[col]);
    return {};
}

void FormView::relabel() {
    const int lang = core_.language();
    for (auto& [control, w] : captioned_) {
        const QString text = caption(control);
        if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
        else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
    }
    icspVcc_->setText(qs(kIcspVcc.pick(lang)));
    bits8_->setText(qs(kBits8.pick(lang)));
    bits16_->setText(qs(kBits16.pick(lang)));
    static_cast<QCheckBox*>(captioned_.at(1417))->setText(qs(kEraseOtp.pick(lang)));
    vccLabel_->setText(qs(kVccLimit.pick(lang)));
    saveLog_->setText(qs(kSaveLog.pick(lang)));
    clearLog_->setText(qs(kClear.pick(lang)));
    findChild<QGroupBox*>(QStringLiteral("logBox"))->setTitle(qs(kLogTitle.pick(lang)));
    findChild<QGroupBox*>(QStringLiteral("configPanel"))->setTitle(qs(kConfigPlace.pick(lang)));
    findChild<QLabel*>(QStringLiteral("startLabel"))->setText(qs(kStartLabel.pick(lang)));
    findChild<QLabel*>(QStringLiteral("endLabel"))->setText(qs(kEndLabel.pick(lang)));
    pageText_->setText(qs(kPageLater.pick(lang)));
    // The tab captions follow the language too.
    for (int i = 0; i < tabs_->count() && size_t(i) < buffers_.tabs().size(); ++i)
        tabs_->setTabText(i, qs(buffers_.tabs()[size_t(i)].caption(lang)));
    showChip();
}

// ---- state shown ------------------------------------------------------------

void FormView::showChip() {
    const auto& chip = core_.currentChip();
    const int lang = core_.language();
    chipButton_->setText(chip ? qs(chip->nameText()) : qs(kNoChip.pick(lang)));
    typeText_->clear();
    sizeText_->clear();
    if (chip) {
        for (const auto& c : catalog::deviceCategories())
            if (c.value == int(chip->deviceClass()) && c.value != 0) typeText_->setText(qs(c.caption.pick(lang)));
        sizeText_->setText(sizeText(chip->codeSize));
    }
    const bool selectable = chip && buffers_.wordViewSelectable();
    bits8_->setEnabled(selectable);
    bits16_->setEnabled(selectable);
    {
        QSignalBlocker b8(bits8_), b16(bits16_);
        (buffers_.wordView() ? bits16_ : bits8_)->setChecked(true);
    }
    protected_->setVisible(false);
    showTabs();
    showRange();
    showChecksum();
}

void FormView::showChecksum() {
    checksumText_->setText(core_.currentChip() ? qs(buffers_.checksumText(core_.language())) : QString());
}

void FormView::showTabs() {
    QSignalBlocker block(tabs_);
    while (tabs_->count() > 0) tabs_->removeTab(0);
    int current = 0;
    for (const auto& t : buffers_.tabs()) {
        int i = tabs_->addTab(qs(t.caption(core_.language())));
        if (t.kind == buffers_.currentKind()) current = i;
    }
    tabs_->setCurrentIndex(current);
    // The bar was laid out empty; its height follows its tabs now.
    tabs_->setMinimumHeight(tabs_->sizeHint().height());
    tabChosen(current);
}

void FormView::tabChosen(int index) {
    const auto& tabs = buffers_.tabs();
    if (index < 0 || size_t(index) >= tabs.size()) {
        pages_->setCurrentWidget(hex_);
        hex_->reload();
        return;
    }
    const buffers::BufferKind kind = tabs[size_t(index)].kind;
    buffers_.showKind(kind);
    const bool listed =
        kind == buffers::BufferKind::Code || kind == buffers::BufferKind::Data || kind == buffers::BufferKind::UserRow;
    pages_->setCurrentWidget(listed ? static_cast<QWidget*>(hex_) : pageText_);
    hex_->reload();
}

void FormView::showRange() {
    const auto& chip = core_.currentChip();
    auto text = [&](uint32_t v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, chip && chip->has(catalog::opt::DecimalAddress) ? "%.8u" : "%.8X", v);
        return QString::fromLatin1(buf);
    };
    const bool nand = chip && chip->protocol == catalog::protocol::Nand;
    start_->setText(text(0));
    end_->setText(text(chip && !nand && chip->codeSize > 0 ? buffers_.lastAddress(buffers::BufferKind::Code) : 0));
    QSignalBlocker block(whole_);
    whole_->setChecked(true);
    start_->setEnabled(false);
    end_->setEnabled(false);
}

void FormView::setWholeRange(bool whole) {
    if (whole) return showRange();
    const auto& chip = core_.currentChip();
    end_->setEnabled(true);
    start_->setEnabled(chip && chip->has(catalog::opt::StartEditable));
}

void FormView::setWordView(bool words) {
    if (buffers_.wordView() == words) return;
    buffers_.setWordView(words);
    showRange();
    hex_->reload();
}

void FormView::logLine(const QString& text, Notice::Kind kind) {
    auto* item = new QListWidgetItem(text, log_);
    item->setForeground(colourOf(kind));
    log_->scrollToBottom();
}

void FormView::saveLog() {
    const QString file = QFileDialog::getSaveFileName(this, qs(kSaveLog.pick(core_.language())),
                                                      QStringLiteral("log.txt"), QStringLiteral("Text Files(*.txt)"));
    if (file.isEmpty()) return;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        logLine(out.errorString(), Notice::Kind::Error);
        return;
    }
    QTextStream s(&out);
    for (int i = 0; i < log_->count(); ++i) s << log_->item(i)->text() << '\n';
}

void FormView::chooseFile(QLineEdit* edit) {
    const QString file = QFileDialog::getOpenFileName(this, QString(), edit->text(),
                                                      QStringLiteral("All_Files(*.*);;BIN Files(*.BIN)"));
    if (!file.isEmpty()) edit->setText(file);
}

}  // namespace brenvo::app::ui
