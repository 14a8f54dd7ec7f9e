// brenvo-cli read | program | verify | erase | blank-check | test: the chip
// operations, run by the same worker as the operation dialog. The log goes
// to stdout, progress to stderr when it is a terminal, and the exit status is
// 0 only when the operation succeeded.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/main_view.h"
#include "app/operation_setup.h"
#include "buffers/file_load.h"
#include "buffers/file_save.h"
#include "cli/cli_context.h"
#include "cli/link_session.h"
#include "app/virtual_chip.h"
#include "common/paths.h"
#include "engine/run_gate.h"
#include "engine/worker.h"

namespace brenvo::cli {
using nlohmann::json;

namespace {

struct OperationArgs {
    std::string chip;
    std::string input, output;
    bool useVirtual = false;
    std::string socket;
    std::string trace;
    bool noVerify = false;
    bool erase = false;
    bool skipBlank = false;
    bool blankCheck = false;
    std::string range;
};

// Progress on stderr, drawn over itself, at most a few times a second.
class CliView : public engine::OperationView {
public:
    explicit CliView(bool showProgress) : show_(showProgress) {}
    void progress(uint64_t done, uint64_t total) override {
        if (!show_ || total == 0) return;
        std::lock_guard lock(m_);
        done_ = done, total_ = total;
        draw(false);
    }
    void speed(const std::string& s) override {
        std::lock_guard lock(m_);
        speed_ = s;
    }
    void status(const std::string& s, bool) override {
        std::lock_guard lock(m_);
        status_ = s;
    }
    void finished(const engine::OperationResult&) override {
        if (!show_) return;
        std::lock_guard lock(m_);
        std::fputs("\r\033[K", stderr);
    }

private:
    void draw(bool force) {
        auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        std::fprintf(stderr, "\r\033[K%s %s %s", status_.c_str(), engine::formatPercent(done_, total_).c_str(),
                     speed_.c_str());
        std::fflush(stderr);
    }
    bool show_;
    std::mutex m_;
    uint64_t done_ = 0, total_ = 0;
    std::string speed_, status_;
    std::chrono::steady_clock::time_point last_{};
};

int failWith(const std::string& text) {
    std::cerr << text << "\n";
    return ExitCode::Failed;
}

// "START-END" in hex (inclusive), the part of the code area to work on.
bool applyRange(app::MainView& view, const std::string& text) {
    auto dash = text.find('-');
    if (dash == std::string::npos) return false;
    view.choosePartRange();
    if (!view.editStart(text.substr(0, dash)).ok() || !view.editEnd(text.substr(dash + 1)).ok()) return false;
    return view.leaveStart().ok() && view.leaveEnd().ok();
}

int runOperationCommand(CliContext& ctx, engine::OperationCode op, const OperationArgs& a) {
    // The chip, as selecting it in the main view sets everything up.
    auto refs = ctx.cat().findByName(a.chip, catalog::mask::VexloD);
    if (refs.empty()) return failWith("No chip named " + a.chip + " in the catalogue");
    if (refs.size() > 1) std::cerr << refs.size() << " chips match " << a.chip << "; using the first\n";
    auto record = ctx.cat().chip(refs[0]);
    if (!record) return ExitCode::Failed;
    app::MainView view(userFolder(), programFolder());
    view.setLanguage(1);
    auto applied = view.applyChip(*record, true);
    if (!applied.applied) return failWith(applied.error);
    const auto& chip = view.chip();

    // The view's option boxes.
    view.setCheck(&app::ControlState::verifyAfter, !a.noVerify);
    if (a.erase) view.setCheck(&app::ControlState::eraseBefore, true);
    if (a.skipBlank) view.setCheck(&app::ControlState::skipBlank, true);
    if (a.blankCheck) view.setCheck(&app::ControlState::blankCheckBefore, true);
    if (!a.range.empty() && !applyRange(view, a.range))
        return failWith("Bad range " + a.range + ": give START-END in hex inside the chip");

    // The image to program or verify.
    if (!a.input.empty()) {
        buffers::LoadOptions lo;
        auto format = buffers::formatFromPath(a.input);
        lo.format = format ? *format : buffers::FileFormat::Bin;
        lo.target = buffers::LoadTarget::Whole;
        if (auto f = buffers::loadFile(view.buffers(), a.input, lo); f)
            return failWith(a.input + ": " + f->message(1));
        view.refreshChecksum();
    } else if (op == engine::OperationCode::Program || op == engine::OperationCode::Verify) {
        return failWith("Give the image with -i FILE");
    }

    // What the run will do, and whether it can: a run the engine would
    // refuse is refused before any programmer is opened.
    engine::RememberedAreas remembered;
    remembered.resetForChip(chip);
    auto boxes = engine::areaBoxes(chip, op, remembered, false, false, 1);
    auto setup = app::makeSetup(view, op, boxes, {}, programFolder(), false);
    if (auto refusal = engine::runRefusal(setup)) return failWith(*refusal);

    // The programmer.
    LinkSession s;
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    if (s.pool) {
        std::string error;
        if (!app::insertVirtualChip(*s.pool->programmer(0), chip, a.socket, error)) return failWith(error);
    }
    PrintReporter listing;
    if (s.table.enumerate(s.enumerator(), listing) == 0) return failWith("No Programmer Found.");
    setup.programmer.link = s.table.link(0);
    setup.programmer.info = s.table.slot(0).info;
    setup.programmer.modelName = link::modelInfo(setup.programmer.info.model).name;

    CliView progress(isatty(STDERR_FILENO) && !ctx.json);
    engine::OperationLog log;
    engine::RunFlags flags;
    auto result = engine::runOperation(setup, log, progress, flags);

    std::string saveError;
    if (result.ok && !a.output.empty()) {
        buffers::SaveOptions so;
        auto format = buffers::formatFromPath(a.output);
        so.format = format ? *format : buffers::FileFormat::Bin;
        // The whole-chip layout only when more than the code area was read;
        // otherwise the file is exactly the chip's main memory.
        so.source = result.dataRead || result.thirdRead ? buffers::SaveSource::Whole : buffers::SaveSource::Code;
        if (auto f = buffers::saveFile(view.buffers(), a.output, so); f) saveError = a.output + ": " + f->message(1);
    }
    if (s.pool && !a.socket.empty()) {
        std::string error;
        if (!app::saveVirtualChip(*s.pool->programmer(0), a.socket, error) && saveError.empty()) saveError = error;
    }

    if (ctx.json) {
        json lines = json::array();
        for (const auto& l : log.lines()) lines.push_back({{"text", l.text}, {"colour", int(l.colour)}});
        json j{{"operation", engine::operationWord(op).en},
               {"chip", chip.nameText()},
               {"ok", result.ok && saveError.empty()},
               {"message", saveError.empty() ? result.message : saveError},
               {"checksum", fmt::format("0x{:08X}", result.checksum)},
               {"log", lines}};
        std::cout << j.dump(2) << "\n";
    } else {
        for (const auto& l : log.lines()) std::cout << l.text << "\n";
        if (op == engine::OperationCode::Verify && result.ok) std::cout << result.message << "\n";
        if (!result.ok) std::cerr << result.message << "\n";
        if (!saveError.empty()) std::cerr << saveError << "\n";
    }
    return result.ok && saveError.empty() ? ExitCode::Ok : ExitCode::Failed;
}

struct Command {
    const char* name;
    engine::OperationCode op;
    const char* help;
};
constexpr Command kCommands[] = {
    {"read", engine::OperationCode::Read, "Read the chip into a file (-o)"},
    {"program", engine::OperationCode::Program, "Program a file (-i) into the chip"},
    {"verify", engine::OperationCode::Verify, "Compare the chip with a file (-i)"},
    {"erase", engine::OperationCode::Erase, "Erase the chip"},
    {"blank-check", engine::OperationCode::BlankCheck, "Check that the chip is blank"},
    {"test", engine::OperationCode::Test, "Run the memory test of a static RAM"},
};

void addOperationCommands(CLI::App& app, CliContext& ctx, int& exitCode) {
    for (const auto& c : kCommands) {
        auto args = std::make_shared<OperationArgs>();
        auto* sub = app.add_subcommand(c.name, c.help);
        sub->add_option("--chip", args->chip, "Chip name (W25Q64JV@SOIC8) or model")->required();
        sub->add_option("-i,--input", args->input, "Image to program or verify (BIN, HEX, S-record)");
        sub->add_option("-o,--output", args->output, "File to save what was read (format by extension)");
        sub->add_flag("--virtual", args->useVirtual, "Use a virtual programmer");
        sub->add_option("--socket", args->socket, "Virtual programmer: chip image file kept between runs")
            ->needs(sub->get_option("--virtual"));
        sub->add_option("--trace", args->trace, "Write every packet to this file");
        sub->add_option("--range", args->range, "Part of the code area, START-END in hex");
        sub->add_flag("--no-verify", args->noVerify, "Do not verify after programming or reading");
        sub->add_flag("--erase", args->erase, "Erase before programming");
        sub->add_flag("--skip-blank", args->skipBlank, "Do not send all-0xFF packets");
        sub->add_flag("--blank-check", args->blankCheck, "Blank check before programming");
        sub->add_flag("--json", ctx.json, "Print JSON");
        const engine::OperationCode op = c.op;
        sub->callback([&ctx, &exitCode, args, op] { exitCode = runOperationCommand(ctx, op, *args); });
    }
}

const CommandRegistration registered{"operations", &addOperationCommands};

}  // namespace

}  // namespace brenvo::cli
