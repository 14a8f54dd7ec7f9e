// brenvo-cli firmware refresh: the programmer's firmware from UpdateD.Dat,
// as the Reflash Firmware dialog does it. Exit status 0 when the programmer
// runs the expected firmware at the end (refreshed, or already current).
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "cli/cli_context.h"
#include "cli/link_session.h"
#include "common/paths.h"
#include "link/boot_loader.h"
#include "maintenance/firmware_refresh.h"
#include "maintenance/texts.h"
#include "maintenance/update_file.h"

namespace brenvo::cli {

namespace {

// Options of `firmware refresh`, filled in by the parser. cutAt stays -1 unless --cut-at is given.
// virtualFirmware, bootLoader and cutAt only shape the virtual programmer.
struct FirmwareArgs {
    bool useVirtual = false;
    std::string image;
    std::string trace;
    std::string virtualFirmware = "1.12";
    bool bootLoader = false;
    int cutAt = -1;
    int language = 1;
};

// "1.12" -> 0x010C.
std::optional<uint16_t> parseVersion(const std::string& text) {
    // The text is read as two decimal numbers joined by one character that must be a dot, each at
    // most 255. "1.12" gives 1 * 256 + 12 = 268. "1,12" reads three fields but fails the dot test,
    // and "256.0" fails the range, so both give nullopt.
    unsigned major = 0, minor = 0;
    char dot = 0;
    if (std::sscanf(text.c_str(), "%u%c%u", &major, &dot, &minor) != 3 || dot != '.' || major > 255 || minor > 255)
        return std::nullopt;
    return uint16_t(major * 256 + minor);
}

// Refresh progress lines go to stdout and message-box texts to stderr, the same split
// PrintReporter makes.
class PrintRefresh : public maintenance::RefreshView {
public:
    void status(const std::string& text) override { std::cout << text << "\n"; }
    void messageBox(const std::string& text) override { std::cerr << text << "\n"; }
};

// The programmer as the listing shows it: application or boot loader.
void listProgrammer(link::ProgrammerTable& table, int language) {
    if (table.count() == 0) {
        std::cout << "Device 1: " << maintenance::txt::NoDevice.pick(language) << "\n";
        return;
    }
    auto l = table.link(0);
    // Asks the first programmer in the table for its device info. A missing link, a failed send or
    // a reply shorter than kMinReply is listed as unavailable; none of these ends the command.
    std::array<uint8_t, link::kCommandSize> p{link::cmd::Identify, link::identify::DeviceInfo};
    std::array<uint8_t, link::identify::kReplySize> r{};
    if (!l || !l->sendCommand(p) || l->readReply(r) < int(link::identify::kMinReply)) {
        std::cout << "Device 1: " << maintenance::txt::Unavailable.pick(language) << "\n";
        return;
    }
    // The major byte is the high byte, the same packing parseVersion uses, so a reply with 1 and
    // 12 gives 268.
    const uint16_t version = uint16_t(r[link::identify::FirmwareMajor] * 256 + r[link::identify::FirmwareMinor]);
    const bool boot = r[link::identify::RunMode] == link::kRunModeBootLoader;
    std::cout << fmt::format("Device 1: {}  firmware {}{}\n", link::modelInfo(r[link::identify::Model]).name,
                             maintenance::versionText(0, version),
                             boot ? std::string("  ") + maintenance::txt::BootLoaderListed.pick(language) : "");
}

int runRefresh(const FirmwareArgs& a) {
    // The version is checked before any programmer is opened, so a bad value exits with the usage
    // code and touches nothing.
    const auto version = parseVersion(a.virtualFirmware);
    if (!version) {
        std::cerr << "Bad --virtual-firmware " << a.virtualFirmware << ": give MAJOR.MINOR (1.12)\n";
        return ExitCode::Usage;
    }
    LinkSession s;
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    PrintReporter listing;
    listing.language = a.language;
    if (s.pool) {
        auto p = s.pool->programmer(0);
        // The firmware and boot-loader state are set before the first enumeration, so both the
        // listing and the refresh see them.
        p->setFirmware(*version, a.bootLoader);
        if (a.cutAt >= 0) {
            // The fault set is read, changed and written back whole, so only the cut page changes.
            auto f = p->faults();
            f.unplugAtFirmwarePage = size_t(a.cutAt);
            p->setFaults(f);
        }
    }
    // Arrivals and removals re-read the table, which the refresh watches.
    link::RecordingReporter quiet;
    s.enumerator().setHotplugHandler(
        [&](bool arrived) { s.table.onDeviceChange(arrived, s.enumerator(), quiet); });
    // Only this first enumeration prints its log; later re-reads go to the recording reporter.
    s.table.enumerate(s.enumerator(), listing);
    s.table.readRecords(quiet);
    listProgrammer(s.table, a.language);

    const std::filesystem::path file = a.image.empty() ? programFolder() / "UpdateD.Dat" : std::filesystem::path(a.image);
    PrintRefresh view;
    auto result = maintenance::refreshFirmware(s.table, file, view, a.language);
    // When --cut-at has pulled the virtual programmer out, it is plugged back and enumerated
    // again, so the closing listing shows the state the cut left.
    if (s.pool && a.cutAt >= 0 && !s.pool->programmer(0)->plugged()) {
        // The refresh was cut off: plugged in again, the programmer is in its boot loader.
        s.pool->plug(0);
        s.table.enumerate(s.enumerator(), quiet);
    }
    listProgrammer(s.table, a.language);
    // The handler's lambda refers to the locals `s` and `quiet`, so it is cleared before they go
    // out of scope.
    s.enumerator().setHotplugHandler({});
    // Done and UpToDate give exit 0, and only Done prints the new version; every other end gives
    // Failed.
    switch (result.end) {
        case maintenance::RefreshEnd::Done:
            std::cout << maintenance::txt::NewVersion.pick(a.language) << maintenance::versionText(0, result.version)
                      << "\n";
            return ExitCode::Ok;
        case maintenance::RefreshEnd::UpToDate: return ExitCode::Ok;
        default: return ExitCode::Failed;
    }
}

void addFirmwareCommands(CLI::App& app, CliContext&, int& exitCode) {
    auto* fw = app.add_subcommand("firmware", "The programmer's own firmware");
    fw->require_subcommand(1);
    // The callback holds the shared_ptr, so the fields the options write into outlive this
    // function.
    auto args = std::make_shared<FirmwareArgs>();
    auto* c = fw->add_subcommand("refresh", "Refresh programmer 1's firmware from UpdateD.Dat (one programmer only)");
    c->add_flag("--virtual", args->useVirtual, "Use a virtual programmer (it runs an older firmware, see below)");
    c->add_option("--image", args->image, "The update file (default: UpdateD.Dat in the program folder)");
    // This option, --boot-loader and --cut-at are all refused by the parser unless --virtual is
    // also given.
    c->add_option("--virtual-firmware", args->virtualFirmware,
                  "Virtual programmer: the firmware version it runs before the refresh")
        ->capture_default_str()
        ->needs(c->get_option("--virtual"));
    c->add_flag("--boot-loader", args->bootLoader,
                "Virtual programmer: start in its boot loader, as an interrupted refresh leaves it")
        ->needs(c->get_option("--virtual"));
    c->add_option("--cut-at", args->cutAt, "Virtual programmer: pull it out when firmware page N arrives")
        ->check(CLI::NonNegativeNumber)
        ->needs(c->get_option("--virtual"));
    c->add_option("--trace", args->trace, "Write every packet to FILE");
    c->add_option("--language", args->language, "0 Chinese, 1 English")->check(CLI::Range(0, 11));
    c->callback([args, &exitCode] { exitCode = runRefresh(*args); });
}

// A namespace-scope object that names addFirmwareCommands under "firmware" during static
// initialisation.
const CommandRegistration registered{"firmware", &addFirmwareCommands};

}  // namespace
}  // namespace brenvo::cli
