/*
 * Reads and writes JEDEC fuse maps. read takes the device name from the header before the first
 * field, then a Parser walks the '*'-separated fields. It applies F (fill), L (fuse list), G
 * (security), QF and QP (counts) and C (fuse checksum), and passes over other letter fields.
 * finish compares C with fuseChecksum and, when both STX and ETX are present, checks the
 * four-digit transmission sum after ETX. write puts out the header, QP, QF, G and F0, the 32-fuse
 * groups that hold a 1 plus a short final group, the fuse checksum and the transmission sum.
 */
#include "buffers/jedec_format.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "catalog/logic_devices.h"

namespace brenvo::buffers::jedec {

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
public:
    Parser(std::string_view text, std::span<uint8_t> fuses, ReadInfo& info) : t_(text), fuses_(fuses), info_(info) {}

    FileFailure run() {
        // Fields start at the first '*' after STX, or at the first '*' in the text when there is
        // no STX; the text before it is the header read by deviceLine.
        size_t stx = t_.find(kStx);
        const size_t first = t_.find('*', stx == std::string_view::npos ? 0 : stx);
        if (first == std::string_view::npos) return FileError{msg::NoDataRecords, 0, 0, {}};
        i_ = first;
        std::optional<uint16_t> checksum;
        size_t checksumAt = 0;
        while (i_ < t_.size()) {
            // ETX ends the fields; finish gets the STX position for the transmission checksum.
            if (t_[i_] == kEtx) return finish(stx, checksum, checksumAt);
            // After a field only '*' or ETX may follow, so stray text between fields is a format
            // error.
            if (t_[i_] != '*') return error(i_);
            ++i_;
            skipSpace();
            if (i_ >= t_.size()) break;
            const char letter = t_[i_];
            const size_t at = i_;
            switch (letter) {
            case '*':
            // continue returns to the loop top at this same character, which then ends the empty
            // field or reaches ETX.
            case kEtx: continue;  // an empty field
            case 'F': {
                ++i_;
                skipSpace();
                const int v = bit();
                if (v < 0) return error(i_);
                // F sets every fuse to the bit given, so an F after L fields overwrites them;
                // field order matters.
                std::fill(fuses_.begin(), fuses_.end(), uint8_t(v));
                setAny_ = true;
                break;
            }
            case 'L': {
                ++i_;
                skipSpace();
                const auto n = decimal();
                if (!n) return error(i_);
                // The start fuse is decimal; bits follow with any white space between them, up to
                // '*'. An ETX met before '*' fails as a bit.
                uint64_t fuse = *n;
                skipSpace();
                for (;;) {
                    skipSpace();
                    if (i_ >= t_.size() || t_[i_] == '*') break;
                    const int v = bit();
                    if (v < 0) return error(i_);
                    // The error names the line of the bit that falls past the span.
                    if (fuse >= fuses_.size()) return FileError{msg::FuseOutOfRange, 0, lineOf(t_, i_ - 1), {}};
                    fuses_[size_t(fuse++)] = uint8_t(v);
                }
                setAny_ = true;
                break;
            }
            case 'G': {
                ++i_;
                skipSpace();
                const int v = bit();
                if (v < 0) return error(i_);
                // G1 sets the security flag, G0 clears it.
                info_.security = v == 1;
                break;
            }
            case 'Q': {
                ++i_;
                if (i_ >= t_.size()) return error(i_);
                const char kind = t_[i_++];
                skipSpace();
                const auto n = decimal();
                if (!n) return error(i_);
                if (kind == 'F') {
                    info_.fuseCount = uint32_t(*n);
                    // The count is flagged when it differs from the span size; the L fields are
                    // still read into the span as it stands. Other Q kinds are skipped.
                    info_.fuseCountDiffers = *n != fuses_.size();
                } else if (kind == 'P') {
                    info_.pinCount = uint32_t(*n);
                }
                skipField();
                break;
            }
            case 'C': {
                ++i_;
                skipSpace();
                uint32_t v = 0;
                int digits = 0;
                // Up to eight hex digits, value at most 0xFFFF; e.g. C1A2B gives 0x1A2B.
                // checksumAt keeps the field's start for the error line.
                while (i_ < t_.size() && hexdigits::kValue[uint8_t(t_[i_])] >= 0 && digits < 8) {
                    v = v << 4 | uint32_t(hexdigits::kValue[uint8_t(t_[i_++])]);
                    ++digits;
                }
                if (digits == 0 || v > 0xFFFF) return error(i_);
                checksum = uint16_t(v);
                checksumAt = at;
                break;
            }
            default:
                // Fields with any other upper-case letter are passed over whole; a field starting
                // with anything else is an error.
                if (letter < 'A' || letter > 'Z') return error(at);
                skipField();
                break;
            }
            skipSpace();
            if (i_ < t_.size() && t_[i_] != '*' && t_[i_] != kEtx) return error(i_);
        }
        // No ETX: the fields simply end with the text.
        return finish(std::string_view::npos, checksum, checksumAt);
    }

private:
    FileFailure finish(size_t stx, std::optional<uint16_t> checksum, size_t checksumAt) {
        // Text with only G, Q or C fields sets no fuse and is refused.
        if (!setAny_) return FileError{msg::NoDataRecords, 0, 0, {}};
        if (checksum && *checksum != fuseChecksum(fuses_))
            return FileError{msg::FuseChecksum, 0, lineOf(t_, checksumAt), {}};
        if (i_ < t_.size() && t_[i_] == kEtx && stx != std::string_view::npos) {
            const size_t etx = i_;
            uint16_t sum = 0;
            // The sum runs over every byte from STX to ETX inclusive, modulo 65536; fewer than
            // four hex digits after ETX, or 0000, skip the comparison.
            for (size_t k = stx; k <= etx; ++k) sum = uint16_t(sum + uint8_t(t_[k]));
            uint32_t v = 0;
            int digits = 0;
            for (size_t k = etx + 1; k < t_.size() && digits < 4 && hexdigits::kValue[uint8_t(t_[k])] >= 0; ++k, ++digits)
                v = v << 4 | uint32_t(hexdigits::kValue[uint8_t(t_[k])]);
            if (digits == 4 && v != 0 && v != sum) return FileError{msg::TransmissionChecksum, 0, lineOf(t_, etx), {}};
        }
        return std::nullopt;
    }

    FileError error(size_t at) const { return FileError{msg::FileFormat, 0, lineOf(t_, at), {}}; }

    void skipSpace() {
        while (i_ < t_.size() && isSpace(t_[i_])) ++i_;
    }
    void skipField() {
        while (i_ < t_.size() && t_[i_] != '*' && t_[i_] != kEtx) ++i_;
    }
    int bit() {
        if (i_ < t_.size() && (t_[i_] == '0' || t_[i_] == '1')) return t_[i_++] - '0';
        return -1;
    }
    std::optional<uint64_t> decimal() {
        uint64_t v = 0;
        size_t digits = 0;
        while (i_ < t_.size() && isDigit(t_[i_])) {
            // A value already above 0xFFFFFFFF is refused before another digit is added, so the
            // uint64_t never overflows.
            if (v > 0xFFFFFFFFull) return std::nullopt;
            v = v * 10 + uint64_t(t_[i_++] - '0');
            ++digits;
        }
        if (!digits) return std::nullopt;
        return v;
    }

    std::string_view t_;
    std::span<uint8_t> fuses_;
    ReadInfo& info_;
    size_t i_ = 0;
    bool setAny_ = false;
};

// The design header's "Device" line, as our writer and most others put it.
std::string deviceLine(std::string_view text) {
    const size_t stx = text.find(kStx);
    const size_t from = stx == std::string_view::npos ? 0 : stx + 1;
    // The header runs from after STX to the first '*'; with no '*', the count is huge and substr
    // takes the rest of the text.
    const std::string_view header = text.substr(from, text.find('*', from) - from);
    for (size_t at = 0; at < header.size();) {
        const size_t eol = std::min(header.find('\n', at), header.size());
        std::string_view line = header.substr(at, eol - at);
        at = eol + 1;
        while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
        // A line matches when it starts "Device", then optional space and ':'; the value is
        // trimmed both sides, e.g. "Device    :    X1 " gives "X1".
        if (!line.starts_with("Device")) continue;
        line.remove_prefix(6);
        while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() != ':') continue;
        line.remove_prefix(1);
        while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
        while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
        return std::string(line);
    }
    return {};
}

}  // namespace

FileFailure read(std::string_view text, std::span<uint8_t> fuses, ReadInfo* info) {
    ReadInfo local;
    ReadInfo& in = info ? *info : local;
    in = {};
    in.device = deviceLine(text);
    return Parser(text, fuses, in).run();
}

// Scans the '*' fields without the parser for the first QF with digits, taking at most 19 so
// uint64_t cannot overflow; a QF without digits is passed over and the search goes on.
std::optional<uint64_t> fuseCountField(std::string_view text) {
    const size_t stx = text.find(kStx);
    for (size_t at = text.find('*', stx == std::string_view::npos ? 0 : stx); at != std::string_view::npos;
         at = text.find('*', at + 1)) {
        size_t i = at + 1;
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i + 1 >= text.size() || text[i] != 'Q' || text[i + 1] != 'F') continue;
        i += 2;
        while (i < text.size() && isSpace(text[i])) ++i;
        uint64_t v = 0;
        size_t digits = 0;
        for (; i < text.size() && isDigit(text[i]) && digits < 19; ++i, ++digits) v = v * 10 + uint64_t(text[i] - '0');
        if (digits) return v;
    }
    return std::nullopt;
}

uint16_t fuseChecksum(std::span<const uint8_t> fuses) {
    uint16_t sum = 0;
    for (size_t i = 0; i < fuses.size(); i += 8) {
        uint8_t b = 0;
        // Packs fuse i+k into bit k of one byte, low bit of each fuse only, and sums the bytes
        // modulo 65536; e.g. a last short group 1, 0, 1 gives byte 0x05, padded with zeros.
        for (size_t k = 0; k < 8 && i + k < fuses.size(); ++k) b = uint8_t(b | (fuses[i + k] & 1) << k);
        sum = uint16_t(sum + b);
    }
    return sum;
}

std::optional<LogicDevice> logicDevice(uint8_t type) {
    const catalog::LogicDevice* d = catalog::logicDevice(type);
    if (!d) return std::nullopt;
    // nullopt when the catalog has no device for type.
    return LogicDevice{d->fuses, d->pins};
}

void write(Output& out, std::span<const uint8_t> fuses, const WriteHeader& header) {
    std::string s;
    s.reserve(fuses.size() * 2 + 256);
    s += kStx;
    s += "\r\n";
    s += "Device    :    " + header.device + "\r\n";
    s += "Created By:    " + header.createdBy + "\r\n";
    s += "Date      :    " + header.date + "\r\n";
    char field[32];
    if (header.pins) {
        std::snprintf(field, sizeof field, "*QP%.2u\r\n", unsigned(header.pins));
        s += field;
    }
    // QF gives header.fuses, or the span size when that is zero.
    std::snprintf(field, sizeof field, "*QF%.4u\r\n", unsigned(header.fuses ? header.fuses : uint32_t(fuses.size())));
    s += field;
    // F0 ahead of the L fields makes every unwritten fuse 0, which lets all-zero groups be left
    // out.
    s += header.security.value_or(false) ? "*G1\r\n*F0\r\n" : "*G0\r\n*F0\r\n";
    for (size_t i = 0; i < fuses.size(); i += 32) {
        const size_t n = std::min<size_t>(32, fuses.size() - i);
        const bool last = i + 32 > fuses.size();
        // A group is written when it holds a 1, or when it is a final group shorter than 32.
        bool any = last;
        for (size_t k = 0; k < n && !any; ++k) any = fuses[i + k] & 1;
        if (!any) continue;
        // %.5zu pads the start fuse to five digits, e.g. *L00032.
        std::snprintf(field, sizeof field, "*L%.5zu ", i);
        s += field;
        for (size_t k = 0; k < n; ++k) s += char('0' + (fuses[i + k] & 1));
        s += "\r\n";
    }
    // With F0, unwritten groups are all 0 and add nothing to the sum.
    std::snprintf(field, sizeof field, "*C%.4X\r\n", unsigned(fuseChecksum(fuses)));
    s += field;
    s += '*';
    s += kEtx;
    uint16_t sum = 0;
    // The transmission sum covers every character from STX through ETX, the same span finish adds
    // up on reading.
    for (char c : s) sum = uint16_t(sum + uint8_t(c));
    // Four upper-case hex digits right after ETX.
    std::snprintf(field, sizeof field, "%.4X\r\n", unsigned(sum));
    s += field;
    out.write(s);
}

}  // namespace brenvo::buffers::jedec
