// brenvo-cli emmc info | decode, and the eMMC side of the operation
// commands: the registers decoded as the standard names them, and runs
// between the device and a file set.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/operation_setup.h"
#include "app/virtual_chip.h"
#include "catalog/emmc_traits.h"
#include "cli/chip_view.h"
#include "cli/emmc_run.h"
#include "cli/emmc_settings.h"
#include "cli/link_session.h"
#include "common/paths.h"
#include "emmc/fields.h"
#include "emmc/fileset.h"
#include "emmc/report.h"
#include "emmc/runs.h"
#include "emmc/sd_card.h"
#include "engine/emmc_body.h"
#include "engine/worker.h"
#include "vprog/link_speed.h"

namespace brenvo::cli {
using nlohmann::json;

namespace {

// Keeps the order of fields, one {name, value, meaning} object each.
json fieldsJson(const std::vector<emmc::Field>& fields) {
    json a = json::array();
    for (const auto& f : fields) a.push_back({{"name", f.name}, {"value", f.value}, {"meaning", f.meaning}});
    return a;
}

// CID and CSD appear only when present, each as the 16-byte hex of its wire form plus decoded
// fields. EXT_CSD always appears with all 512 bytes, followed by the derived fields and the report
// lines, each colour written as its integer value.
json registersJson(const emmc::Registers& r, const emmc::Report& report) {
    json j;
    if (r.cid) {
        const auto w = emmc::toWire(*r.cid);
        // cidFields is given EXT_CSD byte 192 as well as the CID, so the CID decoding depends on
        // r.ext being filled.
        j["CID"] = {{"raw", emmc::hexOf(w.data(), 16)}, {"fields", fieldsJson(emmc::cidFields(*r.cid, r.ext[192]))}};
    }
    if (r.csd) {
        const auto w = emmc::toWire(*r.csd);
        j["CSD"] = {{"raw", emmc::hexOf(w.data(), 16)}, {"fields", fieldsJson(emmc::csdFields(*r.csd))}};
    }
    j["EXT_CSD"] = {{"raw", emmc::hexOf(r.ext.data(), 512)}, {"fields", fieldsJson(emmc::extCsdFields(r.ext))}};
    j["derived"] = fieldsJson(emmc::derivedFields(r));
    json lines = json::array();
    for (const auto& l : report) lines.push_back({{"text", l.text}, {"colour", int(l.colour)}});
    j["report"] = lines;
    return j;
}

// The title goes on its own line, then each field with its name padded to 32 columns and its value
// to 18.
void printFields(const char* title, const std::vector<emmc::Field>& fields) {
    std::cout << title << "\n";
    for (const auto& f : fields)
        std::cout << fmt::format("  {:<32} {:<18} {}\n", f.name, f.value, f.meaning);
}

// Text counterpart of registersJson, in the same order, with a hex dump of EXT_CSD added between
// the decoded EXT_CSD fields and the derived fields.
void printRegisters(const emmc::Registers& r, const emmc::Report& report) {
    if (r.cid) {
        const auto w = emmc::toWire(*r.cid);
        printFields(("CID  " + emmc::hexOf(w.data(), 16)).c_str(), emmc::cidFields(*r.cid, r.ext[192]));
    }
    if (r.csd) {
        const auto w = emmc::toWire(*r.csd);
        printFields(("CSD  " + emmc::hexOf(w.data(), 16)).c_str(), emmc::csdFields(*r.csd));
    }
    printFields("EXT_CSD", emmc::extCsdFields(r.ext));
    std::cout << "EXT_CSD bytes\n";
    for (size_t row = 0; row < 512; row += 16)
        std::cout << fmt::format("  {:03}: {}\n", row, hexBytes(r.ext.data() + row, 16));
    printFields("Derived", emmc::derivedFields(r));
    for (const auto& l : report) std::cout << l.text << "\n";
}

// A sink that prints the run's lines and keeps them.
class PrintSink : public emmc::RunSink {
public:
    // Every line is kept with its colour for the JSON "report" or a later print. Status, progress
    // and speed updates are dropped.
    explicit PrintSink(bool print) : print_(print) {}
    void line(const std::string& text, link::Colour c) override {
        lines.push_back({text, c});
        if (print_) std::cout << text << "\n";
    }
    void status(const std::string&) override {}
    void progress(uint64_t, uint64_t) override {}
    void speed(const std::string&) override {}
    // Never asks the analysis to stop, so it runs to completion.
    bool stopRequested() override { return false; }
    int language() const override { return 1; }
    std::vector<emmc::ReportLine> lines;

private:
    bool print_;
};

// An SD card's analysis printed its report as it went: the raw registers
// follow (or, with --json, everything in one object).
int printSdCard(const CliContext& ctx, const std::string& chip, const engine::EmmcAnalysis& found,
                const std::vector<emmc::ReportLine>& lines) {
    // Dereferenced without a check: runInfo calls this only after testing found.registers.
    const emmc::Registers& r = *found.registers;
    // An absent register becomes an empty string, so both outputs still carry the CID and CSD
    // keys.
    const std::string cid = r.cid ? emmc::hexOf(emmc::toWire(*r.cid).data(), 16) : "";
    const std::string csd = r.csd ? emmc::hexOf(emmc::toWire(*r.csd).data(), 16) : "";
    if (ctx.json) {
        json report = json::array();
        for (const auto& l : lines) report.push_back({{"text", l.text}, {"colour", int(l.colour)}});
        json j{{"chip", chip},
               {"cardType", emmc::cardTypeText(found.cardType)},
               {"ocr", fmt::format("0x{:08X}", r.ocr)},
               {"CID", {{"raw", cid}}},
               {"CSD", {{"raw", csd}}},
               {"report", report}};
        // Capacity is added only when a CSD was read, and is decoded according to the card type
        // the analysis found.
        if (r.csd) j["capacity"] = emmc::decodeSdCsdAs(*r.csd, found.cardType).capacity;
        std::cout << j.dump(2) << "\n";
    } else {
        // In text mode only the raw registers are added here; the report lines were already
        // printed by the sink while the analysis ran.
        std::cout << "CID  " << cid << "\nCSD  " << csd << "\n";
    }
    return ExitCode::Ok;
}

struct InfoArgs {
    std::string chip, maker, socket, trace;
    bool useVirtual = false;
};

// Resolves the chip through ChipView, refuses anything whose eMMC traits give no family, opens the
// link (with a virtual eMMC when a pool exists) and enumerates. It then builds a Read setup for
// programmer 0 and runs analyseEmmc. SD cards branch to printSdCard; eMMC devices get a report
// built from the registers and the groups found.
int runInfo(CliContext& ctx, const InfoArgs& a) {
    ChipView chipView(ctx, a.chip, a.maker);
    if (!chipView.view()) return chipView.exitCode();
    app::MainView& view = *chipView.view();
    const auto& chip = view.chip();
    // A catalogue chip that is neither eMMC nor SD is a usage error, reported before any link is
    // opened.
    if (!catalog::emmcTraitsOf(chip).family()) {
        std::cerr << chip.nameText() << " is not an eMMC or SD card\n";
        return ExitCode::Usage;
    }
    LinkSession s;
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    if (s.pool) {
        std::string error;
        if (!app::insertVirtualEmmc(*s.pool->programmer(0), chip, a.socket, error)) {
            std::cerr << error << "\n";
            return ExitCode::Failed;
        }
    }
    PrintReporter listing;
    if (s.table.enumerate(s.enumerator(), listing) == 0) {
        std::cerr << "No Programmer Found.\n";
        return ExitCode::Failed;
    }
    engine::RememberedAreas remembered;
    remembered.resetForChip(chip);
    auto boxes = engine::areaBoxes(chip, engine::OperationCode::Read, remembered, false, false, 1);
    engine::ProgrammerRef p{s.table.link(0), s.table.slot(0).info, link::modelInfo(s.table.slot(0).info.model).name};
    // The setup is built as for a Read operation, and analyseEmmc uses it to reach and initialise
    // the device.
    auto setup = app::makeSetup(view, engine::OperationCode::Read, boxes, p, programFolder(), false);
    CollectingReporter rep;
    rep.print = !ctx.json;
    PrintSink sink(!ctx.json);
    const engine::EmmcAnalysis found = engine::analyseEmmc(setup, sink, rep);
    // Fails when the status is not OK or no registers came back, falling back to a fixed message
    // when the status text is empty.
    if (!found.status || !found.registers) {
        std::cerr << (found.status.text().empty() ? "The device was not analysed" : found.status.text()) << "\n";
        return ExitCode::Failed;
    }
    const auto& regs = found.registers;
    if (found.sdCard) return printSdCard(ctx, chip.nameText(), found, sink.lines);
    const auto& groups = found.groups;
    emmc::DeviceFacts facts;
    facts.groups = groups;
    // The groups found on the device reach the report through DeviceFacts; runDecode has no device
    // and passes std::nullopt instead.
    const auto report = emmc::emmcReport(*regs, facts, 1);
    if (ctx.json) {
        json j = registersJson(*regs, report);
        j["chip"] = chip.nameText();
        j["ocr"] = fmt::format("0x{:08X}", regs->ocr);
        std::cout << j.dump(2) << "\n";
    } else {
        printRegisters(*regs, report);
    }
    return ExitCode::Ok;
}

// Works on a saved register file alone: no link, no programmer, and no device facts for the
// report.
int runDecode(CliContext& ctx, const std::string& file) {
    std::string why;
    const auto regs = emmc::readRegisterFile(file, why, 1);
    if (!regs) {
        std::cerr << why << "\n";
        return ExitCode::Failed;
    }
    const auto report = emmc::emmcReport(*regs, std::nullopt, 1);
    if (ctx.json) {
        json j = registersJson(*regs, report);
        j["file"] = file;
        std::cout << j.dump(2) << "\n";
    } else {
        std::cout << "File Name :" << file << "\n";
        printRegisters(*regs, report);
    }
    return ExitCode::Ok;
}

// --areas boot1,boot2,user: exactly these areas are read, programmed and verified.
std::string applyAreas(emmc::Options& o, const std::string& list) {
    if (list.empty()) return {};
    for (emmc::Area a : emmc::kAreas) o.setDataArea(a, false);
    size_t from = 0;
    // The <= lets the text after the last comma be read, and min() turns npos into the end of the
    // string.
    while (from <= list.size()) {
        const size_t comma = std::min(list.find(',', from), list.size());
        const std::string name = list.substr(from, comma - from);
        emmc::Area a;
        // Returns at the first unknown name, leaving the areas partly set; every caller exits on a
        // non-empty result.
        if (!emmc::areaFromName(name, a)) return "unknown area " + name + " (boot1, boot2, rpmb, gpp1..gpp4, user)";
        o.setDataArea(a, true);
        from = comma + 1;
    }
    return {};
}

// The text is matched against readRangeNames with "Read " prepended, and "all" always selects
// index 0. For example, "64M" matches an entry "Read 64M", and that entry's position is stored in
// readRange.
std::string applyReadRange(emmc::Options& o, const std::string& text) {
    if (text.empty()) return {};
    const auto& names = emmc::readRangeNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "Read " + text || (text == "all" && i == 0)) {
            o.readRange = uint8_t(i);
            return {};
        }
    return "bad --read-range " + text + " (all, 64M, 128M, 256M, 512M, 1G, 2G, 4G, 8G)";
}

// --part-size 1G and --user-parts 1-3,5: the User area in parts laid out
// back to back from address 0, the listed ones enabled.
std::string applyUserParts(emmc::Options& o, const std::string& list, const std::string& size) {
    // partSize stores the position in this list, so "809" gives 0, "1G" gives 1 and "32G" gives 6.
    // layOutParts then places the parts back to back for that size.
    if (!size.empty()) {
        const std::vector<std::string> names{"809", "1G", "2G", "4G", "8G", "16G", "32G"};
        const auto it = std::find(names.begin(), names.end(), size);
        if (it == names.end()) return "bad --part-size " + size + " (809, 1G, 2G, 4G, 8G, 16G, 32G)";
        o.partSize = uint8_t(it - names.begin());
        emmc::layOutParts(o);
    }
    // With no list, it succeeds when no size was given or when the options are already in
    // MultiplePart mode (for example, from a project). A size with neither is a usage error.
    if (list.empty()) return size.empty() || o.userMode == emmc::UserMode::MultiplePart ? "" : "--part-size needs --user-parts";
    const std::string bad = "bad --user-parts " + list + " (part numbers 1..16, e.g. 1-3,5)";
    // Every part is disabled first, so exactly the listed parts end up enabled.
    for (auto& p : o.parts) p.enabled = false;
    size_t from = 0;
    while (from <= list.size()) {
        const size_t comma = std::min(list.find(',', from), list.size());
        const std::string item = list.substr(from, comma - from);
        const size_t dash = item.find('-');
        unsigned first = 0, last = 0;
        try {
            size_t used = 0;
            // used shows how far stoul read. A single number must take the whole item; a range
            // must stop exactly at the dash, with the tail read the same way. "1-3" gives 1 and 3,
            // "5" gives 5 and 5, "1x" is rejected, and a non-digit start makes stoul throw, which
            // is caught below.
            first = unsigned(std::stoul(item, &used));
            if (dash == std::string::npos) {
                if (used != item.size()) return bad;
                last = first;
            } else {
                if (used != dash) return bad;
                const std::string tail = item.substr(dash + 1);
                last = unsigned(std::stoul(tail, &used));
                if (used != tail.size()) return bad;
            }
        } catch (const std::exception&) {
            return bad;
        }
        // Part numbers run from 1 to kUserParts in ascending order, so "3-1" or "0" is rejected;
        // parts[] is indexed from zero.
        if (first < 1 || last > emmc::kUserParts || first > last) return bad;
        for (unsigned n = first; n <= last; ++n) o.parts[n - 1].enabled = true;
        from = comma + 1;
    }
    // Any accepted list switches the User area to MultiplePart mode.
    o.userMode = emmc::UserMode::MultiplePart;
    return {};
}

// Progress is drawn on stderr in place: \r returns to column 0 and \033[K clears the line, then
// the percentage and the last reported speed are written. A zero total is skipped, and finished()
// clears the line.
class CliEmmcView : public engine::OperationView {
public:
    explicit CliEmmcView(bool progress) : progress_(progress) {}
    void progress(uint64_t done, uint64_t total) override {
        if (!progress_ || total == 0) return;
        std::fprintf(stderr, "\r\033[K%s %s", engine::formatPercent(done, total).c_str(), speed_.c_str());
    }
    void speed(const std::string& s) override { speed_ = s; }
    void finished(const engine::OperationResult&) override {
        if (progress_) std::fputs("\r\033[K", stderr);
    }

private:
    bool progress_;
    std::string speed_;
};

}  // namespace

// Builds the RunConfig either from the project or from defaults plus flags, then applies --areas,
// the SD-only-User rule, --read-range, --user-parts/--part-size, --no-verify and the link speed.
// preRunCheck runs before any link is opened. The programmer is then filled in from slot 0 and the
// engine runs. A successful read also saves projects.
int runEmmcOperation(CliContext& ctx, engine::OperationCode op, const EmmcRunArgs& a, app::MainView& view) {
    const auto& chip = view.chip();
    auto cfg = std::make_shared<emmc::RunConfig>();
    cfg->sdCard = catalog::emmcTraitsOf(chip).sdCard;
    auto& o = cfg->options;
    if (a.project) {
        // The project's options and set; its folder is the data folder.
        o = a.project->options;
        cfg->files = a.project->files;
        if (!a.fileset.empty()) cfg->files.folder = a.fileset;
    } else {
        o = emmc::defaultOptions(cfg->sdCard);
        cfg->files.folder = a.fileset.empty() ? emmc::defaultDataFolder(userFolder()) : std::filesystem::path(a.fileset);
        o.boxes[emmc::box::VerifyAfter] = !a.noVerify;
        o.boxes[emmc::box::EraseBefore] = a.erase;
        o.boxes[emmc::box::BlankBefore] = a.blankCheck;
        o.boxes[emmc::box::SkipBlank] = a.skipBlank;
        // Settings steps that change the device beyond its areas are left
        // to the `emmc partition | wp` commands on the command line.
        for (size_t b : {emmc::box::UnprotectTempGroups, emmc::box::ExtCsdProgramming}) o.boxes[b] = 0;
    }
    // The comma expression prints the message and then returns Usage as int; the same form is used
    // for the other early exits.
    if (std::string e = applyAreas(o, a.areas); !e.empty()) return std::cerr << e << "\n", int(ExitCode::Usage);
    // Checked after applyAreas, so o already holds exactly the listed areas; an SD card with any
    // listed area other than User is refused.
    if (cfg->sdCard && !a.areas.empty() &&
        std::any_of(std::begin(emmc::kAreas), std::end(emmc::kAreas),
                    [&](emmc::Area x) { return x != emmc::Area::User && o.dataArea(x); }))
        return std::cerr << "An SD card has the User area only (--areas user)\n", int(ExitCode::Usage);
    if (std::string e = applyReadRange(o, a.readRange); !e.empty()) return std::cerr << e << "\n", int(ExitCode::Usage);
    if (std::string e = applyUserParts(o, a.userParts, a.partSize); !e.empty())
        return std::cerr << e << "\n", int(ExitCode::Usage);
    if (a.noVerify) o.boxes[emmc::box::VerifyAfter] = 0;
    // An empty --link-speed is parsed as "0".
    const auto linkSpeed = vprog::parseLinkSpeed(a.linkSpeed.empty() ? "0" : a.linkSpeed);
    if (!linkSpeed) return std::cerr << "Bad --link-speed " << a.linkSpeed << "\n", int(ExitCode::Usage);
    if (a.noPinCheck) view.setCheck(&app::ControlState::pinDetect, false);

    engine::RememberedAreas remembered;
    remembered.resetForChip(chip);
    auto boxes = engine::areaBoxes(chip, op, remembered, false, false, 1);
    // The programmer reference is left empty here and is filled from slot 0 after enumeration.
    auto setup = app::makeSetup(view, op, boxes, {}, programFolder(), false);
    cfg->yesToQuestions = a.yes;
    emmc::RunConfig& rc = *cfg;
    // Any operation code not listed falls through to BlankCheck.
    const emmc::Operation eop = op == engine::OperationCode::Read      ? emmc::Operation::Read
                                : op == engine::OperationCode::Program ? emmc::Operation::Program
                                : op == engine::OperationCode::Verify  ? emmc::Operation::Verify
                                : op == engine::OperationCode::Erase   ? emmc::Operation::Erase
                                                                       : emmc::Operation::BlankCheck;
    // A refusal is decided before the link is opened, so nothing is sent to the device.
    if (std::string refusal = emmc::preRunCheck(eop, rc, 1); !refusal.empty())
        return std::cerr << refusal << "\n", int(ExitCode::Failed);

    LinkSession s;
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    if (s.pool) {
        std::string error;
        if (!app::insertVirtualEmmc(*s.pool->programmer(0), chip, a.socket, error))
            return std::cerr << error << "\n", int(ExitCode::Failed);
        // The parsed link speed is written into the virtual programmer's faults, and the other
        // fault settings are kept as read.
        auto faults = s.pool->programmer(0)->faults();
        faults.linkBytesPerSecond = *linkSpeed;
        s.pool->programmer(0)->setFaults(faults);
    }
    PrintReporter listing;
    if (s.table.enumerate(s.enumerator(), listing) == 0) return std::cerr << "No Programmer Found.\n", int(ExitCode::Failed);
    setup.programmer.link = s.table.link(0);
    setup.programmer.info = s.table.slot(0).info;
    setup.programmer.modelName = link::modelInfo(setup.programmer.info.model).name;

    // Progress is drawn only when stderr is a terminal and JSON output is off.
    CliEmmcView progress(isatty(STDERR_FILENO) && !ctx.json);
    engine::OperationLog log;
    engine::RunFlags flags;
    engine::EmmcJob job;
    job.config = cfg;
    auto result = engine::runEmmcOperation(setup, job, log, progress, flags);
    // A read with the ONE_KEY_GHOST box, or with "Save As a Project File
    // When Reading Successed", keeps options, registers and set together.
    if (result.ok && op == engine::OperationCode::Read && job.registers) {
        for (const auto& saved : project::saveProjectsAfterRead(rc.files.folder, chip.nameText(), *job.registers, o,
                                                                 rc.files, 1)) {
            log.append(saved.line, saved.ok ? link::Colour::Blue : link::Colour::Red);
            if (!saved.ok) {
                result.ok = false;
                result.message = saved.line;
            }
        }
    }
    if (ctx.json) {
        json lines = json::array();
        for (const auto& l : log.lines()) lines.push_back({{"text", l.text}, {"colour", int(l.colour)}});
        json j{{"operation", engine::operationWord(op).en},
               {"chip", chip.nameText()},
               {"ok", result.ok},
               {"message", result.message},
               {"fileset", rc.files.folder.string()},
               {"log", lines}};
        // Registers are added with an empty report, so "report" is an empty array.
        if (job.registers) j["registers"] = registersJson(*job.registers, {});
        std::cout << j.dump(2) << "\n";
    } else {
        for (const auto& l : log.lines()) std::cout << l.text << "\n";
        if (!result.ok) std::cerr << result.message << "\n";
    }
    return result.ok ? ExitCode::Ok : ExitCode::Failed;
}

namespace {
// "emmc" requires exactly one subcommand. info and decode are defined here, and the
// device-settings subcommands come from addEmmcSettingsCommands. Each callback keeps its own
// shared argument object alive.
void addEmmcCommands(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto* emmcCmd = app.add_subcommand("emmc", "eMMC registers: read them from a device or decode a saved ECSD_CSD.BIN");
    emmcCmd->require_subcommand(1);
    auto info = std::make_shared<InfoArgs>();
    auto* i = emmcCmd->add_subcommand("info", "Initialise the eMMC and print CID, CSD and EXT_CSD decoded");
    i->add_option("--chip", info->chip, "Chip name")->required();
    i->add_option("--maker", info->maker, "Maker's short name");
    i->add_flag("--virtual", info->useVirtual, "Use a virtual programmer");
    i->add_option("--socket", info->socket, "Virtual programmer: folder that keeps the eMMC between runs")
        ->needs(i->get_option("--virtual"));
    i->add_option("--trace", info->trace, "Write every packet to this file");
    i->add_flag("--json", ctx.json, "Print JSON");
    i->callback([&ctx, &exitCode, info] { exitCode = runInfo(ctx, *info); });

    auto file = std::make_shared<std::string>();
    auto* d = emmcCmd->add_subcommand("decode", "Decode a saved ECSD_CSD.BIN (544 bytes) without a programmer");
    d->add_option("FILE", *file, "The register file")->required();
    d->add_flag("--json", ctx.json, "Print JSON");
    d->callback([&ctx, &exitCode, file] { exitCode = runDecode(ctx, *file); });

    addEmmcSettingsCommands(emmcCmd, ctx, exitCode);
}
const CommandRegistration registered{"emmc", &addEmmcCommands};
}  // namespace

}  // namespace brenvo::cli
