#pragma once
// How a simulated chip family answers the programmer: one ChipModel per
// family, each in its own chip_<family>.cpp. The firmware decodes packets and
// keeps the session rules; the model only says what the silicon does with a
// read, a write or an erase. Models hold no state of their own: everything a
// chip remembers lives in its SocketChip, so it can be saved and copied.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vprog/faults.h"
#include "vprog/socket.h"

namespace brenvo::vprog {

// How the programmer reaches the chip in the current transaction.
struct Access {
    uint8_t slaveAddress = 0xA0;  // 24-series: the address the host put in the begin block
};

// A byte (or, on a 16-bit chip, a word) that did not take its value.
struct ProgramFault {
    uint32_t address = 0;
    uint16_t wanted = 0;
    uint16_t readBack = 0;
};
using ProgramResult = std::optional<ProgramFault>;
// A 32-bit configuration word that did not take its value (0x39 result 238).
struct ConfigWordFault {
    uint32_t index = 0;
    uint32_t wanted = 0;
    uint32_t held = 0;
};
using ConfigResult = std::optional<ConfigWordFault>;

// Reply byte 1 of an erase (values of link::erase).
using EraseStatus = uint8_t;

struct IdReply {
    uint8_t type = 0;
    std::vector<uint8_t> bytes;
};

struct MemoryTestRequest {
    bool dataBus = false, addressBus = false, increase = false, unit = false;
};
struct MemoryTestResult {
    bool passed = true;
    uint8_t code = 0;    // link::memtest fail codes
    uint32_t value = 0;  // bit, line or address
    int stages = 0;      // tests run, one progress reply each
};

class ChipModel {
public:
    virtual ~ChipModel() = default;

    // Code area: 0x0D reads it, programming packets write it.
    virtual void readCode(const SocketChip& c, const Access& a, uint64_t address, std::span<uint8_t> out) const;
    virtual ProgramResult programCode(SocketChip& c, const Access& a, uint64_t address,
                                      std::span<const uint8_t> data) const;
    virtual EraseStatus eraseChip(SocketChip& c, const Access& a, bool otpToo) const;
    virtual EraseStatus eraseSector(SocketChip& c, const Access& a, uint64_t address) const;

    // Data area (EEPROM of a microcontroller, security rows of a serial flash).
    virtual bool readData(const SocketChip& c, const Access& a, uint64_t address, std::span<uint8_t> out) const;
    virtual ProgramResult writeData(SocketChip& c, const Access& a, uint64_t address,
                                    std::span<const uint8_t> data) const;

    virtual void writeThird(SocketChip& c, std::span<const uint8_t> data) const;
    virtual void writeUserId(SocketChip& c, std::span<const uint8_t, 32> id) const;
    virtual void writeLock(SocketChip& c, std::span<const uint8_t, 32> lock) const;
    // Removes block protection where the chip lets it (sector 0 = every sector).
    virtual void unprotect(SocketChip& c, uint8_t param, uint64_t sector) const;
    virtual IdReply id(const SocketChip& c, const Access& a) const;
    // Configuration bytes (0x08/0x09 with byte 1 = 0 or 0xCE).
    virtual void readConfig(const SocketChip& c, std::span<uint8_t> out) const;
    // Configuration bytes written: in place, or as the family's cells allow.
    virtual ConfigResult writeConfig(SocketChip& c, std::span<const uint8_t> in, bool volatileWrite) const;
    virtual MemoryTestResult memoryTest(SocketChip& c, const MemoryTestRequest& r, const Faults& f) const;
};

// The model of a kind; never null.
const ChipModel& chipModel(ChipKind kind);

// Shared steps the families build on.
namespace cell {
// Program with AND and report the first refused byte as a fault (16-bit chips
// report the little-endian word around it).
ProgramResult programAnd(SparseMemory& m, uint64_t address, std::span<const uint8_t> data, bool wordBus);
// The fault for a byte that reads back `readBack` where `wanted` was asked.
ProgramFault faultAt(const SparseMemory& m, uint64_t address, std::span<const uint8_t> data, uint64_t dataStart,
                     bool wordBus);
// A write the chip refuses (protected): nothing changes, and the first byte
// that differs from what the chip holds is the fault. Writing what is already
// there is no failure.
ProgramResult refuse(const SparseMemory& m, uint64_t address, std::span<const uint8_t> data, bool wordBus);
// The OTP area (the data area of flash parts) erased with the chip when the
// host asks for it: OtpLocked when it is locked down.
EraseStatus eraseOtp(SocketChip& c, bool otpToo);
// [start, start+size) of the sector holding `address`, by the chip's layout.
struct Sector {
    uint64_t start = 0, size = 0;
};
Sector sectorOf(const SocketChip& c, uint64_t address, uint32_t usualSize);
}  // namespace cell

// The families (one file each).
const ChipModel& memoryModel();
const ChipModel& epromModel();
const ChipModel& eepromModel();
const ChipModel& norFlashModel();
const ChipModel& spiFlashModel();
const ChipModel& i2cEepromModel();
const ChipModel& microwireModel();
const ChipModel& mcuModel();
const ChipModel& sramModel();

}  // namespace brenvo::vprog
