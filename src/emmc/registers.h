#pragma once
// The three registers an eMMC describes itself with (CID, CSD, EXT_CSD) and
// the two an SD card has (CID, CSD), as the host stores them: CID and CSD
// least significant byte first (byte 0 = register bits 7..0), EXT_CSD as
// its 512 bytes in index order. Field positions are those of the JEDEC eMMC
// standard and the SD physical layer.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace brenvo::emmc {

using Reg16 = std::array<uint8_t, 16>;
using ExtCsd = std::array<uint8_t, 512>;

// Bits hi..lo (inclusive, hi - lo < 64) of a 128-bit register stored least significant byte first.
uint64_t bits(const Reg16& r, unsigned hi, unsigned lo);
void setBits(Reg16& r, unsigned hi, unsigned lo, uint64_t value);
// A register as it comes off the wire (most significant byte first) into
// the stored order, and back.
Reg16 fromWire(std::span<const uint8_t, 16> wire);
Reg16 toWire(const Reg16& r);

// CRC7 (x^7 + x^3 + 1, initial 0, most significant bit first) of `bytes`.
uint8_t crc7(std::span<const uint8_t> bytes);
// The CRC7 of the first 15 register bytes in wire order.
uint8_t registerCrc7(const Reg16& r);
// Stores the CRC in the last wire byte (bits 7..1, bit 0 set).
void sealCrc7(Reg16& r);
// Whether the stored CRC matches (upper seven bits compared).
bool crc7Matches(const Reg16& r);

struct Registers {
    std::optional<Reg16> cid;
    std::optional<Reg16> csd;
    ExtCsd ext{};
    uint32_t ocr = 0;
    uint32_t cardStatus = 0;  // the status word that came with EXT_CSD
};

// The CID fields of an eMMC.
struct EmmcCid {
    uint8_t mid = 0, cbx = 0, oid = 0, prv = 0, mdt = 0;
    std::string pnm;  // six characters
    uint32_t psn = 0;
};
EmmcCid decodeEmmcCid(const Reg16& cid);
// Manufacturing month and year; the year counts from 2013 for devices of
// EXT_CSD revision above 4 whose year nibble is below 13.
struct MonthYear {
    unsigned month = 0, year = 0;
};
MonthYear emmcDate(uint8_t mdt, uint8_t extCsdRev);

// The CSD fields the program uses (eMMC and SD version 1 share them).
struct Csd {
    unsigned structure = 0, specVers = 0, tranSpeed = 0, ccc = 0, readBlLen = 0, dsrImp = 0;
    unsigned cSize = 0, cSizeMult = 0, eraseGrpSize = 0, eraseGrpMult = 0, wpGrpSize = 0, wpGrpEnable = 0;
    unsigned writeBlLen = 0, permWriteProtect = 0, tmpWriteProtect = 0;
};
Csd decodeCsd(const Reg16& csd);
// "%d.%.3d" MHz of TRAN_SPEED, as kHz.
uint32_t tranSpeedKHz(unsigned tranSpeed);

// Sizes and flags worked out from the registers.
struct Derived {
    uint64_t boot = 0;   // each boot partition
    uint64_t rpmb = 0;
    std::array<uint64_t, 4> gpp{};
    uint64_t user = 0;
    uint8_t erased = 0x00;
    bool reliableWrite = false;
    bool passwordFeatures = false;
    bool sectorAddressed = false;
    bool locked = false;
    uint8_t deviceType = 0;
    uint8_t strobe = 0;
    bool userFromSecCount = false;
};
Derived derive(const Registers& r);
// A CSD that declares a sector-addressed device (C_SIZE all ones).
inline constexpr unsigned kSectorCSize = 0xFFF;

// Erase and write-protect group sizes in bytes.
struct GroupSizes {
    uint64_t erase = 0, writeProtect = 0;
    bool highCapacity = false;  // taken from EXT_CSD (ERASE_GROUP_DEF in use)
    bool fellBack = false;      // high capacity asked for but not supported
};
// `useHighCapacity`: ERASE_GROUP_DEF is in use (a GPP has a size, or it was set before).
GroupSizes groupSizes(const Registers& r, bool useHighCapacity);

// EXT_CSD indices the program names.
namespace ext {
inline constexpr size_t SecCount = 212, BootSizeMult = 226, RpmbSizeMult = 168, GpSizeMult = 143,
                        HcWpGrpSize = 221, HcEraseGrpSize = 224, ErasedMemCont = 181, WrRelParam = 166,
                        UserWp = 171, ExtCsdRev = 192, DeviceType = 196, StrobeSupport = 184,
                        PartitionConfig = 179, EraseGroupDef = 175, BootWpStatus = 174, BootWp = 173,
                        BootBusConditions = 177, BootConfigProt = 178, RstNFunction = 162,
                        PartitioningSupport = 160, EnhStartAddr = 136, EnhSizeMult = 140, MaxEnhSizeMult = 157,
                        PartitionsAttribute = 156, WrRelSet = 167, PartitionSettingCompleted = 155,
                        PartitionSwitchTime = 199, DyncapNeeded = 58, SecureWpInfo = 211, SecEraseMult = 230,
                        EraseTimeoutMult = 223, NativeSectorSize = 63, IniTimeoutAp = 241, PreEolInfo = 267,
                        LifeTimeA = 268, LifeTimeB = 269, FirmwareVersion = 254;
}  // namespace ext

// The SD card registers.
struct SdCid {
    uint8_t mid = 0;
    std::string oid;  // two characters
    std::string pnm;  // five characters
    uint8_t prv = 0;
    uint32_t psn = 0;
    unsigned month = 0, year = 0;
};
SdCid decodeSdCid(const Reg16& cid);
struct SdCsd {
    unsigned structure = 0;     // 0 version 1.0, 1 version 2.0
    uint64_t capacity = 0;      // bytes
    unsigned readBlLen = 0;
    unsigned permWriteProtect = 0, tmpWriteProtect = 0, wpGrpEnable = 0;
};
SdCsd decodeSdCsd(const Reg16& csd);

}  // namespace brenvo::emmc
