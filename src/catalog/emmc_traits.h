#pragma once
// What an eMMC or SD entry of the catalogue says beyond the common traits:
// which of the two it is and the User area's size the entry gives.
#include <cstdint>

#include "catalog/chip_record.h"

namespace brenvo::catalog {

struct EmmcTraits {
    bool device = false;     // an eMMC: registers, boot, RPMB, GPP and User areas
    bool sdCard = false;     // an SD card: CID and CSD, a User area only
    uint32_t deviceMiB = 0;  // the User area in MiB (family parameter 84), 0 when not given
    // Runs of the eMMC machinery: an eMMC or an SD card.
    bool family() const { return device || sdCard; }
};

EmmcTraits emmcTraitsOf(const ChipRecord& chip);

}  // namespace brenvo::catalog
