/*
 * Builds the bytes a run writes as its serial number from SerialSettings, using one of three
 * algorithms: an increment counter, a time stamp with optional counter or random tail, and random
 * words. `generate` dispatches on the algorithm and returns the bytes to write, the text to record
 * and the value the settings should hold next; `validate` checks settings against area sizes and
 * value rules beforehand. `recordLine` formats one log line for a run's result.
 */
#include "serial/generate.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "serial/texts.h"

namespace brenvo::serial {

namespace {

// Width of the counter in digits: one per ASCII byte, two hex digits per binary byte.
constexpr size_t kAsciiDigitCap = 32;   // four 8-character words
constexpr size_t kBinaryDigitCap = 64;  // eight
constexpr size_t kRandomBytes = 32;
// Fixed byte lengths of time formats 0 to 3: "YYYY-MM-DD HH:MM" is 16, the date plus a space and 5
// digits is 16, the minute text plus 8 digits is 24, and the minute text plus 16 hex digits is 32.
constexpr uint32_t kTimeLengths[4] = {16, 16, 24, 32};

// Returns -1 for anything that is not a hex digit; callers then compare with the radix to refuse
// 'A' in decimal text.
int digitValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// An empty text passes, since all_of holds over no characters.
bool allDigits(std::string_view t, int radix) {
    return std::all_of(t.begin(), t.end(), [radix](char ch) {
        const int v = digitValue(ch);
        return v >= 0 && v < radix;
    });
}

// Keeps only the last `n` characters: "1234567" with n 5 gives "34567".
std::string lastChars(std::string text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

std::string dateText(const LocalTime& t) { return fmt::format("{:04d}-{:02d}-{:02d} ", t.year, t.month, t.day); }
std::string minuteText(const LocalTime& t) {
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute);
}

// The counter of the time formats 1 and 2: the value text read as decimal digits.
uint64_t counterOf(std::string_view text) {
    // Reading stops at the first non-digit, so "12a3" counts as 12 and an empty value as 0.
    uint64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') break;
        v = v * 10 + uint64_t(ch - '0');
    }
    return v;
}

// "%.d": no digits for 0.
std::string plainNumber(uint64_t v) { return v == 0 ? std::string() : std::to_string(v); }

Generated timeSerial(const SerialSettings& s, const LocalTime& now, RandomWords& random) {
    Generated g;
    g.nextValue = s.value;
    const uint64_t counter = counterOf(s.value);
    switch (s.timeFormat) {
        case 0: g.recorded = minuteText(now); break;
        // Counter 42 becomes "00042" and counter 1234567 becomes "34567", so the tail is always
        // five digits.
        case 1: g.recorded = dateText(now) + lastChars(fmt::format("{:05d}", counter), 5); break;
        case 2: g.recorded = minuteText(now) + lastChars(fmt::format("{:08d}", counter), 8); break;
        default: {
            // Format 3 appends two random words as 16 hex digits instead of a counter.
            const uint32_t a = random.next(), b = random.next();
            g.recorded = minuteText(now) + fmt::format("{:08X}{:08X}", a, b);
            break;
        }
    }
    if (s.timeFormat == 1 || s.timeFormat == 2) {
        // The sum keeps its last digits; a negative step wraps round them
        // instead of going below zero.
        const int64_t modulus = s.timeFormat == 1 ? 100000 : 100000000;
        int64_t next = int64_t(counter) + s.step;
        // Example for format 1: counter 3 with step -5 gives -2, which wraps to 99998; counter
        // 99999 with step 1 gives 100000, cut to "00000".
        if (next < 0) next = (next % modulus + modulus) % modulus;
        // A result of 0 gives an empty next value, as the no-digits rule above says.
        g.nextValue = lastChars(plainNumber(uint64_t(next)), s.timeFormat == 1 ? 5 : 8);
    }
    const uint32_t L = effectiveLength(s);
    // For formats 0 to 3, L equals the length of the recorded text, so the whole text is written.
    g.bytes.assign(g.recorded.begin(), g.recorded.begin() + std::min<size_t>(L, g.recorded.size()));
    return g;
}

Generated randomSerial(const SerialSettings& s, RandomWords& random) {
    Generated g;
    g.nextValue = s.value;
    uint32_t w[8];
    for (auto& v : w) v = random.next();
    // Lengths above 32 are clamped to the 32 random bytes available.
    const size_t L = std::min<size_t>(s.length, kRandomBytes);
    if (s.ascii) {
        // ASCII mode writes the first L characters of 32 hex digits built from the first four
        // words, highest word first.
        g.recorded = fmt::format("{:08X}{:08X}{:08X}{:08X}", w[3], w[2], w[1], w[0]);
        g.bytes.assign(g.recorded.begin(), g.recorded.begin() + long(L));
    } else {
        std::vector<uint8_t> all;
        for (uint32_t v : w)
            for (int k = 0; k < 4; ++k) all.push_back(uint8_t(v >> (8 * k)));
        g.bytes.assign(all.begin(), all.begin() + long(L));
        g.recorded = hexBytes(g.bytes.data(), g.bytes.size(), "");
    }
    return g;
}

}  // namespace

LocalTime localNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r is the POSIX thread-safe form; fields are shifted to a four-digit year and a
    // 1-based month.
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

uint64_t AreaSizes::of(uint8_t area) const {
    switch (Area(area)) {
        case Area::Code: return code;
        case Area::Data: return data;
        case Area::Third: return third;
        // The user ID area has a fixed size; an unknown area number falls through to 0, so any
        // write there fails the size check.
        case Area::UserId: return kUserIdSize;
    }
    return 0;
}

RandomWords::RandomWords() {
    std::random_device rd;
    // Four values from random_device seed the engine, rather than a single word.
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    engine_.seed(seq);
}

uint32_t effectiveLength(const SerialSettings& s) {
    // Time formats 0 to 3 ignore the stored length; any other format falls back to `s.length`.
    if (s.algorithm == uint8_t(Algorithm::Time) && s.timeFormat < 4) return kTimeLengths[s.timeFormat];
    return s.length;
}

std::optional<Msg> validate(const SerialSettings& s, const AreaSizes& sizes) {
    const uint32_t L = effectiveLength(s);
    // User-library serials skip the area checks; the sum is done in 64 bits so a start near the
    // top cannot wrap. Example: area size 0x2000 and L 16 allow start 0x1FF0 but refuse 0x1FF1.
    if (s.algorithm != uint8_t(Algorithm::UserLibrary)) {
        if (s.area > uint8_t(Area::UserId)) return txt::FormatError;
        if (uint64_t(s.start) + L > sizes.of(s.area)) return txt::AddressOverSize;
    }
    // The area checks come first, so an unknown algorithm with a bad area also ends with
    // FormatError.
    if (s.algorithm > uint8_t(Algorithm::UserLibrary)) return txt::FormatError;
    // Time serials are exempt because their fixed lengths reach 32 regardless of the dialog limit.
    if (s.algorithm != uint8_t(Algorithm::Time) && L > kDialogMaxLength) return txt::LengthOver32;
    if (s.algorithm == uint8_t(Algorithm::Increment)) {
        // A binary byte holds two hex digits, so length 4 allows up to 8 characters.
        const size_t maxChars = s.ascii ? L : size_t(2) * L;
        if (s.value.size() > maxChars) return txt::ValueTooLong;
        if (s.decimal && !allDigits(s.value, 10)) return txt::DecimalDigitsOnly;
        if (!s.decimal && !allDigits(s.value, 16)) return txt::HexDigitsOnly;
    }
    if (s.algorithm == uint8_t(Algorithm::Time)) {
        if (s.timeFormat > 3) return txt::TimeFormatError;
        if (s.timeFormat == 1 && s.value.size() > 5) return txt::TimeFormat1Length;
        if (s.timeFormat == 2 && s.value.size() > 8) return txt::TimeFormat2Length;
        if ((s.timeFormat == 1 || s.timeFormat == 2) && !allDigits(s.value, 10)) return txt::DecimalDigitsOnly;
    }
    return std::nullopt;
}

// Text to bytes: ASCII keeps each character; hex pairs digits from the right, an odd first digit
// standing alone, so "ABC" gives {0x0A, 0xBC}.
std::optional<std::vector<uint8_t>> valueElements(std::string_view text, bool ascii) {
    if (ascii) return std::vector<uint8_t>(text.begin(), text.end());
    std::vector<uint8_t> out;
    size_t i = 0;
    if (text.size() % 2) {
        const int v = digitValue(text[0]);
        if (v < 0) return std::nullopt;
        out.push_back(uint8_t(v));
        i = 1;
    }
    for (; i + 1 < text.size(); i += 2) {
        const int hi = digitValue(text[i]), lo = digitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

// The last element lands at the end when `fromHigh`, else at the start. Example: {0x0A, 0xBC} in
// length 4 gives {0, 0, 0x0A, 0xBC} or {0xBC, 0x0A, 0, 0}; extra leading elements are dropped and
// padding is '0' in ASCII.
std::vector<uint8_t> placeValue(std::span<const uint8_t> c, uint32_t length, bool fromHigh, bool ascii) {
    std::vector<uint8_t> out(length, ascii ? uint8_t('0') : uint8_t(0));
    const size_t n = c.size();
    for (size_t i = 0; i < n && i < length; ++i) {
        const size_t to = fromHigh ? length - 1 - i : i;
        out[to] = c[n - 1 - i];
    }
    return out;
}

std::optional<std::string> incrementValue(std::string_view text, int32_t step, bool decimal, bool ascii,
                                          uint32_t length) {
    const int radix = decimal ? 10 : 16;
    const size_t cap = ascii ? kAsciiDigitCap : kBinaryDigitCap;
    const size_t keep = ascii ? length : size_t(2) * length;
    // Only the last `cap` digits take part; higher ones are discarded.
    if (text.size() > cap) text = text.substr(text.size() - cap);
    // Digits, least significant first, as wide as the counter can count.
    std::vector<int> d(cap, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        const int v = digitValue(text[text.size() - 1 - i]);
        if (v < 0 || v >= radix) return std::nullopt;
        d[i] = v;
    }
    if (step >= 0) {
        int64_t carry = step;
        // A carry past the top digit is dropped, so the counter wraps: decimal "0999" step 1 gives
        // "1000".
        for (size_t i = 0; i < cap && carry; ++i) {
            const int64_t v = d[i] + carry;
            d[i] = int(v % radix);
            carry = v / radix;
        }
    } else {
        // Subtract with borrow; below zero the counter wraps round its
        // digits, as an increment past the top does.
        int64_t rest = -int64_t(step);
        int borrow = 0;
        // Example: ASCII decimal "5" with step -7 makes digit 0 an 8 and borrows through every
        // higher digit, all of them becoming 9; length 4 then keeps "9998".
        for (size_t i = 0; i < cap && (rest || borrow); ++i) {
            int v = d[i] - int(rest % radix) - borrow;
            rest /= radix;
            borrow = v < 0;
            d[i] = borrow ? v + radix : v;
        }
    }
    std::string out;
    for (size_t i = cap; i-- > 0;) {
        // Leading zeros are skipped, so "0042" plus 1 gives "43", and a zero result gives an empty
        // string; `placeValue` pads later.
        if (out.empty() && d[i] == 0) continue;
        out.push_back("0123456789ABCDEF"[d[i]]);
    }
    return lastChars(out, keep);
}

std::optional<Generated> generate(const SerialSettings& s, const LocalTime& now, RandomWords& random) {
    switch (Algorithm(s.algorithm)) {
        case Algorithm::Increment: {
            auto elements = valueElements(s.value, s.ascii);
            // The bytes written come from the current value; `next` is only what the settings take
            // for the following run.
            auto next = incrementValue(s.value, s.step, s.decimal, s.ascii, s.length);
            if (!elements || !next) return std::nullopt;
            return Generated{placeValue(*elements, s.length, s.fromHigh, s.ascii), s.value, *next};
        }
        case Algorithm::Time:
            // An unknown time format yields no serial, as `validate` also refuses it.
            if (s.timeFormat > 3) return std::nullopt;
            return timeSerial(s, now, random);
        case Algorithm::Random: return randomSerial(s, random);
        default: return std::nullopt;
    }
}

// One CRLF-terminated line: the serial text, then a success or error marker, then the time to the
// second.
std::string recordLine(std::string_view text, bool failed, const LocalTime& t) {
    return fmt::format("SERIAL:{}{}{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}\r\n", text,
                       failed ? "  --->ERROR at " : "  --->Succeeded at ", t.year, t.month, t.day, t.hour, t.minute,
                       t.second);
}

}  // namespace brenvo::serial
