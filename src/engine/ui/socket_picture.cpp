/*
 * Paints a two-column, 24-row socket scaled to the widget on each paint, colouring contacts from
 * the last PinReport and drawing the chip body from width_, which setFootprint sets or a report
 * with a nonzero width overrides. The question is a child frame laid over the bottom edge: ask
 * stores the callback and shows it, and a button click hides it and hands the choice on once.
 * Setting a report repaints without touching a question that is showing.
 */
#include "engine/ui/socket_picture.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace brenvo::engine::ui {

namespace {
constexpr int kRows = 24;
constexpr int kIspContacts = 10;  // the in-circuit header drawn: 2 x 5
constexpr int kQuestionUnits = 50, kInset = 10;
// Red for a bad contact, green for one the check saw, grey otherwise.
const QColor kBad(220, 0, 0), kSeen(40, 150, 40), kIdle(150, 150, 150);

// Bit k of a contact map: 0 to 47 for the socket, 0 to 9 for the header.
bool bit(uint64_t map, int k) { return (map >> k) & 1; }
}  // namespace

SocketPicture::SocketPicture(QWidget* parent) : QWidget(parent) {
    question_ = new QFrame(this);
    question_->setFrameShape(QFrame::StyledPanel);
    question_->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(question_);
    row->setContentsMargins(4, 2, 4, 2);
    ignore_ = new QPushButton(question_);
    retry_ = new QPushButton(question_);
    cancel_ = new QPushButton(question_);
    for (auto* b : {ignore_, retry_, cancel_}) row->addWidget(b);
    connect(ignore_, &QPushButton::clicked, this, [this] { answer(PinChoice::Ignore); });
    connect(retry_, &QPushButton::clicked, this, [this] { answer(PinChoice::Retry); });
    connect(cancel_, &QPushButton::clicked, this, [this] { answer(PinChoice::Cancel); });
    question_->hide();
}

void SocketPicture::setFootprint(unsigned width) {
    // A footprint wider than the 48 contacts falls back to 0, so no body is drawn.
    width_ = width <= 2 * kRows ? width : 0;
    update();
}

void SocketPicture::setReport(const PinReport& r) {
    report_ = r;
    // A report with width 0 keeps the current footprint.
    if (r.width) width_ = r.width;
    update();
}

QSize SocketPicture::sizeHint() const { return {230, 330}; }
QSize SocketPicture::minimumSizeHint() const { return {170, 260}; }

void SocketPicture::ask(bool english, std::function<void(PinChoice)> answer) {
    answer_ = std::move(answer);
    ignore_->setText(english ? "ignore to Continue Prog." : "忽略并继续编程");
    retry_->setText(english ? "Retry" : "重试");
    cancel_->setText(english ? "Cancel" : "取消");
    placeQuestion();
    question_->show();
    question_->raise();
    retry_->setFocus();
}

bool SocketPicture::asking() const { return question_->isVisible(); }

QPushButton* SocketPicture::choiceButton(PinChoice c) const {
    // Any choice other than Ignore or Retry gives the Cancel button.
    return c == PinChoice::Ignore ? ignore_ : c == PinChoice::Retry ? retry_ : cancel_;
}

void SocketPicture::answer(PinChoice c) {
    question_->hide();
    // answer_ is emptied before the call, so a further click without a new ask only hides the
    // frame.
    auto a = std::exchange(answer_, {});
    if (a) a(c);
}

void SocketPicture::placeQuestion() {
    // The height scales with the logical DPI: 50 pixels at 96 dpi, 50 * 144 / 96 = 75 at 144 dpi.
    const int h = kQuestionUnits * logicalDpiY() / 96;
    question_->setGeometry(kInset, height() - kInset - h, width() - 2 * kInset, h);
}

void SocketPicture::resizeEvent(QResizeEvent*) { placeQuestion(); }

void SocketPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int ispWidth = 40;
    // A 6-pixel margin all round, plus a 40-pixel strip on the right for the header.
    const QRectF area = QRectF(rect()).adjusted(6, 6, -6 - ispWidth, -6);
    // The top 30 pixels hold the lever, and the rest splits into 24 rows: with a 330-pixel-high
    // widget, (318 - 30) / 24 = 12 pixels a row.
    const double rowH = (area.height() - 30) / kRows;
    const double top = area.top() + 30;  // the lever end
    const double left = area.left() + area.width() * 0.18, right = area.right() - area.width() * 0.18;

    // Socket body and lever.
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(235, 235, 225));
    p.drawRoundedRect(area, 6, 6);
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(QRectF(area.left() + 8, area.top() + 8, area.width() * 0.5, 10));

    // The chip's body on its footprint, pin 1 toward the lever.
    const int half = int(width_ / 2);
    if (half > 0) {
        // The body covers the bottom half rows. A 16-contact footprint gives half 8, rows 16 to
        // 23; an odd width such as 9 gives 4 rows.
        const double y0 = top + (kRows - half) * rowH, y1 = top + kRows * rowH;
        QRectF body(left + 10, y0 + 2, right - left - 20, y1 - y0 - 4);
        p.setBrush(QColor(50, 50, 60));
        p.drawRect(body);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(body.left() + 9, body.top() + 9), 4, 4);
        p.setPen(Qt::white);
        p.drawText(body, Qt::AlignCenter, QString("%1").arg(width_));
    }

    // Contacts: 1..24 down the left row, 25..48 up the right row.
    const double r = std::min(rowH * 0.32, 6.0);
    for (int k = 0; k < 2 * kRows; ++k) {
        const bool leftRow = k < kRows;
        // The right row counts back: k 24 is row 23 at the bottom, and k 47 is row 0.
        const int row = leftRow ? k : 2 * kRows - 1 - k;
        const QPointF c(leftRow ? left : right, top + (row + 0.5) * rowH);
        QColor fill = kIdle;
        if (report_.checked && bit(report_.zifSeen, k)) fill = kSeen;
        // Only a checked report colours contacts, and bad overrides seen.
        if (report_.checked && bit(report_.zifBad, k)) fill = kBad;
        p.setPen(QPen(Qt::black, 0.8));
        p.setBrush(fill);
        p.drawEllipse(c, r, r);
        if (bit(report_.zifBad, k)) {
            p.setPen(kBad);
            // Left labels fill the gap between the socket edge and the contact; right labels start
            // past the contact with the same width.
            p.drawText(QRectF(leftRow ? area.left() : right + r + 2, c.y() - rowH / 2, left - area.left() - r - 2, rowH),
                       (leftRow ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, QString::number(k + 1));
        }
    }

    // The in-circuit header.
    const double hx = area.right() + 12, hy = area.top() + 40;
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(20, 20, 20));
    p.drawRect(QRectF(hx - 4, hy - 4, 28, 5 * 14 + 4));
    for (int k = 0; k < kIspContacts; ++k) {
        // Two columns 12 pixels apart and five rows 14 pixels apart: k % 2 picks the column and k
        // / 2 the row.
        const QPointF c(hx + 4 + (k % 2) * 12, hy + 4 + (k / 2) * 14);
        // Header contacts are gold unless a checked report marks them bad.
        p.setBrush(report_.checked && bit(report_.ispBad, k) ? kBad : QColor(200, 170, 60));
        p.drawRect(QRectF(c.x() - 3, c.y() - 3, 6, 6));
    }
    p.setPen(Qt::black);
    p.drawText(QPointF(hx - 4, hy - 8), "ISP");
}

}  // namespace brenvo::engine::ui
