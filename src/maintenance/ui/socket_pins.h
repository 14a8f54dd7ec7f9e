#pragma once
// The socket as the self-check shows it: the 48 ZIF contacts in their two
// rows (pin 1 at the top left, pin 48 facing it), the J header's 28 pins
// below, each drawn by how its last check went: red for a failed driver or
// a short, green when every test passed, grey when not checked.
#include <QWidget>
#include <array>

#include "maintenance/self_check.h"

namespace brenvo::maintenance::ui {

class SocketPins : public QWidget {
    Q_OBJECT
public:
    enum class Mark { Unchecked, Passed, Failed };

    explicit SocketPins(QWidget* parent = nullptr);
    // The marks a table gives its pins.
    void showTable(const SelfCheckTable& table);
    Mark mark(int pin) const { return marks_[size_t(pin)]; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRectF contact(int pin) const;
    std::array<Mark, kPins> marks_{};
};

}  // namespace brenvo::maintenance::ui
