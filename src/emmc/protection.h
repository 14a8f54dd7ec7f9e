#pragma once
// Write protection of groups: the group lists the user types, setting
// temporary or permanent protection, clearing the temporary kind, and the
// protection the device reports (CMD30/CMD31).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "emmc/device_settings.h"
#include "emmc/session.h"

namespace brenvo::emmc {

struct GroupRange {
    uint32_t first = 0, last = 0;
    bool operator==(const GroupRange&) const = default;
};

// "0, 5, 7-9": group numbers and ranges, comma separated; blanks allowed.
// A range whose end is below its start is refused with the End-Group text;
// anything else that is not a number or range is refused too.
Status parseGroupList(std::string_view text, std::vector<GroupRange>& out, int language);

// The protection of every group of an area, one code per group: 0 none,
// 1 temporary, 2 power-on, 3 permanent.
Status readGroupProtection(Session& s, Area area, std::vector<uint8_t>& types);

// Protects the listed groups of an area. Permanent protection is named to
// the user and needs a yes before anything is sent.
Status setGroupProtection(Session& s, Area area, bool permanent, const std::vector<GroupRange>& groups);
// Clears every temporarily protected group of an area.
Status clearTemporaryGroups(Session& s, Area area);

// "View Write Protect Groups Address Map": the lists as address ranges.
// A list that does not parse gives its message in the lines and `ok` false.
std::vector<std::string> writeProtectAddressList(const std::array<std::string, kWpAreas>& temporary,
                                                 const std::array<std::string, kWpAreas>& permanent,
                                                 uint64_t groupBytes, int language, bool& ok);

}  // namespace brenvo::emmc
