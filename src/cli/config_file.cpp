/*
 * Moves a chip's configuration between the view and a small JSON file, and decodes it for display.
 * loadConfigFile checks the format tag, the chip name and every size before touching the view,
 * then copies bytes and protection state in and marks the values as set. saveConfigFile writes the
 * same fields back through a FileReplacement, and applySettings edits the buffer in place through
 * engine::applySetting. configJson builds the decoded view in one of four shapes (protection
 * state, PIC32 words, a family's fields and choices, or nothing), and configLines turns that JSON
 * into text.
 */
#include "cli/config_file.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "catalog/chip_traits.h"
#include "common/le.h"
#include "common/replace_file.h"

namespace brenvo::cli {
using nlohmann::json;

namespace {
// Tag every file must carry; loadConfigFile refuses any file whose "format" differs, so a change
// here makes older files unreadable.
constexpr const char* kFormat = "brenvo-config 1";

// Upper-case hex, two digits per byte with no separator: {0x1C, 0xE2} gives "1CE2", and an empty
// span gives "".
std::string hexOf(std::span<const uint8_t> b) {
    std::string s;
    for (uint8_t x : b) s += fmt::format("{:02X}", x);
    return s;
}

// Inverse of hexOf: "1CE2" becomes {0x1C, 0xE2}. An odd length fails before out is cleared, and a
// pair sscanf cannot read fails part way, so callers check the result and the size together.
bool unhex(const std::string& s, std::vector<uint8_t>& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(s.substr(i, 2).c_str(), "%2x", &v) != 1) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

// The configuration buffer of the view; the non-const form is the one load and applySettings write
// through.
std::span<uint8_t> configOf(app::MainView& v) { return v.buffers().buffer(buffers::BufferKind::Config); }
std::span<const uint8_t> configOf(const app::MainView& v) { return v.buffers().buffer(buffers::BufferKind::Config); }

// Chips whose configuration is a protection state rather than fuse fields; configJson and
// configLines report sectors and lock bits for these and nothing else.
bool protectionKind(catalog::ConfigKind k) {
    using K = catalog::ConfigKind;
    return k == K::SectorGroups || k == K::BlockProtection || k == K::ProtectionRegisterLock ||
           k == K::SpecialRegisters;
}

// Collapses runs of protected sectors into ranges: sectors 0, 1, 2 and 5 give "0-2,5". The inner
// while finds the run's end and setting i to j makes the loop resume after it. No protected sector
// gives "none".
std::string sectorList(const engine::ProtectionState& p) {
    std::string s;
    for (size_t i = 0; i < p.sectorCount; ++i) {
        if (!p.sectorProtected(i)) continue;
        size_t j = i;
        while (j + 1 < p.sectorCount && p.sectorProtected(j + 1)) ++j;
        if (!s.empty()) s.push_back(',');
        s.append(j == i ? fmt::format("{}", i) : fmt::format("{}-{}", i, j));
        i = j;
    }
    return s.empty() ? "none" : s;
}
}  // namespace

// All checks and decoding go into locals, and the view is written only after the last one passes,
// so any returned reason leaves the view as it was.
std::string loadConfigFile(app::MainView& view, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": cannot be opened";
    json j;
    try {
        j = json::parse(in);
    } catch (const std::exception& e) {
        return path + ": not a configuration file (" + e.what() + ")";
    }
    // value("format", "") yields "" for a missing key, so a file without a tag is refused here
    // rather than throwing.
    if (!j.is_object() || j.value("format", "") != kFormat) return path + ": not a configuration file";
    // The file is tied to the exact chip name; a file saved for another chip is refused and both
    // names are reported.
    if (j.value("chip", "") != view.chip().nameText())
        return fmt::format("{}: holds the configuration of {}, not of {}", path, j.value("chip", "?"),
                           view.chip().nameText());
    std::vector<uint8_t> bytes;
    if (!unhex(j.value("bytes", ""), bytes) || bytes.size() != engine::kConfigBytes)
        return path + ": the configuration bytes are damaged";
    // Starts from the view's current protection state, so a file without a "protection" object
    // keeps it unchanged.
    engine::ProtectionState p = view.configArea().protection;
    if (j.contains("protection")) {
        const auto& pj = j["protection"];
        std::vector<uint8_t> words;
        if (!unhex(pj.value("words", ""), words) || words.size() != 2 * p.words.size())
            return path + ": the protection state is damaged";
        // Words are stored little-endian, low byte first: hex "3412" gives 0x1234, matching
        // saveConfigFile.
        for (size_t i = 0; i < p.words.size(); ++i) p.words[i] = uint16_t(words[2 * i] | words[2 * i + 1] << 8);
        // mode defaults to the current one when absent, but passwordPresent defaults to false.
        p.mode = pj.value("mode", p.mode);
        p.passwordPresent = pj.value("passwordPresent", false);
        std::vector<uint8_t> pw;
        // The password is big-endian per word, unlike the protection words: "1234" gives 0x1234.
        // It is taken only when it decodes to exactly 8 bytes (four words).
        if (unhex(pj.value("password", ""), pw) && pw.size() == 8)
            for (size_t w = 0; w < 4; ++w) p.password[w] = uint16_t(pw[2 * w] << 8 | pw[2 * w + 1]);
    }
    auto cfg = configOf(view);
    std::copy(bytes.begin(), bytes.end(), cfg.begin());
    view.configArea().protection = p;
    // Marks the buffer's configuration values as set, as applySettings does after a successful
    // run.
    view.buffers().noteConfigValuesSet();
    return {};
}

std::string saveConfigFile(const app::MainView& view, const std::string& path) {
    const auto& p = view.configArea().protection;
    std::vector<uint8_t> words;
    // Same byte orders loadConfigFile reads: protection words low byte first, password words high
    // byte first.
    for (uint16_t w : p.words) words.push_back(uint8_t(w)), words.push_back(uint8_t(w >> 8));
    std::vector<uint8_t> pw;
    for (uint16_t w : p.password) pw.push_back(uint8_t(w >> 8)), pw.push_back(uint8_t(w));
    // The password is the one the user chose for the chip; the file keeps it
    // as the program must to program it later.
    json j{{"format", kFormat},
           {"chip", view.chip().nameText()},
           {"bytes", hexOf(configOf(view))},
           {"protection", {{"words", hexOf(words)}, {"mode", p.mode}, {"passwordPresent", p.passwordPresent},
                           {"password", hexOf(pw)}}}};
    const std::string text = j.dump(2) + "\n";
    FileReplacement out(path);
    // The text counts as saved only when the descriptor opened, the write succeeded and commit
    // returned no error; each failure is prefixed with the path.
    if (out.fd() < 0 || !out.write(text.data(), text.size())) return path + ": " + out.error();
    if (std::string err = out.commit(); !err.empty()) return path + ": " + err;
    return {};
}

std::string applySettings(app::MainView& view, const std::vector<std::string>& settings) {
    // Settings are applied one by one, in the given order, and the first error message is returned
    // at once. noteConfigValuesSet is reached only when every setting succeeded.
    for (const auto& s : settings)
        if (auto e = engine::applySetting(view.chip(), configOf(view), view.configArea().protection, s, 1)) return *e;
    // An empty list changes nothing and does not mark the values as set.
    if (!settings.empty()) view.buffers().noteConfigValuesSet();
    return {};
}

json configJson(const app::MainView& view) {
    const auto& chip = view.chip();
    const auto t = catalog::traitsOf(chip);
    json j{{"chip", chip.nameText()}};
    const auto& g = view.configArea().geometry;
    j["writeLength"] = g.writeLength;
    j["readLength"] = g.readLength;
    // Protection chips return early with sector and lock information only; no "fields" key is
    // written, and configLines tests for "sectorCount" before it reads "fields".
    if (protectionKind(t.configKind)) {
        const auto& p = view.configArea().protection;
        j["sectorCount"] = p.sectorCount;
        j["sectors"] = sectorList(p);
        j["passwordLock"] = bool(p.mode & engine::lockbit::Password);
        j["persistentLock"] = bool(p.mode & engine::lockbit::Persistent);
        j["securedLock"] = bool(p.mode & engine::lockbit::SecuredRegister);
        j["factoryLocked"] = bool(p.mode & engine::lockbit::FactoryLocked);
        j["passwordPresent"] = p.passwordPresent;
        return j;
    }
    if (t.configKind == catalog::ConfigKind::Pic32Words) {
        // 32-bit words: the written ones, then the ones the part only gives.
        const auto cfg = configOf(view);
        json words = json::array();
        // Each word is read little-endian from its offset 4*i in the buffer.
        for (size_t i = 0; i < engine::pic32::Words; ++i)
            words.push_back({{"name", engine::pic32::Names[i]},
                             {"value", fmt::format("0x{:08X}", le::get32(cfg, 4 * i))},
                             {"default", "0xFFFFFFFF"}});
        j["family"] = "PIC32MZ";
        j["fields"] = json::array();
        j["words"] = words;
        return j;
    }
    // A kind with no decoding family still gets an empty "fields" array, which configLines reads
    // as "no configuration fields".
    const auto* fam = engine::configFamily(t.configKind, t.configRow);
    if (!fam) {
        j["fields"] = json::array();
        return j;
    }
    j["family"] = fam->name;
    json fields = json::array();
    const auto cfg = configOf(view);
    for (const auto& f : fam->fields) {
        // Two hex digits per byte: a 1-byte field prints as 0xE2 and a 2-byte field as four
        // digits, for value, default and mask alike.
        const int digits = f.width * 2;
        json bits = json::object();
        // Only named bits go into "bits", each as 0 or 1, taken from the top bit of the field
        // down.
        for (int b = f.width * 8 - 1; b >= 0; --b) {
            std::string n = f.bitName(unsigned(b));
            if (!n.empty()) bits[n] = (engine::fieldValue(f, cfg) >> b) & 1;
        }
        fields.push_back({{"name", f.key},
                          {"caption", f.caption.en},
                          {"offset", f.offset},
                          {"value", fmt::format("0x{:0{}X}", engine::fieldValue(f, cfg), digits)},
                          {"default", fmt::format("0x{:0{}X}", f.defaultValue, digits)},
                          {"mask", fmt::format("0x{:0{}X}", f.mask, digits)},
                          {"programmedIsZero", f.tickedIsZero},
                          {"bits", bits}});
    }
    j["fields"] = fields;
    json choices = json::array();
    for (const auto& c : fam->choices) {
        // selected gives the index of the matching option, or a negative value for none; "option"
        // is then "" and "value" stays negative.
        const int chosen = c.selected(cfg[c.offset]);
        json options = json::array();
        for (const auto& o : c.options) options.push_back(o.name);
        choices.push_back({{"name", c.key},
                           {"caption", c.caption.en},
                           {"value", chosen},
                           {"option", chosen >= 0 ? c.options[size_t(chosen)].name : ""},
                           {"default", c.defaultIndex},
                           {"options", options}});
    }
    // "choices" is written only when the family has any, so readers must test for it.
    if (!choices.empty()) j["choices"] = choices;
    return j;
}

// Text built from configJson, so both outputs agree; protection chips stop after the sector and
// lock lines.
std::vector<std::string> configLines(const app::MainView& view) {
    std::vector<std::string> out;
    const json j = configJson(view);
    out.push_back("Chip: " + j.value("chip", ""));
    if (j.contains("family")) out.push_back("Family: " + j.value("family", ""));
    if (j.contains("sectorCount")) {
        out.push_back(fmt::format("Sectors: {}", j["sectorCount"].get<uint32_t>()));
        out.push_back("Protected sectors: " + j.value("sectors", ""));
        for (const char* k : {"passwordLock", "persistentLock", "securedLock", "factoryLocked", "passwordPresent"})
            out.push_back(fmt::format("{}: {}", k, j[k].get<bool>() ? 1 : 0));
        return out;
    }
    const auto t = catalog::traitsOf(view.chip());
    const auto cfg = configOf(view);
    // Fields are rebuilt from the family, not from the JSON: nlohmann::json objects keep keys
    // sorted, so "bits" read back from it would lose the bit order.
    if (const auto* fam = engine::configFamily(t.configKind, t.configRow))
        for (const auto& f : fam->fields) {
            // Bits in the datasheet's order, most significant first.
            std::string bits;
            for (int b = f.width * 8 - 1; b >= 0; --b)
                if (std::string n = f.bitName(unsigned(b)); !n.empty())
                    bits += fmt::format(" {}={}", n, (engine::fieldValue(f, cfg) >> b) & 1);
            const int digits = f.width * 2;
            out.push_back(fmt::format("{:<10} 0x{:0{}X}  (default 0x{:0{}X}, {}){}", f.key, engine::fieldValue(f, cfg),
                                      digits, f.defaultValue, digits, f.caption.en, bits));
        }
    if (j.contains("choices"))
        for (const auto& c : j["choices"]) {
            std::string options;
            for (size_t i = 0; i < c["options"].size(); ++i)
                options += fmt::format("{}{}={}", i ? ", " : "", i, c["options"][i].get<std::string>());
            out.push_back(fmt::format("{:<10} {}  ({}; default {}; {})", c["name"].get<std::string>(),
                                      c["option"].get<std::string>(), c["caption"].get<std::string>(),
                                      c["default"].get<int>(), options));
        }
    if (j.contains("words"))
        for (const auto& w : j["words"])
            out.push_back(fmt::format("{:<10} {}  (default {})", w["name"].get<std::string>(), w["value"].get<std::string>(),
                                      w["default"].get<std::string>()));
    // Printed only when the chip has neither fields nor PIC32 words; a family with only choices
    // still gets this line after its choices.
    if (j["fields"].empty() && !j.contains("words")) out.push_back("This chip has no configuration fields.");
    return out;
}

}  // namespace brenvo::cli
