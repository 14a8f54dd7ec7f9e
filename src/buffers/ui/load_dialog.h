#pragma once
// The "File load Options" dialog: a file, its format, the target buffer, the
// load mode, the file and buffer start addresses and the clearing before the
// load. The format follows the file name as it is typed or browsed. OK loads
// through loadFile(), asking first when the content looks like another
// format than the one chosen or when bytes of the file find no place; a
// failure is reported through message() and the dialog stays open, as it
// does after a "no".
#include <QDialog>
#include <array>
#include <functional>

#include "buffers/buffer_set.h"
#include "buffers/file_load.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace brenvo::buffers::ui {

class LoadDialog : public QDialog {
    Q_OBJECT
public:
    // `file`: the name proposed; `filter`: the browse dialog's filter (Qt form).
    LoadDialog(BufferSet& set, const QString& file, const QString& filter, int language, QWidget* parent = nullptr);

    // The choices as the fields stand.
    LoadOptions options() const;
    QString path() const;
    // OK: loads. Nullopt when loaded; else the message, empty when the user
    // said no to a question (the buffers are as they were).
    std::optional<QString> loadNow();
    // How the dialog asks a yes/no question; a message box unless set.
    using Confirm = std::function<bool(const QString& question)>;
    void setConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
    const LoadReport& report() const { return report_; }

    QLineEdit* fileEdit() const { return file_; }
    QRadioButton* formatButton(FileFormat format) const;
    QRadioButton* targetButton(LoadTarget target) const;
    QComboBox* modeBox() const { return mode_; }
    QComboBox* clearBox() const { return clear_; }
    QLineEdit* fileStartEdit() const { return fileStart_; }
    QLineEdit* bufferStartEdit() const { return bufferStart_; }

signals:
    void message(const QString& text);

private:
    void browse();
    void formatFromName();
    void choiceMade();

    BufferSet& set_;
    int language_;
    QString filter_;
    Confirm confirm_;
    LoadReport report_;
    QLineEdit* file_ = nullptr;
    std::array<QRadioButton*, 3> formats_{};
    std::array<QRadioButton*, 4> targets_{};
    QComboBox* mode_ = nullptr;
    QComboBox* clear_ = nullptr;
    QLineEdit* fileStart_ = nullptr;
    QLineEdit* bufferStart_ = nullptr;
};

}  // namespace brenvo::buffers::ui
