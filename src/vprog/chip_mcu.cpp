// Microcontroller with on-chip flash. The code area is flash: erased to 0xFF
// by the chip erase, programmed with AND. The data area is EEPROM and written
// in place. User ID written in place; lock bytes are fuses that only go from 1
// to 0 until the next chip erase. Calibration bytes are set at the factory:
// 0x22 reads them and nothing here changes them.
//
// The chip erase clears code, data, user ID and lock bytes (the calibration
// bytes survive). A chip whose read lock is set (lock byte 0, bit 0 cleared)
// no longer shows its code: reads give a pattern made from the address, so a
// verify after locking fails as on the real part.
#include "link/packets.h"
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {
constexpr uint8_t kReadLock = 0x01;
constexpr uint8_t kScramble = 0x5A;

bool readLocked(const SocketChip& c) { return (c.lock[0] & kReadLock) == 0; }

class McuModel final : public ChipModel {
public:
    void readCode(const SocketChip& c, const Access&, uint64_t address, std::span<uint8_t> out) const override {
        if (!readLocked(c)) return c.code.read(address, out);
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t((address + i) ^ kScramble);
    }
    ProgramResult programCode(SocketChip& c, const Access&, uint64_t address,
                              std::span<const uint8_t> data) const override {
        return cell::programAnd(c.code, address, data, c.wordBus);
    }
    EraseStatus eraseChip(SocketChip& c, const Access&, bool) const override {
        c.code.erase();
        c.data.erase();
        c.userId.fill(0xFF);
        c.lock.fill(0xFF);
        return link::erase::Ok;
    }
    void writeLock(SocketChip& c, std::span<const uint8_t, 32> lock) const override {
        for (size_t i = 0; i < lock.size(); ++i) c.lock[i] &= lock[i];
    }
};
}  // namespace

const ChipModel& mcuModel() {
    static const McuModel m;
    return m;
}

}  // namespace brenvo::vprog
