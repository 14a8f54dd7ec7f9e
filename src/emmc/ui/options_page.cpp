/*
 * Builds the scrollable options page and keeps its widgets in step with the caller's Options
 * record and FileSet. Widget signals write straight into o_ and files_. refresh goes the other way
 * and pushes the record into the widgets with signals blocked, so showing a value does not write
 * it back. makeBox and makeChoice record every box and choice in boxes_ and choices_, and refresh
 * walks those lists. The file group edits the data folder, the file names of the register file and
 * the areas, and the User area mode with its part address rows.
 */
#include "emmc/ui/options_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace brenvo::emmc::ui {

namespace {

// Part addresses are kept on 64 KiB boundaries, as the Multiple Partition label says.
constexpr uint64_t kPartAlign = 64 * 1024;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Builds seven entries from "<what> - 0.3V" through the plain name at index 3 to "<what> + 0.3V";
// the chosen index is what makeChoice stores.
std::vector<std::string> trimNames(const char* what) {
    std::vector<std::string> v;
    for (int step = -3; step <= 3; ++step) {
        if (step == 0) v.emplace_back(what);
        else v.push_back(std::string(what) + (step < 0 ? " - 0." : " + 0.") + std::to_string(std::abs(step)) + "V");
    }
    return v;
}

// Writes upper-case hex padded to nine digits, so 0x10000 shows as "0x000010000"; longer values
// keep all their digits.
QString hex64(uint64_t v) { return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(9, QLatin1Char('0')); }

// Accepts surrounding spaces and an optional 0x or 0X. It returns false for empty text, non-hex
// characters or a value too large for 64 bits, and callers use out only when it returns true.
bool parseHex(const QString& text, uint64_t& out) {
    QString s = text.trimmed();
    if (s.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) s = s.mid(2);
    bool ok = false;
    out = s.toULongLong(&ok, 16);
    return ok && !s.isEmpty();
}

// The file-name rows: the register file, then the areas in run order.
constexpr const char* kRowLabels[] = {"ECSD+CSD File : ", "BOOT1 File : ", "BOOT2 File : ", "RPMB File : ",
                                      "GPP1 File : ",     "GPP2 File : ",  "GPP3 File : ",  "GPP4 File : ",
                                      "User Area : "};

// What an SD card offers of the boxes.
bool shownForSd(size_t b) {
    return b == 0 || (b >= 2 && b <= 8) || b == 10 || b == 21 || b == 26 || b == 28 || b == 29 || b == 37 || b == 38;
}

}  // namespace

// Chinese text is used only when the language is 0; any other value gives English.
QString OptionsPage::t(const char* zh, const char* en) const { return QString::fromUtf8(setup_.language == 0 ? zh : en); }

// The groups are built first so that boxes_ is filled before the loop below hides boxes, and the
// whole column sits in a frameless scroll area that resizes with the page.
OptionsPage::OptionsPage(Options& options, FileSet& files, OptionsPageSetup setup, QWidget* parent)
    : QWidget(parent), o_(options), files_(files), setup_(std::move(setup)) {
    setObjectName(QStringLiteral("emmcOptions"));
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->addWidget(buildOperationGroup());
    column->addWidget(buildAreaGroup());
    column->addWidget(buildEraseGroup());
    column->addWidget(buildFileGroup());
    column->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(scroll);
    // Reserved boxes have no place on the page; an SD card shows only what it has.
    for (size_t b = 0; b < box::kCount; ++b) {
        // Box indices that no group creates stay null and are skipped here and in refresh.
        if (!boxes_[b]) continue;
        if (setup_.sdCard && !shownForSd(b)) boxes_[b]->hide();
    }
    if (setup_.sdCard) {
        boxes_[box::OneKeyGhost]->setEnabled(false);
        boxes_[box::SetVccq]->setEnabled(false);
        supply_->setEnabled(false);
        // For an SD card, every file row except the last one, the User Area row, is hidden
        // together with its label and button; the lookups depend on the object names set in
        // buildFileGroup.
        for (size_t row = 0; row + 1 < names_.size(); ++row) {
            findChild<QLabel*>(QStringLiteral("nameLabel%1").arg(row))->hide();
            findChild<QPushButton*>(QStringLiteral("chooseName%1").arg(row))->hide();
            names_[row]->hide();
        }
    }
    // Runs once at the end so the new widgets show the record as it is.
    refresh();
}

// Stores 1 or 0 at the box's index in o_.boxes. toggled also fires on setChecked from code, which
// is why refresh blocks signals around it.
QCheckBox* OptionsPage::makeBox(size_t index, QWidget* parent) {
    auto* c = new QCheckBox(qs(boxText(index).pick(setup_.language)), parent);
    c->setObjectName(QStringLiteral("box%1").arg(index));
    boxes_[index] = c;
    connect(c, &QCheckBox::toggled, this, [this, index](bool on) { o_.boxes[index] = on ? 1 : 0; });
    return c;
}

// The item index is stored unchanged in the given field, so the order of the list must match the
// values the field means. activated fires only on a user choice, not when refresh sets the index.
QComboBox* OptionsPage::makeChoice(const std::vector<std::string>& items, uint8_t Options::*field, QWidget* parent) {
    auto* c = new QComboBox(parent);
    for (const auto& s : items) c->addItem(qs(s));
    choices_.emplace_back(c, field);
    connect(c, &QComboBox::activated, this, [this, field](int i) {
        if (i >= 0) o_.*field = uint8_t(i);
    });
    return c;
}

// Two columns of boxes in each group, the groups one under the other: the
// page keeps to the width of the view beside the controls column.
QWidget* OptionsPage::buildOperationGroup() {
    auto* g = new QGroupBox(t("1. 操作选项", "1. Operation Options"));
    groups_[0] = g;
    auto* l = new QGridLayout(g);
    int row = 0;
    // The first column holds these boxes; the row stretch below keeps them at the top when the
    // second column is taller.
    for (size_t b : {box::OneKeyGhost, box::SaveProject, box::VerifyAfter, box::MaxSpeed, box::IgnoreBusCrc,
                     box::SkipBlank, box::DropTrailingBlank})
        l->addWidget(makeBox(b, g), row++, 0);
    l->setRowStretch(row, 1);
    row = 0;
    for (size_t b : {box::UnlockTmpWp, box::UnprotectTempGroups, box::RpmbKey, box::PasswordFirst})
        l->addWidget(makeBox(b, g), row++, 1);
    // A box or a label with its choices on one line.
    auto line = [&](QWidget* first, std::initializer_list<QWidget*> rest) {
        auto* h = new QHBoxLayout;
        h->addWidget(first);
        h->addStretch(1);
        for (QWidget* w : rest) h->addWidget(w);
        l->addLayout(h, row++, 1);
    };
    // The clock list is not built through makeChoice because its items depend on the supply;
    // fillClocks fills it and refresh calls that separately.
    clock_ = new QComboBox(g);
    clock_->setObjectName(QStringLiteral("clock"));
    connect(clock_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0) o_.clock = uint8_t(i);
    });
    line(new QLabel(QStringLiteral("CLK :"), g), {clock_});
    supply_ = makeChoice({"VCC=3.0V VCCQ=3.0V", "VCC=3.0V VCCQ=1.8V"}, &Options::supply, g);
    supply_->setObjectName(QStringLiteral("supply"));
    // The fast clocks need VCCQ at 1.8 V: the list follows the supply.
    connect(supply_, &QComboBox::activated, this, [this](int) { fillClocks(); });
    QCheckBox* vccq = makeBox(box::SetVccq, g);
    line(vccq, {supply_});
    QCheckBox* fine = makeBox(box::FineVoltage, g);
    line(fine, {makeChoice(trimNames("VCC"), &Options::vccTrim, g), makeChoice(trimNames("VCCQ"), &Options::vccqTrim, g)});
    auto* read = makeChoice(readRangeNames(), &Options::readRange, g);
    read->setObjectName(QStringLiteral("readRange"));
    line(new QLabel(t("读取范围 :", "Read Range :"), g), {read});
    l->setColumnStretch(1, 1);
    return g;
}

QWidget* OptionsPage::buildAreaGroup() {
    auto* g = new QGroupBox(t("2. 读取 / 编程 / 校验区域", "2. Areas to Read, Program and Verify"));
    groups_[1] = g;
    auto* l = new QGridLayout(g);
    int row = 0;
    // One box per area, in area order, starting at the first area box index.
    for (size_t b = box::AreasFirst; b < box::AreasFirst + kAreaCount; ++b) l->addWidget(makeBox(b, g), row++, 0);
    row = 0;
    for (size_t b : {box::SetTempGroups, box::SetPermGroups, box::NewPassword, box::ExtCsdProgramming,
                     box::CsdProgramming})
        l->addWidget(makeBox(b, g), row++, 1);
    l->setColumnStretch(1, 1);
    return g;
}

QWidget* OptionsPage::buildEraseGroup() {
    auto* g = new QGroupBox(t("3. 擦除 / 查空", "3. Erase and Blank Check"));
    groups_[2] = g;
    auto* l = new QGridLayout(g);
    // One line of area boxes under each of the two run boxes, its range at the end.
    auto areaLine = [&](int row, size_t first, uint8_t Options::*range, const char* name) {
        auto* line = new QHBoxLayout;
        line->addSpacing(20);
        for (size_t b = first; b < first + 7; ++b) line->addWidget(makeBox(b, g));
        line->addStretch(1);
        auto* c = makeChoice(eraseRangeNames(), range, g);
        c->setObjectName(QString::fromLatin1(name));
        line->addWidget(c);
        l->addLayout(line, row, 0, 1, 2);
    };
    l->addWidget(makeBox(box::EraseBefore, g), 0, 0);
    l->addWidget(makeBox(box::ForcedErase, g), 0, 1);
    areaLine(1, box::EraseFirst, &Options::eraseRange, "eraseRange");
    l->addWidget(makeBox(box::BlankBefore, g), 2, 0, 1, 2);
    areaLine(3, box::BlankFirst, &Options::blankRange, "blankRange");
    return g;
}

QWidget* OptionsPage::buildFileGroup() {
    auto* g = new QGroupBox(t("4. 文件名 / 路径 / 地址分配", "4. File name / Path / Address Assigned"));
    groups_[3] = g;
    auto* l = new QGridLayout(g);
    int row = 0;
    l->addWidget(new QLabel(t("数据文件夹 : ", "Data Folder : "), g), row, 0);
    folder_ = new QLineEdit(g);
    folder_->setObjectName(QStringLiteral("folder"));
    // The length limits keep typed text within the limits the file set uses for paths and names.
    folder_->setMaxLength(int(kPathLimit));
    connect(folder_, &QLineEdit::editingFinished, this, &OptionsPage::folderEdited);
    l->addWidget(folder_, row, 1);
    auto* browse = new QPushButton(QStringLiteral("..."), g);
    browse->setObjectName(QStringLiteral("chooseFolder"));
    connect(browse, &QPushButton::clicked, this, &OptionsPage::chooseFolder);
    l->addWidget(browse, row++, 2);
    // Row 0 is the register file and rows 1 and up are the areas; each row takes its label from
    // kRowLabels at the same index and carries the object names the constructor looks up.
    for (size_t i = 0; i < names_.size(); ++i) {
        auto* label = new QLabel(QString::fromLatin1(kRowLabels[i]), g);
        label->setObjectName(QStringLiteral("nameLabel%1").arg(i));
        l->addWidget(label, row, 0);
        names_[i] = new QLineEdit(g);
        names_[i]->setObjectName(QStringLiteral("name%1").arg(i));
        names_[i]->setMaxLength(int(kNameLimit));
        connect(names_[i], &QLineEdit::editingFinished, this, [this, i] { nameEdited(i); });
        l->addWidget(names_[i], row, 1);
        auto* choose = new QPushButton(QStringLiteral("..."), g);
        choose->setObjectName(QStringLiteral("chooseName%1").arg(i));
        connect(choose, &QPushButton::clicked, this, [this, i] { chooseFile(i); });
        l->addWidget(choose, row++, 2);
    }
    auto* modes = new QHBoxLayout;
    single_ = new QRadioButton(QStringLiteral("Single File Mode"), g);
    multiple_ = new QRadioButton(QStringLiteral("Multiple Partition(Address aligned by 64K)"), g);
    single_->setObjectName(QStringLiteral("singleMode"));
    multiple_->setObjectName(QStringLiteral("multipleMode"));
    auto* modeGroup = new QButtonGroup(g);
    modeGroup->addButton(single_, 0);
    modeGroup->addButton(multiple_, 1);
    // The button ids 0 and 1 are cast straight to UserMode, and showModes then enables or disables
    // the controls for that mode.
    connect(modeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        o_.userMode = UserMode(id);
        showModes();
    });
    modes->addWidget(single_);
    modes->addWidget(multiple_);
    modes->addStretch(1);
    partSize_ = makeChoice(partSizeNames(), &Options::partSize, g);
    partSize_->setObjectName(QStringLiteral("partSize"));
    // A size lays the parts out back to back from address 0.
    connect(partSize_, &QComboBox::activated, this, [this](int) {
        // layOutParts rewrites the part addresses in o_ from the chosen size, and showParts puts
        // the new addresses into the table.
        layOutParts(o_);
        showParts();
    });
    modes->addWidget(partSize_);
    l->addLayout(modes, row++, 0, 1, 3);

    partTable_ = new QWidget(g);
    auto* pt = new QGridLayout(partTable_);
    pt->setContentsMargins(0, 0, 0, 0);
    const QStringList heads{t("分区", "Part"), t("起始地址", "Start Address"), t("结束地址", "End Address"),
                            t("大小", "Size"), t("文件名", "File Name")};
    for (int c = 0; c < heads.size(); ++c) pt->addWidget(new QLabel(heads[c], partTable_), 0, c);
    for (size_t n = 0; n < kUserParts; ++n) {
        PartRow& p = parts_[n];
        const int r = int(n) + 1;
        p.enabled = new QCheckBox(QString::number(n + 1), partTable_);
        p.enabled->setObjectName(QStringLiteral("part%1").arg(n + 1));
        connect(p.enabled, &QCheckBox::toggled, this, [this, n](bool on) { o_.parts[n].enabled = on; });
        p.start = new QLineEdit(partTable_);
        p.end = new QLineEdit(partTable_);
        for (QLineEdit* e : {p.start, p.end}) {
            // 18 characters leave room for "0x" and the 16 hex digits of a 64-bit address.
            e->setMaxLength(18);
            connect(e, &QLineEdit::editingFinished, this, [this, n] { partEdited(n); });
        }
        p.size = new QLabel(partTable_);
        pt->addWidget(p.enabled, r, 0);
        pt->addWidget(p.start, r, 1);
        pt->addWidget(p.end, r, 2);
        pt->addWidget(p.size, r, 3);
        // partPath is given an empty folder, so the column shows only the file name of part n + 1,
        // counting parts from 1.
        pt->addWidget(new QLabel(qs(FileSet::partPath({}, n + 1).string()), partTable_), r, 4);
    }
    l->addWidget(partTable_, row++, 0, 1, 3);
    l->setColumnStretch(1, 1);
    return g;
}

void OptionsPage::fillClocks() {
    // The fast clock list is used only when the chip's algorithm offers it and supply index 1
    // (VCCQ 1.8 V) is chosen.
    const bool fast = setup_.fastAlgorithm && o_.supply == 1;
    const auto names = clockNames(fast);
    QSignalBlocker block(clock_);
    clock_->clear();
    for (const auto& s : names) clock_->addItem(qs(s));
    // A stored clock past the end of the new list is reset to 0, for example after switching to
    // the shorter list.
    if (o_.clock >= names.size()) o_.clock = 0;
    clock_->setCurrentIndex(o_.clock);
}

void OptionsPage::refresh() {
    for (size_t b = 0; b < box::kCount; ++b)
        if (boxes_[b]) {
            QSignalBlocker block(boxes_[b]);
            boxes_[b]->setChecked(o_.on(b));
        }
    for (auto& [c, field] : choices_) {
        QSignalBlocker block(c);
        c->setCurrentIndex(o_.*field);
    }
    fillClocks();
    {
        QSignalBlocker block(folder_);
        // When no folder has been chosen, the default folder is shown but is not written into
        // files_.
        folder_->setText(qs((files_.folder.empty() ? setup_.defaultFolder : files_.folder).string()));
    }
    names_[0]->setText(qs(files_.registers));
    for (size_t a = 0; a < kAreaCount; ++a) names_[a + 1]->setText(qs(files_.areas[a]));
    single_->setChecked(o_.userMode == UserMode::SingleFile);
    multiple_->setChecked(o_.userMode == UserMode::MultiplePart);
    showParts();
    showModes();
}

void OptionsPage::showModes() {
    // In multiple-part mode the part table and size choice are enabled, and the User Area file
    // name is disabled because the parts use their own files.
    const bool multi = o_.userMode == UserMode::MultiplePart;
    partTable_->setEnabled(multi);
    partSize_->setEnabled(multi);
    names_[1 + size_t(Area::User)]->setEnabled(!multi);
}

void OptionsPage::showParts() {
    for (size_t n = 0; n < kUserParts; ++n) {
        const UserPart& u = o_.parts[n];
        PartRow& p = parts_[n];
        QSignalBlocker b1(p.enabled), b2(p.start), b3(p.end);
        p.enabled->setChecked(u.enabled);
        p.start->setText(hex64(u.start));
        p.end->setText(hex64(u.end));
        // The size is end − start + 1 in KiB, so 0x0 to 0xFFFF shows "64 KB"; it is left empty
        // when end is not past start.
        p.size->setText(u.end > u.start ? QStringLiteral("%1 KB").arg((u.end - u.start + 1) >> 10) : QString());
    }
}

// Addresses stay on 64 KiB: a start goes down to its boundary, an end up to
// the last byte of its 64 KiB.
void OptionsPage::partEdited(size_t n) {
    // Text that does not parse leaves the stored value alone, and showParts then rewrites both
    // fields from the record, so bad input reverts on screen. A start of 0x12345 becomes 0x10000
    // and an end of 0x12345 becomes 0x1FFFF. An end in the last 64 KiB below 2^64 is refused
    // because rounding it up would overflow.
    uint64_t start = 0, end = 0;
    UserPart& u = o_.parts[n];
    if (parseHex(parts_[n].start->text(), start)) u.start = start / kPartAlign * kPartAlign;
    if (parseHex(parts_[n].end->text(), end) && end / kPartAlign < UINT64_MAX / kPartAlign)
        u.end = (end / kPartAlign + 1) * kPartAlign - 1;
    showParts();
}

void OptionsPage::nameEdited(size_t row) {
    // An unchanged name returns before any check. A name that checkFileName rejects puts the
    // previous text back and shows its reason; an empty reason means the name is accepted.
    const std::string name = names_[row]->text().trimmed().toStdString();
    std::string& target = row == 0 ? files_.registers : files_.areas[row - 1];
    if (name == target) return;
    if (std::string why = checkFileName(name, setup_.language); !why.empty()) {
        names_[row]->setText(qs(target));
        QMessageBox::warning(this, windowTitle(), qs(why));
        return;
    }
    target = name;
}

void OptionsPage::folderEdited() {
    const std::filesystem::path folder = folder_->text().trimmed().toStdString();
    // folderChosen is told only when the folder actually changes.
    if (folder == files_.folder) return;
    files_.folder = folder;
    if (setup_.folderChosen) setup_.folderChosen(folder);
}

void OptionsPage::chooseFolder() {
    const QString chosen = QFileDialog::getExistingDirectory(
        this, t("请选择保存数据的目录", "Please select the directory where the data is saved"), folder_->text());
    // An empty result means the dialog was cancelled, and nothing changes.
    if (chosen.isEmpty()) return;
    folder_->setText(chosen);
    folderEdited();
}

// A file chosen elsewhere brings its folder: the set lives in one folder.
void OptionsPage::chooseFile(size_t row) {
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), folder_->text(),
                                                        QStringLiteral("All_Files(*.*);;BIN Files(*.BIN)"));
    if (chosen.isEmpty()) return;
    const std::filesystem::path p = chosen.toStdString();
    // The name is set and checked first, then the folder is taken from the chosen file's path.
    names_[row]->setText(qs(p.filename().string()));
    nameEdited(row);
    folder_->setText(qs(p.parent_path().string()));
    folderEdited();
}

}  // namespace brenvo::emmc::ui
