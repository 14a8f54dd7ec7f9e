#include "buffers/ui/hex_list_view.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "buffers/area_names.h"

namespace brenvo::buffers::ui {

namespace {
constexpr int kMaxLinesPerPage = 100;
constexpr int kPageLines = 16;
constexpr int kTextPad = 4;
const QColor kAddressColour(0, 128, 255);
const QColor kReadOnlyColour(100, 100, 100);

std::optional<size_t> rememberedSlot(BufferKind k) {
    if (k == BufferKind::Code) return 0;
    if (k == BufferKind::Data) return 1;
    return std::nullopt;
}
}  // namespace

HexListView::HexListView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("hexList"));
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(scaled(15));
    setFont(f);
    QFontMetrics m(f);
    rowHeight_ = m.height() + 3;
    charWidth_ = m.horizontalAdvance(QLatin1Char('0'));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

int HexListView::scaled(int px) const { return px * logicalDpiX() / 96; }

void HexListView::setBuffers(const BufferSet* set) {
    set_ = set;
    remembered_ = {};
    reload();
}

void HexListView::reload() {
    if (auto slot = rememberedSlot(kind_); slot && set_) remembered_[*slot] = topLine();
    kind_ = set_ ? set_->currentKind() : BufferKind::Code;
    layout_ = set_ ? hexLayoutFor(*set_, kind_) : HexLayout{};
    lines_ = set_ ? layout_.lineCount(validBytes().size()) : 0;
    updateScrollRange();
    auto slot = rememberedSlot(kind_);
    setTopLine(slot ? remembered_[*slot] : 0);
    viewport()->update();
}

std::span<const uint8_t> HexListView::validBytes() const {
    if (!set_) return {};
    switch (kind_) {
        case BufferKind::Code:
        case BufferKind::Data:
        case BufferKind::UserRow: return set_->area(kind_);
        default: return {};
    }
}

int HexListView::linesPerPage() const {
    return std::clamp((viewport()->height() - rowHeight_) / rowHeight_, 1, kMaxLinesPerPage);
}

void HexListView::updateScrollRange() {
    const uint64_t last = lines_ > uint64_t(linesPerPage()) ? lines_ - uint64_t(linesPerPage()) : 0;
    verticalScrollBar()->setRange(0, int(std::min<uint64_t>(last, INT_MAX)));
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(kPageLines);
    const int width = scaled(layout_.addressWidth + layout_.cells * layout_.cellWidth + layout_.asciiWidth);
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

uint64_t HexListView::topLine() const { return uint64_t(verticalScrollBar()->value()); }

void HexListView::setTopLine(uint64_t line) {
    verticalScrollBar()->setValue(int(std::min<uint64_t>(line, uint64_t(verticalScrollBar()->maximum()))));
}

QString HexListView::visibleAddress(int row) const {
    const uint64_t line = topLine() + uint64_t(row);
    if (row < 0 || row >= linesPerPage() || line >= lines_) return {};
    return QString::fromStdString(layout_.addressText(line));
}

QSize HexListView::sizeHint() const {
    return {scaled(layout_.addressWidth + layout_.cells * layout_.cellWidth + layout_.asciiWidth) +
                verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
            rowHeight_ * 18};
}

void HexListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void HexListView::scrollContentsBy(int, int) { viewport()->update(); }

void HexListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Home: setTopLine(0); return;
        case Qt::Key_End: setTopLine(lines_); return;
        default: QAbstractScrollArea::keyPressEvent(event);
    }
}

void HexListView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.translate(-horizontalScrollBar()->value(), 0);
    const int addressW = scaled(layout_.addressWidth);
    const int cellW = scaled(layout_.cellWidth);
    const int cellsRight = addressW + layout_.cells * cellW;
    const int asciiW = scaled(layout_.asciiWidth);
    const QColor text = palette().color(QPalette::Text);

    // Header line.
    p.fillRect(QRect(0, 0, cellsRight + asciiW, rowHeight_), palette().color(QPalette::Button));
    p.setPen(palette().color(QPalette::ButtonText));
    auto drawIn = [&](QRect r, const QString& s, Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter) {
        p.drawText(r.adjusted(kTextPad, 0, 0, 0), int(a), s);
    };
    drawIn(QRect(0, 0, addressW, rowHeight_), QString::fromStdString(layout_.addressHeader()));
    for (int c = 0; c < layout_.cells; ++c)
        drawIn(QRect(addressW + c * cellW, 0, cellW, rowHeight_), QString::fromStdString(layout_.cellHeader(c)));
    drawIn(QRect(cellsRight, 0, asciiW, rowHeight_), QStringLiteral("ASCII"));
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, rowHeight_ - 1, cellsRight + asciiW, rowHeight_ - 1);

    const auto bytes = validBytes();
    if (!set_ || bytes.empty()) return;
    const auto& names = areaNames(set_->chip().protocol);
    const bool editable = kind_ == BufferKind::Code    ? names.editable[0]
                          : kind_ == BufferKind::Data ? names.editable[1]
                                                       : names.editable[2];
    const uint64_t top = topLine();
    for (int row = 0; row < linesPerPage() && top + uint64_t(row) < lines_; ++row) {
        const uint64_t line = top + uint64_t(row);
        const int y = rowHeight_ * (row + 1);
        p.setPen(kAddressColour);
        drawIn(QRect(0, y, addressW, rowHeight_), QString::fromStdString(layout_.addressText(line)));
        for (int c = 0; c < layout_.cells; ++c) {
            std::string cell = layout_.cellText(bytes, line, c);
            if (cell.empty()) break;
            uint8_t marks = 0;
            const uint64_t at = layout_.cellOffset(line, c);
            for (int b = 0; b < layout_.bytesPerCell && at + uint64_t(b) < bytes.size(); ++b)
                marks |= set_->markOf(kind_, size_t(at) + size_t(b));
            const QRect r(addressW + c * cellW, y, cellW, rowHeight_);
            p.setPen(marks & mark::Changed ? QColor(Qt::red) : editable ? text : kReadOnlyColour);
            drawIn(r, QString::fromStdString(cell));
            if (marks & mark::Highlighted) {
                p.setPen(text);
                p.drawRect(r.adjusted(1, 1, -2, -2));
            }
        }
        p.setPen(kAddressColour);
        drawIn(QRect(cellsRight, y, asciiW, rowHeight_), QString::fromLatin1(layout_.asciiText(bytes, line)));
    }
}

}  // namespace brenvo::buffers::ui
