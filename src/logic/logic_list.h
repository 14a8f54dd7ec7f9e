#pragma once
// The vector list files of the logic IC tester: the built-in logic.lst, the
// user's logicUser.lst and the .lgc files users exchange all share one
// layout: a 2064-byte header (list CRC, format mark, item count, reserved,
// 512 offsets), then the items one after another, each a 44-byte header and
// its 24-byte vector lines. Everything is read into a checked copy first: a
// file that is damaged anywhere is refused whole, never half-listed.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace brenvo::logictest {

inline constexpr uint32_t kFormatMark = 0xABABABEE;
inline constexpr size_t kMaxItems = 512;
inline constexpr size_t kMaxLines = 512;
inline constexpr size_t kOffsetTableSize = kMaxItems * 4;
inline constexpr size_t kHeaderSize = 16 + kOffsetTableSize;  // 2064: where the first item starts
inline constexpr size_t kItemHeaderSize = 44;
inline constexpr size_t kLineSize = 24;
inline constexpr size_t kNameField = 32;
inline constexpr size_t kMinNameLength = 3;
inline constexpr unsigned kMinPins = 4, kMaxPins = 48;

// One 4-bit code per pin.
enum class Sym : uint8_t {
    In0 = 0,     // "0" input driven low
    In1 = 1,     // "1" input driven high
    OutL = 2,    // "L" output expected low
    OutH = 3,    // "H" output expected high (push-pull)
    Clock = 4,   // "C" input pulsed
    OutZ = 5,    // "Z" output high by high impedance (open collector/drain, 3-state off)
    Ignore = 6,  // "X"
    Gnd = 7,     // "G"
    Vcc = 8,     // "V"
};
inline constexpr uint8_t kMaxSymbolCode = 8;
// "01LHCZXGV": the symbol letter of each code.
char symbolChar(uint8_t code);
// The code of a symbol letter (case-insensitive), nullopt for anything else.
std::optional<uint8_t> symbolCode(char c);
// The legend text of a code, in the chosen language.
Msg symbolLegend(uint8_t code);
inline constexpr Msg kIllegalSymbol{"非法字符", "非法字符"};  // Chinese only, as the program always had it

// Supply codes and their labels.
inline constexpr uint8_t kSupplyCount = 4;
const char* supplyLabel(uint8_t code);  // "5.0V", "3.3V", "2.5V", "1.8V"
std::optional<uint8_t> supplyFromLabel(std::string_view label);  // "5.0V" or "5.0" or "5"

// One vector line: pin p (from 1) in byte (p-1)/2, odd pins in the low nibble.
class VectorLine {
public:
    VectorLine() { bytes_.fill(0); }
    explicit VectorLine(std::span<const uint8_t, kLineSize> b) { std::copy(b.begin(), b.end(), bytes_.begin()); }
    uint8_t code(unsigned pin) const;
    void set(unsigned pin, uint8_t code);
    void set(unsigned pin, Sym s) { set(pin, uint8_t(s)); }
    const std::array<uint8_t, kLineSize>& bytes() const { return bytes_; }
    // The symbols of pins 1..pins as text ("11LV..."); a code above 8 shows as '?'.
    std::string text(unsigned pins) const;
    // A line from text of one symbol per pin; nullopt when a letter is not a symbol.
    static std::optional<VectorLine> fromText(std::string_view symbols);
    bool operator==(const VectorLine&) const = default;

private:
    std::array<uint8_t, kLineSize> bytes_;
};

struct LogicItem {
    std::string name;
    uint8_t supply = 0;  // 0 5.0 V, 1 3.3 V, 2 2.5 V, 3 1.8 V
    uint8_t pins = 16;
    std::vector<VectorLine> lines;
    // The line count and reserved fields as the file had them: a count above
    // 512 is read as 512, but the list CRC runs over the header as stored.
    uint32_t storedLineCount = 0;
    std::array<uint8_t, 2> reserved38{};
    std::array<uint8_t, 4> reserved40{};

    // The 44-byte header as it is written: as stored when the item was read
    // and not changed since, else from the fields.
    std::array<uint8_t, kItemHeaderSize> header() const;
    bool operator==(const LogicItem&) const = default;
};

struct LogicList {
    std::vector<LogicItem> items;
    // The 16 header bytes after the format mark beyond the count (reserved),
    // kept so a list read and written again is the same file.
    uint32_t reserved12 = 0;
};

// Why a list was refused: the text the tester shows and a detail saying
// where the damage is.
struct ListError {
    Msg text{nullptr, nullptr};
    std::string detail;
    explicit operator bool() const { return text.en != nullptr; }
    std::string message(int language) const;
};

struct ListRead {
    std::optional<LogicList> list;  // set only when the whole file is sound
    ListError error;
    bool missing = false;           // there was no file at all
};

// The list CRC: the raw CRC-32 step from 0 over every item's header as stored
// and its lines, then the whole offset table.
uint32_t listCrc(std::span<const uint8_t> file);

// The whole file as bytes, header last computed (offsets and CRC).
std::vector<uint8_t> encodeList(const LogicList& list);

// Decodes and checks: size, format mark, count, offsets (ascending, inside
// the file, zero past the count), every item's header (name terminated and
// at least 3 characters, supply, pin count) and the CRC. `crcError` is the
// text given for any damage (the built-in and the user list have their own).
ListRead decodeList(std::span<const uint8_t> bytes, const Msg& crcError);
ListRead readList(const std::filesystem::path& file, const Msg& crcError);

// Replaces the file atomically: a failure leaves the old file as it was.
// An empty string on success, else the system's reason.
std::string writeList(const std::filesystem::path& file, const LogicList& list);
std::string writeBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes);

}  // namespace brenvo::logictest
