// Microcontroller with on-chip flash. The code area is flash: erased to 0xFF
// by the chip erase, programmed with AND. The data area is EEPROM and written
// in place. User ID written in place; lock bytes are fuses that only the chip
// erase clears. Calibration bytes are set at the factory: 0x22 reads them and
// nothing here changes them.
//
// How the lock bits count and what they block follows the family:
// - AVR: a programmed bit is 0; lock byte 0 bit 0 cleared is the read lock,
//   and reads give a pattern made from the address, so a verify after
//   locking fails as on the real part.
// - MCS-51: LB1 refuses further programming, LB2 also scrambles the read-out
//   (the 40-pin parts count their bits at 1, the 20-pin parts down from 7).
// - PIC: the code-protection bits of the configuration (CP, CPD) only go to
//   0 until the bulk erase; while one is 0 its area reads 0.
// - PIC32: the configuration words are flash (1 -> 0 only); DEVCP0 CP at 0
//   makes the code area read 0.
//
// The chip erase clears code, data, user ID and lock bytes and lifts code
// protection (the calibration bytes and the other fuses survive).
#include <algorithm>
#include <bit>

#include "common/le.h"
#include "link/packets.h"
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {
constexpr uint8_t kReadLock = 0x01;
constexpr uint8_t kScramble = 0x5A;
constexpr size_t kPic32Words = 6;
constexpr size_t kPic32CodeProtect = 4 * 4 + 3;  // DEVCP0, its top byte
constexpr uint8_t kPic32CpBit = 0x10;            // bit 28 of the word
constexpr size_t kPic32ReadOnly = 32;            // calibration and serial words from here

// Lock bits programmed on byte 0: 0 none .. 3 all.
int lockLevel(const SocketChip& c) {
    switch (c.lockRule) {
        case LockRule::Mcs51: return std::popcount(unsigned(c.lock[0] & 0x07));
        case LockRule::Mcs51Small: return 3 - std::popcount(unsigned(c.lock[0] & 0x07));
        case LockRule::Avr: break;
    }
    return (c.lock[0] & kReadLock) == 0 ? 1 : 0;
}

bool readScrambled(const SocketChip& c) { return lockLevel(c) >= (c.lockRule == LockRule::Avr ? 1 : 2); }
bool programLocked(const SocketChip& c) { return c.lockRule != LockRule::Avr && lockLevel(c) >= 1; }

// A protection bit (of `bits`) that reads 0.
bool protectedBy(const SocketChip& c, const std::array<uint8_t, 32>& bits) {
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] & ~c.config[i]) return true;
    return false;
}
bool codeProtected(const SocketChip& c) {
    return protectedBy(c, c.codeProtect) || (c.configWords32 && !(c.config[kPic32CodeProtect] & kPic32CpBit));
}

class McuModel final : public ChipModel {
public:
    void readCode(const SocketChip& c, const Access&, uint64_t address, std::span<uint8_t> out) const override {
        if (codeProtected(c)) return std::fill(out.begin(), out.end(), 0x00);
        if (!readScrambled(c)) return c.code.read(address, out);
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t((address + i) ^ kScramble);
    }
    bool readData(const SocketChip& c, const Access& a, uint64_t address, std::span<uint8_t> out) const override {
        if (!protectedBy(c, c.dataProtect)) return ChipModel::readData(c, a, address, out);
        std::fill(out.begin(), out.end(), 0x00);
        return true;
    }
    ProgramResult programCode(SocketChip& c, const Access&, uint64_t address,
                              std::span<const uint8_t> data) const override {
        if (programLocked(c)) return cell::refuse(c.code, address, data, c.wordBus);
        return cell::programAnd(c.code, address, data, c.wordBus);
    }
    EraseStatus eraseChip(SocketChip& c, const Access&, bool) const override {
        c.code.erase();
        c.data.erase();
        c.userId.fill(0xFF);
        c.lock.fill(c.lockRule == LockRule::Mcs51 ? 0x00 : 0xFF);
        for (size_t i = 0; i < c.config.size(); ++i) c.config[i] |= uint8_t(c.codeProtect[i] | c.dataProtect[i]);
        if (c.configWords32) std::fill_n(c.config.begin(), 4 * kPic32Words, 0xFF);
        return link::erase::Ok;
    }
    void writeLock(SocketChip& c, std::span<const uint8_t, 32> lock) const override {
        for (size_t i = 0; i < lock.size(); ++i)
            c.lock[i] = c.lockRule == LockRule::Mcs51 && i == 0 ? uint8_t(c.lock[i] | lock[i]) : uint8_t(c.lock[i] & lock[i]);
    }
    void readConfig(const SocketChip& c, std::span<uint8_t> out) const override {
        ChipModel::readConfig(c, out);
        // PIC32: the calibration and serial-number words after the
        // configuration words are what the part was made with.
        if (c.configWords32)
            for (size_t i = kPic32ReadOnly; i < out.size() && i - kPic32ReadOnly < c.calibration.size(); ++i)
                out[i] = c.calibration[i - kPic32ReadOnly];
    }
    ConfigResult writeConfig(SocketChip& c, std::span<const uint8_t> in, bool) const override {
        if (c.configWords32) return writeWords(c, in);
        for (size_t i = 0; i < in.size() && i < c.config.size(); ++i) {
            // Protection bits only go to 0 here; the rest is rewritten.
            const uint8_t oneWay = uint8_t(c.codeProtect[i] | c.dataProtect[i]);
            c.config[i] = uint8_t((in[i] & ~oneWay) | (in[i] & c.config[i] & oneWay));
        }
        return std::nullopt;
    }

private:
    static ConfigResult writeWords(SocketChip& c, std::span<const uint8_t> in) {
        ConfigResult fault;
        for (size_t w = 0; w < kPic32Words && 4 * w + 4 <= in.size(); ++w) {
            const uint32_t held = le::get32(c.config, 4 * w), wanted = le::get32(in, 4 * w);
            if (wanted & ~held) {
                if (!fault) fault = ConfigWordFault{uint32_t(w), wanted, held};
                continue;
            }
            le::put32(c.config, 4 * w, wanted);
        }
        return fault;
    }
};
}  // namespace

const ChipModel& mcuModel() {
    static const McuModel m;
    return m;
}

}  // namespace brenvo::vprog
