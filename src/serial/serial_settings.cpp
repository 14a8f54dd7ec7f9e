/*
 * Converts between SerialSettings and its 512-byte block, with each field at a fixed offset.
 * Encoding starts from the bytes the settings were read with, so bytes that no field covers pass
 * through unchanged. Decoding keeps a copy of the whole block for that purpose.
 */
#include "serial/serial_settings.h"

#include <algorithm>
#include <tuple>

#include "common/le.h"
#include "common/text.h"

namespace brenvo::serial {

namespace {
namespace at {
// Text fields follow one another: the value at 36 runs 130 bytes to 166, the record path 100 bytes
// to 266, and the library 100 bytes to 366. Gaps such as 2..3 or 26..27, and every byte from 366
// to 511, come from raw.
constexpr size_t Algorithm = 0, TimeFormat = 1, Maker = 4, Chip = 8, Area = 12, Length = 16, Start = 20, Ascii = 24,
                 Decimal = 25, Step = 28, Enabled = 32, FromHigh = 34, Value = 36, Record = 166, Library = 266;
}  // namespace at

// The field is read from `b` at the given offset; `b` must hold at least offset + size bytes.
std::string textAt(std::span<const uint8_t> b, size_t offset, size_t size) {
    return fixedField(reinterpret_cast<const char*>(b.data() + offset), size);
}
// A text equal to the field's leaves the field as it was, bytes after its
// end included, so an unchanged block is rewritten byte for byte.
void putText(std::span<uint8_t> b, size_t offset, size_t size, const std::string& text) {
    if (textAt(b, offset, size) == text) return;
    // Zeroed first so that a shorter text leaves no tail of the old one behind its end.
    std::fill_n(b.begin() + long(offset), size, 0);
    putFixedField(reinterpret_cast<char*>(b.data() + offset), size, text);
}
}  // namespace

// raw is left out, so two settings read from blocks that differ only in unused bytes compare
// equal.
bool SerialSettings::operator==(const SerialSettings& o) const {
    auto fields = [](const SerialSettings& s) {
        return std::tie(s.algorithm, s.timeFormat, s.maker, s.chip, s.area, s.length, s.start, s.ascii, s.decimal,
                        s.step, s.enabled, s.fromHigh, s.value, s.recordPath, s.library);
    };
    return fields(*this) == fields(o);
}

SerialSettings defaultSettings() {
    SerialSettings s;
    // Encoding onto a zeroed raw gives a block that holds only the default fields.
    s.raw = encodeSettings(s);
    return s;
}

SettingsBytes encodeSettings(const SerialSettings& s) {
    // Starting from raw is what preserves the bytes of other tools.
    SettingsBytes b = s.raw;
    b[at::Algorithm] = s.algorithm;
    b[at::TimeFormat] = s.timeFormat;
    le::put32(b, at::Maker, uint32_t(s.maker));
    le::put32(b, at::Chip, uint32_t(s.chip));
    b[at::Area] = s.area;
    le::put32(b, at::Length, s.length);
    le::put32(b, at::Start, s.start);
    // Flags are written as 1 or 0; decoding counts only 1 as true, so a stored 2 reads back as
    // false.
    b[at::Ascii] = s.ascii ? 1 : 0;
    b[at::Decimal] = s.decimal ? 1 : 0;
    le::put32(b, at::Step, uint32_t(s.step));
    b[at::Enabled] = s.enabled ? 1 : 0;
    b[at::FromHigh] = s.fromHigh ? 1 : 0;
    putText(b, at::Value, kValueSize, s.value);
    putText(b, at::Record, kPathSize, s.recordPath);
    putText(b, at::Library, kPathSize, s.library);
    return b;
}

SerialSettings decodeSettings(std::span<const uint8_t> b) {
    // A block never written (a new config.dat is all zeros) means the defaults.
    if (b.size() < kSettingsSize || std::all_of(b.begin(), b.begin() + kSettingsSize, [](uint8_t v) { return v == 0; }))
        return defaultSettings();
    SerialSettings s;
    // The whole block is kept so that encodeSettings can write the unknown bytes back.
    std::copy_n(b.begin(), kSettingsSize, s.raw.begin());
    s.algorithm = b[at::Algorithm];
    s.timeFormat = b[at::TimeFormat];
    // Stored as unsigned 32-bit words; a stored 0xFFFFFFFF reads back as -1.
    s.maker = int32_t(le::get32(b, at::Maker));
    s.chip = int32_t(le::get32(b, at::Chip));
    s.area = b[at::Area];
    s.length = le::get32(b, at::Length);
    s.start = le::get32(b, at::Start);
    s.ascii = b[at::Ascii] == 1;
    s.decimal = b[at::Decimal] == 1;
    s.step = int32_t(le::get32(b, at::Step));
    s.enabled = b[at::Enabled] == 1;
    s.fromHigh = b[at::FromHigh] == 1;
    s.value = textAt(b, at::Value, kValueSize);
    s.recordPath = textAt(b, at::Record, kPathSize);
    s.library = textAt(b, at::Library, kPathSize);
    return s;
}

}  // namespace brenvo::serial
