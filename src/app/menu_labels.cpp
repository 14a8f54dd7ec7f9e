/*
 * Builds the menu texts for one language and one chip protocol. The relabelled rows of the
 * language table come first, in that language's column, followed by the fixed items, which use
 * their Chinese text for language 0 and English otherwise. labelOf searches a vector produced by
 * menuLabels for one item's command.
 */
#include "app/menu_labels.h"

#include "catalog/chip_traits.h"

#include "catalog/chip_record.h"
#include "common/text.h"

namespace brenvo::app {

namespace {
constexpr Msg kKeyPrefix{"密钥", "Auth.KEY "};
constexpr int32_t kLoadFile = 57601, kSave = 1007;
}  // namespace

std::vector<MenuLabel> menuLabels(const MenuTable& table, int language, uint32_t protocol) {
    std::vector<MenuLabel> labels;
    catalog::ChipRecord chip;
    chip.protocol = protocol;
    // Only the protocol is set on an otherwise default record before the traits lookup, so the
    // eMMC decision rests on the protocol alone.
    const bool emmc = catalog::traitsOf(chip).emmcSd;
    const auto col = size_t(columnOf(language));
    for (int i = 0; i < kRelabelledRows; ++i) {
        const MenuRow& row = table[size_t(i)];
        std::string text = row.text[col];
        // The prefix is put in front of the row text in the chosen language, and only on the rows
        // whose command is kLoadFile or kSave.
        if (emmc && (row.command == kLoadFile || row.command == kSave))
            text = kKeyPrefix.pick(language) + text;
        labels.push_back({row.kind, row.topPosition, row.subPosition, row.command, std::move(text)});
    }
    for (const auto& f : fixedMenuItems())
        labels.push_back({MenuKind::Item, f.topPosition, f.subPosition, f.command, language == 0 ? f.zh : f.en});
    return labels;
}

std::string labelOf(const std::vector<MenuLabel>& labels, int32_t command) {
    for (const auto& l : labels)
        if (l.kind == MenuKind::Item && l.command == command) return l.text;
    return {};
}

}  // namespace brenvo::app
