#pragma once
// The 32-byte error reports a programmer sends on pipe 0x83, and the table of
// error names they are shown with.
#include <cstdint>
#include <span>
#include <string>

#include "link/transport.h"

namespace brenvo::link {

inline constexpr size_t kErrorNameCount = 64;

struct ErrorName {
    uint8_t code;
    const char* en;  // padded, as the log shows it
    const char* zh;
};
// 64 entries; 0..9 are named, the rest empty.
std::span<const ErrorName> errorNames();

struct ErrorReport {
    uint8_t code = 0;  // low six bits of byte 1
    uint32_t address = 0;
    uint16_t detail1 = 0;
    uint16_t detail2 = 0;

    static ErrorReport decode(std::span<const uint8_t> bytes);  // needs 32 bytes
    ErrorReportBytes encode() const;
    // The name in the given language (0 Chinese).
    std::string name(int language) const;
    // "%s  Addr: 0x%.8X  Code: %d - %d"
    std::string text(int language) const;
};

}  // namespace brenvo::link
