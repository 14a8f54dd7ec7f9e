/*
 * Checks the Intel HEX reader against a sink that records every stored byte by address, and the
 * writer against its exact output text. The reader adds the upper address from type 04 (shifted by
 * 16) or type 02 (shifted by 4) to each record's offset, skips start-address records and stops at
 * the end record. It tolerates case, CR LF, leading blanks and ';' comments. Lines it passes over
 * become notes with their line numbers. A damaged record fails with a numbered code and its line.
 * The writer emits 16-byte records with CR LF, an upper-address record where a 64 KiB page starts,
 * and a final end record.
 */
#include "buffers/hex_format.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace brenvo::buffers {
namespace {

using Bytes = std::vector<uint8_t>;

// Collects what a reader stores, byte by byte.
struct Collect final : ByteSink {
    // Keyed by absolute address, so the check sees where each byte landed, not the order or
    // grouping of the calls. A second store to the same address overwrites the first.
    std::map<uint64_t, uint8_t> bytes;
    void store(uint64_t address, const uint8_t* b, size_t n) override {
        for (size_t i = 0; i < n; ++i) bytes[address + i] = b[i];
    }
};

// Writes the bytes of s from address 0 and returns the full text, end record included.
std::string hexOf(std::string_view s) {
    StringOutput out;
    hex::Writer w(out);
    w.data(0, Bytes(s.begin(), s.end()));
    w.end();
    return out.text;
}

// Linear: upper 003F gives 0x3F0000 + 0. Segment: upper 1000 times 16 gives 0x10000, plus offset 4
// gives 0x10004.
TEST(HexRead, AddressesAndRecordTypes) {
    const struct {
        const char* what;
        std::string text;
        std::map<uint64_t, uint8_t> expected;
    } cases[] = {
        {"no extension record", ":03001000010203E7\n:00000001FF\n", {{0x10, 1}, {0x11, 2}, {0x12, 3}}},
        {"linear upper address", ":02000004003FBB\n:0100000055AA\n:00000001FF\n", {{0x3F0000, 0x55}}},
        {"segment upper address", ":020000021000EC\n:0100040055A6\n:00000001FF\n", {{0x10004, 0x55}}},
        {"start addresses skipped", ":0400000300001000E9\n:04000005000010E007\n:0100000055AA\n", {{0, 0x55}}},
        {"nothing after the end record", ":0100000055AA\n:00000001FF\n:0100010066???\n", {{0, 0x55}}},
        {"lower case, CR LF, comments, blanks",
         "; made by hand\r\n\r\n  :0100000055aa  ; first\r\n\t:01000100aa54\r\n", {{0, 0x55}, {1, 0xAA}}},
        {"no final line end", ":0100000055AA", {{0, 0x55}}},
        {"lines without a colon are skipped", "garbage\n:0100000055AA\n", {{0, 0x55}}},
    };
    for (const auto& c : cases) {
        Collect sink;
        // read returns an optional failure that is empty on success; the cases include a damaged
        // record after the end record, which is never parsed.
        EXPECT_FALSE(hex::read(c.text, sink).has_value()) << c.what;
        EXPECT_EQ(sink.bytes, c.expected) << c.what;
    }
}

// What a reader passes over is noted with its line; a file without its end
// record shows it was cut short. A byte-order mark and blank lines are no news.
TEST(HexRead, NotesAndSignsOfACutShortFile) {
    using K = TextNote::Kind;
    const struct {
        const char* what;
        std::string text;
        std::vector<std::pair<K, size_t>> notes;
        std::map<uint64_t, uint8_t> expected;
    } cases[] = {
        {"whole", ":0100000055AA\n:00000001FF\n", {}, {{0, 0x55}}},
        {"byte-order mark before the extended address",
         "\xEF\xBB\xBF:020000040800F2\r\n:0100000055AA\r\n\r\n:00000001FF\r\n", {}, {{0x08000000, 0x55}}},
        {"no end record", ":0100000055AA\n:010001006698\n", {{K::CutShort, 2}}, {{0, 0x55}, {1, 0x66}}},
        {"a line that is not a record", ":0100000055AA\nhello\n:00000001FF\n", {{K::NotARecord, 2}}, {{0, 0x55}}},
        {"something after the end record", ":0100000055AA\n:00000001FF\n\n:0100010066???\n", {{K::AfterEnd, 4}},
         {{0, 0x55}}},
    };
    for (const auto& c : cases) {
        Collect sink;
        hex::ReadStats st;
        // The byte-order mark is skipped without a note, and the upper address 0800 places the
        // byte at 0x08000000.
        ASSERT_FALSE(hex::read(c.text, sink, &st).has_value()) << c.what;
        EXPECT_EQ(sink.bytes, c.expected) << c.what;
        std::vector<std::pair<K, size_t>> got;
        for (const auto& n : st.notes.notes) got.emplace_back(n.kind, n.line);
        EXPECT_EQ(got, c.notes) << c.what;
        // The file counts as cut short only when the first note is CutShort.
        EXPECT_EQ(st.notes.cutShort(), !c.notes.empty() && c.notes[0].first == K::CutShort) << c.what;
    }
    Collect sink;
    hex::ReadStats st;
    ASSERT_FALSE(hex::read(":0100000055AA\n", sink, &st).has_value());
    // message(1) gives the English text with the line number in front.
    EXPECT_EQ(st.notes.notes.at(0).message(1), "line 1: no end record (:00000001FF): the file may have been cut short");
    // A file of text lines keeps only the first few notes and counts the rest.
    std::string noisy = ":0100000055AA\n";
    for (int i = 0; i < 20; ++i) noisy += "text\n";
    ASSERT_FALSE(hex::read(noisy + ":00000001FF\n", sink, &st).has_value());
    // Twenty non-record lines keep kKept notes, and "more" counts the remaining 20 - kKept.
    EXPECT_EQ(st.notes.notes.size(), TextNotes::kKept);
    EXPECT_EQ(st.notes.more, 20 - TextNotes::kKept);
}

// The code names the first field that fails, in record order: 2 the count, 3 and 4 the two address
// bytes, 5 the type digits, 6 an unknown type, 7 a count over 128, 8 short or bad data, 9 a
// missing, partial or overlong checksum, 10 a wrong checksum, 11 and 12 a badly formed type 02 or
// type 04 record.
TEST(HexRead, ErrorsNameTheCodeAndTheLine) {
    const std::string good = ":0100000055AA\n";
    // 0x81 is 129 data bytes, one more than the reader accepts.
    const std::string bytes129 = ":81000000" + std::string(129 * 2, '0') + "7F\n";
    const struct {
        std::string record;
        int code;
    } cases[] = {
        {":G100000055AA", 2},
        {":01G0000055AA", 3},
        {":0100G00055AA", 4},
        {":010000G055AA", 5},
        {":0100000655A4", 6},
        {bytes129, 7},
        {":02000000550", 8},      // shorter than the count says
        {":0200000055G0AA", 8},   // a bad data digit
        {":0100000055", 9},       // no checksum
        {":0100000055A", 9},      // half a checksum
        {":0100000055AA00", 9},   // something after the checksum
        {":0100000055AB", 10},    // the wrong checksum
        {":02000102003FBC", 11},  // extended segment with an address
        {":03000004003F00BA", 12},  // extended linear with three bytes
        {":", 2},
    };
    for (const auto& c : cases) {
        Collect sink;
        const FileFailure f = hex::read(good + c.record + "\n" + good, sink);
        ASSERT_TRUE(f.has_value()) << c.record;
        EXPECT_EQ(f->code, c.code) << c.record;
        EXPECT_EQ(f->line, 2u) << c.record;
        EXPECT_STREQ(f->text.en, msg::FileFormat.en);
    }
    Collect sink;
    const auto f = hex::read(good + ":0100000055AB\n", sink);
    // The message shows the code in brackets, followed by the line.
    EXPECT_EQ(f->message(1), "File format error!...(10) line 2");
}

TEST(HexRead, AFileWithoutDataRecordsIsAnError) {
    // Empty text, lines without a colon, an end record alone, and an upper address followed by an
    // end record: none of them stores a byte.
    for (const char* text : {"", "no records here\n", ":00000001FF\n", ":02000004003FBB\n:00000001FF\n"}) {
        Collect sink;
        const auto f = hex::read(text, sink);
        ASSERT_TRUE(f.has_value()) << text;
        EXPECT_STREQ(f->text.en, msg::NoDataRecords.en) << text;
    }
}

// Sixteen bytes at 0 give an upper-address record for page 0, one full data record and the end
// record.
TEST(HexWrite, RecordsAndExtendedAddresses) {
    EXPECT_EQ(hexOf(std::string(16, '\xFF')),
              ":020000040000FA\r\n:10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\r\n:00000001FF\r\n");
    // Twenty bytes need a second record of 4 bytes at offset 0010.
    const std::string twenty = hexOf(std::string(20, '\xFF'));
    EXPECT_NE(twenty.find("\r\n:04001000FFFFFFFFF0\r\n:00000001FF\r\n"), std::string::npos) << twenty;

    StringOutput out;
    hex::Writer w(out);
    // 65552 is 65536 + 16 bytes, so the last 16 bytes fall in page 1.
    w.data(0, Bytes(65552, 0xFF));
    w.end();
    // Page 1 gets its own upper-address record, and the data after it restarts at offset 0000. 17
    // is the length of that record together with its CR LF.
    const size_t second = out.text.find(":020000040001F9\r\n");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(out.text.compare(second + 17, 9, ":10000000"), 0);
}

// Block a runs from 0x1FFF0 across 0x20000 after 16 bytes. Block b starts 8 bytes into page 5.
// Reading the text back must place every byte at the address it was written to.
TEST(HexWrite, BlocksStartAnywhereAndReadBackInPlace) {
    // A block that starts below a 64 KiB boundary and runs across it, then a
    // block under another upper address that does not start a page.
    Bytes a(40), b(5);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(0xA0 + i);
    StringOutput out;
    {
        hex::Writer w(out);
        w.data(0x1FFF0, a);
        w.data(0x50008, b);
        w.end();
    }
    Collect sink;
    ASSERT_FALSE(hex::read(out.text, sink).has_value()) << out.text;
    std::map<uint64_t, uint8_t> expected;
    for (size_t i = 0; i < a.size(); ++i) expected[0x1FFF0 + i] = a[i];
    for (size_t i = 0; i < b.size(); ++i) expected[0x50008 + i] = b[i];
    EXPECT_EQ(sink.bytes, expected);
    // Emitted before the first byte at 0x20000, in the middle of block a.
    EXPECT_NE(out.text.find(":020000040002F8\r\n"), std::string::npos);  // before 0x20000
    EXPECT_NE(out.text.find(":020000040005F5\r\n"), std::string::npos);  // before 0x50008
}

// words writes each input byte followed by a zero byte. Nine inputs at 0x10 become 18 bytes: 16
// fill the record at 0010, and the ninth pair, 09 00, goes to 0020.
TEST(HexWrite, WordsPutAZeroHighByteAfterEachByteAndKeepTheTail) {
    StringOutput out;
    {
        hex::Writer w(out);
        w.words(0x10, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
        w.end();
    }
    EXPECT_EQ(out.text,
              ":020000040000FA\r\n"
              ":1000100001000200030004000500060007000800BC\r\n"
              ":020020000900D5\r\n"
              ":00000001FF\r\n");
}

}  // namespace
}  // namespace brenvo::buffers
