/*
 * Builds a fresh socket chip from plain catalogue facts and maps algorithm family names to chip
 * kinds. makeChip copies the facts and then adds the state a new part has: an erased third area,
 * made-up MCU calibration, factory protection, factory protection registers and the NAND layout.
 * The sector lookups run on the chip only after its sector sizes have been copied, and NAND
 * shaping comes last and sets the kind.
 */
#include "vprog/chip_facts.h"

#include <algorithm>

#include "vprog/chip_model.h"
#include "vprog/chip_nand.h"
#include "vprog/chip_pld.h"

namespace brenvo::vprog {

namespace {
// This is the status register value a protected SPI part gets; an unprotected one takes config[0]
// instead.
constexpr uint8_t kAllBlockProtect = 0x1C;
constexpr uint32_t kNorSector = 64 * 1024;

struct FamilyKind {
    const char* family;
    ChipKind kind;
};
constexpr FamilyKind kFamilyKinds[] = {
    {"eprom", ChipKind::Eprom},          {"parallel-flash", ChipKind::NorFlash},
    {"spi-flash", ChipKind::SpiFlash},   {"serial-eeprom", ChipKind::I2cEeprom},
    {"mcu", ChipKind::Mcu},              {"sram", ChipKind::Sram},
    {"pld", ChipKind::Pld},              {"emmc", ChipKind::Emmc},
    {"pld", ChipKind::Pld},              {"nand", ChipKind::Nand},
};
}  // namespace

// Matching is exact and case-sensitive and the first entry wins; e.g. "SPI-flash" gives Memory.
ChipKind kindForFamily(const std::string& family) {
    for (const auto& f : kFamilyKinds)
        if (family == f.family) return f.kind;
    return ChipKind::Memory;
}

SocketChip makeChip(const ChipFacts& f) {
    SocketChip c;
    c.name = f.name;
    c.family = f.family;
    c.kind = f.kind;
    // PLD code memory always has pld::kMemorySize, whatever codeSize says.
    c.code = SparseMemory(f.kind == ChipKind::Pld ? pld::kMemorySize : f.codeSize);
    c.data = SparseMemory(f.dataSize);
    c.third.assign(f.thirdSize, 0xFF);
    c.id = f.id;
    c.wordBus = f.wordBus;
    c.sectorSize = f.sectorSize;
    c.bootSectorSize = f.bootSectorSize;
    c.bootSectors = f.bootSectors;
    // A dies count of 0 becomes 1.
    c.dies = std::max<uint8_t>(f.dies, 1);
    c.slaveAddress = f.slaveAddress;
    c.footprint = f.footprint;
    c.deadPins = f.deadPins;
    c.revision = f.revision;
    // Calibration bytes beyond the chip's array are ignored; an MCU without any gets 0x80, 0x81,
    // ... so no byte reads blank.
    if (!f.calibration.empty())
        std::copy_n(f.calibration.begin(), std::min(f.calibration.size(), c.calibration.size()), c.calibration.begin());
    else if (f.kind == ChipKind::Mcu)
        for (size_t i = 0; i < c.calibration.size(); ++i) c.calibration[i] = uint8_t(0x80 + i);  // distinct, not blank
    if (f.protectedChip) {
        c.statusRegister = f.kind == ChipKind::SpiFlash ? kAllBlockProtect : 0;
        c.dataProtection = f.kind == ChipKind::Eeprom;
        // Walks the whole code area sector by sector through sectorOf, marking each sector start
        // as protected.
        if (f.kind == ChipKind::NorFlash)
            for (uint64_t a = 0; a < f.codeSize;) {
                auto s = cell::sectorOf(c, a, kNorSector);
                c.protectedSectors.insert(s.start);
                a = s.start + s.size;
            }
    }
    // Listed addresses are stored as the start of the sector holding them, so two addresses in one
    // sector give one entry.
    for (uint64_t a : f.protectedSectors) c.protectedSectors.insert(cell::sectorOf(c, a, kNorSector).start);
    c.protectionLocked = f.protectionLocked;
    c.otpLocked = f.otpLocked;
    // Copies at most 32 bytes; the rest stay as makeChip found them.
    auto put = [](const std::vector<uint8_t>& from, std::array<uint8_t, 32>& to) {
        std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
    };
    put(f.config, c.config);
    put(f.configMask, c.configMask);
    put(f.configFixed, c.configFixed);
    // Runs after the protection step and only for unprotected parts, so a protected SPI part keeps
    // the block-protect value.
    if (f.kind == ChipKind::SpiFlash && !f.config.empty() && !f.protectedChip) c.statusRegister = f.config[0];
    c.statusRegister2 = f.statusRegister2;
    c.factoryLocked = f.factoryLocked;
    c.lockRule = f.lockRule;
    // An erased 40-pin MCS-51 part has no lock bit programmed: they count at 1.
    if (f.lockRule == LockRule::Mcs51) c.lock.fill(0);
    std::copy_n(f.codeProtect.begin(), std::min(f.codeProtect.size(), c.codeProtect.size()), c.codeProtect.begin());
    std::copy_n(f.dataProtect.begin(), std::min(f.dataProtect.size(), c.dataProtect.size()), c.dataProtect.begin());
    c.configWords32 = f.configWords32;
    c.protectionScheme = f.protectionScheme;
    c.specialRegisters = f.specialRegisters;
    if (f.protectionScheme == ProtectionScheme::Blocks || f.protectionScheme == ProtectionScheme::RegisterLock) {
        // As the factory leaves them: its unique number in 0x81..0x84 and
        // locked, everything else unprogrammed.
        c.protectionRegisters.assign(kProtectionRegisterCount, 0xFFFF);
        // Register 0 gets 0xFFFE and registers 1 to 4 get 0x5A11, 0x5A22, 0x5A33 and 0x5A44.
        c.protectionRegisters[0] = 0xFFFE;
        for (size_t i = 1; i <= 4; ++i) c.protectionRegisters[i] = uint16_t(0x5A00 + 0x11 * i);
    }
    c.pld = f.pld;
    c.idType = f.idType;
    c.idText = f.idText;
    if (f.nand) {
        // A NAND part overrides f.kind, whatever the family said.
        c.kind = ChipKind::Nand;
        c.nand = *f.nand;
        nandcell::shape(c);
        for (uint32_t b : f.nandBadBlocks) nandcell::markFactoryBad(c, b);
    }
    return c;
}

}  // namespace brenvo::vprog
