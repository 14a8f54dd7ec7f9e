/*
 * Builds the whole-chip file layout for the chip behind a BufferSet. The code region always sits
 * first at address 0, and the chip traits' layout variant adds the other regions. The list is then
 * sorted by address and refused when any region runs into the next, so a caller gets either a
 * non-overlapping layout or none.
 */
#include "buffers/chip_layout.h"
#include "catalog/chip_traits.h"

#include <algorithm>
#include <array>

namespace brenvo::buffers {

namespace {

constexpr size_t kIdOffset = 32;  // the ID area inside the configuration buffer

// HEX address of each configuration word and its first byte.
constexpr std::array<std::pair<uint32_t, size_t>, 3> kConfigWords{{{0x557F4, 4}, {0x557F8, 2}, {0x557FC, 0}}};


}  // namespace

std::optional<ChipLayout> wholeChipLayout(const BufferSet& buffers) {
    const catalog::ChipRecord& chip = buffers.chip();
    const auto traits = catalog::traitsOf(chip);
    // Variants without a layout of their own give no layout at all, not one made only of code.
    if (traits.wholeChipLayout == catalog::WholeChipLayout::None) return std::nullopt;
    const size_t code = buffers.validLength(BufferKind::Code);
    const size_t data = buffers.validLength(BufferKind::Data);
    const size_t user = buffers.validLength(BufferKind::UserRow);
    ChipLayout l;
    l.regions.push_back({0, BufferKind::Code, 0, code, code, code});
    switch (traits.wholeChipLayout) {
    case catalog::WholeChipLayout::Pic18:
        l.strict = true;
        // The ID area starts at byte kIdOffset of the configuration buffer: 8 bytes are read and
        // written, and up to 32 are accepted from HEX.
        l.regions.push_back({0x200000, BufferKind::Config, kIdOffset, 8, 8, 32});
        l.regions.push_back({0x300000, BufferKind::Config, 0, 14, 14, 32, 2});
        if (data) l.regions.push_back({0xF00000, BufferKind::Data, 0, data, data, data});
        break;
    case catalog::WholeChipLayout::ConfigAfterCode:
        l.strict = true;
        l.regions.push_back({code, BufferKind::Config, 0, 8, 8, 8});
        break;
    default:
        if (data) l.regions.push_back({code, BufferKind::Data, 0, data, data, data});
        if (user) l.regions.push_back({code + data, BufferKind::UserRow, 0, user, user, user});
        // A binLength of 0 keeps these words out of BIN files; each is 2 bytes in HEX and S-record
        // files.
        if (traits.configWordsInHex)
            for (const auto& [address, byte] : kConfigWords)
                l.regions.push_back({address, BufferKind::Config, byte, 0, 2, 2});
        l.configTag = traits.configTagInBin;
        break;
    }
    // The stable sort keeps insertion order for equal addresses, so an empty code region still
    // precedes a data region placed at code = 0.
    std::stable_sort(l.regions.begin(), l.regions.end(),
                     [](const LayoutRegion& a, const LayoutRegion& b) { return a.address < b.address; });
    // A chip too big for its variant's fixed addresses has no layout.
    for (size_t i = 1; i < l.regions.size(); ++i) {
        const LayoutRegion& prev = l.regions[i - 1];
        // A region claims the larger of its BIN extent (length plus 0xFF tail) and what text may
        // give. For example, a Pic18 chip with 0x200001 code bytes reaches past 0x200000 and gets
        // no layout.
        if (prev.address + std::max({prev.binLength + prev.binTail, prev.textAccepted}) > l.regions[i].address)
            return std::nullopt;
    }
    return l;
}

}  // namespace brenvo::buffers
