#pragma once
// The programmer's 48-contact ZIF socket as the operation dialog draws it:
// the chip's footprint at the bottom end with pin 1 marked, the contacts a
// check found bad in red, and the in-circuit header beside it. The bad-pin
// question (ignore / retry / cancel) docks along its bottom edge.
#include <QFrame>
#include <QWidget>
#include <functional>

#include "engine/pin_report.h"

class QPushButton;

namespace brenvo::engine::ui {

class SocketPicture : public QWidget {
    Q_OBJECT
public:
    explicit SocketPicture(QWidget* parent = nullptr);
    // The chip's footprint in contacts (0: none drawn).
    void setFootprint(unsigned width);
    // The last contact check; an unchecked report clears the marks.
    void setReport(const PinReport& report);
    const PinReport& report() const { return report_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The bad-pin question: three buttons along the bottom, inset by 10
    // pixels, 50 units high at 96 dots per inch. `answer` is called once.
    void ask(bool english, std::function<void(PinChoice)> answer);
    bool asking() const;
    QPushButton* choiceButton(PinChoice c) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void placeQuestion();
    void answer(PinChoice c);
    unsigned width_ = 0;
    PinReport report_;
    QFrame* question_ = nullptr;
    QPushButton* ignore_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::function<void(PinChoice)> answer_;
};

}  // namespace brenvo::engine::ui
