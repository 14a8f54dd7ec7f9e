#pragma once
// What a program run sets on the device besides its areas: the inputs of
// the eMMC configuration page. The passwords and the RPMB key are secrets:
// they are held here for the run and never written to a log.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emmc/config_steps.h"

namespace brenvo::emmc {

using RpmbKey = std::array<uint8_t, 32>;

// The group lists of the areas that have write-protect groups.
inline constexpr size_t kWpAreas = 5;  // GPP1..GPP4, User
inline constexpr Area kWpAreaOrder[kWpAreas] = {Area::Gpp1, Area::Gpp2, Area::Gpp3, Area::Gpp4, Area::User};

struct DeviceSettings {
    // "Load ECSD_CSD from BIN file(else user define)when Programming": the
    // partition layout and fields come from the set's register file.
    bool extCsdFromFile = true;
    ExtCsdSelection extCsd;  // when not from the file
    CsdSelection csd;
    uint8_t eraseGroupDef = 0;  // 0 old sizes, 1 high-capacity sizes
    std::array<std::string, kWpAreas> temporaryGroups, permanentGroups;
    std::vector<uint8_t> devicePassword, newPassword;  // at most 16 bytes each
    std::optional<RpmbKey> rpmbKey;
};

}  // namespace brenvo::emmc
