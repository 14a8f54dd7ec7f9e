// Parallel EEPROM (28-series). Every byte is written in place, so a write
// simply replaces what was there, and an erase is a fill with 0xFF.
//
// Software data protection: once enabled the chip only takes a write that is
// preceded by the three-byte unlock sequence. Our algorithm always sends that
// sequence (as the programmer's firmware does), so protected parts program
// normally and stay protected afterwards; 0x18 sends the disable sequence.
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {
class EepromModel final : public ChipModel {
public:
    void unprotect(SocketChip& c, uint8_t, uint64_t) const override { c.dataProtection = false; }
};
}  // namespace

const ChipModel& eepromModel() {
    static const EepromModel m;
    return m;
}

}  // namespace brenvo::vprog
