#pragma once
// The 128-byte begin-transaction block (command 0x03) that opens every chip
// operation, built from the current-chip state and the run-time settings.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "catalog/chip_record.h"
#include "link/packets.h"

namespace brenvo::link {

using BeginBlock = std::array<uint8_t, kBeginBlockSize>;

// Interface byte (block offset 3).
namespace iface {
inline constexpr uint8_t Zif = 0x00;
inline constexpr uint8_t IcspTargetPower = 0x80;
inline constexpr uint8_t IcspProgrammerPower = 0x81;
}  // namespace iface

inline constexpr size_t kRuntimeBytes = 5;
inline constexpr std::array<uint8_t, kRuntimeBytes> kRuntimeBytesAfterSelection{0, 3, 0, 0, 0};

// Settings of the run that are not part of the chip record.
struct RunSettings {
    uint8_t interfaceByte = iface::Zif;
    uint32_t runtimeA = 0, runtimeB = 0, runtimeC = 0, runtimeD = 0;
    uint8_t operationOption7 = 0;  // run-time D for protocol 5
    uint16_t vccLimit = 0;         // VCC current-limit choice 0..9
    uint8_t clockChoice = 0;       // selection of the chip's clock list
    std::array<uint8_t, kRuntimeBytes> runtimeBytes = kRuntimeBytesAfterSelection;

    // eMMC options (protocol 49): offsets 21, 24, 28, 32, 36 and the word at 12.
    struct Emmc {
        uint8_t byte21 = 0;
        uint16_t word12 = 0;
        uint32_t w24 = 0, w28 = 0, w32 = 0, w36 = 0;
    };
    std::optional<Emmc> emmc;
    // NAND (protocol 45): geometry code at 40 and the two option words at 24 and 28.
    struct Nand {
        uint32_t geometryCode = 0;
        uint32_t option24 = 0, option28 = 0;
    };
    std::optional<Nand> nand;
    // The family routine of protocols 3, 15, 18 and 20 may adjust the finished block.
    std::function<void(BeginBlock&)> familyRoutine;
};

// Offsets of the block, by name.
namespace begin {
inline constexpr size_t Command = 0, Protocol = 1, Organisation = 2, Interface = 3, Voltages = 4,
                        FamilyFlags = 5, Variant = 6, Algorithm = 7, DataSize16 = 8, Param84Low = 10,
                        Param88Low = 12, ThirdSize16 = 14, CodeSize = 16, Dies = 20, VccNibble = 21,
                        VppNibble = 22, RuntimeA = 24, RuntimeB = 28, RuntimeC = 32, RuntimeD = 36,
                        Package = 40, PageSize = 44, Param104 = 48, VccLimit = 52, Param69 = 54,
                        Options = 56, FamilyTableByte = 60, HasTiming = 61, HostBits = 62, Param53 = 63,
                        Timing = 64, Clock = 96, RuntimeBytes = 100;
}  // namespace begin

// The clock words, indexed by (clock choice AND 7).
inline constexpr std::array<uint32_t, 8> kClockWords{0x13114A0E, 0x0908230E, 0x100E3B2F, 0x0B09272F,
                                                     0x0C071D2F, 0x0F05172F, 0x1205173B, 0x1104133B};
// Order in which the words of a 32-byte timing entry go to offsets 64..87.
inline constexpr std::array<size_t, 6> kTimingWordOrder{0, 1, 4, 5, 2, 3};

// A row of the protocol-52 family table: offsets 24..39 and 60.
struct FamilyTableRow {
    std::array<uint32_t, 4> words;
    uint8_t byte60;
};
std::span<const FamilyTableRow> protocol52Table();

struct BeginBlockResult {
    BeginBlock block{};
    std::string error;  // non-empty: the record asks for a table entry that does not exist
    bool ok() const { return error.empty(); }
};

// Builds the block for the current chip (the record as selection left it).
BeginBlockResult buildBeginBlock(const catalog::ChipRecord& chip, const RunSettings& run);

}  // namespace brenvo::link
