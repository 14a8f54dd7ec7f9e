#pragma once
// How the areas of an ordinary chip move over the wire: packet sizes, the
// regions of the code area (one per die) and the data area's block values.
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/chip_record.h"
#include "engine/operation.h"

namespace brenvo::engine {

inline constexpr uint32_t kMaxWritePacket = 32768;
inline constexpr size_t kMaxRegions = 4;

struct TransferRegion {
    uint32_t chipStart = 0;     // address on the wire
    uint32_t size = 0;          // bytes
    uint64_t bufferOffset = 0;  // where the region sits in the code buffer
    bool operator==(const TransferRegion&) const = default;
};

struct TransferPlan {
    uint32_t readPacket = 0;    // R
    uint32_t writePacket = 0;   // W
    uint16_t writeWord = 0;     // the uncapped 16-bit value W came from
    std::vector<TransferRegion> regions;
    bool multiDie = false;
    uint32_t dataBlock = 0;     // D1
    uint32_t dataStart = 0;     // D2
    uint32_t dataStep = 0;      // D3
    std::string error;          // non-empty: the chip cannot be moved this way
    bool ok() const { return error.empty(); }
};

// The plan for `chip`. A partial range (options 12, 16, 20) narrows a
// single-region code area to the chosen bytes.
TransferPlan makeTransferPlan(const catalog::ChipRecord& chip, const OperationOptions& options);

}  // namespace brenvo::engine
