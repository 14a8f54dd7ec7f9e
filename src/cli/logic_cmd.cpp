// brenvo-cli logic test | find | list | show | export | import: the logic IC
// tester. `test` runs a list entry's vectors against the chip in the socket
// (exit 1 when any line fails, the failing pins and lines printed); `find`
// identifies an unmarked chip (exit 1 when nothing matches); the others
// handle the user's vector list (logicUser.lst in the user folder).
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/virtual_chip.h"
#include "cli/cli_context.h"
#include "cli/link_session.h"
#include "common/paths.h"
#include "link/algo_name.h"
#include "logic/test_run.h"
#include "logic/texts.h"
#include "logic/user_list.h"
#include "vprog/chip_logic.h"

namespace brenvo::cli {
using nlohmann::json;
using namespace brenvo::logictest;

namespace {

// List and result messages are rendered in this language throughout the file.
constexpr int kEnglish = 1;

// Writes the text to stderr and returns the code, so a caller can write `return failWith(...)`.
// The code is Failed unless another is given.
int failWith(const std::string& text, int code = ExitCode::Failed) {
    std::cerr << text << "\n";
    return code;
}

// Errors from either list are printed but not fatal here. Each command decides what a bad list
// means; listCommand, for one, fails on a built-in error.
Lists loadBoth() {
    Lists l = loadLists(builtInListPath(), userListPath());
    if (l.builtInError) std::cerr << l.builtInError.message(kEnglish) << "\n";
    if (l.userError) std::cerr << l.userError.message(kEnglish) << "\n";
    return l;
}

// A list entry by its list text ("74HC00", "User-MY04"); -1 when none.
long entryNamed(const Lists& l, const std::string& name) {
    // The first pass compares the full entry text over every entry, so "User-MY04" finds the user
    // entry. The second pass covers only user entries, which follow the built-in ones, and
    // compares the bare name, so "MY04" also finds it. Any full-text match, built-in ones
    // included, wins over a bare-name match.
    for (size_t i = 0; i < l.size(); ++i)
        if (l.entryText(i) == name) return long(i);
    for (size_t i = l.builtIn.items.size(); i < l.size(); ++i)
        if (l.item(i).name == name) return long(i);
    return -1;
}

// Socket options shared by `test` and `find`. Apart from trace, they only shape the virtual
// programmer.
struct SocketArgs {
    bool useVirtual = false;
    std::string socketChip;            // the part in the virtual socket
    std::vector<std::string> faults;   // stuck:PIN=0|1, dead:PIN
    std::vector<std::string> seats;
    bool empty = false;
    std::string trace;
};

void addSocketOptions(CLI::App* sub, SocketArgs& a) {
    sub->add_flag("--virtual", a.useVirtual, "Use a virtual programmer");
    sub->add_option("--socket-chip", a.socketChip, "Virtual programmer: the logic IC in the socket (74HC04, CD4017)");
    sub->add_option("--fault", a.faults, "Virtual programmer: stuck:PIN=0|1 (an output stuck low or high), dead:PIN (a dead output)");
    sub->add_option("--seat", a.seats, "Virtual programmer: how the chip sits: good, low:ROWS, shifted:ROWS, reversed");
    sub->add_flag("--empty-socket", a.empty, "Virtual programmer: nothing in the socket");
    sub->add_option("--trace", a.trace, "Write every packet to this file");
}

// Puts the part into the virtual socket with its faults; an empty string when
// done, else what was wrong.
std::string prepareSocket(vprog::VirtualProgrammer& vp, const SocketArgs& a, const std::string& fallback) {
    // --empty-socket wins: the chip is removed, and the part, faults and seats are ignored.
    if (a.empty) {
        vp.removeChip();
        return {};
    }
    // Without --socket-chip the entry under test goes into the socket, so `test --chip 74HC00`
    // simulates a 74HC00. `find` passes an empty fallback, and runFindCommand refuses that case
    // beforehand.
    const std::string part = a.socketChip.empty() ? fallback : a.socketChip;
    auto chip = vprog::makeLogicChip(part);
    if (!chip) return "The virtual programmer does not simulate " + part + " (give another with --socket-chip)";
    for (const std::string& f : a.faults) {
        unsigned pin = 0, level = 0;
        char tail = 0;
        // The count guards against trailing text. "stuck:5=1" converts 2 fields and is accepted,
        // while "stuck:5=1x" also fills tail, converts 3, and is refused. A pin outside 1 to
        // footprint or a level above 1 is refused as well. The dead form applies the same test
        // with 1 field.
        if (std::sscanf(f.c_str(), "stuck:%u=%u%c", &pin, &level, &tail) == 2 && pin >= 1 && pin <= chip->footprint &&
            level <= 1) {
            chip->stuckOutputs[uint8_t(pin)] = uint8_t(level);
        } else if (std::sscanf(f.c_str(), "dead:%u%c", &pin, &tail) == 1 && pin >= 1 && pin <= chip->footprint) {
            chip->deadOutputs.insert(uint8_t(pin));
        } else {
            return "--fault " + f + ": expected stuck:PIN=0|1 or dead:PIN with a pin of the part";
        }
    }
    // The chip goes in before seating. The text from seatChip, empty or a reason, becomes this
    // function's result.
    vp.insertChip(*chip);
    return app::seatChip(vp, a.seats, 0, false);
}

// Opens the programmer (virtual or on USB); null after a message.
std::shared_ptr<link::Link> openProgrammer(LinkSession& s, const SocketArgs& a, const std::string& fallbackPart,
                                           int& code) {
    // Failed is the default. Only a bad socket description switches to Usage, and the caller reads
    // the code only when null comes back.
    code = ExitCode::Failed;
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return nullptr;
    if (s.pool) {
        if (std::string why = prepareSocket(*s.pool->programmer(0), a, fallbackPart); !why.empty()) {
            std::cerr << why << "\n";
            code = ExitCode::Usage;
            return nullptr;
        }
    }
    PrintReporter listing;
    // No programmer found counts as unavailable. Otherwise only the first programmer's link is
    // used.
    if (s.table.enumerate(s.enumerator(), listing) == 0) {
        std::cerr << txt::Unavailable.en << "\n";
        return nullptr;
    }
    return s.table.link(0);
}

// Each call builds fresh options: English texts and the algorithm folder derived from the program
// folder.
RunOptions runOptions() {
    RunOptions o;
    o.language = kEnglish;
    o.algorithmFolder = link::algorithmFolder(programFolder());
    return o;
}

struct TestArgs {
    std::string chip, supply;
    int loop = 1;
    SocketArgs socket;
};

json failureJson(const PinFailure& f) {
    // Lines are numbered from 1, as `show` prints them. The read level is given as high or low,
    // and the pass as pull-down or pull-up.
    return {{"line", f.line + 1},
            {"pin", f.pin},
            {"expected", std::string(1, symbolChar(f.expected))},
            {"read", f.read ? "high" : "low"},
            {"pass", f.pullDown ? "pull-down" : "pull-up"}};
}

int runTestCommand(CliContext& ctx, const TestArgs& a) {
    Lists lists = loadBoth();
    const long at = entryNamed(lists, a.chip);
    if (at < 0) return failWith("No logic list entry named " + a.chip + " (see brenvo-cli logic list)", ExitCode::Usage);
    // The entry is copied, so --supply changes only this run and never the stored list.
    LogicItem item = lists.item(size_t(at));
    if (!a.supply.empty()) {
        auto s = supplyFromLabel(a.supply);
        if (!s) return failWith("--supply: 5.0V, 3.3V, 2.5V or 1.8V", ExitCode::Usage);
        item.supply = *s;
    }
    // The loop count is checked before the programmer is opened, so a bad value exits with Usage
    // without touching the socket.
    if (a.loop < 1) return failWith("--loop: at least 1", ExitCode::Usage);

    LinkSession s;
    int code = ExitCode::Failed;
    auto link = openProgrammer(s, a.socket, item.name, code);
    if (!link) return code;

    CollectingReporter rep;
    // With --json the log lines are only collected, so stdout carries nothing but the JSON
    // document.
    rep.print = !ctx.json;
    RunObserver obs;
    json runs = json::array();
    bool allPassed = true;
    // Every run, including the failing one, is appended to runs. For example, --loop 5 failing on
    // run 3 records three runs, sets allPassed false and exits Failed.
    for (int run = 1; run <= a.loop; ++run) {
        if (a.loop > 1 && !ctx.json) std::cout << fmt::format("Run {} of {}\n", run, a.loop);
        TestResult t = runTest(*link, item, runOptions(), obs, rep);
        allPassed = allPassed && t.passed;
        json failures = json::array();
        for (const auto& f : t.failures) failures.push_back(failureJson(f));
        runs.push_back({{"run", run}, {"passed", t.passed}, {"summary", t.summary}, {"failures", failures}});
        // A loop runs until the chip fails, as a soak test does.
        if (!t.passed) break;
    }
    if (ctx.json) {
        std::cout << json{{"chip", lists.entryText(size_t(at))},
                          {"pins", item.pins},
                          {"supply", supplyLabel(item.supply)},
                          {"lines", item.lines.size()},
                          {"passed", allPassed},
                          {"runs", runs}}
                         .dump(2)
                  << "\n";
    }
    return allPassed ? ExitCode::Ok : ExitCode::Failed;
}

struct FindArgs {
    unsigned pins = 0;
    SocketArgs socket;
};

int runFindCommand(CliContext& ctx, const FindArgs& a) {
    // A pin count of 0 means the count is taken from the socket. Any other value must be even and
    // within kMinPins to kMaxPins, so 15 is refused.
    if (a.pins != 0 && (a.pins % 2 || a.pins < kMinPins || a.pins > kMaxPins))
        return failWith("--pins: an even count, 4 to 48", ExitCode::Usage);
    // A virtual find has no list entry to fall back on, so the socket must be given a part or
    // declared empty.
    if (a.socket.useVirtual && a.socket.socketChip.empty() && !a.socket.empty)
        return failWith("--socket-chip: the part the virtual socket holds (or --empty-socket)", ExitCode::Usage);
    Lists lists = loadBoth();
    LinkSession s;
    int code = ExitCode::Failed;
    auto link = openProgrammer(s, a.socket, {}, code);
    if (!link) return code;
    CollectingReporter rep;
    rep.print = !ctx.json;
    RunObserver obs;
    std::optional<unsigned> pins;
    // The optional stays empty for 0, which lets autoFind count the pins itself.
    if (a.pins) pins = a.pins;
    FindResult f = autoFind(*link, lists, pins, runOptions(), obs, rep);
    if (ctx.json)
        std::cout << json{{"pins", f.pins}, {"matches", f.matches}, {"closing", f.closing}, {"link_error", f.linkError}}.dump(2)
                  << "\n";
    // Success needs a working link and at least one match. Nothing matching gives exit Failed, as
    // the command promises.
    return !f.linkError && !f.matches.empty() ? ExitCode::Ok : ExitCode::Failed;
}

int listCommand(CliContext& ctx, bool userOnly) {
    Lists l = loadBoth();
    json out = json::array();
    // User entries follow the built-in ones, so --user starts at the first user position and i
    // minus the built-in count is the user index. With 120 built-in entries, i = 122 is user entry
    // 2. The difference is shown only for user entries.
    for (size_t i = userOnly ? l.builtIn.items.size() : 0; i < l.size(); ++i) {
        const LogicItem& it = l.item(i);
        const size_t userIndex = i - l.builtIn.items.size();
        if (ctx.json) {
            json e{{"entry", l.entryText(i)}, {"pins", it.pins}, {"supply", supplyLabel(it.supply)}, {"lines", it.lines.size()}};
            if (l.isUser(i)) e["user_index"] = userIndex;
            out.push_back(e);
        } else {
            // The first column holds the user index, which delete and export take; it is blank for
            // built-in entries.
            std::cout << fmt::format("{:<5}{:<34}{:>3} pins  {}  {:>3} lines\n",
                                     l.isUser(i) ? std::to_string(userIndex) : "", l.entryText(i), it.pins,
                                     supplyLabel(it.supply), it.lines.size());
        }
    }
    if (ctx.json) std::cout << out.dump(2) << "\n";
    // A built-in list error fails the full listing. `list --user` ignores it because it shows no
    // built-in entries.
    return l.builtInError && !userOnly ? ExitCode::Failed : ExitCode::Ok;
}

int showCommand(const std::string& name) {
    Lists l = loadBoth();
    const long at = entryNamed(l, name);
    if (at < 0) return failWith("No logic list entry named " + name, ExitCode::Usage);
    const LogicItem& it = l.item(size_t(at));
    std::cout << fmt::format("{}  {} pins  {}\n", l.entryText(size_t(at)), it.pins, supplyLabel(it.supply));
    // Lines are numbered from 0001, each rendered for the entry's pin count.
    for (size_t i = 0; i < it.lines.size(); ++i) std::cout << fmt::format("{:04d}  {}\n", i + 1, it.lines[i].text(it.pins));
    return ExitCode::Ok;
}

int exportCommand(const std::vector<size_t>& indices, bool all, const std::string& output) {
    // --all appends every user index after any --index values. The user list is read only to learn
    // how many entries it has.
    std::vector<size_t> chosen = indices;
    if (all) {
        ListRead r = readList(userListPath(), txt::UserCrc);
        // A missing user list gives the open-error text; any other read failure gives its own
        // message.
        if (!r.list) return failWith(r.missing ? txt::UserOpenError.en : r.error.message(kEnglish));
        for (size_t i = 0; i < r.list->items.size(); ++i) chosen.push_back(i);
    }
    const auto file = exportFileName(output);
    ListResult res = exportUserItems(userListPath(), chosen, file);
    if (!res) return failWith(res.message(kEnglish));
    std::cout << fmt::format("{} {}:\n{}\n", res.count, txt::Exported.en, file.string());
    return ExitCode::Ok;
}

struct AddArgs {
    std::string name, supply = "5.0V";
    unsigned pins = 0;
    std::vector<std::string> lines;
};

int addCommand(const AddArgs& a) {
    LogicItem item;
    item.name = a.name;
    // The pin count is checked before the supply and lines, since each line's length is tested
    // against it.
    if (a.pins % 2 || a.pins < kMinPins || a.pins > kMaxPins) return failWith("--pins: an even count, 4 to 48", ExitCode::Usage);
    item.pins = uint8_t(a.pins);
    auto s = supplyFromLabel(a.supply);
    if (!s) return failWith("--supply: 5.0V, 3.3V, 2.5V or 1.8V", ExitCode::Usage);
    item.supply = *s;
    for (const std::string& text : a.lines) {
        auto line = VectorLine::fromText(text);
        // Each line must parse and carry exactly one symbol per pin, so a 14-pin entry needs
        // 14-character lines. The first bad line stops the add, and nothing is written.
        if (!line || text.size() != a.pins)
            return failWith("--line " + text + ": one of 0 1 L H C Z X G V for each of the " + std::to_string(a.pins) + " pins",
                            ExitCode::Usage);
        item.lines.push_back(*line);
    }
    // Name rules and storage are left to addUserItem; its failure message is printed as is.
    ListResult res = addUserItem(userListPath(), item);
    if (!res) return failWith(res.message(kEnglish));
    std::cout << "Added User-" << item.name << "\n";
    return ExitCode::Ok;
}

int deleteCommand(size_t index) {
    // A successful delete prints nothing; only the exit code reports it.
    ListResult res = deleteUserItem(userListPath(), index);
    if (!res) return failWith(res.message(kEnglish));
    return ExitCode::Ok;
}

int importCommand(const std::string& file) {
    ListResult res = importFile(userListPath(), file);
    if (!res) return failWith(res.message(kEnglish));
    std::cout << fmt::format("{}: {}\n", txt::Imported.en, res.count);
    return ExitCode::Ok;
}

void addLogicCommands(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto* top = app.add_subcommand("logic", "Logic IC tester: vector lists, test runs and auto-find");
    top->require_subcommand(1);
    {
        // Each subcommand's storage sits in a shared_ptr held by its callback, so the bound fields
        // outlive addLogicCommands.
        auto a = std::make_shared<TestArgs>();
        auto* sub = top->add_subcommand("test", "Run a list entry's vectors against the chip in the socket");
        sub->add_option("--chip", a->chip, "List entry (74HC00, User-MYCHIP)")->required();
        sub->add_option("--supply", a->supply, "Supply instead of the entry's own: 5.0V, 3.3V, 2.5V, 1.8V");
        sub->add_option("--loop", a->loop, "Run the test this many times (stops at the first failing run)");
        // The --json flags of test, find and list all write the same ctx.json.
        sub->add_flag("--json", ctx.json, "Print JSON");
        addSocketOptions(sub, a->socket);
        sub->callback([&ctx, &exitCode, a] { exitCode = runTestCommand(ctx, *a); });
    }
    {
        auto a = std::make_shared<FindArgs>();
        auto* sub = top->add_subcommand("find", "Identify an unmarked chip: every list entry of its pin count");
        sub->add_option("--pins", a->pins, "Pin count (default: counted from the socket's contacts)");
        sub->add_flag("--json", ctx.json, "Print JSON");
        addSocketOptions(sub, a->socket);
        sub->callback([&ctx, &exitCode, a] { exitCode = runFindCommand(ctx, *a); });
    }
    {
        auto userOnly = std::make_shared<bool>(false);
        auto* sub = top->add_subcommand("list", "List the built-in and user entries (user entries with their index)");
        sub->add_flag("--user", *userOnly, "Only the user's entries");
        sub->add_flag("--json", ctx.json, "Print JSON");
        sub->callback([&ctx, &exitCode, userOnly] { exitCode = listCommand(ctx, *userOnly); });
    }
    {
        auto name = std::make_shared<std::string>();
        auto* sub = top->add_subcommand("show", "Print an entry's vector lines");
        sub->add_option("--chip", *name, "List entry")->required();
        sub->callback([&exitCode, name] { exitCode = showCommand(*name); });
    }
    {
        auto indices = std::make_shared<std::vector<size_t>>();
        auto all = std::make_shared<bool>(false);
        auto output = std::make_shared<std::string>();
        auto* sub = top->add_subcommand("export", "Write user entries to a .lgc file");
        sub->add_option("--index", *indices, "User entry indices (see list --user)");
        sub->add_flag("--all", *all, "Every user entry");
        sub->add_option("-o,--output", *output, "The .lgc file")->required();
        sub->callback([&exitCode, indices, all, output] { exitCode = exportCommand(*indices, *all, *output); });
    }
    {
        auto a = std::make_shared<AddArgs>();
        auto* sub = top->add_subcommand("add", "Add an entry to the user list, one --line per vector line");
        sub->add_option("--name", a->name, "Chip name (3 to 31 characters, not a user entry's)")->required();
        sub->add_option("--pins", a->pins, "Pin count (even, 4 to 48)")->required();
        sub->add_option("--supply", a->supply, "5.0V, 3.3V, 2.5V or 1.8V");
        sub->add_option("--line", a->lines, "A vector line: one symbol per pin (0 1 L H C Z X G V)")->required();
        sub->callback([&exitCode, a] { exitCode = addCommand(*a); });
    }
    {
        auto index = std::make_shared<size_t>(0);
        auto* sub = top->add_subcommand("delete", "Remove a user entry");
        sub->add_option("--index", *index, "User entry index (see list --user)")->required();
        sub->callback([&exitCode, index] { exitCode = deleteCommand(*index); });
    }
    {
        auto file = std::make_shared<std::string>();
        auto* sub = top->add_subcommand("import", "Add the entries of a .lgc file to the user list");
        sub->add_option("file", *file, "The .lgc file")->required();
        sub->callback([&exitCode, file] { exitCode = importCommand(*file); });
    }
}

// A namespace-scope object that names addLogicCommands under "logic" during static initialisation.
const CommandRegistration registered{"logic", &addLogicCommands};

}  // namespace

}  // namespace brenvo::cli
