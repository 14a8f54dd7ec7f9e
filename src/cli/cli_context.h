#pragma once
// What every brenvo-cli command shares: the loaded catalogue, output options
// and the exit codes.
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "catalog/catalog_library.h"

namespace brenvo::cli {

enum ExitCode { Ok = 0, Failed = 1, Usage = 2 };

struct CliContext {
    bool json = false;
    catalog::CatalogLibrary catalogue;
    bool catalogueTried = false;
    // Loads the catalogue library on first use; prints the start-up message once.
    catalog::CatalogLibrary& cat();
};

// Each command file registers its subcommands once, at static initialisation:
//   static const CommandRegistration reg{"chips", &addChipsCommands};
// The order of registration does not matter; --help lists them by name.
using AddCommands = void (*)(CLI::App& app, CliContext& ctx, int& exitCode);
struct CommandRegistration {
    CommandRegistration(const char* name, AddCommands add);
};
void addRegisteredCommands(CLI::App& app, CliContext& ctx, int& exitCode);

}  // namespace brenvo::cli
