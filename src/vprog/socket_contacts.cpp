// Which socket contacts see a pin: the footprint at the bottom end of the
// socket, moved as the chip is seated (docs/device-protocol.md, 0x3E).
#include <algorithm>

#include "vprog/socket.h"

namespace brenvo::vprog {

namespace {
constexpr int kRow = 24;  // contacts per row
constexpr uint64_t kShieldSense = uint64_t(1) << 63;

bool dead(const SocketChip& c, unsigned pin) {
    return std::find(c.deadPins.begin(), c.deadPins.end(), uint8_t(pin)) != c.deadPins.end();
}

// The contact a footprint position lands on when the footprint is moved
// `down` contacts toward the socket's end (negative: toward the lever); 0
// when it lands past either end.
int contactAt(unsigned width, unsigned position, int down) {
    const int half = int(width / 2);
    const int p = int(position);
    if (p <= half) {
        const int k = kRow - half + p + down;  // left row runs down
        return k >= 1 && k <= kRow ? k : 0;
    }
    const int k = kRow + (p - half) - down;  // right row runs up
    return k > kRow && k <= 2 * kRow ? k : 0;
}
}  // namespace

uint64_t zifContactsSeen(const SocketChip& c) {
    if (c.footprint == 0 || c.footprint > 2 * kRow) return 0;
    const unsigned n = c.footprint;
    const int down = c.seat == Seat::Low ? c.seatRows : c.seat == Seat::Shifted ? -int(c.seatRows) : 0;
    uint64_t seen = 0;
    for (unsigned pin = 1; pin <= n; ++pin) {
        if (dead(c, pin)) continue;
        // Turned end for end, the pin sits where the opposite one would.
        const unsigned position = c.reversed ? ((pin - 1 + n / 2) % n) + 1 : pin;
        const int k = contactAt(n, position, down);
        if (k) seen |= uint64_t(1) << (k - 1);
    }
    for (uint8_t k : c.dirtyContacts)
        if (k >= 1 && k <= 2 * kRow) seen &= ~(uint64_t(1) << (k - 1));
    return seen;
}

int zifContactOf(const SocketChip& c, unsigned pin) {
    const unsigned n = c.footprint;
    if (n == 0 || n > 2 * kRow || pin < 1 || pin > n) return 0;
    const int down = c.seat == Seat::Low ? c.seatRows : c.seat == Seat::Shifted ? -int(c.seatRows) : 0;
    const unsigned position = c.reversed ? ((pin - 1 + n / 2) % n) + 1 : pin;
    const int k = contactAt(n, position, down);
    if (k && c.dirtyContacts.count(uint8_t(k))) return 0;
    return k;
}

int zifContactOfPin(unsigned pins, unsigned pin) {
    if (pins == 0 || pins > 2 * kRow || pin < 1 || pin > pins) return 0;
    return contactAt(pins, pin, 0);
}

uint64_t ispContactsSeen(const SocketChip& c) { return c.shielded ? 0 : kShieldSense; }

bool seatedWell(const SocketChip& c) {
    SocketChip ideal;
    ideal.footprint = c.footprint;
    ideal.deadPins = c.deadPins;
    return zifContactsSeen(c) == zifContactsSeen(ideal);
}

}  // namespace brenvo::vprog
