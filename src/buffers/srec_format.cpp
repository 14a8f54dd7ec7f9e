/*
 * Reads S-record text line by line into a ByteSink, checking each record's count, digits and
 * checksum before acting on its type, and collecting counts and notes in ReadStats. Data records
 * go to the sink as they pass, so a later error leaves earlier records already stored. The Writer
 * formats records into one block and hands each full block to Output. Calls go in this order:
 * constructing it writes S0, then come any number of data() calls, and end() writes the count and
 * end records and flushes.
 */
#include "buffers/srec_format.h"

#include <algorithm>
#include <cstring>

namespace brenvo::buffers::srec {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

FileError formatError(int code, size_t line) { return FileError{msg::FileFormat, code, line, {}}; }

// Address bytes of each record type; 0 for types without an address field
// of their own (none) and -1 for the reserved S4.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};

constexpr size_t kRecordBytes = 16;

}  // namespace

FileFailure read(std::string_view text, ByteSink& sink, ReadStats* stats) {
    ReadStats local;
    // Stats are cleared even when the caller passes its own, and a local copy takes their place
    // when none is given.
    ReadStats& st = stats ? *stats : local;
    st = {};
    // The count is one hex pair, at most 255, so the data bytes always fit here.
    uint8_t bytes[256];

    const char* p = text.data();
    const char* const end = p + text.size();
    if (text.starts_with(kBom)) p += kBom.size();
    size_t line = 0;
    bool ended = false;
    const char* passed = p;
    bool countCloses = false;  // a matching S5/S6 after the last data record
    while (p < end) {
        ++line;
        // Progress is reported at most once per kPassedStep bytes, as the text consumed so far.
        if (size_t(p - passed) >= kPassedStep) {
            passed = p;
            sink.passed({text.data(), size_t(p - text.data())});
        }
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!eol) eol = end;
        const char* b = p;
        const char* e = eol;
        // Only the LF is stepped over here; a CR before it goes with the trimming below.
        p = eol + (eol < end ? 1 : 0);

        while (b < e && isSpace(*b)) ++b;
        while (e > b && isSpace(e[-1])) --e;
        if (b == e) continue;
        if (*b != 'S') {
            st.notes.add({TextNote::Kind::NotARecord, line, msg::NotARecord});
            continue;
        }
        const size_t len = size_t(e - b);
        // The type must be a digit, which also keeps the kAddressBytes index within 0 to 9.
        if (len < 2 || b[1] < '0' || b[1] > '9') return formatError(5, line);
        const int type = b[1] - '0';
        const int addressBytes = kAddressBytes[type];
        if (addressBytes < 0) return formatError(6, line);
        if (len < 4) return formatError(2, line);
        const int count = hexdigits::pair(b + 2);
        if (count < 0) return formatError(2, line);
        // The count must cover at least the address and the checksum byte: S1 needs 3, S3 needs 5.
        if (count < addressBytes + 1) return formatError(7, line);

        // count covers the address, the data and the checksum.
        const char* d = b + 4;
        // The number of whole hex pairs after the count, checked against what each part needs.
        const size_t have = (len - 4) / 2;
        unsigned sum = unsigned(count);
        uint64_t address = 0;
        if (have < size_t(addressBytes)) return formatError(3, line);
        for (int i = 0; i < addressBytes; ++i, d += 2) {
            const int v = hexdigits::pair(d);
            if (v < 0) return formatError(3, line);
            address = address << 8 | unsigned(v);
            sum += unsigned(v);
        }
        const size_t dataCount = size_t(count - addressBytes - 1);
        if (have < size_t(addressBytes) + dataCount) return formatError(8, line);
        for (size_t i = 0; i < dataCount; ++i, d += 2) {
            const int v = hexdigits::pair(d);
            if (v < 0) return formatError(8, line);
            bytes[i] = uint8_t(v);
            sum += unsigned(v);
        }
        // The line must end right after the checksum: an S1 record with count 0x13 (2 address, 16
        // data and 1 checksum byte) is 4 + 38 = 42 characters.
        if (len != 4 + 2 * size_t(count)) return formatError(9, line);
        const int check = hexdigits::pair(d);
        if (check < 0) return formatError(9, line);
        // The checksum is the ones' complement of the low byte of the sum of the count, address
        // and data bytes.
        if (uint8_t(~sum) != uint8_t(check)) return formatError(10, line);

        switch (type) {
        case 1:
        case 2:
        case 3:
            if (dataCount) sink.store(address, bytes, dataCount);
            countCloses = false;
            ++st.dataRecords;
            st.dataBytes += dataCount;
            st.highestEnd = std::max(st.highestEnd, address + dataCount);
            break;
        case 5:
        case 6:
            // The address field of a count record holds the number of data records so far.
            if (address != st.dataRecords) {
                TextNote n{TextNote::Kind::CutShort, line, msg::SrecCountDiffers};
                n.said = address;
                n.found = st.dataRecords;
                st.notes.add(n);
            }
            // A data record after this resets the flag, so only a matching count with nothing
            // after it can close the file.
            countCloses = address == st.dataRecords;
            break;
        case 7:
        case 8:
        case 9:
            ended = true;
            // Past the end record only white space, LF, NUL and 0x1A may follow; anything else is
            // noted at its own line, found by counting LFs up to it.
            for (const char* q = p; q < end; ++q)
                if (!isSpace(*q) && *q != '\n' && *q != '\0' && *q != '\x1A') {
                    st.notes.add({TextNote::Kind::AfterEnd, line + 1 + size_t(std::count(p, q, '\n')), msg::AfterEnd});
                    break;
                }
            // Reading stops at the end record, whatever follows.
            p = end;
            break;
        default:  // S0 header
            break;
        }
    }
    // Data records with zero bytes still count, so a file of empty S1 records passes.
    if (st.dataRecords == 0) return FileError{msg::NoDataRecords, 0, 0, {}};
    // Files without a start address may end with their count record instead
    // (srec_cat writes them so): a count that covers every record closes the file.
    if (!ended && !countCloses) st.notes.add({TextNote::Kind::CutShort, std::max<size_t>(line, 1), msg::NoSrecEnd});
    return std::nullopt;
}

int addressBytesFor(uint64_t end) {
    // The argument is one past the last address, so 0x10000 still fits 16 bits (last address
    // 0xFFFF).
    if (end <= 0x10000) return 2;
    if (end <= 0x1000000) return 3;
    return 4;
}

Writer::Writer(Output& out, int addressBytes, std::string_view header)
    : out_(out), addressBytes_(std::clamp(addressBytes, 2, 4)), buf_(new char[kOutputBlock]) {
    // At most 64 header bytes go into the S0 record, at address 0.
    const size_t n = std::min(header.size(), size_t(64));
    record('0', 0, 2, reinterpret_cast<const uint8_t*>(header.data()), n);
}

// Flushes whatever was formatted when end() was never called.
Writer::~Writer() { flush(); }

// One system call per full block, as for HEX.
void Writer::flush() {
    if (used_) out_.write(buf_.get(), used_);
    used_ = 0;
}

void Writer::record(char type, uint32_t address, int addressBytes, const uint8_t* bytes, size_t count) {
    // A record takes at most 16 characters besides its data ('S', type, count, up to 8 address
    // digits, checksum, CR LF), so this check keeps it whole in the block.
    if (used_ + 16 + 2 * count > kOutputBlock) flush();
    char* o = buf_.get() + used_;
    *o++ = 'S';
    *o++ = type;
    const unsigned total = unsigned(addressBytes) + unsigned(count) + 1;
    unsigned sum = total;
    o = hexdigits::put(o, uint8_t(total));
    for (int i = addressBytes - 1; i >= 0; --i) {
        const uint8_t v = uint8_t(address >> (8 * i));
        o = hexdigits::put(o, v);
        sum += v;
    }
    for (size_t i = 0; i < count; ++i) {
        o = hexdigits::put(o, bytes[i]);
        sum += bytes[i];
    }
    o = hexdigits::put(o, uint8_t(~sum));
    *o++ = '\r';
    *o++ = '\n';
    used_ = size_t(o - buf_.get());
}

void Writer::data(uint32_t address, std::span<const uint8_t> bytes) {
    // 2, 3 or 4 address bytes give S1, S2 or S3.
    const char type = char('0' + addressBytes_ - 1);
    for (size_t at = 0; at < bytes.size(); at += kRecordBytes) {
        const size_t n = std::min(kRecordBytes, bytes.size() - at);
        record(type, uint32_t(address + at), addressBytes_, bytes.data() + at, n);
        ++records_;
    }
}

void Writer::end() {
    // With more than 0xFFFFFF records no count record is written.
    if (records_ <= 0xFFFF) record('5', uint32_t(records_), 2, nullptr, 0);
    else if (records_ <= 0xFFFFFF) record('6', uint32_t(records_), 3, nullptr, 0);
    // 2, 3 or 4 address bytes give S9, S8 or S7, with start address 0.
    record(char('0' + 11 - addressBytes_), 0, addressBytes_, nullptr, 0);
    flush();
}

}  // namespace brenvo::buffers::srec
