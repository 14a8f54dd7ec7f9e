// brenvo-cli emmc partition | rpmb | wp | password: the device settings of an
// eMMC, one command each. Steps that cannot be undone (partitioning, the
// RPMB key, permanent protection, a forced erase) run only with --yes; without
// it nothing is sent and the exit status is 2. Passwords and keys come from
// files, never from the command line, and are never printed.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/operation_setup.h"
#include "app/virtual_chip.h"
#include "catalog/emmc_traits.h"
#include "cli/chip_view.h"
#include "cli/cli_context.h"
#include "cli/emmc_settings.h"
#include "cli/link_session.h"
#include "common/paths.h"
#include "emmc/config_steps.h"
#include "emmc/password.h"
#include "emmc/protection.h"
#include "emmc/rpmb.h"
#include "engine/emmc_body.h"
#include "engine/worker.h"

namespace brenvo::cli {
using nlohmann::json;

namespace {

// Options shared by the partition, rpmb, wp and password subcommands; yes confirms one-time steps,
// and sha1 changes how password files are turned into bytes.
struct DeviceArgs {
    std::string chip, maker, socket, trace, passwordFile;
    bool useVirtual = false, yes = false, sha1 = false;
};

// --chip is required and --socket is accepted only together with --virtual. --json writes the
// shared ctx.json, so it applies to whichever subcommand runs.
void addDeviceOptions(CLI::App* c, DeviceArgs& a, CliContext& ctx) {
    c->add_option("--chip", a.chip, "Chip name")->required();
    c->add_option("--maker", a.maker, "Maker's short name");
    c->add_flag("--virtual", a.useVirtual, "Use a virtual programmer");
    c->add_option("--socket", a.socket, "Virtual programmer: folder that keeps the eMMC between runs")
        ->needs(c->get_option("--virtual"));
    c->add_option("--trace", a.trace, "Write every packet to this file (passwords and keys are hidden)");
    c->add_option("--password-file", a.passwordFile, "File holding the device's password: unlocks a locked device first");
    c->add_flag("--sha1", a.sha1, "Passwords are the first 16 bytes of the SHA-1 of the file's text");
    c->add_flag("--yes", a.yes, "Confirm steps that cannot be undone");
    c->add_flag("--json", ctx.json, "Print JSON");
}

// The run's lines on stdout; its questions answered by --yes.
class CliSink : public emmc::RunSink {
public:
    CliSink(bool print, bool yes) : print_(print), yes_(yes) {}
    void line(const std::string& text, link::Colour) override {
        lines.push_back(text);
        if (print_) std::cout << text << "\n";
    }
    void status(const std::string&) override {}
    void progress(uint64_t, uint64_t) override {}
    void speed(const std::string&) override {}
    bool stopRequested() override { return false; }
    int language() const override { return 1; }
    bool ask(const std::string& question) override {
        line(question, link::Colour::Magenta);
        return yes_;
    }
    std::vector<std::string> lines;

private:
    bool print_, yes_;
};

// Reads the whole file, sized by file_size. Returns false when the size cannot be found, the file
// cannot be opened, or the read comes up short; an empty file gives true and an empty vector.
bool readFile(const std::string& path, std::vector<uint8_t>& out) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) return false;
    out.resize(size_t(size));
    return bool(in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size())));
}

// A password file's text without its line end, as the device gets it.
bool readPassword(const std::string& path, bool sha1, std::vector<uint8_t>& out) {
    std::vector<uint8_t> raw;
    if (!readFile(path, raw)) return false;
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
    out = emmc::passwordBytes(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), sha1);
    return true;
}

// Not confirmed: says what would be done and that nothing was sent.
int needsYes(const std::string& what) {
    std::cerr << what << " cannot be undone. Nothing was sent; run again with --yes to do it.\n";
    return ExitCode::Usage;
}

using Action = std::function<Status(emmc::Session&, CliSink&)>;

// Initialises the device, unlocks it when a password file is given, runs the action.
int onDevice(CliContext& ctx, const DeviceArgs& a, const Action& action) {
    std::vector<uint8_t> password;
    if (!a.passwordFile.empty() && !readPassword(a.passwordFile, a.sha1, password))
        return std::cerr << "Cannot read " << a.passwordFile << "\n", int(ExitCode::Usage);
    ChipView chipView(ctx, a.chip, a.maker);
    if (!chipView.view()) return chipView.exitCode();
    app::MainView& view = *chipView.view();
    const auto& chip = view.chip();
    if (!catalog::emmcTraitsOf(chip).device) return std::cerr << chip.nameText() << " is not an eMMC\n", int(ExitCode::Usage);
    LinkSession s;
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    if (s.pool) {
        std::string error;
        if (!app::insertVirtualEmmc(*s.pool->programmer(0), chip, a.socket, error))
            return std::cerr << error << "\n", int(ExitCode::Failed);
    }
    PrintReporter listing;
    if (s.table.enumerate(s.enumerator(), listing) == 0) return std::cerr << "No Programmer Found.\n", int(ExitCode::Failed);
    engine::RememberedAreas remembered;
    remembered.resetForChip(chip);
    auto boxes = engine::areaBoxes(chip, engine::OperationCode::Read, remembered, false, false, 1);
    engine::ProgrammerRef p{s.table.link(0), s.table.slot(0).info, link::modelInfo(s.table.slot(0).info.model).name};
    auto setup = app::makeSetup(view, engine::OperationCode::Read, boxes, p, programFolder(), false);
    CollectingReporter rep;
    rep.print = !ctx.json;
    CliSink sink(!ctx.json, a.yes);
    const engine::EmmcAnalysis done = engine::analyseEmmc(setup, sink, rep, [&](emmc::Session& session) -> Status {
        // Unlocking happens only when the device reports itself locked and a password was given;
        // on an unlocked device the password is not used here. A failed unlock returns before the
        // action runs.
        if (session.derived().locked && !password.empty())
            if (Status st = emmc::unlockWithPassword(session, password, emmc::CardKind::Emmc); !st) return st;
        return action(session, sink);
    });
    if (ctx.json) {
        json lines = json::array();
        for (const auto& l : sink.lines) lines.push_back(l);
        std::cout << json{{"ok", done.status.isOk()}, {"message", done.status.text()}, {"log", lines}}.dump(2) << "\n";
    } else if (!done.status) {
        std::cerr << (done.status.text().empty() ? "Failed" : done.status.text()) << "\n";
    }
    return done.status ? ExitCode::Ok : ExitCode::Failed;
}

// "16M", "512K", "1G" or a byte count.
bool parseSize(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    size_t used = 0;
    uint64_t v = 0;
    try {
        v = std::stoull(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    std::string unit = text.substr(used);
    if (unit == "" || unit == "B") out = v;
    else if (unit == "K" || unit == "KiB") out = v << 10;
    else if (unit == "M" || unit == "MiB") out = v << 20;
    else if (unit == "G" || unit == "GiB") out = v << 30;
    else return false;
    return true;
}

// GPP sizes are shown in KB (bytes >> 10) and the User size in MB (bytes >> 20).
void printSizes(emmc::Session& s, CliSink& sink) {
    const auto& d = s.derived();
    for (size_t n = 0; n < 4; ++n) sink.log(fmt::format("GPP{} SIZE    : {} KB", n + 1, d.gpp[n] >> 10));
    sink.log(fmt::format("USER SIZE    : {} MB", d.user >> 20));
}

// --- partition ---------------------------------------------------------------------------
struct PartitionArgs {
    DeviceArgs dev;
    std::array<std::string, 4> gp;
    std::string enh;
};

// Every size is parsed and at least one non-zero size is required, all before --yes is checked, so
// nothing reaches the device until the plan is valid and confirmed. After configurePartitions
// reports Done, the session is initialised again so the printed sizes come from the new layout.
int runPartition(CliContext& ctx, const PartitionArgs& a) {
    emmc::PartitionPlan plan;
    plan.present = plan.completed = true;
    for (size_t n = 0; n < 4; ++n)
        if (!a.gp[n].empty() && !parseSize(a.gp[n], plan.gpBytes[n]))
            return std::cerr << "Bad --gp" << n + 1 << " " << a.gp[n] << " (e.g. 16M, 1G)\n", int(ExitCode::Usage);
    if (!a.enh.empty()) {
        if (!parseSize(a.enh, plan.enhBytes)) return std::cerr << "Bad --enh " << a.enh << "\n", int(ExitCode::Usage);
        plan.attributes = 0x01;  // ENH_USR: the enhanced range lies in the User area, from its start
    }
    // Sizes given as 0, such as "--gp1 0", count as not given.
    if (std::all_of(plan.gpBytes.begin(), plan.gpBytes.end(), [](uint64_t b) { return b == 0; }) && !plan.enhBytes)
        return std::cerr << "Give at least one of --gp1..--gp4 or --enh\n", int(ExitCode::Usage);
    if (!a.dev.yes) return needsYes("Partitioning (PARTITION_SETTING_COMPLETED) is one-time and");
    return onDevice(ctx, a.dev, [&](emmc::Session& s, CliSink& sink) -> Status {
        emmc::StepOutcome done{};
        if (Status st = emmc::configurePartitions(s, plan, done); !st) return st;
        if (done == emmc::StepOutcome::Done)
            if (Status st = s.initialise(); !st) return st;
        printSizes(s, sink);
        return Status::ok();
    });
}

// --- rpmb --------------------------------------------------------------------------------
struct RpmbArgs {
    DeviceArgs dev;
    std::string action, keyFile, file;
    uint32_t blocks = 0;
};

// Every precondition is checked before the device is touched. A key file must parse, every action
// except counter needs a key, write and verify need a readable --file, read needs a --file path,
// and key needs --yes.
int runRpmb(CliContext& ctx, const RpmbArgs& a) {
    std::optional<emmc::RpmbKey> key;
    if (!a.keyFile.empty()) {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!readFile(a.keyFile, bytes)) return std::cerr << "Cannot read " << a.keyFile << "\n", int(ExitCode::Usage);
        key = emmc::rpmbKeyOf(bytes, why);
        if (!key) return std::cerr << why << "\n", int(ExitCode::Usage);
    }
    if (a.action != "counter" && !key) return std::cerr << "rpmb " << a.action << " needs --key-file\n", int(ExitCode::Usage);
    std::vector<uint8_t> data;
    if ((a.action == "write" || a.action == "verify") && (a.file.empty() || !readFile(a.file, data)))
        return std::cerr << "rpmb " << a.action << " needs a readable --file\n", int(ExitCode::Usage);
    if (a.action == "read" && a.file.empty()) return std::cerr << "rpmb read needs --file\n", int(ExitCode::Usage);
    if (a.action == "key" && !a.dev.yes) return needsYes("Programming the RPMB Authentication Key is one-time and");
    return onDevice(ctx, a.dev, [&](emmc::Session& s, CliSink& sink) -> Status {
        if (a.action == "counter") {
            uint32_t counter = 0;
            bool programmed = false;
            // counter works with or without a key, passing nullptr when none was given; the
            // counter is logged only when the device reports it as programmed.
            if (Status st = emmc::rpmbReadCounter(s, key ? &*key : nullptr, counter, programmed); !st) return st;
            if (programmed) sink.log(fmt::format("RPMB Writer Counter : {}", counter));
            return Status::ok();
        }
        if (a.action == "key") return emmc::rpmbProgramKey(s, *key);
        if (a.action == "write") {
            if (Status st = emmc::rpmbWriteData(s, *key, data); !st) return st;
            sink.log(fmt::format("RPMB: {} bytes written", data.size()));
            return Status::ok();
        }
        if (a.action == "verify") return emmc::rpmbVerifyData(s, *key, data);
        // Without --blocks, the whole area is read: the RPMB area size divided by kRpmbBlock.
        const uint32_t blocks = a.blocks ? a.blocks : uint32_t(s.areaSize(emmc::Area::Rpmb) / emmc::kRpmbBlock);
        std::vector<uint8_t> out;
        // Each block is appended in the order it arrives; returning true asks for the next one.
        if (Status st = emmc::rpmbReadData(s, *key, 0, blocks, [&](uint16_t, std::span<const uint8_t, emmc::kRpmbBlock> b) {
                out.insert(out.end(), b.begin(), b.end());
                return true;
            });
            !st)
            return st;
        // The output file is opened (and truncated) only after every block was read, and a failed
        // flush becomes the action's failure.
        std::ofstream f(a.file, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        if (!f.flush()) return Status::failure("Cannot write " + a.file);
        sink.log(fmt::format("RPMB: {} bytes read to {}", out.size(), a.file));
        return Status::ok();
    });
}

// --- wp ----------------------------------------------------------------------------------
struct WpArgs {
    DeviceArgs dev;
    std::string action, area = "user", groups;
    bool permanent = false;
};

// "all" is accepted only for list; any other area must appear in kWpAreaOrder. set needs a
// non-empty, parseable --groups, and --permanent also needs --yes. clear removes only temporary
// groups, and any other action lists.
int runWp(CliContext& ctx, const WpArgs& a) {
    emmc::Area area = emmc::Area::User;
    const bool all = a.area == "all" && a.action == "list";
    if (!all && !emmc::areaFromName(a.area, area)) return std::cerr << "Bad --area " << a.area << " (user, gpp1..gpp4)\n", int(ExitCode::Usage);
    if (!all &&
        std::find(std::begin(emmc::kWpAreaOrder), std::end(emmc::kWpAreaOrder), area) == std::end(emmc::kWpAreaOrder))
        return std::cerr << "Bad --area " << a.area << " (user, gpp1..gpp4)\n", int(ExitCode::Usage);
    std::vector<emmc::GroupRange> groups;
    if (a.action == "set") {
        if (Status st = emmc::parseGroupList(a.groups, groups, 1); !st || groups.empty())
            return std::cerr << (st ? "wp set needs --groups, e.g. \"0, 5, 7-9\"" : st.text()) << "\n", int(ExitCode::Usage);
        if (a.permanent && !a.dev.yes) return needsYes("Permanent write protection");
    }
    return onDevice(ctx, a.dev, [&](emmc::Session& s, CliSink& sink) -> Status {
        if (a.action == "set") return emmc::setGroupProtection(s, area, a.permanent, groups);
        if (a.action == "clear") return emmc::clearTemporaryGroups(s, area);
        // Areas are listed in kWpAreaOrder, and an area that returns no groups is skipped without
        // a heading.
        for (emmc::Area each : emmc::kWpAreaOrder) {
            if (!all && each != area) continue;
            std::vector<uint8_t> types;
            if (Status st = emmc::readGroupProtection(s, each, types); !st) return st;
            if (types.empty()) continue;
            static constexpr const char* kCode[] = {"0  ", "TE ", "PO ", "PE "};
            sink.log(fmt::format("      {} Write Protection Group (0=Not Protected  TE=Temp Protected  PO=Power On "
                                 "Protected  PE=Permanently Protected)", emmc::areaName(each)));
            // Rows of 32 groups, each row starting with its first group number padded to five
            // digits, and each group shown as a three-character code from its low two bits. With
            // 70 groups, rows start at 0, 32 and 64, and the last row holds 6 codes.
            for (size_t first = 0; first < types.size(); first += 32) {
                std::string row = fmt::format("       {:05} ", first);
                for (size_t k = first; k < types.size() && k < first + 32; ++k) row += kCode[types[k] & 3];
                sink.log(row);
            }
        }
        return Status::ok();
    });
}

// --- password ----------------------------------------------------------------------------
struct PasswordArgs {
    DeviceArgs dev;
    std::string action, newPasswordFile;
};

// The current password comes from --password-file and the new one from --new-password-file, both
// using the same --sha1 setting. set needs a non-empty new password, clear and unlock need the
// current one, and force-erase needs --yes.
int runPassword(CliContext& ctx, const PasswordArgs& a) {
    std::vector<uint8_t> current, next;
    if (!a.dev.passwordFile.empty() && !readPassword(a.dev.passwordFile, a.dev.sha1, current))
        return std::cerr << "Cannot read " << a.dev.passwordFile << "\n", int(ExitCode::Usage);
    if (a.action == "set" && (a.newPasswordFile.empty() || !readPassword(a.newPasswordFile, a.dev.sha1, next) || next.empty()))
        return std::cerr << "password set needs a non-empty --new-password-file\n", int(ExitCode::Usage);
    if ((a.action == "clear" || a.action == "unlock") && current.empty())
        return std::cerr << "password " << a.action << " needs --password-file\n", int(ExitCode::Usage);
    if (a.action == "force-erase" && !a.dev.yes) return needsYes("A forced erase wipes every area and the password; it");
    DeviceArgs dev = a.dev;
    if (a.action == "force-erase") dev.passwordFile.clear();  // the device stays locked for the erase
    return onDevice(ctx, dev, [&](emmc::Session& s, CliSink& sink) -> Status {
        if (a.action == "unlock") return emmc::unlockWithPassword(s, current, emmc::CardKind::Emmc);
        if (a.action == "force-erase") {
            if (!s.derived().locked) return Status::failure("The device is not locked: a forced erase only works on a locked device");
            return emmc::forcedErase(s, emmc::CardKind::Emmc);
        }
        (void)sink;
        // set and clear share one call: clear passes an empty new password, and both pass the
        // current password as read from the file.
        return emmc::setOrResetPassword(s, current, a.action == "set" ? next : std::vector<uint8_t>{},
                                        emmc::CardKind::Emmc);
    });
}

}  // namespace

// Each of the four subcommands gets its own shared argument object, kept alive by its callback.
// The ACTION positionals are limited by IsMember, so the run functions see only the listed words.
void addEmmcSettingsCommands(CLI::App* emmcCmd, CliContext& ctx, int& exitCode) {
    auto part = std::make_shared<PartitionArgs>();
    auto* p = emmcCmd->add_subcommand("partition", "Create GP partitions (one-time: needs --yes)");
    addDeviceOptions(p, part->dev, ctx);
    // Adds --gp1 through --gp4, each bound to its own slot in part->gp.
    for (size_t n = 0; n < 4; ++n)
        p->add_option(fmt::format("--gp{}", n + 1), part->gp[n], fmt::format("Size of GPP{} (e.g. 16M)", n + 1));
    p->add_option("--enh", part->enh, "Size of the enhanced range at the start of the User area");
    p->callback([&ctx, &exitCode, part] { exitCode = runPartition(ctx, *part); });

    auto rp = std::make_shared<RpmbArgs>();
    auto* r = emmcCmd->add_subcommand("rpmb", "RPMB: key (one-time: needs --yes), counter, read, write, verify");
    r->add_option("ACTION", rp->action, "key | counter | read | write | verify")
        ->required()
        ->check(CLI::IsMember({"key", "counter", "read", "write", "verify"}));
    addDeviceOptions(r, rp->dev, ctx);
    r->add_option("--key-file", rp->keyFile, "The 32-byte Authentication Key (a binary file of exactly 32 bytes)");
    r->add_option("--file", rp->file, "Data to write or verify, or the file a read writes");
    r->add_option("--blocks", rp->blocks, "Read: number of 256-byte blocks (default: the whole RPMB)");
    r->callback([&ctx, &exitCode, rp] { exitCode = runRpmb(ctx, *rp); });

    auto wp = std::make_shared<WpArgs>();
    auto* w = emmcCmd->add_subcommand("wp", "Write-protect groups: set, clear (temporary ones), list");
    w->add_option("ACTION", wp->action, "set | clear | list")->required()->check(CLI::IsMember({"set", "clear", "list"}));
    addDeviceOptions(w, wp->dev, ctx);
    w->add_option("--area", wp->area, "user or gpp1..gpp4 (list: also all)");
    w->add_option("--groups", wp->groups, "Groups to protect, e.g. \"0, 5, 7-9\"");
    w->add_flag("--permanent", wp->permanent, "Permanent protection (cannot be undone: needs --yes)");
    w->callback([&ctx, &exitCode, wp] { exitCode = runWp(ctx, *wp); });

    auto pw = std::make_shared<PasswordArgs>();
    auto* q = emmcCmd->add_subcommand("password", "Lock password: set, clear, unlock, force-erase (needs --yes)");
    q->add_option("ACTION", pw->action, "set | clear | unlock | force-erase")
        ->required()
        ->check(CLI::IsMember({"set", "clear", "unlock", "force-erase"}));
    addDeviceOptions(q, pw->dev, ctx);
    q->add_option("--new-password-file", pw->newPasswordFile, "File holding the new password (set)");
    q->callback([&ctx, &exitCode, pw] { exitCode = runPassword(ctx, *pw); });
}

}  // namespace brenvo::cli
