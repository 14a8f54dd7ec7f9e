#pragma once
// Checks that a chip record is safe to use: every field that indexes a table
// is inside it and every field the program divides by is non-zero.
#include <optional>
#include <string>

#include "catalog/chip_record.h"

namespace brenvo::catalog {

inline constexpr uint8_t kPldTableRows = 26;
inline constexpr uint32_t kMaxThirdSize = 65536;  // the user-row buffer is 64 KiB
inline constexpr uint32_t kMaxDies = 4;           // the transfer plan holds four regions
inline constexpr uint16_t kMaxPacketSize = 32768;
inline constexpr uint8_t kVoltagePanelVariant = 6;  // chips whose voltages the user may set

// The reason the record is unusable, or nullopt when it is fine.
std::optional<std::string> checkRecord(const ChipRecord& r);

}  // namespace brenvo::catalog
