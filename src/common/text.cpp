/*
 * Small string helpers for fixed-size byte fields and display: ASCII-only case and space changes,
 * reading and writing NUL-padded fields, UTF-8-aware truncation, and hex dumps. putFixedField uses
 * utf8Prefix so a multi-byte character is never split when the field is too short.
 */
#include "common/text.h"

#include <cstdio>
#include <cstring>

namespace brenvo {

std::string toUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

std::string withoutSpaces(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s)
        if (c != ' ') r.push_back(c);
    return r;
}

// Reading stops at the first NUL or at size, so a full field without a terminator is still read:
// size 4 over "ABCD" gives "ABCD".
std::string fixedField(const char* data, size_t size) { return std::string(data, strnlen(data, size)); }

std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
    size_t n = std::min(text.size(), maxBytes);
    // Step back over UTF-8 continuation bytes so a character is never cut.
    if (n < text.size())
        while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

void putFixedField(char* data, size_t size, std::string_view text) {
    if (size == 0) return;
    // One byte is held back so the field always ends in NUL, and memset pads the rest with zeros.
    std::string_view kept = utf8Prefix(text, size - 1);
    std::memset(data, 0, size);
    std::memcpy(data, kept.data(), kept.size());
}

std::string hexBytes(const uint8_t* data, size_t n, std::string_view sep) {
    std::string r;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        if (i) r += sep;
        // buf holds two hex digits plus the terminator, so a byte 0x0A prints as "0A".
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        r += buf;
    }
    return r;
}

}  // namespace brenvo
