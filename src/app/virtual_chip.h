#pragma once
// The part a virtual programmer holds in its socket for a catalogue chip:
// the chip's facts as the virtual programmer understands them, and a socket
// file that keeps the part between two runs.
#include <string>

#include "catalog/chip_record.h"
#include "vprog/chip_facts.h"
#include "vprog/firmware.h"

namespace brenvo::app {

vprog::ChipFacts virtualChipFacts(const catalog::ChipRecord& chip);

// Puts a fresh part for `chip` into the socket, or the part kept in
// `socketFile` when that file exists. False with `error` set when the file
// is refused (the socket is then left as it was).
bool insertVirtualChip(vprog::VirtualProgrammer& programmer, const catalog::ChipRecord& chip,
                       const std::string& socketFile, std::string& error);

// Keeps the socket's part in `socketFile`; false with `error` set on failure.
bool saveVirtualChip(const vprog::VirtualProgrammer& programmer, const std::string& socketFile, std::string& error);

}  // namespace brenvo::app
