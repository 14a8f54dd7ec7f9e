/*
 * Turns a user's link-speed text into bytes per second: "0" or "instant" give 0 (no pacing), and
 * otherwise a decimal number with an optional k/K, M or G suffix must come to between 1e3 and
 * 1e12.
 */
#include "vprog/link_speed.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace brenvo::vprog {

std::optional<uint64_t> parseLinkSpeed(std::string_view text) {
    if (text == "0" || text == "instant") return 0;
    if (text.empty()) return std::nullopt;
    double scale = 1;
    switch (text.back()) {
        case 'k': case 'K': scale = 1e3; break;
        case 'M': scale = 1e6; break;
        case 'G': scale = 1e9; break;
        default: break;
    }
    if (scale != 1) text.remove_suffix(1);
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    const std::string digits(text);
    char* end = nullptr;
    // "53.248M" gives 53.248 × 1e6 = 53248000. "999" and "0k" fall below 1e3 and are refused.
    // "1.2.3" passes the character check, but strtod stops at the second dot, so the end check
    // refuses it.
    const double v = std::strtod(digits.c_str(), &end) * scale;
    // Slower than a thousand bytes a second would stretch a run into hours.
    if (end != digits.c_str() + digits.size() || !std::isfinite(v) || v < 1e3 || v > 1e12) return std::nullopt;
    return uint64_t(std::llround(v));
}

}  // namespace brenvo::vprog
