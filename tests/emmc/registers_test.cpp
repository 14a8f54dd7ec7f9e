// Register decoding, derived sizes and the report lines, with register
// images built by hand field by field.
#include <algorithm>

#include <gtest/gtest.h>

#include "emmc/registers.h"
#include "emmc/report.h"

using namespace brenvo::emmc;

namespace {

// A CSD of a sector-addressed device (C_SIZE all ones) with the group fields given.
Reg16 csdWith(unsigned cSize, unsigned cSizeMult, unsigned readBlLen, unsigned eraseSize = 31, unsigned eraseMult = 31,
              unsigned wpSize = 15) {
    // Fields are placed by bit range, high bit first, with setBits(register, high, low, value).
    Reg16 c{};
    setBits(c, 127, 126, 3);
    setBits(c, 103, 96, 0x32);  // 26 MHz
    setBits(c, 95, 84, 0x8F5);
    setBits(c, 83, 80, readBlLen);
    setBits(c, 73, 62, cSize);
    setBits(c, 49, 47, cSizeMult);
    setBits(c, 46, 42, eraseSize);
    setBits(c, 41, 37, eraseMult);
    setBits(c, 36, 32, wpSize);
    setBits(c, 31, 31, 1);
    setBits(c, 25, 22, 9);
    // Sealing comes last, so the CRC covers every field set above.
    sealCrc7(c);
    return c;
}

Reg16 cidWith(uint8_t mid, const std::string& pnm, uint8_t mdt) {
    Reg16 c{};
    setBits(c, 127, 120, mid);
    // The six PNM characters go one byte each from bits 103..96 downwards, so pnm must have at
    // least six characters.
    for (unsigned i = 0; i < 6; ++i) setBits(c, 103 - 8 * i, 96 - 8 * i, uint8_t(pnm[i]));
    setBits(c, 47, 16, 0x12345678);
    setBits(c, 15, 8, mdt);
    sealCrc7(c);
    return c;
}

// SEC_COUNT is stored little-endian over four bytes; 15269888 is 0x00E90000, giving the bytes 00
// 00 E9 00.
void putSecCount(ExtCsd& e, uint32_t sectors) {
    for (int i = 0; i < 4; ++i) e[ext::SecCount + i] = uint8_t(sectors >> (8 * i));
}

// The match is on the whole line text, so the padding spaces in the expected strings count.
bool hasLine(const Report& r, const std::string& text) {
    return std::any_of(r.begin(), r.end(), [&](const ReportLine& l) { return l.text == text; });
}

}  // namespace

// These are the known CRC7 values for the frames of CMD0 and CMD17 with a zero argument.
TEST(EmmcRegisters, Crc7KnownAnswersAndSealing) {
    const uint8_t cmd0[] = {0x40, 0, 0, 0, 0};
    EXPECT_EQ(crc7(cmd0), 0x4A);
    const uint8_t cmd17[] = {0x51, 0, 0, 0, 0};
    EXPECT_EQ(crc7(cmd17), 0x2A);
    Reg16 csd = csdWith(kSectorCSize, 7, 9);
    EXPECT_TRUE(crc7Matches(csd));
    // Sealing also sets the end bit, bit 0 of the lowest byte.
    EXPECT_EQ(csd[0] & 1, 1);
    Reg16 broken = csd;
    broken[0] ^= 0x02;  // the stored CRC itself
    EXPECT_FALSE(crc7Matches(broken));
    broken = csd;
    broken[9] ^= 0x40;  // a field bit
    EXPECT_FALSE(crc7Matches(broken));
    // Bit 0 is not part of the comparison.
    broken = csd;
    broken[0] ^= 0x01;
    EXPECT_TRUE(crc7Matches(broken));
}

// Byte i on the wire lands in r[15 - i], so wire byte 0 holds bits 127..120 and wire byte 15 holds
// bits 7..0; toWire undoes this exactly.
TEST(EmmcRegisters, WireOrderIsReversed) {
    std::array<uint8_t, 16> wire{};
    for (size_t i = 0; i < 16; ++i) wire[i] = uint8_t(i);
    const Reg16 r = fromWire(wire);
    EXPECT_EQ(bits(r, 127, 120), 0u);   // first on the wire = top bits
    EXPECT_EQ(bits(r, 7, 0), 15u);
    EXPECT_EQ(toWire(r), wire);
}

// Every revision above 8 falls into "more than V5.1", up to 255.
TEST(EmmcRegisters, VersionNames) {
    const std::pair<uint8_t, const char*> cases[] = {{0, "MMC V4.0"}, {4, "Rev 1.4"},       {5, "MMC V4.41"},
                                                     {6, "MMC V4.5/4.51"}, {7, "MMC V5.0/5.01"}, {8, "MMC V5.1"},
                                                     {9, "more than V5.1"}, {255, "more than V5.1"}};
    for (auto [rev, name] : cases) EXPECT_EQ(versionName(rev), name) << int(rev);
}

// The high nibble of MDT is the month and the low nibble the year offset: 0x3A gives month 3 and
// offset 10, so 2013 + 10 = 2023 at revision 7; offset 13 or revision 4 uses the older base, 1997
// + 13 = 2010 and 1997 + 10 = 2007; 0xC0 gives month 12 and 2013 + 0.
TEST(EmmcRegisters, ManufacturingDates) {
    struct Case {
        uint8_t mdt, rev;
        unsigned month, year;
    } cases[] = {
        {0x3A, 7, 3, 2023},  // revision above 4, year nibble below 13: counted from 2013
        {0x3D, 7, 3, 2010},  // nibble 13: the old base
        {0x3A, 4, 3, 2007},  // revision 4: the old base
        {0xC0, 8, 12, 2013},
    };
    for (const auto& c : cases) {
        const MonthYear my = emmcDate(c.mdt, c.rev);
        EXPECT_EQ(my.month, c.month) << int(c.mdt);
        EXPECT_EQ(my.year, c.year) << int(c.mdt);
    }
    Reg16 sd{};
    // The SD CID date is 12 bits at 19..8, year then month: 0x123 is year 0x12 = 18, so 2018, and
    // month 3.
    setBits(sd, 19, 8, 0x123);
    const SdCid c = decodeSdCid(sd);
    EXPECT_EQ(c.month, 3u);
    EXPECT_EQ(c.year, 2018u);
}

// Values 1 to 10 are 10 % bands, 11 means the life time is exceeded, and values above that are
// reserved; the first band's text is padded with two spaces to the width of "90%-100%".
TEST(EmmcRegisters, LifeTimeTexts) {
    EXPECT_EQ(lifeTimeText(0, 1), "Not defined");
    EXPECT_EQ(lifeTimeText(1, 1), "0%-10% device life time used  ");
    EXPECT_EQ(lifeTimeText(10, 1), "90%-100% device life time used");
    EXPECT_EQ(lifeTimeText(11, 1), "Exceeded its maximum estimated device life time");
    // A reserved value gives the prefix with nothing after it.
    EXPECT_EQ(lifeTimeText(0x0E, 1), "Reserved: ");
}

TEST(EmmcRegisters, CidFields) {
    const EmmcCid c = decodeEmmcCid(cidWith(0x15, "8GTF4R", 0x3A));
    EXPECT_EQ(c.mid, 0x15);
    EXPECT_EQ(c.pnm, "8GTF4R");
    EXPECT_EQ(c.psn, 0x12345678u);
    EXPECT_EQ(c.mdt, 0x3A);
}

TEST(EmmcRegisters, DerivedSizes) {
    Registers r;
    r.csd = csdWith(kSectorCSize, 7, 9);
    putSecCount(r.ext, 15269888);  // a "8 GB" device
    r.ext[ext::BootSizeMult] = 32;
    r.ext[ext::RpmbSizeMult] = 32;
    r.ext[ext::HcWpGrpSize] = 16;
    r.ext[ext::HcEraseGrpSize] = 1;
    // GPP2 of 600 units of 16 × 512 KiB: above 4 GiB, so the product needs 64 bits.
    r.ext[ext::GpSizeMult + 3] = 600 & 0xFF;
    r.ext[ext::GpSizeMult + 4] = 600 >> 8;
    // With ErasedMemCont set, erased memory is expected to read as 0xFF.
    r.ext[ext::ErasedMemCont] = 1;
    r.ext[ext::UserWp] = 0x80;
    r.ocr = 0xC0FF8080;
    // Bit 25 of the card status is the locked flag, hence locked below.
    r.cardStatus = 1u << 25;
    const Derived d = derive(r);
    EXPECT_EQ(d.user, 15269888ull * 512);
    EXPECT_TRUE(d.userFromSecCount);
    // BootSizeMult 32 in 128 KiB units gives 4 MiB; RPMB uses the same unit.
    EXPECT_EQ(d.boot, 4ull << 20);
    EXPECT_EQ(d.rpmb, 4ull << 20);
    EXPECT_EQ(d.gpp[0], 0u);
    // Size = multiplier × HcWpGrpSize × HcEraseGrpSize × 512 KiB = 600 × 16 × 1 × 512 KiB, about
    // 4.7 GiB.
    EXPECT_EQ(d.gpp[1], 600ull * 16 * 512 * 1024);
    EXPECT_EQ(d.erased, 0xFF);
    EXPECT_FALSE(d.passwordFeatures);
    EXPECT_TRUE(d.sectorAddressed);
    EXPECT_TRUE(d.locked);

    // A byte-addressed device: the size comes from the CSD.
    r.csd = csdWith(4095 - 1, 7, 9);
    EXPECT_EQ(derive(r).user, 4095ull * 512 * 512);
    EXPECT_FALSE(derive(r).userFromSecCount);
}

TEST(EmmcRegisters, GroupSizes) {
    Registers r;
    r.csd = csdWith(kSectorCSize, 7, 9, 31, 31, 15);
    r.ext[ext::HcWpGrpSize] = 8;
    r.ext[ext::HcEraseGrpSize] = 2;
    // High-capacity sizes: erase = HcEraseGrpSize × 512 KiB = 1 MiB, and write protect =
    // HcWpGrpSize × erase = 8 MiB.
    const GroupSizes hc = groupSizes(r, true);
    EXPECT_TRUE(hc.highCapacity);
    EXPECT_EQ(hc.erase, 1ull << 20);
    EXPECT_EQ(hc.writeProtect, 8ull << 20);
    const GroupSizes legacy = groupSizes(r, false);
    // Legacy sizes come from the CSD: (ERASE_GRP_SIZE + 1) × (ERASE_GRP_MULT + 1) × 512 = 32 × 32
    // × 512, and write protect is (WP_GRP_SIZE + 1) = 16 erase groups.
    EXPECT_EQ(legacy.erase, 32ull * 32 * 512);
    EXPECT_EQ(legacy.writeProtect, 16 * legacy.erase);
    // A zero high-capacity erase size cannot be used, so the legacy sizes are taken and fellBack
    // is set.
    r.ext[ext::HcEraseGrpSize] = 0;
    const GroupSizes fallBack = groupSizes(r, true);
    EXPECT_TRUE(fallBack.fellBack);
    EXPECT_EQ(fallBack.erase, legacy.erase);
}

TEST(EmmcRegisters, SdCsdCapacity) {
    Reg16 v2{};
    setBits(v2, 127, 126, 1);
    // CSD version 2.0 counts (C_SIZE + 1) × 512 KiB: (15 + 1) × 512 KiB = 8 MiB.
    setBits(v2, 69, 48, 15);
    EXPECT_EQ(decodeSdCsd(v2).capacity, 8ull << 20);
    Reg16 v1{};
    setBits(v1, 83, 80, 9);
    // Version 1.0 uses the eMMC-style formula: (3839 + 1) × 2^(7 + 2) × 2^9.
    setBits(v1, 73, 62, 3839);
    setBits(v1, 49, 47, 7);
    EXPECT_EQ(decodeSdCsd(v1).capacity, 3840ull * 512 * 512);
}

TEST(EmmcReport, FromRegistersWithAndWithoutCid) {
    Registers r;
    r.cid = cidWith(0x15, "8GTF4R", 0x3A);
    r.csd = csdWith(kSectorCSize, 7, 9);
    putSecCount(r.ext, 15269888);
    r.ext[ext::BootSizeMult] = 32;
    r.ext[ext::RpmbSizeMult] = 32;
    r.ext[ext::ExtCsdRev] = 7;
    r.ext[ext::DeviceType] = 0x57;
    r.ext[ext::LifeTimeA] = 0x0E;
    // Without DeviceFacts the report comes from registers alone, so sections that need the device
    // are left out.
    const Report rep = emmcReport(r, std::nullopt, 1);
    // MID is printed in hex, so 0x15 shows as 15.
    EXPECT_TRUE(hasLine(rep, "      MID          : 15"));
    EXPECT_TRUE(hasLine(rep, "      PNM          : 8GTF4R"));
    EXPECT_TRUE(hasLine(rep, "      Product Date : 3-2023"));
    EXPECT_TRUE(hasLine(rep, "      Version      : MMC V5.0/5.01"));
    EXPECT_TRUE(hasLine(rep, "      Device life time Type A : Reserved: "));
    EXPECT_TRUE(hasLine(rep, "      BOOT1 SIZE   : 4096 KB"));
    EXPECT_TRUE(hasLine(rep, "      RPMB SIZE    : 4096 KB"));
    // 15269888 sectors × 512 bytes / 2^20 = 7456 MB.
    EXPECT_TRUE(hasLine(rep, "      USER SIZE    : 7456 MB"));
    // DeviceType 0x57 has bit 4 set, the HS200 1.8 V mode.
    EXPECT_TRUE(hasLine(rep, "      HS200 SDR      - 1.8V I/O        : YES"));
    // The CSD TRAN_SPEED byte 0x32 set in csdWith decodes to 26 MHz.
    EXPECT_TRUE(hasLine(rep, "      MAX_TRAN_SPEED    : 26.000 MHZ (Normal Mode)"));
    EXPECT_TRUE(hasLine(rep, "  <1> -- Production Info.and Device life time--"));
    // A report from files leaves out the sections that need the device.
    EXPECT_FALSE(hasLine(rep, "  <4> -- Write Protection --"));

    // With CID and CSD removed, the sizes still come from the ExtCsd, but the fields held only in
    // the CSD read as unknown.
    r.cid.reset();
    r.csd.reset();
    const Report bare = emmcReport(r, std::nullopt, 1);
    EXPECT_TRUE(hasLine(bare, "      ECSD file not include CID , manufacturing information is unknown"));
    EXPECT_TRUE(hasLine(bare, "      USER SIZE    : 7456 MB"));
    EXPECT_TRUE(hasLine(bare, "      MAX_READ_BL_LEN   : unkown"));

    DeviceFacts f;
    // Supplying DeviceFacts with group sizes turns on the device-only sections.
    f.groups = groupSizes(r, false);
    const Report dev = emmcReport(r, f, 1);
    EXPECT_TRUE(hasLine(dev, "  <4> -- Write Protection --"));
    EXPECT_TRUE(hasLine(dev, "      5 . RPMB Partition is Blank, not be Used."));
}
