// brenvo-cli: the program's operations for scripts and production lines.
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "cli/cli_reference.h"

namespace brenvo::cli {

catalog::CatalogLibrary& CliContext::cat() {
    if (!catalogueTried) {
        catalogueTried = true;
        if (catalogue.loadDefault() != catalog::LoadStatus::Loaded) std::cerr << catalogue.errorText() << "\n";
        for (const auto& r : catalogue.rejected())
            std::cerr << "catalogue record " << r.name << " set aside: " << r.reason << "\n";
    }
    return catalogue;
}

namespace {
std::map<std::string, AddCommands>& registry() {
    static std::map<std::string, AddCommands> r;
    return r;
}
}  // namespace

CommandRegistration::CommandRegistration(const char* name, AddCommands add) { registry()[name] = add; }

void addRegisteredCommands(CLI::App& app, CliContext& ctx, int& exitCode) {
    for (const auto& [name, add] : registry()) add(app, ctx, exitCode);
}

}  // namespace brenvo::cli

int main(int argc, char** argv) {
    using namespace brenvo::cli;
    CLI::App app{"Brenvo VexloD v13.03 - device programmer command line"};
    app.require_subcommand(1);
    CliContext ctx;
    int exitCode = ExitCode::Ok;
    addRegisteredCommands(app, ctx, exitCode);
    // Not in --help: the build writes the man page's command section and the
    // shell completions this way, so they list exactly what is registered.
    if (argc == 3 && std::string_view(argv[1]) == "--write-reference")
        return writeCliReference(app, argv[2], std::cout) ? ExitCode::Ok : ExitCode::Usage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : ExitCode::Usage;
    }
    return exitCode;
}
