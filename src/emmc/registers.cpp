/*
 * Decodes the 16-byte CID and CSD registers, kept least significant byte first, and the 512-byte
 * EXT_CSD, and works out sizes and flags from them. Every field is read or written by bit number
 * through bits and setBits, so each decoder names JEDEC or SD field positions directly. fromWire
 * and toWire reverse the byte order between wire and stored form, and the CRC7 helpers use toWire
 * so that the CRC byte, stored byte 0, is both left out of the sum and holds it. derive and
 * groupSizes prefer EXT_CSD values and turn to the CSD where EXT_CSD gives no answer.
 */
#include "emmc/registers.h"

namespace brenvo::emmc {

// Walks from bit hi down to lo, shifting each bit in, so bit hi becomes the most significant bit
// of the result; counting b from hi + 1 with a post-decrement lets lo be 0 without unsigned wrap.
// Example: bits(c, 127, 120) returns stored byte 15 unchanged.
uint64_t bits(const Reg16& r, unsigned hi, unsigned lo) {
    uint64_t v = 0;
    for (unsigned b = hi + 1; b-- > lo;) v = (v << 1) | ((r[b / 8] >> (b % 8)) & 1u);
    return v;
}

// Bit (b - lo) of value goes to register bit b; value bits above hi - lo are ignored, and register
// bits outside hi..lo are left as they were.
void setBits(Reg16& r, unsigned hi, unsigned lo, uint64_t value) {
    for (unsigned b = lo; b <= hi; ++b) {
        const uint8_t mask = uint8_t(1u << (b % 8));
        if ((value >> (b - lo)) & 1u)
            r[b / 8] |= mask;
        else
            r[b / 8] &= uint8_t(~mask);
    }
}

// Wire byte 0 carries bits 127..120, so it lands in stored byte 15; toWire undoes this exactly.
Reg16 fromWire(std::span<const uint8_t, 16> wire) {
    Reg16 r{};
    for (size_t i = 0; i < 16; ++i) r[i] = wire[15 - i];
    return r;
}

Reg16 toWire(const Reg16& r) {
    Reg16 w{};
    for (size_t i = 0; i < 16; ++i) w[i] = r[15 - i];
    return w;
}

// Bit-serial: the feedback bit is crc bit 6 XOR the next input bit, the register shifts left and
// is kept to seven bits, and 0x09 (x^3 + 1) is XORed in when the feedback bit is set.
uint8_t crc7(std::span<const uint8_t> bytes) {
    uint8_t crc = 0;
    for (uint8_t byte : bytes)
        for (int i = 7; i >= 0; --i) {
            const bool top = ((crc >> 6) & 1u) ^ ((byte >> i) & 1u);
            crc = uint8_t((crc << 1) & 0x7F);
            if (top) crc ^= 0x09;
        }
    return crc;
}

uint8_t registerCrc7(const Reg16& r) {
    // In wire order stored byte 0 comes last, so the first 15 wire bytes are the register without
    // its CRC byte.
    const Reg16 w = toWire(r);
    return crc7(std::span<const uint8_t>(w.data(), 15));
}

// The CRC covers every other byte, so this must run after the last field change; bit 0 is the end
// bit, always 1.
void sealCrc7(Reg16& r) { r[0] = uint8_t(registerCrc7(r) << 1 | 1); }

// Bit 0 of byte 0 is shifted away, so a cleared end bit alone never fails the check.
bool crc7Matches(const Reg16& r) { return (r[0] >> 1) == registerCrc7(r); }

EmmcCid decodeEmmcCid(const Reg16& c) {
    EmmcCid d;
    d.mid = uint8_t(bits(c, 127, 120));
    d.cbx = uint8_t(bits(c, 113, 112));
    d.oid = uint8_t(bits(c, 111, 104));
    for (unsigned i = 0; i < 6; ++i) d.pnm += char(bits(c, 103 - 8 * i, 96 - 8 * i));
    d.prv = uint8_t(bits(c, 55, 48));
    d.psn = uint32_t(bits(c, 47, 16));
    d.mdt = uint8_t(bits(c, 15, 8));
    return d;
}

// Month is the high nibble, year offset the low one. Example: mdt 0x3A with revision 8 gives month
// 3, year 2013 + 10 = 2023; with revision 4 the same byte gives 2007. Nibbles 13 to 15 always
// count from 1997.
MonthYear emmcDate(uint8_t mdt, uint8_t rev) {
    const unsigned y = mdt & 0x0F;
    return {unsigned(mdt >> 4), (y < 13 && rev > 4 ? 2013u : 1997u) + y};
}

Csd decodeCsd(const Reg16& c) {
    Csd d;
    d.structure = unsigned(bits(c, 127, 126));
    d.specVers = unsigned(bits(c, 125, 122));
    d.tranSpeed = unsigned(bits(c, 103, 96));
    d.ccc = unsigned(bits(c, 95, 84));
    d.readBlLen = unsigned(bits(c, 83, 80));
    d.dsrImp = unsigned(bits(c, 76, 76));
    d.cSize = unsigned(bits(c, 73, 62));
    d.cSizeMult = unsigned(bits(c, 49, 47));
    d.eraseGrpSize = unsigned(bits(c, 46, 42));
    d.eraseGrpMult = unsigned(bits(c, 41, 37));
    d.wpGrpSize = unsigned(bits(c, 36, 32));
    d.wpGrpEnable = unsigned(bits(c, 31, 31));
    d.writeBlLen = unsigned(bits(c, 25, 22));
    d.permWriteProtect = unsigned(bits(c, 13, 13));
    d.tmpWriteProtect = unsigned(bits(c, 12, 12));
    return d;
}

// Bits 2..0 pick the unit, bits 6..3 the multiplier in tenths. Example: 0x32 gives unit 2 (10000
// kHz) and multiplier index 6 (26), so 10000 × 26 / 10 = 26000 kHz. Units 4 to 7 give 0.
uint32_t tranSpeedKHz(unsigned t) {
    static constexpr uint32_t kUnitKHz[] = {100, 1000, 10000, 100000};
    static constexpr uint32_t kTenths[] = {0, 10, 12, 13, 15, 20, 26, 30, 35, 40, 45, 52, 55, 60, 70, 80};
    const unsigned unit = t & 7;
    if (unit > 3) return 0;
    return kUnitKHz[unit] * kTenths[(t >> 3) & 0x0F] / 10;
}

namespace {
constexpr uint64_t KiB = 1024;
// GP_SIZE_MULT of partition n is three little-endian bytes at 143 + 3n, in units of HC_WP_GRP_SIZE
// × HC_ERASE_GRP_SIZE × 512 KiB. Example: mult 2, WP 16, erase 1 gives 16 MiB; any zero factor
// gives 0.
uint64_t gppSize(const ExtCsd& e, unsigned n) {
    const size_t at = ext::GpSizeMult + 3 * n;
    const uint64_t mult = uint64_t(e[at]) | uint64_t(e[at + 1]) << 8 | uint64_t(e[at + 2]) << 16;
    return mult * e[ext::HcWpGrpSize] * e[ext::HcEraseGrpSize] * 512 * KiB;
}
}  // namespace

Derived derive(const Registers& r) {
    const ExtCsd& e = r.ext;
    Derived d;
    // BOOT_SIZE_MULT and RPMB_SIZE_MULT count 128 KiB units; a value of 4 means 512 KiB.
    d.boot = uint64_t(e[ext::BootSizeMult]) * 128 * KiB;
    d.rpmb = uint64_t(e[ext::RpmbSizeMult]) * 128 * KiB;
    for (unsigned n = 0; n < 4; ++n) d.gpp[n] = gppSize(e, n);
    const uint64_t secCount = uint64_t(e[ext::SecCount]) | uint64_t(e[ext::SecCount + 1]) << 8 |
                              uint64_t(e[ext::SecCount + 2]) << 16 | uint64_t(e[ext::SecCount + 3]) << 24;
    // Without a CSD the EXT_CSD is all there is to go by.
    const Csd csd = r.csd ? decodeCsd(*r.csd) : Csd{.cSize = kSectorCSize};
    // C_SIZE all ones means the size is in SEC_COUNT sectors of 512 bytes. Otherwise size =
    // (C_SIZE + 1) × 2^(C_SIZE_MULT + 2) × 2^READ_BL_LEN; C_SIZE 3, MULT 7, READ_BL_LEN 9 gives 4
    // × 512 × 512 = 1 MiB.
    if (csd.cSize == kSectorCSize) {
        d.user = secCount * 512;
        d.userFromSecCount = true;
    } else {
        d.user = uint64_t(csd.cSize + 1) << (csd.cSizeMult + 2) << csd.readBlLen;
    }
    d.erased = (e[ext::ErasedMemCont] & 1) ? 0xFF : 0x00;
    d.reliableWrite = e[ext::WrRelParam] & 0x10;
    d.passwordFeatures = !(e[ext::UserWp] & 0x80);
    d.sectorAddressed = r.ocr & (1u << 30);
    d.locked = r.cardStatus & (1u << 25);
    d.deviceType = e[ext::DeviceType];
    // STROBE_SUPPORT is read only at EXT_CSD revision 8 and above; older revisions report 0.
    d.strobe = e[ext::ExtCsdRev] < 8 ? 0 : e[ext::StrobeSupport];
    return d;
}

// Uses the EXT_CSD sizes only when both are non-zero; otherwise it marks fellBack and falls
// through to the CSD. With no CSD both sizes stay 0. CSD example: ERASE_GRP_SIZE 31, MULT 31 gives
// 32 × 32 × 512 = 512 KiB per erase group.
GroupSizes groupSizes(const Registers& r, bool useHighCapacity) {
    GroupSizes g;
    const ExtCsd& e = r.ext;
    if (useHighCapacity) {
        if (e[ext::HcWpGrpSize] && e[ext::HcEraseGrpSize]) {
            g.erase = uint64_t(e[ext::HcEraseGrpSize]) * 512 * KiB;
            g.writeProtect = uint64_t(e[ext::HcWpGrpSize]) * g.erase;
            g.highCapacity = true;
            return g;
        }
        g.fellBack = true;
    }
    if (!r.csd) return g;
    const Csd c = decodeCsd(*r.csd);
    g.erase = uint64_t(c.eraseGrpSize + 1) * (c.eraseGrpMult + 1) * 512;
    g.writeProtect = uint64_t(c.wpGrpSize + 1) * g.erase;
    return g;
}

// The SD MDT is 12 bits: the upper eight count years from 2000, the lower four give the month;
// 0x171 is January 2023.
SdCid decodeSdCid(const Reg16& c) {
    SdCid d;
    d.mid = uint8_t(bits(c, 127, 120));
    d.oid = {char(bits(c, 119, 112)), char(bits(c, 111, 104))};
    for (unsigned i = 0; i < 5; ++i) d.pnm += char(bits(c, 103 - 8 * i, 96 - 8 * i));
    d.prv = uint8_t(bits(c, 63, 56));
    d.psn = uint32_t(bits(c, 55, 24));
    const unsigned mdt = unsigned(bits(c, 19, 8));
    d.year = 2000 + (mdt >> 4);
    d.month = mdt & 0x0F;
    return d;
}

// Structure 1 reads a 22-bit C_SIZE in 512 KiB units (C_SIZE 15 gives 8 MiB); any other structure
// uses the eMMC CSD decoder, whose size fields match the version 1 layout.
SdCsd decodeSdCsd(const Reg16& c) {
    SdCsd d;
    d.structure = unsigned(bits(c, 127, 126));
    d.readBlLen = unsigned(bits(c, 83, 80));
    if (d.structure == 1) {
        d.capacity = (bits(c, 69, 48) + 1) * 512 * KiB;
    } else {
        const Csd v1 = decodeCsd(c);
        d.capacity = uint64_t(v1.cSize + 1) << (v1.cSizeMult + 2) << v1.readBlLen;
    }
    d.wpGrpEnable = unsigned(bits(c, 31, 31));
    d.permWriteProtect = unsigned(bits(c, 13, 13));
    d.tmpWriteProtect = unsigned(bits(c, 12, 12));
    return d;
}

}  // namespace brenvo::emmc
