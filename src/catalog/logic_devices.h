#pragma once
// The fuse arrays of the programmable-logic devices, one row per device type
// (the organisation byte of a programmable-logic chip record). The fuse
// counts and row layouts are the devices' own, from their datasheets; the
// catalogue generator checks every programmable-logic entry against them.
//
// A device is programmed row by row: the main array's rows, the electronic
// signature (UES) row and the architecture rows. Fuse numbers are the JEDEC
// numbers of the device's fuse map.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalog/chip_record.h"

namespace brenvo::catalog {

// How a special bit (power-down, protection key) is set when the device is
// programmed.
enum class SpecialSet : uint8_t {
    Never,
    Always,
    WhenFuseZero,  // when the bit's own fuse in the map is 0
};

// What verify expects of a special bit.
enum class SpecialCheck : uint8_t {
    None,
    ReadsZero,      // must read 0; a 1 in the map only warns
    ReadsOne,       // must read 1; a 0 in the map only warns
    EqualsFuse,     // must read as its fuse in the map
};

struct SpecialBit {
    uint32_t fuse = 0;            // its number in the fuse map (0: none)
    SpecialSet set = SpecialSet::Never;
    SpecialCheck check = SpecialCheck::None;
};

struct LogicDevice {
    uint32_t type = 0;
    uint32_t idParameter = 0;      // bytes 4..7 of the read-ID request
    uint32_t idCheck = 0;          // non-zero: the ID is read before every operation
    uint32_t fuses = 0;            // JEDEC QF
    uint32_t pins = 0;             // JEDEC QP
    uint32_t rows = 0;             // rows of the main array
    uint32_t bitsPerRow = 0;
    uint32_t signatureRow = 0;     // row address of the UES row
    uint32_t signatureFuse = 0;    // fuse number of its first bit
    uint32_t signatureBytes = 0;
    uint32_t eraseParameter = 0;
    uint32_t securityParameter = 0;
    uint32_t securityByte = 0;     // byte 1 of the security request (low byte)
    uint32_t firstConfigRow = 0;   // row address of the first architecture row
    uint32_t configBits = 0;       // architecture bits of the device
    uint32_t configRows = 0;       // architecture rows whose fuses are listed
    uint32_t bitsPerConfigRow = 0;
    // Entry (k + bitsPerConfigRow × r) is the fuse of bit k of architecture row r.
    std::span<const uint32_t> configFuses;
    // Main-array bit j of row r is fuse (columnMap[j] + r) where a column map
    // is given, else fuse (j × rows + r).
    std::span<const uint32_t> columnMap;
    uint32_t specialRow = 0;       // row address of the power-down and protection-key bits
    SpecialBit powerDown, protectionKey;
    std::string_view idText;       // a text ID must contain this ("" = any)
    std::string_view pdWarningPart;  // the part the power-down warning names

    bool hasRows() const { return rows != 0 && bitsPerRow != 0; }
    uint32_t signatureBits() const { return signatureBytes * 8; }
    uint32_t mainFuse(uint32_t row, uint32_t bit) const {
        return columnMap.empty() ? bit * rows + row : columnMap[bit] + row;
    }
    // Architecture rows sent with an all-zero payload after the listed ones.
    uint32_t zeroConfigRows() const {
        const uint32_t total = bitsPerConfigRow ? configBits / bitsPerConfigRow : 0;
        return total > configRows ? total - configRows : 0;
    }
};

// The whole table, indexed by type.
std::span<const LogicDevice> logicDeviceTable();
// The row of a device type; null for a type the table does not have.
const LogicDevice* logicDevice(uint8_t type);
// The row of a programmable-logic chip; null for other chips and unknown types.
const LogicDevice* logicDeviceOf(const ChipRecord& chip);

// The chip record's family flags for programmable logic.
struct LogicFlags {
    bool noSignature = false;       // the UES row is neither read nor compared, and programmed as zeros
    bool lastFuseRow = false;       // the last fuse is a single bit of its own row
    bool lastFuseAlways = false;    // that single bit is always programmed
};
LogicFlags logicFlags(const ChipRecord& chip);
// The row address of the single last fuse.
inline constexpr uint32_t kLastFuseRow = 59;

// Whether the rows of the chip's device carry every fuse of its map (main
// array, UES, architecture rows, last fuse, special bits). A map with fuses
// no row carries cannot be programmed or read whole.
bool logicMapComplete(const ChipRecord& chip);

// Why a programmable-logic entry does not fit its device type; empty when it does.
std::string logicDeviceMismatch(const ChipRecord& chip);

}  // namespace brenvo::catalog
