/*
 * Builds the default options for a newly selected chip and handles small option rules. Defaults
 * come from the geometry, such as the ECC requirement and internal ECC, and from the catalog
 * record, which supplies the two trims. They also set file paths under the given folder and three
 * enabled partition rows. fileBlockBytes and setInternalEcc keep the image layout and the bit-flip
 * level consistent with the chosen options.
 */
#include "nand/options.h"

namespace brenvo::nand {

namespace {
constexpr uint8_t kTrimSign = 0x80;
constexpr uint32_t kTrimZero = 3;
constexpr uint32_t kEccSmallPages = 3, kEccLargePages = 4;

struct DefaultPartition {
    uint32_t start, end, count;
};
// Rows 1–3 as {start, end, count}; the remaining rows stay disabled.
constexpr DefaultPartition kDefaultPartitions[] = {{0, 7, 4}, {8, 31, 10}, {32, 256, 100}};
}  // namespace

// Bytes up to 0x80 raise the index from 3 by their low two bits, and higher bytes lower it. For
// example, 0x02 gives 5, 0x80 gives 3 and 0x81 gives 2. The result is always within 0..6.
uint32_t trimIndex(uint8_t v) { return v <= kTrimSign ? (v & 3) + kTrimZero : kTrimZero - (v & 3); }

std::filesystem::path nandFolder(const std::filesystem::path& userFolder) {
    return userFolder / "UserData" / "NAND";
}

NandOptions defaultOptions(const catalog::ChipRecord& chip, const NandGeometry& g,
                           const std::filesystem::path& folder) {
    NandOptions o;
    // Internal ECC starts on only for ECC-capable chips flagged as SPI NAND or as the unlock
    // variant.
    o.internalEcc = g.eccCapable && (g.flags & (gflag::SpiNand | gflag::UnlockVariant)) != 0;
    // A requirement from the geometry wins; otherwise pages below 4096 bytes get 3 and larger
    // pages get 4.
    o.eccRequirement = g.eccRequirementBits ? g.eccRequirementBits
                                            : (g.pageSize < 4096 ? kEccSmallPages : kEccLargePages);
    o.bitFlipLevel = o.internalEcc ? kBitFlipDisable : o.eccRequirement;
    o.bufferFilePath = (folder / "Flash_data.bin").string();
    o.otpFilePath = (folder / "OTP_data.bin").string();
    for (size_t i = 0; i < kPartitionRows; ++i) {
        auto& p = o.partitions[i];
        // Every row gets a file name Part_1.bin .. Part_31.bin, enabled or not.
        p.file = (folder / ("Part_" + std::to_string(i + 1) + ".bin")).string();
        if (i < std::size(kDefaultPartitions)) {
            p.enabled = true;
            p.start = kDefaultPartitions[i].start;
            p.end = kDefaultPartitions[i].end;
            p.count = kDefaultPartitions[i].count;
        }
    }
    // The VCC trim comes from bits 16–23 of familyFlags and the VIO trim from bits 24–31.
    o.vccTrim = trimIndex(uint8_t(chip.familyFlags >> 16));
    o.vioTrim = trimIndex(uint8_t(chip.familyFlags >> 24));
    return o;
}

uint64_t fileBlockBytes(const NandGeometry& g, const NandOptions& o) {
    // With spare bytes in the file a block takes g.blockBytes; otherwise it takes only the main
    // data, e.g. 64 pages × 2048 = 131072 bytes.
    return o.spareInFile ? uint64_t(g.blockBytes) : uint64_t(g.pagesPerBlock) * g.pageSize;
}

void setInternalEcc(NandOptions& o, bool enable, uint32_t& savedLevel) {
    // Returning on an unchanged choice keeps a repeated enable from overwriting savedLevel with
    // the Disable level.
    if (enable == o.internalEcc) return;
    o.internalEcc = enable;
    if (enable) {
        savedLevel = o.bitFlipLevel;
        o.bitFlipLevel = kBitFlipDisable;
    } else {
        o.bitFlipLevel = savedLevel;
    }
}

}  // namespace brenvo::nand
