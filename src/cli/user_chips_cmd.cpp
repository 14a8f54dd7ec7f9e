// brenvo-cli user-chips list | add | export | import: the user-defined chips
// of user_ic.UDC in the user folder, and the .ULI files that share them.
#include <iostream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalog/user_chips.h"
#include "cli/chip_name.h"
#include "cli/cli_context.h"
#include "common/paths.h"

namespace brenvo::cli {
using nlohmann::json;
using namespace brenvo::catalog;

namespace {

// The user chip file always lives in the user folder, which userFolder() creates on first use.
std::filesystem::path udcFile() { return userFolder() / kUserChipFileName; }

// Prints the message to stderr and returns the given exit code, Failed unless told otherwise, so
// callers can return its result directly.
int failWith(const std::string& text, int code = ExitCode::Failed) {
    std::cerr << text << "\n";
    return code;
}

int listChips(CliContext& ctx) {
    auto f = readUserChipFile(udcFile(), true);
    if (f.error) return failWith(f.error.message(1));
    json list = json::array();
    // The printed index is the record's position in the file, the same position that export's
    // --index takes.
    for (size_t i = 0; i < f.records.size(); ++i) {
        const auto r = UserChipRecord::decode(f.records[i]);
        // A record whose CRC does not match is still decoded and listed, only flagged, in both the
        // text and the JSON output.
        const bool ok = crcMatches(f.records[i]);
        if (ctx.json) {
            list.push_back({{"index", i}, {"line", r.line()}, {"chip", r.chip.nameText()}, {"maker", r.maker},
                            {"reference", r.reference}, {"size", r.memorySize}, {"id", hexBytes(r.id.data(), r.idCount)},
                            {"user", r.userName}, {"note", r.note}, {"crc_ok", ok}});
        } else {
            std::string line = r.line();
            // Pads the description to 40 columns so the maker names line up. Longer descriptions
            // are not cut and push the maker to the right.
            if (line.size() < 40) line.resize(40, ' ');
            std::cout << fmt::format("{:3}  {}{}{}\n", i, line, r.maker, ok ? "" : "  (damaged: CRC)");
        }
    }
    // The array is printed once, after the loop, so JSON output is a single document, which is []
    // when there are no records.
    if (ctx.json) std::cout << list.dump(2) << "\n";
    return ExitCode::Ok;
}

struct AddArgs {
    std::string chip, maker, model, makerName, id, user, note;
};

int addChip(CliContext& ctx, const AddArgs& a) {
    int code = ExitCode::Failed;
    // On failure resolveChipName may overwrite code, which is then returned as it stands; Failed
    // is used if it does not.
    const auto ref = resolveChipName(ctx, a.chip, a.maker, code);
    if (!ref) return code;
    auto record = ctx.cat().chip(*ref);
    if (!record) return ExitCode::Failed;
    // The record is built first without an ID so that setTypedId can test the typed --id against
    // it.
    UserChipRecord r = makeUserChip(*record, {a.model, a.makerName, {}, a.user, a.note});
    // An --id that does not parse as hexadecimal is a usage error, exit code Usage rather than
    // Failed.
    if (!a.id.empty() && !setTypedId(r, a.id)) return failWith("--id: hexadecimal digits", ExitCode::Usage);
    // Once the ID is known to parse, the record is rebuilt with the typed ID passed to
    // makeUserChip.
    if (!a.id.empty()) r = makeUserChip(*record, {a.model, a.makerName, a.id, a.user, a.note});
    if (auto e = addUserChip(udcFile(), r)) return failWith(e.message(1));
    std::cout << "Added " << r.line() << " (" << r.chip.nameText() << ")\n";
    return ExitCode::Ok;
}

struct ExportArgs {
    std::vector<size_t> indices;
    bool all = false;
    std::string output;
};

int exportChips(const ExportArgs& a) {
    // The set drops repeated --index values and keeps the positions sorted, and --all adds every
    // position in the file.
    std::set<size_t> chosen(a.indices.begin(), a.indices.end());
    if (a.all) {
        auto f = readUserChipFile(udcFile(), false);
        if (f.error) return failWith(f.error.message(1));
        for (size_t i = 0; i < f.records.size(); ++i) chosen.insert(i);
    }
    std::filesystem::path out = a.output;
    const std::string name = out.filename().string();
    // Appends .ULI unless the file name already contains .uli or .ULI somewhere. For example,
    // "chips" becomes "chips.ULI", while "chips.uli" and "a.ULI.bak" are kept as given.
    if (name.find(".uli") == std::string::npos && name.find(".ULI") == std::string::npos) out += ".ULI";
    size_t written = 0;
    // exportUserChips fills written with the number of records it wrote, and that count is what is
    // printed.
    if (auto e = exportUserChips(udcFile(), chosen, out, &written)) return failWith(e.message(1));
    std::cout << fmt::format("{}{}:\n{}\n", written, usertxt::Exported.en, out.string());
    return ExitCode::Ok;
}

int importChips(const std::string& file) {
    auto rep = importUserChips(udcFile(), file);
    // The notes are printed before the error check, so the user sees them even when the import
    // fails.
    for (const auto& n : rep.notes) std::cerr << n << "\n";
    if (rep.error) return failWith(rep.error.message(1));
    std::cout << fmt::format("{}: {} ({} skipped)\n", usertxt::Imported.en, rep.imported, rep.skipped);
    // Any skipped chip makes the exit code Failed, although the chips that were imported stay
    // imported.
    return rep.skipped == 0 ? ExitCode::Ok : ExitCode::Failed;
}

void addUserChipCommands(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto* top = app.add_subcommand("user-chips", "User-defined chips (user_ic.UDC)");
    // Exactly one action must follow, so "user-chips" on its own is a usage error.
    top->require_subcommand(1);
    {
        auto* sub = top->add_subcommand("list", "List the user-defined chips");
        sub->add_flag("--json", ctx.json, "Print JSON");
        // Callbacks run after parsing and store the command's result in exitCode. exitCode and ctx
        // are captured by reference, so both must outlive the parse.
        sub->callback([&ctx, &exitCode] { exitCode = listChips(ctx); });
    }
    {
        // The argument struct is held by a shared_ptr that the callback owns. The options bind to
        // its fields, which must therefore stay alive after this function returns.
        auto args = std::make_shared<AddArgs>();
        auto* sub = top->add_subcommand("add", "Save a catalogue chip under a name of your own");
        sub->add_option("--chip", args->chip, "The catalogue chip it is made from")->required();
        sub->add_option("--maker", args->maker, "Maker's short name, where makers share a chip name");
        sub->add_option("--model", args->model, "Your model name (5 to 30 characters)")->required();
        sub->add_option("--manufacturer", args->makerName, "Your manufacturer name (3 to 10 characters)")->required();
        sub->add_option("--id", args->id, "Device ID bytes as typed (\"EF 40 17\")");
        sub->add_option("--user", args->user, "User name");
        sub->add_option("--note", args->note, "Note");
        sub->callback([&ctx, &exitCode, args] { exitCode = addChip(ctx, *args); });
    }
    {
        auto args = std::make_shared<ExportArgs>();
        auto* sub = top->add_subcommand("export", "Write chosen user chips to a .ULI file");
        // --index may be repeated or given several values, and it can be combined with --all.
        sub->add_option("--index", args->indices, "List positions (see list)");
        sub->add_flag("--all", args->all, "Every user chip");
        sub->add_option("-o,--output", args->output, "The .ULI file")->required();
        sub->callback([&exitCode, args] { exitCode = exportChips(*args); });
    }
    {
        auto file = std::make_shared<std::string>();
        auto* sub = top->add_subcommand("import", "Add the chips of a .ULI file");
        sub->add_option("file", *file, "The .ULI file")->required();
        sub->callback([&exitCode, file] { exitCode = importChips(*file); });
    }
}

// A namespace-scope object tying the name "user-chips" to addUserChipCommands. It is constructed
// during static initialisation, before main runs.
const CommandRegistration registered{"user-chips", &addUserChipCommands};

}  // namespace

}  // namespace brenvo::cli
