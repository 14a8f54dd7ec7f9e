#pragma once
// The part a virtual programmer holds in its socket for a catalogue chip:
// the chip's facts as the virtual programmer understands them, and a socket
// file that keeps the part between two runs.
#include <string>
#include <vector>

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

// Puts an eMMC into the socket: the device kept in `folder` when it holds
// one, else a fresh one of the catalogue's size (`userBytes` when not 0),
// kept in `folder` (private when empty).
bool insertVirtualEmmc(vprog::VirtualProgrammer& programmer, const catalog::ChipRecord& chip,
                       const std::string& folder, std::string& error, uint64_t userBytes = 0);

// Seats the socket's part as `seats` say ("good", "low:ROWS", "shifted:ROWS",
// "reversed", "dirty:CONTACT"), inside an adapter whose identification chip
// answers `adapterType` (0 none). Empty on success, else what was wrong (the
// socket is then left as it was).
std::string seatChip(vprog::VirtualProgrammer& programmer, const std::vector<std::string>& seats, int adapterType,
                     bool shielded = false);

// Keeps the socket's part in `socketFile`; false with `error` set on failure.
bool saveVirtualChip(const vprog::VirtualProgrammer& programmer, const std::string& socketFile, std::string& error);

}  // namespace brenvo::app
