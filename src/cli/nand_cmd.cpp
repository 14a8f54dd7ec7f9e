// brenvo-cli on NAND chips: read, program, verify, erase and blank-check
// through the image files of the user folder's UserData/NAND, and the
// `nand identify` and `nand bad-blocks` commands.
#include <unistd.h>

#include <iostream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/operation_setup.h"
#include "app/virtual_chip.h"
#include "catalog/chip_traits.h"
#include "cli/chip_name.h"
#include "cli/link_session.h"
#include "cli/nand_run.h"
#include "cli/private_folder.h"
#include "common/paths.h"
#include "engine/worker.h"
#include "nand/image_file.h"
#include "nand/partitions.h"
#include "nand/runs.h"
#include "nand/texts.h"
#include "vprog/chip_nand.h"

namespace brenvo::cli {
using nlohmann::json;

namespace {

// Prints the reason on stderr and returns the exit code, which is Failed unless a usage code is
// given.
int fail(const std::string& text, int code = ExitCode::Failed) {
    std::cerr << text << "\n";
    return code;
}

// "3,77,1000" → the block numbers; nullopt for anything else.
std::optional<std::vector<uint32_t>> blockList(const std::string& text) {
    // Each comma-separated item must be 1 to 9 decimal digits, so stoul never goes past the
    // uint32_t range. "3,,7", "-1" or "0x10" give nullopt, and empty text gives an empty list.
    std::vector<uint32_t> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos || item.size() > 9)
            return std::nullopt;
        out.push_back(uint32_t(std::stoul(item)));
    }
    return out;
}

// The chip's blocks as rows of 64 cells: '.' good, 'X' bad, '!' failed.
std::vector<std::string> blockMap(uint64_t total, const nand::NandRunReport& r) {
    std::vector<std::string> rows;
    constexpr uint64_t kPerRow = 64;
    // Each row starts with its first block number padded to 6 columns. For example, 130 blocks
    // give rows at 0 and 64 with 64 cells each, and a row at 128 with 2 cells.
    for (uint64_t first = 0; first < total; first += kPerRow) {
        std::string row = fmt::format("{:6} ", first);
        for (uint64_t b = first; b < std::min(total, first + kPerRow); ++b)
            row += r.failedBlocks.count(uint32_t(b)) ? '!' : r.badBlocks.count(uint32_t(b)) ? 'X' : '.';
        rows.push_back(row);
    }
    return rows;
}

// std::set is ordered, so the array lists the blocks in ascending order.
json blocksJson(const std::set<uint32_t>& s) {
    json a = json::array();
    for (uint32_t b : s) a.push_back(b);
    return a;
}

}  // namespace

// Binds every option into a, which must outlive the parse; --nand-mode accepts only the three
// listed words.
void addNandOptions(CLI::App* sub, NandCliArgs& a) {
    sub->add_option("--nand-mode", a.mode, "NAND: bad blocks skip (default) | replace | ignore (block for block)")
        ->check(CLI::IsMember({"skip", "replace", "ignore"}));
    sub->add_option("--replace-start", a.replaceStart, "NAND, replace mode: first block of the replacement area");
    sub->add_flag("--spare-in-file", a.spareInFile, "NAND: image files hold each page with its spare bytes");
    sub->add_option("--partitions", a.partitions, "NAND: partition-table file; the image is laid out by it");
    sub->add_flag("--no-erase", a.noErase, "NAND: do not erase before programming");
    sub->add_flag("--keep-bad-marks", a.keepMarks, "NAND: never erase blocks marked bad");
    sub->add_option("--bad-blocks", a.badBlocks, "Virtual NAND: factory bad blocks, e.g. 3,77,1000");
    sub->add_option("--fail-program", a.failProgram, "Virtual NAND: blocks whose pages do not program");
    sub->add_option("--fail-erase", a.failErase, "Virtual NAND: blocks that do not erase");
}

int runNandCommand(CliContext& ctx, engine::OperationCode op, const NandCliArgs& a, app::MainView& view,
                   bool identify) {
    using engine::OperationCode;
    const auto chip = view.chip();
    auto nand = std::make_shared<nand::NandRunSetup>();
    nand->geometry = nand::geometryFromRecord(chip);
    auto& g = nand->geometry;
    auto& o = nand->options;
    // Defaults come from the chip record and its geometry; the command-line choices below then
    // override them field by field.
    o = nand::defaultOptions(chip, g, nand::nandFolder(userFolder()));
    nand->clockIndex = nand::defaultClockIndex(g);
    nand->identify = identify;
    // Identification is exempt from the geometry refusal that every other NAND run must pass.
    if (!identify) {
        if (auto refusal = nand::geometryRefusal(g, 1); !refusal.empty()) return fail(refusal);
    }
    // Any mode other than replace or ignore falls back to Skip; ignore maps to the block-for-block
    // copy.
    o.badBlockMode = a.mode == "replace" ? nand::BadBlockMode::Replace
                     : a.mode == "ignore" ? nand::BadBlockMode::HardCopy
                                          : nand::BadBlockMode::Skip;
    o.replaceStart = a.replaceStart;
    o.spareInFile = a.spareInFile;
    o.autoVerify = !a.noVerify;
    o.eraseBefore = !a.noErase;
    o.blankCheckFirst = a.blankCheck;
    o.keepBadBlockMarks = a.keepMarks;
    // A replace start of 0 counts as not given, so replace mode needs a nonzero block.
    if (a.mode == "replace" && a.replaceStart == 0) return fail("--nand-mode replace needs --replace-start BLOCK", ExitCode::Usage);
    // The table is loaded into the options and then checked against the chip's block count; either
    // failure stops the run.
    if (!a.partitions.empty()) {
        if (Status st = nand::loadPartitionTable(a.partitions, o, g.totalBlocks(), 1); !st)
            return fail(a.partitions + ": " + st.text());
        o.partitionsInSingleFile = true;
        if (auto fault = nand::partitionTableFault(o, g.totalBlocks(), 1); !fault.empty())
            return fail(a.partitions + ": " + fault);
    }
    struct VirtualBlocks {
        const std::string* text;
        const char* option;
    };
    // chosen[0], [1] and [2] hold the bad, fail-program and fail-erase blocks, in the order of
    // lists; the socket code below relies on that order.
    std::vector<std::vector<uint32_t>> chosen(3);
    const VirtualBlocks lists[] = {{&a.badBlocks, "--bad-blocks"}, {&a.failProgram, "--fail-program"},
                                   {&a.failErase, "--fail-erase"}};
    for (size_t i = 0; i < 3; ++i) {
        if (lists[i].text->empty()) continue;
        // These lists only shape the virtual chip, so giving any of them without --virtual is a
        // usage error.
        if (!a.useVirtual) return fail(std::string(lists[i].option) + " needs --virtual", ExitCode::Usage);
        auto l = blockList(*lists[i].text);
        if (!l) return fail(std::string("Bad ") + lists[i].option + " " + *lists[i].text + ": give block numbers like 3,77,1000", ExitCode::Usage);
        chosen[i] = *l;
    }

    // The image to program or verify goes into the buffer file first.
    std::vector<std::string> lines;
    // The layout is the block count times one block's size in the file. For example, 1024 blocks
    // of 139264 bytes allow 142606336 bytes.
    const uint64_t layout = g.totalBlocks() * nand::fileBlockBytes(g, o);
    if (!identify && (op == OperationCode::Program || op == OperationCode::Verify)) {
        if (a.input.empty()) return fail("Give the image with -i FILE", ExitCode::Usage);
        auto copied = nand::copyImage(a.input, o.bufferFilePath, layout, 1);
        if (!copied.status) return fail(a.input + ": " + copied.status.text());
        // leftOut counts the image bytes beyond the layout; a nonzero count refuses the run.
        if (copied.leftOut)
            return fail(fmt::format(fmt::runtime(nand::txt::ImageTooBig.en), copied.leftOut));
        lines.push_back(std::string(nand::txt::LoadToNand.en) + " " + a.input);
        lines.push_back(nand::crcLine(copied.crc));
    }

    // The run, set up as the operation dialog sets it up.
    engine::RememberedAreas remembered;
    remembered.resetForChip(chip);
    auto boxes = engine::areaBoxes(chip, op, remembered, false, false, 1);
    // These checks are cleared on the view before makeSetup, which takes its snapshot of the view.
    if (a.noPinCheck) view.setCheck(&app::ControlState::pinDetect, false);
    if (a.noIdCheck || identify) view.setCheck(&app::ControlState::checkId, false);
    auto setup = app::makeSetup(view, op, boxes, {}, programFolder(), false);
    // The run gets the shared NAND setup; its report is read back through the same pointer after
    // the run.
    nand::prepareNandRun(setup, nand);

    LinkSession s;
    // 1 opens one virtual programmer, 0 the USB bus.
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    if (s.pool) {
        auto& vp = *s.pool->programmer(0);
        std::string error;
        if (!app::insertVirtualChip(vp, chip, a.socket, error)) return fail(error);
        // The block lists are applied only when the socket holds a chip with a NAND part;
        // otherwise they have no effect.
        vp.withSocket([&](vprog::Socket& sock) {
            auto* c = sock.chip();
            if (!c || !c->nand) return;
            for (uint32_t b : chosen[0]) vprog::nandcell::markFactoryBad(*c, b);
            for (uint32_t b : chosen[1]) c->nand->failProgram.insert(b);
            for (uint32_t b : chosen[2]) c->nand->failErase.insert(b);
        });
    }
    PrintReporter listing;
    // Only the first programmer found is used.
    if (s.table.enumerate(s.enumerator(), listing) == 0) return fail("No Programmer Found.");
    setup.programmer.link = s.table.link(0);
    setup.programmer.info = s.table.slot(0).info;
    setup.programmer.modelName = link::modelInfo(setup.programmer.info.model).name;

    engine::OperationLog log;
    engine::RunFlags flags;
    // A plain OperationView, so NAND runs draw no progress.
    engine::OperationView quiet;
    auto result = engine::runOperation(setup, log, quiet, flags);
    const auto& report = *nand->report;

    std::string saveError;
    // UINT64_MAX puts no size limit on the copy out of the buffer file.
    if (result.ok && op == OperationCode::Read && !identify && !a.output.empty()) {
        auto saved = nand::copyImage(o.bufferFilePath, a.output, UINT64_MAX, 1);
        if (!saved.status)
            saveError = a.output + ": " + saved.status.text();
        else
            lines.push_back(std::string(nand::txt::SaveTo.en) + " " + a.output + "  " + nand::crcLine(saved.crc));
    }
    // The virtual chip image is saved back even after a failed run; only the first save error is
    // kept.
    if (s.pool && !a.socket.empty()) {
        std::string error;
        if (!app::saveVirtualChip(*s.pool->programmer(0), a.socket, error) && saveError.empty()) saveError = error;
    }
    const bool ok = result.ok && saveError.empty();
    if (ctx.json) {
        json logLines = json::array();
        for (const auto& l : log.lines()) logLines.push_back({{"text", l.text}, {"colour", int(l.colour)}});
        // Lines added by this command carry colour 0.
        for (const auto& l : lines) logLines.push_back({{"text", l}, {"colour", 0}});
        json j{{"chip", chip.nameText()}, {"ok", ok}, {"message", saveError.empty() ? result.message : saveError},
               {"badBlocks", blocksJson(report.badBlocks)}, {"failedBlocks", blocksJson(report.failedBlocks)},
               {"totalBlocks", g.totalBlocks()}, {"log", logLines}};
        // The ONFI block appears only for identify, and only when both the parameter page and the
        // identified geometry are present.
        if (identify && report.onfi && report.identified) {
            const auto& p = *report.onfi;
            const auto& ig = *report.identified;
            j["onfi"] = {{"manufacturer", p.manufacturer}, {"model", p.model}, {"jedecId", p.jedecId},
                         {"pageSize", p.pageSize}, {"spareSize", p.spareSize}, {"pagesPerBlock", p.pagesPerBlock},
                         {"blocksPerLun", p.blocksPerLun}, {"luns", p.lunCount}, {"bitsPerCell", p.bitsPerCell},
                         {"eccBits", p.eccBits}, {"bus16", p.bus16()}, {"name", ig.name},
                         {"totalBlocks", ig.totalBlocks()}, {"parameterCopy", p.copy}};
        }
        if (!identify) j["operation"] = engine::operationWord(op).en;
        std::cout << j.dump(2) << "\n";
    } else {
        for (const auto& l : log.lines()) std::cout << l.text << "\n";
        for (const auto& l : lines) std::cout << l << "\n";
        // Only nand bad-blocks offers --map; the operation commands leave it false.
        if (a.map)
            for (const auto& row : blockMap(g.totalBlocks(), report)) std::cout << row << "\n";
        if (!result.ok) std::cerr << result.message << "\n";
        if (!saveError.empty()) std::cerr << saveError << "\n";
    }
    return ok ? ExitCode::Ok : ExitCode::Failed;
}

namespace {

struct NandCommandArgs {
    std::string chip, maker;
    NandCliArgs nand;
};

int runNandSubcommand(CliContext& ctx, const NandCommandArgs& a, bool identify) {
    int resolveCode = ExitCode::Failed;
    const auto ref = resolveChipName(ctx, a.chip, a.maker, resolveCode);
    if (!ref) return resolveCode;
    auto record = ctx.cat().chip(*ref);
    if (!record) return ExitCode::Failed;
    // Both subcommands refuse a chip that is not NAND flash, as a usage error.
    if (!catalog::traitsOf(*record).nand) return fail(record->nameText() + " is not a NAND flash chip", ExitCode::Usage);
    PrivateFolder own(userFolder() / "Temp");
    if (own.path().empty()) return fail("Cannot make a folder for the buffers: " + own.error());
    app::MainView view(own.path(), programFolder());
    view.setLanguage(1);
    auto applied = view.applyChip(*record, true);
    if (!applied.applied) return fail(applied.error);
    // identify and bad-blocks both run BadBlockCheck; only the identify flag makes the run an
    // identification.
    return runNandCommand(ctx, engine::OperationCode::BadBlockCheck, a.nand, view, identify);
}

void addNandCommands(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto* nandCmd = app.add_subcommand("nand", "NAND flash: identification and bad blocks");
    nandCmd->require_subcommand(1);
    struct Sub {
        const char* name;
        const char* help;
        bool identify;
    };
    const Sub subs[] = {{"identify", "Identify a NAND chip by its ONFI parameter page", true},
                        {"bad-blocks", "List the chip's bad blocks (the blocks marked bad)", false}};
    for (const auto& sd : subs) {
        // A shared copy per subcommand keeps the options' bound fields alive after this function
        // returns; the callback holds it.
        auto args = std::make_shared<NandCommandArgs>();
        auto* sub = nandCmd->add_subcommand(sd.name, sd.help);
        sub->add_option("--chip", args->chip, "Chip name (K9F1G08U0D@TSOP48)")->required();
        sub->add_option("--maker", args->maker, "Maker's short name, where makers share a chip name");
        sub->add_flag("--virtual", args->nand.useVirtual, "Use a virtual programmer");
        sub->add_option("--socket", args->nand.socket, "Virtual programmer: chip image file kept between runs")
            ->needs(sub->get_option("--virtual"));
        sub->add_option("--trace", args->nand.trace, "Write every packet to this file");
        sub->add_flag("--no-pin-check", args->nand.noPinCheck, "Do not check the socket contacts first");
        sub->add_option("--bad-blocks", args->nand.badBlocks, "Virtual NAND: factory bad blocks, e.g. 3,77,1000");
        // --map is added only to bad-blocks.
        if (!sd.identify) sub->add_flag("--map", args->nand.map, "Draw the block map ('.' good, 'X' bad)");
        // Every subcommand writes the same ctx.json flag.
        sub->add_flag("--json", ctx.json, "Print JSON");
        const bool identify = sd.identify;
        // identify is copied into a local because sd refers into the local array, which no longer
        // exists when the callback runs.
        sub->callback([&ctx, &exitCode, args, identify] { exitCode = runNandSubcommand(ctx, *args, identify); });
    }
}

const CommandRegistration registered{"nand", &addNandCommands};

}  // namespace

}  // namespace brenvo::cli
