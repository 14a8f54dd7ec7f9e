// brenvo-cli config show | set: the decoded configuration of a chip's family
// (fuses, configuration words, status registers, sector protection) and the
// file of chosen values that `program --config-file` takes.
#include <iostream>

#include "cli/chip_view.h"
#include "cli/cli_context.h"
#include "cli/config_file.h"

namespace brenvo::cli {

namespace {

// Options of one subcommand; output and settings are declared and read only for config set.
struct ConfigArgs {
    std::string chip, maker, from, output;
    std::vector<std::string> settings;
};

// Order matters: find the chip, load --from if given, then for set apply the settings and save,
// and print last, so the printout shows what was saved.
int runConfig(CliContext& ctx, const ConfigArgs& a, bool set) {
    ChipView chipView(ctx, a.chip, a.maker);
    // A chip that cannot be found or opened ends here with the exit code the view chose.
    if (!chipView.view()) return chipView.exitCode();
    app::MainView& view = *chipView.view();
    // The note goes to standard error so that --json output on standard output stays valid JSON.
    if (!view.configNote().empty()) std::cerr << view.configNote() << "\n";
    // --from is loaded before any setting, so set edits the file's values and show prints them
    // instead of the family defaults.
    if (!a.from.empty())
        if (std::string e = loadConfigFile(view, a.from); !e.empty()) {
            std::cerr << e << "\n";
            return ExitCode::Failed;
        }
    if (set) {
        // CLI11 already rejects a missing positional because it is required; this keeps the rule
        // inside runConfig too.
        if (a.settings.empty()) {
            std::cerr << "Give at least one NAME=VALUE\n";
            return ExitCode::Usage;
        }
        // A rejected setting is a usage error, while file errors are failures; nothing is saved
        // after a rejected setting.
        if (std::string e = applySettings(view, a.settings); !e.empty()) {
            std::cerr << e << "\n";
            return ExitCode::Usage;
        }
        if (std::string e = saveConfigFile(view, a.output); !e.empty()) {
            std::cerr << e << "\n";
            return ExitCode::Failed;
        }
    }
    if (ctx.json) {
        std::cout << configJson(view).dump(2) << "\n";
    } else {
        for (const auto& l : configLines(view)) std::cout << l << "\n";
        if (set) std::cout << "Saved: " << a.output << "\n";
    }
    return ExitCode::Ok;
}

// Both subcommands come from one loop; each gets its own ConfigArgs in a shared_ptr that the
// callback holds, so it lives after this function returns, while ctx and exitCode are captured by
// reference and must outlive parsing.
void addConfigCommands(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto* config = app.add_subcommand("config", "Configuration words, fuses, status registers and sector protection");
    // Exactly one of show or set must follow config.
    config->require_subcommand(1);
    for (bool set : {false, true}) {
        auto args = std::make_shared<ConfigArgs>();
        auto* sub = config->add_subcommand(set ? "set" : "show",
                                           set ? "Change settings and save them for program --config-file"
                                               : "Show the decoded configuration (family defaults, or a file's)");
        sub->add_option("--chip", args->chip, "Chip name")->required();
        sub->add_option("--maker", args->maker, "Maker's short name, where makers share a chip name");
        sub->add_option("--from", args->from, "Start from this configuration file (config set, read --config-out)");
        // Both subcommands write the same shared ctx.json flag.
        sub->add_flag("--json", ctx.json, "Print JSON");
        if (set) {
            sub->add_option("-o,--output", args->output, "Configuration file to write")->required();
            sub->add_option("settings", args->settings,
                            "NAME=VALUE: a field (low=0xE2, status1=0x1C), a bit (SPIEN=0, BP0=1) or a "
                            "protection setting (sectors=0-1, persistent-lock=1, password=HEX16)")
                ->required();
        }
        sub->callback([&ctx, &exitCode, args, set] { exitCode = runConfig(ctx, *args, set); });
    }
}

// Registers addConfigCommands under the name "config" through a namespace-scope object.
const CommandRegistration registered{"config", &addConfigCommands};

}  // namespace

}  // namespace brenvo::cli
