#pragma once
// The lock password of an eMMC or SD card (CMD42): unlock, forced erase,
// set and reset. The password bytes are secrets: they go to the device and
// nowhere else (never to a log line, never to a trace).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "emmc/session.h"

namespace brenvo::emmc {

inline constexpr size_t kPasswordMax = 16;

// The bytes of a typed password: with `sha1` the first 16 bytes of its SHA-1
// digest, else the text cut to 16 bytes. A blank text stays blank (it means
// "reset"), whatever `sha1` says.
std::vector<uint8_t> passwordBytes(std::string_view typed, bool sha1);

// SD cards take CMD42 without the CMD23 before it.
enum class CardKind : uint8_t { Emmc, Sd };

// Unlocks a locked device. Not locked: says so and succeeds. An empty
// password on a locked device fails (the run cannot go on).
Status unlockWithPassword(Session& s, std::span<const uint8_t> password, CardKind kind);

// Forced erase of a locked device: every area and the password go.
Status forcedErase(Session& s, CardKind kind);

// Sets a new password (the old one first when there is one) or, with a
// blank new one, clears the old one. Nothing old and nothing new: skipped.
Status setOrResetPassword(Session& s, std::span<const uint8_t> old, std::span<const uint8_t> next, CardKind kind);

}  // namespace brenvo::emmc
