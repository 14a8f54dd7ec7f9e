#pragma once
// The eMMC device report and the SD card report: the lines the log list
// shows after a device analysis, or after loading a register file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emmc/registers.h"
#include "link/reporter.h"

namespace brenvo::emmc {

struct ReportLine {
    std::string text;
    link::Colour colour = link::Colour::Black;
};
using Report = std::vector<ReportLine>;

// What only a device on the programmer can tell; absent for a report built from files.
struct DeviceFacts {
    std::optional<uint32_t> rpmbCounter;  // none: the key is not programmed
    GroupSizes groups;
};

std::string versionName(uint8_t extCsdRev);
std::string lifeTimeText(uint8_t value, int language);

// The eMMC report. `device` present adds the sections that need the device.
Report emmcReport(const Registers& r, const std::optional<DeviceFacts>& device, int language);
// The SD report of a card's CID and CSD; `cardType` chooses the CSD layout
// and names the card (sd_card.h).
Report sdReport(const Reg16& cid, const Reg16& csd, unsigned cardType, int language);

}  // namespace brenvo::emmc
