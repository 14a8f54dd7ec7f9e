// The built-in serial algorithms: placement, increment, time and random
// values, and the checks made before any of them runs.
#include <gtest/gtest.h>

#include "serial/generate.h"
#include "serial/serial_settings.h"

namespace brenvo::serial {
namespace {

// Sets only the fields the increment cases vary; everything else comes from defaultSettings.
SerialSettings increment(std::string value, uint32_t length, bool ascii, bool decimal, bool fromHigh, int32_t step = 1) {
    SerialSettings s = defaultSettings();
    s.value = std::move(value);
    s.length = length;
    s.ascii = ascii;
    s.decimal = decimal;
    s.fromHigh = fromHigh;
    s.step = step;
    return s;
}

std::vector<uint8_t> bytesOf(std::string_view t) { return {t.begin(), t.end()}; }

TEST(SerialIncrement, PlacesAndAdvancesAsTheTableSays) {
    // Each case gives the bytes written for the starting value, the bytes for the value one step
    // later, and the text kept as the next value. A binary value takes two hex digits per byte.
    // With fromHigh false the bytes are reversed, so ASCII 0001 is written 1000 and binary 0001 as
    // 01 00. The next text drops leading zeros (0001 plus 1 keeps 2, zero is kept as an empty
    // text). A wrap past the field keeps its full width: FFFF plus 1 in two bytes gives 0000, and
    // 0 minus 1 gives FFFF. Lowercase hex is accepted and comes back uppercase.
    struct Case {
        SerialSettings s;
        std::vector<uint8_t> first, second;
        std::string nextText;
    } cases[] = {
        {increment("0001", 4, true, true, true), bytesOf("0001"), bytesOf("0002"), "2"},
        {increment("0001", 4, true, true, false), bytesOf("1000"), bytesOf("2000"), "2"},
        {increment("0001", 2, false, false, true), {0x00, 0x01}, {0x00, 0x02}, "2"},
        {increment("0001", 2, false, false, false), {0x01, 0x00}, {0x02, 0x00}, "2"},
        {increment("FFFF", 2, false, false, true), {0xFF, 0xFF}, {0x00, 0x00}, "0000"},
        {increment("0099", 2, false, true, true), {0x00, 0x99}, {0x01, 0x00}, "100"},   // packed BCD
        {increment("9999", 4, true, true, true), bytesOf("9999"), bytesOf("0000"), "0000"},
        {increment("0a", 1, false, false, true), {0x0A}, {0x0B}, "B"},
        {increment("0A", 1, false, false, true), {0x0A}, {0x0B}, "B"},
        // Signed steps borrow: across zero (wrapping round the digits) and across a digit.
        {increment("0001", 2, false, false, true, -1), {0x00, 0x01}, {0x00, 0x00}, ""},
        {increment("0", 2, false, false, true, -1), {0x00, 0x00}, {0xFF, 0xFF}, "FFFF"},
        {increment("100000000", 9, true, true, true, -1), bytesOf("100000000"), bytesOf("099999999"), "99999999"},
        {increment("1000", 4, true, true, true, -2), bytesOf("1000"), bytesOf("0998"), "998"},
    };
    RandomWords r(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s.value + " step " + std::to_string(c.s.step));
        auto g1 = generate(c.s, {}, r);
        ASSERT_TRUE(g1);
        EXPECT_EQ(g1->bytes, c.first);
        // recorded is the value as it was given, before it is placed into bytes.
        EXPECT_EQ(g1->recorded, c.s.value);
        EXPECT_EQ(g1->nextValue, c.nextText);
        SerialSettings s2 = c.s;
        // Feeding nextValue back in checks that the kept text produces the second bytes.
        s2.value = g1->nextValue;
        auto g2 = generate(s2, {}, r);
        ASSERT_TRUE(g2);
        EXPECT_EQ(g2->bytes, c.second);
    }
}

// A carry passes from one eight-digit group into the next: 99999999 plus 1 becomes nine digits,
// and 199999999 plus 1 gives 200000000.
TEST(SerialIncrement, DecimalCarriesAcrossEightDigitWords) {
    EXPECT_EQ(incrementValue("99999999", 1, true, true, 9), "100000000");
    EXPECT_EQ(incrementValue("199999999", 1, true, true, 9), "200000000");
    
    EXPECT_EQ(incrementValue("12", 1, true, true, 4), "13");
    // A letter in a decimal value makes incrementValue return nothing instead of a number.
    EXPECT_FALSE(incrementValue("1A", 1, true, true, 4));  // not decimal
}

// Time text is the date and hours:minutes, with the seconds dropped. Format 0 writes only that.
// Format 1 writes the date and a five-digit counter, and its next text loses leading zeros (00007
// gives 8). Format 2 appends the counter after the time. The length written always equals
// effectiveLength for that format.
TEST(SerialTime, FormatsGiveTheirTextAndCounter) {
    const LocalTime now{2026, 3, 7, 9, 5, 41};
    SerialSettings s = defaultSettings();
    s.algorithm = uint8_t(Algorithm::Time);
    RandomWords r(7);
    struct Case {
        uint8_t format;
        std::string value;
        std::string text, next;
    } cases[] = {
        {0, "", "2026-03-07 09:05", ""},
        {1, "00007", "2026-03-07 00007", "8"},
        {1, "99999", "2026-03-07 99999", "00000"},  // the sum keeps its last five digits
        {2, "12345678", "2026-03-07 09:0512345678", "12345679"},
    };
    for (const auto& c : cases) {
        s.timeFormat = c.format;
        s.value = c.value;
        auto g = generate(s, now, r);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->recorded, c.text);
        EXPECT_EQ(std::string(g->bytes.begin(), g->bytes.end()), c.text);
        EXPECT_EQ(g->nextValue, c.next);
        EXPECT_EQ(effectiveLength(s), c.text.size());
    }
    // Format 3 appends 16 random hex digits after the time, giving 32 characters.
    s.timeFormat = 3;
    auto g = generate(s, now, r);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->recorded.size(), 32u);
    EXPECT_EQ(g->recorded.substr(0, 16), "2026-03-07 09:05");
    EXPECT_EQ(g->recorded.find_first_not_of("0123456789ABCDEF", 16), std::string::npos);
}

// Binary random writes length bytes and records them as two hex digits each, so 32 bytes give 64
// characters. ASCII random records 32 characters and writes only the first length of them, here 5.
TEST(SerialRandom, BinaryAndAsciiUseTheirLength) {
    SerialSettings s = defaultSettings();
    s.algorithm = uint8_t(Algorithm::Random);
    RandomWords r(3);
    s.length = 32;
    auto bin = generate(s, {}, r);
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->bytes.size(), 32u);
    EXPECT_EQ(bin->recorded.size(), 64u);
    s.ascii = true;
    s.length = 5;
    auto asc = generate(s, {}, r);
    ASSERT_TRUE(asc);
    EXPECT_EQ(asc->recorded.size(), 32u);
    EXPECT_EQ(std::string(asc->bytes.begin(), asc->bytes.end()), asc->recorded.substr(0, 5));
    // A second draw from the same generator must give a different text.
    EXPECT_NE(generate(s, {}, r)->recorded, asc->recorded);
}

TEST(SerialValidation, RefusesWhatCannotBeWritten) {
    // Area 0 holds 1024 bytes, area 1 holds 256 and area 2 none, so a serial in area 2 never fits.
    const AreaSizes sizes{1024, 256, 0};
    // Every case starts from defaults with a length of 4 and changes one thing.
    auto with = [](auto change) {
        SerialSettings s = defaultSettings();
        s.length = 4;
        change(s);
        return s;
    };
    // Start 1020 plus 4 bytes ends exactly at 1024 and fits, while 1021 does not. A start whose
    // end would pass 2^32 is refused rather than wrapped. Area 3 holds 8 bytes: 0 plus 8 fits and
    // 4 plus 5 does not. A binary value may have 2L hex digits, whereas ASCII text may have at
    // most L characters.
    struct Case {
        const char* what;
        SerialSettings s;
        const char* text;  // English, nullptr = accepted
    } cases[] = {
        {"fits the code area", with([](SerialSettings& s) { s.start = 1020; }), nullptr},
        {"past the code area", with([](SerialSettings& s) { s.start = 1021; }), "Serials  addresses over storage size!"},
        {"start near 4 GiB", with([](SerialSettings& s) { s.start = 0xFFFFFFFE; }), "Serials  addresses over storage size!"},
        {"no third area", with([](SerialSettings& s) { s.area = 2; }), "Serials  addresses over storage size!"},
        {"user ID 4+5", with([](SerialSettings& s) { s.area = 3, s.start = 4, s.length = 5, s.value = "1"; }),
         "Serials  addresses over storage size!"},
        {"user ID 0+8", with([](SerialSettings& s) { s.area = 3, s.length = 8; }), nullptr},
        {"area 4", with([](SerialSettings& s) { s.area = 4; }), "Format Error!"},
        {"algorithm 5", with([](SerialSettings& s) { s.algorithm = 5; }), "Format Error!"},
        {"length 33", with([](SerialSettings& s) { s.length = 33; }), "Restrict the length of the maximum value is 32 bytes !"},
        {"ASCII text longer than L", with([](SerialSettings& s) { s.ascii = true, s.value = "12345"; }),
         "The length of Original  can not greater than the max serials length! "},
        {"binary 2L digits", with([](SerialSettings& s) { s.value = "12345678"; }), nullptr},
        {"decimal letters", with([](SerialSettings& s) { s.decimal = true, s.value = "12A"; }),
         "The decimal format: the Original value can be 0-9 characters only!"},
        {"hex not hex", with([](SerialSettings& s) { s.value = "12G"; }),
         "The hexadecimal format: the Original value can be 0-9 and A-F characters only!"},
        {"time format 1, 6 digits", with([](SerialSettings& s) { s.algorithm = 1, s.timeFormat = 1, s.value = "123456"; }),
         "Time Format 1: the Original value length up to 5 bytes! "},
        {"time format 4", with([](SerialSettings& s) { s.algorithm = 1, s.timeFormat = 4; }), "Time Format Error!"},
    };
    // An accepted case yields no message; a refused one must begin with the expected English text.
    for (const auto& c : cases) {
        auto r = validate(c.s, sizes);
        if (c.text == nullptr)
            EXPECT_FALSE(r) << c.what << ": " << r->en;
        else
            EXPECT_TRUE(r && std::string(r->en).rfind(c.text, 0) == 0) << c.what;
    }
}

TEST(SerialSettingsBlock, RoundTripsByteForByte) {
    SettingsBytes b{};
    // A pattern through every byte, so that a field read from or written to the wrong offset shows
    // up as a difference.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + 3);
    // Texts must be terminated inside their fields for a byte-exact rewrite.
    b[36 + 129] = 0, b[166 + 99] = 0, b[266 + 99] = 0;
    // These single bytes are set to 1 so that they too come back unchanged.
    for (size_t i : {24, 25, 32, 34}) b[i] = 1;
    EXPECT_EQ(encodeSettings(decodeSettings(b)), b);

    // All-zero bytes decode to a length of 8, a value of 0001 and a step of 1.
    const SerialSettings fresh = decodeSettings(SettingsBytes{});
    EXPECT_EQ(fresh.length, 8u);
    EXPECT_EQ(fresh.value, "0001");
    EXPECT_EQ(fresh.step, 1);
    SerialSettings s = fresh;
    s.step = -5;
    s.start = 0x12345678;
    s.recordPath = "/tmp/r.txt";
    const auto bytes = encodeSettings(s);
    // The step -5 is stored from byte 28, whose byte is 0xFB, the low byte of -5 in two's
    // complement; start is little-endian from byte 20, so 0x78 comes first.
    EXPECT_EQ(bytes[28], 0xFB);
    EXPECT_EQ(bytes[20], 0x78);
    EXPECT_EQ(decodeSettings(bytes), s);
}

TEST(SerialRecord, LineFormat) {
    // A failure is tagged ERROR, every date and time field is zero-padded, and each line ends with
    // CR LF.
    EXPECT_EQ(recordLine("0001", false, {2026, 12, 4, 8, 3, 9}), "SERIAL:0001  --->Succeeded at 2026-12-04 08:03:09\r\n");
    EXPECT_EQ(recordLine("", true, {2026, 1, 2, 3, 4, 5}), "SERIAL:  --->ERROR at 2026-01-02 03:04:05\r\n");
}

}  // namespace
}  // namespace brenvo::serial
