#include "link/begin_block.h"

#include <fmt/format.h>

#include "catalog/timing_table.h"
#include "common/le.h"

namespace brenvo::link {
using catalog::ChipRecord;

namespace {

constexpr uint32_t kProtocolFamilyTable = 52;
constexpr uint32_t kProtocolOption7 = 5;
constexpr uint32_t kProtocolNand = catalog::protocol::Nand;
constexpr uint32_t kProtocolEmmc = catalog::protocol::EmmcSd;
constexpr uint32_t kProtocolVgaFlash = catalog::protocol::SerialFlashVga;
constexpr uint32_t kProtocolParam84AtA = 18;
constexpr uint32_t kFamilyRoutineProtocols[] = {3, 15, 18, 20};
constexpr uint8_t kWholeVppByte = 0xF0;  // 0xF1 and 0xF2 name a VPP of their own
// 12.75 V (0xF3) is a catalogue value only: the programmer knows the whole
// bytes 0xF1 and 0xF2 and the nibble codes, so it goes out as the 13.00 V code,
// inside the +-0.25 V window those datasheets give and what these parts were
// programmed with before the catalogue could say 12.75 V.
constexpr uint8_t kVpp1300Nibble = 0x70;

// Family rows of protocol 52: interface timings of the video-port flash
// bridges, chosen by the record's offset 104.
constexpr FamilyTableRow kProtocol52[] = {
    {{0x00000000, 0x00000000, 0x00000000, 0x00000000}, 0x00},
    {{0x00000050, 0x00000001, 0x00000100, 0x00000000}, 0x01},
    {{0x00000050, 0x00000002, 0x00000100, 0x00000000}, 0x02},
    {{0x00000037, 0x00000001, 0x00000080, 0x00000000}, 0x03},
};

// Step 1: the fields copied from the record.
void putRecordFields(BeginBlock& b, const ChipRecord& c, const RunSettings& run) {
    b[begin::Command] = cmd::BeginTransaction;
    b[begin::Protocol] = uint8_t(c.protocol);
    b[begin::Organisation] = c.organisation;
    b[begin::Interface] = run.interfaceByte;
    b[begin::Voltages] = c.voltages;
    b[begin::FamilyFlags] = uint8_t(c.familyFlags);
    b[begin::Variant] = c.variant;
    b[begin::Algorithm] = c.algorithm;
    le::put16(b, begin::DataSize16, uint16_t(c.dataSize));
    le::put16(b, begin::Param84Low, uint16_t(c.param84));
    le::put16(b, begin::Param88Low, uint16_t(c.param88));
    le::put16(b, begin::ThirdSize16, uint16_t(c.thirdSize));
    le::put32(b, begin::CodeSize, c.codeSize);
    b[begin::Dies] = c.dies;
    le::put32(b, begin::Package, c.package);
    le::put32(b, begin::PageSize, c.pageSize);
    le::put32(b, begin::Param104, c.param104);
    le::put16(b, begin::Param69, c.param69);
    le::put32(b, begin::Options, c.options);
    b[begin::HostBits] = c.programmerBits();
    b[begin::Param53] = c.param53;
}

// Step 2: the supply byte split into its VCC and VPP nibbles; 0xF1/0xF2 go whole.
void putVoltageSplit(BeginBlock& b, uint8_t voltages, bool alwaysSplit) {
    if (voltages == catalog::kVpp1275Byte && !alwaysSplit) {
        b[begin::VccNibble] = 0;
        b[begin::VppNibble] = kVpp1300Nibble;
    } else if (voltages >= kWholeVppByte && !alwaysSplit) {
        b[begin::VccNibble] = 0;
        b[begin::VppNibble] = voltages;
    } else {
        b[begin::VccNibble] = voltages & 0x0F;
        b[begin::VppNibble] = voltages & 0xF0;
    }
}

// Step 3: run-time parameters A..D and the current limit.
void putRuntimeWords(BeginBlock& b, const ChipRecord& c, const RunSettings& run) {
    le::put32(b, begin::RuntimeA, run.runtimeA);
    le::put32(b, begin::RuntimeB, run.runtimeB);
    le::put32(b, begin::RuntimeC, run.runtimeC);
    le::put32(b, begin::RuntimeD, c.protocol == kProtocolOption7 ? run.operationOption7 : run.runtimeD);
    le::put16(b, begin::VccLimit, run.vccLimit);
}

// Step 4: the extra timing entry, words 0, 1, 4, 5, 2, 3.
bool putTimingEntry(BeginBlock& b, uint8_t index, std::string& error) {
    if (index == 0) return true;
    auto table = catalog::timingTable();
    if (index >= table.size()) {
        error = fmt::format("timing entry {} does not exist (the table has {} entries)", index, table.size());
        return false;
    }
    b[begin::HasTiming] = 1;
    for (size_t i = 0; i < kTimingWordOrder.size(); ++i)
        le::put32(b, begin::Timing + 4 * i, table[index][kTimingWordOrder[i]]);
    return true;
}

// Step 5: the clock word and the five run-time bytes.
void putClockAndRuntimeBytes(BeginBlock& b, const RunSettings& run) {
    le::put32(b, begin::Clock, kClockWords[run.clockChoice & 7]);
    for (size_t i = 0; i < kRuntimeBytes; ++i) b[begin::RuntimeBytes + i] = run.runtimeBytes[i];
}

// Step 6: what particular protocols put in place of the common fields.
bool applyProtocolContents(BeginBlock& b, const ChipRecord& c, const RunSettings& run, std::string& error) {
    switch (c.protocol) {
        case kProtocolEmmc:
            if (run.emmc) {
                b[begin::VccNibble] = run.emmc->byte21;
                le::put16(b, begin::Param88Low, run.emmc->word12);
                le::put32(b, begin::RuntimeA, run.emmc->w24);
                le::put32(b, begin::RuntimeB, run.emmc->w28);
                le::put32(b, begin::RuntimeC, run.emmc->w32);
                le::put32(b, begin::RuntimeD, run.emmc->w36);
            }
            b[begin::VppNibble] = 0;
            break;
        case kProtocolVgaFlash:
            // Its settings arrive as run-time A and B; nothing else changes.
            break;
        case kProtocolNand:
            putVoltageSplit(b, c.voltages, true);
            if (run.nand) {
                le::put32(b, begin::Package, run.nand->geometryCode);
                le::put32(b, begin::RuntimeA, run.nand->option24);
                le::put32(b, begin::RuntimeB, run.nand->option28);
            }
            break;
        case kProtocolParam84AtA:
            le::put32(b, begin::RuntimeA, c.param84);
            break;
        case kProtocolFamilyTable: {
            auto table = protocol52Table();
            if (c.param104 >= table.size()) {
                error = fmt::format("family table row {} does not exist (the table has {} rows)", c.param104,
                                    table.size());
                return false;
            }
            const auto& row = table[c.param104];
            for (size_t i = 0; i < row.words.size(); ++i) le::put32(b, begin::RuntimeA + 4 * i, row.words[i]);
            b[begin::FamilyTableByte] = row.byte60;
            break;
        }
        default:
            break;
    }
    return true;
}

// Step 7: the family routine of the serial and sector flash protocols.
void applyFamilyRoutine(BeginBlock& b, const ChipRecord& c, const RunSettings& run) {
    if (!run.familyRoutine) return;
    for (uint32_t p : kFamilyRoutineProtocols)
        if (c.protocol == p) return run.familyRoutine(b);
}

}  // namespace

std::span<const FamilyTableRow> protocol52Table() { return kProtocol52; }

BeginBlockResult buildBeginBlock(const ChipRecord& chip, const RunSettings& run) {
    BeginBlockResult r;
    putRecordFields(r.block, chip, run);
    putVoltageSplit(r.block, chip.voltages, false);
    putRuntimeWords(r.block, chip, run);
    if (!putTimingEntry(r.block, chip.timingIndex, r.error)) return r;
    putClockAndRuntimeBytes(r.block, run);
    if (!applyProtocolContents(r.block, chip, run, r.error)) return r;
    applyFamilyRoutine(r.block, chip, run);
    return r;
}

}  // namespace brenvo::link
