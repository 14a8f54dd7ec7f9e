#pragma once
// The serial-flash families that need more than the 25-series defaults: the
// bus modes a family can be switched to (rows of the IO-mode table) with the
// register image the switch leaves behind, and whether the family comes with
// its own socket adapter (then it is not offered in-circuit programming nor
// the generic serial-flash adapter). Families are recognised by the JEDEC
// maker and memory-type bytes of the chip's expected ID.
#include <array>
#include <cstdint>
#include <span>

#include "catalog/chip_record.h"

namespace brenvo::engine {

struct SerialFlashFamily {
    const char* name;
    uint8_t maker;                        // ID byte 0
    uint8_t typeFirst, typeLast;          // ID byte 1
    uint8_t ioModes;                      // bit i: IO-mode table row i offered
    std::array<uint8_t, 8> registerImage; // bytes 3, 4, 6, 7 end in registers 3, 4, 6, 7
    bool ownAdapter;                      // marked: no in-circuit offer, no adapter 0x0900
};

std::span<const SerialFlashFamily> serialFlashFamilies();
// The family row of a serial-flash chip (protocol 3), or null.
const SerialFlashFamily* serialFlashFamily(const catalog::ChipRecord& chip);
// The main view's hooks.
uint8_t ioModeOffer(const catalog::ChipRecord& chip);
bool serialFlashFamilyMarked(const catalog::ChipRecord& chip);

}  // namespace brenvo::engine
