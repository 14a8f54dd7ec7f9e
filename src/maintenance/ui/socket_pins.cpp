/*
 * Draws the programmer's socket and pin header as small circles coloured by the last self-check
 * table: red for a failed pin, green for a checked one, grey otherwise. showTable reduces each
 * pin's row to one of these marks in marks_ and schedules a repaint. paintEvent places every
 * circle through contact, which lays pins out in 96-dpi units scaled by the screen's dpi. sizeHint
 * uses the same constants to ask for room for the drawing.
 */
#include "maintenance/ui/socket_pins.h"

#include <QPainter>

namespace brenvo::maintenance::ui {

namespace {
constexpr int kZifRows = 24;
constexpr int kHeaderColumns = 14;
// These sizes are in 96-dpi units and are multiplied by logicalDpiY()/96 when drawn.
constexpr double kPitch = 12;    // units at 96 dots per inch
constexpr double kContact = 8;
constexpr double kMargin = 6;
constexpr double kLabel = 22;   // room for the pin numbers beside the rows
constexpr double kRowGap = 60;  // between the socket's two rows
constexpr double kHeaderGap = 18;
}  // namespace

SocketPins::SocketPins(QWidget* parent) : QWidget(parent) {}

void SocketPins::showTable(const SelfCheckTable& table) {
    for (int p = 0; p < kPins; ++p) {
        const PinRow& row = table.rows[size_t(p)];
        // A pin fails if its shorts or any of its tests failed. It counts as checked once any test
        // cell holds something other than "-". Failure outranks checked.
        bool checked = false, failed = row.shorts.failed;
        for (const Cell& c : row.test) {
            checked |= c.text != "-";
            failed |= c.failed;
        }
        marks_[size_t(p)] = failed ? Mark::Failed : checked ? Mark::Passed : Mark::Unchecked;
    }
    // update schedules a repaint instead of painting now.
    update();
}

QSize SocketPins::sizeHint() const {
    const double s = logicalDpiY() / 96.0;
    // At 96 dpi the two rows need 132 units and the header needs 202, so the hint is 202 wide. The
    // height is 12 + 288 + 18 + 24 + 14 = 356.
    const double w = 2 * kMargin + 2 * kLabel + kRowGap + 2 * kContact;
    const double headerWidth = 2 * kMargin + kHeaderColumns * kPitch + kLabel;
    const double h = 2 * kMargin + kZifRows * kPitch + kHeaderGap + 2 * kPitch + 14;
    return QSize(int(std::max(w, headerWidth) * s), int(h * s));
}

// Pins 1..24 down the left row, 25..48 up the right one; J1..J14 and
// J15..J28 in two lines below.
QRectF SocketPins::contact(int pin) const {
    const double s = logicalDpiY() / 96.0;
    double x = 0, y = 0;
    // At 96 dpi, pin 0 sits at (28, 6), pin 47 at (96, 6), pin 24 at (96, 282), pin 48 (J1) at
    // (28, 312), and pin 62 (J15) at (28, 324).
    if (pin < 48) {
        const bool left = pin < kZifRows;
        const int row = left ? pin : 47 - pin;
        x = kMargin + kLabel + (left ? 0 : kRowGap + kContact);
        y = kMargin + row * kPitch;
    } else {
        const int j = pin - 48;
        x = kMargin + kLabel + (j % kHeaderColumns) * kPitch;
        y = kMargin + kZifRows * kPitch + kHeaderGap + (j / kHeaderColumns) * kPitch;
    }
    return QRectF(x * s, y * s, kContact * s, kContact * s);
}

void SocketPins::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = logicalDpiY() / 96.0;
    // The socket's body around its two rows.
    const QRectF first = contact(0), last = contact(24);
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(QColor(235, 235, 225));
    // The body runs from pin 0's top-left corner to the right row's right edge and down to pin
    // 23's bottom, padded by 4 units on every side.
    p.drawRoundedRect(QRectF(first.left() - 4 * s, first.top() - 4 * s, last.right() - first.left() + 8 * s,
                             contact(23).bottom() - first.top() + 8 * s),
                      4 * s, 4 * s);
    QFont small = font();
    small.setPixelSize(int(9 * s));
    p.setFont(small);
    for (int pin = 0; pin < kPins; ++pin) {
        const QRectF r = contact(pin);
        const Mark m = marks_[size_t(pin)];
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(m == Mark::Failed ? QColor(255, 0, 0) : m == Mark::Passed ? QColor(0, 170, 0) : QColor(190, 190, 190));
        p.drawEllipse(r);
        // Numbers beside the ZIF rows every fourth pin and at the ends, and
        // always beside a failed pin, so the eye finds it.
        const bool zif = pin < 48;
        const int number = zif ? pin + 1 : pin - 47;
        const bool label = m == Mark::Failed || (zif && (number == 1 || number == 24 || number == 25 ||
                                                         number == 48 || number % 4 == 0));
        // Header pins never get a number beside them; failed ones are listed below the header
        // instead.
        if (!label || !zif) continue;
        p.setPen(m == Mark::Failed ? QColor(255, 0, 0) : QColor(60, 60, 60));
        const bool left = pin < kZifRows;
        // Left-row numbers are right-aligned in the strip to their left; right-row numbers are
        // left-aligned just to their right.
        const QRectF text = left ? QRectF(r.left() - kLabel * s, r.top() - 2 * s, (kLabel - 2) * s, r.height() + 4 * s)
                                 : QRectF(r.right() + 2 * s, r.top() - 2 * s, kLabel * s, r.height() + 4 * s);
        p.drawText(text, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, QString::number(number));
    }
    // The header's name, and the labels of its failed pins below it.
    const QRectF j1 = contact(48);
    p.setPen(QColor(60, 60, 60));
    // The "J" sits in the label strip to the left of J1.
    p.drawText(QRectF(j1.left() - kLabel * s, j1.top() - 2 * s, (kLabel - 2) * s, j1.height() + 4 * s),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("J"));
    QStringList failedJ;
    for (int pin = 48; pin < kPins; ++pin)
        if (marks_[size_t(pin)] == Mark::Failed) failedJ << QString::fromStdString(pinLabel(pin));
    if (!failedJ.isEmpty()) {
        p.setPen(QColor(255, 0, 0));
        // The failed header labels go in one line just below the last header pin, running to the
        // widget's right edge.
        const QRectF lastRow = contact(kPins - 1);
        p.drawText(QRectF(j1.left(), lastRow.bottom() + 2 * s, width() - j1.left(), 12 * s), Qt::AlignLeft,
                   failedJ.join(QLatin1Char(' ')));
    }
}

}  // namespace brenvo::maintenance::ui
