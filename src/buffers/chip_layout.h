#pragma once
// Where the areas of a chip sit in a whole-chip file ("Default" loads and
// saves): HEX and S-record addresses, BIN file offsets from the file start.
//
//   variant 130:    code from 0; ID area (configuration bytes 32..63) at
//                   0x200000, 8 bytes (32 accepted in HEX); configuration at
//                   0x300000, 14 bytes (32 accepted in HEX) and 2 bytes 0xFF
//                   in BIN; data at 0xF00000
//   variant 133:    code, then 8 configuration bytes
//   other variants: code, data and user row one after the other; variant
//                   147 adds its three configuration words at 0x557F4,
//                   0x557F8 and 0x557FC (bytes 4-5, 2-3, 0-1) in HEX and
//                   S-record files; protocol 3 BIN files carry the tag
//                   "-Configuration-" and 64 configuration bytes after them
// Variants 131, 132 and 148 need their families' tables: no layout yet.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "buffers/buffer_set.h"

namespace brenvo::buffers {

struct LayoutRegion {
    uint64_t address;     // HEX address, BIN offset
    BufferKind kind;      // Code, Data, UserRow or Config
    size_t offset;        // inside the buffer
    size_t binLength;     // bytes in a BIN file (read and written)
    size_t textLength;    // bytes a HEX or S-record file gets
    size_t textAccepted;  // bytes a HEX or S-record file may give
    size_t binTail = 0;   // 0xFF bytes a BIN file has after the region
};

struct ChipLayout {
    std::vector<LayoutRegion> regions;  // in address order
    // A byte outside every region is an error ("Out of Address of the
    // device!") rather than left out.
    bool strict = false;
    bool configTag = false;  // protocol 3: tag and configuration after the areas in BIN
};

inline constexpr char kConfigTag[16] = "-Configuration-";
inline constexpr size_t kTaggedConfigBytes = 64;

std::optional<ChipLayout> wholeChipLayout(const BufferSet& buffers);

}  // namespace brenvo::buffers
