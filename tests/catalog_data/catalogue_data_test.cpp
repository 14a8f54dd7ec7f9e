// Facts the chip makers' data sheets tie together, checked over the whole
// catalogue source: a line that picks the wrong template or mistypes a size
// shows up here with its file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_source.h"

using namespace brenvo::catalog;

namespace {

using Rule = std::optional<std::string> (*)(const ChipRecord&);

std::optional<unsigned> dipPins(const ChipRecord& r) {
    unsigned t = r.packageType();
    if (r.adapterIndex() == 0 && t >= 0x08 && t <= 0x30) return t;
    return std::nullopt;
}

std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

// AVR: signature 1E, then a byte whose low nibble is log2 of the flash in KiB.
std::optional<std::string> avrRule(const ChipRecord& r) {
    auto id = r.idBytes();
    if (id.size() != 3 || id[0] != 0x1E) return "signature must be 3 bytes starting 1E";
    if ((id[1] & 0xF0) == 0x90 && (1024u << (id[1] & 0x0F)) != r.codeSize)
        return "signature byte " + hex(id[1]) + " does not match the flash size";
    if (r.pageSize == 0 || r.codeSize % r.pageSize) return "flash page does not divide the flash";
    if (r.dataSize > r.codeSize) return "EEPROM larger than flash";
    return std::nullopt;
}

// I2C EEPROM and FRAM: up to 16 Kbit one address byte, up to 512 Kbit two,
// above that two plus block bits in the device address.
std::optional<std::string> i2cRule(const ChipRecord& r) {
    unsigned org = r.codeSize <= 2048 ? 0 : r.codeSize <= 65536 ? 1 : 2;
    if ((r.organisation & 3) != org) return "addressing " + std::to_string(r.organisation & 3) + " for its size";
    if (r.codeSize % r.pageSize) return "write page does not divide the size";
    if (r.packetSize != r.pageSize) return "packet differs from the write page";
    return std::nullopt;
}

// Microwire: 1..16 Kbit; x16 organisation and a word buffer go together.
std::optional<std::string> microwireRule(const ChipRecord& r) {
    if (r.codeSize < 128 || r.codeSize > 2048 || (r.codeSize & (r.codeSize - 1))) return "size outside 1..16 Kbit";
    bool x16 = r.organisation & 0x80;
    if (x16 != (r.bufferOrganisation() == BufferOrganisation::Words16)) return "x16 organisation without a word buffer";
    return std::nullopt;
}

// PIC device IDs are stored with the revision bits (the low five) cleared.
std::optional<std::string> picRule(const ChipRecord& r) {
    auto id = r.idBytes();
    if (!id.empty() && (id.size() != 2 || (id[0] & 0x1F))) return "device ID must be 2 bytes without revision bits";
    if (r.codeSize % 2) return "odd program memory size";
    return std::nullopt;
}

// Byte-wide memories in DIP: the size decides the JEDEC pin-out.
std::optional<std::string> sramRule(const ChipRecord& r) {
    auto pins = dipPins(r);
    if (!pins) return std::nullopt;
    unsigned want = r.codeSize <= 2048 ? 24 : r.codeSize <= 32768 ? 28 : 32;
    if (*pins != want) return std::to_string(*pins) + "-pin DIP for its size";
    return std::nullopt;
}
std::optional<std::string> eprom8Rule(const ChipRecord& r) {
    auto pins = dipPins(r);
    if (!pins) return std::nullopt;
    unsigned want = r.codeSize <= 4096 ? 24 : r.codeSize <= 65536 ? 28 : 32;
    if (*pins != want) return std::to_string(*pins) + "-pin DIP for its size";
    return std::nullopt;
}
std::optional<std::string> eprom16Rule(const ChipRecord& r) {
    if (!(r.organisation & 0x80)) return "16-bit EPROM without the 16-bit bus";
    auto pins = dipPins(r);
    if (pins && *pins != (r.codeSize <= 512 * 1024 ? 40u : 42u)) return std::to_string(*pins) + "-pin DIP for its size";
    return std::nullopt;
}
std::optional<std::string> logicRule(const ChipRecord& r) {
    if (r.codeSize || r.dataSize) return "logic IC with a memory area";
    auto pins = dipPins(r);
    if (!pins || *pins < 14 || *pins > 24) return "logic IC outside 14..24-pin DIP";
    return std::nullopt;
}

// Outside the serial flash families the data area moves in blocks of the
// programming packet: a size that is not a whole number of them is refused.
std::optional<std::string> dataBlockRule(const ChipRecord& r) {
    if (r.dataSize == 0 || r.protocol == 3 || r.protocol == 4 || r.protocol == 15 || r.protocol == 50) return std::nullopt;
    uint32_t block = std::min<uint32_t>(r.packetSize, r.dataSize);
    if (block == 0 || r.dataSize % block) return "data area is not a whole number of packets";
    return std::nullopt;
}

Rule ruleFor(const ChipRecord& r) {
    switch (r.protocol) {
        case 0: return logicRule;
        case 1: return i2cRule;
        case 2: return microwireRule;
        case 7: return eprom8Rule;
        case 8: return eprom16Rule;
        case 23: return avrRule;
        case 24: case 25: return picRule;
        case 39: return sramRule;
        default: return nullptr;
    }
}

ChipRecord base(uint32_t protocol, uint32_t code, uint16_t page, uint8_t org, uint32_t pkg) {
    ChipRecord r;
    r.protocol = protocol;
    r.codeSize = code;
    r.pageSize = page;
    r.packetSize = page;
    r.organisation = org;
    r.package = pkg;
    return r;
}

ChipRecord withId(ChipRecord r, std::vector<uint8_t> id) {
    r.idLength = uint32_t(id.size());
    for (size_t i = 0; i < id.size() && i < 4; ++i) r.deviceId |= uint32_t(id[i]) << (8 * i);
    return r;
}

}  // namespace

TEST(CatalogueData, EveryEntryKeepsItsFamilysRules) {
    SourceCatalog cat = readSource(CATALOG_SOURCE_DIR);
    ASSERT_TRUE(cat.errors.empty()) << cat.errors[0].text();
    std::vector<std::string> faults;
    size_t checked = 0;
    for (const auto& m : cat.makers)
        for (const auto& c : m.chips) {
            if (c.withdrawn) continue;
            for (Rule rule : {ruleFor(c.record), Rule(dataBlockRule)}) {
                if (!rule) continue;
                ++checked;
                if (auto why = rule(c.record))
                    faults.push_back(c.file + ":" + std::to_string(c.line) + ": " + c.record.nameText() + ": " + *why);
            }
        }
    EXPECT_GT(checked, 1000u);
    for (const auto& f : faults) ADD_FAILURE() << f;
}

// Each rule must catch the slip it is there for; a check that never fires
// would let the test above pass on anything.
TEST(CatalogueData, RulesCatchTheSlipsTheyGuard) {
    const uint32_t dip8 = 0x08000000, dip24 = 0x18000000, dip28 = 0x1C000000, dip32 = 0x20000000, dip40 = 0x28000000;
    struct Case {
        const char* what;
        ChipRecord record;
        bool ok;
    };
    ChipRecord words = base(2, 128, 16, 0x80, dip8);
    words.options = uint32_t(BufferOrganisation::Words16) << 24;
    ChipRecord x16NoWords = base(2, 128, 16, 0x80, dip8);
    ChipRecord logicWithArea = base(0, 16, 1, 0, 0x0E000000);
    const Case cases[] = {
        {"ATmega328P", withId(base(23, 32768, 128, 0, dip28), {0x1E, 0x95, 0x0F}), true},
        {"AVR flash size off by one step", withId(base(23, 16384, 128, 0, dip28), {0x1E, 0x95, 0x0F}), false},
        {"AVR page not dividing flash", withId(base(23, 32768, 96, 0, dip28), {0x1E, 0x95, 0x0F}), false},
        {"AVR signature of another maker", withId(base(23, 32768, 128, 0, dip28), {0x1F, 0x95, 0x0F}), false},
        {"24C16 one address byte", base(1, 2048, 16, 0, dip8), true},
        {"24C32 with the 24C16 template", base(1, 4096, 16, 0, dip8), false},
        {"24C1024 without block bits", base(1, 131072, 256, 1, dip8), false},
        {"page larger than the part", base(1, 128, 256, 0, dip8), false},
        {"93C46 x16 as words", words, true},
        {"93C46 x16 in a byte buffer", x16NoWords, false},
        {"93C size not a power of two", base(2, 384, 16, 0, dip8), false},
        {"PIC14 ID without revision", withId(base(24, 4096, 32, 0, dip8), {0x60, 0x04}), true},
        {"PIC14 ID with revision bits", withId(base(24, 4096, 32, 0, dip8), {0x63, 0x04}), false},
        {"6264 in 28-pin DIP", base(39, 8192, 256, 0, dip28), true},
        {"62256 in 32-pin DIP", base(39, 32768, 256, 0, dip32), false},
        {"2716 in 28-pin DIP", base(7, 2048, 256, 0, dip28), false},
        {"27C010 in 32-pin DIP", base(7, 131072, 256, 0, dip32), true},
        {"27C1024 16-bit in DIP40", base(8, 131072, 256, 0x80, dip40), true},
        {"27C1024 without 16-bit bus", base(8, 131072, 256, 0, dip40), false},
        {"6116 in 24-pin DIP", base(39, 2048, 256, 0, dip24), true},
        {"logic IC with a memory area", logicWithArea, false},
    };
    for (const auto& c : cases) {
        Rule rule = ruleFor(c.record);
        ASSERT_TRUE(rule) << c.what;
        EXPECT_EQ(!rule(c.record).has_value(), c.ok) << c.what;
    }

    ChipRecord avr = withId(base(23, 8192, 64, 0, dip28), {0x1E, 0x93, 0x0A});
    avr.dataSize = 512;
    EXPECT_FALSE(dataBlockRule(avr));
    avr.dataSize = 96;  // one and a half packets
    EXPECT_TRUE(dataBlockRule(avr));
    avr.dataSize = 32;  // smaller than a packet: one block of its own size
    EXPECT_FALSE(dataBlockRule(avr));
    avr.packetSize = 0;
    EXPECT_TRUE(dataBlockRule(avr));
}
