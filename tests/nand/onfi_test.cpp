/*
 * Tests ONFI parameter page handling. copyOf builds one copy with the signature, the fields at
 * fixed offsets and a CRC over its first 254 bytes, and pageOf joins copies into a page. Parsing
 * is checked for field values, fallback to a later copy, each kind of refusal and CRC byte order,
 * and parsed values are applied to a geometry built from a catalogue record.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/le.h"
#include "nand/onfi.h"
#include "nand_fixtures.h"

namespace brenvo::nand {
namespace {

// A parameter page copy with the fields identification reads.
struct PageSpec {
    const char* maker = "MICRON      ";
    const char* model = "MT29F1G08ABAEAWP    ";
    uint8_t jedec = 0x2C;
    // Bits 1 to 4 are set; the expected lines list versions 2.2, 2.1, 2.0 and 1.0.
    uint16_t revisions = 0x001E;  // 1.0 .. 2.2
    uint16_t features = 0;
    uint32_t page = 2048, spare = 64, pagesPerBlock = 64, blocksPerLun = 1024;
    uint8_t luns = 1, bitsPerCell = 1, ecc = 4;
};

std::array<uint8_t, kParameterCopyBytes> copyOf(const PageSpec& s, bool bigEndianCrc = false) {
    std::array<uint8_t, kParameterCopyBytes> c{};
    std::memcpy(c.data(), "ONFI", 4);
    le::put16(c, 4, s.revisions);
    le::put16(c, 6, s.features);
    std::memcpy(&c[32], s.maker, 12);
    std::memcpy(&c[44], s.model, 20);
    c[64] = s.jedec;
    le::put32(c, 80, s.page);
    le::put16(c, 84, uint16_t(s.spare));
    le::put32(c, 92, s.pagesPerBlock);
    le::put32(c, 96, s.blocksPerLun);
    c[100] = s.luns;
    c[102] = s.bitsPerCell;
    c[112] = s.ecc;
    // The CRC covers bytes 0 to 253 and is stored in bytes 254 and 255, little-endian unless
    // bigEndianCrc is set.
    const uint16_t crc = onfiCrc16(std::span<const uint8_t>(c).first(254));
    if (bigEndianCrc) {
        c[254] = uint8_t(crc >> 8);
        c[255] = uint8_t(crc);
    } else {
        le::put16(c, 254, crc);
    }
    return c;
}

std::vector<uint8_t> pageOf(std::initializer_list<std::array<uint8_t, kParameterCopyBytes>> copies) {
    std::vector<uint8_t> p;
    for (const auto& c : copies) p.insert(p.end(), c.begin(), c.end());
    return p;
}

TEST(OnfiCrc, IsTheUnreflectedCrcWithTheOnfiSeed) {
    const std::string text = "123456789";
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(onfiCrc16({b, text.size()}), 0x2771);
    // With no reflection and no final XOR, the CRC appended high byte first
    // leaves a zero remainder.
    std::vector<uint8_t> data(b, b + text.size());
    const uint16_t crc = onfiCrc16(data);
    // Appending the CRC high byte first makes the CRC of the whole run 0.
    data.push_back(uint8_t(crc >> 8));
    data.push_back(uint8_t(crc));
    EXPECT_EQ(onfiCrc16(data), 0);
}

TEST(OnfiPage, ParsesTheFieldsOfAGoodCopy) {
    PageSpec s;
    // Feature bit 0 is the one that makes bus16() true below.
    s.features = 1;
    const auto page = pageOf({copyOf(s), copyOf(s)});
    const auto r = parseParameterPage(page, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.params.manufacturer, "MICRON");
    EXPECT_EQ(r.params.model, "MT29F1G08ABAEAWP");
    EXPECT_EQ(r.params.copy, 0u);
    EXPECT_TRUE(r.params.bus16());
    const std::vector<std::string> want{
        "    Device MFC : MICRON(2C)",  "  Device model : MT29F1G08ABAEAWP", "    supports ONFI version 2.2",
        "    supports ONFI version 2.1", "    supports ONFI version 2.0",      "    supports ONFI version 1.0",
        "    ECC correction :  4 bits/512B", "   CELL type : SLC"};
    EXPECT_EQ(onfiLines(r.params), want);
}

TEST(OnfiPage, BrokenCopyFallsBackToTheRedundantOne) {
    PageSpec s;
    auto broken = copyOf(s);
    broken[100] ^= 0x01;  // the LUN count changed after the CRC was made
    PageSpec second = s;
    // The second copy has a different block count, so 2048 in the result shows which copy was
    // used.
    second.blocksPerLun = 2048;
    const auto r = parseParameterPage(pageOf({broken, copyOf(second)}), false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.params.copy, 1u);
    EXPECT_EQ(r.params.blocksPerLun, 2048u);
}

TEST(OnfiPage, Refusals) {
    PageSpec s;
    auto bad = copyOf(s);
    bad[200] ^= 0xFF;
    auto unsigned_ = copyOf(s);
    unsigned_[0] = 'X';
    // 4 × 16384 = 65536 blocks, one more than a 16-bit number can hold.
    PageSpec tooMany = s;  // 4 LUNs of 16384 blocks do not fit 16-bit block numbers
    tooMany.luns = 4;
    tooMany.blocksPerLun = 16384;
    PageSpec oddPage = s;
    oddPage.page = 3000;
    PageSpec noPages = s;
    noPages.pagesPerBlock = 0;
    PageSpec bigSpare = s;
    bigSpare.spare = 4096;
    struct Case {
        const char* what;
        std::vector<uint8_t> page;
        OnfiError error;
    } cases[] = {
        {"both copies fail their CRC", pageOf({bad, bad}), OnfiError::Crc},
        {"no signature", pageOf({unsigned_, unsigned_}), OnfiError::NoSignature},
        {"short read", std::vector<uint8_t>(100, 0), OnfiError::NoSignature},
        {"too many blocks", pageOf({copyOf(tooMany)}), OnfiError::Structure},
        {"page not a power of two", pageOf({copyOf(oddPage)}), OnfiError::Structure},
        {"no pages per block", pageOf({copyOf(noPages)}), OnfiError::Structure},
        {"spare larger than page", pageOf({copyOf(bigSpare)}), OnfiError::Structure},
    };
    // Every case parses with the flag set to true, so the big-endian CRC reading is allowed and
    // CRC errors are still found.
    for (const auto& c : cases) EXPECT_EQ(parseParameterPage(c.page, true).error, c.error) << c.what;
}

TEST(OnfiPage, BigEndianCrcOnlyForSerialParts) {
    const auto page = pageOf({copyOf(PageSpec{}, true)});
    EXPECT_TRUE(parseParameterPage(page, true).ok());
    // The same page fails its CRC once the flag is false, so the stored CRC is then read
    // little-endian.
    EXPECT_EQ(parseParameterPage(page, false).error, OnfiError::Crc);
}

TEST(OnfiPage, AppliedToTheGeometry) {
    test::RecordSpec rs;
    rs.package = 0xEE000000;
    rs.blocksPerCe = 1;
    auto g = geometryFromRecord(test::nandRecord(rs));
    PageSpec s;
    s.page = 4096;
    s.spare = 224;
    s.pagesPerBlock = 128;
    s.blocksPerLun = 2048;
    s.luns = 2;
    s.features = 1;
    const auto r = parseParameterPage(pageOf({copyOf(s)}), false);
    ASSERT_TRUE(r.ok());
    const std::array<uint8_t, 5> id{0x2C, 0xDC, 0x90, 0xA6, 0x54};
    // Two LUNs of 2048 blocks give 4096 blocks on one CE. The name is the ONFI model with the
    // record's package suffix. Only the first 4 ID bytes count, read little-endian as 0xA690DC2C.
    // Device bytes are 4096 × 128 × (4096 + 224).
    applyParameters(g, r.params, id);
    EXPECT_EQ(g.name, "MT29F1G08ABAEAWP@BGA24 4x6");
    EXPECT_EQ(g.blocksPerCe, 4096);
    EXPECT_EQ(g.ceCount, 1);
    EXPECT_EQ(g.bus16, 1);
    EXPECT_EQ(g.addressMode, 3u);
    EXPECT_EQ(g.deviceId, 0xA690DC2Cu);
    EXPECT_EQ(g.idCount, 4u);
    EXPECT_EQ(g.driveStrengthStep, 1);
    EXPECT_EQ(g.deviceBytes, 4096ull * 128 * (4096 + 224));
}

}  // namespace
}  // namespace brenvo::nand
