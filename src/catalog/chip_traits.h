#pragma once
// What a chip's protocol code, variant and family numbers mean to the rest of
// the program, worked out once from its catalogue record. Every subsystem
// asks these traits instead of comparing raw protocol or variant numbers, so
// a family's quirks live here and nowhere else.
#include <cstdint>

#include "catalog/chip_record.h"

namespace brenvo::catalog {

// Where the areas sit in a whole-chip file.
enum class WholeChipLayout : uint8_t {
    None,             // no whole-chip file
    Areas,            // code, data and user row one after another
    Pic18,            // code at 0, ID at 0x200000, configuration at 0x300000, data at 0xF00000
    ConfigAfterCode,  // code, then 8 configuration bytes
};

// How the configuration area of a family is laid out and edited.
enum class ConfigKind : uint8_t {
    None,
    AvrFuses,          // fuse bytes 0..2, lock byte at 64, calibration bytes
    Pic18Bytes,        // 14 configuration bytes
    Pic14Words,        // 14-bit configuration word(s), user-ID words, calibration words
    Pic12Words,        // 12-bit configuration word, user-ID words, reset vector
    Bytes8,            // 8 configuration bytes
    FuseAndLock,       // one fuse byte and a lock byte
    Mcs51Lock,         // a configuration byte and lock radios
    ClockDouble,       // configuration and lock bits ticked = 1
    SecurityByte,      // one security register byte
    StatusChoices,     // status register with protection choices
    LockedBit,         // "Locked Bit" and ISP pages
    Options,           // option lists
    DataFlashSectors,  // sector protection and lockdown bytes
    StatusRegister,    // status register bytes and non-volatile bytes
    StatusRegisterDies,  // the same per die
    Words24,           // eight configuration bytes of 24-bit parts
    Pic32Words,        // 32-bit configuration words
    SectorGroups,      // NOR sector groups, password and lock register
    BlockProtection,   // NOR block lock with protection registers
    ProtectionRegisterLock,  // NOR protection-register lock
    SpecialRegisters,  // regions, special registers and polarity bytes
    ProtectRegister,   // a protect-register address
    WriteProtectWord,  // write-protect bits of a 16-bit word
};

// Which routines move the configuration area.
enum class ConfigRoutine : uint8_t { Default, StatusRegister, Protection };

struct ChipTraits {
    // --- The family ------------------------------------------------------
    bool serialFlash = false;       // 25-series SPI flash: IO modes, OTP security rows
    bool spiClockChoice = false;    // the option panel offers the SPI clock list
    bool fastSpiClock = false;      // ... with the fast clocks (else the slow ones)
    bool spiClockDefaultMid = false;  // the fast list starts at its third entry
    bool i2cEeprom = false;         // 24-series: slave address A0 in run-time A
    bool microwire = false;         // 93-series
    bool parallelEeprom = false;    // 28-series
    bool nand = false;
    bool emmcSd = false;
    bool ownImageFiles = false;     // NAND and eMMC/SD: images in files of their own
    bool staticRamTest = false;     // static RAM: Test instead of Read/Program
    bool noMemoryAccess = false;    // protocol 0 (logic tester): only a test
    bool programmableLogic = false; // fuse maps
    bool fuseMapUnreadable = false; // programmable logic whose Read reads only the ID
    bool mcu = false;
    bool logicIc = false;
    bool videoPort = false;
    bool protectionRegisters = false;  // the third area is the protection registers

    // --- Options the main view ticks on selection -------------------------
    bool otpEraseOffered = false;       // "EraseOTP": serial flash with security rows
    bool skipBlankKeepsChoice = false;      // erasable: keeps the user's skip-blank choice
    bool skipBlankWhenNotErasable = false;  // not erasable: skip blank starts ticked
    bool protectAfterTicked = false;
    bool writeProtectionFixed = false;  // the unprotect box cannot be set
    bool voltagePanel = false;          // VPP/VCC/pulse choices in the option panel
    bool emmcAnalyse = false;
    bool rcCalibrationCaption = false;  // "Read RC Calibration Bytes" (else "Read unique ID first")

    // --- Areas ------------------------------------------------------------
    bool dataAreaTicked = false;     // remembered selection after choosing the chip
    bool thirdAreaTicked = false;
    bool configTicked = false;
    bool dataBlocksFromFamilyFlags = false;  // the data-area plan comes from the family nibble
    uint16_t blankWord = 0xFFFF;     // a blank 16-bit cell
    uint8_t codeHighByteMask = 0xFF; // the bits the high byte of a 14- or 12-bit code word can hold
    bool code24In32 = false;         // 24-bit code words in 32-bit groups: every fourth byte is 0
    WholeChipLayout wholeChipLayout = WholeChipLayout::Areas;
    bool configWordsInHex = false;   // configuration words at fixed HEX addresses
    bool configTagInBin = false;     // BIN files may carry the configuration after a tag
    bool loadAddressesFromFile = false;  // 14/12-bit word parts keep the file's addresses

    // --- Routines ---------------------------------------------------------
    bool calibrationProgramming = false;  // a calibration byte patched into the image
    bool clipWarning = false;             // verify errors may come from a clip or probe cable
    bool sectorErase = false;             // erased sector by sector, boot sectors at both ends
    bool unprotectNotSent = false;        // removing write protection sends nothing
    bool unprotectSilentUnlessParam = false;  // only with family parameter 3 or 5, logging nothing
    bool eraseUnprotectsFirst = false;    // with the unprotect flag, erase sends 0x18 first
    bool restartKeepsIoMode = false;      // a chip switched to another IO mode keeps its transaction
    bool writeFailureSilent = false;      // a failed write confirmation carries no text

    // --- Pre-run checks -----------------------------------------------------
    bool adapterIdentified = false;  // an adapter's identification chip is read before the run
    bool nandQuad = false;           // serial NAND on quad lines: only the quad adapters fit
    bool quadAdaptersFit = false;    // the quad adapter types 24..27 are accepted
    bool pageSizeMode = false;       // DataFlash: the chip's page-size mode is checked against the entry
    bool id28Bits = false;           // the ID is the low 28 bits of a 32-bit value
    bool idThirdByteOnly = false;    // the ID is bits 16..23 of a 32-bit value
    uint8_t idWordBits = 0;          // ID type 4: the ID's width in its 14-bit word (0: not such a family)
    bool flashIndexed = false;       // listed in the serial-flash detection index
    bool flashIndexedSixteenPins = false;  // ... as a 16-pin part
    bool flashIndexedVideoPort = false;    // ... as a video-port bridge
    // --- Configuration area -------------------------------------------------
    ConfigKind configKind = ConfigKind::None;
    ConfigRoutine configRoutine = ConfigRoutine::Default;
    uint32_t configRow = 0;               // the row of the family's configuration table
    bool configWords = false;             // lengths count 16-bit words
    bool configErrorInfo = false;         // programming ends with the error info, not a verify
    bool mcs51SmallOrg = false;           // the 20-pin parts (two lock bits)
};

ChipTraits traitsOf(const ChipRecord& chip);

}  // namespace brenvo::catalog
