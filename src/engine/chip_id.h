#pragma once
// The chip's ID against its catalogue entry, the DataFlash page-size mode
// test that follows it, and the ID line of the Read ID command.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "catalog/chip_record.h"
#include "engine/operation.h"
#include "link/link.h"
#include "link/reporter.h"

namespace brenvo::engine {

struct IdCheck {
    bool matched = false;
    // DataFlash: the chip runs with power-of-two pages (bit 0 of reply byte 4).
    std::optional<bool> binaryPages;
};

// Reads the ID (0x05) and compares it as its type says, logging the match or
// mismatch lines. A chip without ID bytes gives no match and sends nothing.
IdCheck checkChipId(link::Link& link, link::Reporter& rep, const catalog::ChipRecord& chip);

// The comparison and its lines alone, on a reply already read.
IdCheck compareId(std::span<const uint8_t> reply, link::Reporter& rep, const catalog::ChipRecord& chip);

// DataFlash only: whether the chip's page mode suits the entry for this
// operation. Empty when it does; otherwise the refusal text.
std::string pageSizeModeRefusal(OperationCode op, const catalog::ChipRecord& chip, bool binaryPages, int language);

// "Read Device ID: ..." for a 0x05 reply; nullopt where the type logs
// nothing (type 10).
std::optional<std::string> readIdLine(std::span<const uint8_t> reply, const catalog::ChipRecord& chip, int language);

}  // namespace brenvo::engine
