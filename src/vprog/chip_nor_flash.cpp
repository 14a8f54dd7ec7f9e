// Parallel NOR flash (29-series, 5 V and 3 V parts). Sectors of 64 KiB
// unless the chip says otherwise, optionally with small boot sectors inside
// the first and/or last 64 KiB. Programming pulls bits to 0 (AND); only an
// erase brings a sector back to 0xFF.
//
// Protected sectors refuse programming and erasing. A chip erase clears every
// unprotected sector and answers "can't unprotect" when any sector stayed
// protected; 0x18 lifts the protection unless it is locked. The OTP area is
// modelled as the data area (erased with the chip when the host asks for it).
#include "link/packets.h"
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {
constexpr uint32_t kSector = 64 * 1024;
constexpr uint16_t kPasswordModeLocked = 1u << 2;

class NorFlashModel final : public ChipModel {
public:
    ProgramResult programCode(SocketChip& c, const Access&, uint64_t address,
                              std::span<const uint8_t> data) const override {
        if (c.protectedSectors.empty()) return cell::programAnd(c.code, address, data, c.wordBus);
        ProgramResult first;
        for (size_t done = 0; done < data.size();) {
            auto s = cell::sectorOf(c, address + done, kSector);
            size_t n = size_t(std::min<uint64_t>(data.size() - done, s.start + s.size - (address + done)));
            auto part = data.subspan(done, n);
            auto r = c.protectedSectors.count(s.start) ? cell::refuse(c.code, address + done, part, c.wordBus)
                                                       : cell::programAnd(c.code, address + done, part, c.wordBus);
            if (r && !first) first = r;
            done += n;
        }
        return first;
    }

    EraseStatus eraseChip(SocketChip& c, const Access&, bool otpToo) const override {
        uint64_t from = 0;
        for (uint64_t start : c.protectedSectors) {
            c.code.erase(from, start > from ? start - from : 0);
            from = std::max(from, start + cell::sectorOf(c, start, kSector).size);
        }
        c.code.erase(from, c.code.size() - std::min(from, c.code.size()));
        if (!c.protectedSectors.empty()) return link::erase::CannotUnprotect;
        return cell::eraseOtp(c, otpToo);
    }

    EraseStatus eraseSector(SocketChip& c, const Access&, uint64_t address) const override {
        auto s = cell::sectorOf(c, address, kSector);
        if (c.protectedSectors.count(s.start)) return link::erase::CannotUnprotect;
        c.code.erase(s.start, s.size);
        return link::erase::Ok;
    }

    void unprotect(SocketChip& c, uint8_t, uint64_t sector) const override {
        // With the password mode locked only the password lifts protection.
        if (c.protectionLocked || !(c.lockRegister & kPasswordModeLocked)) return;
        if (sector == 0)
            c.protectedSectors.clear();
        else
            c.protectedSectors.erase(cell::sectorOf(c, sector, kSector).start);
    }
};
}  // namespace

const ChipModel& norFlashModel() {
    static const NorFlashModel m;
    return m;
}

}  // namespace brenvo::vprog
