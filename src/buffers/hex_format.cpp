/*
 * Reads Intel HEX text into a ByteSink and writes it back through a buffered Writer. read walks
 * the text one line at a time and checks each record's fields and checksum in turn. Type 2 and 4
 * records set a base that is added to the 16-bit offset of every later data record, and the sink
 * is told how far the text has been read after each kPassedStep bytes. The Writer fills one
 * kOutputBlock buffer and flushes it when a line would not fit, and again in end(). data splits
 * bytes into records, words widens each byte into a two-byte word and passes it to data, and
 * record puts an extended linear address record first whenever the page changes.
 */
#include "buffers/hex_format.h"

#include <algorithm>
#include <cstring>

namespace brenvo::buffers::hex {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

FileError formatError(int code, size_t line) { return FileError{msg::FileFormat, code, line, {}}; }

}  // namespace

FileFailure read(std::string_view text, ByteSink& sink, ReadStats* stats) {
    ReadStats local;
    // stats may be null; a local then takes the counts so the code below needs no checks, and
    // either way it starts zeroed.
    ReadStats& st = stats ? *stats : local;
    st = {};
    enum class Mode { None, Segment, Linear } mode = Mode::None;
    uint32_t upper = 0;
    // One record's data; the count is checked against kMaxRecordBytes (128) before any byte is
    // stored here.
    uint8_t data[255];

    const char* p = text.data();
    const char* const end = p + text.size();
    if (text.starts_with(kBom)) p += kBom.size();
    size_t line = 0;
    bool ended = false;
    const char* passed = p;
    while (p < end) {
        ++line;
        // After every kPassedStep bytes the sink gets the whole text consumed so far, measured
        // from the start of text, BOM included.
        if (size_t(p - passed) >= kPassedStep) {
            passed = p;
            sink.passed({text.data(), size_t(p - text.data())});
        }
        const char* b = p;
        const char* e = p;
        // The common case, a bare record that ends its line, is taken without
        // looking for the line's end first.
        bool fast = false;
        // 11 characters is the shortest record: ':' plus the count, address, type and checksum
        // pairs. A count n needs 11 + 2n characters, e.g. 43 for n = 16. The fast path takes the
        // record only when the text ends, LF or CR LF follows right after it.
        if (*p == ':' && end - p >= 11) {
            const int n = hexdigits::pair(p + 1);
            const ptrdiff_t need = 11 + 2 * ptrdiff_t(n);
            if (n >= 0 && end - p >= need) {
                const char* q = p + need;
                const ptrdiff_t rest = end - q;
                const char* next = nullptr;
                // A lone CR is accepted only as the last character of the text; any other
                // following character sends the line down the slow path.
                if (rest == 0 || (rest == 1 && *q == '\r')) next = end;
                else if (*q == '\n') next = q + 1;
                else if (*q == '\r' && q[1] == '\n') next = q + 2;
                if (next) {
                    fast = true;
                    e = q;
                    p = next;
                }
            }
        }
        if (!fast) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!eol) eol = end;
            b = p;
            e = eol;
            p = eol + (eol < end ? 1 : 0);
            // The comment is cut off at the first ';' before trimming, so a record followed by a
            // comment and spaces leaves only the record.
            if (const void* semi = std::memchr(b, ';', size_t(e - b))) e = static_cast<const char*>(semi);
            while (b < e && isSpace(*b)) ++b;
            while (e > b && isSpace(e[-1])) --e;
            if (b == e) continue;
            if (*b != ':') {
                st.notes.add({TextNote::Kind::NotARecord, line, msg::NotARecord});
                continue;
            }
        }
        // Skips the ':'; len counts the characters after it.
        ++b;
        const size_t len = size_t(e - b);

        // Each field is checked for length and then for digits, so the error number names the
        // first field that fails; e.g. ":10" alone fails with 3.
        if (len < 2) return formatError(2, line);
        const int count = hexdigits::pair(b);
        if (count < 0) return formatError(2, line);
        if (len < 4) return formatError(3, line);
        const int hi = hexdigits::pair(b + 2);
        if (hi < 0) return formatError(3, line);
        if (len < 6) return formatError(4, line);
        const int lo = hexdigits::pair(b + 4);
        if (lo < 0) return formatError(4, line);
        if (len < 8) return formatError(5, line);
        const int type = hexdigits::pair(b + 6);
        if (type < 0) return formatError(5, line);
        if (type > 5) return formatError(6, line);
        if (count > int(kMaxRecordBytes)) return formatError(7, line);

        const size_t need = 8 + 2 * size_t(count);
        if (len < need) return formatError(8, line);
        // The checksum byte must make the sum of every byte in the record 0 modulo 256.
        unsigned sum = unsigned(count + hi + lo + type);
        const char* d = b + 8;
        for (int i = 0; i < count; ++i, d += 2) {
            const int v = hexdigits::pair(d);
            if (v < 0) return formatError(8, line);
            data[i] = uint8_t(v);
            sum += unsigned(v);
        }
        // Exactly one checksum pair may follow the data; anything more on the line is error 9.
        if (len != need + 2) return formatError(9, line);
        const int check = hexdigits::pair(d);
        if (check < 0) return formatError(9, line);
        if (uint8_t(sum + unsigned(check)) != 0) return formatError(10, line);

        const uint32_t offset = uint32_t(hi << 8 | lo);
        switch (type) {
        case 0: {
            uint64_t address = offset;
            // The segment base is shifted 4 bits, the linear one 16: upper 0x1234 with offset
            // 0x0010 gives 0x12350 in segment mode and 0x12340010 in linear mode.
            if (mode == Mode::Segment) address += uint64_t(upper) << 4;
            else if (mode == Mode::Linear) address += uint64_t(upper) << 16;
            // A data record with count 0 is counted but stores nothing.
            if (count) sink.store(address, data, size_t(count));
            ++st.dataRecords;
            st.dataBytes += uint64_t(count);
            st.highestEnd = std::max(st.highestEnd, address + uint64_t(count));
            break;
        }
        case 1:
            ended = true;
            // Nothing after the end record counts; say so when something is there.
            for (const char* q = p; q < end; ++q)
                if (!isSpace(*q) && *q != '\n' && *q != '\0' && *q != '\x1A') {
                    // The note names the line of the first stray character: the end record's line,
                    // plus one, plus the line breaks before that character.
                    st.notes.add({TextNote::Kind::AfterEnd, line + 1 + size_t(std::count(p, q, '\n')), msg::AfterEnd});
                    break;
                }
            // Ends the loop: nothing after the end record is parsed.
            p = end;
            break;
        case 2:
        case 4:
            // Only a two-byte payload at offset 0 is accepted; e.g. :020000040001F9 sets linear
            // upper 0x0001.
            if (count != 2 || offset != 0) return formatError(type == 2 ? 11 : 12, line);
            upper = uint32_t(data[0] << 8 | data[1]);
            mode = type == 2 ? Mode::Segment : Mode::Linear;
            break;
        default:  // 3, 5: start addresses mean nothing to a programmer
            break;
        }
    }
    // Checked before the end-record note, so well-formed text with no data record is still an
    // error.
    if (st.dataRecords == 0) return FileError{msg::NoDataRecords, 0, 0, {}};
    if (!ended) st.notes.add({TextNote::Kind::CutShort, std::max<size_t>(line, 1), msg::NoHexEnd});
    return std::nullopt;
}

// --- Writer -------------------------------------------------------------------

Writer::Writer(Output& out) : out_(out), buf_(new char[kOutputBlock]) {}

// The destructor flushes, so lines written without end() still reach out.
Writer::~Writer() { flush(); }

void Writer::reserve(size_t n) {
    // Flushes first when the next line would not fit, so a line is never split between two writes.
    if (used_ + n > kOutputBlock) flush();
}

// The block goes out whole once it is full (and at the end), so a file
// takes one system call per block.
void Writer::flush() {
    if (used_) out_.write(buf_.get(), used_);
    used_ = 0;
}

void Writer::extended(uint16_t upper) {
    reserve(17);
    char* o = buf_.get() + used_;
    std::memcpy(o, ":02000004", 9);
    o = hexdigits::put(o + 9, uint8_t(upper >> 8));
    o = hexdigits::put(o, uint8_t(upper));
    // The checksum negates the sum of count 2, type 4 and both address bytes; e.g. upper 0x0001
    // gives 0xF9.
    o = hexdigits::put(o, uint8_t(-(2 + 4 + (upper >> 8) + (upper & 0xFF))));
    *o++ = '\r';
    *o++ = '\n';
    used_ = size_t(o - buf_.get());
    upper_ = upper;
}

void Writer::record(uint32_t address, const uint8_t* bytes, size_t count) {
    const uint16_t upper = uint16_t(address >> 16);
    // upper_ starts at -1, which no uint16_t equals, so the first record always gets an extended
    // record before it.
    if ((address & 0xFFFF) == 0 || upper != upper_) extended(upper);
    // 13 covers ':', the count, address, type and checksum pairs and CR LF; each data byte adds
    // two.
    reserve(13 + 2 * count);
    char* o = buf_.get() + used_;
    *o++ = ':';
    // The type is 00 and adds nothing to the sum.
    unsigned sum = unsigned(count) + ((address >> 8) & 0xFF) + (address & 0xFF);
    o = hexdigits::put(o, uint8_t(count));
    o = hexdigits::put(o, uint8_t(address >> 8));
    o = hexdigits::put(o, uint8_t(address));
    *o++ = '0';
    *o++ = '0';
    for (size_t i = 0; i < count; ++i) {
        o = hexdigits::put(o, bytes[i]);
        sum += bytes[i];
    }
    o = hexdigits::put(o, uint8_t(-sum));
    *o++ = '\r';
    *o++ = '\n';
    used_ = size_t(o - buf_.get());
}

void Writer::data(uint32_t address, std::span<const uint8_t> bytes) {
    size_t at = 0;
    uint64_t a = address;
    while (at < bytes.size()) {
        // Never past the end of the 64 KiB page, nor past 4 GiB.
        const size_t room = size_t(0x10000 - (a & 0xFFFF));
        // room keeps a record inside its page: 20 bytes at 0x1FFF8 go out as 8 bytes at 0x1FFF8,
        // then 12 at 0x20000.
        const size_t n = std::min({kRecordBytes, bytes.size() - at, room});
        record(uint32_t(a), bytes.data() + at, n);
        at += n;
        a += n;
        // Stops once the byte at 0xFFFFFFFF is written rather than wrapping to address 0.
        if (a > 0xFFFFFFFFu) break;
    }
}

void Writer::words(uint32_t address, std::span<const uint8_t> bytes) {
    uint8_t rec[kRecordBytes];
    uint64_t a = address;
    for (size_t at = 0; at < bytes.size() && a <= 0xFFFFFFFFu;) {
        // Each source byte becomes two output bytes, so a record takes kRecordBytes / 2 of them.
        const size_t n = std::min(kRecordBytes / 2, bytes.size() - at);
        for (size_t i = 0; i < n; ++i) {
            rec[2 * i] = bytes[at + i];
            rec[2 * i + 1] = 0;
        }
        data(uint32_t(a), std::span<const uint8_t>(rec, 2 * n));
        at += n;
        a += 2 * n;
    }
    // With no bytes, only the page record is put out, and only when address starts a page.
    if (bytes.empty()) upperAddress(address);
}

void Writer::upperAddress(uint32_t address) {
    if ((address & 0xFFFF) == 0) extended(uint16_t(address >> 16));
}

void Writer::end() {
    reserve(13);
    std::memcpy(buf_.get() + used_, ":00000001FF\r\n", 13);
    used_ += 13;
    flush();
}

}  // namespace brenvo::buffers::hex
