#include "buffers/jedec_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvo::buffers {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(JedecRead, Fields) {
    Bytes fuses(8, 1);
    jedec::ReadInfo info;
    // Header text, a default, a fuse list with white space among the digits,
    // notes and unknown fields, the security fuse.
    ASSERT_FALSE(jedec::read("design GAL\r\n*N note * QP20 *QF8 \r\n *F0*L0 1 1\r\n0* X0 *G1*", fuses, &info));
    EXPECT_EQ(fuses, (Bytes{1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(info.security, true);
    EXPECT_EQ(info.pinCount, 20u);
    EXPECT_EQ(info.fuseCount, 8u);
    EXPECT_FALSE(info.fuseCountDiffers);

    ASSERT_FALSE(jedec::read("*QF9*L4 1*G0*", fuses, &info));
    EXPECT_EQ(fuses, (Bytes{1, 1, 0, 0, 1, 0, 0, 0}));  // fuses no field names keep their value
    EXPECT_EQ(info.security, false);
    EXPECT_TRUE(info.fuseCountDiffers);
}

TEST(JedecRead, Errors) {
    const struct {
        const char* text;
        const char* expected;
        size_t line;
    } cases[] = {
        {"*F0*L0 12*", msg::FileFormat.en, 1},
        {"*F0\n*L0 1\n*f1*", msg::FileFormat.en, 3},
        {"*F2*", msg::FileFormat.en, 1},
        {"*F0*L6 1\n11*", msg::FuseOutOfRange.en, 2},
        {"*L99999999999999999999 1*", msg::FileFormat.en, 1},
        {"*F0*L0 1*C0000*", msg::FuseChecksum.en, 1},
        {"no fields at all", msg::NoDataRecords.en, 0},
        {"*QF8*N only a note*", msg::NoDataRecords.en, 0},
    };
    for (const auto& c : cases) {
        Bytes fuses(8, 0);
        const auto f = jedec::read(c.text, fuses);
        ASSERT_TRUE(f.has_value()) << c.text;
        EXPECT_STREQ(f->text.en, c.expected) << c.text;
        EXPECT_EQ(f->line, c.line) << c.text;
    }
}

TEST(JedecWrite, GroupsOf32AndChecksums) {
    // 66 fuses, all 0: no L field for the first two groups, the short last
    // group always.
    StringOutput out;
    jedec::write(out, Bytes(66, 0), {"GAL", "Brenvo", "2026-01-02 03:04", 20, 0, {}});
    const std::string& t = out.text;
    EXPECT_EQ(t.substr(0, 3), "\x02\r\n");
    EXPECT_NE(t.find("Device    :    GAL\r\n"), std::string::npos);
    EXPECT_NE(t.find("Date      :    2026-01-02 03:04\r\n*QP20\r\n*QF0066\r\n*G0\r\n*F0\r\n"), std::string::npos);
    EXPECT_EQ(t.find("*L00000"), std::string::npos);
    EXPECT_EQ(t.find("*L00032"), std::string::npos);
    EXPECT_NE(t.find("*L00064 00\r\n*C0000\r\n*\x03"), std::string::npos) << t;
    // The transmission checksum covers STX to ETX.
    const size_t etx = t.find('\x03');
    unsigned sum = 0;
    for (size_t i = 0; i <= etx; ++i) sum += uint8_t(t[i]);
    char expected[8];
    std::snprintf(expected, sizeof expected, "%.4X", sum & 0xFFFF);
    EXPECT_EQ(t.substr(etx + 1), std::string(expected) + "\r\n");
}

TEST(JedecWrite, AGal16v8MapRoundTripsWithBothChecksums) {
    const auto gal = jedec::logicDevice(1);
    ASSERT_TRUE(gal);
    EXPECT_EQ(gal->fuses, 2194u);
    EXPECT_EQ(gal->pins, 20u);
    Bytes fuses(gal->fuses);
    for (size_t i = 0; i < fuses.size(); ++i) fuses[i] = uint8_t((i * 7 + i / 13) % 3 == 0);
    StringOutput out;
    // With the security fuse set: everything the writer knows comes back.
    jedec::write(out, fuses, {"GAL16V8@DIP20", "Brenvo", "2026-01-02 03:04", gal->pins, gal->fuses, true});
    EXPECT_NE(out.text.find("*G1\r\n"), std::string::npos);

    Bytes back(gal->fuses, 1);
    jedec::ReadInfo info;
    ASSERT_FALSE(jedec::read(out.text, back, &info)) << out.text;
    EXPECT_EQ(back, fuses);
    EXPECT_EQ(info.fuseCount, 2194u);
    EXPECT_EQ(info.pinCount, 20u);
    EXPECT_EQ(info.security, true);
    EXPECT_EQ(info.device, "GAL16V8@DIP20");
    EXPECT_EQ(jedec::fuseCountField(out.text), 2194u);

    // A flipped fuse breaks the fuse checksum; a changed header byte breaks the
    // transmission checksum.
    std::string damaged = out.text;
    const size_t l = damaged.find("*L00032 ");
    damaged[l + 8] = damaged[l + 8] == '0' ? '1' : '0';
    EXPECT_STREQ(jedec::read(damaged, back)->text.en, msg::FuseChecksum.en);
    damaged = out.text;
    damaged[damaged.find("GAL16V8") + 3] = '2';
    EXPECT_STREQ(jedec::read(damaged, back)->text.en, msg::TransmissionChecksum.en);
}

}  // namespace
}  // namespace brenvo::buffers
