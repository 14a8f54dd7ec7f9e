#pragma once
// The device-settings subcommands of `brenvo-cli emmc`.
#include <CLI/CLI.hpp>

#include "cli/cli_context.h"

namespace brenvo::cli {
void addEmmcSettingsCommands(CLI::App* emmcCmd, CliContext& ctx, int& exitCode);
}
