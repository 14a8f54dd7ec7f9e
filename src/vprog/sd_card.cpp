// The SD card side of the simulated eMMC model (docs/device-protocol.md,
// "SD cards"): SD registers consistent with the card's size, and the card
// commands the SD algorithm answers after it has brought the card up.
#include <algorithm>

#include "vprog/card_bits.h"
#include "vprog/emmc_device.h"

namespace brenvo::vprog {

namespace {

using cardbits::crc7;
using cardbits::put;

constexpr uint64_t KiB = 1024;


void seal(std::array<uint8_t, 16>& r) {
    std::array<uint8_t, 16> w{};
    for (size_t i = 0; i < 16; ++i) w[i] = r[15 - i];
    r[0] = uint8_t(crc7(w.data(), 15) << 1 | 1);
}

constexpr uint32_t kCheckPattern = 0x1AA;

}  // namespace

uint8_t EmmcDevice::sdCardType() const {
    switch (cfg_.sd) {
        case SdKind::V1: return 0;
        case SdKind::V2Standard: return 1;
        default: return 2;
    }
}

// The size a card reports is what its CSD can say: layout 2.0 counts
// 512 KiB units, layout 1.0 (C_SIZE + 1) × 2^(C_SIZE_MULT + 2) blocks of
// 2^READ_BL_LEN bytes. The card's User area is that size, rounded down.
void EmmcDevice::buildSdRegisters() {
    cid_.fill(0);
    put(cid_, 127, 120, 0x03);
    put(cid_, 119, 104, uint64_t('B') << 8 | 'V');
    const char pnm[] = "VSD01";
    for (unsigned i = 0; i < 5; ++i) put(cid_, 103 - 8 * i, 96 - 8 * i, uint8_t(pnm[i]));
    put(cid_, 63, 56, 0x10);
    put(cid_, 55, 24, cfg_.serial);
    put(cid_, 19, 8, 0x123);  // March 2018
    seal(cid_);

    csd_.fill(0);
    put(csd_, 119, 112, 0x0E);  // TAAC
    put(csd_, 103, 96, 0x32);   // TRAN_SPEED 25 MHz
    put(csd_, 95, 84, 0x5B5);   // CCC
    put(csd_, 46, 46, 1);       // ERASE_BLK_EN: 512-byte erase units
    put(csd_, 45, 39, 0x7F);    // SECTOR_SIZE
    put(csd_, 28, 26, 2);       // R2W_FACTOR
    put(csd_, 25, 22, 9);       // WRITE_BL_LEN
    if (cfg_.sd == SdKind::V2High) {
        const uint64_t units = std::max<uint64_t>(1, std::min<uint64_t>(cfg_.userBytes / (512 * KiB), 1ull << 22));
        cfg_.userBytes = units * 512 * KiB;
        put(csd_, 127, 126, 1);
        put(csd_, 83, 80, 9);
        put(csd_, 69, 48, units - 1);
    } else {
        // The smallest block length and multiplier whose C_SIZE fits 12 bits.
        unsigned bl = 9, mult = 0;
        auto unit = [&] { return uint64_t(1) << (mult + 2) << bl; };
        while (cfg_.userBytes / unit() > 4096 && !(bl == 11 && mult == 7)) {
            if (mult < 7) {
                ++mult;
            } else {
                ++bl;
                mult = 0;
            }
        }
        const uint64_t count = std::clamp<uint64_t>(cfg_.userBytes / unit(), 1, 4096);
        cfg_.userBytes = count * unit();
        put(csd_, 83, 80, bl);
        put(csd_, 73, 62, count - 1);
        put(csd_, 49, 47, mult);
    }
    seal(csd_);
    ext_.fill(0);
}

bool EmmcDevice::sdCommand(unsigned index, uint32_t arg, uint32_t& out) {
    const bool app = sdAppCommand_;
    sdAppCommand_ = false;
    out = 0;
    switch (index) {
        case 8:
            if (cfg_.sd == SdKind::V1) return false;
            out = arg & 0xFFF;  // voltage range and check pattern echoed
            return (arg & 0xFF) == (kCheckPattern & 0xFF);
        case 55:
            sdAppCommand_ = true;
            out = status();
            return true;
        case 41:
            if (!app) break;
            out = ++sdAcmd41_ >= 2 ? 0 : 1;
            return true;
        case 58: out = ocr(); return true;
        case 13:
            if ((arg >> 16) != kSdRca) return false;
            out = takeStatus();
            return true;
        case 16:
            if (arg != 512) status_ |= r1::IllegalCommand;
            out = status();
            return true;
        case 1: return false;
        default: break;
    }
    status_ |= r1::IllegalCommand;
    out = status();
    return true;
}

bool EmmcDevice::sdErase(uint64_t start, uint64_t end) {
    AreaFile* a = area(0);
    if (!a || end < start || end >= a->size()) {
        status_ |= r1::OutOfRange;
        return false;
    }
    const uint64_t from = start / 512 * 512, to = (end / 512 + 1) * 512;
    return a->erase(from, std::min(to, a->size()) - from);
}

}  // namespace brenvo::vprog
