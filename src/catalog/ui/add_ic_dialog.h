#pragma once
// "ADD NEW IC": the user-defined chips of user_ic.UDC. The working record
// starts as the current chip; Add New saves it under the typed names,
// selecting an entry loads it for Save Modify, Delete and Export Share take
// every selected entry, Import reads a .ULI file. Apply (or a double click)
// ends the dialog with the working record.
#include <QDialog>
#include <filesystem>
#include <set>

#include "catalog/user_chips.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace brenvo::catalog::ui {

class AddIcDialog : public QDialog {
    Q_OBJECT
public:
    AddIcDialog(const ChipRecord& current, bool icsp, std::filesystem::path udcFile, int language,
                QWidget* parent = nullptr);

    const UserChipRecord& record() const { return record_; }
    // The buttons' work, without their file dialogs; each shows its outcome.
    bool addNew();
    bool saveModify();
    bool deleteSelected();
    bool exportSelected(const std::filesystem::path& uli);
    bool importFrom(const std::filesystem::path& uli);
    void setFields(const QString& model, const QString& maker, const QString& id, const QString& user,
                   const QString& note);
    int count() const;
    void select(std::set<int> rows);

signals:
    void shown(const QString& text, bool error);

private:
    void loadList();
    void showRecord();
    void takeFields();
    void selectionChanged();
    std::set<size_t> selected() const;
    bool fail(const UserChipError& e);
    void info(const QString& text);

    UserChipRecord record_;
    std::filesystem::path udc_;
    int lang_;
    int current_ = -1;
    QListWidget* list_ = nullptr;
    QLabel *reference_ = nullptr, *package_ = nullptr, *size_ = nullptr, *supported_ = nullptr;
    QLineEdit *model_ = nullptr, *maker_ = nullptr, *id_ = nullptr, *user_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
    QPushButton *add_ = nullptr, *modify_ = nullptr, *apply_ = nullptr;
};

}  // namespace brenvo::catalog::ui
