#pragma once
// Pieces the page builders share: hexadecimal edits, the refusal texts and
// the pages of the protection families.
#include <cstdint>
#include <optional>
#include <string>

#include "config_editors/config_page.h"

namespace brenvo::config_editors::detail {

// A complete hexadecimal value of at most `maxDigits` digits; nothing else.
std::optional<uint32_t> hexValue(const std::string& text, size_t maxDigits);
inline std::string say(int lang, const char* zh, const char* en) { return lang == 0 ? zh : en; }
// "The Value must less than 0x%.4X !" with `limit` = the first value refused.
std::string tooBig(uint32_t limit, int lang);

PageControl box(int id, std::string caption, bool checked, bool enabled = true);
PageControl radio(int id, std::string caption, bool checked, int set = 0);
PageControl edit(int id, std::string caption, uint32_t value, int digits, bool enabled = true);

// The protection families (sector groups, block protection, the
// protection-register lock, regions and special registers).
ConfigPage protectionPage(const catalog::ChipRecord& chip, const engine::ProtectionState& p, int lang);
// Stored: nullopt; refused: the reason; not a control of the page: "".
std::optional<std::string> applyProtection(const catalog::ChipRecord& chip, engine::ProtectionState& p, int id,
                                           bool checked, const std::string& text, int lang);

}  // namespace brenvo::config_editors::detail
