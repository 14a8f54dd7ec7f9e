#pragma once
// The configuration area of the selected chip: the geometry the
// configuration routines follow, the family defaults the configuration
// buffer gets, and the protection state of the NOR families whose settings
// live in sector protection, registers and a password rather than bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/chip_record.h"
#include "engine/config_families.h"

namespace brenvo::engine {

inline constexpr size_t kConfigBytes = 256;
namespace cfgbyte {
inline constexpr size_t UserId = 32;       // user-ID words, or the non-volatile bytes
inline constexpr size_t NonVolatile = 32;
inline constexpr size_t Lock = 64;
}  // namespace cfgbyte

// The 32-bit configuration words of the PIC32MZ family: DEVCFG3..DEVCFG0,
// DEVCP0 and DEVSIGN0 from byte 0, written and compared; the ADC calibration
// words and the unique serial number after them, read only.
namespace pic32 {
inline constexpr size_t Words = 6;
inline constexpr size_t AdcOffset = 32, AdcWords = 5;
inline constexpr size_t SerialOffset = AdcOffset + 4 * AdcWords, SerialWords = 2;
inline constexpr uint16_t WriteLength = 4 * Words;
inline constexpr uint16_t ReadLength = uint16_t(SerialOffset + 4 * SerialWords);
inline constexpr std::array<const char*, Words> Names{"DEVCFG3", "DEVCFG2", "DEVCFG1", "DEVCFG0", "DEVCP0", "DEVSIGN0"};
inline constexpr size_t CodeProtectWord = 4;          // DEVCP0
inline constexpr uint32_t CodeProtectBit = 1u << 28;  // CP: 0 = protected
}  // namespace pic32

struct ConfigGeometry {
    uint16_t writeLength = 0;
    uint16_t readLength = 0;
    // Per configuration byte, the bits a verify compares. Kept for the whole
    // buffer so a long reply never reads past the table.
    std::array<uint8_t, kConfigBytes> valueMask{};
    uint16_t nvCount = 0;
    std::array<uint8_t, 8> nvMask{};
    uint8_t volatileWrite = 0;
    bool operator==(const ConfigGeometry&) const = default;
};

struct ProtectionState {
    static constexpr size_t kMaxSectors = 1024;
    // Sector-group families: bit i%16 of word i/16 = sector i protected.
    std::vector<uint16_t> words = std::vector<uint16_t>(kMaxSectors, 0);
    std::array<uint16_t, 4> password{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    std::array<uint16_t, 8> registerWords{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint16_t passwordLength = 0;
    uint16_t mode = 0;
    uint32_t smallSector = 0;
    uint32_t bootBits = 0;
    uint32_t bigSector = 0;
    uint32_t sectorCount = 0;
    uint16_t register89 = 0xFFFF;
    std::vector<uint32_t> sectors;  // as sent to the programmer (word addresses for the sector-group families)
    bool passwordPresent = false;
    bool skipPassword = false;

    bool sectorProtected(size_t i) const { return i < sectorCount && (words[i / 16] >> (i % 16)) & 1; }
    void setSectorProtected(size_t i, bool on);
    size_t protectedCount() const;
    bool operator==(const ProtectionState&) const = default;
};

// Mode-word bits of the sector-group family (the wanted lock-register bits).
namespace lockbit {
inline constexpr uint16_t SecuredRegister = 1u << 0;
inline constexpr uint16_t Persistent = 1u << 1;
inline constexpr uint16_t Password = 1u << 2;
inline constexpr uint16_t FactoryLocked = 1u << 15;
}  // namespace lockbit
// The special registers of the register family (sub-kind 3): address,
// default, the bits a verify compares, and the name the panel shows.
struct SpecialRegister {
    uint8_t address;
    uint8_t defaultValue;
    uint8_t mask;
    const char* name;
};
extern const std::array<SpecialRegister, 12> kSpecialRegisters;
// Where the register family keeps its masks in the protection words.
inline constexpr size_t kSpecialMaskWords = 512;

// Sub-kinds (offset 69) of the family with regions, special registers and
// protection bytes.
namespace subkind {
inline constexpr uint8_t Regions = 2;
inline constexpr uint8_t Registers = 3;
inline constexpr uint8_t Polarity = 4;
inline constexpr uint8_t ProtectionByte = 5;
}  // namespace subkind

// Bits of offset 84 of the sector-group family's record.
namespace sector84 {
inline constexpr uint32_t BootMask = 0xC0000000u;
inline constexpr uint32_t BootBottom = 0x40000000u;
inline constexpr uint32_t BootTop = 0x80000000u;
inline constexpr uint32_t SkipPassword = 1u << 29;
}  // namespace sector84

// The configuration of the selected chip, written on the user-interface
// thread while no run is going and copied into each run.
struct ConfigArea {
    ConfigGeometry geometry;
    ProtectionState protection;
    // Chip selection: geometry, family defaults and, for the protection
    // families, the sector layout. A chip whose layout cannot be built
    // (sector size 0) gets no sectors, and the reason.
    std::optional<std::string> setUp(const catalog::ChipRecord& chip, std::span<uint8_t, kConfigBytes> config,
                                     int language);
    // Buffer clearing and closing a project: the family defaults only.
    // False when the family has none (the buffer is then all zeros).
    bool reset(const catalog::ChipRecord& chip, std::span<uint8_t, kConfigBytes> config);
};

// The largest protect-register address of a part: half its size less one, in a byte.
uint8_t protectRegisterLimit(const catalog::ChipRecord& chip);

// Sector layout of the protection families (fills sectors, sizes, mode word).
// Returns the reason when the record's sector sizes make no layout.
std::optional<std::string> buildSectorLayout(const catalog::ChipRecord& chip, ProtectionState& p, int language);

// --- Fields, as the panel and the command line show and change them ---------------------------

struct FieldValue {
    const ConfigField* field;
    uint16_t value;
};
// Reads field `f` from the buffer.
uint16_t fieldValue(const ConfigField& f, std::span<const uint8_t> config);
void setFieldValue(const ConfigField& f, std::span<uint8_t> config, uint16_t value);

// One `NAME=VALUE` of `config set`: a field key ("low", "status1"), a bit name
// ("SPIEN", "BP0") or a protection setting ("sectors", "password-lock" ...).
// Returns the message when the name or value is not one of the chip's.
std::optional<std::string> applySetting(const catalog::ChipRecord& chip, std::span<uint8_t> config,
                                        ProtectionState& protection, const std::string& assignment, int language);

// The settings in the buffer (or protection state) that cannot be undone
// once programmed, each named for the user; empty when none. `lockArea` and
// `configArea` say which areas the run programs.
std::vector<std::string> irreversibleSettings(const catalog::ChipRecord& chip, std::span<const uint8_t> config,
                                              const ProtectionState& protection, bool configArea, bool lockArea,
                                              int language);

}  // namespace brenvo::engine
