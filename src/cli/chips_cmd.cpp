// brenvo-cli chips search | info
#include <cstdio>
#include "catalog/chip_traits.h"
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalog/catalog_stats.h"
#include "catalog/record_check.h"
#include "catalog/selection.h"
#include "cli/cli_context.h"
#include "common/text.h"

namespace brenvo::cli {
using namespace brenvo::catalog;
using nlohmann::json;

namespace {

// Indexes the names by the enum's numeric value; a value past the end of the table reads as
// "unknown".
const char* className(DeviceClass c) {
    static const char* kNames[] = {"none", "ROM/FLASH/NVRAM", "MCU/MPU",   "PLD/GAL/CPLD", "SRAM/NVRAM",
                                   "Logic IC", "NAND",          "EMMC/EMCP", "VGA/HDMI"};
    auto i = size_t(c);
    return i < std::size(kNames) ? kNames[i] : "unknown";
}

// There is no default case, so each enumerator must be listed; a value outside the enum falls
// through to "unknown".
const char* organisationName(BufferOrganisation o) {
    switch (o) {
        case BufferOrganisation::Bytes: return "bytes";
        case BufferOrganisation::Words16: return "16-bit words";
        case BufferOrganisation::FuseMap: return "fuse map";
    }
    return "unknown";
}

// A zero byte means every programmer, and each bit adds a name. 0xA0 gives "VexloA, VexloD". 0x90
// gives "VexloC, VexloD", because VexloC needs both bits and 0x80 on its own still adds VexloD.
// 0x10 alone matches nothing and gives "none".
std::string modelsText(uint8_t m) {
    if (m == 0) return "all";
    std::string s;
    auto add = [&](const char* n) { s += s.empty() ? n : std::string(", ") + n; };
    if (m & 0x20) add("VexloA");
    if (m & 0x40) add("VexloB");
    if ((m & 0x90) == 0x90) add("VexloC");
    if (m & 0x80) add("VexloD");
    return s.empty() ? "none" : s;
}

// Uses the largest unit that divides exactly: 8388608 gives "8 MiB (8388608 bytes)", 2048 gives "2
// KiB (2048 bytes)", and 1536 stays "1536 bytes".
std::string sizeText(uint32_t bytes) {
    if (bytes == 0) return "none";
    if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB ({} bytes)", bytes >> 20, bytes);
    if (bytes % 1024 == 0) return fmt::format("{} KiB ({} bytes)", bytes >> 10, bytes);
    return fmt::format("{} bytes", bytes);
}

// Keys of the set bits, in the order optionNames lists them.
std::vector<std::string> optionList(uint32_t options) {
    std::vector<std::string> names;
    for (const auto& o : optionNames())
        if (options & o.bit) names.push_back(o.key);
    return names;
}

// Gathers every record field into one JSON object, which both --json and printRecord use.
// Algorithm, package and options appear twice: once as stored and once as adjustForSelection
// leaves them, so the changes that selection makes are visible.
json recordJson(const ChipRecord& r, const Maker& maker, ChipRef ref) {
    ChipRecord cur = adjustForSelection(r);
    json areas = json::array();
    // The code area is always listed, counted in fuses for PLD chips; the data and third areas
    // appear only when non-zero.
    areas.push_back({{"area", "code"}, {"size", r.codeSize}, {"unit", r.deviceClass() == DeviceClass::Pld ? "fuses" : "bytes"}});
    if (r.dataSize) areas.push_back({{"area", "data"}, {"size", r.dataSize}, {"unit", "bytes"}});
    if (r.thirdSize) areas.push_back({{"area", "third"}, {"size", r.thirdSize}, {"unit", "bytes"}});
    json options = json::array();
    for (const auto& o : optionNames())
        if (r.options & o.bit) options.push_back({{"name", o.key}, {"bit", __builtin_ctz(o.bit)}, {"description", o.description}});
    json j = {
        {"maker", maker.shortName},
        {"makerName", maker.fullName},
        {"makerIndex", ref.maker},
        {"chipIndex", ref.chip},
        {"name", r.nameText()},
        {"model", r.model()},
        {"package", r.packageName()},
        {"protocol", r.protocol},
        {"algorithm", r.algorithm},
        {"algorithmOnSelection", cur.algorithm},
        {"pinMap", r.pinMap},
        {"models", modelsText(r.models)},
        {"modelsByte", r.models},
        {"deviceClass", int(r.deviceClass())},
        {"deviceClassName", className(r.deviceClass())},
        {"programmerBits", r.programmerBits()},
        {"organisation", r.organisation},
        {"bus16", r.bus16()},
        {"variant", r.variant},
        {"configPage", r.hasConfigPage()},
        {"areas", areas},
        {"pageSize", r.pageSize},
        {"packetSize", r.packetSize},
        {"vpp", r.vppText()},
        {"vcc", r.vccText()},
        {"voltageByte", r.voltages},
        {"dies", r.dieCount()},
        {"dieByte", r.dies},
        {"timingIndex", r.timingIndex},
        {"familyFlags", r.familyFlags},
        {"param53", r.param53},
        {"param69", r.param69},
        {"param84", r.param84},
        {"param88", r.param88},
        {"param104", r.param104},
        {"id", hexBytes(r.idBytes().data(), r.idBytes().size())},
        {"idLength", r.idLength},
        {"packageCode", fmt::format("0x{:08X}", r.package)},
        {"packageText", r.packageText()},
        {"packageCodeOnSelection", fmt::format("0x{:08X}", cur.package)},
        {"options", options},
        {"optionsWord", fmt::format("0x{:08X}", r.options)},
        {"optionsOnSelection", optionList(cur.options)},
        {"bufferOrganisation", organisationName(r.bufferOrganisation())},
        {"record", hexBytes(r.encode().data(), kChipRecordSize, "")},
    };
    if (traitsOf(r).voltagePanel) {
        // Chips with a voltage panel keep their write and verify supplies in the family flags.
        uint8_t f = uint8_t(r.familyFlags);
        // Only the low byte counts: its high nibble is the write supply and its low nibble the
        // verify supply, so 0x52 looks up codes 5 and 2. A code that vccVolts does not know shows
        // as 0 volts.
        j["vddWrite"] = voltsText(vccVolts(f >> 4).value_or(0));
        j["vccVerify"] = voltsText(vccVolts(f & 0x0F).value_or(0));
        j["pulseMicroseconds"] = r.param88;
    }
    return j;
}

// Reads back the keys that recordJson writes, so a key renamed there must be renamed here as well;
// nlohmann's get throws on a missing key or a wrong type.
void printRecord(const json& j) {
    auto line = [](const char* label, const std::string& value) { std::cout << fmt::format("  {:<22} {}\n", label, value); };
    std::cout << j["name"].get<std::string>() << "\n";
    line("Manufacturer:", j["makerName"].get<std::string>() + " (" + j["maker"].get<std::string>() + ")");
    line("Catalogue index:", fmt::format("maker {}, chip {}", j["makerIndex"].get<int>(), j["chipIndex"].get<int>()));
    line("Device class:", fmt::format("{} ({})", j["deviceClass"].get<int>(), j["deviceClassName"].get<std::string>()));
    line("Protocol:", std::to_string(j["protocol"].get<int>()));
    line("Algorithm:", fmt::format("{} (on selection {})", j["algorithm"].get<int>(), j["algorithmOnSelection"].get<int>()));
    for (const auto& a : j["areas"]) {
        std::string label = a["area"].get<std::string>() + " area:";
        // "code area:" becomes "Code area:".
        label[0] = char(std::toupper(label[0]));
        uint32_t size = a["size"].get<uint32_t>();
        line(label.c_str(), a["unit"] == "fuses" ? fmt::format("{} fuses", size) : sizeText(size));
    }
    line("Page size:", std::to_string(j["pageSize"].get<int>()));
    line("Packet size:", std::to_string(j["packetSize"].get<int>()));
    line("VCC:", j["vcc"].get<std::string>());
    line("VPP:", j["vpp"].get<std::string>());
    if (j.contains("vddWrite")) {
        line("VDD write:", j["vddWrite"].get<std::string>());
        line("VCC verify:", j["vccVerify"].get<std::string>());
        line("Pulse:", std::to_string(j["pulseMicroseconds"].get<uint32_t>()) + " us");
    }
    // The ID bytes are shown only when idLength is non-zero.
    line("Chip ID:", j["idLength"].get<int>() ? j["id"].get<std::string>() : std::string("none"));
    line("Package:", fmt::format("{} (code {},{})", j["package"].get<std::string>(), j["packageCode"].get<std::string>(),
                                 j["packageText"].get<std::string>()));
    line("Organisation:", fmt::format("0x{:02X}{}, buffer as {}", j["organisation"].get<int>(),
                                      j["bus16"].get<bool>() ? " (16-bit bus)" : "", j["bufferOrganisation"].get<std::string>()));
    line("Variant:", fmt::format("{}{}", j["variant"].get<int>(), j["configPage"].get<bool>() ? " (configuration page)" : ""));
    line("Dies:", std::to_string(j["dies"].get<int>()));
    line("Programmers:", j["models"].get<std::string>());
    line("Pin map:", std::to_string(j["pinMap"].get<int>()));
    std::string opts;
    for (const auto& o : j["options"]) opts += (opts.empty() ? "" : ", ") + o["name"].get<std::string>();
    line("Options:", opts.empty() ? "none" : opts);
    // The labels 53 to 104 follow the param field names, and 80 is the family flags word, shown in
    // hex.
    line("Family parameters:", fmt::format("53={} 69={} 80=0x{:X} 84={} 88={} 104={} timing={}", j["param53"].get<int>(),
                                           j["param69"].get<int>(), j["familyFlags"].get<uint32_t>(), j["param84"].get<uint32_t>(),
                                           j["param88"].get<uint32_t>(), j["param104"].get<uint32_t>(), j["timingIndex"].get<int>()));
}

}  // namespace

namespace {
// chips requires exactly one of search, info or stats, and all three bind --json to the shared
// ctx.json flag.
void addChipsCommands(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto* chips = app.add_subcommand("chips", "Search the chip catalogue and show chip records");
    chips->require_subcommand(1);

    struct SearchArgs {
        std::string text;
        bool fuzzy = false;
        int type = 0;
    };
    // Held in a shared_ptr so the option bindings stay valid for the callback after this function
    // returns.
    auto sa = std::make_shared<SearchArgs>();
    auto* search = chips->add_subcommand("search", "List the chips whose name matches TEXT");
    search->add_option("text", sa->text, "Part of a chip name (spaces are ignored)")->required();
    search->add_flag("--fuzzy", sa->fuzzy, "Letters and digits in order, anything between them");
    search->add_option("--type", sa->type, "Chip type: 0 all, 1 ROM/FLASH, 2 MCU, 3 PLD, 4 SRAM, 5 logic, 6 NAND, 7 eMMC")
        ->check(CLI::Range(0, 8));
    search->add_flag("--json", ctx.json, "Print JSON");
    // An entry whose chip or maker record cannot be read is left out of both outputs and out of
    // the count. The command fails when nothing matches, so a script can test the exit code.
    search->callback([&ctx, &exitCode, sa] {
        auto& cat = ctx.cat();
        // The last argument is true unless --fuzzy was given.
        auto refs = cat.search(sa->text, sa->type, mask::VexloD, !sa->fuzzy);
        json out = json::array();
        for (const auto& ref : refs) {
            auto r = cat.chip(ref);
            auto m = cat.maker(ref.maker);
            if (!r || !m) continue;
            out.push_back({{"maker", m->shortName}, {"makerIndex", ref.maker}, {"chipIndex", ref.chip},
                           {"name", r->nameText()}, {"type", className(r->deviceClass())}});
        }
        if (ctx.json) {
            std::cout << out.dump(2) << "\n";
        } else {
            for (const auto& e : out)
                std::cout << fmt::format("{:<16} {}\n", e["maker"].get<std::string>(), e["name"].get<std::string>());
            std::cout << out.size() << (out.size() == 1 ? " chip\n" : " chips\n");
        }
        exitCode = out.empty() ? ExitCode::Failed : ExitCode::Ok;
    });

    auto name = std::make_shared<std::string>();
    auto* info = chips->add_subcommand("info", "Show every field of a chip record");
    info->add_option("name", *name, "Chip name (W25Q64JV@SOIC8) or model (W25Q64JV)")->required();
    info->add_flag("--json", ctx.json, "Print JSON");
    // Unlike commands that act on one chip, info does not go through resolveChipName: it shows
    // every chip the name matches, one after another.
    info->callback([&ctx, &exitCode, name] {
        auto& cat = ctx.cat();
        auto refs = cat.findByName(*name, mask::VexloD);
        if (refs.empty()) {
            std::cerr << "No chip named " << *name << " in the catalogue (try: brenvo-cli chips search " << *name << ")\n";
            exitCode = ExitCode::Failed;
            return;
        }
        json out = json::array();
        for (const auto& ref : refs)
            if (auto r = cat.chip(ref)) out.push_back(recordJson(*r, *cat.maker(ref.maker), ref));
        if (ctx.json) {
            // A single match prints as one object, and several print as an array.
            std::cout << (out.size() == 1 ? out[0] : out).dump(2) << "\n";
        } else {
            for (size_t i = 0; i < out.size(); ++i) {
                if (i) std::cout << "\n";
                printRecord(out[i]);
            }
        }
        exitCode = ExitCode::Ok;
    });

    auto* stats = chips->add_subcommand("stats", "Count the catalogue's entries, parts and makers, per family and maker");
    stats->add_flag("--json", ctx.json, "Print JSON");
    // Collects each maker's chips that VexloD can use and hands them to catalogStats, which does
    // the counting.
    stats->callback([&ctx, &exitCode] {
        auto& cat = ctx.cat();
        std::vector<StatsMaker> makers;
        // Maker index 0 is skipped; the walk starts at 1.
        for (int32_t m = 1; m < cat.makerCount(); ++m) {
            auto maker = cat.maker(m);
            if (!maker) continue;
            StatsMaker sm{maker->shortName, maker->fullName, {}};
            // Each index returned is read back as {m, i}, and an unreadable record is skipped.
            for (int32_t i : cat.chips("", m, 0, mask::VexloD, true))
                if (auto r = cat.chip({m, i})) sm.chips.push_back(*r);
            makers.push_back(std::move(sm));
        }
        CatalogStats s = catalogStats(makers);
        if (ctx.json) {
            // Turns a list of rows into a JSON array, with the row's name under the given key and
            // its title under "name" when it has one.
            auto rows = [](const std::vector<StatsRow>& list, const char* key) {
                json a = json::array();
                for (const auto& r : list) {
                    json j = {{key, r.name}, {"entries", r.entries}, {"parts", r.parts}};
                    if (!r.title.empty()) j["name"] = r.title;
                    a.push_back(j);
                }
                return a;
            };
            json out = {{"entries", s.entries},
                        {"parts", s.parts},
                        {"makers", s.makers},
                        {"families", rows(s.families, "family")},
                        {"makerCounts", rows(s.makerRows, "maker")}};
            std::cout << out.dump(2) << "\n";
        } else {
            // Plain text is two fixed-width tables: families first, then makers with their full
            // titles.
            std::cout << fmt::format("Entries: {}\nParts:   {}\nMakers:  {}\n\n", s.entries, s.parts, s.makers);
            std::cout << fmt::format("{:<52} {:>7} {:>7}\n", "Family", "Entries", "Parts");
            for (const auto& f : s.families) std::cout << fmt::format("{:<52} {:>7} {:>7}\n", f.name, f.entries, f.parts);
            std::cout << fmt::format("\n{:<20} {:<40} {:>7} {:>7}\n", "Maker", "", "Entries", "Parts");
            for (const auto& m : s.makerRows)
                std::cout << fmt::format("{:<20} {:<40} {:>7} {:>7}\n", m.name, m.title, m.entries, m.parts);
        }
        // An empty catalogue (no library, or nothing for this model) is no success.
        exitCode = s.entries > 0 ? ExitCode::Ok : ExitCode::Failed;
    });
}


// Registers the chips command with addRegisteredCommands at static initialisation.
const CommandRegistration registered{"chips", &addChipsCommands};
}  // namespace

}  // namespace brenvo::cli
