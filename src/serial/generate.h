#pragma once
// The built-in serial algorithms, one function per step: validating the
// settings, making the value, placing it into the bytes of the image, and
// advancing the counter. Pure functions of their inputs (the clock and the
// random words come in), so every rule can be tried without a chip.
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "serial/serial_settings.h"

namespace brenvo::serial {

struct LocalTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
LocalTime localNow();

// The sizes of the areas a serial may be placed in.
struct AreaSizes {
    uint64_t code = 0, data = 0, third = 0;
    uint64_t of(uint8_t area) const;  // user ID: 8; unknown areas: 0
};

// The random words of the random and time algorithms. One generator, seeded
// once from the system's entropy source, so two chips numbered in the same
// millisecond still get values of their own.
class RandomWords {
public:
    RandomWords();
    explicit RandomWords(uint64_t seed) : engine_(seed) {}
    uint32_t next() { return uint32_t(engine_()); }

private:
    std::mt19937_64 engine_;
};

// How many bytes a run writes: the time formats fix their own length.
uint32_t effectiveLength(const SerialSettings& s);

// The checks of the settings dialog's Save and Test, in their order; the
// first failure's text, or nothing. The user library's own checks are made
// where the library is run.
std::optional<Msg> validate(const SerialSettings& s, const AreaSizes& sizes);

// The elements of a value text: its characters (ASCII) or the bytes of its
// hexadecimal digits, an odd first digit alone. Nothing for a digit that is
// not hexadecimal.
std::optional<std::vector<uint8_t>> valueElements(std::string_view text, bool ascii);

// The L bytes of a value: right-aligned (from the high address) or with the
// last element first, padded with "0" (ASCII) or 0x00 (binary).
std::vector<uint8_t> placeValue(std::span<const uint8_t> elements, uint32_t length, bool fromHigh, bool ascii);

// The value text after one increment by a signed step, in radix 16 or 10,
// wrapping within the digits the length holds; nothing for a text that is
// not a number in that radix.
std::optional<std::string> incrementValue(std::string_view text, int32_t step, bool decimal, bool ascii,
                                          uint32_t length);

// What one generation gives: the bytes to place at the start of the area,
// the text the record keeps, and the value text that follows.
struct Generated {
    std::vector<uint8_t> bytes;
    std::string recorded;
    std::string nextValue;
};

// Algorithms 0..2 (validated settings); nothing for any other algorithm.
std::optional<Generated> generate(const SerialSettings& s, const LocalTime& now, RandomWords& random);

// "SERIAL:<text>  --->Succeeded at 2026-12-14 21:05:09" with CR LF.
std::string recordLine(std::string_view text, bool failed, const LocalTime& now);

}  // namespace brenvo::serial
