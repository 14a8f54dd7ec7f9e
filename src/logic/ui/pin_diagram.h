#pragma once
// The chip's pin diagram in the tester: a dual-in-line package with its pins
// coloured by their role in the first vector line (inputs, outputs, ground,
// supply, ignored) and the pins that failed the last run marked.
#include <QWidget>
#include <cstdint>

#include "logic/logic_list.h"

namespace brenvo::logictest::ui {

class PinDiagram : public QWidget {
    Q_OBJECT
public:
    explicit PinDiagram(QWidget* parent = nullptr);
    // The item to draw (no lines: roles unknown, all grey).
    void setItem(const LogicItem* item);
    // Pins that failed (bit p + 1 = pin p, as the result masks have them).
    void setFailed(uint64_t mask);
    uint64_t failed() const { return failed_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    unsigned pins_ = 0;
    VectorLine roles_;
    uint64_t failed_ = 0;
};

}  // namespace brenvo::logictest::ui
