// brenvo-cli programmers: the device listing of the programmers found.
#include <iostream>

#include "cli/cli_context.h"
#include "cli/link_session.h"

namespace brenvo::cli {

namespace {

struct ProgrammersArgs {
    int virtualCount = 0;
    std::string trace;
    int language = 1;
};

int runProgrammers(const ProgrammersArgs& a) {
    LinkSession s;
    if (!s.open(a.virtualCount, a.trace)) return ExitCode::Failed;
    PrintReporter rep;
    rep.language = a.language;
    int count = s.table.enumerate(s.enumerator(), rep);
    if (count == 0) {
        auto none = link::startupNoProgrammer();
        for (const auto& l : none.lines) rep.log(l.text);
        auto demo = link::demoMode();
        for (const auto& l : demo.lines) rep.log(l.text);
        std::cerr << demo.statusLabel << "\n"
                  << "No programmer answered; run with --virtual N to work with virtual programmers.\n";
        return ExitCode::Failed;
    }
    rep.log(link::kUsbDeviceInfoLine);
    s.table.readRecords(rep);
    std::vector<link::DeviceInfoRecord> open;
    for (size_t i = 0; i < link::kSlotCount; ++i)
        if (auto slot = s.table.slot(i); slot.open()) open.push_back(slot.info);
    int notes = 0;
    auto listing = link::deviceListing(open, notes, a.language);
    for (const auto& l : listing.lines) rep.log(l.text, l.colour);
    std::cerr << listing.statusLabel << "\n";
    if (listing.lowVoltageBox) rep.messageBox(*listing.lowVoltageBox);
    if (auto m = link::firmwareVersionMessage(open[0], a.language); !m.empty()) rep.log(m, link::Colour::Red);
    return ExitCode::Ok;
}

void addProgrammersCommand(CLI::App& app, CliContext&, int& exitCode) {
    auto args = std::make_shared<ProgrammersArgs>();
    auto* c = app.add_subcommand("programmers", "List the connected programmers as the log shows them");
    c->add_option("--virtual", args->virtualCount, "Attach N virtual programmers instead of USB ones")
        ->check(CLI::Range(0, 8));
    c->add_option("--trace", args->trace, "Write every packet to FILE");
    c->add_option("--language", args->language, "0 Chinese, 1 English")->check(CLI::Range(0, 11));
    c->callback([args, &exitCode] { exitCode = runProgrammers(*args); });
}

const CommandRegistration registered{"programmers", &addProgrammersCommand};

}  // namespace
}  // namespace brenvo::cli
