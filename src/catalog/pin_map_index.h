#pragma once
// The pin-map index a chip's contact check uses (record offset 5), settled
// when the chip is selected: 255 turns the check off, a few explicit values
// pick a variant, and 0 is derived from the chip's family and package.
#include <cstdint>

#include "catalog/chip_record.h"

namespace brenvo::catalog {

inline constexpr uint8_t kNoPinCheck = 255;

// The index a selected chip keeps; 0 means no pin check.
uint8_t settledPinMapIndex(const ChipRecord& chip);

}  // namespace brenvo::catalog
