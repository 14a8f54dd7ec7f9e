/*
 * Derives a ChipTraits value from one ChipRecord by comparing its fields with constants kept
 * private to this file: protocol code, variant, device class, organisation, family flags, package
 * and a few family parameters. traitsOf fills every group in a single pass. It ends by calling
 * configTraits, which looks the variant up in a range table to choose the configuration kind,
 * routine and table row. Traits the record does not select keep the defaults of a freshly built
 * ChipTraits. emmcTraitsOf reads the eMMC/SD fields separately and returns empty traits for any
 * other protocol.
 */
#include "catalog/chip_traits.h"

#include "catalog/emmc_traits.h"
#include "catalog/record_check.h"

namespace brenvo::catalog {

namespace {

// Protocol codes, named for what they are. Only this file compares them.
namespace code {
constexpr uint32_t None = 0;
constexpr uint32_t I2cEeprom = 1;
constexpr uint32_t Microwire = 2;
constexpr uint32_t SerialFlash = protocol::SerialFlash;  // 3
constexpr uint32_t DataFlash = 4;
constexpr uint32_t ProtectAfterTicked = 5;
constexpr uint32_t ParallelFirst = 7, ParallelLast = 10;  // EPROMs to 28-series: skip blank starts ticked
constexpr uint32_t ParallelEeprom = 10;
constexpr uint32_t SerialFlash15 = protocol::SerialFlash15;
constexpr uint32_t SectorFlash = 18;
constexpr uint32_t RcCalibrationFirst = 29, RcCalibrationLast = 30;
constexpr uint32_t SramFirst = 39, SramLast = 41;
constexpr uint32_t FuseMapUnreadable = 51;
constexpr uint32_t Nand = protocol::Nand;
constexpr uint32_t EmmcSd = protocol::EmmcSd;
constexpr uint32_t SerialFlashVga = protocol::SerialFlashVga;
}  // namespace code

// Variant numbers (record offset 68), named likewise.
namespace variant {
constexpr uint8_t Calibration = 129;
// The range 130..133 spans Words16Layout, Blank14Bit, Blank12Bit and ConfigAfterCode, so all four
// variants keep the file's addresses.
constexpr uint8_t Words14First = 130, Words12Last = 133;  // word parts whose files carry their addresses
constexpr uint8_t Words16Layout = 130;        // code, ID, configuration and data at fixed addresses
constexpr uint8_t Blank14Bit = 131, Blank12Bit = 132;
constexpr uint8_t ConfigAfterCode = 133;
constexpr uint8_t Words24In32 = 147;          // also: configuration words at fixed HEX addresses
constexpr uint8_t NoLayout = 148;
constexpr uint8_t NoUnprotect = 149;
constexpr uint8_t StatusWatchdog = 139;
constexpr uint8_t ProtectionRegisters = 151;
constexpr uint8_t ParamUnprotect = 152;
constexpr uint8_t EmmcAnalyseA = 161, EmmcAnalyseB = 163;
constexpr uint8_t FixedProtectionFirst = 226, FixedProtectionLast = 228;
}  // namespace variant

constexpr uint8_t kConfigWithParam = 4;  // variant 152 ticks its configuration with this parameter
constexpr uint8_t kParamUnprotectA = 3, kParamUnprotectB = 5;
constexpr uint32_t kIdThirdByteParam = 29;   // variant 139 parts whose ID is one byte of a word
constexpr uint8_t kPic14IdBits = 9;          // 14-bit word: nine ID bits over five revision bits
constexpr uint8_t kSerialNand16Package = 0x90;
constexpr uint8_t kSoic16 = 0x90;

// Inclusive at both ends: a value equal to first or to last counts as inside.
bool in(uint32_t v, uint32_t first, uint32_t last) { return v >= first && v <= last; }

// The configuration kind of each variant with a configuration page.
struct ConfigVariant {
    uint8_t first, last;
    ConfigKind kind;
    ConfigRoutine routine;
    bool rowFrom104;  // the family row comes from offset 104 (else 88)
};
// The ranges do not overlap and are searched in order. Variants outside every range, such as 146
// or 225, leave configKind at None. Example: variant 227 falls in 226..228, giving
// WriteProtectWord with its row from param88.
constexpr ConfigVariant kConfigVariants[] = {
    {129, 129, ConfigKind::AvrFuses, ConfigRoutine::Default, false},
    {130, 130, ConfigKind::Pic18Bytes, ConfigRoutine::Default, false},
    {131, 131, ConfigKind::Pic14Words, ConfigRoutine::Default, false},
    {132, 132, ConfigKind::Pic12Words, ConfigRoutine::Default, false},
    {133, 133, ConfigKind::Bytes8, ConfigRoutine::Default, false},
    {134, 134, ConfigKind::FuseAndLock, ConfigRoutine::Default, false},
    {135, 136, ConfigKind::Mcs51Lock, ConfigRoutine::Default, false},
    {137, 137, ConfigKind::ClockDouble, ConfigRoutine::Default, false},
    {138, 138, ConfigKind::SecurityByte, ConfigRoutine::Default, false},
    {139, 139, ConfigKind::StatusChoices, ConfigRoutine::StatusRegister, true},
    {140, 141, ConfigKind::LockedBit, ConfigRoutine::Default, false},
    {142, 142, ConfigKind::Options, ConfigRoutine::Default, true},
    {143, 143, ConfigKind::DataFlashSectors, ConfigRoutine::Default, false},
    {144, 144, ConfigKind::StatusRegister, ConfigRoutine::StatusRegister, true},
    {145, 145, ConfigKind::StatusRegisterDies, ConfigRoutine::StatusRegister, true},
    {147, 147, ConfigKind::Words24, ConfigRoutine::Default, false},
    {148, 148, ConfigKind::Pic32Words, ConfigRoutine::Default, false},
    {149, 149, ConfigKind::SectorGroups, ConfigRoutine::Protection, false},
    {150, 150, ConfigKind::BlockProtection, ConfigRoutine::Protection, false},
    {151, 151, ConfigKind::ProtectionRegisterLock, ConfigRoutine::Protection, false},
    {152, 152, ConfigKind::SpecialRegisters, ConfigRoutine::Protection, false},
    {224, 224, ConfigKind::ProtectRegister, ConfigRoutine::Default, false},
    {226, 228, ConfigKind::WriteProtectWord, ConfigRoutine::Default, false},
};
constexpr uint8_t kErrorInfoVariant = 148;
constexpr uint8_t kMcs51SmallOrg = 4;

// When no row matches, configKind, configRoutine and configRow stay at their defaults.
// configWords, configErrorInfo and mcs51SmallOrg are set in every case, after the lookup, so
// configWords sees the kind that was chosen.
void configTraits(const ChipRecord& c, ChipTraits& t) {
    for (const auto& row : kConfigVariants) {
        if (!in(c.variant, row.first, row.last)) continue;
        t.configKind = row.kind;
        t.configRoutine = row.routine;
        t.configRow = row.rowFrom104 ? c.param104 : c.param88;
        break;
    }
    t.configWords = t.configKind == ConfigKind::Pic14Words || t.configKind == ConfigKind::Pic12Words;
    t.configErrorInfo = c.variant == kErrorInfoVariant;
    t.mcs51SmallOrg = c.organisation == kMcs51SmallOrg;
}

// Uses bits 4..7 of familyFlags. Only 0x00, 0x10, 0x20 and 0x50 qualify, and only when there is a
// data area. Example: familyFlags 0x25 masks to 0x20, so a protocol-3 record with a nonzero
// dataSize offers the OTP erase.
bool otpSecurityRows(const ChipRecord& c) {
    const uint8_t nibble = uint8_t(c.familyFlags & 0xF0);
    return c.protocol == code::SerialFlash &&
           (nibble == 0x00 || nibble == 0x10 || nibble == 0x20 || nibble == 0x50) && c.dataSize != 0;
}

// Only the low nibble of organisation counts, so 0x87 and 0x07 both select sector erase on
// protocol 18.
bool sectorErased(const ChipRecord& c) {
    const uint8_t orgLow = c.organisation & 0x0F;
    return c.protocol == code::SectorFlash && (orgLow == 0 || orgLow == 1 || orgLow == 2 || orgLow == 7);
}

}  // namespace

ChipTraits traitsOf(const ChipRecord& c) {
    ChipTraits t;
    const uint32_t p = c.protocol;
    const uint8_t v = c.variant;
    const DeviceClass cls = c.deviceClass();
    // Variants 226..228 feed four traits below: writeProtectionFixed, configTicked,
    // unprotectNotSent and eraseUnprotectsFirst.
    const bool fixedProtection = in(v, variant::FixedProtectionFirst, variant::FixedProtectionLast);

    t.serialFlash = p == code::SerialFlash;
    t.spiClockChoice = p == code::SerialFlash || p == code::DataFlash || p == code::SerialFlash15;
    const uint8_t org = c.organisation & 3;
    // DataFlash and protocol 15 always get the fast list. Protocol 3 gets it only when the
    // organisation's low two bits are 2 or 3, so an organisation of 0x81 stays on the slow list.
    t.fastSpiClock = t.spiClockChoice && (p != code::SerialFlash || org == 2 || org == 3);
    t.spiClockDefaultMid = p == code::DataFlash;
    t.i2cEeprom = p == code::I2cEeprom;
    t.microwire = p == code::Microwire;
    t.parallelEeprom = p == code::ParallelEeprom;
    t.nand = p == code::Nand;
    t.emmcSd = p == code::EmmcSd;
    t.ownImageFiles = t.nand || t.emmcSd;
    t.staticRamTest = in(p, code::SramFirst, code::SramLast);
    t.noMemoryAccess = p == code::None;
    t.programmableLogic = cls == DeviceClass::Pld;
    t.fuseMapUnreadable = t.programmableLogic && p == code::FuseMapUnreadable;
    t.mcu = cls == DeviceClass::Mcu;
    t.logicIc = cls == DeviceClass::LogicIc;
    t.videoPort = cls == DeviceClass::VideoPort;
    t.protectionRegisters = p == code::SectorFlash && v == variant::ProtectionRegisters;

    t.otpEraseOffered = otpSecurityRows(c);
    t.skipBlankKeepsChoice = p == code::DataFlash;
    t.skipBlankWhenNotErasable = in(p, code::ParallelFirst, code::ParallelLast);
    t.protectAfterTicked = p == code::ProtectAfterTicked;
    t.writeProtectionFixed = fixedProtection;
    t.voltagePanel = v == kVoltagePanelVariant;
    t.emmcAnalyse = v == variant::EmmcAnalyseA || v == variant::EmmcAnalyseB;
    t.rcCalibrationCaption = in(p, code::RcCalibrationFirst, code::RcCalibrationLast);

    t.dataAreaTicked = c.dataSize > 0 && p != code::SerialFlash && p != code::SectorFlash;
    t.thirdAreaTicked = c.has(opt::ThirdArea) && p != code::SectorFlash;
    // Variant 152 ticks its configuration only when param69 is 4. Sector flash and the
    // fixed-protection variants never tick it.
    t.configTicked = c.has(opt::ConfigBits) && !fixedProtection && p != code::SectorFlash &&
                     !(v == variant::ParamUnprotect && c.param69 != kConfigWithParam);
    t.dataBlocksFromFamilyFlags = p == code::SerialFlash;
    // Variant 131 keeps 0x3F and variant 132 keeps 0x0F, so the blank word below is 0x3FFF or
    // 0x0FFF, and 0xFFFF for every other variant.
    t.codeHighByteMask = v == variant::Blank14Bit ? 0x3F : v == variant::Blank12Bit ? 0x0F : 0xFF;
    t.blankWord = uint16_t(t.codeHighByteMask << 8 | 0xFF);
    t.code24In32 = v == variant::Words24In32;
    // Checked in order: variants 131, 132 and 148 have no whole-chip file, 130 uses the
    // fixed-address layout, and 133 puts the configuration after the code. Every other variant
    // lays the areas end to end.
    t.wholeChipLayout = v == variant::Blank14Bit || v == variant::Blank12Bit || v == variant::NoLayout
                            ? WholeChipLayout::None
                        : v == variant::Words16Layout   ? WholeChipLayout::Pic18
                        : v == variant::ConfigAfterCode ? WholeChipLayout::ConfigAfterCode
                                                        : WholeChipLayout::Areas;
    t.configWordsInHex = v == variant::Words24In32;
    t.configTagInBin = p == code::SerialFlash;
    t.loadAddressesFromFile = in(v, variant::Words14First, variant::Words12Last);

    t.calibrationProgramming = v == variant::Calibration;
    t.clipWarning = p == code::SerialFlash || p == code::DataFlash;
    t.sectorErase = sectorErased(c);
    // Variant 152 sends its unprotect step only when param69 is 3 or 5. With 4, nothing is sent,
    // although its configuration is still ticked.
    t.unprotectNotSent = v == variant::NoUnprotect || fixedProtection ||
                         (v == variant::ParamUnprotect && c.param69 != kParamUnprotectA && c.param69 != kParamUnprotectB);
    t.unprotectSilentUnlessParam = v == variant::ParamUnprotect;
    t.eraseUnprotectsFirst = p == code::SectorFlash || fixedProtection;
    t.restartKeepsIoMode = p == code::SerialFlash;
    t.writeFailureSilent = t.nand;

    // Bits 4..6 of organisation. More than one line marks quad serial NAND. Any nonzero value lets
    // a NAND record with an ID enter the detection index.
    const uint8_t serialNandLines = (c.organisation >> 4) & 0x07;
    t.adapterIdentified = p == code::SerialFlash || p == code::Nand || p == code::EmmcSd;
    t.nandQuad = p == code::Nand && serialNandLines > 1;
    t.quadAdaptersFit = p == code::SerialFlash || t.nandQuad;
    t.pageSizeMode = p == code::DataFlash;
    t.id28Bits = v == variant::NoLayout;
    t.idThirdByteOnly = v == variant::StatusWatchdog && c.param104 == kIdThirdByteParam;
    t.idWordBits = v == variant::Blank14Bit ? kPic14IdBits : 0;
    const bool serialFamily = p == code::SerialFlash || p == code::SerialFlash15 || p == code::SerialFlashVga;
    // A record with idLength 0 is never indexed, whatever its protocol.
    t.flashIndexed = c.idLength != 0 && (serialFamily || (p == code::Nand && serialNandLines != 0));
    // A 16-pin part says so in its organisation byte; catalogue entries that
    // only name the SOIC16 package are taken as 16-pin parts too.
    t.flashIndexedSixteenPins = (serialFamily && ((c.organisation >> 4) == 2 || c.packageType() == kSoic16)) ||
                                p == code::SerialFlashVga ||
                                (p == code::Nand && (c.package >> 24) == kSerialNand16Package);
    t.flashIndexedVideoPort = p == code::SerialFlashVga;
    // Runs last and writes only the configuration fields, so none of the traits set above depend
    // on it.
    configTraits(c, t);
    return t;
}

// Only protocol 49 yields anything. Variant 163 marks an SD card, any other variant a device, and
// deviceMiB copies param84. Other protocols give all false and 0.
EmmcTraits emmcTraitsOf(const ChipRecord& c) {
    EmmcTraits t;
    const bool family = c.protocol == code::EmmcSd;
    t.sdCard = family && c.variant == variant::EmmcAnalyseB;
    t.device = family && !t.sdCard;
    t.deviceMiB = family ? c.param84 : 0;
    return t;
}

}  // namespace brenvo::catalog
