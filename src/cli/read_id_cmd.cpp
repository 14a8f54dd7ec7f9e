// brenvo-cli read-id: the main view's Read ID command: the contact check,
// the adapter, the chip's algorithm, one ID read, and the "Read Device ID:"
// line. Exit 0 only when an ID was read.
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/main_view.h"
#include "app/operation_setup.h"
#include "app/virtual_chip.h"
#include "cli/chip_view.h"
#include "cli/cli_context.h"
#include "cli/link_session.h"
#include "cli/virtual_socket.h"
#include "common/paths.h"
#include "engine/read_id.h"

namespace brenvo::cli {

namespace {

// Parsed read-id options, held through a shared pointer so the parser's callback still owns them
// when it runs after addReadIdCommand has returned.
struct ReadIdArgs {
    std::string chip, maker, socket, trace;
    bool useVirtual = false;
    bool noPinCheck = false;
    VirtualSocketArgs socketArgs;
};


int runReadId(CliContext& ctx, const ReadIdArgs& a) {
    ChipView chipView(ctx, a.chip, a.maker);
    if (!chipView.view()) return chipView.exitCode();
    app::MainView& view = *chipView.view();
    if (a.noPinCheck) view.setCheck(&app::ControlState::pinDetect, false);
    const auto& chip = view.chip();

    LinkSession s;
    // Argument 1 asks for a virtual programmer and 0 for real hardware; if the session cannot
    // open, the command ends here.
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    if (s.pool) {
        std::string error;
        // The chip image goes into programmer 0's virtual socket before enumeration, so the device
        // found below already holds it.
        if (!app::insertVirtualChip(*s.pool->programmer(0), chip, a.socket, error)) {
            std::cerr << error << "\n";
            return ExitCode::Failed;
        }
        if (int rc = prepareVirtualSocket(ctx, *s.pool->programmer(0), a.socketArgs, a.socket); rc != ExitCode::Ok)
            return rc;
    }
    PrintReporter listing;
    // enumerate returns how many programmers were found; with none there is nothing to read from.
    if (s.table.enumerate(s.enumerator(), listing) == 0) {
        std::cerr << "No Programmer Found.\n";
        return ExitCode::Failed;
    }
    engine::RememberedAreas remembered;
    // Remembered areas start fresh for this chip, so the Read boxes depend on the chip record
    // alone.
    remembered.resetForChip(chip);
    auto boxes = engine::areaBoxes(chip, engine::OperationCode::Read, remembered, false, false, 1);
    // Only the first enumerated slot is used, even when more programmers are found.
    engine::ProgrammerRef p{s.table.link(0), s.table.slot(0).info,
                            link::modelInfo(s.table.slot(0).info.model).name};
    auto setup = app::makeSetup(view, engine::OperationCode::Read, boxes, p, programFolder(), false);

    CollectingReporter rep;
    // With --json the reporter collects lines without printing them, so standard output holds a
    // single JSON document.
    rep.print = !ctx.json;
    const auto result = engine::readChipId(setup, rep);
    if (!result.messageBox.empty()) std::cerr << result.messageBox << "\n";
    if (ctx.json) {
        nlohmann::json j{{"chip", chip.nameText()},
                         {"ok", result.ok},
                         {"id", result.idLine ? *result.idLine : std::string()},
                         {"log", rep.lines}};
        std::cout << j.dump(2) << "\n";
    }
    return result.ok ? ExitCode::Ok : ExitCode::Failed;
}

void addReadIdCommand(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto args = std::make_shared<ReadIdArgs>();
    auto* c = app.add_subcommand("read-id", "Read the chip's ID as the Read ID command does");
    c->add_option("--chip", args->chip, "Chip name (W25Q64JV@SOIC8), or a model only one chip has")->required();
    c->add_option("--maker", args->maker, "Maker's short name, where makers share a chip name");
    c->add_flag("--virtual", args->useVirtual, "Use a virtual programmer");
    c->add_option("--socket", args->socket, "Virtual programmer: chip image file kept between runs")
        ->needs(c->get_option("--virtual"));
    c->add_option("--trace", args->trace, "Write every packet to this file");
    c->add_flag("--no-pin-check", args->noPinCheck, "Do not check the socket contacts first");
    addVirtualSocketOptions(c, args->socketArgs);
    c->add_flag("--json", ctx.json, "Print JSON");
    // ctx and exitCode are captured by reference and must outlive command-line parsing.
    c->callback([&ctx, &exitCode, args] { exitCode = runReadId(ctx, *args); });
}

const CommandRegistration registered{"read-id", &addReadIdCommand};

}  // namespace

}  // namespace brenvo::cli
