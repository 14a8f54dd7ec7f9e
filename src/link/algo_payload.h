#pragma once
// What our algorithm images hold once unpacked: a short text naming the chip
// family the programmer's logic now drives, filler standing in for the logic
// configuration, and a check value over all of it in the last four bytes (the
// programmer refuses an image whose value does not match, as a logic device
// refuses a damaged configuration). Header-only: the generator writes it and
// the virtual programmer reads it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/crc32.h"

namespace brenvo::link {

inline constexpr std::string_view kPayloadMagic = "BRENVO-ALGO\n";
inline constexpr size_t kPayloadMinSize = 64;

struct AlgoPayloadInfo {
    std::string family;     // "memory", "spi-flash", "nand", ... see payloadFamily()
    uint32_t protocol = 0;  // protocol code the image was made for; 255 for fixed-name images
    std::string name;       // file name the image was written as
};

inline uint32_t payloadCheck(std::span<const uint8_t> bytes) { return crc32(bytes, 0xFFFFFFFFu); }

// The family a protocol's image drives in the virtual programmer.
inline const char* payloadFamily(uint32_t protocol) {
    switch (protocol) {
        case 0: return "logic";
        case 1: case 2: case 11: case 35: case 51: return "serial-eeprom";
        case 3: case 4: case 5: case 15: case 20: case 50: return "spi-flash";
        case 7: case 8: case 14: case 43: case 53: return "eprom";
        case 10: case 13: case 16: case 17: case 18: case 52: return "parallel-flash";
        case 19: case 42: case 44: return "pld";
        case 39: case 40: case 41: return "sram";
        case 45: case 46: case 47: case 48: return "nand";
        case 49: return "emmc";
        default: return protocol < 64 ? "mcu" : "none";
    }
}

// Builds an image of exactly `size` bytes (at least kPayloadMinSize).
inline std::vector<uint8_t> makePayload(const AlgoPayloadInfo& info, size_t size) {
    std::string text = std::string(kPayloadMagic) + "family=" + info.family + "\nprotocol=" +
                       std::to_string(info.protocol) + "\nname=" + info.name + "\n";
    if (size < text.size() + 1 + 4) size = text.size() + 1 + 4;
    if (size < kPayloadMinSize) size = kPayloadMinSize;
    std::vector<uint8_t> img(size, 0);
    std::copy(text.begin(), text.end(), img.begin());
    // Filler: stretches of zeros between patterned words, so the packing has work to do.
    uint32_t x = payloadCheck(std::span<const uint8_t>(img.data(), text.size()));
    for (size_t i = text.size() + 1; i + 4 < size; ++i) {
        x = x * 1103515245u + 12345u;
        if ((i / 64) % 3 != 0) img[i] = uint8_t(x >> 16) | 1;
    }
    uint32_t c = payloadCheck(std::span<const uint8_t>(img.data(), size - 4));
    for (int k = 0; k < 4; ++k) img[size - 4 + size_t(k)] = uint8_t(c >> (8 * k));
    return img;
}

// Reads the family text back; nullopt when the image is damaged or not ours.
inline std::optional<AlgoPayloadInfo> parsePayload(std::span<const uint8_t> img) {
    if (img.size() < kPayloadMinSize) return std::nullopt;
    uint32_t stored = uint32_t(img[img.size() - 4]) | uint32_t(img[img.size() - 3]) << 8 |
                      uint32_t(img[img.size() - 2]) << 16 | uint32_t(img[img.size() - 1]) << 24;
    if (payloadCheck(img.first(img.size() - 4)) != stored) return std::nullopt;
    std::string_view all(reinterpret_cast<const char*>(img.data()), img.size() - 4);
    if (all.substr(0, kPayloadMagic.size()) != kPayloadMagic) return std::nullopt;
    all = all.substr(0, all.find('\0'));
    AlgoPayloadInfo info;
    size_t pos = kPayloadMagic.size();
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string_view::npos) end = all.size();
        auto line = all.substr(pos, end - pos);
        auto eq = line.find('=');
        if (eq != std::string_view::npos) {
            auto key = line.substr(0, eq);
            std::string value(line.substr(eq + 1));
            if (key == "family") info.family = value;
            else if (key == "protocol") info.protocol = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
            else if (key == "name") info.name = value;
        }
        pos = end + 1;
    }
    return info;
}

}  // namespace brenvo::link
