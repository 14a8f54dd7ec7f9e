#pragma once
// Small text helpers shared by every subsystem.
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvo {

// A user-visible message in its two languages. Language number 0 selects the
// Chinese text, every other number the English one.
struct Msg {
    const char* zh;
    const char* en;
    const char* pick(int language) const { return language == 0 ? zh : en; }
};

std::string toUpper(std::string_view s);
std::string withoutSpaces(std::string_view s);
// Reads a fixed, possibly unterminated text field: stops at the first NUL or
// at the field's end.
std::string fixedField(const char* data, size_t size);
// The longest start of `text` that fits in `maxBytes` without cutting a
// UTF-8 character in half.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);
// Copies text into a fixed field of `size` bytes, always NUL-terminated, and
// never cuts a UTF-8 character in half.
void putFixedField(char* data, size_t size, std::string_view text);
// "EF 40 17" style hex dump.
std::string hexBytes(const uint8_t* data, size_t n, std::string_view sep = " ");

}  // namespace brenvo
