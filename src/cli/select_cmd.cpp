// brenvo-cli chips select: what applying a chip sets in the main view.
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/main_view.h"
#include "buffers/area_names.h"
#include "catalog/chip_record.h"
#include "cli/chip_name.h"
#include "cli/cli_context.h"
#include "cli/private_folder.h"
#include "common/paths.h"

namespace brenvo::cli {
using nlohmann::json;

namespace {

// Turns the view's interface byte into a readable name; any byte other than the three known values
// prints as unknown.
const char* interfaceName(uint8_t b) {
    switch (b) {
        case link::iface::Zif: return "ZIF";
        case link::iface::IcspTargetPower: return "ICSP (target supply)";
        case link::iface::IcspProgrammerPower: return "ICSP (programmer supplies VCC)";
    }
    return "unknown";
}

json toggleJson(const app::Toggle& t) { return {{"shown", t.shown}, {"enabled", t.enabled}, {"checked", t.checked}}; }

json choiceJson(const app::ChoiceList& l) {
    return {{"label", l.label}, {"items", l.items}, {"selected", l.selected}, {"enabled", l.enabled}};
}

// The controls in the order the view shows them, with the names --json uses.
struct ControlRow {
    const char* key;
    const char* caption;
    // Pointer to the Toggle member inside ControlState, so one table can drive both the JSON
    // fields and the text listing.
    app::Toggle app::ControlState::*member;
};
// viewJson and printView both walk this table, so its order is the order of the text listing, and
// its keys are the field names under controls.
constexpr ControlRow kControls[] = {
    {"zif", "ZIF/Adapter", &app::ControlState::zif},
    {"icsp", "ICSP", &app::ControlState::icsp},
    {"icspVcc", "ICSP_VCC Enable", &app::ControlState::icspVcc},
    {"bits8", "8 Bits", &app::ControlState::bits8},
    {"bits16", "16 Bits", &app::ControlState::bits16},
    {"eraseBefore", "Erase before", &app::ControlState::eraseBefore},
    {"verifyAfter", "Verify after", &app::ControlState::verifyAfter},
    {"skipBlank", "Skip blank (0xFF)", &app::ControlState::skipBlank},
    {"blankCheckBefore", "Blank check before", &app::ControlState::blankCheckBefore},
    {"checkId", "Check ID", &app::ControlState::checkId},
    {"autoSerial", "Auto serial number", &app::ControlState::autoSerial},
    {"eraseOtp", "EraseOTP", &app::ControlState::eraseOtp},
    {"pinDetect", "Pin detect", &app::ControlState::pinDetect},
    {"unprotectBefore", "Remove protection before", &app::ControlState::unprotectBefore},
    {"protectAfter", "Protect after", &app::ControlState::protectAfter},
    {"wholeRange", "Whole range", &app::ControlState::wholeRange},
    {"partRange", "Part range", &app::ControlState::partRange},
    {"startEdit", "Start address edit", &app::ControlState::startEdit},
    {"endEdit", "End address edit", &app::ControlState::endEdit},
    {"nandBlock", "NAND block", &app::ControlState::nandBlock},
};

// Gathers everything the command reports into one JSON object; printView reads only from that
// object, so the text output and the --json output cannot disagree.
json viewJson(const app::MainView& v, const app::ApplyResult& a, const catalog::Maker& maker) {
    const catalog::ChipRecord& c = v.chip();
    const auto& names = buffers::areaNames(c.protocol);
    json areas = json::array();
    areas.push_back({{"area", "code"}, {"name", names.code}, {"size", c.codeSize}});
    // The data area is listed only when it has a size and the protocol is nonzero; the third area
    // is listed only when the chip has the ThirdArea option.
    if (c.dataSize && c.protocol) areas.push_back({{"area", "data"}, {"name", names.data}, {"size", c.dataSize}});
    if (c.has(catalog::opt::ThirdArea))
        areas.push_back({{"area", "third"}, {"name", names.userRow}, {"size", c.thirdSize}});
    json tabs = json::array();
    // Each tab keeps both captions and its kind as a number; the text listing prints only the
    // English caption.
    for (const auto& t : v.tabs()) tabs.push_back({{"kind", int(t.kind)}, {"en", t.en}, {"zh", t.zh}});
    json controls = json::object();
    for (const auto& row : kControls) controls[row.key] = toggleJson(v.controls().*row.member);
    const app::OptionPanel& p = v.optionPanel();
    json panel = json::object();
    // Option-panel entries appear only when the view shows them, which is why printView checks
    // each one with contains before reading it.
    if (p.clock) panel["clock"] = choiceJson(*p.clock);
    if (p.ioMode) panel["ioMode"] = choiceJson(*p.ioMode);
    if (!p.hint.empty()) panel["hint"] = p.hint;
    if (p.slaveAddressShown) panel["slaveAddress"] = p.slaveAddress;
    if (p.vpp) panel["vpp"] = choiceJson(*p.vpp);
    if (p.vddWrite) panel["vddWrite"] = choiceJson(*p.vddWrite);
    if (p.vccVerify) panel["vccVerify"] = choiceJson(*p.vccVerify);
    if (p.pulse) panel["pulse"] = choiceJson(*p.pulse);
    if (p.emmcAnalyse) panel["emmcAnalyse"] = true;
    const auto& run = v.runSettings();
    // The interface byte is written as two upper-case hex digits, so a byte of 2 shows as 0x02.
    // vccLimit() indexes the shared list of limit texts, and the text is stored. The options and
    // package words are shown as eight hex digits. When applying the chip found no algorithm, the
    // report shows the link's building title instead.
    return {
        {"name", c.nameText()},
        {"maker", maker.shortName},
        {"makerName", maker.fullName},
        {"protocol", c.protocol},
        {"deviceClass", int(c.deviceClass())},
        {"areas", areas},
        {"range", {{"start", v.range().startText}, {"end", v.range().endText}, {"whole", v.range().whole}}},
        {"wordMode", v.wordMode()},
        {"listRows", v.listRows()},
        {"interface", fmt::format("0x{:02X}", v.interfaceByte())},
        {"interfaceName", interfaceName(v.interfaceByte())},
        {"optionBits", v.optionBits()},
        {"vccLimit", app::lists::vccLimits()[size_t(v.vccLimit())]},
        {"runtimeA", run.runtimeA},
        {"clockChoice", run.clockChoice},
        {"checksum", v.checksumText()},
        {"tabs", tabs},
        {"controls", controls},
        {"optionPanel", panel},
        {"optionsOnSelection", fmt::format("0x{:08X}", c.options)},
        {"packageCodeOnSelection", fmt::format("0x{:08X}", c.package)},
        {"algorithm", a.algorithmPresent ? a.algorithmTitle : std::string(link::kBuildingTitle)},
        {"startsTesting", a.startTesting},
    };
}

// Prints the object built by viewJson as aligned text; every key read here without a contains
// check is one that viewJson always writes.
void printView(const json& j) {
    std::cout << fmt::format("Chip:        {} ({})\n", j["name"].get<std::string>(), j["makerName"].get<std::string>());
    for (const auto& a : j["areas"])
        std::cout << fmt::format("Area:        {:<6} {:>10} bytes  \"{}\"\n", a["area"].get<std::string>(),
                                 a["size"].get<uint32_t>(), a["name"].get<std::string>());
    std::cout << fmt::format("Range:       {} .. {}{}\n", j["range"]["start"].get<std::string>(),
                             j["range"]["end"].get<std::string>(), j["wordMode"].get<bool>() ? " (16-bit words)" : "");
    std::cout << fmt::format("Interface:   {} ({})\n", j["interface"].get<std::string>(),
                             j["interfaceName"].get<std::string>());
    std::cout << fmt::format("VCC limit:   {}\n", j["vccLimit"].get<std::string>());
    std::cout << fmt::format("Checksum:    {}\n", j["checksum"].get<std::string>());
    std::string tabs;
    // Joins the English tab captions with commas, with no separator before the first caption.
    for (const auto& t : j["tabs"]) tabs += (tabs.empty() ? "" : ", ") + t["en"].get<std::string>();
    std::cout << "Tabs:        " << tabs << "\n";
    std::cout << "Algorithm:   " << j["algorithm"].get<std::string>() << "\n";
    std::cout << "Controls:\n";
    for (const auto& row : kControls) {
        const json& t = j["controls"][row.key];
        // Hidden controls are left out; disabled controls still show their checked state and are
        // marked disabled.
        if (!t["shown"].get<bool>()) continue;
        if (t["enabled"].get<bool>())
            std::cout << fmt::format("  [{}] {}\n", t["checked"].get<bool>() ? 'x' : ' ', row.caption);
        else
            std::cout << fmt::format("  [{}] {:<26} (disabled)\n", t["checked"].get<bool>() ? 'x' : ' ', row.caption);
    }
    const json& p = j["optionPanel"];
    // Only these six choice lists are printed as lines; the slave address and the hint are handled
    // separately below.
    for (const char* key : {"clock", "ioMode", "vpp", "vddWrite", "vccVerify", "pulse"}) {
        if (!p.contains(key)) continue;
        const json& l = p[key];
        int sel = l["selected"].get<int>();
        // A selection outside the item list, such as -1 for nothing chosen, prints as a dash.
        std::string chosen = sel >= 0 && sel < int(l["items"].size()) ? l["items"][size_t(sel)].get<std::string>() : "-";
        std::cout << fmt::format("Option:      {} {}{}\n", l["label"].get<std::string>(), chosen,
                                 l["enabled"].get<bool>() ? "" : " (fixed)");
    }
    if (p.contains("slaveAddress"))
        std::cout << "Option:      SLAVE ADDR:(HEX) 0x" << p["slaveAddress"].get<std::string>() << "\n";
    if (p.contains("hint")) std::cout << "             " << p["hint"].get<std::string>() << "\n";
    if (j["startsTesting"].get<bool>()) std::cout << "Selecting this chip starts the Test operation.\n";
}

void addSelectCommand(CLI::App& app, CliContext& ctx, int& exitCode) {
    CLI::App* chips = nullptr;
    try {
        // The chips command may already be registered; CLI11 throws OptionNotFound when it is not,
        // and in that case it is created here.
        chips = app.get_subcommand("chips");
    } catch (const CLI::OptionNotFound&) {
        chips = app.add_subcommand("chips", "Search the chip catalogue and show chip records");
    }
    // Option targets live in shared pointers owned by the callback, because this function returns
    // before parsing fills them.
    auto name = std::make_shared<std::string>();
    auto* select = chips->add_subcommand("select", "Show what selecting a chip sets in the main view");
    auto makerName = std::make_shared<std::string>();
    select->add_option("name", *name, "Chip name (AT24C02@DIP8), or a model only one chip has (AT24C02)")->required();
    select->add_option("--maker", *makerName, "Maker's short name, where makers share a chip name");
    select->add_flag("--json", ctx.json, "Print JSON");
    select->callback([&ctx, &exitCode, name, makerName] {
        auto& cat = ctx.cat();
        const auto ref = resolveChipName(ctx, *name, *makerName, exitCode);
        // When the name does not resolve, the callback stops and leaves exitCode as
        // resolveChipName set it.
        if (!ref) return;
        auto record = cat.chip(*ref);
        auto maker = cat.maker(ref->maker);
        // A resolved reference whose record or maker cannot be fetched fails with no message.
        if (!record || !maker) {
            exitCode = ExitCode::Failed;
            return;
        }
        // A folder of this run's own for the buffers: a window on the same
        // user folder keeps its mirror files.
        PrivateFolder own(userFolder() / "Temp");
        // An empty path means the folder could not be made; error() then gives the reason.
        if (own.path().empty()) {
            std::cerr << "Cannot make a folder for the buffers: " << own.error() << "\n";
            exitCode = ExitCode::Failed;
            return;
        }
        app::MainView view(own.path(), programFolder());
        view.setLanguage(1);
        app::ApplyResult a = view.applyChip(*record, true);  // nothing goes to the recent list
        if (!a.applied) {
            std::cerr << a.error << "\n";
            exitCode = ExitCode::Failed;
            return;
        }
        // The JSON is built even for text output, because printView formats from it.
        json j = viewJson(view, a, *maker);
        if (ctx.json) std::cout << j.dump(2) << "\n";
        else printView(j);
        exitCode = ExitCode::Ok;
    });
}

// Registered after "chips", which it extends (registrations run in name order).
const CommandRegistration registered{"chips select", &addSelectCommand};

}  // namespace

}  // namespace brenvo::cli
