/*
 * Draws the chip as a grid of square cells, one per block, in row-major order, and maps points
 * back to blocks for tooltips and clicks. layoutFor turns a width into a cell size and a column
 * count. heightForWidth, blockAt and paintEvent each rebuild that same layout, so drawing and
 * hit-testing agree. setChip resets what is known about the blocks; setBadBlocks, addRunFindings
 * and setPartitions then add to it. A failed block is drawn over a bad one, and a bad one over a
 * partition tint.
 */
#include "nand/ui/block_map_widget.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "nand/ui/ui_texts.h"

namespace brenvo::nand::ui {

namespace {
// Cells shrink for large chips but stay big enough to point at.
constexpr int kLargestCell = 10, kSmallestCell = 3;
// The number of rows layoutFor tries to keep the grid within, shrinking cells to do so.
constexpr int kRowsWanted = 24;

// kUnknown fills cells until a bad-block check has run; after that, unflagged cells use kGood.
const QColor kGood(150, 205, 150), kBad(220, 30, 30), kFailed(255, 140, 0), kUnknown(200, 200, 200);
// Partition tints: soft enough that a red or orange cell still stands out.
const QColor kPartitionColours[] = {QColor(130, 170, 235), QColor(240, 200, 110), QColor(190, 150, 230),
                                    QColor(120, 205, 205), QColor(235, 160, 195), QColor(170, 180, 120)};

QString qs(const char* s) { return QString::fromUtf8(s); }
}  // namespace

QColor goodColour() { return kGood; }
QColor badColour() { return kBad; }
QColor failedColour() { return kFailed; }

// Partition tints repeat every six numbers: partition 1 and partition 7 share the first colour.
QColor partitionColour(int number) {
    return kPartitionColours[size_t(number - 1) % std::size(kPartitionColours)];
}

BlockMapWidget::BlockMapWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("blockMap"));
    setMouseTracking(true);
    QSizePolicy p(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets the parent layout, such as a scroll area, ask for a height that suits the current
    // width.
    p.setHeightForWidth(true);
    setSizePolicy(p);
}

// updateGeometry is needed because the preferred height depends on total_. Without it, the
// surrounding layout would keep the old height.
void BlockMapWidget::setChip(uint64_t total) {
    total_ = total;
    bad_.clear();
    failed_.clear();
    checked_ = false;
    updateGeometry();
    update();
}

// Replaces the bad set and marks the chip as checked, so unflagged cells turn green. Failed blocks
// from earlier runs are kept.
void BlockMapWidget::setBadBlocks(const std::set<uint32_t>& bad) {
    bad_ = bad;
    checked_ = true;
    update();
}

// Merges the new findings into the existing sets but leaves checked_ alone, so unmet blocks stay
// grey until a full check has run.
void BlockMapWidget::addRunFindings(const std::set<uint32_t>& bad, const std::set<uint32_t>& failed) {
    bad_.insert(bad.begin(), bad.end());
    failed_.insert(failed.begin(), failed.end());
    update();
}

void BlockMapWidget::setPartitions(const NandOptions& o) {
    partitions_.clear();
    if (o.usesPartitions())
        for (size_t i = 0; i < o.partitions.size(); ++i) {
            const NandPartition& p = o.partitions[i];
            // A partition's number is its 1-based position in the options list, so numbering keeps
            // gaps. If the second entry is disabled, the third is still drawn as partition 3.
            if (p.enabled && p.end >= p.start) partitions_.push_back({p.start, p.end, int(i) + 1});
        }
    update();
}

void BlockMapWidget::setLanguage(int language) { language_ = language; }

int BlockMapWidget::partitionOf(uint32_t block) const {
    // The first matching span wins if partitions overlap.
    for (const Span& s : partitions_)
        if (block >= s.start && block <= s.end) return s.number;
    return 0;
}

BlockMapWidget::Layout BlockMapWidget::layoutFor(int width) const {
    Layout l;
    // Clamping the width to at least 1 keeps the divisions below safe at zero width.
    width = std::max(width, 1);
    if (total_ == 0) return l;
    // The largest cell with which the chip fits in about kRowsWanted rows.
    for (l.cell = kLargestCell; l.cell > kSmallestCell; --l.cell) {
        const uint64_t columns = uint64_t(std::max(1, width / l.cell));
        if ((total_ + columns - 1) / columns <= kRowsWanted) break;
    }
    // The column count is recomputed because the loop can end by its condition rather than by the
    // break.
    l.columns = std::max(1, width / l.cell);
    return l;
}

int BlockMapWidget::heightForWidth(int width) const {
    const Layout l = layoutFor(width);
    // An empty chip still asks for one cell's height.
    if (total_ == 0) return kLargestCell;
    const uint64_t rows = (total_ + uint64_t(l.columns) - 1) / uint64_t(l.columns);
    // The height is capped at 2^20 pixels so the cast to int cannot overflow.
    return int(std::min<uint64_t>(rows * uint64_t(l.cell), 1u << 20));
}

QSize BlockMapWidget::sizeHint() const { return {320, heightForWidth(320)}; }
QSize BlockMapWidget::minimumSizeHint() const { return {120, kLargestCell}; }

int64_t BlockMapWidget::blockAt(QPoint p) const {
    const Layout l = layoutFor(width());
    if (total_ == 0 || p.x() < 0 || p.y() < 0 || l.cell == 0) return -1;
    const int column = p.x() / l.cell;
    // Points in the strip right of the last column hit no cell.
    if (column >= l.columns) return -1;
    const uint64_t block = uint64_t(p.y() / l.cell) * uint64_t(l.columns) + uint64_t(column);
    // The last row may be partial, so points past the final block return -1.
    return block < total_ ? int64_t(block) : -1;
}

QString BlockMapWidget::blockText(uint32_t block) const {
    QString text = qs(txt::BlockNumber.pick(language_)).arg(block);
    // A failed block is reported before a bad one. "Good" is said only after a bad-block check;
    // otherwise only the number and partition are shown.
    if (failed_.count(block)) text += qs(txt::BlockFailed.pick(language_));
    else if (bad_.count(block)) text += qs(txt::BlockBad.pick(language_));
    else if (checked_) text += qs(txt::BlockGood.pick(language_));
    if (int part = partitionOf(block)) text += qs(txt::BlockInPartition.pick(language_)).arg(part);
    return text;
}

void BlockMapWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Layout l = layoutFor(width());
    if (total_ == 0 || l.cell == 0) return;
    // Cells of 5 pixels or more get a 1-pixel gap; cells of 3 or 4 pixels are drawn touching.
    const int side = l.cell > 4 ? l.cell - 1 : l.cell;  // a gap only where there is room for it
    const QRect visible = rect();
    const uint64_t firstRow = uint64_t(std::max(0, visible.top()) / l.cell);
    const uint64_t lastRow = uint64_t(std::max(0, visible.bottom()) / l.cell);
    for (uint64_t row = firstRow; row <= lastRow; ++row)
        for (int column = 0; column < l.columns; ++column) {
            const uint64_t b = row * uint64_t(l.columns) + uint64_t(column);
            // Block indexes only grow from here on, so the first index past the chip ends all
            // drawing.
            if (b >= total_) return;
            const auto block = uint32_t(b);
            // The order of these assignments sets precedence: failed over bad, bad over partition,
            // and partition over good or unknown.
            QColor colour = checked_ ? kGood : kUnknown;
            if (int part = partitionOf(block)) colour = partitionColour(part);
            if (bad_.count(block)) colour = kBad;
            if (failed_.count(block)) colour = kFailed;
            painter.fillRect(column * l.cell, int(row) * l.cell, side, side, colour);
        }
}

void BlockMapWidget::mousePressEvent(QMouseEvent* e) {
    // Other buttons go to the base class.
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    if (const int64_t block = blockAt(e->position().toPoint()); block >= 0) emit blockClicked(uint32_t(block));
}

bool BlockMapWidget::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int64_t block = blockAt(help->pos());
        // Outside the cells the tooltip is hidden. Returning true marks the event as handled
        // either way.
        if (block < 0) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), blockText(uint32_t(block)), this);
        return true;
    }
    return QWidget::event(e);
}

}  // namespace brenvo::nand::ui
