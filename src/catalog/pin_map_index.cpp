#include "catalog/pin_map_index.h"

#include <iterator>

namespace brenvo::catalog {

namespace {

// Protocol codes the derivation names. Only the catalogue compares them.
namespace code {
constexpr uint32_t I2cEeprom = 1, Microwire = 2, SerialFlash = 3, DataFlash = 4;
constexpr uint32_t Eprom8 = 7, Eprom16 = 8, ParallelEeprom = 10, Protocol11 = 11, Nor5 = 13;
constexpr uint32_t SerialFlash15 = 15, Nor3 = 18, Pld = 19, Avr = 23, Pic = 24, Pic18 = 25;
constexpr uint32_t Mcs51Parallel = 26, Mcs51Serial = 27, Sram = 39, Nand = 45, Protocol48 = 48, EmmcSd = 49;
}  // namespace code

// Indices of the socket-map table (data/socket/socket-maps.txt).
namespace map {
constexpr uint8_t SpiFlashWson = 3, Spi8 = 21, Spi16 = 22, Microwire8 = 23, Protocol11 = 11;
constexpr uint8_t DataFlashTsop28 = 26;
constexpr uint8_t Eprom32 = 72, Nor32 = 73, NorTsop48 = 75, Adapter48 = 64, EmmcBga153 = 190, SdCard = 191;
constexpr uint8_t I2c8 = 177, NandTsop48 = 178, NandBga63 = 180, NandTsop48x16 = 181, NandBga63x16 = 182;
constexpr uint8_t Variant183 = 183, Variant183T = 184, Variant183Q = 185;
constexpr uint8_t Eeprom16First = 161;  // 161..164 by code size
// A package that sits in the socket as a DIP of `pins` pins (directly, or
// on an adapter with that footprint), every pin expected.
constexpr uint8_t dip(unsigned pins) { return uint8_t(40 + pins / 2); }
}  // namespace map

constexpr uint8_t kBgaNandPackage = 0xE2;

// The footprint a package takes in the socket. SOIC, WSON and USON parts sit
// on the SOIC-to-DIP adapter; PLCC, TSOP32/28 and the small QFPs on adapters
// with the pin-out of their DIP twin; the rest on adapters that use the whole
// socket.
unsigned footprint(const ChipRecord& c) {
    const uint8_t t = c.packageType();
    if (t >= 0x08 && t <= 0x30) return t;
    if (t >= 0x88 && t <= 0xB8) return t & 0x7F;
    switch (c.adapterIndex() & 0x0F) {
        case 5: return 32;  // TSOP32
        case 0: break;
        default: return 48;  // TSOP40/48/56, SOP44, TQFP64/100
    }
    struct Row {
        uint8_t type;
        unsigned pins;
    };
    static constexpr Row kAdapterDips[] = {
        {0xF7, 28},  // TSOP28
        {0xF8, 20},  // PLCC20
        {0xF9, 40},  // TQFP44 on its DIP40 twin
        {0xFC, 28},  // QFP32 on its DIP28 twin
        {0xFD, 40},  // PLCC44 on its DIP40 twin
        {0xFE, 24},  // PLCC28 (programmable logic: the DIP24 pin-out)
        {0xFF, 32},  // PLCC32
    };
    for (const auto& r : kAdapterDips)
        if (r.type == t) return r.pins;
    return t >= 0xE0 ? 48 : 0;
}

uint8_t generic(const ChipRecord& c) {
    const unsigned pins = footprint(c);
    if (pins == 48) return map::Adapter48;
    return pins ? map::dip(pins) : 0;
}

uint8_t serialFlash(const ChipRecord& c) {
    const uint8_t nibble = c.organisation >> 4;
    if (nibble == 2) return map::Spi16;
    if (nibble == 1) return map::SpiFlashWson;
    return footprint(c) == 16 ? map::Spi16 : map::Spi8;
}

uint8_t nand(const ChipRecord& c) {
    const bool x16 = c.organisation & 0x80;
    if (c.package == uint32_t(kBgaNandPackage) << 24) return x16 ? map::NandBga63x16 : map::NandBga63;
    return x16 ? map::NandTsop48x16 : map::NandTsop48;
}

uint8_t parallelEeprom(const ChipRecord& c) {
    if (!(c.organisation & 0x80)) return generic(c);
    switch (c.codeSize) {
        case 512: return map::Eeprom16First;
        case 2048: return map::Eeprom16First + 1;
        case 8192: return map::Eeprom16First + 2;
        default: return map::Eeprom16First + 3;
    }
}

uint8_t parallelMemory(const ChipRecord& c, uint8_t dip32) {
    const unsigned pins = footprint(c);
    if (pins == 32) return dip32;
    if (pins == 48 && (c.organisation & 0x80) && (c.adapterIndex() & 0x0F) == 1) return map::NorTsop48;
    return generic(c);
}

struct Rule {
    uint32_t protocol;
    uint8_t (*derive)(const ChipRecord&);
};

// One branch per protocol code; codes without one keep 0 (no check): the
// logic-IC tester counts its pins itself.
const Rule kRules[] = {
    {code::I2cEeprom, [](const ChipRecord&) { return map::I2c8; }},
    {code::Microwire, [](const ChipRecord&) { return map::Microwire8; }},
    {code::SerialFlash, serialFlash},
    {code::SerialFlash15, serialFlash},
    {code::DataFlash,
     [](const ChipRecord& c) { return footprint(c) == 28 ? map::DataFlashTsop28 : map::Spi8; }},
    {code::Eprom8, [](const ChipRecord& c) { return parallelMemory(c, map::Eprom32); }},
    {code::Eprom16, generic},
    {code::ParallelEeprom, parallelEeprom},
    {code::Protocol11, [](const ChipRecord&) { return map::Protocol11; }},
    {code::Nor5, [](const ChipRecord& c) { return parallelMemory(c, map::Nor32); }},
    {code::Nor3, [](const ChipRecord& c) { return parallelMemory(c, map::Nor32); }},
    {code::Pld, generic},
    {code::Avr, generic},
    {code::Pic, generic},
    {code::Pic18, generic},
    {code::Mcs51Parallel, generic},
    {code::Mcs51Serial, generic},
    {code::Sram, generic},
    {code::Nand, nand},
    {code::Protocol48, [](const ChipRecord&) { return map::Spi8; }},
    {code::EmmcSd, [](const ChipRecord& c) { return c.package == 0 ? map::SdCard : map::EmmcBga153; }},
};

}  // namespace

uint8_t settledPinMapIndex(const ChipRecord& c) {
    if (c.pinMap == kNoPinCheck) return 0;
    if (c.pinMap == map::Variant183) {
        if (c.param53 == 'T') return map::Variant183T;
        if (c.param53 == 'Q') return map::Variant183Q;
        return map::Variant183;
    }
    if (c.pinMap != 0) return c.pinMap;
    for (const auto& r : kRules)
        if (r.protocol == c.protocol) return r.derive(c);
    return 0;
}

}  // namespace brenvo::catalog
