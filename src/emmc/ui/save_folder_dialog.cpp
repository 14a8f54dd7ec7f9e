/*
 * Asks where a read's file set goes and makes sure that folder can be used. SaveFolderDialog shows
 * the starting folder in an editable line with a Browse button, and folder() returns the trimmed
 * text. chooseSaveFolder runs the dialog modally. It then either asks before reusing an existing
 * directory or creates a new one. It returns nothing when the user backs out at any step or when
 * creation fails.
 */
#include "emmc/ui/save_folder_dialog.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/text.h"
#include "emmc/fileset.h"

namespace brenvo::emmc::ui {

namespace {
// Each message holds a Chinese and an English text, and qs picks one of them by the language
// number.
constexpr Msg kCaption{"保存到文件夹", "Save to Folder"};
constexpr Msg kLabel{"保存到文件夹:", "Save to folder:"};
constexpr Msg kOk{"确定", "OK"};
constexpr Msg kCancel{"取消", "Cancel"};
constexpr Msg kBrowse{"浏览", "Browse"};
constexpr Msg kBrowseTitle{"请选择保存数据的目录", "Please select the directory where the data is saved"};
constexpr Msg kOverwrite{"文件夹已存在，是否覆盖同名文件的数据?",
                         "The folder already exists, whether to overwrite the data of the same filenames?"};
constexpr Msg kMakeFailed{"创建新文件目录失败。", "Failed to create new file directory. "};
constexpr Msg kChooseAnother{"请在[选项]页中输入或选择一个新文件夹。",
                             "Please Enter or Select a new folder in the [Options] Pages. "};

// Decodes the picked text as UTF-8, which the Chinese strings need.
QString qs(const Msg& m, int lang) { return QString::fromUtf8(m.pick(lang)); }
}  // namespace

SaveFolderDialog::SaveFolderDialog(const std::filesystem::path& folder, int language, QWidget* parent)
    : QDialog(parent), language_(language) {
    setObjectName(QStringLiteral("saveFolderDialog"));
    setWindowTitle(qs(kCaption, language));
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel(qs(kLabel, language), this));
    auto* row = new QHBoxLayout;
    edit_ = new QLineEdit(QString::fromStdString(folder.string()), this);
    edit_->setObjectName(QStringLiteral("folder"));
    // Wide enough for 36 capital W's, so an ordinary path shows in full without resizing the
    // dialog.
    edit_->setMinimumWidth(edit_->fontMetrics().horizontalAdvance(QLatin1Char('W')) * 36);
    browse_ = new QPushButton(qs(kBrowse, language), this);
    row->addWidget(edit_, 1);
    row->addWidget(browse_);
    top->addLayout(row);
    auto* buttons = new QHBoxLayout;
    ok_ = new QPushButton(qs(kOk, language), this);
    // Makes Enter accept the dialog.
    ok_->setDefault(true);
    auto* cancel = new QPushButton(qs(kCancel, language), this);
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(browse_, &QPushButton::clicked, this, &SaveFolderDialog::browse);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Trimming turns a field of spaces into an empty path, and chooseSaveFolder treats an empty path
// as a cancel.
std::filesystem::path SaveFolderDialog::folder() const { return edit_->text().trimmed().toStdString(); }

void SaveFolderDialog::browse() {
    // Browsing starts at whatever is typed. An empty result means the picker was cancelled, so the
    // typed text stays.
    const QString chosen = QFileDialog::getExistingDirectory(this, qs(kBrowseTitle, language_), edit_->text());
    if (!chosen.isEmpty()) edit_->setText(chosen);
}

std::optional<std::filesystem::path> chooseSaveFolder(const std::filesystem::path& folder, int language,
                                                      QWidget* parent) {
    SaveFolderDialog dialog(folder, language, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const std::filesystem::path chosen = dialog.folder();
    // An empty field counts as no choice, and no message is shown.
    if (chosen.empty()) return std::nullopt;
    std::error_code ec;
    // A query error leaves the result false, so a path that cannot be checked falls through to the
    // creation attempt below.
    if (std::filesystem::is_directory(chosen, ec)) {
        // Cancel is the default button, so Enter leaves existing files untouched.
        const auto answer = QMessageBox::question(parent, qs(kCaption, language), qs(kOverwrite, language),
                                                  QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok) return std::nullopt;
        return chosen;
    }
    // Creation errors go into ec instead of throwing. The second is_directory check also catches a
    // path that ends up not being a directory even when no error was reported.
    std::filesystem::create_directories(chosen, ec);
    if (ec || !std::filesystem::is_directory(chosen, ec)) {
        QMessageBox::warning(parent, qs(kCaption, language),
                             qs(kMakeFailed, language) + QString::fromStdString(chosen.string()) + QLatin1Char('\n') +
                                 qs(kChooseAnother, language));
        return std::nullopt;
    }
    return chosen;
}

}  // namespace brenvo::emmc::ui
