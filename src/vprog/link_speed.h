#pragma once
// The pace of a virtual programmer's link, as a user gives it: bytes per
// second with an optional k, M or G (powers of ten), "53.248M" for USB 2.0
// high speed; "0" or "instant" for no pacing.
#include <cstdint>
#include <optional>
#include <string_view>

namespace brenvo::vprog {

inline constexpr std::string_view kUsb2HighSpeed = "53.248M";

// Bytes per second (0 = instant); nullopt for anything else than a number of
// at least 1 000 bytes per second with an optional suffix.
std::optional<uint64_t> parseLinkSpeed(std::string_view text);

}  // namespace brenvo::vprog
