// 25-series SPI flash. JEDEC ID of three bytes; 4 KiB erase sectors unless
// the chip says otherwise; programming pulls bits to 0 (AND).
//
// Block protection: while any of the status register's BP bits (2..4) is
// set the chip refuses every program and erase of the array (we do not model
// which fraction each BP value covers: any BP value protects all of it).
// 0x18 clears the BP bits unless the status register is locked; so does a
// chip or sector erase, which writes the status register before it erases
// (status 2 "can't unprotect" when the register is locked).
// The security (OTP) rows are the data area: written with AND through
// 0x10/0x11, refused once locked, erased with the chip when the host asks.
#include "link/packets.h"
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {
constexpr uint8_t kBlockProtectBits = 0x1C;
constexpr uint32_t kSector = 4 * 1024;

bool blockProtected(const SocketChip& c) { return c.statusRegister & kBlockProtectBits; }

class SpiFlashModel final : public ChipModel {
public:
    ProgramResult programCode(SocketChip& c, const Access&, uint64_t address,
                              std::span<const uint8_t> data) const override {
        if (blockProtected(c)) return cell::refuse(c.code, address, data, c.wordBus);
        return cell::programAnd(c.code, address, data, c.wordBus);
    }
    EraseStatus eraseChip(SocketChip& c, const Access&, bool otpToo) const override {
        unprotect(c, 0, 0);
        if (blockProtected(c)) return link::erase::CannotUnprotect;
        c.code.erase();
        return cell::eraseOtp(c, otpToo);
    }
    EraseStatus eraseSector(SocketChip& c, const Access&, uint64_t address) const override {
        unprotect(c, 0, 0);
        if (blockProtected(c)) return link::erase::CannotUnprotect;
        auto s = cell::sectorOf(c, address, kSector);
        c.code.erase(s.start, s.size);
        return link::erase::Ok;
    }
    ProgramResult writeData(SocketChip& c, const Access&, uint64_t address,
                            std::span<const uint8_t> data) const override {
        if (c.otpLocked) return cell::refuse(c.data, address, data, false);
        return cell::programAnd(c.data, address, data, false);
    }
    void unprotect(SocketChip& c, uint8_t, uint64_t) const override {
        if (!c.protectionLocked) c.statusRegister &= uint8_t(~kBlockProtectBits);
    }
};
}  // namespace

const ChipModel& spiFlashModel() {
    static const SpiFlashModel m;
    return m;
}

}  // namespace brenvo::vprog
