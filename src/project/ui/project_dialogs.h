#pragma once
// The dialogs of the project menu. Passwords are typed into fields that show
// dots, never logged and never shown again.
#include <QDialog>
#include <optional>
#include <string>

#include "project/project_file.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace brenvo::project::ui {

// "Project is Encrypted!": one password, at most 8 characters.
class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    PasswordDialog(int language, bool again, QWidget* parent = nullptr);
    std::string password() const;

private:
    QLineEdit* edit_ = nullptr;
};

// Asks on `parent` until OK or Cancel; the core checks the entry.
std::optional<std::string> askPassword(QWidget* parent, int language, bool again);

// "Project attribute": new mode (name, description, password twice,
// protection) or edit mode (description and protection only).
class AttributesDialog : public QDialog {
    Q_OBJECT
public:
    AttributesDialog(const ProjectHeader& header, const std::string& path, uint32_t bufferCrc, bool newMode,
                     int language, QWidget* parent = nullptr);
    std::string name() const;
    std::string description() const;
    std::string password() const;
    std::string confirm() const;
    bool protectedMode() const;

private:
    QLineEdit *name_ = nullptr, *description_ = nullptr, *password_ = nullptr, *confirm_ = nullptr;
    QCheckBox* protected_ = nullptr;
};

// "Modify Password": old, new and confirmation.
class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    ChangePasswordDialog(int language, QWidget* parent = nullptr);
    std::string oldPassword() const;
    std::string newPassword() const;
    std::string confirm() const;

private:
    QLineEdit *old_ = nullptr, *new_ = nullptr, *confirm_ = nullptr;
};

}  // namespace brenvo::project::ui
