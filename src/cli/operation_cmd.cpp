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
#include "cli/chip_name.h"
#include "cli/cli_context.h"
#include "cli/config_file.h"
#include "cli/emmc_run.h"
#include "catalog/emmc_traits.h"
#include "cli/multi_program.h"
#include "cli/serial_args.h"
#include "serial/user_library.h"
#include "cli/link_session.h"
#include "cli/nand_run.h"
#include "catalog/chip_traits.h"
#include "cli/virtual_socket.h"
#include "cli/private_folder.h"
#include "cli/project_run.h"
#include "app/virtual_chip.h"
#include "common/paths.h"
#include "engine/run_gate.h"
#include "engine/worker.h"
#include "vprog/link_speed.h"

namespace brenvo::cli {
using nlohmann::json;

namespace {

// Every option of one operation subcommand lands here; the eMMC and NAND fields are passed on to
// their own runs.
struct OperationArgs {
    std::string chip;
    std::string maker;
    bool force = false;
    bool allowOutside = false;
    std::string input, output;
    bool useVirtual = false;
    // Counts programmers; whether --virtual was given at all is read from the option's count in
    // the callback.
    int virtualCount = 0;      // --virtual [N]
    bool all = false;          // program on every programmer at once
    std::string unplug;        // --unplug SLOT:PACKET with --all
    SerialArgs serial;         // --serial ... without a project
    std::string socket;
    std::string linkSpeed;
    std::string trace;
    bool noVerify = false;
    bool erase = false;
    bool skipBlank = false;
    bool blankCheck = false;
    bool secure = false;
    std::string range;
    VirtualSocketArgs socketArgs;
    bool noPinCheck = false;
    bool noIdCheck = false;
    bool config = false;      // include the configuration area
    bool lock = false;        // include the lock bits
    std::string configFile;   // values from `config set` or `read --config-out`
    // Each --set NAME=VALUE, applied after --config-file.
    std::vector<std::string> settings;
    std::string configOut;
    bool yes = false;         // settings that cannot be undone may be programmed
    std::string project;       // chip, options, buffers and serial settings from a project file
    std::string passwordFile;
    std::string emmcAreas, emmcFileset, emmcReadRange;  // eMMC chips
    std::string emmcUserParts, emmcPartSize;
    NandCliArgs nand;
};

// Progress on stderr, drawn over itself, at most a few times a second.
class CliView : public engine::OperationView {
public:
    // When showProgress is false, nothing is ever drawn or erased.
    explicit CliView(bool showProgress) : show_(showProgress) {}
    void progress(uint64_t done, uint64_t total) override {
        // A total of 0 draws nothing.
        if (!show_ || total == 0) return;
        std::lock_guard lock(m_);
        done_ = done, total_ = total;
        draw(false);
    }
    // Speed and status are only stored here; they appear with the next progress line.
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
        // Carriage return and erase-line wipe the progress line, so the text that follows starts
        // on a clean line.
        std::fputs("\r\033[K", stderr);
    }

private:
    void draw(bool force) {
        auto now = std::chrono::steady_clock::now();
        // At most one draw per 100 ms; last_ holds the time of the last draw.
        if (!force && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        // Each draw goes back to the start of the line and erases it, so the line is rewritten in
        // place.
        std::fprintf(stderr, "\r\033[K%s %s %s", status_.c_str(), engine::formatPercent(done_, total_).c_str(),
                     speed_.c_str());
        std::fflush(stderr);
    }
    bool show_;
    // Guards every field, so a draw always sees the values from one update rather than a mix.
    std::mutex m_;
    uint64_t done_ = 0, total_ = 0;
    std::string speed_, status_;
    std::chrono::steady_clock::time_point last_{};
};

int failWith(const std::string& text, int code = ExitCode::Failed) {
    std::cerr << text << "\n";
    return code;
}

// "START-END" (inclusive), the part of the code area to work on, in the
// digits the start and end edits of the main view take, with an optional
// 0x. The view's own checks decide; where the view would move an edge to
// the next page boundary the command line refuses instead, with the view's
// reason. Empty when the range was taken.
std::string applyRange(app::MainView& view, const std::string& text) {
    // Only the first dash splits: in "0x100-0x1FF" the start is "100" and the end is "1FF".
    const auto dash = text.find('-');
    if (dash == std::string::npos) return "give START-END";
    auto bare = [](std::string t) {
        // The prefix is stripped only when digits follow it; "0x" alone is passed on for the view
        // to reject.
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
        return t;
    };
    // This is checked before the part range is chosen, so a chip without one is refused with the
    // view unchanged.
    if (!view.controls().partRange.enabled) return "this chip has no part range";
    // The part range must be chosen before the start and end edits take effect.
    view.choosePartRange();
    const std::string start = bare(text.substr(0, dash));
    if (auto check = view.editStart(start); !check.ok()) return check.text(1);
    // Where the window offers no start edit the range starts at 0.
    if (!view.controls().startEdit.enabled && view.range().start != 0)
        return "the part range of this chip starts at 0";
    if (auto check = view.editEnd(bare(text.substr(dash + 1))); !check.ok()) return check.text(1);
    // Leaving each edit runs the view's final checks, start first and then end.
    if (auto check = view.leaveStart(); !check.ok()) return check.text(1);
    if (auto check = view.leaveEnd(); !check.ok()) return check.text(1);
    // Empty means the range was taken.
    return {};
}

// Loads the image into the view's buffers: the format from the extension or
// the content, a cut-short file only with --force, bytes outside the chip
// only with --allow-outside. The lines the log shows go to `lines`.
int loadImage(app::MainView& view, const OperationArgs& a, std::vector<std::string>& lines) {
    buffers::MappedFile peek;
    // The file is mapped once: its bytes first choose the format and are then loaded.
    if (auto f = peek.open(a.input)) return failWith(a.input + ": " + f->message(1));
    const buffers::ChosenFormat chosen = buffers::chooseFormat(a.input, peek.bytes());
    buffers::LoadOptions lo;
    lo.format = chosen.format;
    lo.target = buffers::LoadTarget::Whole;
    // A HEX or S-record file that looks cut short is taken only with --force.
    lo.acceptCutShort = [&](const buffers::TextNotes&) { return a.force; };
    buffers::LoadReport report;
    const buffers::FileFailure failed = buffers::loadMapped(view.buffers(), peek, lo, &report);
    // Notes are printed whether or not the load failed; notes.more counts the notes that are not
    // listed.
    for (const auto& n : report.notes.notes) std::cerr << a.input << ": " << n.message(1) << "\n";
    if (report.notes.more)
        std::cerr << a.input << ": " << buffers::withNumbers(buffers::msg::MoreNotes.en, {report.notes.more}) << "\n";
    if (failed) {
        // The English message text is compared, so only a cut-short failure gets the --force hint.
        const bool cutShort = failed->text.en == buffers::msg::CutShort.en;
        return failWith(a.input + ": " + failed->message(1) + (cutShort ? "\n(give --force to use it anyway)" : ""));
    }
    lines.push_back(fmt::format("load File: {} ({}{})", a.input, buffers::formatTitle(chosen.format),
                                chosen.byContent ? ", by its content" : ""));
    // Bytes outside the chip are left out of the buffers; without --allow-outside the whole
    // command stops.
    if (report.outside) {
        const std::string outside = a.input + ": " + buffers::outsideText(report, 1);
        if (!a.allowOutside) return failWith(outside + "\n(give --allow-outside to go on with the rest)");
        std::cerr << outside << "\n";
    }
    // A JEDEC file's G field is the "Encrypt chip" choice; the security fuse
    // itself is programmed only when --secure asks for it.
    if (report.security) {
        view.setCheck(&app::ControlState::encryptChip, *report.security);
        if (*report.security && !a.secure)
            std::cerr << a.input << ": the file asks for the security fuse (G1); give --secure to program it\n";
    }
    // The checksum is refreshed after loading, so it covers the loaded image.
    view.refreshChecksum();
    return ExitCode::Ok;
}

// Checks the arguments and selects the chip in a MainView of its own. It then branches to the eMMC
// or NAND run, or goes on to load, configure and refuse or run; --all branches to the multi run
// only after every check. Each argument and setting check returns before any programmer is opened.
int runOperationCommand(CliContext& ctx, engine::OperationCode op, const OperationArgs& a) {
    const bool fromProject = !a.project.empty();
    // A project brings its own image, options and range, so giving any of them as well is a usage
    // error.
    if (fromProject && (!a.input.empty() || a.erase || a.skipBlank || a.blankCheck || !a.range.empty()))
        return failWith("With --project the image, options and range come from the project", ExitCode::Usage);
    if (a.all && (!a.socket.empty() || fromProject))
        return failWith("--all works from --chip and -i; --socket and --project are for one programmer", ExitCode::Usage);
    if (a.serial.enable && fromProject)
        return failWith("With --project the serial numbering comes from the project", ExitCode::Usage);
    if (!a.unplug.empty()) {
        int slot = 0;
        size_t packet = 0;
        // Without --virtual the count is 0 and parseUnplug refuses every text; a bare --virtual
        // gives 1. The parsed values are only checked here, and runMultiProgram parses the text
        // again.
        const int count = a.useVirtual ? std::max(a.virtualCount, 1) : 0;
        if (!parseUnplug(a.unplug, count, slot, packet))
            return failWith("Bad --unplug " + a.unplug + ": give SLOT:PACKET, SLOT 1.." + std::to_string(count) +
                                " of the virtual programmers",
                            ExitCode::Usage);
    }
    if (!a.all && a.virtualCount > 1)
        return failWith("Several virtual programmers are for --all", ExitCode::Usage);
    if (!fromProject && a.chip.empty()) return failWith("Give the chip with --chip NAME (or a --project)", ExitCode::Usage);
    // An eMMC takes its data from a file set (--fileset) instead of an image.
    if (!fromProject && a.input.empty() && a.emmcFileset.empty() &&
        (op == engine::OperationCode::Program || op == engine::OperationCode::Verify))
        return failWith("Give the image with -i FILE (an eMMC: the file set with --fileset DIR)", ExitCode::Usage);
    // An empty --link-speed is parsed as "0", which the help calls instant.
    const auto linkSpeed = vprog::parseLinkSpeed(a.linkSpeed.empty() ? "0" : a.linkSpeed);
    if (!linkSpeed)
        return failWith("Bad --link-speed " + a.linkSpeed + ": give bytes per second, k, M or G allowed (" +
                            std::string(vprog::kUsb2HighSpeed) + " is USB 2.0)",
                        ExitCode::Usage);
    // The chip, as selecting it in the main view sets everything up.
    int resolveCode = ExitCode::Failed;
    // An eMMC project names its chip in a header of its own kind.
    std::optional<project::EmmcProject> emmcProject;
    if (fromProject) {
        std::string why;
        emmcProject = project::readEmmcProject(a.project, why);
    }
    // --chip wins over the project; otherwise an eMMC project names the chip in its header, and
    // any other project through projectChip.
    const auto ref = fromProject && a.chip.empty()
                         ? (emmcProject ? resolveChipName(ctx, emmcProject->header.chipName, a.maker, resolveCode)
                                        : projectChip(ctx, a.project, resolveCode))
                         : resolveChipName(ctx, a.chip, a.maker, resolveCode);
    if (!ref) return resolveCode;
    auto record = ctx.cat().chip(*ref);
    if (!record) return ExitCode::Failed;
    // The buffers' mirror files go to a folder of this run's own: a window
    // on the same user folder keeps its files.
    PrivateFolder own(userFolder() / "Temp");
    if (own.path().empty()) return failWith("Cannot make a folder for the buffers: " + own.error());
    app::MainView view(own.path(), programFolder());
    view.setLanguage(1);
    // Selecting the chip sets up the buffers and controls; every later step reads the chip back
    // from the view.
    auto applied = view.applyChip(*record, true);
    if (!applied.applied) return failWith(applied.error);
    const auto& chip = view.chip();
    // eMMC chips leave here, before any image, range or option box is touched.
    if (catalog::emmcTraitsOf(chip).family()) {
        if (!a.input.empty() || !a.output.empty() || !a.range.empty())
            return failWith("An eMMC works on a file set: give --fileset DIR (and --areas)", ExitCode::Usage);
        if (fromProject && !emmcProject) return failWith(a.project + ": not an eMMC project");
        if (a.all) return failWith("An eMMC is programmed on one programmer at a time here (no --all)", ExitCode::Usage);
        EmmcRunArgs e{a.emmcAreas, a.emmcFileset, a.emmcReadRange, a.useVirtual, a.socket, a.linkSpeed, a.trace,
                      a.noVerify, a.erase, a.blankCheck, a.skipBlank, a.noPinCheck, a.yes, emmcProject,
                      a.emmcUserParts, a.emmcPartSize};
        return runEmmcOperation(ctx, op, e, view);
    }

    // NAND chips keep their image in files of their own.
    if (catalog::traitsOf(chip).nand) {
        if (fromProject) return failWith("NAND projects are not run from the command line yet", ExitCode::Usage);
        // The shared options are copied over the NAND arguments; NAND-only options such as
        // --nand-mode come with a.nand.
        NandCliArgs n = a.nand;
        n.input = a.input, n.output = a.output, n.useVirtual = a.useVirtual, n.socket = a.socket, n.trace = a.trace;
        n.noVerify = a.noVerify, n.blankCheck = a.blankCheck, n.noPinCheck = a.noPinCheck, n.noIdCheck = a.noIdCheck;
        return runNandCommand(ctx, op, n, view);
    }

    // The view's option boxes.
    view.setCheck(&app::ControlState::verifyAfter, !a.noVerify);
    if (a.erase) view.setCheck(&app::ControlState::eraseBefore, true);
    if (a.skipBlank) view.setCheck(&app::ControlState::skipBlank, true);
    if (a.blankCheck) view.setCheck(&app::ControlState::blankCheckBefore, true);
    if (!a.range.empty())
        if (std::string why = applyRange(view, a.range); !why.empty())
            return failWith("Bad range " + a.range + ": " + why, ExitCode::Usage);

    // The project: buffers, options and the serial numbering.
    ProjectRun project;
    if (fromProject) {
        // Opening the project fills the view and project (buffers, options, numbering); any reason
        // text stops the run.
        if (std::string why = openProjectForRun(project, view, *ref, a.project, a.passwordFile); !why.empty())
            return failWith(why);
        // Reading the chip would replace a protected project's buffers.
        if (op == engine::OperationCode::Read && project.session->isProtectedLocked())
            return failWith(a.project + ": NOTE: The project is protected, this Operation is disable!");
        if (auto shown = project.session->recordPathToShow(); !shown.empty())
            std::cerr << "Serial numbers are recorded in " << shown << " (from the project)\n";
    }
    // After the project's options, which would tick the checks again.
    if (a.noPinCheck) view.setCheck(&app::ControlState::pinDetect, false);
    if (a.noIdCheck) view.setCheck(&app::ControlState::checkId, false);

    // The image to program or verify.
    std::vector<std::string> loadLines;
    // An image is loaded only with -i; a Read or Erase without it goes on with the buffers as they
    // are.
    if (!a.input.empty())
        if (int rc = loadImage(view, a, loadLines); rc != ExitCode::Ok) return rc;

    // The configuration values: a file, then single settings.
    if (!a.configFile.empty())
        if (std::string e = loadConfigFile(view, a.configFile); !e.empty()) return failWith(e);
    // A bad single setting is a usage error, while a bad config file is a plain failure.
    if (std::string e = applySettings(view, a.settings); !e.empty()) return failWith(e, ExitCode::Usage);

    // What the run will do, and whether it can: a run the engine would
    // refuse is refused before any programmer is opened.
    engine::RememberedAreas remembered;
    remembered.resetForChip(chip);
    // The configuration and lock areas only when asked for: a script that
    // programs an image never changes fuses or locks by surprise.
    remembered.config = a.config;
    remembered.lock = a.lock;
    auto boxes = engine::areaBoxes(chip, op, remembered, false, false, 1);
    // Without --config the configuration box is forced off, whatever areaBoxes chose.
    if (!a.config) boxes.config.checked = false;
    if (a.config && !(boxes.config.shown && boxes.config.enabled))
        return failWith(chip.nameText() + " has no configuration area this operation can handle", ExitCode::Usage);
    if (a.lock && !(boxes.lock.shown && boxes.lock.enabled))
        return failWith(chip.nameText() + " has no lock bits this operation can handle", ExitCode::Usage);
    // --secure needs both a shown lock box and an enabled encrypt check; it then ticks both, so
    // the fuse is programmed with the lock area.
    if (a.secure) {
        if (!boxes.lock.shown || !view.controls().encryptChip.enabled)
            return failWith("--secure: this chip has no security fuse to program", ExitCode::Usage);
        view.setCheck(&app::ControlState::encryptChip, true);
        boxes.lock.checked = true;
    }
    auto setup = app::makeSetup(view, op, boxes, {}, programFolder(), false);
    setup.projectOpen = fromProject;
    // The project's numbering; it is replaced below when serial numbering is given on the command
    // line.
    setup.serial = project.numbering;
    // Serial numbers from the command line: counted in this run only.
    if (a.serial.enable) {
        serial::SerialSettings ss = serial::defaultSettings();
        const serial::AreaSizes sizes{chip.codeSize, chip.dataSize, chip.thirdSize};
        // The settings start from the defaults and are shaped by the command line and the chip's
        // three area sizes; they are then encoded into project.block for the numbering.
        if (std::string why = a.serial.apply(ss, sizes, *ref); !why.empty()) return failWith(why, ExitCode::Usage);
        project.block = serial::encodeSettings(ss);
        project.numbering = std::make_shared<serial::Numbering>(project.lock, project.block,
                                                                serial::libraryFolder(userFolder()));
        setup.serial = project.numbering;
        setup.options.autoSerial = true;
    }
    setup.irreversibleConfirmed = a.yes;
    if (!a.yes) {
        // Without --yes, any step that cannot be undone stops the run, and each one is listed.
        auto named = engine::irreversibleSteps(setup, 1);
        if (!named.empty()) {
            std::string text = "These settings cannot be undone once programmed:";
            for (const auto& n : named) text += "\n  " + n;
            return failWith(text + "\n(give --yes to program them)", ExitCode::Usage);
        }
    }
    // The last check before the hardware: a refusal here opens no programmer.
    if (auto refusal = engine::runRefusal(setup)) return failWith(*refusal);

    // setup is moved into the multi run; nothing below runs for --all.
    if (a.all) {
        MultiProgramArgs m;
        // This is the same count rule as in the --unplug check above.
        m.virtualCount = a.useVirtual ? std::max(a.virtualCount, 1) : 0;
        m.linkBytesPerSecond = *linkSpeed;
        m.trace = a.trace;
        m.unplug = a.unplug;
        m.socketArgs = a.socketArgs;
        m.json = ctx.json;
        return runMultiProgram(ctx, view, std::move(setup), m);
    }

    // The programmer.
    LinkSession s;
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    // For a virtual programmer: insert the chip (from --socket when given), apply the socket
    // options, then pace the link.
    if (s.pool) {
        std::string error;
        if (!app::insertVirtualChip(*s.pool->programmer(0), chip, a.socket, error)) return failWith(error);
        if (int rc = prepareVirtualSocket(ctx, *s.pool->programmer(0), a.socketArgs, a.socket); rc != ExitCode::Ok)
            return rc;
        auto faults = s.pool->programmer(0)->faults();
        faults.linkBytesPerSecond = *linkSpeed;
        s.pool->programmer(0)->setFaults(faults);
    }
    PrintReporter listing;
    // Only the first programmer found is used.
    if (s.table.enumerate(s.enumerator(), listing) == 0) return failWith("No Programmer Found.");
    setup.programmer.link = s.table.link(0);
    setup.programmer.info = s.table.slot(0).info;
    setup.programmer.modelName = link::modelInfo(setup.programmer.info.model).name;

    // Progress is drawn only when stderr is a terminal and JSON is off, so pipes and scripts get
    // no control codes.
    CliView progress(isatty(STDERR_FILENO) && !ctx.json);
    engine::OperationLog log;
    engine::RunFlags flags;
    auto result = engine::runOperation(setup, log, progress, flags);

    std::string saveError;
    std::vector<std::string> saveLines;
    // Saving happens only after a good run with -o; an unknown extension saves plain binary.
    if (result.ok && !a.output.empty()) {
        buffers::SaveOptions so;
        auto format = buffers::formatFromPath(a.output);
        so.format = format ? *format : buffers::FileFormat::Bin;
        // The whole-chip layout only when more than the code area was read;
        // otherwise the file is exactly the chip's main memory.
        so.source = result.dataRead || result.thirdRead ? buffers::SaveSource::Whole : buffers::SaveSource::Code;
        // A part range saves only what was read: the bytes outside it are
        // not the chip's.
        const auto& o = setup.options;
        if (o.partialRange) {
            // For example, a range 0x100-0x1FF saves 256 bytes, with the byte at 0x100 first, at
            // offset 0 of a BIN file.
            so.codeRange = std::pair{o.rangeStart, o.rangeEnd};
            const bool others = so.source == buffers::SaveSource::Whole;
            saveLines.push_back(
                so.format == buffers::FileFormat::Bin
                    ? fmt::format("{} holds only the code bytes 0x{:X}-0x{:X} that were read ({} bytes), the first at "
                                  "offset 0{}",
                                  a.output, o.rangeStart, o.rangeEnd, uint64_t(o.rangeEnd) - o.rangeStart + 1,
                                  others ? "; the other areas are not in it (save as HEX or S-record to keep them)" : "")
                    : fmt::format("{} holds the code bytes 0x{:X}-0x{:X} that were read, at their addresses", a.output,
                                  o.rangeStart, o.rangeEnd));
        }
        // saveFile returns a failure, if any; on success the saved line is kept for the log.
        if (auto f = buffers::saveFile(view.buffers(), a.output, so); f) saveError = a.output + ": " + f->message(1);
        else saveLines.push_back(buffers::msg::Saved.en + a.output);
    }
    // Protection read from the chip goes into the config area before --config-out saves it.
    if (result.protectionRead) view.configArea().protection = result.protection;
    // Only the first save error is reported; later ones are dropped.
    if (result.ok && !a.configOut.empty())
        if (std::string e = saveConfigFile(view, a.configOut); !e.empty() && saveError.empty()) saveError = e;
    // The virtual chip image is written back whatever the run's result.
    if (s.pool && !a.socket.empty()) {
        std::string error;
        if (!app::saveVirtualChip(*s.pool->programmer(0), a.socket, error) && saveError.empty()) saveError = error;
    }

    if (ctx.json) {
        json lines = json::array();
        for (const auto& l : loadLines) lines.push_back({{"text", l}, {"colour", 0}});
        for (const auto& l : log.lines()) lines.push_back({{"text", l.text}, {"colour", int(l.colour)}});
        // Save lines are shown only when every save succeeded.
        if (saveError.empty())
            for (const auto& l : saveLines) lines.push_back({{"text", l}, {"colour", 0}});
        // The checksum is printed as 8 hex digits, e.g. 0x0001ABCD.
        json j{{"operation", engine::operationWord(op).en},
               {"chip", chip.nameText()},
               {"ok", result.ok && saveError.empty()},
               {"message", saveError.empty() ? result.message : saveError},
               {"checksum", fmt::format("0x{:08X}", result.checksum)},
               {"log", lines}};
        std::cout << j.dump(2) << "\n";
    } else {
        for (const auto& l : loadLines) std::cout << l << "\n";
        for (const auto& l : log.lines()) std::cout << l.text << "\n";
        // A good verify prints its message on stdout as well; failures go to stderr.
        if (op == engine::OperationCode::Verify && result.ok) std::cout << result.message << "\n";
        if (saveError.empty())
            for (const auto& l : saveLines) std::cout << l << "\n";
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
// One subcommand per entry; each entry's op decides which options the subcommand gets.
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
        // A shared copy per subcommand keeps the bound option fields alive after this function
        // returns; the callback holds it.
        auto args = std::make_shared<OperationArgs>();
        auto* sub = app.add_subcommand(c.name, c.help);
        sub->add_option("--chip", args->chip, "Chip name (W25Q64JV@SOIC8), or a model only one chip has");
        sub->add_option("--project", args->project,
                        "Project file (.mpj): chip, options, buffers and serial numbering; the counter advances in it");
        sub->add_option("--password-file", args->passwordFile, "File whose first line is the project's password");
        sub->add_option("--maker", args->maker, "Maker's short name, where makers share a chip name");
        sub->add_option("-i,--input", args->input,
                        "Image to program or verify (BIN, HEX, S-record; JEDEC for programmable logic; by extension, else by content)");
        sub->add_option("-o,--output", args->output, "File to save what was read (format by extension)");
        // With expected(0,1) and default "1", a bare --virtual gives 1 and --virtual 3 gives 3.
        sub->add_option("--virtual", args->virtualCount,
                        c.op == engine::OperationCode::Program
                            ? "Use virtual programmers (N of them with --all; default 1)"
                            : "Use a virtual programmer")
            ->expected(0, 1)
            ->default_str("1");
        // --socket and --link-speed both need --virtual, which CLI11 enforces at parse time.
        sub->add_option("--socket", args->socket, "Virtual programmer: chip image file kept between runs")
            ->needs(sub->get_option("--virtual"));
        sub->add_option("--link-speed", args->linkSpeed,
                        "Virtual programmer: pace the link, bytes per second with k, M or G (53.248M is USB 2.0; "
                        "default instant)")
            ->needs(sub->get_option("--virtual"));
        sub->add_option("--trace", args->trace, "Write every packet to this file");
        sub->add_option("--range", args->range, "Part of the code area, START-END in hex (0x optional)");
        sub->add_flag("--force", args->force, "Use a HEX or S-record image that looks cut short");
        sub->add_flag("--allow-outside", args->allowOutside,
                      "Go on when bytes of the image lie outside the chip (they are left out)");
        sub->add_flag("--no-verify", args->noVerify, "Do not verify after programming or reading");
        sub->add_flag("--erase", args->erase, "Erase before programming");
        sub->add_flag("--skip-blank", args->skipBlank, "Do not send all-0xFF packets");
        sub->add_flag("--blank-check", args->blankCheck, "Blank check before programming");
        sub->add_flag("--no-pin-check", args->noPinCheck, "Do not check the socket contacts first");
        sub->add_flag("--no-id-check", args->noIdCheck, "Do not check the chip's ID first");
        addVirtualSocketOptions(sub, args->socketArgs);
        // The eMMC and NAND options go on every command except test.
        if (c.op != engine::OperationCode::Test) {
            sub->add_option("--areas", args->emmcAreas, "eMMC: areas to work on, e.g. boot1,boot2,user (rpmb, gpp1..gpp4)");
            sub->add_option("--fileset", args->emmcFileset, "eMMC: the folder of the file set (default UserData/EMMC_Data)");
        }
        if (c.op == engine::OperationCode::Read)
            sub->add_option("--read-range", args->emmcReadRange, "eMMC: read only the first 64M ... 8G of the User area");
        if (c.op == engine::OperationCode::Read || c.op == engine::OperationCode::Program ||
            c.op == engine::OperationCode::Verify) {
            sub->add_option("--user-parts", args->emmcUserParts,
                            "eMMC: the User area as parts UserPart_N.BIN, e.g. 1-3,5 (of 16)");
            sub->add_option("--part-size", args->emmcPartSize,
                            "eMMC: size of each User area part: 809 (0xF7800000), 1G, 2G, 4G, 8G, 16G, 32G");
        }
        if (c.op != engine::OperationCode::Test) addNandOptions(sub, args->nand);
        if (c.op == engine::OperationCode::Read || c.op == engine::OperationCode::Program ||
            c.op == engine::OperationCode::Verify) {
            sub->add_flag("--config", args->config, "Include the configuration area (fuses, words, status registers, protection)");
            sub->add_flag("--lock", args->lock, "Include the lock bits");
            sub->add_option("--config-file", args->configFile, "Configuration values from config set / --config-out");
            sub->add_option("--set", args->settings, "NAME=VALUE configuration setting (repeatable), as config set");
        }
        if (c.op == engine::OperationCode::Read)
            sub->add_option("--config-out", args->configOut, "Save the configuration read (with --config) to this file");
        if (c.op == engine::OperationCode::Program) {
            sub->add_flag("--all", args->all, "Program on every connected programmer at once (up to four)");
            sub->add_option("--unplug", args->unplug,
                            "With --all and --virtual N: unplug virtual programmer SLOT when programming packet "
                            "PACKET arrives (SLOT:PACKET)")
                ->needs(sub->get_option("--all"));
            args->serial.add(sub);
        }
        if (c.op == engine::OperationCode::Program)
            sub->add_flag("--yes", args->yes,
                          "Program settings that cannot be undone (locks, OTP bits); eMMC: go on onto a smaller device");
        if (c.op == engine::OperationCode::Program)
            sub->add_flag("--secure", args->secure,
                          "Programmable logic: program the security fuse after the fuse map (the map can then no "
                          "longer be read back until the chip is erased)");
        // Every subcommand writes the same ctx.json flag, which the run reads.
        sub->add_flag("--json", ctx.json, "Print JSON");
        const engine::OperationCode op = c.op;
        sub->callback([&ctx, &exitCode, args, op, sub] {
            // An option that was given at all counts, even --virtual 0.
            args->useVirtual = sub->get_option("--virtual")->count() > 0;
            exitCode = runOperationCommand(ctx, op, *args);
        });
    }
}

// The registry is a map keyed by name, so commands are added in name order.
const CommandRegistration registered{"operations", &addOperationCommands};

}  // namespace

}  // namespace brenvo::cli
