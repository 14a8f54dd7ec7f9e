#include "engine/serial_flash_families.h"

#include "catalog/chip_traits.h"

namespace brenvo::engine {

namespace {

// Rows of the IO-mode table (see link/io_modes.h).
constexpr uint8_t kSpiStr = 1u << 0, kOctalStr = 1u << 3, kOctalDtr = 1u << 7;

// Octal parts switch through their volatile configuration registers
// (opcode 0x81): register 0 the bus mode, 1 the dummy cycles, 3 the output
// driver, 4 the data strobe, 6 execute-in-place, 7 the wrap; the image keeps
// the power-on values of 3, 4, 6 and 7. They come in packages the generic
// 8-pin serial-flash adapter does not take, and their 1.8 V octal bus is no
// in-circuit connection.
constexpr std::array<uint8_t, 8> kOctalImage{0xFF, 0x10, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF};

constexpr SerialFlashFamily kFamilies[] = {
    {"Micron MT35X octal (3 V and 1.8 V)", 0x2C, 0x5A, 0x5B, kSpiStr | kOctalStr | kOctalDtr, kOctalImage, true},
};

}  // namespace

std::span<const SerialFlashFamily> serialFlashFamilies() { return kFamilies; }

const SerialFlashFamily* serialFlashFamily(const catalog::ChipRecord& chip) {
    if (!catalog::traitsOf(chip).serialFlash || chip.idLength < 2) return nullptr;
    const uint8_t maker = uint8_t(chip.deviceId), type = uint8_t(chip.deviceId >> 8);
    for (const auto& f : kFamilies)
        if (f.maker == maker && type >= f.typeFirst && type <= f.typeLast) return &f;
    return nullptr;
}

uint8_t ioModeOffer(const catalog::ChipRecord& chip) {
    const auto* f = serialFlashFamily(chip);
    return f ? f->ioModes : 0;
}

bool serialFlashFamilyMarked(const catalog::ChipRecord& chip) {
    const auto* f = serialFlashFamily(chip);
    return f && f->ownAdapter;
}

}  // namespace brenvo::engine
