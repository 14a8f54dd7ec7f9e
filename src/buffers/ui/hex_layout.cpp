/*
 * Turns a buffer's bytes into the text of the hex list's lines. hexLayoutFor picks the view. Data
 * and user-row buffers, and Code on ordinary chips, keep 16 one-byte cells. Code of a fuse-map
 * chip shows 32 fuses per line with decimal addresses, and Code in word view shows 8 two-byte
 * cells. Every line count, address, cell and ASCII text is then derived from cells and
 * bytesPerCell.
 */
#include "buffers/ui/hex_layout.h"

#include <cstdio>

namespace brenvo::buffers::ui {

namespace {
std::string hex(unsigned long long v, int width) {
    char buf[32];
    // The width comes from the argument: hex(0xA, 2) gives "0A". The 32-byte buffer holds any
    // 64-bit value.
    std::snprintf(buf, sizeof buf, "%0*llX", width, v);
    return buf;
}
std::string dec(unsigned long long v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llu", width, v);
    return buf;
}
}  // namespace

HexLayout hexLayoutFor(const BufferSet& set, BufferKind kind) {
    HexLayout l;
    const auto& chip = set.chip();
    l.decimal = chip.has(catalog::opt::DecimalAddress);
    // Only Code can take a special view; other buffers keep the byte layout, with only the chip's
    // decimal flag applied.
    if (kind != BufferKind::Code) return l;
    // The fuse-map test comes before the word view, so a fuse-map chip never shows words.
    if (chip.bufferOrganisation() == catalog::BufferOrganisation::FuseMap) {
        l.view = HexViewKind::FuseMap;
        l.cells = 32;
        l.decimal = true;
        l.addressWidth = 70;
        l.cellWidth = 15;
    } else if (set.wordView()) {
        l.view = HexViewKind::Words;
        l.cells = 8;
        l.bytesPerCell = 2;
        l.cellWidth = 60;
    }
    return l;
}

uint64_t HexLayout::lineCount(size_t validLength) const {
    const uint64_t per = uint64_t(bytesPerLine());
    // Rounds up so a partial line still gets a row: 17 valid bytes at 16 per line give 2 lines,
    // and 0 bytes give 0.
    return (uint64_t(validLength) + per - 1) / per;
}

std::string HexLayout::cellHeader(int cell) const {
    switch (view) {
        case HexViewKind::Bytes: return hex(unsigned(cell), 1);
        case HexViewKind::Words: return hex(unsigned(cell), 1) + "/" + hex(unsigned(cell) + 8, 1);
        // Fuse headers cycle through the digits 0 to 9, so column 23 reads "3".
        case HexViewKind::FuseMap: return dec(unsigned(cell) % 10, 1);
    }
    return {};
}

std::string HexLayout::addressText(uint64_t line) const {
    switch (view) {
        case HexViewKind::FuseMap: return dec(line * uint64_t(cells), 6) + ":";
        case HexViewKind::Words: return (decimal ? dec(line * uint64_t(cells), 8) : hex(line * uint64_t(cells), 8)) + ":";
        case HexViewKind::Bytes: break;
    }
    return (decimal ? dec(line * uint64_t(bytesPerLine()), 8) : hex(line * uint64_t(bytesPerLine()), 8)) + ":";
}

std::string HexLayout::cellText(std::span<const uint8_t> valid, uint64_t line, int cell) const {
    const uint64_t at = cellOffset(line, cell);
    // Cells past the valid length come back empty, which paintEvent takes as the end of the line.
    if (at >= valid.size()) return {};
    switch (view) {
        // Any non-zero byte shows as a set fuse.
        case HexViewKind::FuseMap: return valid[at] ? "1" : "0";
        case HexViewKind::Words: {
            // High byte (the odd address) first; a lone last byte reads as its word's low half.
            unsigned hi = at + 1 < valid.size() ? valid[at + 1] : 0;
            // Bytes 0x34 at `at` and 0x12 at `at + 1` give "1234".
            return hex(hi << 8 | valid[at], 4);
        }
        case HexViewKind::Bytes: break;
    }
    return hex(valid[at], 2);
}

std::string HexLayout::asciiText(std::span<const uint8_t> valid, uint64_t line) const {
    std::string s;
    const uint64_t first = line * uint64_t(bytesPerLine());
    for (uint64_t i = first; i < first + uint64_t(bytesPerLine()) && i < valid.size(); ++i)
        s += valid[i] >= 0x20 && valid[i] < 0x7F ? char(valid[i]) : '.';
    return s;
}

}  // namespace brenvo::buffers::ui
