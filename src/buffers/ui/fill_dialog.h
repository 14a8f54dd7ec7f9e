#pragma once
// The "Fill block" dialog: a region, start and end, a value and pattern,
// and the byte or word swap of the same range. The buffer set checks and
// does the work; the dialog only collects the request.
#include <QDialog>
#include <optional>

#include "buffers/buffer_set.h"

class QComboBox;
class QLineEdit;
class QRadioButton;

namespace brenvo::buffers::ui {

class FillDialog : public QDialog {
    Q_OBJECT
public:
    // `block`: the hex list's block (byte offsets), which the addresses open with.
    FillDialog(BufferSet& set, std::optional<std::pair<size_t, size_t>> block, int language, QWidget* parent = nullptr);

    // The buttons: fill or swap as the fields say. Empty when done; else the
    // message (and nothing changed).
    std::optional<QString> fillNow();
    std::optional<QString> swapNow();

    QLineEdit* startEdit() const { return start_; }
    QLineEdit* endEdit() const { return end_; }
    QLineEdit* valueEdit() const { return value_; }
    QComboBox* modeBox() const { return mode_; }
    QRadioButton* regionButton(BufferKind kind) const;
    QRadioButton* swap32Button() const { return swap32_; }

signals:
    void message(const QString& text);

private:
    BufferKind region() const;
    void regionChosen(BufferKind kind);

    BufferSet& set_;
    int language_;
    std::optional<std::pair<size_t, size_t>> block_;
    std::array<QRadioButton*, 3> regions_{};
    QLineEdit* start_ = nullptr;
    QLineEdit* end_ = nullptr;
    QLineEdit* value_ = nullptr;
    QComboBox* mode_ = nullptr;
    QRadioButton* swap16_ = nullptr;
    QRadioButton* swap32_ = nullptr;
};

}  // namespace brenvo::buffers::ui
