// brenvo-cli programmers: the device listing of the programmers found.
#include <iostream>

#include "cli/cli_context.h"
#include "cli/link_session.h"

namespace brenvo::cli {

namespace {

// CLI11 fills these before the callback runs; language defaults to 1, which the --language help
// names English.
struct ProgrammersArgs {
    int virtualCount = 0;
    std::string trace;
    int language = 1;
};

// Opens the session (virtual programmers when the count is non-zero, a packet trace when a file is
// given), then lets the table start up and print through the reporter. A zero result from startup
// means no programmer answered, and the run fails.
int runProgrammers(const ProgrammersArgs& a) {
    LinkSession s;
    if (!s.open(a.virtualCount, a.trace)) return ExitCode::Failed;
    PrintReporter rep;
    rep.language = a.language;
    if (s.table.startup(s.enumerator(), rep) == 0) {
        std::cerr << "No programmer answered; run with --virtual N to work with virtual programmers.\n";
        return ExitCode::Failed;
    }
    return ExitCode::Ok;
}

void addProgrammersCommand(CLI::App& app, CliContext&, int& exitCode) {
    // Kept in a shared_ptr so the callback, which runs after parsing, still owns the arguments
    // once this function has returned.
    auto args = std::make_shared<ProgrammersArgs>();
    auto* c = app.add_subcommand("programmers", "List the connected programmers as the log shows them");
    c->add_option("--virtual", args->virtualCount, "Attach N virtual programmers instead of USB ones")
        ->check(CLI::Range(0, 8));
    c->add_option("--trace", args->trace, "Write every packet to FILE");
    c->add_option("--language", args->language, "0 Chinese, 1 English")->check(CLI::Range(0, 11));
    c->callback([args, &exitCode] { exitCode = runProgrammers(*args); });
}

// Built at static initialisation; it pairs the subcommand name with its builder.
const CommandRegistration registered{"programmers", &addProgrammersCommand};

}  // namespace
}  // namespace brenvo::cli
