#pragma once
// The hex list: the current buffer drawn line by line. Only the lines in
// sight are ever drawn, so a buffer of any size costs one screen of text.
#include <QAbstractScrollArea>
#include <array>

#include "buffers/buffer_set.h"
#include "buffers/ui/hex_layout.h"

namespace brenvo::buffers::ui {

class HexListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit HexListView(QWidget* parent = nullptr);

    // The buffers to show; null shows nothing. `editable` is the area-name
    // flag of the current buffer (grey text when false).
    void setBuffers(const BufferSet* set);
    // The set switched buffer, view or chip: new layout, remembered top line.
    void reload();
    // Repaint without moving.
    void refresh() { viewport()->update(); }

    const HexLayout& layout() const { return layout_; }
    uint64_t lineCount() const { return lines_; }
    uint64_t topLine() const;
    void setTopLine(uint64_t line);
    int linesPerPage() const;
    // The address text of visible line `row` (0 = the top line); empty past the end.
    QString visibleAddress(int row) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateScrollRange();
    int scaled(int px) const;
    std::span<const uint8_t> validBytes() const;

    const BufferSet* set_ = nullptr;
    BufferKind kind_ = BufferKind::Code;
    HexLayout layout_;
    uint64_t lines_ = 0;
    // Code and data remember their own top line across tab switches.
    std::array<uint64_t, 2> remembered_{};
    int rowHeight_ = 18;
    int charWidth_ = 8;
};

}  // namespace brenvo::buffers::ui
