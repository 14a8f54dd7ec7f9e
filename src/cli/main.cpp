// brenvo-cli: the program's operations for scripts and production lines.
#include <iostream>
#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"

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
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : ExitCode::Usage;
    }
    return exitCode;
}
