// brenvo-cli detect: finds the serial flash in the socket by its ID, as the
// "Auto Search 25 Flash" dialog does, prints every candidate and the one the
// dialog would select. Exit 1 when no catalogue chip answers to the ID.
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/main_view.h"
#include "cli/cli_context.h"
#include "cli/link_session.h"
#include "cli/virtual_socket.h"
#include "common/paths.h"
#include "flashid/detect.h"
#include "link/algo_name.h"

namespace brenvo::cli {

namespace {

// Options of the detect subcommand, filled by CLI11 through the references bound in
// addDetectCommand. pins starts at 8, and --pins accepts only 8 or 16; socketArgs collects the
// virtual-socket options added by addVirtualSocketOptions.
struct DetectArgs {
    int pins = 8;
    std::string socket, trace;
    bool useVirtual = false;
    bool noPinCheck = false;
    bool rebuild = false;
    VirtualSocketArgs socketArgs;
};


// Needs a loaded catalogue, then an open ID index (rebuilt when --rebuild-index is set), an open
// link and at least one enumerated programmer before flashid::detect runs. Any setup step that
// fails returns Failed before detection; afterwards the exit code depends only on whether
// result.matches is empty.
int runDetect(CliContext& ctx, const DetectArgs& a) {
    auto& cat = ctx.cat();
    // Returns at once, before the index is opened or any link is touched.
    if (!cat.loaded()) return ExitCode::Failed;
    const auto index = flashid::openIndex(userFolder(), cat, a.rebuild, 1);
    if (!index.ok()) {
        std::cerr << index.error << "\n";
        return ExitCode::Failed;
    }
    LinkSession s;
    // --virtual passes 1 to open and real hardware passes 0; the trace path is passed on as given,
    // empty or not.
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    // When the session has a pool, its first programmer is prepared before enumeration, so
    // detection reads the chip placed in that socket.
    if (s.pool) {
        auto& vp = *s.pool->programmer(0);
        if (!a.socket.empty()) {
            std::error_code ec;
            // A --socket path that does not exist yet is not loaded, and the error_code overload
            // keeps exists() from throwing. The path still reaches prepareVirtualSocket below.
            if (std::filesystem::exists(a.socket, ec))
                if (std::string e = vp.loadSocket(a.socket); !e.empty()) {
                    std::cerr << e << "\n";
                    return ExitCode::Failed;
                }
        }
        if (int rc = prepareVirtualSocket(ctx, vp, a.socketArgs, a.socket); rc != ExitCode::Ok) return rc;
    }
    PrintReporter listing;
    // Zero enumerated programmers ends the run; only slot 0 of the table is used below.
    if (s.table.enumerate(s.enumerator(), listing) == 0) {
        std::cerr << "No Programmer Found.\n";
        return ExitCode::Failed;
    }
    const std::shared_ptr<link::Link> link = s.table.link(0);
    flashid::DetectRequest q;
    q.link = link.get();
    q.pins = a.pins;
    q.pinDetect = !a.noPinCheck;
    // The detection image file is picked by pin count. If it cannot be loaded, q.image keeps its
    // default and detect still runs.
    auto loaded =
        link::loadAlgorithmFile(link::algorithmFolder(programFolder()) / flashid::detectionImageName(a.pins), 1);
    if (loaded.ok()) q.image = loaded.image;
    q.catalogue = &cat;
    q.index = &index.entries;
    CollectingReporter rep;
    // In JSON mode the reporter only collects, so stdout holds nothing but the JSON object; the
    // collected lines go out under "log".
    rep.print = !ctx.json;
    const auto result = flashid::detect(q, rep);

    if (ctx.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : result.matches) {
            const auto maker = cat.maker(m.ref.maker);
            const auto chip = cat.chip(m.ref);
            list.push_back({{"maker", maker ? maker->shortName : ""},
                            {"chip", chip ? chip->nameText() : ""},
                            {"makerIndex", m.ref.maker},
                            {"chipIndex", m.ref.chip}});
        }
        // "ok" mirrors the exit code, and "selected" is the first candidate (or null when there is
        // none), the same chip the text output names after "Selected:".
        nlohmann::json j{{"ok", !result.matches.empty()},
                         {"pins", a.pins},
                         {"adapterType", result.adapterType},
                         {"index", {{"built", index.built}, {"entries", index.entries.size()}}},
                         {"candidates", list},
                         {"selected", list.empty() ? nlohmann::json() : list[0]},
                         {"log", rep.lines}};
        std::cout << j.dump(2) << "\n";
    } else {
        // The header says whether the index was built on this run and gives the index file's path
        // under the user folder.
        std::cout << (index.built ? "Index built: " : "Index: ") << index.entries.size() << " chips ("
                  << (userFolder() / flashid::kIndexFileName).string() << ")\n";
        for (const auto& m : result.matches) std::cout << m.line << "\n";
        if (!result.matches.empty()) {
            const auto chip = cat.chip(result.matches[0].ref);
            if (chip) {
                std::cout << flashid::deviceIdLine(*chip) << "\n";
                std::cout << "Selected: " << chip->nameText() << "\n";
            }
        }
    }
    return result.matches.empty() ? ExitCode::Failed : ExitCode::Ok;
}

// args is held by a shared_ptr that the callback lambda copies, so the fields the options write
// into outlive this function. ctx and exitCode are captured by reference and must outlive parsing.
void addDetectCommand(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto args = std::make_shared<DetectArgs>();
    auto* c = app.add_subcommand("detect", "Identify the serial flash in the socket by its ID");
    c->add_option("--pins", args->pins, "8 or 16 pins (default 8)")->check(CLI::IsMember({8, 16}));
    c->add_flag("--virtual", args->useVirtual, "Use a virtual programmer");
    c->add_option("--socket", args->socket, "Virtual programmer: chip image file kept between runs")
        ->needs(c->get_option("--virtual"));
    c->add_option("--trace", args->trace, "Write every packet to this file");
    c->add_flag("--no-pin-check", args->noPinCheck, "Do not check the socket contacts first");
    c->add_flag("--rebuild-index", args->rebuild, "Build the ID index from the catalogue again");
    addVirtualSocketOptions(c, args->socketArgs);
    c->add_flag("--json", ctx.json, "Print JSON");
    c->callback([&ctx, &exitCode, args] { exitCode = runDetect(ctx, *args); });
}

// Namespace-scope object, so the "detect" registration is created during static initialisation.
const CommandRegistration registered{"detect", &addDetectCommand};

}  // namespace

}  // namespace brenvo::cli
