#pragma once
// The registers as a table of named fields: the names as the standards spell
// them, the value as read, and a short meaning where there is one. The
// register view and `brenvo-cli emmc info` show these.
#include <string>
#include <vector>

#include "emmc/registers.h"

namespace brenvo::emmc {

struct Field {
    std::string name;     // "PNM", "SEC_COUNT [215:212]"
    std::string value;    // as the register holds it (hex or text)
    std::string meaning;  // decoded, may be empty
};

std::vector<Field> cidFields(const Reg16& cid, uint8_t extCsdRev);
std::vector<Field> csdFields(const Reg16& csd);
std::vector<Field> extCsdFields(const ExtCsd& ext);
// The values worked out from all three (sizes, erased value, addressing).
std::vector<Field> derivedFields(const Registers& r);

std::string hexOf(const uint8_t* data, size_t n);

}  // namespace brenvo::emmc
