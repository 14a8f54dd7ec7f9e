/*
 * Draws the eMMC areas as a row of labelled boxes whose widths follow the areas' sizes. setLayout
 * stores the sizes and which areas the file set holds, chooses linear or logarithmic weighting and
 * asks for a repaint. paintEvent then asks widths for the pixel split and draws each area of
 * nonzero size with its name and sizeLabel text, filled in when the file set holds it.
 */
#include "emmc/ui/layout_picture.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace brenvo::emmc::ui {

namespace {
constexpr double kDwarfs = 64.0;  // the User area this many times the rest: log scale
// Each area that is drawn gets at least this many pixels before the remaining width is shared out.
constexpr int kMinWidth = 36;
}  // namespace

// Picks the largest unit the value reaches: GiB with two decimals, otherwise whole MiB or KiB
// truncated by the shift, so 3670016 bytes (3.5 MiB) gives "3 MiB", 1.5 GiB gives "1.50 GiB", and
// anything under 1 KiB gives "0 KiB".
QString sizeLabel(uint64_t bytes) {
    if (bytes >= (1ull << 30)) return QString::number(double(bytes) / double(1ull << 30), 'f', 2) + " GiB";
    if (bytes >= (1ull << 20)) return QString::number(bytes >> 20) + " MiB";
    return QString::number(bytes >> 10) + " KiB";
}

LayoutPicture::LayoutPicture(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("emmcLayout"));
    setMinimumHeight(80);
}

void LayoutPicture::setLayout(const Derived& d, const std::array<bool, kAreaCount>& inFileSet) {
    // The order must match the area indices, with User last, because the loop below sums every
    // entry but the last as the rest; the boot size fills both boot slots.
    sizes_ = {d.boot, d.boot, d.rpmb, d.gpp[0], d.gpp[1], d.gpp[2], d.gpp[3], d.user};
    held_ = inFileSet;
    uint64_t rest = 0;
    for (size_t i = 0; i + 1 < kAreaCount; ++i) rest += sizes_[i];
    // With User 8 GiB and the rest 12 MiB, 8 GiB is more than 64 × 12 MiB, so the log scale is
    // used; an empty rest also forces it.
    logScale_ = rest == 0 || double(d.user) > kDwarfs * double(rest);
    update();
}

std::array<int, kAreaCount> LayoutPicture::widths(int total) const {
    std::array<double, kAreaCount> weight{};
    double sum = 0;
    for (size_t i = 0; i < kAreaCount; ++i) {
        if (!sizes_[i]) continue;
        // The log weight is taken on KiB plus one, so a 4 MiB area weighs about 12 and an 8 GiB
        // area about 23, and sizes under 1 KiB still weigh more than zero.
        weight[i] = logScale_ ? std::log2(double(sizes_[i]) / 1024.0 + 1.0) : double(sizes_[i]);
        sum += weight[i];
    }
    std::array<int, kAreaCount> w{};
    if (sum <= 0) return w;
    int shown = 0;
    for (size_t i = 0; i < kAreaCount; ++i) shown += sizes_[i] ? 1 : 0;
    // The minimum widths come first and the leftover room is shared by weight; when the widget is
    // too narrow the room clamps to 0 and each area gets only the minimum. The int() truncation
    // can leave a few pixels unused.
    const int room = std::max(0, total - shown * kMinWidth);
    for (size_t i = 0; i < kAreaCount; ++i)
        if (sizes_[i]) w[i] = kMinWidth + int(double(room) * weight[i] / sum);
    return w;
}

void LayoutPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The width is reduced by 2 to match the one-pixel inset on each side, and the top 14 pixels
    // are kept for the caption.
    const auto w = widths(width() - 2);
    const QRect area = rect().adjusted(1, 14, -1, -1);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(0, 0, width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
               logScale_ ? tr("Areas (log scale; filled: in the file set)") : tr("Areas (to scale; filled: in the file set)"));
    int x = area.left();
    for (size_t i = 0; i < kAreaCount; ++i) {
        if (!w[i]) continue;
        // The box is drawn 2 pixels narrower than its share, which leaves a gap before the next
        // one because x advances by the full width.
        const QRect r(x, area.top(), w[i] - 2, area.height());
        p.fillRect(r, held_[i] ? QColor(120, 170, 230) : palette().color(QPalette::Base));
        p.drawRect(r);
        p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap,
                   QString::fromLatin1(areaName(Area(i))) + "\n" + sizeLabel(sizes_[i]));
        x += w[i];
    }
}

}  // namespace brenvo::emmc::ui
