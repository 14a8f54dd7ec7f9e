#pragma once
// What happens to a catalogue record when it becomes the current chip:
// the algorithm number is settled and some protocols gain options and an
// adapter code.
#include <functional>

#include "catalog/chip_record.h"

namespace brenvo::catalog {

// Algorithm number on selection: a non-zero value stays (4 becomes 0), a zero
// value is derived for the protocols that have a rule, and stays 0 otherwise.
uint8_t settledAlgorithm(const ChipRecord& r);

// Marks serial-flash chips whose family handles its own adapter and ICSP
// offer (the family table of the configuration routines). Empty = none.
using SerialFlashFamilyMarked = std::function<bool(const ChipRecord&)>;

// The record as the current-chip state holds it.
ChipRecord adjustForSelection(ChipRecord r, const SerialFlashFamilyMarked& marked = {});

}  // namespace brenvo::catalog
