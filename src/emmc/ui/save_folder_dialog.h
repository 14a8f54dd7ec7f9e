#pragma once
// "Save to Folder": where a read puts its file set. The folder is offered
// as it stands, may be typed or browsed for, and is made when it is new; an
// existing folder is used only after the user agrees to overwrite files of
// the same names.
#include <filesystem>
#include <optional>

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace brenvo::emmc::ui {

class SaveFolderDialog : public QDialog {
    Q_OBJECT
public:
    SaveFolderDialog(const std::filesystem::path& folder, int language, QWidget* parent = nullptr);
    std::filesystem::path folder() const;

    QLineEdit* folderEdit() const { return edit_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* browseButton() const { return browse_; }

private:
    void browse();
    int language_;
    QLineEdit* edit_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* browse_ = nullptr;
};

// The whole choice: the dialog, the overwrite question for an existing
// folder and the making of a new one. None when the user cancelled or the
// folder could not be made (the user was told why).
std::optional<std::filesystem::path> chooseSaveFolder(const std::filesystem::path& folder, int language,
                                                      QWidget* parent);

}  // namespace brenvo::emmc::ui
