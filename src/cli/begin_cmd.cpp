// brenvo-cli begin CHIP: the first step of every chip operation, on its own.
// Downloads the chip's algorithm, runs the guarded begin, shows the block and
// the status reply, ends the transaction and restores the pin algorithm.
#include <iostream>
#include "catalog/chip_traits.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/virtual_chip.h"
#include "catalog/selection.h"
#include "cli/chip_name.h"
#include "cli/cli_context.h"
#include "cli/link_session.h"
#include "common/paths.h"
#include "link/algo_download.h"
#include "link/algo_image.h"
#include "link/algo_name.h"
#include "link/algo_payload.h"
#include "link/begin_block.h"
#include "link/transaction.h"

namespace brenvo::cli {

namespace {
using nlohmann::json;

constexpr uint32_t kI2cDefaultAddress = 0xA0;  // the slave-address edit's default
constexpr size_t kNandGeometryWords = 32;      // record offsets 80..111 hold the geometry

// Filled by CLI11 from the begin subcommand's options; clock is checked to 0..7 before
// runSettingsFor narrows it to one byte.
struct BeginArgs {
    std::string chip;
    bool useVirtual = false;
    bool icsp = false;
    int clock = 0;
    std::string trace;
    bool json = false;
    bool noAlgorithm = false;
};

// Lays the bytes out sixteen to a line, each line led by its offset in four hex digits: a 20-byte
// block gives a line at 0000 with 16 bytes and a line at 0010 with the last 4.
std::string blockHex(std::span<const uint8_t> b) {
    std::string s;
    for (size_t i = 0; i < b.size(); i += 16)
        s += fmt::format("{:04X}  {}\n", i, hexBytes(b.data() + i, std::min<size_t>(16, b.size() - i)));
    return s;
}

// Uses ICSP with programmer power when --icsp is given or the chip allows only in-circuit work,
// and the ZIF socket otherwise. I2C EEPROMs also get the default slave address in runtimeA.
link::RunSettings runSettingsFor(const catalog::ChipRecord& chip, const BeginArgs& a) {
    link::RunSettings run;
    bool icsp = a.icsp || chip.has(catalog::opt::IcspOnly);
    run.interfaceByte = icsp ? link::iface::IcspProgrammerPower : link::iface::Zif;
    run.clockChoice = uint8_t(a.clock);
    if (catalog::traitsOf(chip).i2cEeprom) run.runtimeA = kI2cDefaultAddress;
    return run;
}

// The NAND geometry packet: the geometry words of the record after the command byte.
std::array<uint8_t, link::kNandGeometrySize> nandGeometry(const catalog::ChipRecord& chip) {
    // Bytes 1..7 stay zero, and the 32 record bytes at offsets 80..111 go to packet offsets 8..39.
    std::array<uint8_t, link::kNandGeometrySize> g{};
    g[0] = link::cmd::NandGeometry;
    auto rec = chip.encode();
    std::copy_n(rec.begin() + 80, kNandGeometryWords, g.begin() + 8);
    return g;
}

// Each step before the begin logs and returns Failed as soon as it fails, so no transaction is
// open then. From the begin on the steps run in a fixed order whatever the outcome: the status is
// read and the transaction ended only if the begin succeeded, and the pin algorithm is requested
// in every case, so the programmer is left on it even after a failed begin. The exit code is Ok
// only when begin, status read, end and pin request all succeed.
int runBegin(CliContext& ctx, const BeginArgs& a) {
    int code = ExitCode::Failed;
    const auto ref = resolveChipName(ctx, a.chip, {}, code);
    if (!ref) return code;
    auto record = ctx.cat().chip(*ref);
    if (!record) return ExitCode::Failed;
    // The selection adjustments apply first, so the algorithm file name, the begin block and any
    // virtual chip all come from the chip as it stands once selected.
    catalog::ChipRecord chip = catalog::adjustForSelection(*record);

    LinkSession s;
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    // When the session has a pool, its programmer 0 gets a chip made by vprog::makeChip from the
    // facts of this same adjusted record.
    if (s.pool) s.pool->programmer(0)->insertChip(vprog::makeChip(app::virtualChipFacts(chip)));
    PrintReporter rep;
    if (s.table.enumerate(s.enumerator(), rep) == 0) {
        std::cerr << "No Programmer Found.\n";
        return ExitCode::Failed;
    }
    // Only the first enumerated link is used.
    auto linkPtr = s.table.link(0);
    link::Link& lk = *linkPtr;
    auto run = runSettingsFor(chip, a);

    if (!a.noAlgorithm) {
        auto name = link::algorithmFileName(chip, run.interfaceByte);
        // With no algorithm file name for this chip and interface, an empty load result stands in;
        // the not-supported message is shown unless the result carries its own message.
        auto loaded = name ? link::loadAlgorithmFile(link::algorithmFolder(programFolder()) / *name, rep.language)
                           : link::AlgoLoadResult{};
        if (!loaded.ok()) {
            rep.log(loaded.message.empty() ? rep.pick(link::kNotSupportedYet) : loaded.message, link::Colour::Red);
            return ExitCode::Failed;
        }
        if (!link::downloadAlgorithm(lk, loaded.image->image, rep)) {
            rep.log(rep.pick(link::kDownloadAlgoError), link::Colour::Red);
            return ExitCode::Failed;
        }
        if (!a.json) std::cout << "Algorithm " << *name << " (" << loaded.image->image.size() << " bytes) loaded\n";
    }

    auto built = link::buildBeginBlock(chip, run);
    if (!built.ok()) {
        std::cerr << chip.nameText() << ": " << built.error << "\n";
        return ExitCode::Failed;
    }
    link::BeginRequest req;
    req.block = built.block;
    if (catalog::traitsOf(chip).nand) req.nandGeometry = nandGeometry(chip);
    const Status begun = link::guardedBegin(lk, chip, req, rep);
    std::optional<link::StatusReply> status;
    if (begun) status = link::readErrorInfo(lk);
    // A failed begin opened no transaction, so there is nothing to end and this step counts as
    // done.
    const bool ended = begun ? lk.endTransaction() : true;
    const Status pins = link::requestPinAlgorithm(lk, rep);
    if (!pins) rep.log(rep.pick(link::kDownloadDefaultAlgoError), link::Colour::Red);

    if (a.json) {
        // result is 0 on success and 1 on failure; status is an empty string when no reply was
        // read.
        json j{{"chip", chip.nameText()},
               {"result", begun ? 0 : 1},
               {"message", begun.text()},
               {"block", hexBytes(req.block.data(), req.block.size(), "")},
               {"status", status ? hexBytes(status->bytes.data(), status->bytes.size(), "") : ""},
               {"ended", ended}};
        std::cout << j.dump(2) << "\n";
    } else {
        std::cout << "Begin-transaction block for " << chip.nameText() << ":\n" << blockHex(req.block);
        if (status) std::cout << "Status reply:\n" << blockHex(status->bytes);
        std::cout << (begun ? "Transaction ended.\n" : "Begin failed.\n");
    }
    return begun && status && ended && pins ? ExitCode::Ok : ExitCode::Failed;
}

void addBeginCommand(CLI::App& app, CliContext& ctx, int& exitCode) {
    // Shared so that the option bindings and the callback keep the same BeginArgs alive after this
    // function returns; ctx and exitCode are captured by reference and must still exist when CLI11
    // runs the callback.
    auto args = std::make_shared<BeginArgs>();
    auto* c = app.add_subcommand("begin", "Open and close a transaction for a catalogue chip");
    c->add_option("chip", args->chip, "Chip name (W25Q64JV@SOIC8) or model")->required();
    c->add_flag("--virtual", args->useVirtual, "Use a virtual programmer");
    c->add_flag("--icsp", args->icsp, "In-circuit, the programmer supplying VCC");
    c->add_option("--clock", args->clock, "Clock choice of the chip's clock list")->check(CLI::Range(0, 7));
    c->add_option("--trace", args->trace, "Write every packet to FILE");
    c->add_flag("--no-algorithm", args->noAlgorithm, "Skip the algorithm download");
    c->add_flag("--json", args->json, "Print JSON");
    c->callback([args, &ctx, &exitCode] { exitCode = runBegin(ctx, *args); });
}

// Constructed at static initialisation, it adds the begin subcommand to the commands
// addRegisteredCommands walks.
const CommandRegistration registered{"begin", &addBeginCommand};

}  // namespace
}  // namespace brenvo::cli
