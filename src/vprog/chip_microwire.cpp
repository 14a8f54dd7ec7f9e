// 93-series Microwire EEPROM, 8-bit or 16-bit organisation. Each location is
// written in place (the algorithm sends ERASE/WRITE per location), so writes
// replace; the chip erase is ERAL and fills 0xFF.
//
// 16-bit parts: the host's buffer holds the words little-endian and every
// address on the wire is a byte address into that buffer (word n at 2n); the
// bytes are stored in buffer order, and a failure reports the whole word.
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {
class MicrowireModel final : public ChipModel {};
}  // namespace

const ChipModel& microwireModel() {
    static const MicrowireModel m;
    return m;
}

}  // namespace brenvo::vprog
