// brenvo-cli chips names: the bare chip names, for shell completion and scripts.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>

#include "cli/cli_context.h"

namespace brenvo::cli {
namespace {

bool startsWithNoCase(std::string_view name, std::string_view prefix) {
    if (prefix.size() > name.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
}

void addNamesCommand(CLI::App& app, CliContext& ctx, int& exitCode) {
    CLI::App* chips = nullptr;
    try {
        chips = app.get_subcommand("chips");
    } catch (const CLI::OptionNotFound&) {
        chips = app.add_subcommand("chips", "Search the chip catalogue and show chip records");
    }
    auto prefix = std::make_shared<std::string>();
    auto* names = chips->add_subcommand("names", "Print the chip names that start with PREFIX, one a line, sorted");
    names->add_option("prefix", *prefix, "Start of a chip name, any case (default: every chip name)");
    names->callback([&ctx, &exitCode, prefix] {
        auto& cat = ctx.cat();
        // A name that several makers share is printed once: completion offers names, not records.
        std::set<std::string> found;
        for (int32_t m = 1; m < cat.makerCount(); ++m)
            for (int32_t i : cat.chips("", m, 0, catalog::mask::VexloD, true))
                if (auto r = cat.chip({m, i}); r && startsWithNoCase(r->nameText(), *prefix)) found.insert(r->nameText());
        for (const auto& n : found) std::cout << n << "\n";
        exitCode = found.empty() ? ExitCode::Failed : ExitCode::Ok;
    });
}

// Registered after "chips", which it extends (registrations run in name order).
const CommandRegistration registered{"chips names", &addNamesCommand};

}  // namespace
}  // namespace brenvo::cli
