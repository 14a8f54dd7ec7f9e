/*
 * Builds the NAND options page and keeps its controls in step with two records held by reference,
 * a NandGeometry and a NandOptions. The constructor lays out eight groups. Each build function
 * registers its captions in groups_, captions_, checks_, choices_ and longTitles_, and wires its
 * controls so that a user edit writes straight into a record and emits changed(). Most captions
 * stay empty until setLanguage fills them from those registries and then calls refresh. refresh
 * copies the records back into the controls under the filling_ flag, so those programmatic updates
 * are not taken for edits. The file buttons (CRCs, buffer folder, partition tables, OTP image)
 * work on the records' paths and report through lines() or message().
 */
#include "nand/ui/options_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <filesystem>

#include "nand/image_file.h"
#include "nand/partitions.h"
#include "nand/texts.h"
#include "nand/ui/partition_grid.h"
#include "nand/ui/ui_texts.h"

namespace brenvo::nand::ui {

namespace {
QString qs(const char* s) { return QString::fromUtf8(s); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Item lists for the custom parameters. showValue matches by exact text, so a record value is
// shown as selected only when its decimal string appears here. Only the spare and blocks-per-CE
// lists are editable and can show other numbers.
const QStringList kPageSizes{"512", "1024", "2048", "4096", "8192", "16384"};
const QStringList kSpareSizes{"16", "64", "112", "128", "224", "232", "256", "448", "576", "744", "1024", "1280"};
const QStringList kPagesPerBlock{"16", "32", "64", "128", "256", "512"};
const QStringList kBlocksPerCe{"512", "1024", "2048", "4096", "8192", "16384"};
const QStringList kCounts{"1", "2", "4"};
const QStringList kVoltages{"1.8V", "2.5V", "3.0V", "3.3V"};
const QStringList kPackages{"TSOP48", "BGA63", "WSON8", "SOP16", "BGA24_DIP8", "BGA24_4x6"};
// Captions for the bit-flip levels below kBitFlipDisable, indexed by level minus one. The level
// kBitFlipDisable itself takes the translated Disable caption instead.
const char* const kBitFlips[] = {"1b/512B", "4b/512B", "8b/512B", "24b/1024B", "40b/1024B"};

// Seven entries for steps -3 to +3, so a trim record is the index into this list. The first arg
// fills %1 and %2 and the chained arg fills %3: step -2 gives "VCC - 0.2V", step 0 gives "VCC +
// 0.0V" at index 3, and step 3 gives "VCC + 0.3V" at index 6.
QStringList trims(const char* rail) {
    QStringList l;
    for (int step = -3; step <= 3; ++step)
        l << QStringLiteral("%1 %2 0.%3V").arg(QLatin1String(rail), step < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                 .arg(std::abs(step));
    return l;
}

// Maps a package word to its position in kPackages. The first two packages must match the whole
// word; the other four match only on the top byte (bits 24 to 31). An unknown word gives -1, which
// leaves the list with no current item.
int packageIndex(uint32_t word) {
    const uint8_t top = uint8_t(word >> 24);
    if (word == package::Tsop48) return 0;
    if (word == package::Bga63) return 1;
    if (top == package::Wson8Top) return 2;
    if (top == package::Sop16Top) return 3;
    if (top == package::Bga24Dip8Top) return 4;
    if (top == package::Bga24x6Top) return 5;
    return -1;
}

// Shows `value` in a list: its item, or the typed text of an editable list.
void showValue(QComboBox* list, uint32_t value) {
    const QString text = QString::number(value);
    const int at = list->findText(text);
    if (at >= 0) list->setCurrentIndex(at);
    else if (list->isEditable()) list->setEditText(text);
    else list->setCurrentIndex(-1);
}
}  // namespace

// The braced list is evaluated left to right, so the groups are stacked in this order. All build
// functions must run before setLanguage, which uses the labels and lists they create.
OptionsPage::OptionsPage(NandGeometry& geometry, NandOptions& options, QWidget* parent)
    : QWidget(parent), g_(geometry), o_(options) {
    setObjectName(QStringLiteral("nandOptionsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    for (QWidget* w : {buildOperation(), buildBitFlip(), buildCustom(), buildFiles(), buildOtp(), buildSpare(),
                       buildBadBlockMode(), buildUser()})
        layout->addWidget(w);
    layout->addStretch(1);
}

// The caption is kept by address and read again on every setLanguage, so the Msg must outlive the
// page. The box has no title until then.
QGroupBox* OptionsPage::group(const Msg& caption) {
    auto* g = new QGroupBox(this);
    groups_.push_back({g, &caption});
    return g;
}

// A group whose caption is too long for a title line: the caption wraps
// inside the box instead of widening the page.
QGroupBox* OptionsPage::longGroup(const Msg& caption, QLabel*& title) {
    auto* g = new QGroupBox(this);
    title = new QLabel(g);
    title->setWordWrap(true);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    longTitles_.push_back({title, &caption});
    return g;
}

// The label is made the list's buddy. The pair is stored in choices_ so setLanguage can fill the
// label text later.
OptionsPage::Choice OptionsPage::choice(QWidget* parent, const Msg& caption, const QStringList& items, bool editable) {
    Choice c{new QLabel(parent), new QComboBox(parent), &caption};
    c.list->addItems(items);
    c.list->setEditable(editable);
    c.label->setBuddy(c.list);
    choices_.push_back(c);
    return c;
}

// The speed radios write into the geometry record, not the options. Their ids 0 to 2 follow the
// order of `speeds`.
QWidget* OptionsPage::buildOperation() {
    auto* box = group(txt::Group1);
    auto* l = new QVBoxLayout(box);
    auto* speedRow = new QHBoxLayout;
    speedLabel_ = new QLabel(box);
    speedRow->addWidget(speedLabel_);
    speed_ = new QButtonGroup(box);
    const Msg* speeds[] = {&txt::SpeedDefault, &txt::SpeedLow, &txt::SpeedHigh};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(box);
        r->setObjectName(QStringLiteral("nandSpeed%1").arg(i));
        speed_->addButton(r, i);
        captions_.push_back({r, speeds[i]});
        speedRow->addWidget(r);
    }
    speedRow->addStretch(1);
    l->addLayout(speedRow);
    // idClicked comes only from user clicks, never from the setChecked calls in refresh, so this
    // handler needs no filling_ check.
    connect(speed_, &QButtonGroup::idClicked, this, [this](int id) {
        g_.speed = uint8_t(id);
        emit changed();
    });
    const Check checks[] = {{nullptr, &NandOptions::eraseBefore, &txt::EraseBefore},
                            {nullptr, &NandOptions::keepBadBlockMarks, &txt::KeepMarks},
                            {nullptr, &NandOptions::skipBlank, &txt::SkipBlank},
                            {nullptr, &NandOptions::autoVerify, &txt::AutoVerify},
                            {nullptr, &NandOptions::blankCheckFirst, &txt::BlankFirst},
                            {nullptr, &NandOptions::readUid, &txt::ReadUid},
                            {nullptr, &NandOptions::erasePartitionsOnly, &txt::ErasePartitions}};
    // Each Check is copied from the table. Its box is set on the copy, and the copy is what goes
    // into checks_ for refresh and setLanguage.
    for (Check c : checks) {
        c.box = new QCheckBox(box);
        l->addWidget(c.box);
        const auto field = c.field;
        connect(c.box, &QCheckBox::toggled, this, [this, field](bool on) {
            // toggled also fires when refresh calls setChecked. Without this guard, every refresh
            // would write the record back into itself and emit changed().
            if (filling_) return;
            o_.*field = on;
            emit changed();
        });
        checks_.push_back(c);
    }
    return box;
}

QWidget* OptionsPage::buildBitFlip() {
    auto* box = group(txt::Group2);
    auto* l = new QGridLayout(box);
    bitFlip_ = new QButtonGroup(box);
    // Button ids are the levels themselves, laid out three per row: level 1 goes to (0,0), level 3
    // to (0,2) and level 4 to (1,0).
    for (int level = 1; level <= int(kBitFlipDisable); ++level) {
        auto* r = new QRadioButton(box);
        r->setObjectName(QStringLiteral("nandBitFlip%1").arg(level));
        if (level < int(kBitFlipDisable)) r->setText(qs(kBitFlips[level - 1]));
        else captions_.push_back({r, &txt::Disable});
        bitFlip_->addButton(r, level);
        l->addWidget(r, (level - 1) / 3, (level - 1) % 3);
    }
    connect(bitFlip_, &QButtonGroup::idClicked, this, [this](int level) {
        o_.bitFlipLevel = uint32_t(level);
        emit changed();
    });
    return box;
}

QWidget* OptionsPage::buildCustom() {
    auto* box = group(txt::Group3);
    auto* l = new QGridLayout(box);
    custom_ = new QCheckBox(box);
    custom_->setObjectName(QStringLiteral("nandCustom"));
    captions_.push_back({custom_, &txt::CustomSetting});
    l->addWidget(custom_, 0, 0, 1, 2);
    // Turning the custom setting on or off decides which parameter lists accept edits, through
    // enableCustom.
    connect(custom_, &QCheckBox::toggled, this, [this](bool on) {
        if (filling_) return;
        o_.customSetting = on;
        enableCustom();
        emit changed();
    });
    struct Def {
        CustomList which;
        const Msg* caption;
        QStringList items;
        bool editable;
    };
    // Bus, Pins and Ecc get two empty items here; setLanguage renames them in place, and code
    // reads index 1 as the second choice. lists_ is indexed by `which`, so each entry's enum value
    // must match its list.
    const Def defs[] = {{PageSize, &txt::PageSize, kPageSizes, false},
                        {SpareSize, &txt::SpareSize, kSpareSizes, true},
                        {PagesPerBlock, &txt::PagesPerBlock, kPagesPerBlock, false},
                        {BlocksPerCe, &txt::BlocksPerCe, kBlocksPerCe, true},
                        {CeCount, &txt::CeCount, kCounts, false},
                        {RbPins, &txt::RbPins, kCounts, false},
                        {Vcc, &txt::VccVoltage, kVoltages, false},
                        {Bus, &txt::BusWidth, {QString(), QString()}, false},
                        {Pins, &txt::PinConfig, {QString(), QString()}, false},
                        {Package, &txt::Package, kPackages, false},
                        {Ecc, &txt::InternalEcc, {QString(), QString()}, false},
                        {VccTrim, &txt::VccTrim, trims("VCC"), false},
                        {VioTrim, &txt::VioTrim, trims("VIO"), false}};
    // Row 0 holds the custom check box and rows 1 to 13 one list each. `next` (14) holds the
    // device id and the row after it holds the two buttons.
    int row = 1;
    for (const Def& d : defs) {
        const Choice c = choice(box, *d.caption, d.items, d.editable);
        c.list->setObjectName(QStringLiteral("nandList%1").arg(int(d.which)));
        lists_[d.which] = c.list;
        // One list a row: the panel beside the view is narrow.
        l->addWidget(c.label, row, 0);
        l->addWidget(c.list, row, 1);
        ++row;
        const CustomList which = d.which;
        // An editable list also commits typed text when editing ends, not only when an item is
        // picked from the drop-down.
        if (d.editable)
            connect(c.list->lineEdit(), &QLineEdit::editingFinished, this, [this, which] { customChanged(which); });
        connect(c.list, &QComboBox::activated, this, [this, which] { customChanged(which); });
    }
    // The package list only displays the package that refresh finds for the chip; no edit reaches
    // it.
    lists_[Package]->setEnabled(false);
    const int next = row;
    // setLanguage finds this caption by its object name, so the name must stay as it is.
    auto* idLabel = new QLabel(box);
    idLabel->setObjectName(QStringLiteral("nandDeviceIdCaption"));
    deviceId_ = new QLabel(box);
    deviceId_->setObjectName(QStringLiteral("nandDeviceId"));
    deviceId_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(idLabel, next, 0);
    l->addWidget(deviceId_, next, 1);
    auto* view = new QPushButton(box);
    view->setObjectName(QStringLiteral("nandViewConfig"));
    captions_.push_back({view, &txt::ViewConfig});
    auto* identify = new QPushButton(box);
    identify->setObjectName(QStringLiteral("nandIdentify"));
    captions_.push_back({identify, &txt::AutoIdentify});
    l->addWidget(view, next + 1, 0);
    l->addWidget(identify, next + 1, 1);
    connect(view, &QPushButton::clicked, this, &OptionsPage::printGeometry);
    connect(identify, &QPushButton::clicked, this, &OptionsPage::identifyRequested);
    return box;
}

QWidget* OptionsPage::buildFiles() {
    auto* box = group(txt::Group4);
    auto* l = new QVBoxLayout(box);
    auto* method = new QLabel(box);
    method->setObjectName(QStringLiteral("nandAccessCaption"));
    l->addWidget(method);
    access_ = new QButtonGroup(box);
    const Msg* methods[] = {&txt::SingleAll, &txt::SinglePartitions, &txt::MultipleFiles};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(box);
        r->setObjectName(QStringLiteral("nandAccess%1").arg(i));
        captions_.push_back({r, methods[i]});
        access_->addButton(r, i);
        l->addWidget(r);
    }
    // Radio 0 sets single file without partitions, 1 single file with partitions, and 2 multiple
    // files (partitionsInSingleFile set but unused). refresh maps the pair back the same way. It
    // runs here so the table buttons follow usesPartitions().
    connect(access_, &QButtonGroup::idClicked, this, [this](int id) {
        o_.singleFileMode = id != 2;
        o_.partitionsInSingleFile = id != 0;
        refresh();
        emit changed();
    });
    auto* folderCaption = new QLabel(box);
    folderCaption->setObjectName(QStringLiteral("nandFolderCaption"));
    l->addWidget(folderCaption);
    bufferPath_ = new QLineEdit(box);
    bufferPath_->setObjectName(QStringLiteral("nandBufferPath"));
    bufferPath_->setReadOnly(true);
    l->addWidget(bufferPath_);
    auto* buttons = new QHBoxLayout;
    auto* crc = new QPushButton(box);
    crc->setObjectName(QStringLiteral("nandCrc"));
    auto* folder = new QPushButton(box);
    folder->setObjectName(QStringLiteral("nandSetFolder"));
    captions_.push_back({crc, &txt::CalcCrc});
    captions_.push_back({folder, &txt::SetBufferFolder});
    buttons->addWidget(crc);
    buttons->addWidget(folder);
    buttons->addStretch(1);
    l->addLayout(buttons);
    connect(crc, &QPushButton::clicked, this, &OptionsPage::calculateCrcs);
    connect(folder, &QPushButton::clicked, this, [this] {
        // The folder dialog opens at the folder of the current buffer file.
        const QString dir = QFileDialog::getExistingDirectory(
            this, QString(), qs(std::filesystem::path(o_.bufferFilePath).parent_path().string()));
        if (!dir.isEmpty()) setBufferFolder(dir);
    });
    // The grid edits the same options record and forwards its own changed and message signals
    // unchanged.
    grid_ = new PartitionGrid(o_, box);
    l->addWidget(grid_);
    connect(grid_, &PartitionGrid::changed, this, &OptionsPage::changed);
    connect(grid_, &PartitionGrid::message, this, &OptionsPage::message);
    auto* tableButtons = new QHBoxLayout;
    loadTable_ = new QPushButton(box);
    loadTable_->setObjectName(QStringLiteral("nandLoadTable"));
    saveTable_ = new QPushButton(box);
    saveTable_->setObjectName(QStringLiteral("nandSaveTable"));
    captions_.push_back({loadTable_, &txt::LoadTable});
    captions_.push_back({saveTable_, &txt::SaveTable});
    tableButtons->addWidget(loadTable_);
    tableButtons->addWidget(saveTable_);
    tableButtons->addStretch(1);
    l->addLayout(tableButtons);
    const QString filter = QStringLiteral("All_Files(*.*);;BIN Files(*.BIN *.bin)");
    connect(loadTable_, &QPushButton::clicked, this, [this, filter] {
        const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), filter);
        if (!path.isEmpty()) loadTableFrom(path);
    });
    connect(saveTable_, &QPushButton::clicked, this, [this, filter] {
        const QString path = QFileDialog::getSaveFileName(this, QString(), QString(), filter);
        if (!path.isEmpty()) saveTableTo(path);
    });
    memoryMap_ = new QCheckBox(box);
    memoryMap_->setObjectName(QStringLiteral("nandMemoryMap"));
    captions_.push_back({memoryMap_, &txt::MemoryMap});
    l->addWidget(memoryMap_);
    connect(memoryMap_, &QCheckBox::toggled, this, [this](bool on) {
        if (filling_) return;
        o_.memoryMapFile = on;
        emit changed();
    });
    return box;
}

QWidget* OptionsPage::buildOtp() {
    // The group is kept because refresh enables or disables all its children according to the
    // chip's OTP page count.
    otpGroup_ = group(txt::Group5);
    auto* l = new QVBoxLayout(otpGroup_);
    const Check checks[] = {{nullptr, &NandOptions::programOtp, &txt::ProgramOtp},
                            {nullptr, &NandOptions::lockOtp, &txt::LockOtp}};
    for (Check c : checks) {
        c.box = new QCheckBox(otpGroup_);
        l->addWidget(c.box);
        const auto field = c.field;
        connect(c.box, &QCheckBox::toggled, this, [this, field](bool on) {
            if (filling_) return;
            o_.*field = on;
            emit changed();
        });
        checks_.push_back(c);
    }
    auto* row = new QHBoxLayout;
    auto* select = new QPushButton(otpGroup_);
    select->setObjectName(QStringLiteral("nandSelectOtp"));
    captions_.push_back({select, &txt::SelectOtp});
    otpPages_ = new QLabel(otpGroup_);
    otpPages_->setObjectName(QStringLiteral("nandOtpPages"));
    row->addWidget(select);
    row->addWidget(otpPages_, 1);
    l->addLayout(row);
    connect(select, &QPushButton::clicked, this, &OptionsPage::chooseOtpFile);
    return otpGroup_;
}

QWidget* OptionsPage::buildSpare() {
    auto* box = group(txt::Group6);
    auto* l = new QHBoxLayout(box);
    spare_ = new QButtonGroup(box);
    const Msg* captions[] = {&txt::NoSpare, &txt::IncludeSpare};
    // Ids are added in the order 1, 0, so the include-spare radio (id 1, spareInFile true) sits
    // first. Each radio's caption is picked by its id.
    for (int i : {1, 0}) {
        auto* r = new QRadioButton(box);
        r->setObjectName(QStringLiteral("nandSpare%1").arg(i));
        captions_.push_back({r, captions[i]});
        spare_->addButton(r, i);
        l->addWidget(r);
    }
    l->addStretch(1);
    connect(spare_, &QButtonGroup::idClicked, this, [this](int id) {
        o_.spareInFile = id == 1;
        emit changed();
    });
    return box;
}

QWidget* OptionsPage::buildBadBlockMode() {
    auto* box = group(txt::Group7);
    auto* l = new QGridLayout(box);
    mode_ = new QButtonGroup(box);
    const Msg* captions[] = {&txt::ModeSkip, &txt::ModeHardCopy, &txt::ModeReplace};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(box);
        r->setObjectName(QStringLiteral("nandMode%1").arg(i));
        captions_.push_back({r, captions[i]});
        mode_->addButton(r, i);
        l->addWidget(r, i, 0);
    }
    // The replacement start field sits on row 2, beside the third mode radio, and is sized for
    // seven digits plus a margin.
    replaceStart_ = new QLineEdit(box);
    replaceStart_->setObjectName(QStringLiteral("nandReplaceStart"));
    replaceStart_->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    l->addWidget(replaceStart_, 2, 1);
    l->setColumnStretch(2, 1);
    connect(mode_, &QButtonGroup::idClicked, this, [this](int id) {
        o_.badBlockMode = BadBlockMode(id);
        emit changed();
    });
    // blockField returns true on both paths, so changed() follows even when the text was refused
    // and reset to 0.
    connect(replaceStart_, &QLineEdit::editingFinished, this, [this] {
        if (blockField(replaceStart_, o_.replaceStart)) emit changed();
    });
    return box;
}

QWidget* OptionsPage::buildUser() {
    QLabel* title = nullptr;
    auto* box = longGroup(txt::Group8, title);
    auto* l = new QGridLayout(box);
    l->addWidget(title, 0, 0, 1, 3);
    auto* bbt = new QCheckBox(box);
    bbt->setObjectName(QStringLiteral("nandBbt"));
    // The check box is created by hand but registered in checks_, so refresh and setLanguage
    // handle it like the table-built boxes.
    checks_.push_back({bbt, &NandOptions::bbtProgramming, &txt::BbtProgramming});
    connect(bbt, &QCheckBox::toggled, this, [this](bool on) {
        if (filling_) return;
        o_.bbtProgramming = on;
        emit changed();
    });
    bbtPosition_ = new QLineEdit(box);
    bbtPosition_->setObjectName(QStringLiteral("nandBbtPosition"));
    bbtPosition_->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    connect(bbtPosition_, &QLineEdit::editingFinished, this, [this] {
        if (blockField(bbtPosition_, o_.bbtPosition)) emit changed();
    });
    l->addWidget(bbt, 1, 0);
    l->addWidget(bbtPosition_, 1, 1);
    // No algorithm module can be loaded on this system, so the choice is
    // shown but never usable: a run must not believe one is applied.
    userDll_ = new QCheckBox(box);
    userDll_->setObjectName(QStringLiteral("nandUserDll"));
    captions_.push_back({userDll_, &txt::UserDll});
    userDll_->setEnabled(false);
    dllList_ = new QComboBox(box);
    dllList_->setEnabled(false);
    dllNote_ = new QLabel(box);
    l->addWidget(userDll_, 2, 0);
    l->addWidget(dllList_, 2, 1);
    l->addWidget(dllNote_, 3, 0, 1, 2);
    l->setColumnStretch(2, 1);
    return box;
}

void OptionsPage::setLanguage(int language) {
    language_ = language;
    // Every registered caption is re-read from its Msg for the new language.
    for (auto& [g, m] : groups_) g->setTitle(qs(m->pick(language)));
    for (auto& [t, m] : longTitles_) t->setText(qs(m->pick(language)));
    for (auto& [b, m] : captions_)
        if (b) b->setText(qs(m->pick(language)));
    for (const Check& c : checks_) c.box->setText(qs(c.caption->pick(language)));
    for (const Choice& c : choices_) c.label->setText(qs(c.caption->pick(language)));
    speedLabel_->setText(qs(txt::ProgSpeed.pick(language)));
    // The two-item lists keep their positions, so index 0 and 1 still mean the same choice to
    // refresh and customChanged.
    const QString bus[] = {qs(txt::Bits8.pick(language)), qs(txt::Bits16.pick(language))};
    const QString pins[] = {qs(txt::OldType.pick(language)), qs(txt::OnfiStd.pick(language))};
    const QString ecc[] = {qs(txt::Disable.pick(language)), qs(txt::Enable.pick(language))};
    for (int i = 0; i < 2; ++i) {
        lists_[Bus]->setItemText(i, bus[i]);
        lists_[Pins]->setItemText(i, pins[i]);
        lists_[Ecc]->setItemText(i, ecc[i]);
    }
    // These lookups depend on the object names set in buildCustom and buildFiles.
    findChild<QLabel*>(QStringLiteral("nandDeviceIdCaption"))->setText(qs(txt::DeviceId.pick(language)));
    findChild<QLabel*>(QStringLiteral("nandAccessCaption"))->setText(qs(txt::AccessMethod.pick(language)));
    findChild<QLabel*>(QStringLiteral("nandFolderCaption"))->setText(qs(txt::BufferFolder.pick(language)));
    dllNote_->setText(qs(txt::NoUserDll.pick(language)));
    grid_->setLanguage(language);
    // refresh rebuilds the OTP page label, whose prefix is translated.
    refresh();
}

void OptionsPage::refresh() {
    // Blocking the groups' signals alone does not stop the check boxes' toggled handlers. filling_
    // does that.
    filling_ = true;
    const QSignalBlocker blockers[] = {QSignalBlocker(speed_), QSignalBlocker(bitFlip_), QSignalBlocker(access_),
                                       QSignalBlocker(spare_), QSignalBlocker(mode_)};
    // An id with no button leaves the radio that was checked before still checked.
    if (auto* b = speed_->button(g_.speed)) b->setChecked(true);
    for (const Check& c : checks_) c.box->setChecked(o_.*c.field);
    if (auto* b = bitFlip_->button(int(o_.bitFlipLevel))) b->setChecked(true);
    custom_->setChecked(o_.customSetting);
    // The lists' own signals are blocked while their values are set. The QSignalBlocker array is
    // released only when the function returns.
    for (QComboBox* list : lists_) list->blockSignals(true);
    showValue(lists_[PageSize], g_.pageSize);
    showValue(lists_[SpareSize], g_.spareSize);
    showValue(lists_[PagesPerBlock], g_.pagesPerBlock);
    showValue(lists_[BlocksPerCe], g_.blocksPerCe);
    showValue(lists_[CeCount], g_.ceCount);
    showValue(lists_[RbPins], g_.rbPins);
    // The index is masked to 0 to 3, one for each entry in kVoltages.
    lists_[Vcc]->setCurrentIndex(int(g_.vccIndex & 3));
    lists_[Bus]->setCurrentIndex(g_.bus16 ? 1 : 0);
    lists_[Pins]->setCurrentIndex(g_.onfiPins ? 1 : 0);
    lists_[Package]->setCurrentIndex(packageIndex(g_.package));
    lists_[Ecc]->setCurrentIndex(o_.internalEcc ? 1 : 0);
    // Trim values above 6 show as the last of the seven trim entries.
    lists_[VccTrim]->setCurrentIndex(int(std::min<uint32_t>(o_.vccTrim, 6)));
    lists_[VioTrim]->setCurrentIndex(int(std::min<uint32_t>(o_.vioTrim, 6)));
    for (QComboBox* list : lists_) list->blockSignals(false);
    QString id;
    // Each id byte becomes two upper-case hex digits plus a space, so bytes 0x2C and 0xDA show as
    // "2C DA" once trimmed.
    for (uint8_t b : g_.idBytes()) id += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    deviceId_->setText(id.trimmed());
    enableCustom();

    access_->button(o_.singleFileMode ? (o_.partitionsInSingleFile ? 1 : 0) : 2)->setChecked(true);
    bufferPath_->setText(qs(std::filesystem::path(o_.bufferFilePath).parent_path().string()));
    grid_->setTotalBlocks(g_.totalBlocks());
    grid_->refresh();
    const bool table = o_.usesPartitions();
    loadTable_->setEnabled(table);
    saveTable_->setEnabled(table);
    memoryMap_->setChecked(o_.memoryMapFile);
    memoryMap_->setVisible(table);
    otpPages_->setText(qs(txt::OtpPages.pick(language_)) + QStringLiteral(" %1").arg(g_.otpPages));
    // A chip with no OTP pages greys out the whole OTP group, including the page-count label.
    for (QWidget* w : otpGroup_->findChildren<QWidget*>()) w->setEnabled(g_.otpPages != 0);
    spare_->button(o_.spareInFile ? 1 : 0)->setChecked(true);
    if (auto* b = mode_->button(int(o_.badBlockMode))) b->setChecked(true);
    replaceStart_->setText(QString::number(o_.replaceStart));
    bbtPosition_->setText(QString::number(o_.bbtPosition));
    filling_ = false;
}

// The four size lists follow the custom setting alone. CE count is also closed on SPI NAND, and RB
// pins, bus and pins also on the unlock variant. VCC and the trims are never disabled here.
void OptionsPage::enableCustom() {
    const bool on = o_.customSetting;
    const bool serial = g_.spiNand(), unlock = g_.unlockVariant();
    for (CustomList l : {PageSize, SpareSize, PagesPerBlock, BlocksPerCe}) lists_[l]->setEnabled(on);
    lists_[CeCount]->setEnabled(on && !serial);
    for (CustomList l : {RbPins, Bus, Pins}) lists_[l]->setEnabled(on && !serial && !unlock);
    // ECC availability depends only on the chip's eccCapable value, whether or not the custom
    // setting is on.
    lists_[Ecc]->setEnabled(g_.eccCapable != 0);
}

// Runs on a user pick or on finished typing. It writes one record field, recomputes the geometry,
// then refreshes the whole page so derived values and enable states follow.
void OptionsPage::customChanged(int which) {
    if (filling_) return;
    QComboBox* list = lists_[which];
    bool ok = false;
    const uint32_t value = list->currentText().trimmed().toUInt(&ok);
    // Unparsable text, 0 or anything above 65535 leaves the field unchanged. Typing "70000" for
    // page size keeps the old value, and the refresh below puts it back in the list.
    auto put16 = [&](uint16_t& field) {
        if (ok && value > 0 && value <= 0xFFFF) field = uint16_t(value);
    };
    switch (CustomList(which)) {
        case PageSize: put16(g_.pageSize); break;
        case SpareSize: put16(g_.spareSize); break;
        case PagesPerBlock: put16(g_.pagesPerBlock); break;
        case BlocksPerCe: put16(g_.blocksPerCe); break;
        case CeCount: put16(g_.ceCount); break;
        case RbPins: put16(g_.rbPins); break;
        case Vcc: g_.vccIndex = uint32_t(list->currentIndex()); break;
        case Bus: g_.bus16 = uint8_t(list->currentIndex() == 1); break;
        case Pins: g_.onfiPins = uint8_t(list->currentIndex() == 1); break;
        case Ecc: setInternalEcc(o_, list->currentIndex() == 1, savedBitFlip_); break;
        case VccTrim: o_.vccTrim = uint32_t(list->currentIndex()); break;
        case VioTrim: o_.vioTrim = uint32_t(list->currentIndex()); break;
        default: break;
    }
    // Adapter codes are recomputed only when bus width or pin type changed.
    recompute(g_);
    if (which == Bus || which == Pins) recomputeAdapterCodes(g_);
    refresh();
    emit changed();
}

// The text must parse and be below the block count. With 2048 blocks, "100" is stored, while
// "2048" is refused, the field and record become 0, and the message names 2047. With no blocks
// every entry is refused and the message names 0.
bool OptionsPage::blockField(QLineEdit* edit, uint32_t& into) {
    bool ok = false;
    const qulonglong v = edit->text().trimmed().toULongLong(&ok);
    const uint64_t total = g_.totalBlocks();
    if (ok && v < total) {
        into = uint32_t(v);
        return true;
    }
    edit->setText(QStringLiteral("0"));
    into = 0;
    emit message(qs(txt::PositionNotSet.pick(language_)).arg(total ? total - 1 : 0));
    return true;
}

void OptionsPage::printGeometry() {
    QStringList out;
    for (const auto& l : geometryLines(g_)) out << qs(l);
    emit lines(out);
}

void OptionsPage::calculateCrcs() {
    namespace fs = std::filesystem;
    QStringList out{qs(txt::CrcTitle.pick(language_))};
    auto crcOf = [&](const std::string& path) {
        std::error_code ec;
        // The error_code overloads keep a missing path from throwing. A missing or empty file
        // gives the CrcEmpty line, and the comma expression returns void from the lambda.
        if (!fs::exists(path, ec) || fs::file_size(path, ec) == 0) return out << qs(txt::CrcEmpty.pick(language_)), void();
        const auto crc = fileCrc(path);
        out << (crc ? qs(crcLine(*crc)) : qs(txt::CrcOpenError.pick(language_)));
    };
    // In single-file mode only the buffer file is checked. Otherwise each active partition's file
    // is listed under its 1-based number.
    if (o_.singleFileMode) {
        out << qs(txt::CrcBuffer.pick(language_)) + qs(o_.bufferFilePath);
        crcOf(o_.bufferFilePath);
    } else {
        for (size_t i : activePartitions(o_)) {
            out << qs(txt::CrcPart.pick(language_)).arg(i + 1) + qs(o_.partitions[i].file);
            crcOf(o_.partitions[i].file);
        }
    }
    emit lines(out);
}

void OptionsPage::setBufferFolder(const QString& folder) {
    // The buffer file always gets the same name inside the chosen folder, and the signal carries
    // the full file path, not the folder.
    o_.bufferFilePath = (std::filesystem::path(folder.toStdString()) / "Flash_data.bin").string();
    refresh();
    emit changed();
    emit bufferFileChosen(qs(o_.bufferFilePath));
}

bool OptionsPage::loadTableFrom(const QString& path) {
    // The chip's block count goes to the loader with the table. On failure the page is not
    // refreshed and nothing is marked changed.
    const Status st = loadPartitionTable(path.toStdString(), o_, g_.totalBlocks(), language_);
    if (!st) {
        emit message(qs(st.text()));
        return false;
    }
    refresh();
    emit changed();
    return true;
}

bool OptionsPage::saveTableTo(const QString& path) {
    const Status st = savePartitionTable(path.toStdString(), o_, language_);
    // The user gets a message either way: the saved notice or the status text.
    emit message(st ? qs(nand::txt::TableSaved.pick(language_)) : qs(st.text()));
    return bool(st);
}

void OptionsPage::chooseOtpFile() {
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      QStringLiteral("All_Files(*.*);;BIN Files(*.BIN *.bin)"));
    if (path.isEmpty()) return;
    // A page in the OTP image counts its spare bytes only when files include spare. Example: 30
    // OTP pages of 2048 + 64 bytes give 63360 bytes for copyImage.
    const uint64_t page = uint64_t(g_.pageSize) + (o_.spareInFile ? g_.spareSize : 0);
    const CopyResult copied = copyImage(path.toStdString(), o_.otpFilePath, uint64_t(g_.otpPages) * page, language_);
    // `return emit` returns the signal call's void result, ending the method without logging a
    // CRC.
    if (!copied.status) return emit message(qs(copied.status.text()));
    emit lines({qs(nand::txt::LoadToNand.pick(language_)) + QStringLiteral(" ") + path, qs(crcLine(copied.crc))});
}

}  // namespace brenvo::nand::ui
