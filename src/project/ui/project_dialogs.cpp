/*
 * Builds the three project dialogs in Qt. Shared helpers make masked password fields capped at
 * kPasswordMax and an OK/Cancel box whose buttons drive accept and reject, so `exec` returns
 * Accepted only on OK. `askPassword` runs the password dialog modally and turns Cancel into an
 * empty optional. The attributes dialog has a new mode with editable name and two password fields
 * and an edit mode without them; each getter reads its widget's text after `exec` returns.
 */
#include "project/ui/project_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "project/texts.h"

namespace brenvo::project::ui {

namespace {

QString qs(const char* t) { return QString::fromUtf8(t); }
QString qs(const std::string& t) { return QString::fromStdString(t); }
// Language 0 selects the Chinese text; any other value selects the English one.
QString pick(int language, const char* zh, const char* en) { return qs(language == 0 ? zh : en); }

QLineEdit* secretEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    // The object name lets tests and scripts find each field by name.
    e->setObjectName(QString::fromLatin1(name));
    e->setEchoMode(QLineEdit::Password);
    // The field itself refuses input longer than kPasswordMax characters, so longer passwords
    // cannot reach the session.
    e->setMaxLength(int(kPasswordMax));
    return e;
}

QDialogButtonBox* okCancel(QDialog* d, int language) {
    auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    b->button(QDialogButtonBox::Ok)->setText(pick(language, "确定", "OK"));
    b->button(QDialogButtonBox::Cancel)->setText(pick(language, "取消", "Cancel"));
    // These two connections are what make `exec` return Accepted or Rejected.
    QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return b;
}

}  // namespace

PasswordDialog::PasswordDialog(int language, bool again, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("passwordDialog"));
    setWindowTitle(qs(txt::Encrypted.pick(language)));
    auto* form = new QFormLayout;
    // `again` adds a red wrong-password line above the entry field.
    if (again) {
        auto* wrong = new QLabel(qs(txt::WrongPassword.pick(language)), this);
        wrong->setStyleSheet(QStringLiteral("color: red"));
        form->addRow(wrong);
    }
    edit_ = secretEdit(this, "password");
    form->addRow(pick(language, "输入密码:", "Input PASS:"), edit_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(okCancel(this, language));
}

std::string PasswordDialog::password() const { return edit_->text().toStdString(); }

std::optional<std::string> askPassword(QWidget* parent, int language, bool again) {
    PasswordDialog d(language, again, parent);
    // Cancel, Escape or closing the window all give an empty optional, which the session reads as
    // Cancel.
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return d.password();
}

AttributesDialog::AttributesDialog(const ProjectHeader& h, const std::string& path, uint32_t bufferCrc, bool newMode,
                                   int language, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("projectAttributes"));
    setWindowTitle(pick(language, "工程属性", "Project attribute"));
    auto* form = new QFormLayout;
    name_ = new QLineEdit(qs(h.name), this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setMaxLength(int(kNameMax));
    // In edit mode the name is visible but read-only; the edit path passes only description and
    // protection to the session.
    name_->setEnabled(newMode);
    description_ = new QLineEdit(qs(h.description), this);
    description_->setObjectName(QStringLiteral("description"));
    description_->setMaxLength(int(kDescriptionMax));
    form->addRow(pick(language, "工程名称:", "Project Name:"), name_);
    form->addRow(pick(language, "芯片型号:", "Device Type:"), new QLabel(qs(h.chipName), this));
    form->addRow(pick(language, "工程描述:", "Project Desc:"), description_);
    form->addRow(pick(language, "CRC 32位:", "CRC 32bits:"),
                 new QLabel(QString::asprintf("0x %.8X", unsigned(bufferCrc)), this));
    form->addRow(pick(language, "创建时间:", "Create Time:"), new QLabel(qs(h.created), this));
    form->addRow(pick(language, "修改时间:", "Modi:"), new QLabel(qs(h.modified), this));
    // The password fields exist only in new mode; in edit mode `password_` and `confirm_` stay
    // null.
    if (newMode) {
        password_ = secretEdit(this, "password");
        confirm_ = secretEdit(this, "confirm");
        form->addRow(pick(language, "密码长度<8:", "Password length<8:"), password_);
        form->addRow(pick(language, "确认密码:", "Confirm password:"), confirm_);
    }
    protected_ = new QCheckBox(pick(language, "保护模式", "Protected"), this);
    protected_->setObjectName(QStringLiteral("protected"));
    protected_->setChecked(h.protectedMode);
    form->addRow(protected_);
    // `path` is the folder of the project file, not the file itself.
    form->addRow(pick(language, "文件路径:", "File PATH:"), new QLabel(qs(path), this));
    auto* note = new QLabel(qs(txt::PasswordNote.pick(language)), this);
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(okCancel(this, language));
}

std::string AttributesDialog::name() const { return name_->text().toStdString(); }
std::string AttributesDialog::description() const { return description_->text().toStdString(); }
// Null checks cover edit mode, where there is no password field; the result is then empty.
std::string AttributesDialog::password() const { return password_ ? password_->text().toStdString() : std::string(); }
std::string AttributesDialog::confirm() const { return confirm_ ? confirm_->text().toStdString() : std::string(); }
bool AttributesDialog::protectedMode() const { return protected_->isChecked(); }

ChangePasswordDialog::ChangePasswordDialog(int language, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("changePassword"));
    setWindowTitle(pick(language, "更改密码", "Modify Password"));
    auto* form = new QFormLayout;
    old_ = secretEdit(this, "old");
    new_ = secretEdit(this, "new");
    confirm_ = secretEdit(this, "confirm");
    form->addRow(pick(language, "旧密码:", "Old Password:"), old_);
    form->addRow(pick(language, "新密码:", "New password:"), new_);
    form->addRow(pick(language, "确认密码:", "Confirm password:"), confirm_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(okCancel(this, language));
}

std::string ChangePasswordDialog::oldPassword() const { return old_->text().toStdString(); }
std::string ChangePasswordDialog::newPassword() const { return new_->text().toStdString(); }
std::string ChangePasswordDialog::confirm() const { return confirm_->text().toStdString(); }

}  // namespace brenvo::project::ui
