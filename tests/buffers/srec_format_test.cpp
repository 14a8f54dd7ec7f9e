/*
 * Checks the S-record reader and writer against hand-written texts. srec::read passes each decoded
 * byte run to a ByteSink and returns a failure only when it rejects the text, so each test checks
 * both the empty result and the bytes collected. When given a ReadStats, the reader also records
 * notes about files that look cut short or hold lines that are not records. The writer test writes
 * the same data at each address width and reads the result back through the reader.
 */
#include "buffers/srec_format.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace brenvo::buffers {
namespace {

using Bytes = std::vector<uint8_t>;

// Keeps each stored byte under its own address in an ordered map, so a whole result compares in
// one EXPECT_EQ however the store calls were chunked; a repeated address keeps the last byte
// written.
struct Collect final : ByteSink {
    std::map<uint64_t, uint8_t> bytes;
    void store(uint64_t address, const uint8_t* b, size_t n) override {
        for (size_t i = 0; i < n; ++i) bytes[address + i] = b[i];
    }
};

TEST(SrecRead, AddressWidthsAndRecordTypes) {
    const struct {
        const char* what;
        std::string text;
        std::map<uint64_t, uint8_t> expected;
    } cases[] = {
        {"S1", "S0030000FC\nS1040010AA41\nS5030001FB\nS9030000FC\n", {{0x10, 0xAA}}},
        {"S2", "S2050100105594\nS804000000FB\n", {{0x10010, 0x55}}},
        {"S3", "S30612345678AA3B\r\nS70500000000FA\r\n", {{0x12345678, 0xAA}}},
        {"nothing after the end record", "S1040010AA41\nS9030000FC\nS1040011AA40\n", {{0x10, 0xAA}}},
        {"lower case digits, blanks, other lines", "junk\n\n  S1040010aa41  \n", {{0x10, 0xAA}}},
    };
    for (const auto& c : cases) {
        Collect sink;
        // An empty result means the reader accepted the text.
        EXPECT_FALSE(srec::read(c.text, sink).has_value()) << c.what;
        EXPECT_EQ(sink.bytes, c.expected) << c.what;
    }
}

TEST(SrecRead, NotesAndSignsOfACutShortFile) {
    using K = TextNote::Kind;
    const struct {
        const char* what;
        std::string text;
        std::vector<std::pair<K, size_t>> notes;
    } cases[] = {
        {"whole, with a byte-order mark and blank lines", "\xEF\xBB\xBFS1040010AA41\n\nS5030001FB\nS9030000FC\n", {}},
        {"no end record, closed by its count", "S1040010AA41\nS5030001FB\n", {}},
        {"no end record", "S1040010AA41\n", {{K::CutShort, 1}}},
        {"a count that differs", "S1040010AA41\nS5030002FA\nS9030000FC\n", {{K::CutShort, 2}}},
        {"a lower-case record", "S1040010AA41\ns1040011AA40\nS9030000FC\n", {{K::NotARecord, 2}}},
    };
    for (const auto& c : cases) {
        Collect sink;
        srec::ReadStats st;
        ASSERT_FALSE(srec::read(c.text, sink, &st).has_value()) << c.what;
        // Every case carries the same single data byte, so only the notes differ between cases.
        EXPECT_EQ(sink.bytes, (std::map<uint64_t, uint8_t>{{0x10, 0xAA}})) << c.what;
        std::vector<std::pair<K, size_t>> got;
        // Reduces each note to its kind and line so the list compares directly with the expected
        // pairs.
        for (const auto& n : st.notes.notes) got.emplace_back(n.kind, n.line);
        EXPECT_EQ(got, c.notes) << c.what;
    }
    Collect sink;
    srec::ReadStats st;
    ASSERT_FALSE(srec::read("S1040010AA41\nS5030002FA\nS9030000FC\n", sink, &st).has_value());
    EXPECT_EQ(st.notes.notes[0].message(1),
              "line 2: the record count (S5/S6) says 2, the file holds 1 data records: it may have been cut short");
}

TEST(SrecRead, Errors) {
    const struct {
        const char* record;
        int code;
    } cases[] = {
        {"SX040010AA41", 5}, {"S4040010AA41", 6}, {"S1G40010AA41", 2}, {"S1020010ED", 7},
        {"S1040G10AA41", 3}, {"S1050010AA", 8},   {"S1040010AA4", 9},  {"S1040010AA42", 10},
    };
    for (const auto& c : cases) {
        Collect sink;
        const auto f = srec::read(std::string("S1040000AA51\n") + c.record + "\n", sink);
        ASSERT_TRUE(f.has_value()) << c.record;
        EXPECT_EQ(f->code, c.code) << c.record;
        EXPECT_EQ(f->line, 2u) << c.record;
    }
    Collect sink;
    // A header and an end record with nothing between them hold no data, and read treats that as a
    // failure.
    EXPECT_STREQ(srec::read("S0030000FC\nS9030000FC\n", sink)->text.en, msg::NoDataRecords.en);
}

TEST(SrecWrite, PicksTheAddressWidthAndReadsBack) {
    // The argument acts as a bound one past the last address: 0x10000 still fits two address bytes
    // because its last address is 0xFFFF, while 0x10001 needs three.
    EXPECT_EQ(srec::addressBytesFor(0x10000), 2);
    EXPECT_EQ(srec::addressBytesFor(0x10001), 3);
    EXPECT_EQ(srec::addressBytesFor(0x1000001), 4);
    for (int width : {2, 3, 4}) {
        Bytes data(40);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
        StringOutput out;
        {
            srec::Writer w(out, width, "T");
            w.data(0x100, data);
            w.end();
        }
        // Width 2 expects S1 data records, width 3 expects S2 and width 4 expects S3.
        const char type = char('0' + width - 1);
        EXPECT_EQ(out.text.substr(0, 12), "S004000054A7") << width;
        EXPECT_NE(out.text.find(std::string("\r\nS") + type), std::string::npos) << width;
        EXPECT_NE(out.text.find("\r\nS5030003F9\r\n"), std::string::npos) << out.text;
        // The last record must be the end record that matches the width: 11 - 2 gives S9, width 3
        // gives S8 and width 4 gives S7.
        EXPECT_EQ(out.text.substr(out.text.rfind("\r\nS") + 2, 2), std::string("S") + char('0' + 11 - width));
        Collect sink;
        ASSERT_FALSE(srec::read(out.text, sink).has_value()) << out.text;
        ASSERT_EQ(sink.bytes.size(), data.size());
        for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(sink.bytes[0x100 + i], data[i]);
    }
}

}  // namespace
}  // namespace brenvo::buffers
