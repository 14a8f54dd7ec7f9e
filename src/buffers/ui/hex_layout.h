#pragma once
// The lines of the hex list as text: which view a buffer is shown in, how
// many lines it has, and the address, cell and ASCII texts of a line. No Qt:
// the widget only draws these.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "buffers/buffer_set.h"

namespace brenvo::buffers::ui {

enum class HexViewKind { Bytes, Words, FuseMap };

struct HexLayout {
    HexViewKind view = HexViewKind::Bytes;
    int cells = 16;         // cells per line
    int bytesPerCell = 1;
    bool decimal = false;   // addresses in decimal (fuse maps, option bit 25)
    // Column widths in pixels at 96 dpi.
    int addressWidth = 90;
    int cellWidth = 30;
    int asciiWidth = 150;

    int bytesPerLine() const { return cells * bytesPerCell; }
    uint64_t lineCount(size_t validLength) const;
    std::string addressHeader() const { return " Address"; }
    std::string cellHeader(int cell) const;
    std::string addressText(uint64_t line) const;
    // Blank beyond the valid length.
    std::string cellText(std::span<const uint8_t> valid, uint64_t line, int cell) const;
    std::string asciiText(std::span<const uint8_t> valid, uint64_t line) const;
    // Byte offsets of a cell: [first, first + bytesPerCell).
    uint64_t cellOffset(uint64_t line, int cell) const { return line * uint64_t(bytesPerLine()) + uint64_t(cell) * bytesPerCell; }
};

// The layout of the buffer the set shows now.
HexLayout hexLayoutFor(const BufferSet& set, BufferKind kind);

}  // namespace brenvo::buffers::ui
