#pragma once
// The configuration tables of the chip families: which bytes of the
// configuration buffer a family uses, what they hold on an erased part, which
// bits exist and what each bit is called. The values come from the families'
// datasheets; they are data, one row per fuse layout, picked by the row
// number of the chip's catalogue record.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "catalog/chip_traits.h"
#include "common/text.h"

namespace brenvo::engine {

// One byte (or 16-bit word) of the configuration buffer as the user sees it.
struct ConfigField {
    const char* key;        // the name `config set` takes ("low", "status1")
    Msg caption;            // the group box of the panel
    uint8_t offset;         // first byte in the configuration buffer
    uint8_t width;          // 1 or 2 (a little-endian word)
    uint16_t defaultValue;  // on an erased or new part
    uint16_t mask;          // the bits that exist; the others read 1 and are not compared
    const char* bits;       // bit names, most significant first, "-" where a bit has none
    bool tickedIsZero = true;  // a programmed fuse reads 0; status-register bits are ticked at 1
    uint16_t editable = 0;  // bits the user may change; 0 = the mask
    bool compared = true;   // part of the configuration area the routines move
    uint16_t editableMask() const { return editable ? editable : mask; }
    // The name of bit `b` (0 = least significant), empty when the bit has none.
    std::string bitName(unsigned b) const;
};

struct ConfigFamily {
    const char* name;                    // the fuse layout, "ATmega328/328P"
    std::span<const ConfigField> fields;
    uint16_t writeLength = 1;            // bytes (words for word families) a write sends
    uint16_t readLength = 1;
    uint8_t volatileWrite = 0;
    // Non-volatile bytes kept from configuration byte 32 (status-register families).
    uint8_t nvCount = 0;
    std::array<uint8_t, 8> nvDefault{};
    std::array<uint8_t, 8> nvMask{};
    std::array<const char*, 8> nvNames{};
};

// The family row of a chip's configuration kind; row numbers beyond a table
// fall back to its first row. Null for kinds without a table.
const ConfigFamily* configFamily(catalog::ConfigKind kind, uint32_t row);
// Every row of a kind, for listings and tests.
std::span<const ConfigFamily> configFamilies(catalog::ConfigKind kind);

}  // namespace brenvo::engine
