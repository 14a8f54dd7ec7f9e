// brenvo-cli self-check: the programmer's pin drivers with an empty socket,
// as the Self-diagnosis dialog runs it. Prints the pin table (failed cells
// marked with *), the summary and the verdict; exit status 0 for "Normal".
#include <iostream>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/cli_context.h"
#include "cli/link_session.h"
#include "common/paths.h"
#include "maintenance/self_check.h"
#include "maintenance/texts.h"

namespace brenvo::cli {
using nlohmann::json;

namespace {

// Options for self-check, owned by the callback through a shared pointer; the language defaults to
// 1.
struct SelfCheckArgs {
    bool useVirtual = false;
    std::vector<std::string> faults;
    std::string trace;
    bool json = false;
    int language = 1;
};

// "17" or "J3" -> pin index.
std::optional<uint8_t> pinIndex(const std::string& label) {
    // A leading J or j selects the J pins; the rest must be one or two decimal digits, so an input
    // such as "J" or "123" is refused.
    const bool j = !label.empty() && (label[0] == 'J' || label[0] == 'j');
    const std::string digits = j ? label.substr(1) : label;
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int n = std::stoi(digits);
    if (j ? (n < 1 || n > 28) : (n < 1 || n > 48)) return std::nullopt;
    // Plain pins 1..48 map to indexes 0..47, and J1..J28 map to 48..75. For example, "17" gives 16
    // and "J3" gives 47+3 = 50.
    return uint8_t(j ? 47 + n : n - 1);
}

// "driver:PIN" or "short:PIN,PIN" into the virtual programmer's faults.
bool applyFault(const std::string& text, vprog::Faults& f) {
    // Text without a colon names no fault kind and is refused.
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = text.substr(0, colon), rest = text.substr(colon + 1);
    if (kind == "driver") {
        auto p = pinIndex(rest);
        if (!p) return false;
        // Each driver fault overwrites the one before it, so with several only the last one
        // counts; repeated short faults behave the same way.
        f.deadDriver = *p;
        return true;
    }
    if (kind == "short") {
        const auto comma = rest.find(',');
        if (comma == std::string::npos) return false;
        auto a = pinIndex(rest.substr(0, comma)), b = pinIndex(rest.substr(comma + 1));
        // A pin shorted to itself is refused, as is a pair where either pin fails to parse.
        if (!a || !b || *a == *b) return false;
        f.shortedPins = vprog::Faults::PinPair{*a, *b};
        return true;
    }
    return false;
}

// Sends the self-check's message boxes to standard error, leaving standard output for the table or
// the JSON.
class Progress : public maintenance::SelfCheckView {
public:
    void messageBox(const std::string& text) override { std::cerr << text << "\n"; }
};

std::string cellText(const maintenance::Cell& c) { return c.text + (c.failed ? "*" : ""); }

int runSelfCheckCommand(const SelfCheckArgs& a) {
    vprog::Faults faults;
    for (const auto& f : a.faults)
        if (!a.useVirtual || !applyFault(f, faults)) {
            std::cerr << "Bad --fault " << f
                      << ": give driver:PIN or short:PIN,PIN (PIN 1..48 or J1..J28), with --virtual\n";
            return ExitCode::Usage;
        }
    LinkSession s;
    if (!s.open(a.useVirtual ? 1 : 0, a.trace)) return ExitCode::Failed;
    if (s.pool) {
        auto p = s.pool->programmer(0);
        // Starts from the virtual programmer's current faults and replaces only the dead driver
        // and the shorted pins.
        auto now = p->faults();
        now.deadDriver = faults.deadDriver;
        now.shortedPins = faults.shortedPins;
        p->setFaults(now);
    }
    link::RecordingReporter quiet;
    // The enumeration count is not checked here; when no programmer is found, link(0) is empty and
    // the verdict below becomes the unavailable text.
    s.table.enumerate(s.enumerator(), quiet);
    maintenance::SelfCheckTable table;
    Progress view;
    const bool pass = maintenance::runSelfCheck(s.table.link(0).get(), programFolder(), table, view, a.language);
    const std::string verdict =
        s.table.link(0) ? (pass ? maintenance::txt::Normal : maintenance::txt::Error).pick(a.language)
                        : maintenance::txt::Unavailable.pick(a.language);
    // Column names in the order of the four pin tests, indexes 0 to 3, matching the VCC, VPP, GND
    // and IO headings of the text table.
    static const char* kColumns[] = {"vcc", "vpp", "gnd", "io"};
    if (a.json) {
        json pins = json::array();
        for (int p = 0; p < maintenance::kPins; ++p) {
            const auto& row = table.rows[size_t(p)];
            json j{{"pin", maintenance::pinLabel(p)}, {"short", row.shorts.text}};
            json failed = json::array();
            for (int t = 0; t < maintenance::kPinTests; ++t) {
                j[kColumns[t]] = row.test[size_t(t)].text;
                // failed lists the names of the columns whose cells failed, and adds short when
                // the short test failed.
                if (row.test[size_t(t)].failed) failed.push_back(kColumns[t]);
            }
            if (row.shorts.failed) failed.push_back("short");
            j["failed"] = failed;
            pins.push_back(j);
        }
        json summary = json::object();
        for (int r = 0; r < maintenance::kSummaryRows; ++r)
            summary[maintenance::summaryLabel(maintenance::SummaryRow(r))] = table.summary[size_t(r)].text;
        json untested = json::object();
        // For each test, untested holds the pins that test has no driver for.
        for (int t = 0; t < maintenance::kPinTests; ++t)
            untested[kColumns[t]] = maintenance::untestedPins(maintenance::PinTest(t));
        std::cout << json{{"result", verdict}, {"pass", pass}, {"pins", pins}, {"summary", summary},
                          {"untested", untested}}
                         .dump(2)
                  << "\n";
    } else {
        // Each of the first five columns is five characters wide and left-aligned; SHORT takes the
        // rest of the line.
        std::cout << fmt::format("{:<5}{:<5}{:<5}{:<5}{:<5}{}\n", "PIN", "VCC", "VPP", "GND", "IO", "SHORT");
        for (int p = 0; p < maintenance::kPins; ++p) {
            const auto& row = table.rows[size_t(p)];
            std::cout << fmt::format("{:<5}{:<5}{:<5}{:<5}{:<5}{}\n", maintenance::pinLabel(p), cellText(row.test[0]),
                                     cellText(row.test[1]), cellText(row.test[2]), cellText(row.test[3]),
                                     cellText(row.shorts));
        }
        for (int r = 0; r < maintenance::kSummaryRows; ++r)
            std::cout << fmt::format("{:>16} {}\n", maintenance::summaryLabel(maintenance::SummaryRow(r)),
                                     cellText(table.summary[size_t(r)]));
        static const char* kNames[] = {"VCC", "VPP", "GND", "IO"};
        for (int t = 0; t < maintenance::kPinTests; ++t)
            if (auto u = maintenance::untestedPins(maintenance::PinTest(t)); !u.empty())
                std::cout << "Not driven by the " << kNames[t] << " test (no driver there): " << u << "\n";
        std::cout << maintenance::txt::ResultLabel.pick(a.language) << " " << verdict << "\n";
    }
    // The exit status follows pass, not the verdict text.
    return pass ? ExitCode::Ok : ExitCode::Failed;
}

void addSelfCheckCommand(CLI::App& app, CliContext&, int& exitCode) {
    auto args = std::make_shared<SelfCheckArgs>();
    auto* c = app.add_subcommand("self-check", "Check programmer 1's pin drivers and supplies (empty socket)");
    c->add_flag("--virtual", args->useVirtual, "Use a virtual programmer");
    c->add_option("--fault", args->faults,
                  "Virtual programmer: driver:PIN (a dead pin driver) or short:PIN,PIN (two pins shorted); PIN is "
                  "1..48 or J1..J28")
        ->needs(c->get_option("--virtual"));
    c->add_option("--trace", args->trace, "Write every packet to FILE");
    c->add_option("--language", args->language, "0 Chinese, 1 English")->check(CLI::Range(0, 11));
    c->add_flag("--json", args->json, "Print JSON");
    c->callback([args, &exitCode] { exitCode = runSelfCheckCommand(*args); });
}

const CommandRegistration registered{"self-check", &addSelfCheckCommand};

}  // namespace
}  // namespace brenvo::cli
