/*
 * Draws a chip as a dual-in-line package: a dark body with a pin-1 dot and one coloured lead per
 * pin, labelled with its number and the role symbol from the first vector line. setItem takes the
 * pin count and roles from an item and clears the failure marks, setFailed sets them from a result
 * mask, and both repaint. The drawing is done entirely in paintEvent from these three fields, so
 * nothing needs to be called in any set order.
 */
#include "logic/ui/pin_diagram.h"

#include <QPainter>

namespace brenvo::logictest::ui {

namespace {
// Pixel sizes: vertical distance between pins, body width, lead length and the outer margin.
constexpr int kPitch = 16, kBody = 60, kLead = 18, kMargin = 8;

// Any code not listed, including Ignore, falls to light grey.
QColor roleColour(uint8_t code) {
    switch (Sym(code)) {
        case Sym::In0:
        case Sym::In1:
        case Sym::Clock: return QColor(40, 90, 220);    // inputs: blue
        case Sym::OutL:
        case Sym::OutH:
        case Sym::OutZ: return QColor(20, 150, 60);     // outputs: green
        case Sym::Gnd: return QColor(60, 60, 60);       // ground: dark grey
        case Sym::Vcc: return QColor(230, 120, 0);      // supply: orange
        default: return QColor(190, 190, 190);          // ignored: light grey
    }
}
}  // namespace

PinDiagram::PinDiagram(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("pinDiagram")); }

// A null item gives zero pins, which paintEvent draws as an empty background; an item with no
// lines gets every pin set to Ignore. Failure marks always reset, since they belong to the
// previous item.
void PinDiagram::setItem(const LogicItem* item) {
    pins_ = item ? item->pins : 0;
    roles_ = item && !item->lines.empty() ? item->lines.front() : VectorLine();
    if (item && item->lines.empty())
        for (unsigned p = 1; p <= pins_; ++p) roles_.set(p, Sym::Ignore);
    failed_ = 0;
    update();
}

void PinDiagram::setFailed(uint64_t mask) {
    failed_ = mask;
    update();
}

// With these constants the hint is 60 + 36 + 16 + 60 = 172 wide and 24 * 16 + 16 = 400 tall, room
// for 24 rows of pins.
QSize PinDiagram::sizeHint() const { return QSize(kBody + 2 * kLead + 2 * kMargin + 60, 24 * kPitch + 2 * kMargin); }

void PinDiagram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().window());
    if (pins_ == 0) return;
    // One row per pin pair: 14 pins give 7 rows and a body 7 * 16 + 8 = 120 high.
    const int rows = int(pins_ / 2);
    const int bodyX = (width() - kBody) / 2;
    const int bodyY = kMargin;
    const int bodyH = rows * kPitch + 8;
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(45, 45, 45));
    p.drawRect(bodyX, bodyY, kBody, bodyH);
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(bodyX + 10, bodyY + 10), 3, 3);  // pin 1
    QFont f = font();
    f.setPointSize(7);
    p.setFont(f);
    for (unsigned pin = 1; pin <= pins_; ++pin) {
        const bool left = pin <= pins_ / 2;
        // Left pins count down from the top, right pins count back up from the bottom: with 14
        // pins, pin 8 is in row 6 beside pin 7, and pin 14 is in row 0 beside pin 1.
        const int row = left ? int(pin) - 1 : int(pins_ - pin);
        const int y = bodyY + 4 + row * kPitch + kPitch / 2;
        const QRect lead = left ? QRect(bodyX - kLead, y - 4, kLead, 8) : QRect(bodyX + kBody, y - 4, kLead, 8);
        const uint8_t code = roles_.code(pin);
        p.setPen(Qt::black);
        p.setBrush(roleColour(code));
        p.drawRect(lead);
        // The mask is offset by one bit, so pin 1 is bit 2 and pin 14 is bit 15.
        const bool bad = (failed_ >> (pin + 1)) & 1;
        if (bad) {
            p.setPen(QPen(QColor(255, 0, 0), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRect(lead.adjusted(-2, -2, 2, 2));
        }
        p.setPen(bad ? QColor(255, 0, 0) : Qt::black);
        const QString label = QStringLiteral("%1 %2").arg(pin).arg(QChar(symbolChar(code)));
        const QRect text = left ? QRect(bodyX - kLead - 44, y - 7, 40, 14) : QRect(bodyX + kBody + kLead + 4, y - 7, 40, 14);
        p.drawText(text, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, label);
    }
}

}  // namespace brenvo::logictest::ui
