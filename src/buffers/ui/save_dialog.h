#pragma once
#include <optional>
// The "Save to File" dialog: the file type, the file name and the buffer to
// save. "Save As" adds the type's extension, asks before overwriting a file
// and saves through saveFile(); a failure is reported through message() and
// the dialog stays open.
#include <QDialog>
#include <array>

#include "buffers/buffer_set.h"
#include "buffers/file_save.h"

class QComboBox;
class QLineEdit;
class QRadioButton;

namespace brenvo::buffers::ui {

class SaveDialog : public QDialog {
    Q_OBJECT
public:
    // `file`: the name proposed; `filter`: the browse dialog's filter (Qt form).
    SaveDialog(const BufferSet& set, const QString& file, const QString& filter, int language,
               QWidget* parent = nullptr);

    SaveOptions options() const;
    // The JEDEC G field: the main view's "Encrypt chip" choice.
    void setSecurity(std::optional<bool> security) { security_ = security; }
    // The name with the type's extension.
    QString path() const;
    // "Save As" after the overwrite question. Empty when saved; else the message.
    std::optional<QString> saveNow();

    QComboBox* formatBox() const { return format_; }
    QLineEdit* fileEdit() const { return file_; }
    QRadioButton* sourceButton(SaveSource source) const;

signals:
    void message(const QString& text);

private:
    void browse();

    const BufferSet& set_;
    std::optional<bool> security_;
    int language_;
    QString filter_;
    QComboBox* format_ = nullptr;
    QLineEdit* file_ = nullptr;
    std::array<QRadioButton*, 5> sources_{};
};

}  // namespace brenvo::buffers::ui
