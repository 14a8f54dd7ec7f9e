// brenvo-cli project info | new, and serial next: project files and the
// auto-serial values a run would write.
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/main_view.h"
#include "buffers/data_io.h"
#include "buffers/file_format.h"
#include "buffers/file_load.h"
#include "common/crc32.h"
#include "cli/chip_name.h"
#include "cli/cli_context.h"
#include "cli/private_folder.h"
#include "cli/project_run.h"
#include "cli/serial_args.h"
#include "common/paths.h"
#include "app/settings.h"
#include "project/texts.h"
#include "serial/generate.h"
#include "serial/numbering.h"

namespace brenvo::cli {
using nlohmann::json;

namespace {

// Prints the text to stderr and returns the exit code (Failed unless given), so a command can fail
// in one return statement.
int failWith(const std::string& text, int code = ExitCode::Failed) {
    std::cerr << text << "\n";
    return code;
}

// ---- project info ------------------------------------------------------------

struct InfoArgs {
    std::string file;
};

// Maps the project kind constant to the name shown in both outputs; any other value prints as
// unknown.
const char* kindName(uint32_t k) {
    switch (k) {
        case project::kKindOrdinary: return "ordinary";
        case project::kKindOlder: return "ordinary (older kind)";
        case project::kKindNand: return "NAND";
        case project::kKindEmmc: return "eMMC";
        default: return "unknown";
    }
}

// Copies every serial setting under snake_case keys; only start is turned into a hex string, e.g.
// 4096 becomes "0x1000".
json serialJson(const serial::SerialSettings& s) {
    json j;
    j["algorithm"] = s.algorithm;
    j["time_format"] = s.timeFormat;
    j["enabled"] = s.enabled;
    j["area"] = s.area;
    j["start"] = fmt::format("0x{:X}", s.start);
    j["length"] = s.length;
    j["ascii"] = s.ascii;
    j["decimal"] = s.decimal;
    j["step"] = s.step;
    j["from_high"] = s.fromHigh;
    j["value"] = s.value;
    j["record"] = s.recordPath;
    j["library"] = s.library;
    return j;
}

// Reads the header first and then the whole project, so header faults are reported before the full
// read is tried. It then builds one JSON object, printed as is with --json or else as aligned
// text.
int projectInfo(CliContext& ctx, const InfoArgs& a) {
    // The whole file is read and checked, so a damaged one says so here.
    auto h = project::readProjectHeader(a.file);
    if (!h.header) return failWith(h.error.message(a.file, 1));
    auto full = project::readProject(a.file, nullptr);
    if (!full.image) return failWith(full.error.message(a.file, 1));
    const auto& p = full.image->header;
    const auto& img = *full.image;
    // Code, data and user-row sizes come from the chip state; the config area has no such fact and
    // uses its own byte count.
    const auto facts = project::chipStateFacts(img.chip);
    const serial::SerialSettings s = serial::decodeSettings(img.serial);
    static const char* kOptionNames[] = {"erase_before", "verify_after", "skip_blank", "blank_check_before",
                                         "check_id",     "auto_serial",  "partial_range"};
    json options = json::object();
    // Each option flag becomes a boolean under the name at the same index in kOptionNames.
    for (size_t i = 0; i < p.options.size(); ++i) options[kOptionNames[i]] = p.options[i] != 0;
    // CRC-32 of a buffer as eight upper-case hex digits, e.g. 0x0000ABCD.
    auto crcOf = [](std::span<const uint8_t> b) { return fmt::format("0x{:08X}", crc32Of(b)); };
    json j;
    j["file"] = a.file;
    j["kind"] = kindName(p.kind);
    j["format"] = p.format;
    j["name"] = p.name;
    j["description"] = p.description;
    j["created"] = p.created;
    j["modified"] = p.modified;
    j["chip"] = p.chipName;
    j["maker_index"] = p.maker;
    j["chip_index"] = p.chip;
    j["protected"] = p.protectedMode;
    j["has_password"] = !p.password.empty();
    j["options"] = options;
    j["range"] = json::array({fmt::format("0x{:X}", p.rangeStart), fmt::format("0x{:X}", p.rangeEnd)});
    // Only bit 0x80 of interface is shown, as icsp; only bit 0 of unprotect and of protectAfter is
    // shown.
    j["icsp"] = (p.interface & 0x80) != 0;
    j["unprotect_before"] = (p.unprotect & 1) != 0;
    j["protect_after"] = (p.protectAfter & 1) != 0;
    j["buffer_crc"] = fmt::format("0x{:08X}", p.bufferCrc);
    // One buffer entry: the size the chip declares, next to the CRC of the bytes actually read.
    auto area = [&](uint64_t size, std::span<const uint8_t> b) {
        json x;
        x["size"] = size;
        x["crc"] = crcOf(b);
        return x;
    };
    j["buffers"]["code"] = area(facts.codeSize, img.code);
    j["buffers"]["data"] = area(facts.dataSize, img.data);
    j["buffers"]["user_row"] = area(facts.thirdSize, img.third);
    j["buffers"]["config"] = area(img.config.size(), img.config);
    j["serial"] = serialJson(s);
    // JSON mode prints the whole object with two-space indents and skips the text lines.
    if (ctx.json) {
        std::cout << j.dump(2) << "\n";
        return ExitCode::Ok;
    }
    // The password itself is never printed; the text view only adds " (password set)", as the JSON
    // does with has_password.
    std::cout << fmt::format("Project      {}\nKind         {} (format {})\nDescription  {}\nChip         {}\n"
                             "Created      {}\nModified     {}\nProtected    {}{}\n",
                             p.name, kindName(p.kind), p.format, p.description, p.chipName, p.created, p.modified,
                             p.protectedMode ? "yes" : "no", p.password.empty() ? "" : " (password set)");
    std::cout << "Options     ";
    for (size_t i = 0; i < p.options.size(); ++i)
        if (p.options[i]) std::cout << " " << kOptionNames[i];
    std::cout << fmt::format("\nRange        0x{:X}-0x{:X}{}\nBuffer CRC   0x{:08X}\n", p.rangeStart, p.rangeEnd,
                             p.options[project::option::PartialRange] ? "" : " (whole chip)", p.bufferCrc);
    std::cout << fmt::format("Code         {} bytes, CRC {}\n", facts.codeSize, crcOf(img.code));
    // Data and user-row lines appear only for chips with non-zero sizes; the code line always
    // appears.
    if (facts.dataSize) std::cout << fmt::format("Data         {} bytes, CRC {}\n", facts.dataSize, crcOf(img.data));
    if (facts.thirdSize) std::cout << fmt::format("User row     {} bytes, CRC {}\n", facts.thirdSize, crcOf(img.third));
    std::cout << fmt::format("Serial       {}, next value \"{}\" at 0x{:X}, {} bytes, step {}{}\n",
                             s.enabled ? "on" : "off", s.value, s.start, s.length, s.step,
                             s.recordPath.empty() ? "" : ", record " + s.recordPath);
    return ExitCode::Ok;
}

// ---- project new ----------------------------------------------------------------

struct NewArgs {
    // The CLI11 option targets for project new; serial holds the shared serial options added by
    // SerialArgs::add.
    std::string chip, maker, input, output, description, passwordFile;
    bool protect = false;
    bool force = false;
    SerialArgs serial;
};

// Resolves the chip and sets it up in a view whose buffers mirror to a private folder. It loads
// the image into the whole buffer, optionally turns on auto serial, then saves the project.
int projectNew(CliContext& ctx, const NewArgs& a) {
    int code = ExitCode::Failed;
    // code starts as Failed and may be changed by resolveChipName; it is returned when no chip
    // reference comes back.
    const auto ref = resolveChipName(ctx, a.chip, a.maker, code);
    if (!ref) return code;
    auto record = ctx.cat().chip(*ref);
    if (!record) return ExitCode::Failed;
    // The folder is removed when this function returns. view is declared after it, so the view is
    // destroyed first, before its mirror files go.
    PrivateFolder own(userFolder() / "Temp");
    if (own.path().empty()) return failWith("Cannot make a folder for the buffers: " + own.error());
    app::MainView view(own.path(), programFolder());
    view.setLanguage(1);
    auto applied = view.applyChip(*record, true);
    if (!applied.applied) return failWith(applied.error);

    // The image.
    buffers::MappedFile peek;
    // open() returns an error only on failure, so a truthy result ends the command.
    if (auto f = peek.open(a.input)) return failWith(a.input + ": " + f->message(1));
    buffers::LoadOptions lo;
    // The format is chosen from the file name and its bytes, and the image is loaded into the
    // whole buffer set.
    lo.format = buffers::chooseFormat(a.input, peek.bytes()).format;
    lo.target = buffers::LoadTarget::Whole;
    // A HEX or S-record file that looks cut short is accepted only with --force.
    lo.acceptCutShort = [&](const buffers::TextNotes&) { return a.force; };
    buffers::LoadReport report;
    if (auto failed = buffers::loadBytes(view.buffers(), peek.bytes(), lo, &report))
        return failWith(a.input + ": " + failed->message(1));
    // Data addressed outside the chip's buffers fails the command instead of being dropped.
    if (report.outside) return failWith(a.input + ": " + buffers::outsideText(report, 1));

    // The serial settings.
    std::mutex lock;
    // The encoded defaults, so a project made without serial options still gets a settings block;
    // it is replaced below when numbering is enabled.
    serial::SettingsBytes block = serial::encodeSettings(serial::defaultSettings());
    serial::SerialSettings s = serial::defaultSettings();
    const auto& b = view.buffers();
    // The real area sizes after applyChip, in code, data, user-row order, against which the serial
    // settings are checked.
    const serial::AreaSizes sizes{b.area(buffers::BufferKind::Code).size(), b.area(buffers::BufferKind::Data).size(),
                                  b.area(buffers::BufferKind::UserRow).size()};
    if (a.serial.enable) {
        // apply() returns an empty string on success; any text is a usage error.
        if (std::string why = a.serial.apply(s, sizes, *ref); !why.empty()) return failWith(why, ExitCode::Usage);
        block = serial::encodeSettings(s);
        // Marks the serial source as ready so the view can enable the control; if it is still
        // disabled, the chip cannot be numbered.
        view.setAutoSerialReady([] { return true; });
        if (!view.controls().autoSerial.enabled) return failWith(record->nameText() + " cannot be numbered");
        (void)view.setAutoSerial(true);
    }

    project::NewProjectAttributes attrs;
    attrs.description = a.description;
    attrs.protectedMode = a.protect;
    if (!a.passwordFile.empty()) {
        std::string error;
        auto pw = passwordFromFile(a.passwordFile, error);
        if (!pw) return failWith(error);
        // Both fields get the file's password, as there is no second entry to confirm it against.
        attrs.password = attrs.confirm = *pw;
    }
    project::ProjectSession session(view, lock, block);
    // The chip is stored by maker and chip index from the resolved reference.
    project::Outcome o = session.saveProjectAs(a.output, {ref->maker, ref->chip}, attrs, 1);
    if (!o) return failWith(a.output + ": " + o.message);
    std::cout << o.message << "\n";
    // The note goes to stderr, so stdout carries only the save message.
    if (!attrs.password.empty()) std::cerr << project::txt::PasswordNote.en << "\n";
    return ExitCode::Ok;
}

// ---- serial next ----------------------------------------------------------------------

struct NextArgs {
    std::string project;
    int count = 1;
};

// Prints the next count serial values without writing anything. Settings come from the project
// header when --project is given, or else from config.dat together with the chip last selected
// there.
int serialNext(CliContext& ctx, const NextArgs& a) {
    // E.g. --count 0 or 1001 exits with a usage error before any file is read.
    if (a.count < 1 || a.count > 1000) return failWith("--count: 1..1000", ExitCode::Usage);
    serial::SerialSettings s;
    serial::AreaSizes sizes;
    if (!a.project.empty()) {
        // Only the header is read; it carries the serial block and the chip sizes needed here.
        auto h = project::readProjectHeader(a.project);
        if (!h.header) return failWith(h.error.message(a.project, 1));
        s = serial::decodeSettings(*h.serial);
        sizes = {h.chip->codeSize, h.chip->dataSize, h.chip->thirdSize};
    } else {
        app::Settings settings(userFolder());
        settings.readConfig();
        s = serial::decodeSettings(settings.config().serial);
        // Without a project the chip is the one config.dat last selected.
        const auto& r = settings.config().recent;
        auto chip = ctx.cat().chip({r.selectedMaker, r.selectedChip});
        if (!chip) return failWith("No chip is selected; give --project FILE");
        sizes = {chip->codeSize, chip->dataSize, chip->thirdSize};
    }
    // Settings that do not fit the area sizes fail with their English text.
    if (auto bad = serial::validate(s, sizes)) return failWith(bad->en);
    // Algorithms numbered after Random are user serial programs, which the preview cannot run.
    if (s.algorithm > uint8_t(serial::Algorithm::Random))
        return failWith("A user serial program is asked only by a run");
    // Values are computed from the settings and the current local time, so time-based values can
    // differ from those of a later run.
    auto values = serial::previewSerials(s, a.count, serial::localNow());
    json list = json::array();
    for (const auto& v : values) {
        // An empty separator gives one unbroken hex string per value.
        const std::string hex = hexBytes(v.bytes.data(), v.bytes.size(), "");
        if (ctx.json)
            list.push_back({{"text", v.text}, {"bytes", hex}});
        else
            std::cout << fmt::format("{}  at {} 0x{:X}: {}\n", v.text, s.area, s.start, hex);
    }
    // In JSON mode the values are gathered above and printed once, together with the enabled flag.
    if (ctx.json) std::cout << json{{"enabled", s.enabled}, {"values", list}}.dump(2) << "\n";
    // For the Random algorithm, and for the Time algorithm with time format 3, the shown values
    // are not the ones a run will write.
    if (s.algorithm == uint8_t(serial::Algorithm::Random) ||
        (s.algorithm == uint8_t(serial::Algorithm::Time) && s.timeFormat == 3))
        std::cerr << "(random values: a run draws its own)\n";
    return ExitCode::Ok;
}

// Adds project info, project new and serial next; each callback owns its arguments through a
// shared_ptr and writes its result into exitCode.
void addProjectCommands(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto* project = app.add_subcommand("project", "Project files (.mpj)");
    // project alone is a usage error; exactly one of info or new must follow.
    project->require_subcommand(1);
    {
        auto args = std::make_shared<InfoArgs>();
        auto* sub = project->add_subcommand("info", "Header, chip, options, buffer sizes and CRCs of a project");
        sub->add_option("file", args->file, "The project")->required();
        // Both --json flags bind to the same ctx.json, read by whichever command runs.
        sub->add_flag("--json", ctx.json, "Print JSON");
        sub->callback([&ctx, &exitCode, args] { exitCode = projectInfo(ctx, *args); });
    }
    {
        auto args = std::make_shared<NewArgs>();
        auto* sub = project->add_subcommand("new", "Make a project from a chip and an image");
        sub->add_option("--chip", args->chip, "Chip name")->required();
        sub->add_option("--maker", args->maker, "Maker's short name, where makers share a chip name");
        sub->add_option("-i,--input", args->input, "Image (BIN, HEX, S-record)")->required();
        sub->add_option("-o,--output", args->output, "The project file to write")->required();
        sub->add_option("--description", args->description, "Description (50 characters at most)");
        sub->add_flag("--protect", args->protect, "Protected mode (needs a password)");
        sub->add_option("--password-file", args->passwordFile, "File whose first line is the password (8 at most)");
        sub->add_flag("--force", args->force, "Use a HEX or S-record image that looks cut short");
        args->serial.add(sub);
        sub->callback([&ctx, &exitCode, args] { exitCode = projectNew(ctx, *args); });
    }
    auto* serialCmd = app.add_subcommand("serial", "Auto serial numbering");
    serialCmd->require_subcommand(1);
    {
        auto args = std::make_shared<NextArgs>();
        auto* sub = serialCmd->add_subcommand("next", "Print the values the next runs would write, writing nothing");
        sub->add_option("--project", args->project, "From this project (else from config.dat)");
        // Shows the default of 1 in the help text.
        sub->add_option("--count", args->count, "How many")->capture_default_str();
        sub->add_flag("--json", ctx.json, "Print JSON");
        sub->callback([&ctx, &exitCode, args] { exitCode = serialNext(ctx, *args); });
    }
}

// Registers the project and serial commands under the name project.
const CommandRegistration registered{"project", &addProjectCommands};

}  // namespace

}  // namespace brenvo::cli
