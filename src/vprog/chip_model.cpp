/*
 * Maps each ChipKind to its family's model, and holds the shared cell steps and the plain
 * behaviour every family inherits. chipModel scans kModels and falls back to the plain memory
 * model. Families override the ChipModel virtuals and call the cell helpers for the steps they
 * share: AND programming with fault reports, refused writes, the OTP erase and the sector layout.
 * In the defaults, code and data writes replace bytes, the chip erase clears only the code area
 * and a sector erase clears the sector that sectorOf finds; all state is read from and written to
 * the SocketChip passed in.
 */
#include "vprog/chip_model.h"

#include <algorithm>

#include "link/packets.h"

namespace brenvo::vprog {

namespace {
struct ModelRow {
    ChipKind kind;
    const ChipModel& (*model)();
};
constexpr ModelRow kModels[] = {
    {ChipKind::Memory, memoryModel},       {ChipKind::Eprom, epromModel},
    {ChipKind::Eeprom, eepromModel},       {ChipKind::NorFlash, norFlashModel},
    {ChipKind::SpiFlash, spiFlashModel},   {ChipKind::I2cEeprom, i2cEepromModel},
    {ChipKind::Microwire, microwireModel}, {ChipKind::Mcu, mcuModel},
    {ChipKind::Sram, sramModel},
};
constexpr uint32_t kDefaultSector = 64 * 1024;
}  // namespace

const ChipModel& chipModel(ChipKind kind) {
    for (const auto& row : kModels)
        if (row.kind == kind) return row.model();
    // A kind with no row gets plain memory, so the result is never null.
    return memoryModel();
}

// --- shared steps -------------------------------------------------------

namespace cell {

// On a byte bus the fault is the one byte at `address`, and `wanted` is indexed from `dataStart`,
// so `address` must lie inside `data`.
ProgramFault faultAt(const SparseMemory& m, uint64_t address, std::span<const uint8_t> data, uint64_t dataStart,
                     bool wordBus) {
    ProgramFault f;
    if (!wordBus) {
        uint8_t held = 0;
        m.read(address, std::span<uint8_t>(&held, 1));
        f.address = uint32_t(address);
        f.wanted = data[size_t(address - dataStart)];
        f.readBack = held;
        return f;
    }
    // Word bus: the fault names the whole word at the even address. For example, 0x1235 gives
    // 0x1234, and if the data starts at 0x1235 the low byte of `wanted` is the byte already held
    // at 0x1234.
    uint64_t even = address & ~uint64_t(1);
    uint8_t held[2] = {0, 0};
    m.read(even, held);
    // A byte of the word outside the host's span is taken from what the chip holds, so `wanted`
    // differs from `readBack` only where the host asked for something.
    auto wantedByte = [&](uint64_t a) -> uint8_t {
        return a >= dataStart && a - dataStart < data.size() ? data[size_t(a - dataStart)] : held[a - even];
    };
    f.address = uint32_t(even);
    // Little-endian: the even byte is the low half.
    f.wanted = uint16_t(wantedByte(even) | wantedByte(even + 1) << 8);
    f.readBack = uint16_t(held[0] | held[1] << 8);
    return f;
}

ProgramResult programAnd(SparseMemory& m, uint64_t address, std::span<const uint8_t> data, bool wordBus) {
    auto bad = m.programAnd(address, data);
    if (!bad) return std::nullopt;
    // The address programAnd returns is the refused byte; its fault is built against the same data
    // and start.
    return faultAt(m, *bad, data, address, wordBus);
}

ProgramResult refuse(const SparseMemory& m, uint64_t address, std::span<const uint8_t> data, bool wordBus) {
    std::vector<uint8_t> held(data.size());
    m.read(address, held);
    // Only bytes inside the memory are compared, so the part of a write that runs past the chip
    // end is never the fault.
    for (size_t i = 0; i < data.size() && address + i < m.size(); ++i)
        if (held[i] != data[i]) return faultAt(m, address + i, data, address, wordBus);
    return std::nullopt;
}

EraseStatus eraseOtp(SocketChip& c, bool otpToo) {
    // Without `otpToo` the OTP area is left alone and the erase still succeeds; a locked OTP area
    // refuses and stays as it is.
    if (!otpToo) return link::erase::Ok;
    if (c.otpLocked) return link::erase::OtpLocked;
    c.data.erase();
    return link::erase::Ok;
}

Sector sectorOf(const SocketChip& c, uint64_t address, uint32_t usualSize) {
    // The chip's own sector size wins, then the family's usual size, then 64 KiB; for example,
    // address 0x12345 in 64 KiB sectors gives start 0x10000.
    uint64_t size = c.sectorSize ? c.sectorSize : (usualSize ? usualSize : kDefaultSector);
    uint64_t chip = c.code.size();
    // Boot sectors apply only when they are smaller than 64 KiB; otherwise the uniform size is
    // used.
    if (c.bootSectorSize && c.bootSectorSize < kDefaultSector) {
        // Boot sectors split the first and/or last 64 KiB into small ones.
        if ((c.bootSectors & kBootBottom) && address < kDefaultSector)
            return {address / c.bootSectorSize * c.bootSectorSize, c.bootSectorSize};
        // `chip >= kDefaultSector` keeps `chip - kDefaultSector` from wrapping. For example, with
        // a 1 MiB chip and 8 KiB boot sectors, address 0xFA000 gives base 0xF0000 and start
        // 0xFA000.
        if ((c.bootSectors & kBootTop) && chip >= kDefaultSector && address >= chip - kDefaultSector) {
            uint64_t base = chip - kDefaultSector;
            return {base + (address - base) / c.bootSectorSize * c.bootSectorSize, c.bootSectorSize};
        }
    }
    return {address / size * size, size};
}

}  // namespace cell

// --- the plain behaviour every family starts from ---------------------------

void ChipModel::readCode(const SocketChip& c, const Access&, uint64_t address, std::span<uint8_t> out) const {
    c.code.read(address, out);
}

ProgramResult ChipModel::programCode(SocketChip& c, const Access&, uint64_t address,
                                     std::span<const uint8_t> data) const {
    c.code.write(address, data);
    return std::nullopt;
}

EraseStatus ChipModel::eraseChip(SocketChip& c, const Access&, bool) const {
    c.code.erase();
    return link::erase::Ok;
}

EraseStatus ChipModel::eraseSector(SocketChip& c, const Access&, uint64_t address) const {
    // 0 means no family-wide size, so the chip's size or 64 KiB is used.
    auto s = cell::sectorOf(c, address, 0);
    c.code.erase(s.start, s.size);
    return link::erase::Ok;
}

bool ChipModel::readData(const SocketChip& c, const Access&, uint64_t address, std::span<uint8_t> out) const {
    c.data.read(address, out);
    return true;
}

ProgramResult ChipModel::writeData(SocketChip& c, const Access&, uint64_t address,
                                   std::span<const uint8_t> data) const {
    c.data.write(address, data);
    return std::nullopt;
}

void ChipModel::writeThird(SocketChip& c, std::span<const uint8_t> data) const {
    // Data longer than the third area is cut off; a shorter write leaves the remaining bytes as
    // they were.
    size_t n = std::min(data.size(), c.third.size());
    std::copy_n(data.begin(), n, c.third.begin());
}

void ChipModel::writeUserId(SocketChip& c, std::span<const uint8_t, 32> id) const {
    std::copy(id.begin(), id.end(), c.userId.begin());
}

void ChipModel::writeLock(SocketChip& c, std::span<const uint8_t, 32> lock) const {
    std::copy(lock.begin(), lock.end(), c.lock.begin());
}

void ChipModel::unprotect(SocketChip&, uint8_t, uint64_t) const {}

void ChipModel::readConfig(const SocketChip& c, std::span<uint8_t> out) const {
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = i < c.config.size() ? uint8_t((c.config[i] & c.configMask[i]) | (c.configFixed[i] & ~c.configMask[i]))
                                     : 0xFF;
}

ConfigResult ChipModel::writeConfig(SocketChip& c, std::span<const uint8_t> in, bool) const {
    for (size_t i = 0; i < in.size() && i < c.config.size(); ++i) c.config[i] = in[i];
    return std::nullopt;
}

// The usual form: the ID bytes as they come, counted in reply byte 1.
constexpr uint8_t kTypeCounted = 1;

IdReply ChipModel::id(const SocketChip& c, const Access&) const {
    // For example, ID bytes 0x43 0x12 with revision 3: 0x1243 with the low five bits cleared is
    // 0x1240, which gives 0x1243, sent low byte first.
    if (c.idType == link::chipid::kTypeRevision && c.id.size() >= 2) {
        // The ID word as the chip shifts it out, its revision in the low bits.
        const uint16_t word = uint16_t((c.id[0] | c.id[1] << 8) & ~0x1F) | (c.revision & 0x1F);
        return {c.idType, {uint8_t(word), uint8_t(word >> 8)}};
    }
    // An idType of 0 means the counted form.
    return {c.idType ? c.idType : kTypeCounted, c.id};
}

MemoryTestResult ChipModel::memoryTest(SocketChip&, const MemoryTestRequest&, const Faults&) const {
    // Not a static RAM: what the test writes never comes back, so the first
    // test it meets fails at data bit 0.
    MemoryTestResult r;
    r.passed = false;
    r.code = link::memtest::kDataBusStuck;
    r.stages = 1;
    return r;
}

}  // namespace brenvo::vprog
