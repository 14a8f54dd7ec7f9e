/*
 * Edits a private copy of the serial settings for one chip. build() makes the widgets and load()
 * fills them from the copy. While loading_ is set, the change handlers do nothing; otherwise every
 * change reads the whole form back into the copy with read() and then calls refresh(). refresh()
 * enables the controls each algorithm uses and shows the next values, or the first validation
 * failure. Test writes one generated value into the open buffers and advances the copy's value.
 * Save checks the settings and closes the dialog with accept() only if they pass.
 */
#include "serial/ui/serial_setup_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "buffers/area_names.h"
#include "catalog/chip_record.h"
#include "serial/numbering.h"
#include "serial/texts.h"
#include "serial/user_library.h"

namespace brenvo::serial::ui {

namespace {
QString qs(const std::string& t) { return QString::fromStdString(t); }
QString qs(std::string_view t) { return QString::fromUtf8(t.data(), qsizetype(t.size())); }
// Language 0 picks the Chinese text; any other language picks the English one.
QString pick(int lang, const char* zh, const char* en) { return QString::fromUtf8(lang == 0 ? zh : en); }
constexpr int kPreviewCount = 3;
}  // namespace

SerialSetupDialog::SerialSetupDialog(const SerialSettings& settings, buffers::BufferSet& buffers,
                                     const std::string& chipName, std::filesystem::path libraryFolder, int language,
                                     std::function<bool()> locked, QWidget* parent)
    : QDialog(parent), s_(settings), buffers_(buffers), chipName_(chipName),
      libraryFolder_(std::move(libraryFolder)), lang_(language), locked_(std::move(locked)) {
    setObjectName(QStringLiteral("serialSetup"));
    setWindowTitle(pick(lang_, "芯片序列号设置", "Set Auto Serials "));
    // load() needs the widgets that build() makes, and refresh() needs the values that load()
    // sets.
    build();
    load();
    refresh();
}

void SerialSetupDialog::build() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    // Algorithm.
    auto* algoBox = new QGroupBox(pick(lang_, "自增算法选择", "AutoInc. mode"), this);
    auto* algoLayout = new QVBoxLayout(algoBox);
    // Button ids 0..3 equal the Algorithm values, so read() stores checkedId directly.
    algorithm_ = new QButtonGroup(this);
    const char* algoNames[4][2] = {{"默认增量", "Default INC."}, {"时间算法", "Time Mode"}, {"随机序列号", "Radom"},
                                   {"用户自定义", "User Define"}};
    for (int i = 0; i < 4; ++i) {
        auto* r = new QRadioButton(pick(lang_, algoNames[i][0], algoNames[i][1]), algoBox);
        r->setObjectName(QStringLiteral("algorithm%1").arg(i));
        algorithm_->addButton(r, i);
        algoLayout->addWidget(r);
    }
    top->addWidget(algoBox);
    // Region.
    auto* areaBox = new QGroupBox(pick(lang_, "编号存放区块", "Region"), this);
    auto* areaLayout = new QVBoxLayout(areaBox);
    // Ids 0..3 equal the Area values; the third area is the chip's user-row buffer.
    area_ = new QButtonGroup(this);
    const auto& names = buffers::areaNames(buffers_.chip().protocol);
    const QString areaNames[4] = {qs(names.code), qs(names.data), qs(names.userRow), QStringLiteral("USERID")};
    for (int i = 0; i < 4; ++i) {
        auto* r = new QRadioButton(areaNames[i], areaBox);
        r->setObjectName(QStringLiteral("area%1").arg(i));
        area_->addButton(r, i);
        areaLayout->addWidget(r);
    }
    top->addWidget(areaBox);
    layout->addLayout(top);

    // The algorithm's settings.
    auto* ops = new QGroupBox(pick(lang_, "算法设置", "Operations"), this);
    auto* form = new QFormLayout(ops);
    start_ = new QLineEdit(ops);
    start_->setObjectName(QStringLiteral("start"));
    start_->setMaxLength(8);
    // The validator allows an empty field; read() then parses it as 0.
    start_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,8}")), start_));
    form->addRow(pick(lang_, "起始地址:0x", "Start Addr:0x"), start_);
    length_ = new QSpinBox(ops);
    length_->setObjectName(QStringLiteral("length"));
    // Capped at 32 in the dialog, although the generator's maximum is larger.
    length_->setRange(1, int(kDialogMaxLength));
    form->addRow(pick(lang_, "编号长度:", "SN.Length:"), length_);
    value_ = new QLineEdit(ops);
    value_->setObjectName(QStringLiteral("value"));
    value_->setMaxLength(64);
    form->addRow(pick(lang_, "初始值:", "original value:"), value_);
    step_ = new QSpinBox(ops);
    step_->setObjectName(QStringLiteral("step"));
    step_->setRange(-9999, 9999);
    form->addRow(pick(lang_, "增量(10进制):", "Inc.Step(10):"), step_);
    auto* formats = new QHBoxLayout;
    binary_ = new QRadioButton(QStringLiteral("HEX"), ops);
    ascii_ = new QRadioButton(QStringLiteral("ASCII"), ops);
    // Two separate exclusive groups: character format (binary_ is labelled HEX) and increment
    // format. As a result, "HEX" appears twice in the row.
    auto* codeGroup = new QButtonGroup(this);
    codeGroup->addButton(binary_);
    codeGroup->addButton(ascii_);
    hex_ = new QRadioButton(QStringLiteral("HEX"), ops);
    dec_ = new QRadioButton(QStringLiteral("DEC"), ops);
    auto* incGroup = new QButtonGroup(this);
    incGroup->addButton(hex_);
    incGroup->addButton(dec_);
    formats->addWidget(new QLabel(pick(lang_, "字符格式", "Char Format"), ops));
    formats->addWidget(binary_);
    formats->addWidget(ascii_);
    formats->addSpacing(16);
    formats->addWidget(new QLabel(pick(lang_, "增量格式", "Inc.Format"), ops));
    formats->addWidget(hex_);
    formats->addWidget(dec_);
    form->addRow(formats);
    fromHigh_ = new QCheckBox(pick(lang_, "从高地址递增", "Inc.from high address"), ops);
    fromHigh_->setObjectName(QStringLiteral("fromHigh"));
    form->addRow(fromHigh_);
    timeFormat_ = new QComboBox(ops);
    timeFormat_->setObjectName(QStringLiteral("timeFormat"));
    timeFormat_->addItems({QStringLiteral("YYYY-MM-DD 00:00"), QStringLiteral("YYYY-MM-DD +5 bytes INC."),
                           QStringLiteral("YYYY-MM-DD 00:00+8 bytes INC."), QStringLiteral("YYYY-MM-DD 00:00+16 bytes Radom")});
    form->addRow(pick(lang_, "时间格式", "Time Format"), timeFormat_);
    library_ = new QComboBox(ops);
    library_->setObjectName(QStringLiteral("library"));
    // The blank first item stands for no library.
    library_->addItem(QString());
    for (const auto& n : listLibraries(libraryFolder_)) library_->addItem(qs(n));
    form->addRow(pick(lang_, "用户算法文件:", "User algorithm file:"), library_);
    libraryLines_ = new QListWidget(ops);
    libraryLines_->setMaximumHeight(80);
    form->addRow(pick(lang_, "算法描述", "Algorithm Description"), libraryLines_);
    layout->addWidget(ops);

    // Record file, enable, preview.
    auto* recordRow = new QHBoxLayout;
    record_ = new QLineEdit(this);
    record_->setObjectName(QStringLiteral("record"));
    // Read-only: only chooseRecord() changes the path, so its length and extension are checked
    // there.
    record_->setReadOnly(true);
    auto* browse = new QPushButton(QStringLiteral(".."), this);
    browse->setObjectName(QStringLiteral("chooseRecord"));
    recordRow->addWidget(new QLabel(pick(lang_, "记录文件:", "Record:"), this));
    recordRow->addWidget(record_, 1);
    recordRow->addWidget(browse);
    layout->addLayout(recordRow);
    layout->addWidget(new QLabel(pick(lang_, "注:编号记录到文件,空为不记录", "Note: Save Serials to end of this file"), this));
    enabled_ = new QCheckBox(pick(lang_, "允许自动编号", "Enable Auto.SN"), this);
    enabled_->setObjectName(QStringLiteral("enabled"));
    layout->addWidget(enabled_);
    preview_ = new QLabel(this);
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setWordWrap(true);
    layout->addWidget(preview_);

    auto* buttons = new QDialogButtonBox(this);
    auto* testButton = buttons->addButton(pick(lang_, "测试", "Test"), QDialogButtonBox::ActionRole);
    testButton->setObjectName(QStringLiteral("test"));
    auto* saveButton = buttons->addButton(pick(lang_, "保存设置", "Save"), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(QStringLiteral("save"));
    buttons->addButton(pick(lang_, "取消", "Cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    connect(testButton, &QPushButton::clicked, this, [this] { test(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (save()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] { chooseRecord(); });
    // Skipped while loading, because load() calls chooseLibrary itself once the combo box is
    // filled.
    connect(library_, &QComboBox::currentTextChanged, this, [this](const QString& n) {
        if (!loading_) chooseLibrary(n);
    });
    auto changed = [this] {
        if (loading_) return;
        read();
        refresh();
    };
    connect(algorithm_, &QButtonGroup::idClicked, this, changed);
    // The start stays the same byte: only how the field shows it changes.
    connect(area_, &QButtonGroup::idClicked, this, [this](int id) {
        if (loading_) return;
        s_.area = uint8_t(std::max(0, id));
        const QSignalBlocker b(start_);
        showStart();
    });
    connect(area_, &QButtonGroup::idClicked, this, changed);
    for (QRadioButton* r : {binary_, ascii_, hex_, dec_}) connect(r, &QRadioButton::toggled, this, changed);
    for (QCheckBox* c : {fromHigh_, enabled_}) connect(c, &QCheckBox::toggled, this, changed);
    for (QLineEdit* e : {start_, value_}) connect(e, &QLineEdit::textChanged, this, changed);
    for (QSpinBox* b : {length_, step_}) connect(b, qOverload<int>(&QSpinBox::valueChanged), this, changed);
    connect(timeFormat_, qOverload<int>(&QComboBox::currentIndexChanged), this, changed);
}

void SerialSetupDialog::load() {
    loading_ = true;
    // Any stored algorithm above 3 is shown as User Define.
    if (auto* b = algorithm_->button(std::min<int>(s_.algorithm, 3))) b->setChecked(true);
    const auto& chip = buffers_.chip();
    // The code area is always offered; the others only when the chip has them.
    area_->button(0)->setEnabled(true);
    area_->button(1)->setEnabled(chip.dataSize > 0);
    area_->button(2)->setEnabled(chip.thirdSize > 0);
    area_->button(3)->setEnabled(chip.has(catalog::opt::UserId));
    // A stored area the chip does not offer falls back to the code area.
    if (s_.area > 3 || !area_->button(s_.area)->isEnabled()) s_.area = 0;
    area_->button(s_.area)->setChecked(true);
    showStart();
    // A stored length above 32 shows as 32, and the next read() stores 32.
    length_->setValue(int(std::clamp<uint32_t>(s_.length, 1, kDialogMaxLength)));
    value_->setText(qs(s_.value));
    step_->setValue(std::clamp(s_.step, -9999, 9999));
    (s_.ascii ? ascii_ : binary_)->setChecked(true);
    (s_.decimal ? dec_ : hex_)->setChecked(true);
    fromHigh_->setChecked(s_.fromHigh);
    enabled_->setChecked(s_.enabled);
    timeFormat_->setCurrentIndex(std::min<int>(s_.timeFormat, 3));
    record_->setText(qs(s_.recordPath));
    // A stored library name that is not in the folder selects the blank item, so the chooseLibrary
    // call below clears s_.library.
    const int at = library_->findText(qs(s_.library));
    library_->setCurrentIndex(at < 0 ? 0 : at);
    loading_ = false;
    chooseLibrary(library_->currentText());
}

void SerialSetupDialog::read() {
    // checkedId is -1 when no button is checked; that becomes 0.
    s_.algorithm = uint8_t(std::max(0, algorithm_->checkedId()));
    s_.area = uint8_t(std::max(0, area_->checkedId()));
    // In word view the code-area field shows word addresses, so the value is doubled back to
    // bytes: 00000080 becomes 0x100. Text that does not parse gives 0.
    s_.start = start_->text().toUInt(nullptr, 16) * (wordAddresses() ? 2 : 1);
    s_.length = uint32_t(length_->value());
    s_.value = value_->text().toStdString();
    s_.step = step_->value();
    s_.ascii = ascii_->isChecked();
    s_.decimal = dec_->isChecked();
    s_.fromHigh = fromHigh_->isChecked();
    s_.enabled = enabled_->isChecked();
    s_.timeFormat = uint8_t(std::max(0, timeFormat_->currentIndex()));
}

// Redisplays the start without firing the change handler; s_.start is unchanged.
void SerialSetupDialog::setWordView(bool on) {
    wordView_ = on;
    const QSignalBlocker b(start_);
    showStart();
}

bool SerialSetupDialog::wordAddresses() const { return wordView_ && s_.area == 0; }

void SerialSetupDialog::showStart() {
    // Eight upper-case hexadecimal digits, halved when word addresses are in use.
    start_->setText(QString::asprintf("%.8X", wordAddresses() ? s_.start / 2 : s_.start));
}

// Taken from the open buffers, not from the chip record.
AreaSizes SerialSetupDialog::sizes() const {
    return {buffers_.area(buffers::BufferKind::Code).size(), buffers_.area(buffers::BufferKind::Data).size(),
            buffers_.area(buffers::BufferKind::UserRow).size()};
}

QString SerialSetupDialog::previewText() const { return preview_->text(); }

void SerialSetupDialog::refresh() {
    const bool increment = s_.algorithm == uint8_t(Algorithm::Increment);
    const bool time = s_.algorithm == uint8_t(Algorithm::Time);
    const bool library = s_.algorithm == uint8_t(Algorithm::UserLibrary);
    const bool counter = time && (s_.timeFormat == 1 || s_.timeFormat == 2);
    length_->setEnabled(!time && !library);
    if (time) {
        // Blocked so that displaying the fixed length does not re-enter read() and refresh() from
        // inside refresh().
        const QSignalBlocker b(length_);
        length_->setValue(int(effectiveLength(s_)));
    }
    // Time formats 1 and 2 carry a counter, so their value and step are editable like the
    // increment algorithm's.
    value_->setEnabled(increment || counter || library);
    step_->setEnabled(increment || counter);
    for (QWidget* w : {static_cast<QWidget*>(hex_), static_cast<QWidget*>(dec_), static_cast<QWidget*>(fromHigh_)})
        w->setEnabled(increment);
    // Character format applies only to increment and random.
    binary_->setEnabled(increment || s_.algorithm == uint8_t(Algorithm::Random));
    ascii_->setEnabled(binary_->isEnabled());
    timeFormat_->setEnabled(time);
    library_->setEnabled(library);
    libraryLines_->setEnabled(library);
    start_->setEnabled(!library);
    // Hidden for a user library, because the library returns its own areas and addresses.
    for (int i = 0; i < 4; ++i) area_->button(i)->setVisible(!library);
    // The next values as a run would write them.
    QString text = pick(lang_, "接下来的编号: ", "Next values: ");
    if (library) {
        text += pick(lang_, "(由用户程序生成)", "(made by the user program)");
    } else if (auto bad = validate(s_, sizes())) {
        text = QString::fromUtf8(bad->pick(lang_));
        preview_->setStyleSheet(QStringLiteral("color: red"));
        preview_->setText(text);
        return;
    } else {
        QStringList parts;
        // Random values in the preview are examples, because previewSerials draws from a generator
        // of its own.
        for (const auto& v : previewSerials(s_, kPreviewCount, localNow())) {
            QString bytes;
            for (uint8_t b : v.bytes) bytes += QString::asprintf("%.2X", b);
            parts << QStringLiteral("%1 [%2]").arg(qs(v.text), bytes);
        }
        text += parts.join(QStringLiteral(", "));
    }
    preview_->setStyleSheet(QString());
    preview_->setText(text);
}

void SerialSetupDialog::chooseRecord() {
    // Overwrite is not confirmed, because records are appended to the file.
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Please Input or Select a filename"), record_->text(),
                                                QStringLiteral("Text Files(*.TXT *.txt)"), nullptr,
                                                QFileDialog::DontConfirmOverwrite);
    // The name keeps its case: file names are case-sensitive here.
    if (!path.isEmpty() && !path.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)) path += QStringLiteral(".txt");
    // The record field holds 100 bytes including its NUL. A path longer than 99 UTF-8 bytes is
    // dropped, which leaves no record file.
    if (path.toUtf8().size() > int(kPathSize) - 1) path.clear();
    s_.recordPath = path.toStdString();
    record_->setText(path);
}

// Sets s_.library even for the blank name. The list shows the library's device and description
// lines, or the lookup error.
void SerialSetupDialog::chooseLibrary(const QString& name) {
    s_.library = name.toStdString();
    libraryLines_->clear();
    if (name.isEmpty()) {
        libraryLines_->addItems({QStringLiteral("[Device]----------"), QStringLiteral("[Description]")});
        return;
    }
    auto info = libraryInfo(libraryFolder_, s_.library);
    if (!info.answer) {
        libraryLines_->addItem(QString::fromUtf8(txt::LibraryNotFound.pick(lang_)) + QStringLiteral(" ") + qs(info.error));
        return;
    }
    libraryLines_->addItem(QStringLiteral("[Device]") + qs(info.answer->device));
    for (const auto& l : info.answer->lines) libraryLines_->addItem(qs(l));
}

// Emits refused before showing the modal warning; returns false so callers can return its result.
bool SerialSetupDialog::refuse(const Msg& m) {
    const QString text = QString::fromUtf8(m.pick(lang_));
    emit refused(text);
    QMessageBox::warning(this, windowTitle(), text);
    return false;
}

bool SerialSetupDialog::test() {
    read();
    if (locked_ && locked_()) return refuse({"当前工程在保护状态，此功能禁用!", "NOTE: The project is protected, this Operation is disable!"});
    // Test covers only the built-in algorithms; a user library is refused here.
    if (s_.algorithm == uint8_t(Algorithm::UserLibrary)) return refuse(txt::LibraryNotFound);
    if (auto bad = validate(s_, sizes())) return refuse(*bad);
    // Clears the highlights left by an earlier Test.
    for (auto k : {buffers::BufferKind::Code, buffers::BufferKind::Data, buffers::BufferKind::UserRow}) buffers_.clearMarks(k);
    auto g = generate(s_, localNow(), random_);
    if (!g) return refuse(txt::FormatError);
    // User-ID bytes go into the configuration buffer from byte 32 on: a start of 2 writes from
    // byte 34.
    if (s_.area == uint8_t(Area::UserId)) {
        auto cfg = buffers_.buffer(buffers::BufferKind::Config);
        std::copy(g->bytes.begin(), g->bytes.end(), cfg.begin() + kUserIdOffset + s_.start);
    } else {
        const auto kind = s_.area == 0 ? buffers::BufferKind::Code
                          : s_.area == 1 ? buffers::BufferKind::Data
                                         : buffers::BufferKind::UserRow;
        auto area = buffers_.area(kind);
        for (size_t i = 0; i < g->bytes.size(); ++i) {
            area[s_.start + i] = g->bytes[i];
            // Each written byte is highlighted so the editor shows where the value went.
            buffers_.setMark(kind, s_.start + i, buffers::mark::Highlighted);
        }
    }
    // The dialog's copy moves on, as a run would move the live settings.
    s_.value = g->nextValue;
    // Set so that setText does not trigger read() and refresh() before the checksum is recomputed.
    loading_ = true;
    value_->setText(qs(s_.value));
    loading_ = false;
    // The image changed, so its checksum is computed again.
    buffers_.recomputeChecksum();
    refresh();
    emit tested(s_.area, s_.start);
    return true;
}

bool SerialSetupDialog::save() {
    read();
    if (locked_ && locked_()) return refuse({"当前工程在保护状态，此功能禁用!", "NOTE: The project is protected, this Operation is disable!"});
    // A library is checked the same way as in a run: it must be found, and the chip name must
    // contain its device text. The built-in validation is skipped for it.
    if (s_.algorithm == uint8_t(Algorithm::UserLibrary)) {
        auto info = libraryInfo(libraryFolder_, s_.library);
        if (!info.answer) return refuse(txt::LibraryNotFound);
        if (chipName_.find(info.answer->device) == std::string::npos) return refuse(txt::LibraryNotForChip);
        return true;
    }
    if (auto bad = validate(s_, sizes())) return refuse(*bad);
    return true;
}

}  // namespace brenvo::serial::ui
