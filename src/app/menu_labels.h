#pragma once
// Menu texts for the current language and chip: what relabelling puts on the
// menu bar at start-up, on a language change and on a chip change.
#include <cstdint>
#include <string>
#include <vector>

#include "app/language_tables.h"

namespace brenvo::app {

struct MenuLabel {
    MenuKind kind;
    int32_t topPosition;
    int32_t subPosition;
    int32_t command;
    std::string text;
};

// Rows 0..49 in the language's column, then the three fixed items. Load and
// Save carry the key prefix while the current chip is an eMMC device.
std::vector<MenuLabel> menuLabels(const MenuTable& table, int language, uint32_t protocol);

// Text of one command in the current labelling; empty when unknown.
std::string labelOf(const std::vector<MenuLabel>& labels, int32_t command);

}  // namespace brenvo::app
