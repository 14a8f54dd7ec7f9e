#pragma once
// The serial-flash IO modes the programmer can drive, tried in this order:
// the chip's register-0 value for the mode, its name, and the two transfer
// parameters the programmer's interface-mode command takes.
#include <cstdint>
#include <span>

namespace brenvo::link {

struct IoModeRow {
    uint8_t value;
    const char* name;
    uint8_t p1;
    uint8_t p2;
};

inline constexpr IoModeRow kIoModes[] = {
    {0xFF, "SPI   STR -1 wire", 0, 8}, {0xFD, "Dual  STR -2 wire", 0, 8}, {0xDB, "Quad  STR -4 wire", 0, 8},
    {0x97, "Octal STR -8 wire", 8, 8}, {0x00, "SPI   DTR -1 wire", 0, 8}, {0x00, "Dual  DTR -2 wire", 0, 8},
    {0xCB, "Quad  DTR -4 wire", 8, 8}, {0xC7, "Octal DTR -8 wire", 8, 8},
};

inline std::span<const IoModeRow> ioModeTable() { return kIoModes; }

}  // namespace brenvo::link
