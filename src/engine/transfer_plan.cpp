/*
 * Builds a chip's TransferPlan from its catalog record and the run options: packet sizes, code
 * regions (one per die, or the user's partial range) and the data area's block size, start and
 * step. Packet and die problems set the error and return at once; the data-block check comes last.
 */
#include "engine/transfer_plan.h"

#include <algorithm>

#include <fmt/format.h>

#include "catalog/chip_traits.h"

namespace brenvo::engine {

namespace {
constexpr uint32_t kSecondIdChip = 1663688;  // a serial flash whose OTP area starts at 8192

// Data-area values of serial flash, by the high nibble of the family flags.
void serialFlashData(const catalog::ChipRecord& chip, TransferPlan& p) {
    // familyFlags 0x53 gives 0x50: only the high nibble of the low byte picks the case.
    const uint32_t nibble = chip.familyFlags & 0xF0;
    const uint32_t low16 = chip.param84 & 0xFFFF;
    switch (nibble) {
        case 0x20: p.dataBlock = 256, p.dataStart = 4096, p.dataStep = 4096; break;
        case 0x50:
            p.dataBlock = low16;
            p.dataStart = chip.deviceId == kSecondIdChip ? 8192 : 4096;
            p.dataStep = 4096;
            break;
        case 0x40: p.dataBlock = p.dataStart = p.dataStep = 256; break;
        // A low16 of 0x10 starts the data area at 0x1000.
        case 0x10: p.dataBlock = 256, p.dataStart = low16 << 8, p.dataStep = 256; break;
        default:
            p.dataBlock = p.dataStep = std::min<uint32_t>(256, chip.dataSize);
            p.dataStart = 0;
    }
}
}  // namespace

TransferPlan makeTransferPlan(const catalog::ChipRecord& chip, const OperationOptions& options) {
    TransferPlan p;
    p.readPacket = chip.pageSize;
    p.writeWord = chip.packetSize;
    p.writePacket = std::min<uint32_t>(chip.packetSize, kMaxWritePacket);
    if (p.readPacket == 0 || p.writePacket == 0) {
        p.error = fmt::format("{}: the chip record gives no packet size", chip.nameText());
        return p;
    }

    // Regions: one per die, each an equal share of the code area.
    uint32_t n = 1;
    if (chip.multiDie()) {
        n = chip.dieCount();
        p.multiDie = true;
    }
    if (n > kMaxRegions || chip.codeSize % n != 0) {
        p.error = fmt::format("{}: {} dies are not supported", chip.nameText(), n);
        return p;
    }
    const uint32_t share = chip.codeSize / n;
    // A 4 MiB chip with two dies gives {0, 2 MiB, 0} and {0, 2 MiB, 2 MiB}; code size 0 gives no
    // region.
    if (chip.codeSize > 0)
        for (uint32_t i = 0; i < n; ++i) p.regions.push_back({0, share, uint64_t(i) * share});

    // A partial range narrows a single region to the bytes the user chose.
    if (options.partialRange && n == 1 && chip.codeSize > 0) {
        // Only a single-die chip with code is narrowed, which also keeps regions[0] in range; a 64
        // KiB chip asked for 0x100..0xFFFFFF gets {0x100, 0xFF00, 0x100}.
        const uint64_t start = options.rangeStart;
        const uint64_t end = std::min<uint64_t>(options.rangeEnd, chip.codeSize - 1);
        if (start > end) {
            p.error = "Start address must not be greater than the end address";
            return p;
        }
        p.regions[0] = {uint32_t(start), uint32_t(end - start + 1), start};
    }

    // The data area.
    if (catalog::traitsOf(chip).dataBlocksFromFamilyFlags) {
        serialFlashData(chip, p);
    } else {
        p.dataBlock = std::min<uint32_t>(chip.packetSize, chip.dataSize);
        p.dataStart = chip.has(catalog::opt::DataStartFrom84) ? chip.param84 : 0;
        p.dataStep = p.dataBlock;
    }
    // Sets the error without returning, so the plan keeps its other values.
    if (chip.dataSize > 0 && p.dataBlock == 0) p.error = fmt::format("{}: no data block size", chip.nameText());
    return p;
}

}  // namespace brenvo::engine
