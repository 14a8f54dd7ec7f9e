#pragma once
// The 116-byte catalogue record of one chip type. The byte layout is shared
// with the catalogue library, user chip files and project files, so it is
// encoded and decoded field by field (little-endian).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brenvo::catalog {

inline constexpr size_t kChipRecordSize = 116;
inline constexpr size_t kChipNameSize = 40;
using ChipRecordBytes = std::array<uint8_t, kChipRecordSize>;

// Protocol codes with a meaning of their own across the program.
namespace protocol {
inline constexpr uint32_t SerialFlash = 3;
inline constexpr uint32_t SerialFlash15 = 15;
inline constexpr uint32_t SerialFlashVga = 50;
inline constexpr uint32_t Nand = 45;
inline constexpr uint32_t EmmcSd = 49;
inline constexpr uint32_t Count = 64;
}  // namespace protocol

// Device class (byte 0 of offset 8); doubles as the selection dialog's category.
enum class DeviceClass : uint8_t {
    None = 0,
    Memory = 1,       // ROM/FLASH/NVRAM
    Mcu = 2,          // MCU/MPU
    Pld = 3,          // PLD/GAL/CPLD; main-area size counts fuses
    Sram = 4,         // SRAM/NVRAM
    LogicIc = 5,      // logic IC tester
    Nand = 6,
    Emmc = 7,         // eMMC/eMCP and SD
    VideoPort = 8,    // VGA/HDMI
};

// Option flags (offset 112), by name.
namespace opt {
inline constexpr uint32_t UnprotectTicked = 1u << 0;
inline constexpr uint32_t AlgorithmSuffixR = 1u << 1;
inline constexpr uint32_t SkipBlank = 1u << 3;
inline constexpr uint32_t Erasable = 1u << 4;
inline constexpr uint32_t ReadId = 1u << 5;
inline constexpr uint32_t StartEditable = 1u << 6;
inline constexpr uint32_t NoProgram = 1u << 7;
inline constexpr uint32_t UserId = 1u << 8;
inline constexpr uint32_t ConfigBits = 1u << 9;
inline constexpr uint32_t LockBits = 1u << 10;
inline constexpr uint32_t ThirdArea = 1u << 11;
inline constexpr uint32_t DataStartFrom84 = 1u << 12;
inline constexpr uint32_t UnprotectOffered = 1u << 14;
inline constexpr uint32_t ProtectOffered = 1u << 15;
inline constexpr uint32_t ConfigUnreadable = 1u << 16;
inline constexpr uint32_t ThirdUnreadable = 1u << 17;
inline constexpr uint32_t LockUnreadable = 1u << 18;
inline constexpr uint32_t CalibrationFirst = 1u << 19;
inline constexpr uint32_t Icsp = 1u << 20;
inline constexpr uint32_t IcspOnly = 1u << 21;
inline constexpr uint32_t DecimalAddress = 1u << 25;
inline constexpr uint32_t KnownMask = 0x0023FFFBu;  // bits with a name above, organisation excluded
}  // namespace opt

struct OptionName {
    uint32_t bit;
    const char* key;          // name used in catalogue sources and --json
    const char* description;  // for `chips info`
};
// Every named option flag, in bit order.
std::span<const OptionName> optionNames();

// Buffer organisation: the top byte of the option flags.
enum class BufferOrganisation : uint8_t { Bytes = 0, Words16 = 1, FuseMap = 2 };

struct ChipRecord {
    uint32_t protocol = 0;        // 0
    uint8_t algorithm = 0;        // 4
    uint8_t pinMap = 0;           // 5: 0 derive, 255 no pin check
    uint8_t reserved6 = 0;        // 6
    uint8_t models = 0;           // 7: supported programmer models, 0 = all
    uint32_t classWord = 0;       // 8: byte 0 device class, bits 30..31 sent to the programmer
    std::array<char, kChipNameSize> name{};  // 12: "MODEL@PACKAGE"
    uint8_t organisation = 0;     // 52: bit 7 16-bit bus
    uint8_t param53 = 0;          // 53
    std::array<uint8_t, 2> reserved54{};
    uint32_t codeSize = 0;        // 56: bytes (fuses for programmable logic)
    uint32_t dataSize = 0;        // 60
    uint32_t thirdSize = 0;       // 64
    uint8_t variant = 0;          // 68: bit 7 = has a configuration page
    uint8_t param69 = 0;          // 69
    std::array<uint8_t, 2> reserved70{};
    uint16_t pageSize = 1;        // 72
    uint16_t packetSize = 0;      // 74: programming packet, data block size
    uint8_t voltages = 0;         // 76: high nibble VPP code, low nibble VCC code
    uint8_t reserved77 = 0;
    uint8_t dies = 0;             // 78: bit 3 multi-die, bits 4..7 v -> 2<<v dies
    uint8_t timingIndex = 0;      // 79: extra timing entry, 0 none
    uint32_t familyFlags = 0;     // 80
    uint32_t param84 = 0;         // 84
    uint32_t param88 = 0;         // 88: pulse width (us) for voltage-panel chips
    uint32_t deviceId = 0;        // 92: expected ID, first byte in the low byte
    uint32_t reserved96 = 0;      // 96: NAND: ID bytes 5..8
    uint32_t idLength = 0;        // 100: 0 = no readable ID
    uint32_t param104 = 0;        // 104
    uint32_t package = 0;         // 108: package and adapter code
    uint32_t options = 0;         // 112: option flags, top byte buffer organisation

    static ChipRecord decode(std::span<const uint8_t> bytes);  // needs >= 116 bytes
    ChipRecordBytes encode() const;
    bool operator==(const ChipRecord&) const = default;

    // Decoded views.
    std::string nameText() const;
    std::string model() const;        // the part before '@'
    std::string packageName() const;  // the part after '@'
    void setName(std::string_view text);
    DeviceClass deviceClass() const { return DeviceClass(classWord & 0xFF); }
    uint8_t programmerBits() const { return uint8_t(classWord >> 30); }
    bool bus16() const { return organisation & 0x80; }
    bool hasConfigPage() const { return variant & 0x80; }
    bool has(uint32_t optionBit) const { return options & optionBit; }
    BufferOrganisation bufferOrganisation() const { return BufferOrganisation(options >> 24); }
    bool multiDie() const { return dies & 0x08; }
    uint32_t dieCount() const { return multiDie() ? (2u << (dies >> 4)) : 1u; }
    uint8_t vppCode() const { return voltages >> 4; }
    uint8_t vccCode() const { return voltages & 0x0F; }
    // False for families that program at their supply voltage (serial and
    // 28/29-series memories, SRAM, NAND, eMMC, logic): their VPP nibble is 0
    // by default and means nothing, so it is shown as none.
    bool usesProgrammingVoltage() const;
    std::string vppText() const;  // "12.50V", "12.75V", "21.00V"; "none" without a programming voltage
    std::string vccText() const;
    std::vector<uint8_t> idBytes() const;  // the expected ID, idLength bytes (at most 8)
    uint8_t packageType() const { return uint8_t(package >> 24); }
    uint8_t adapterIndex() const { return uint8_t(package & 0xFF); }
    std::string packageText() const;  // " DIP28", " SOIC8", " TSOP48", ...
    bool supportsModel(uint32_t catalogueMask) const;
};

// Catalogue masks of the programmer models.
namespace mask {
inline constexpr uint32_t VexloA = 0x20000000;
inline constexpr uint32_t VexloB = 0x40000000;
inline constexpr uint32_t VexloC = 0x90000000;
inline constexpr uint32_t VexloD = 0x80000000;
}  // namespace mask

// Voltage code tables. Codes outside a table give nullopt.
std::optional<double> vppVolts(uint8_t code);
std::optional<double> vccVolts(uint8_t code);
std::string voltsText(double v);  // "3.30V"
inline constexpr uint8_t kVpp21Byte = 0xF2;
inline constexpr uint8_t kVpp25Byte = 0xF1;
// 12.75 V is what the quick-pulse EPROM and OTP microcontroller datasheets
// give (12.75 V +-0.25 V); the nibble table only has 12.50 V and 13.00 V.
inline constexpr uint8_t kVpp1275Byte = 0xF3;
// VPP values carried by the whole supply byte; such parts read at 5 V.
struct WholeVpp {
    uint8_t byte;
    double volts;
};
std::span<const WholeVpp> wholeVppBytes();
bool isWholeVppByte(uint8_t voltages);

}  // namespace brenvo::catalog
