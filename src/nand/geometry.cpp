/*
 * Derives the NAND geometry from a catalogue chip record, keeps its sizes and address mode
 * consistent through recompute, and writes the chosen adapter, algorithm and area sizes back into
 * the current-chip record. Parallel parts take their adapter and algorithm codes from a table
 * keyed by bus width, supply and package. The same geometry feeds the log lines, the refusal
 * check, the clock choices and the 64-byte geometry packet, whose timing word depends on the clock
 * index chosen from clockNames.
 */
#include "nand/geometry.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/le.h"
#include "nand/texts.h"

namespace brenvo::nand {

namespace {

constexpr uint64_t kPagesPerCeSmall = 65536;  // beyond this a row address needs one more cycle

// Chip-record bits of the word at offset 104.
constexpr uint32_t kPagesMask = 0xFFFF;
constexpr uint32_t kOtpBySequence = 1u << 22, kBit23 = 1u << 23, kUnlockVariant = 1u << 27;
constexpr uint32_t kDriveStrength = 1u << 28, kEccFeature90 = 1u << 29, kProgrammerFlag = 1u << 30,
                   kEccCapable = 1u << 31;
constexpr unsigned kEccShift = 24;

// Algorithm codes that mean the old (pre-ONFI) pin configuration.
constexpr std::array<uint8_t, 4> kOldPinAlgorithms{0x66, 0x86, 0xBB, 0xCB};

// The ID whose parts start at low speed.
constexpr std::array<uint8_t, 3> kLowSpeedId{0xEF, 0xAB, 0x21};

constexpr uint32_t kSerialNandOption = 0x100000, kNandOption = 0x800;
constexpr uint32_t kSerialAdapterBits = 0x500;
constexpr uint8_t kSerialAdapterByte = 5;
constexpr uint32_t kUniqueIdBytes = 32;

// Maps the record's supply code to a VCC index; supplyNibble maps back the same way for codes 6, 7
// and 1, while every other code becomes index 2 and returns as 8.
uint32_t vccIndexOf(uint8_t supply) {
    switch (supply) {
        case 6: return 0;  // 1.8 V
        case 7: return 1;  // 2.5 V
        case 1: return 3;  // 3.3 V
        default: return 2; // 3.0 V
    }
}

// One row of the adapter table: codes for a parallel part.
struct AdapterRow {
    bool bus16;
    bool lowVoltage;
    uint32_t package;
    uint8_t adapter;
    uint8_t onfi, onfiSeq, old, oldSeq;
};
// Searched in order; the first row matching bus width, low voltage and package wins. Each row
// holds algorithm codes for ONFI or old pins, each with and without OTP by sequence.
constexpr AdapterRow kAdapterRows[] = {
    {true, true, package::Tsop48, 0xB5, 0x85, 0xE9, 0x86, 0x86},
    {true, true, package::Bga63, 0xB6, 0xCA, 0xEB, 0xCB, 0xCB},
    {true, false, package::Tsop48, 0xB5, 0x65, 0xE4, 0x66, 0x66},
    {true, false, package::Bga63, 0xB6, 0xBA, 0xE6, 0xBB, 0xBB},
    {false, true, package::Tsop48, 0xB2, 0x84, 0xE8, 0x84, 0xE8},
    {false, true, package::Bga63, 0xB4, 0xC5, 0xEA, 0xC5, 0xEA},
    {false, false, package::Tsop48, 0xB2, 0x15, 0xE3, 0x15, 0xE3},
    {false, false, package::Bga63, 0xB4, 0xB5, 0xE5, 0xB5, 0xE5},
};

constexpr std::array<uint32_t, 8> kParallelTiming{0x27254F13, 0x312E6327, 0x3B38773B, 0x27154F3B,
                                                  0x1D0F3B3B, 0x130A272F, 0x1D1D3B3B, 0x0909133B};
constexpr std::array<uint32_t, 8> kSerialTiming{0x0808230E, 0x0E0E3B2F, 0x0909272F, 0x07071D2F,
                                                0x0805172F, 0x0805173B, 0x0804133B, 0x11114A0E};
constexpr const char* kClockNames[] = {"10  MHZ", "16  MHZ", "20  MHZ", "30  MHZ",
                                       "40  MHZ", "50  MHZ", "60  MHZ"};
constexpr uint32_t kParallelClocks = 5, kSerialClocks = 7;

}  // namespace

std::vector<uint8_t> NandGeometry::idBytes() const {
    std::vector<uint8_t> id;
    // Byte i is taken from bits 8i..8i+7, lowest first; with idCount 3 and deviceId 0x00C2DA2C
    // this gives 2C DA C2.
    for (uint32_t i = 0; i < std::min<uint32_t>(idCount, 8); ++i) id.push_back(uint8_t(deviceId >> (8 * i)));
    return id;
}

// Uses the pages of one CE, not the whole device. 64 pages × 1024 blocks = 65536 is not above the
// limit, so a 2048-byte page gives mode 1; 128 × 2048 blocks would give 3.
uint32_t addressModeFor(uint16_t pageSize, uint32_t pagesPerBlock, uint32_t blocksPerCe) {
    const bool big = uint64_t(pagesPerBlock) * blocksPerCe > kPagesPerCeSmall;
    const uint32_t base = pageSize < 2048 ? 0 : 1;
    return big ? base + 2 : base;
}

// blockBytes must be set before deviceBytes, which multiplies it. Every change to page, spare,
// block or CE counts needs this call afterwards.
void recompute(NandGeometry& g) {
    g.blockBytes = uint32_t(uint64_t(g.pagesPerBlock) * g.pageWithSpare());
    g.deviceBytes = g.totalBlocks() * g.blockBytes;
    g.addressMode = addressModeFor(g.pageSize, g.pagesPerBlock, g.blocksPerCe);
}

NandGeometry geometryFromRecord(const catalog::ChipRecord& c) {
    NandGeometry g;
    g.pageSize = uint16_t(c.familyFlags & 0xFFFF);
    g.blocksPerCe = uint16_t(c.param84 & 0xFFFF);
    g.spareSize = uint16_t(c.param88 & 0xFFFF);
    g.ceCount = uint16_t((c.param88 >> 16) & 0xFF);
    g.rbPins = uint16_t(c.param88 >> 24);
    // Bits above the page count in this word are the flag bits read below.
    g.pagesPerBlock = uint16_t(c.param104 & kPagesMask);
    g.otpPages = c.thirdSize & 0xFFFF;
    // The high half is read as a signed 16-bit value, so 0xFFFF becomes −1.
    g.otpFirstPage = int16_t(uint16_t(c.thirdSize >> 16));
    g.deviceId = uint64_t(c.deviceId) | uint64_t(c.reserved96) << 32;
    g.idCount = std::min<uint32_t>(c.idLength, 8);
    g.vccIndex = vccIndexOf(c.voltages);
    g.bus16 = c.bus16() ? 1 : 0;
    g.serialInterface = (c.organisation >> 4) & 0x07;
    g.algorithmCode = c.param53;
    g.adapterCode = c.pinMap;
    // Any algorithm code outside the old-pin list counts as ONFI pins.
    g.onfiPins = std::find(kOldPinAlgorithms.begin(), kOldPinAlgorithms.end(), c.param53) == kOldPinAlgorithms.end();
    g.flags = uint8_t((g.serialInterface != 0 ? gflag::SpiNand : 0) |
                      (c.param104 & kUnlockVariant ? gflag::UnlockVariant : 0) |
                      (c.param104 & kBit23 ? gflag::Bit23 : 0) |
                      (c.param104 & kOtpBySequence ? gflag::OtpBySequence : 0));
    g.eccCapable = (c.param104 & kEccCapable) ? 1 : 0;
    g.eccViaFeature90 = (c.param104 & kEccFeature90) ? 1 : 0;
    g.driveStrengthStep = (c.param104 & kDriveStrength) ? 1 : 0;
    g.programmerFlag = (c.param104 & kProgrammerFlag) ? 1 : 0;
    g.eccRequirementBits = uint8_t((c.param104 >> kEccShift) & 7);
    g.package = c.package;
    g.name = c.nameText();
    const auto id = g.idBytes();
    // Low speed only when the first three ID bytes equal kLowSpeedId; IDs shorter than three bytes
    // stay at the default.
    g.speed = id.size() >= 3 && std::equal(kLowSpeedId.begin(), kLowSpeedId.end(), id.begin()) ? 1 : 0;
    recompute(g);
    return g;
}

// Leaves both codes unchanged for serial parts and for a combination no row matches. Only VCC
// index 0 counts as low voltage.
void recomputeAdapterCodes(NandGeometry& g) {
    if (g.spiNand()) return;
    const bool lowVoltage = g.vccIndex == 0;
    for (const auto& row : kAdapterRows) {
        if (row.bus16 != bool(g.bus16) || row.lowVoltage != lowVoltage || row.package != g.package) continue;
        g.adapterCode = row.adapter;
        const bool seq = g.otpBySequence();
        g.algorithmCode = g.onfiPins ? (seq ? row.onfiSeq : row.onfi) : (seq ? row.oldSeq : row.old);
        return;
    }
}

// Bits are only ORed in, never cleared. A serial part's adapter byte, bits 8–15 of the package
// word, is forced only when it does not already hold 5. The third area always gets 32 bytes,
// whatever the chip.
void applyToChipState(const NandGeometry& g, catalog::ChipRecord& chip) {
    if (g.spiNand()) {
        chip.options |= kSerialNandOption;
        if (((chip.package >> 8) & 0xFF) != kSerialAdapterByte) chip.package |= kSerialAdapterBits;
    }
    chip.options |= kNandOption;
    chip.pinMap = g.adapterCode;
    chip.param53 = g.algorithmCode;
    chip.codeSize = g.blockBytes;
    chip.thirdSize = kUniqueIdBytes;
    chip.dataSize = g.otpPages * g.pageWithSpare();
}

std::string packageSuffix(uint32_t p) {
    if (p == package::Tsop48) return "@TSOP48";
    if (p == package::Bga63) return "@BGA63";
    // Exact package words are compared first; the serial packages are matched on their top byte
    // alone.
    switch (uint8_t(p >> 24)) {
        case package::Wson8Top: return "@WSON8";
        case package::Sop16Top: return "@SOP16";
        case package::Bga24Dip8Top: return "@BGA24";
        case package::Bga24x6Top: return "@BGA24 4x6";
        default: return "";
    }
}

std::vector<std::string> geometryLines(const NandGeometry& g) {
    std::vector<std::string> out;
    out.push_back(fmt::format("       PageSize :  {}", g.pageSize));
    out.push_back(fmt::format("      SpareSize :  {}", g.spareSize));
    out.push_back(fmt::format("Pages Per Block :  {}", g.pagesPerBlock));
    const uint64_t blockMainKb = uint64_t(g.pagesPerBlock) * g.pageSize / 1024;
    const uint64_t blockSpare = uint64_t(g.pagesPerBlock) * g.spareSize;
    // Up to 1024 spare bytes per block are shown in bytes, more in whole KB: 64 pages × 64 = 4096
    // prints as 4KB.
    if (blockSpare <= 1024)
        out.push_back(fmt::format("    Blocks Size :  {}KB + {}B", blockMainKb, blockSpare));
    else
        out.push_back(fmt::format("    Blocks Size :  {}KB + {}KB", blockMainKb, blockSpare / 1024));
    out.push_back(fmt::format("   Total Blocks :  {}", g.totalBlocks()));
    const uint64_t m = g.mainBytes(), s = g.spareBytes();
    constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    // Above 1 GiB of main bytes the size is shown in GB; exactly 1 GiB has 1048576 KiB, not more,
    // and prints as 1024MB.
    if (m >= 4 * GiB || m / KiB > 1048576)
        out.push_back(fmt::format("    Device Size :  {}GB + {}MB", m / GiB, s / MiB));
    else if (m / KiB > 1024)
        out.push_back(fmt::format("    Device Size :  {}MB + {}KB", m / MiB, s / KiB));
    else
        out.push_back(fmt::format("    Device Size :  {}KB + {}KB", m / KiB, s / KiB));
    out.push_back(fmt::format("      Bus Width :  {}", g.bus16 ? 16 : 8));
    out.push_back(fmt::format("       nCE# Pin :  {}", g.ceCount));
    out.push_back(fmt::format("       nRB# PIN :  {}", g.rbPins));
    // The trailing empty line separates the block from what the log prints next.
    out.push_back("");
    return out;
}

std::string geometryRefusal(const NandGeometry& g, int language) {
    // The empty check runs first, so a zero total block count gets the empty-geometry text rather
    // than reaching the cap test.
    if (g.pageSize == 0 || g.pagesPerBlock == 0 || g.totalBlocks() == 0)
        return txt::GeometryEmpty.pick(language);
    // For example, 4096 blocks per CE × 32 CEs = 131072 blocks exceeds the 65536 the 16-bit block
    // fields can carry.
    if (g.totalBlocks() > kMaxBlocks)
        return fmt::format(fmt::runtime(txt::TooManyBlocks.pick(language)), g.totalBlocks(), kMaxBlocks);
    return "";
}

uint32_t pagesPerPacket(uint16_t pageSize) {
    if (pageSize < 2048) return 4;
    switch (pageSize) {
        case 2048: return 8;
        case 4096: return 4;
        case 16384: return 1;
        default: return 2;
    }
}

uint8_t supplyNibble(uint32_t vccIndex) {
    switch (vccIndex) {
        case 0: return 6;
        case 1: return 7;
        case 3: return 1;
        default: return 8;
    }
}

// Indexes into kClockNames; 4 is also valid for a parallel unlock variant, whose five clocks run
// 0–4.
uint32_t defaultClockIndex(const NandGeometry& g) {
    if (g.spiNand() || g.unlockVariant()) return 4;
    return g.pageSize < 2048 ? 1 : 3;
}

uint32_t clockCount(const NandGeometry& g) { return g.spiNand() ? kSerialClocks : kParallelClocks; }

std::vector<std::string> clockNames(const NandGeometry& g) {
    return {std::begin(kClockNames), std::begin(kClockNames) + clockCount(g)};
}

uint32_t timingWord(const NandGeometry& g, uint32_t clockIndex) {
    // Masking with 7 keeps any index inside the eight-entry timing tables, even past clockCount.
    return (g.spiNand() ? kSerialTiming : kParallelTiming)[clockIndex & 7];
}

uint8_t clockBits(const catalog::ChipRecord& chip) {
    // Builds the whole geometry only to read its serial and unlock flags.
    const NandGeometry g = geometryFromRecord(chip);
    return uint8_t((g.spiNand() ? 1 : 0) | (g.unlockVariant() ? 2 : 0));
}

// Fields sit at fixed offsets after the command byte; the pages-per-packet value is computed from
// the page size here, not taken from the read plan.
GeometryPacket geometryPacket(const NandGeometry& g, uint32_t clockIndex) {
    GeometryPacket p{};
    p[0] = 0x02;
    le::put16(p, 8, g.spareSize);
    le::put16(p, 10, g.pageSize);
    le::put16(p, 12, g.blocksPerCe);
    le::put16(p, 14, g.pagesPerBlock);
    le::put16(p, 16, g.ceCount);
    le::put16(p, 18, g.rbPins);
    le::put32(p, 20, g.addressMode);
    le::put32(p, 24, pagesPerPacket(g.pageSize));
    le::put32(p, 28, g.bus16 ? 1 : 0);
    p[32] = g.flags;
    p[33] = g.speed;
    p[34] = g.spiLines;
    p[35] = g.programmerFlag;
    le::put32(p, 36, timingWord(g, clockIndex));
    return p;
}

}  // namespace brenvo::nand
