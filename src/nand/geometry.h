#pragma once
// The description of the selected NAND chip: its geometry, read from the
// catalogue record (or from an ONFI parameter page, or from the user's own
// parameters), and what the programmer is told about it before each run.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/chip_record.h"

namespace brenvo::nand {

// Package words of the NAND adapters.
namespace package {
inline constexpr uint32_t Tsop48 = 8;
inline constexpr uint32_t Bga63 = 0xE2000000;
inline constexpr uint8_t Wson8Top = 0x88, Sop16Top = 0x90, Bga24Dip8Top = 0xE9, Bga24x6Top = 0xEE;
}  // namespace package

// Bits of NandGeometry::flags.
namespace gflag {
inline constexpr uint8_t SpiNand = 1 << 0;
inline constexpr uint8_t UnlockVariant = 1 << 1;
inline constexpr uint8_t Bit23 = 1 << 2;  // only carried to the programmer
inline constexpr uint8_t OtpBySequence = 1 << 3;
}  // namespace gflag

// Block numbers travel as 16-bit fields in the read, erase, blank-check and
// mark commands, so a chip with more blocks cannot be addressed safely.
inline constexpr uint64_t kMaxBlocks = 65536;

struct NandGeometry {
    uint16_t spareSize = 0;
    uint16_t pageSize = 0;
    uint16_t blocksPerCe = 0;
    uint16_t pagesPerBlock = 0;
    uint16_t ceCount = 0;
    uint16_t rbPins = 0;
    uint32_t addressMode = 0;
    uint32_t otpPages = 0;
    uint8_t flags = 0;
    uint8_t speed = 0;  // 0 Default, 1 Low Speed, 2 High Speed
    uint8_t spiLines = 0;
    uint8_t programmerFlag = 0;
    uint32_t vccIndex = 0;  // 0 1.8 V, 1 2.5 V, 2 3.0 V, 3 3.3 V
    uint8_t bus16 = 0;
    uint8_t onfiPins = 0;
    uint64_t deviceId = 0;
    uint64_t deviceBytes = 0;
    uint32_t blockBytes = 0;
    std::string name;  // at most 39 bytes in the stored record
    uint32_t package = 0;
    uint8_t eccCapable = 0;
    uint8_t eccViaFeature90 = 0;
    uint8_t driveStrengthStep = 0;
    int32_t otpFirstPage = 0;
    // Not part of the stored record: the number of ID bytes to expect, the
    // interface type of a serial part and the record's algorithm and adapter
    // codes, which custom parameters may rewrite.
    uint32_t idCount = 0;
    uint8_t serialInterface = 0;
    uint8_t adapterCode = 0;
    uint8_t algorithmCode = 0;
    uint8_t eccRequirementBits = 0;  // chip-record bits 24..26

    bool spiNand() const { return flags & gflag::SpiNand; }
    bool unlockVariant() const { return flags & gflag::UnlockVariant; }
    bool otpBySequence() const { return flags & gflag::OtpBySequence; }
    uint32_t pageWithSpare() const { return uint32_t(pageSize) + spareSize; }
    uint64_t totalBlocks() const { return uint64_t(blocksPerCe) * ceCount; }
    uint64_t mainBytes() const { return totalBlocks() * pagesPerBlock * pageSize; }
    uint64_t spareBytes() const { return totalBlocks() * pagesPerBlock * spareSize; }
    std::vector<uint8_t> idBytes() const;
};

// The address-cycle class the programmer is told.
uint32_t addressModeFor(uint16_t pageSize, uint32_t pagesPerBlock, uint32_t blocksPerCe);

// The NAND reading of a catalogue record.
NandGeometry geometryFromRecord(const catalog::ChipRecord& chip);

// deviceBytes, blockBytes and addressMode after a change of the geometry.
void recompute(NandGeometry& g);

// The adapter and algorithm codes a parallel part needs for its bus, supply,
// package and pin configuration; serial parts and other packages keep theirs.
void recomputeAdapterCodes(NandGeometry& g);

// What selecting a NAND chip changes in the current-chip record: the option
// flags and package code of a serial part, and the area sizes (one block in
// the code buffer, the unique ID in the third area, the OTP area as data).
void applyToChipState(const NandGeometry& g, catalog::ChipRecord& chip);

// The package suffix of an identified chip's name ("@TSOP48", ...); empty
// for a package word that names no NAND package.
std::string packageSuffix(uint32_t packageWord);

// The geometry as the log prints it.
std::vector<std::string> geometryLines(const NandGeometry& g);

// Refusal text for a chip whose blocks the wire cannot address, or whose
// geometry is empty; empty when the geometry is usable.
std::string geometryRefusal(const NandGeometry& g, int language);

// The 64-byte geometry packet (command 0x02) sent before the begin block.
using GeometryPacket = std::array<uint8_t, 64>;
GeometryPacket geometryPacket(const NandGeometry& g, uint32_t clockIndex);
// Pages the programmer moves per packet: 4 below 2048-byte pages, 8 at 2048,
// 4 at 4096, 1 at 16384, else 2.
uint32_t pagesPerPacket(uint16_t pageSize);
// The supply code of the begin block for a VCC index (its low nibble).
uint8_t supplyNibble(uint32_t vccIndex);
// The default and the allowed clock choices.
uint32_t defaultClockIndex(const NandGeometry& g);
uint32_t clockCount(const NandGeometry& g);
std::vector<std::string> clockNames(const NandGeometry& g);
uint32_t timingWord(const NandGeometry& g, uint32_t clockIndex);
// The main view's clock-list bits for a NAND chip: bit 0 serial NAND (the
// fast clocks, default 4), bit 1 the unlock variant (fixed at 4).
uint8_t clockBits(const catalog::ChipRecord& chip);

}  // namespace brenvo::nand
