/*
 * Reads and writes the binary logic-test list: a header holding a CRC, a format mark, an item
 * count, a reserved word and an offset table, followed by items that each have a fixed header and
 * packed vector lines. It also converts pin symbols and supply labels to and from their codes.
 * encodeList lays the items out one after another and writes the CRC last. decodeList checks the
 * header, every offset-table entry and each item's fields, then the CRC, and stops at the first
 * problem with a ListError made of the caller's message and a detail. readList and writeList add
 * file input and output around them.
 */
#include "logic/logic_list.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "common/crc32.h"
#include "common/le.h"
#include "common/replace_file.h"

namespace brenvo::logictest {

namespace {
// A letter's index is its symbol code, so code 4 is 'C'; symbolChar, symbolCode and kLegends all
// depend on this order.
constexpr const char kLetters[] = "01LHCZXGV";
// Indexed by supply code; supplyFromLabel compares against these labels with the trailing V
// removed.
constexpr const char* kSupplyLabels[kSupplyCount] = {"5.0V", "3.3V", "2.5V", "1.8V"};
constexpr Msg kLegends[] = {
    {"输入低", "Input Low"},   {"输入高", "Input High"},          {"输出低", "Out Low"},
    {"输出高（推挽）", "Out High"}, {"时钟输入", "Pulse Input"}, {"输出高（高阻/OC/OD）", "High Impedance"},
    {"忽略引脚", "Ignore"},    {"GND", "GND"},                    {"VCC", "VCC"},
};

// Item header fields.
constexpr size_t kLineCount = 0, kName = 4, kSupply = 36, kPins = 37, kReserved38 = 38, kReserved40 = 40;
// List header fields.
constexpr size_t kCrc = 0, kMark = 4, kCount = 8, kReserved12 = 12, kOffsets = 16;

ListError damage(const Msg& text, std::string detail) { return ListError{text, std::move(detail)}; }

std::string itemWhere(size_t i) { return " (item " + std::to_string(i + 1) + ")"; }
}  // namespace

char symbolChar(uint8_t code) { return code <= kMaxSymbolCode ? kLetters[code] : '?'; }

std::optional<uint8_t> symbolCode(char c) {
    // Case-insensitive, so 'l' gives the code of 'L'; the cast to unsigned char keeps toupper
    // defined for negative chars.
    const char u = char(std::toupper(static_cast<unsigned char>(c)));
    for (uint8_t i = 0; i <= kMaxSymbolCode; ++i)
        if (kLetters[i] == u) return i;
    return std::nullopt;
}

Msg symbolLegend(uint8_t code) { return code <= kMaxSymbolCode ? kLegends[code] : kIllegalSymbol; }

const char* supplyLabel(uint8_t code) { return code < kSupplyCount ? kSupplyLabels[code] : "?"; }

std::optional<uint8_t> supplyFromLabel(std::string_view label) {
    std::string s(label);
    if (!s.empty() && (s.back() == 'V' || s.back() == 'v')) s.pop_back();
    for (uint8_t i = 0; i < kSupplyCount; ++i) {
        std::string l(kSupplyLabels[i]);
        l.pop_back();
        // "3.3" matches exactly; "5" also matches "5.0V", because that label, stripped to "5.0",
        // has three characters ending in ".0" and "5" is its first digit. An empty label matches
        // nothing.
        if (s == l || (l.size() == 3 && l.substr(1) == ".0" && s == l.substr(0, 1))) return i;
    }
    return std::nullopt;
}

// Two pins share a byte: an odd pin takes the low nibble and an even pin the high one, so pin 3 is
// byte 1, low nibble. An out-of-range pin reads as code 0.
uint8_t VectorLine::code(unsigned pin) const {
    if (pin < 1 || pin > kMaxPins) return 0;
    const uint8_t b = bytes_[(pin - 1) / 2];
    return pin % 2 ? uint8_t(b & 0x0F) : uint8_t(b >> 4);
}

void VectorLine::set(unsigned pin, uint8_t code) {
    if (pin < 1 || pin > kMaxPins) return;
    uint8_t& b = bytes_[(pin - 1) / 2];
    // Only four bits of the code are stored, and the other pin's nibble is kept.
    b = pin % 2 ? uint8_t((b & 0xF0) | (code & 0x0F)) : uint8_t((b & 0x0F) | (code << 4));
}

std::string VectorLine::text(unsigned pins) const {
    std::string s;
    for (unsigned p = 1; p <= pins && p <= kMaxPins; ++p) s += symbolChar(code(p));
    return s;
}

std::optional<VectorLine> VectorLine::fromText(std::string_view symbols) {
    if (symbols.size() > kMaxPins) return std::nullopt;
    VectorLine line;
    for (size_t i = 0; i < symbols.size(); ++i) {
        auto c = symbolCode(symbols[i]);
        // One unknown character rejects the whole line.
        if (!c) return std::nullopt;
        line.set(unsigned(i + 1), *c);
    }
    return line;
}

std::array<uint8_t, kItemHeaderSize> LogicItem::header() const {
    std::array<uint8_t, kItemHeaderSize> h{};
    // A count read above 512 stays as it was stored while the lines are the
    // 512 that were read; any other change of lines writes the real count.
    const bool keepStored = storedLineCount > kMaxLines && lines.size() == kMaxLines;
    // This lets a list read from a file with, say, 600 stored lines write back 600 rather than 512
    // when its lines were left alone.
    le::put32(h, kLineCount, keepStored ? storedLineCount : uint32_t(lines.size()));
    putFixedField(reinterpret_cast<char*>(h.data() + kName), kNameField, name);
    h[kSupply] = supply;
    h[kPins] = pins;
    // The reserved bytes read from the file are written back unchanged.
    std::copy(reserved38.begin(), reserved38.end(), h.begin() + kReserved38);
    std::copy(reserved40.begin(), reserved40.end(), h.begin() + kReserved40);
    return h;
}

std::string ListError::message(int language) const { return std::string(text.pick(language)) + detail; }

// Chains the CRC over each item's header and lines, in table order, then over the offset table.
// The first kOffsets bytes, which hold the CRC itself, are not covered, and a file too short for
// the header gives 0.
uint32_t listCrc(std::span<const uint8_t> file) {
    if (file.size() < kHeaderSize) return 0;
    const uint32_t count = le::get32(file, kCount);
    uint32_t crc = 0;
    for (uint32_t i = 0; i < count && i < kMaxItems; ++i) {
        // Bounded, so a damaged file only gives a CRC that does not match.
        const size_t at = le::get32(file, kOffsets + 4 * i);
        // The walk stops at the first offset that leaves no room for an item header; the line span
        // is also capped at kMaxLines and clipped to the end of the file.
        if (at + kItemHeaderSize > file.size()) break;
        const size_t lines = std::min<size_t>(le::get32(file, at + kLineCount), kMaxLines);
        crc = crc32(file.subspan(at, std::min(kItemHeaderSize + lines * kLineSize, file.size() - at)), crc);
    }
    return crc32(file.subspan(kOffsets, kOffsetTableSize), crc);
}

std::vector<uint8_t> encodeList(const LogicList& list) {
    // The header starts zeroed, so offset entries past the last item stay 0, as decodeList
    // requires.
    std::vector<uint8_t> out(kHeaderSize, 0);
    std::span<uint8_t> head(out);
    le::put32(head, kMark, kFormatMark);
    le::put32(head, kCount, uint32_t(list.items.size()));
    le::put32(head, kReserved12, list.reserved12);
    for (size_t i = 0; i < list.items.size() && i < kMaxItems; ++i) {
        const LogicItem& item = list.items[i];
        // Each item goes at the current end of the output, so items follow one another in table
        // order, the layout decodeList's nextFree check expects.
        le::put32(std::span<uint8_t>(out), kOffsets + 4 * i, uint32_t(out.size()));
        const auto h = item.header();
        out.insert(out.end(), h.begin(), h.end());
        for (const VectorLine& line : item.lines) out.insert(out.end(), line.bytes().begin(), line.bytes().end());
    }
    // The CRC is written last because it covers the offsets and items written above.
    le::put32(std::span<uint8_t>(out), kCrc, listCrc(out));
    return out;
}

ListRead decodeList(std::span<const uint8_t> bytes, const Msg& crcError) {
    ListRead r;
    if (bytes.size() < kHeaderSize) {
        r.error = damage(crcError, " (file too short)");
        return r;
    }
    if (le::get32(bytes, kMark) != kFormatMark) {
        r.error = damage(crcError, " (no list format mark)");
        return r;
    }
    const uint32_t count = le::get32(bytes, kCount);
    if (count > kMaxItems) {
        r.error = damage(crcError, " (" + std::to_string(count) + " items, 512 at most)");
        return r;
    }
    LogicList list;
    list.reserved12 = le::get32(bytes, kReserved12);
    size_t nextFree = kHeaderSize;
    // Every table entry is checked, not only the first count.
    for (uint32_t i = 0; i < kMaxItems; ++i) {
        const uint32_t at = le::get32(bytes, kOffsets + 4 * i);
        if (i >= count) {
            if (at != 0) {
                r.error = damage(crcError, " (offset table entry " + std::to_string(i + 1) + " past the count)");
                return r;
            }
            continue;
        }
        // Items lie one after another in table order: an offset that points
        // back into the header or into the item before it is damage.
        if (at < nextFree || size_t(at) + kItemHeaderSize > bytes.size()) {
            r.error = damage(crcError, itemWhere(i) + ": offset out of place");
            return r;
        }
        auto h = bytes.subspan(at, kItemHeaderSize);
        LogicItem item;
        item.storedLineCount = le::get32(h, kLineCount);
        // The lines kept are capped at kMaxLines, while storedLineCount keeps the value read so
        // that header() can write it back.
        const size_t lines = std::min<size_t>(item.storedLineCount, kMaxLines);
        const char* name = reinterpret_cast<const char*>(h.data() + kName);
        // The name runs to the first NUL; a field with no NUL gives kNameField, which the checks
        // below reject.
        const size_t nameLength = std::find(name, name + kNameField, '\0') - name;
        item.name.assign(name, nameLength);
        item.supply = h[kSupply];
        item.pins = h[kPins];
        std::copy_n(h.begin() + kReserved38, 2, item.reserved38.begin());
        std::copy_n(h.begin() + kReserved40, 4, item.reserved40.begin());
        std::string bad;
        // Only the first failing check is reported, in this order.
        if (lines == 0) bad = "no vector lines";
        else if (nameLength == kNameField) bad = "name not terminated";
        else if (nameLength < kMinNameLength) bad = "name shorter than 3 characters";
        else if (item.supply >= kSupplyCount) bad = "supply code " + std::to_string(item.supply);
        else if (item.pins % 2 || item.pins < kMinPins || item.pins > kMaxPins) bad = "pin count " + std::to_string(item.pins);
        else if (size_t(at) + kItemHeaderSize + lines * kLineSize > bytes.size()) bad = "lines past the end of the file";
        if (!bad.empty()) {
            r.error = damage(crcError, itemWhere(i) + ": " + bad);
            return r;
        }
        for (size_t k = 0; k < lines; ++k)
            item.lines.emplace_back(bytes.subspan(at + kItemHeaderSize + k * kLineSize).first<kLineSize>());
        nextFree = size_t(at) + kItemHeaderSize + lines * kLineSize;
        list.items.push_back(std::move(item));
    }
    // The CRC is checked only after the structure has passed, and its empty detail marks a plain
    // CRC mismatch.
    if (listCrc(bytes) != le::get32(bytes, kCrc)) {
        r.error = damage(crcError, "");
        return r;
    }
    r.list = std::move(list);
    return r;
}

ListRead readList(const std::filesystem::path& file, const Msg& crcError) {
    std::error_code ec;
    // exists with an error_code gives false when the check itself fails, so such a file is also
    // reported as missing.
    if (!std::filesystem::exists(file, ec)) {
        ListRead r;
        r.missing = true;
        return r;
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open leaves the stream not good and not at eof; an eof state alone is not an error.
    if (!in.good() && !in.eof()) {
        ListRead r;
        r.error = damage(crcError, " (" + file.string() + " cannot be read)");
        return r;
    }
    return decodeList(bytes, crcError);
}

std::string writeBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    FileReplacement out(file);
    // When the replacement file has no descriptor or the write fails, its error is returned and
    // nothing is committed.
    if (out.fd() < 0 || !out.write(bytes.data(), bytes.size())) return out.error();
    return out.commit(true);
}

std::string writeList(const std::filesystem::path& file, const LogicList& list) {
    return writeBytes(file, encodeList(list));
}

}  // namespace brenvo::logictest
