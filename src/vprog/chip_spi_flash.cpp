// 25-series SPI flash. JEDEC ID of three bytes; 4 KiB erase sectors unless
// the chip says otherwise; programming pulls bits to 0 (AND).
//
// Block protection follows the two status registers of the family's
// datasheets: BP2..BP0 with TB, SEC and CMP choose the protected range
// (see protectedRange). Programming inside it is refused; 0x18 clears the
// BP bits unless SRP1 locks the register; so does a chip or sector erase,
// which writes the status register before it erases (status 2 "can't
// unprotect" when the register is locked).
// The security (OTP) rows are the data area: written with AND through
// 0x10/0x11, refused once locked, erased with the chip when the host asks.
#include "link/packets.h"
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {
constexpr uint8_t kBlockProtectBits = 0x1C;
constexpr uint32_t kSector = 4 * 1024;
constexpr uint8_t kSrp0 = 0x80, kSec = 0x40, kTb = 0x20, kBusyWel = 0x03;
constexpr uint8_t kSrp1 = 0x01, kSecurityLocks = 0x38, kCmp = 0x40, kSus = 0x80;

struct Range {
    uint64_t start = 0, end = 0;  // [start, end)
};

// The range the status registers protect.
Range protectedRange(const SocketChip& c) {
    const uint64_t size = c.code.size();
    const uint8_t s1 = c.status1();
    const unsigned bp = (s1 & kBlockProtectBits) >> 2;
    Range r;
    if (bp == 0) {
        r = {0, 0};
    } else if (bp >= 6 && !(s1 & kSec)) {
        r = {0, size};
    } else {
        const uint64_t span = (s1 & kSec) ? std::min<uint64_t>(uint64_t(kSector) << (bp - 1), 8 * kSector)
                                          : (size / 64) << (bp - 1);
        const uint64_t len = std::min(span, size);
        r = (s1 & kTb) ? Range{0, len} : Range{size - len, size};
    }
    if (c.status2() & kCmp) {
        // Everything but the range: one side of it is always empty or the chip.
        if (r.end == r.start) return {0, size};
        if (r.start == 0 && r.end == size) return {0, 0};
        return r.start == 0 ? Range{r.end, size} : Range{0, r.start};
    }
    return r;
}

bool inRange(const Range& r, uint64_t a) { return a >= r.start && a < r.end; }
bool anyProtected(const SocketChip& c) { return c.status1() & kBlockProtectBits || (c.status2() & kCmp); }
bool registerLocked(const SocketChip& c) { return c.protectionLocked || (c.status2() & kSrp1); }

class SpiFlashModel final : public ChipModel {
public:
    ProgramResult programCode(SocketChip& c, const Access&, uint64_t address,
                              std::span<const uint8_t> data) const override {
        const Range r = protectedRange(c);
        if (r.end <= address || r.start >= address + data.size()) return cell::programAnd(c.code, address, data, c.wordBus);
        ProgramResult first;
        for (size_t i = 0; i < data.size();) {
            const bool prot = inRange(r, address + i);
            size_t n = 1;
            while (i + n < data.size() && inRange(r, address + i + n) == prot) ++n;
            auto part = data.subspan(i, n);
            auto res = prot ? cell::refuse(c.code, address + i, part, c.wordBus)
                            : cell::programAnd(c.code, address + i, part, c.wordBus);
            if (res && !first) first = res;
            i += n;
        }
        return first;
    }
    EraseStatus eraseChip(SocketChip& c, const Access&, bool otpToo) const override {
        unprotect(c, 0, 0);
        if (anyProtected(c)) return link::erase::CannotUnprotect;
        c.code.erase();
        return cell::eraseOtp(c, otpToo);
    }
    EraseStatus eraseSector(SocketChip& c, const Access&, uint64_t address) const override {
        unprotect(c, 0, 0);
        if (anyProtected(c)) return link::erase::CannotUnprotect;
        auto s = cell::sectorOf(c, address, kSector);
        c.code.erase(s.start, s.size);
        return link::erase::Ok;
    }
    ProgramResult writeData(SocketChip& c, const Access&, uint64_t address,
                            std::span<const uint8_t> data) const override {
        if (c.otpLocked || (c.status2() & kSecurityLocks)) return cell::refuse(c.data, address, data, false);
        return cell::programAnd(c.data, address, data, false);
    }
    void unprotect(SocketChip& c, uint8_t, uint64_t) const override {
        if (registerLocked(c)) return;
        c.statusRegister &= uint8_t(~kBlockProtectBits);
        c.statusRegister2 &= uint8_t(~kCmp);
        c.volatileStatus1 &= uint8_t(~kBlockProtectBits);
        c.volatileStatus2 &= uint8_t(~kCmp);
    }
    void readConfig(const SocketChip& c, std::span<uint8_t> out) const override {
        std::fill(out.begin(), out.end(), 0xFF);
        if (out.size() > 0) out[0] = uint8_t(c.status1() & ~kBusyWel);
        if (out.size() > 1) out[1] = uint8_t(c.status2() & ~kSus);
    }
    ConfigResult writeConfig(SocketChip& c, std::span<const uint8_t> in, bool volatileWrite) const override {
        if (registerLocked(c) || in.empty()) return std::nullopt;
        const uint8_t s1 = uint8_t(in[0] & ~kBusyWel);
        // The security-register locks are one-time bits: once set they stay.
        const uint8_t s2 = in.size() > 1 ? uint8_t((in[1] & ~kSus) | (c.statusRegister2 & kSecurityLocks))
                                         : c.status2();
        if (volatileWrite) {
            c.volatileStatus = true;
            c.volatileStatus1 = s1;
            c.volatileStatus2 = uint8_t(s2 | (c.statusRegister2 & kSecurityLocks));
            return std::nullopt;
        }
        c.statusRegister = s1;
        c.statusRegister2 = s2;
        c.volatileStatus = false;
        // SRP1 with SRP0 is the permanent lock.
        if ((s1 & kSrp0) && (s2 & kSrp1)) c.protectionLocked = true;
        return std::nullopt;
    }
};
}  // namespace

const ChipModel& spiFlashModel() {
    static const SpiFlashModel m;
    return m;
}

}  // namespace brenvo::vprog
