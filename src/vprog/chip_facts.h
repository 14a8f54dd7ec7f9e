#pragma once
// A chip described by plain facts, so the host side (CLI, tests) can build a
// socket chip from a catalogue record without the virtual programmer knowing
// the catalogue.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vprog/socket.h"

namespace brenvo::vprog {

struct ChipFacts {
    std::string name;
    ChipKind kind = ChipKind::Memory;
    std::string family;        // algorithm family text ("spi-flash", ...), kept for the log
    uint64_t codeSize = 0;
    uint64_t dataSize = 0;
    uint32_t thirdSize = 0;
    std::vector<uint8_t> id;   // maker first
    bool wordBus = false;      // 16-bit organisation
    uint32_t sectorSize = 0;   // 0 = the family's usual size (64 KiB NOR, 4 KiB SPI)
    uint32_t bootSectorSize = 0;
    uint8_t bootSectors = 0;   // kBootBottom | kBootTop
    uint8_t dies = 1;
    uint8_t slaveAddress = 0xA0;
    std::vector<uint8_t> calibration;  // factory calibration bytes (up to 64); empty = a made-up set for MCUs
    // Configuration bytes as the factory leaves them (up to 32), the bits
    // the part has, and what the others read as. Empty = 0xFF, all bits.
    std::vector<uint8_t> config, configMask, configFixed;
    uint8_t statusRegister2 = 0;           // 25-series: second status register
    bool factoryLocked = false;            // NOR: the secured sector was locked at the factory
    // Microcontroller rules (SocketChip): lock counting, code and data
    // protection bits, PIC32 configuration words.
    LockRule lockRule = LockRule::Avr;
    std::vector<uint8_t> codeProtect, dataProtect;
    bool configWords32 = false;

    // How it sits in the socket (docs/device-protocol.md, 0x3E).
    uint8_t footprint = 0;           // contacts wide; 0 = shows no contact
    std::vector<uint8_t> deadPins;   // pins without a contact of their own
    uint8_t revision = 0;            // ID type 3: the revision under the ID word

    // Protection the chip comes with.
    bool protectedChip = false;            // SPI: BP bits set; 28-series: data protection on
    std::vector<uint64_t> protectedSectors;  // NOR: addresses inside the protected sectors
    bool protectionLocked = false;
    bool otpLocked = false;
    ProtectionScheme protectionScheme = ProtectionScheme::None;
    std::map<uint32_t, uint8_t> specialRegisters;  // address → the value the part leaves the factory with

    // Programmable logic: the device's rows and its ID (type 8 text or type 9 bytes).
    PldLayout pld;
    // The form 0x05 answers in (SocketChip::idType): 0 the family's usual one.
    uint8_t idType = 0;
    std::string idText;

    // NAND flash: the part and its factory bad blocks.
    std::optional<NandPart> nand;
    std::vector<uint32_t> nandBadBlocks;
};

// A fresh (erased) part with these facts.
SocketChip makeChip(const ChipFacts& facts);

// The usual chip kind behind an algorithm family name (link::payloadFamily);
// "serial-eeprom" is taken as a 24-series part. Memory when unknown.
ChipKind kindForFamily(const std::string& family);

}  // namespace brenvo::vprog
