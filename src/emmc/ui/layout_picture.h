#pragma once
// The areas of an eMMC side by side: BOOT1, BOOT2, RPMB, GPP1..GPP4 and
// User, each as wide as its size (on a log scale when the User area dwarfs
// the rest), with the size written on it; areas the file set holds are filled.
#include <array>
#include <cstdint>

#include <QWidget>

#include "emmc/options.h"
#include "emmc/registers.h"

namespace brenvo::emmc::ui {

class LayoutPicture : public QWidget {
    Q_OBJECT
public:
    explicit LayoutPicture(QWidget* parent = nullptr);
    void setLayout(const Derived& d, const std::array<bool, kAreaCount>& inFileSet);
    QSize sizeHint() const override { return {720, 90}; }
    bool logScale() const { return logScale_; }
    // The widths the areas get out of `total` pixels (0 for an area of size 0).
    std::array<int, kAreaCount> widths(int total) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::array<uint64_t, kAreaCount> sizes_{};
    std::array<bool, kAreaCount> held_{};
    bool logScale_ = false;
};

QString sizeLabel(uint64_t bytes);

}  // namespace brenvo::emmc::ui
