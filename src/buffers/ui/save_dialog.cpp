/*
 * Builds the save dialog: a file type, a name and the buffer to save, collected into SaveOptions
 * for saveFile(). The type list depends on the chip class and on NAND, and picking a type rewrites
 * the shown name so that it ends in that type's extension. path() removes any data-file extension
 * from the typed name and appends the chosen format's own. OK asks before overwriting an existing
 * file, then calls saveNow(); a failure is sent through message() and the dialog stays open.
 */
#include "buffers/ui/save_dialog.h"
#include "catalog/chip_traits.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "buffers/area_names.h"
#include "buffers/file_load.h"

namespace brenvo::buffers::ui {

namespace {
// Index i of sources_ is the button for kSources[i], and both the caption array and sourceButton()
// follow this order.
constexpr SaveSource kSources[] = {SaveSource::Code, SaveSource::Data, SaveSource::UserRow, SaveSource::Config,
                                   SaveSource::Whole};

constexpr Msg kTitle{"保存到文件", "Save to File"};
constexpr Msg kFormat{"文件格式:", "File Format:"};
constexpr Msg kFileName{"文件名:", "File Name:"};
constexpr Msg kBrowse{"选择文件路径", "Browse"};
constexpr Msg kSource{"选择保存的数据源", "Select Buffer"};
constexpr Msg kDefault{"默认", "DEFAULT"};
constexpr Msg kSaveAs{"保存到文件", "Save As"};
constexpr Msg kCancel{"取消", "Cancel"};
constexpr Msg kNoName{"文件名不能为空", "Please enter a file name"};
constexpr Msg kOverwrite{"文件已经存在，确定覆盖当前文件？",
                         "The file name already exists, be sure to overwrite the current file ?"};

QString text(const Msg& m, int language) { return QString::fromUtf8(m.pick(language)); }

// The name without a data-file extension (".BIN", ".hex", ".s19", ...): a
// name that already carries one gets the chosen format's in its place, never
// a second one.
QString withoutDataExtension(const QString& name) {
    const QFileInfo info(name);
    // A name whose suffix formatFromPath() does not recognise is kept whole. For "rom.BIN" the
    // suffix is "BIN", so left(7 - 3 - 1) keeps "rom".
    if (info.suffix().isEmpty() || !formatFromPath(name.toStdString())) return name;
    return name.left(name.size() - info.suffix().size() - 1);
}
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The source choices follow the load dialog's targets.
bool offers(const BufferSet& set, SaveSource source) {
    switch (source) {
        case SaveSource::Code: return offersTarget(set, LoadTarget::Code);
        case SaveSource::Data: return offersTarget(set, LoadTarget::Data);
        case SaveSource::UserRow: return offersTarget(set, LoadTarget::UserRow);
        case SaveSource::Config: return false;  // kept, never shown
        case SaveSource::Whole:
            // NAND chips never offer the whole-chip source.
            return !catalog::traitsOf(set.chip()).nand && offersTarget(set, LoadTarget::Whole);
    }
    return false;
}
}  // namespace

SaveDialog::SaveDialog(const BufferSet& set, const QString& file, const QString& filter, int language, QWidget* parent)
    : QDialog(parent), set_(set), language_(language), filter_(filter) {
    setObjectName(QStringLiteral("saveDialog"));
    setWindowTitle(text(kTitle, language));
    const auto& chip = set.chip();

    format_ = new QComboBox(this);
    format_->setObjectName(QStringLiteral("saveFormat"));
    // PLD chips save JED only, NAND chips save BIN only, and every other chip gets BIN, HEX and
    // S-record; each item's data is its FileFormat, which options() reads back.
    if (chip.deviceClass() == catalog::DeviceClass::Pld) {
        format_->addItem(QStringLiteral("JED"), int(FileFormat::Jedec));
    } else {
        format_->addItem(QStringLiteral("Binary (BIN)"), int(FileFormat::Bin));
        if (!catalog::traitsOf(chip).nand) {
            format_->addItem(QStringLiteral("INTEL  (HEX)"), int(FileFormat::Hex));
            format_->addItem(QStringLiteral("Motorola (S-record)"), int(FileFormat::Srec));
        }
    }
    // A single-entry list is disabled, as there is nothing to choose.
    format_->setEnabled(format_->count() > 1);
    // The type follows the name proposed ("x.HEX" saves as HEX again).
    if (const auto named = formatFromPath(file.trimmed().toStdString()))
        if (int i = format_->findData(int(*named)); i >= 0) format_->setCurrentIndex(i);

    file_ = new QLineEdit(file, this);
    file_->setObjectName(QStringLiteral("saveFileName"));
    auto* browse = new QPushButton(text(kBrowse, language), this);
    browse->setObjectName(QStringLiteral("saveBrowse"));
    connect(browse, &QPushButton::clicked, this, &SaveDialog::browse);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse);
    // Room for a full path.
    file_->setMinimumWidth(file_->fontMetrics().averageCharWidth() * 60);
    // Choosing a type puts its extension on the name shown.
    connect(format_, &QComboBox::activated, this, [this] {
        // An empty name is left empty, since path() would return it unchanged anyway.
        if (!file_->text().trimmed().isEmpty()) file_->setText(path());
    });

    const AreaNames& names = areaNames(chip.protocol);
    const QString captions[] = {text(names.code), text(names.data), text(names.userRow), QStringLiteral("CONFIG"),
                                text(kDefault, language)};
    auto* sourceBox = new QGroupBox(text(kSource, language), this);
    auto* sourceRow = new QHBoxLayout(sourceBox);
    for (size_t i = 0; i < sources_.size(); ++i) {
        sources_[i] = new QRadioButton(captions[i], sourceBox);
        sources_[i]->setVisible(offers(set, kSources[i]));
        sourceRow->addWidget(sources_[i]);
    }
    // DEFAULT; for NAND the code buffer, for eMMC the user row.
    for (SaveSource s : {SaveSource::Whole, SaveSource::Code, SaveSource::UserRow})
        if (offers(set, s)) {
            sourceButton(s)->setChecked(true);
            break;
        }

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(text(kSaveAs, language), QDialogButtonBox::AcceptRole);
    buttons->addButton(text(kCancel, language), QDialogButtonBox::RejectRole);
    save->setObjectName(QStringLiteral("saveAs"));
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // The existence check uses path(), the name with the chosen extension, which is the file
        // that saveFile() will actually write. Answering Cancel returns with the dialog still
        // open.
        if (!file_->text().trimmed().isEmpty() && QFileInfo::exists(path()) &&
            QMessageBox::question(this, windowTitle(), text(kOverwrite, language_),
                                  QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
            return;
        if (auto failed = saveNow()) emit message(*failed);
        else accept();
    });

    auto* form = new QFormLayout;
    form->addRow(text(kFormat, language), format_);
    form->addRow(text(kFileName, language), fileRow);
    form->addRow(sourceBox);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addWidget(buttons);
}

QRadioButton* SaveDialog::sourceButton(SaveSource source) const {
    for (size_t i = 0; i < sources_.size(); ++i)
        if (kSources[i] == source) return sources_[i];
    return nullptr;
}

SaveOptions SaveDialog::options() const {
    SaveOptions o;
    o.format = FileFormat(format_->currentData().toInt());
    for (size_t i = 0; i < sources_.size(); ++i)
        if (sources_[i]->isChecked()) o.source = kSources[i];
    if (o.format == FileFormat::Srec)
        o.srecAddressBytes = srecAddressBytesFromName(QFileInfo(file_->text()).suffix().toStdString());
    // The security value is passed on only for JED files.
    if (o.format == FileFormat::Jedec) o.security = security_;
    return o;
}

QString SaveDialog::path() const {
    const QString name = file_->text().trimmed();
    if (name.isEmpty()) return name;
    // options() is read before the extension is removed, so the S-record address width still comes
    // from the suffix the user typed.
    const SaveOptions o = options();
    const QString bare = withoutDataExtension(name);
    return QString::fromStdString(withFormatExtension(bare.toStdString(), o.format, o.srecAddressBytes).string());
}

std::optional<QString> SaveDialog::saveNow() {
    // The empty-name check comes first, because path() would pass an empty name on to saveFile().
    if (file_->text().trimmed().isEmpty()) return text(kNoName, language_);
    if (FileFailure f = saveFile(set_, path().toStdString(), options()))
        return QString::fromStdString(f->message(language_));
    return std::nullopt;
}

void SaveDialog::browse() {
    // DontConfirmOverwrite stops the file picker from asking, because the Save As handler asks
    // about overwriting itself, and against the final extended name.
    const QString chosen =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save as"), file_->text(), filter_, nullptr,
                                     QFileDialog::DontConfirmOverwrite);
    if (!chosen.isEmpty()) file_->setText(chosen);
}

}  // namespace brenvo::buffers::ui
