/*
 * Builds the load-options dialog and turns its fields into a LoadOptions for loadFile(). The
 * constructor lays out the widgets and wires every format or target click to choiceMade(), which
 * restarts the load mode and enables or disables the mode box and the two start-address fields.
 * formatFromName() runs on each edit of the name and after each browse, so the format button
 * tracks the file name. OK calls loadNow(), which asks its yes/no questions through confirm_ and
 * leaves the dialog open on any failure or refusal.
 */
#include "buffers/ui/load_dialog.h"
#include "catalog/chip_traits.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "buffers/area_names.h"
#include "buffers/ui/button_texts.h"
#include "buffers/ui/file_checks.h"

namespace brenvo::buffers::ui {

namespace {
// Index i of formats_ is the button for kFormats[i], and the same holds for targets_ and kTargets;
// the lookups, options() and the constructor loops all rely on this pairing and on the matching
// array sizes.
constexpr FileFormat kFormats[] = {FileFormat::Bin, FileFormat::Hex, FileFormat::Srec};
constexpr LoadTarget kTargets[] = {LoadTarget::Code, LoadTarget::Data, LoadTarget::UserRow, LoadTarget::Whole};

constexpr Msg kTitle{"载入文件选项", "File load Options"};
constexpr Msg kBrowse{"选择文件", "Browse"};
constexpr Msg kFormat{"文件格式", "File Format"};
constexpr Msg kTarget{"调入数据到缓冲区", "To Region(Buffer)"};
constexpr Msg kDefault{"默认", "Default"};
constexpr Msg kMode{"调入文件方式", "Load mode"};
constexpr Msg kClear{"调入前是否清空缓冲区", "Clear Buffer when loading the file"};
constexpr Msg kFileStart{"文件开始地址(HEX):", "From File Start Addr(Hex):"};
constexpr Msg kBufferStart{"缓冲区开始地址(HEX):", "TO Buffer Strat Addr(HEX):"};
constexpr Msg kFileName{"文件名:", "File Name:"};

QString text(const Msg& m, int language) { return QString::fromUtf8(m.pick(language)); }
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Whole-chip files of these variants place their areas by address, so a HEX
// file's addresses are its own.
bool addressesFromFile(const catalog::ChipRecord& chip) { return catalog::traitsOf(chip).loadAddressesFromFile; }
}  // namespace

LoadDialog::LoadDialog(BufferSet& set, const QString& file, const QString& filter, int language, QWidget* parent)
    : QDialog(parent), set_(set), language_(language), filter_(filter) {
    setObjectName(QStringLiteral("loadDialog"));
    setWindowTitle(text(kTitle, language));

    file_ = new QLineEdit(file, this);
    file_->setObjectName(QStringLiteral("loadFileName"));
    // A name typed in sets the format as a browsed one does.
    connect(file_, &QLineEdit::textEdited, this, &LoadDialog::formatFromName);
    // The default question box; setConfirm() can replace it, and loadNow() sends every question
    // through it.
    confirm_ = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    auto* browse = new QPushButton(text(kBrowse, language), this);
    browse->setObjectName(QStringLiteral("loadBrowse"));
    connect(browse, &QPushButton::clicked, this, &LoadDialog::browse);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse);

    auto* formatBox = new QGroupBox(text(kFormat, language), this);
    auto* formatRow = new QHBoxLayout(formatBox);
    const QString formatCaptions[] = {QStringLiteral("BINARY"), QStringLiteral("INTEL HEX"), QStringLiteral("S-RECORD")};
    for (size_t i = 0; i < formats_.size(); ++i) {
        formats_[i] = new QRadioButton(formatCaptions[i], formatBox);
        formatRow->addWidget(formats_[i]);
        connect(formats_[i], &QRadioButton::clicked, this, &LoadDialog::choiceMade);
    }

    const AreaNames& names = areaNames(set.chip().protocol);
    const QString targetCaptions[] = {text(names.code), text(names.data), text(names.userRow), text(kDefault, language)};
    auto* targetBox = new QGroupBox(text(kTarget, language), this);
    auto* targetRow = new QHBoxLayout(targetBox);
    for (size_t i = 0; i < targets_.size(); ++i) {
        targets_[i] = new QRadioButton(targetCaptions[i], targetBox);
        // Targets the buffer set does not offer stay in the layout but hidden, so they can never
        // be checked.
        targets_[i]->setVisible(offersTarget(set, kTargets[i]));
        targetRow->addWidget(targets_[i]);
        connect(targets_[i], &QRadioButton::clicked, this, &LoadDialog::choiceMade);
    }

    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("loadMode"));
    // The combo index is the LoadMode value (and, below, the ClearMode value); options() casts
    // currentIndex() straight back, so the item order must follow the enums.
    for (int i = 0; i < kLoadModeCount; ++i) mode_->addItem(QString::fromUtf8(loadModeText(LoadMode(i)).pick(language)));
    clear_ = new QComboBox(this);
    clear_->setObjectName(QStringLiteral("clearMode"));
    for (int i = 0; i < kClearModeCount; ++i)
        clear_->addItem(QString::fromUtf8(clearModeText(ClearMode(i)).pick(language)));
    clear_->setCurrentIndex(int(ClearMode::Default));

    // The validator admits hex digits only and the length is capped at 8, so the value fits the
    // 32-bit toUInt() in options().
    auto hexEdit = [this](const char* name) {
        auto* e = new QLineEdit(QStringLiteral("00000"), this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(8);
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), e));
        return e;
    };
    fileStart_ = hexEdit("fileStart");
    bufferStart_ = hexEdit("bufferStart");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    captionButtons(buttons, language);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // loadNow() returns nullopt on success, which closes the dialog; an empty message means the
    // user answered no, so the dialog stays open without a message.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (auto failed = loadNow()) {
            if (!failed->isEmpty()) emit message(*failed);
        } else {
            accept();
        }
    });

    auto* form = new QFormLayout;
    form->addRow(text(kFileName, language), fileRow);
    form->addRow(formatBox);
    form->addRow(targetBox);
    form->addRow(text(kMode, language), mode_);
    form->addRow(text(kFileStart, language), fileStart_);
    form->addRow(text(kBufferStart, language), bufferStart_);
    form->addRow(text(kClear, language), clear_);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addWidget(buttons);
    // Room for a full path.
    file_->setMinimumWidth(file_->fontMetrics().averageCharWidth() * 60);

    // Dialog defaults: the whole chip (the user row alone for eMMC), the
    // format from the file name.
    const bool emmc = catalog::traitsOf(set.chip()).emmcSd;
    // The target is checked before formatFromName(), because its choiceMade() call reads the
    // target to decide which fields are enabled.
    targetButton(emmc ? LoadTarget::UserRow : LoadTarget::Whole)->setChecked(true);
    formatFromName();
}

// Returns null for a format with no button, such as JEDEC.
QRadioButton* LoadDialog::formatButton(FileFormat format) const {
    for (size_t i = 0; i < formats_.size(); ++i)
        if (kFormats[i] == format) return formats_[i];
    return nullptr;
}

QRadioButton* LoadDialog::targetButton(LoadTarget target) const {
    for (size_t i = 0; i < targets_.size(); ++i)
        if (kTargets[i] == target) return targets_[i];
    return nullptr;
}

QString LoadDialog::path() const { return file_->text().trimmed(); }

LoadOptions LoadDialog::options() const {
    LoadOptions o;
    // With no button checked, the format or target keeps LoadOptions' own default.
    for (size_t i = 0; i < formats_.size(); ++i)
        if (formats_[i]->isChecked()) o.format = kFormats[i];
    for (size_t i = 0; i < targets_.size(); ++i)
        if (targets_[i]->isChecked()) o.target = kTargets[i];
    o.mode = LoadMode(mode_->currentIndex());
    o.clear = ClearMode(clear_->currentIndex());
    // An empty field gives 0, since toUInt() returns 0 when it fails. For example, "1F00" gives
    // 7936.
    o.fileStart = fileStart_->text().toUInt(nullptr, 16);
    o.bufferStart = bufferStart_->text().toUInt(nullptr, 16);
    return o;
}

std::optional<QString> LoadDialog::loadNow() {
    // The report is cleared first, so a failed or declined load never shows the figures of an
    // earlier load.
    report_ = {};
    if (path().isEmpty()) return QString::fromUtf8(msg::NoFileName.pick(language_));
    LoadOptions o = options();
    // A no to the format-mismatch question returns an empty message, so nothing is loaded and
    // nothing is reported.
    if (const QString q = formatQuestion(path(), o.format, language_); !q.isEmpty() && !confirm_(q)) return QString();
    // Both callbacks write `declined`, so when loadFile() fails after one of them returned false,
    // the failure counts as the user's no and its message is suppressed.
    bool declined = false;
    o.acceptCutShort = [&](const TextNotes& notes) {
        declined = !confirm_(cutShortQuestion(notes, language_));
        return !declined;
    };
    o.confirm = [&](const LoadReport& r) {
        const QString q = outsideQuestion(r, language_);
        // An empty question means no byte lies outside the buffers, so the load goes on without
        // asking.
        declined = !q.isEmpty() && !confirm_(q);
        return !declined;
    };
    if (FileFailure f = loadFile(set_, path().toStdString(), o, &report_))
        return declined ? QString() : QString::fromStdString(f->message(language_));
    return std::nullopt;
}

void LoadDialog::browse() {
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), path(), filter_);
    if (chosen.isEmpty()) return;
    file_->setText(chosen);
    formatFromName();
}

// BIN unless the name says HEX (or S-record).
void LoadDialog::formatFromName() {
    const FileFormat guessed = buffers::formatFromPath(path().toStdString()).value_or(FileFormat::Bin);
    // There is no JEDEC button and formatButton() would return null for it, so a name that reads
    // as JEDEC falls back to BIN.
    formatButton(guessed == FileFormat::Jedec ? FileFormat::Bin : guessed)->setChecked(true);
    // Restarts the mode and the enabling, just as a click on a button would.
    choiceMade();
}

// Any format or target choice starts the load mode again at "Normal".
void LoadDialog::choiceMade() {
    const LoadOptions o = options();
    mode_->setCurrentIndex(int(LoadMode::Normal));
    // The load mode applies only to a BIN file loaded into a single buffer; a HEX file, an
    // S-record file or the whole-chip target leaves it at Normal and disabled.
    mode_->setEnabled(o.format == FileFormat::Bin && o.target != LoadTarget::Whole);
    const auto& chip = set_.chip();
    // The start addresses are fixed for eMMC, and also when the chip places a non-BIN file by the
    // file's own addresses; in those cases both fields are disabled.
    const bool fixed = catalog::traitsOf(chip).emmcSd ||
                       (addressesFromFile(chip) && o.format != FileFormat::Bin);
    fileStart_->setEnabled(!fixed);
    bufferStart_->setEnabled(!fixed);
}

}  // namespace brenvo::buffers::ui
