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
    // Bit names, most significant first, "-" where a bit has none; separated
    // by spaces, or by '|' when a name has spaces of its own.
    const char* bits;
    bool tickedIsZero = true;  // a programmed fuse reads 0; status-register bits are ticked at 1
    uint16_t editable = 0;  // bits the user may change; 0 = the mask
    bool compared = true;   // part of the configuration area the routines move
    // Panel identifiers: 0 numbers the controls from the field's place in the
    // family; otherwise the first box (or the edit) has this identifier and
    // the boxes count from the top bit, or from bit 0 when `idFromBit0`.
    int idBase = 0;
    bool idFromBit0 = false;
    uint16_t maxValue = 0;  // an edit's largest value; 0 = the mask
    const char* label = nullptr;  // an edit's label (bits = nullptr); the caption when null
    Msg tooLarge{nullptr, nullptr};  // the refusal of a value above maxValue, where the family words it
    uint16_t editableMask() const { return editable ? editable : mask; }
    // The name of bit `b` (0 = least significant), empty when the bit has none.
    std::string bitName(unsigned b) const;
};

// The name `config set` takes for a bit: its name up to a ':', in lower case,
// spaces as '-' ("B0:Lock bit active" -> "b0").
std::string settingKey(const std::string& name);

// A setting with named values that share some bits of one byte: radios or a
// list on the panel. Choosing writes byte = (value AND mask) OR (byte AND NOT
// mask).
struct ConfigOption {
    const char* name;
    uint8_t value;
};
struct ConfigChoice {
    const char* key;        // the name `config set` takes
    Msg caption;            // the group (radios) or the label (list)
    uint8_t offset;
    uint8_t mask;
    std::span<const ConfigOption> options;
    uint8_t defaultIndex;   // on an erased or new part
    int idBase;             // radio k has idBase + k; a list has idBase
    bool list = false;
    // The option whose value the byte holds under the mask; -1 when none.
    int selected(uint8_t byte) const;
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
    std::span<const ConfigChoice> choices{};
    // 32-bit values the family keeps from configuration byte 4 (the sector
    // addresses of the write-protect families), not shown and not compared.
    std::span<const uint32_t> tail{};
    bool fieldsShown = true;             // false: the page shows only the choices
};

// The family row of a chip's configuration kind; row numbers beyond a table
// fall back to its first row. Null for kinds without a table.
const ConfigFamily* configFamily(catalog::ConfigKind kind, uint32_t row);
// Every row of a kind, for listings and tests.
std::span<const ConfigFamily> configFamilies(catalog::ConfigKind kind);

}  // namespace brenvo::engine
