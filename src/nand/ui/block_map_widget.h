#pragma once
// A picture of the whole chip, one cell per block: bad blocks, blocks that
// failed in a run and the partitions in their own colours, the block number
// and what is known of it under the mouse.
#include <QColor>
#include <QWidget>
#include <cstdint>
#include <set>

#include "nand/options.h"

namespace brenvo::nand::ui {

// The colour of partition `number` (1..31) in the map and its legend.
QColor partitionColour(int number);
QColor goodColour();
QColor badColour();
QColor failedColour();

class BlockMapWidget : public QWidget {
    Q_OBJECT
public:
    explicit BlockMapWidget(QWidget* parent = nullptr);

    // A chip of `total` blocks, nothing known of it yet.
    void setChip(uint64_t total);
    // A bad-block check has looked at every block: these are the bad ones.
    void setBadBlocks(const std::set<uint32_t>& bad);
    // What one run met: bad blocks and blocks that failed are added.
    void addRunFindings(const std::set<uint32_t>& bad, const std::set<uint32_t>& failed);
    // The partitions coloured in the map (none when the options use no partitions).
    void setPartitions(const NandOptions& options);
    void setLanguage(int language);

    uint64_t total() const { return total_; }
    const std::set<uint32_t>& badBlocks() const { return bad_; }
    const std::set<uint32_t>& failedBlocks() const { return failed_; }
    bool checked() const { return checked_; }
    // The block under a point of the widget; -1 outside the cells.
    int64_t blockAt(QPoint p) const;
    // The hover text of a block.
    QString blockText(uint32_t block) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A cell was clicked: the window shows that block of the image.
    void blockClicked(uint32_t block);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Layout {
        int cell = 0;  // side of a cell with its gap
        int columns = 1;
    };
    Layout layoutFor(int width) const;
    // The partition (1..31) a block belongs to, or 0.
    int partitionOf(uint32_t block) const;

    uint64_t total_ = 0;
    std::set<uint32_t> bad_, failed_;
    bool checked_ = false;
    struct Span {
        uint32_t start, end;
        int number;
    };
    std::vector<Span> partitions_;
    int language_ = 1;
};

}  // namespace brenvo::nand::ui
