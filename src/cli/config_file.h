#pragma once
// The configuration of a chip as the command line keeps it between commands:
// a small JSON file with the 256 configuration bytes and the protection
// state, and the decoded view `config show` prints.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_view.h"

namespace brenvo::cli {

// Reads FILE into the view's configuration buffer and protection state.
// Empty on success, else the reason (nothing changed).
std::string loadConfigFile(app::MainView& view, const std::string& path);
// Writes them; empty on success, else the reason.
std::string saveConfigFile(const app::MainView& view, const std::string& path);
// Applies NAME=VALUE settings in order; the first bad one stops with its message.
std::string applySettings(app::MainView& view, const std::vector<std::string>& settings);
// The decoded configuration: field names, values, defaults, bits.
nlohmann::json configJson(const app::MainView& view);
// The same as text lines.
std::vector<std::string> configLines(const app::MainView& view);

}  // namespace brenvo::cli
