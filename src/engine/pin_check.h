#pragma once
// The checks before a chip is powered: which adapter sits in the socket and
// whether every pin the chip needs touches its contact. Used by the
// operation prologue, the Read ID command and the serial-flash detection;
// lines go to the caller's log through the reporter.
#include <cstdint>

#include "catalog/chip_record.h"
#include "engine/pin_report.h"
#include "engine/socket_maps.h"
#include "link/link.h"
#include "link/reporter.h"

namespace brenvo::engine {

inline constexpr int kAdapterUnusable = -1;

// Reads the adapter's identification chip and decides whether it fits the
// chip: 0 no adapter (or none needed), the adapter type when it fits,
// kAdapterUnusable when it does not (already logged; the caller ends the
// transaction).
int identifyAdapter(link::Link& link, link::Reporter& rep, const catalog::ChipRecord& chip);

// What a contact check leaves for the rest of the run.
struct PinCheckState {
    PinReport report;
    bool shieldedSocket = false;
    bool emmcFlagA = false, emmcFlagB = false;
};

// One contact check: 0 all good, -1 a failure already logged, n > 0 the
// number of bad contacts (each logged). Every outcome but 0 ends the
// transaction, so nothing is left powered.
int checkPins(link::Link& link, link::Reporter& rep, const catalog::ChipRecord& chip, int adapterCode,
              PinCheckState& state);

// Same, against the maps given (serial-flash detection places a bare 8- or
// 16-pin chip).
int checkPins(link::Link& link, link::Reporter& rep, const catalog::ChipRecord& chip, int adapterCode,
              const ContactMaps& maps, PinCheckState& state);

// The "Use Adapter:" line of the operation dialog, empty when the chip needs
// no adapter.
std::string adapterLine(const catalog::ChipRecord& chip, int language);

}  // namespace brenvo::engine
