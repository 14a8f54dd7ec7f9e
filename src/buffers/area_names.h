#pragma once
// Names of the memory areas per protocol code: the captions of the buffer
// tabs and whether the hex view may edit each buffer.
#include <array>
#include <cstdint>
#include <string_view>

namespace brenvo::buffers {

struct AreaNames {
    std::string_view code;      // code tab, same in both languages
    std::string_view data;      // data tab
    std::string_view userRow;   // user-row tab
    std::string_view configZh;  // configuration tab, Chinese
    std::string_view configEn;  // configuration tab, English
    std::array<bool, 3> editable;  // code, data, user row
};

inline constexpr size_t kAreaNameRows = 64;

// The row of a protocol code; codes past the table get the ordinary row.
const AreaNames& areaNames(uint32_t protocol);

}  // namespace brenvo::buffers
