#pragma once
// The self-check of a programmer's own pin drivers, with an empty socket:
// every ZIF and J pin driven from VCC, from VPP, to ground and as an IO
// line, the pins that follow it named as shorts, four supply voltages read
// and both over-current protections tripped on purpose.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "link/link.h"

namespace brenvo::maintenance {

enum class PinTest { Vcc, Vpp, Gnd, Io };
inline constexpr int kPinTests = 4;
inline constexpr int kPins = 76;  // 0..47 ZIF 1..48, 48..75 J1..J28

// "1".."48" for ZIF pins, "J1".."J28" for the J pins.
std::string pinLabel(int pin);
// The channels a test drives and the pin each reaches (-1: none).
int channelCount(PinTest t);
int channelPin(PinTest t, int channel);
// Every channel of the four pin tests: the progress bar's length.
int pinTestSteps();

struct Cell {
    std::string text = "-";
    bool failed = false;
};

struct PinRow {
    std::array<Cell, kPinTests> test;  // VCC, VPP, GND, IO
    Cell shorts;                       // the SHORT column
};

// The summary rows, in the panel's order.
enum class SummaryRow { Power, IoLevel, Vcc, Vpp, VccProtection, VppProtection };
inline constexpr int kSummaryRows = 6;
const char* summaryLabel(SummaryRow r);

struct SelfCheckTable {
    std::array<PinRow, kPins> rows;
    std::array<Cell, kSummaryRows> summary;  // column "1"
    bool pass = true;
    // A start: every pin cell back to "-", the verdict to pass; the summary
    // keeps its values until the run overwrites them.
    void startRun();
};

// Judges one channel's READ_IO reply (40 bytes) into the table.
void judgeChannel(SelfCheckTable& table, PinTest test, int channel, std::span<const uint8_t> reply);

// Which pins the pin tests never drive from a given test (no driver there),
// in the "J2" style, for the note that says so.
std::string untestedPins(PinTest t);

class SelfCheckView {
public:
    virtual ~SelfCheckView() = default;
    // After every channel and summary value: the table as it now stands.
    virtual void tableChanged(const SelfCheckTable&) {}
    virtual void progress(int /*done*/, int /*total*/) {}
    virtual void messageBox(const std::string&) {}
    virtual void beep() {}
    // The result text: "Normal" or "Error" (or the start's texts).
    virtual void result(const std::string& /*text*/, bool /*pass*/) {}
};

struct SelfCheckTimeouts {
    std::chrono::milliseconds vccProtection{100};
    std::chrono::milliseconds vppProtection{50};
    int closingAttempts = 3;  // downloads of TestVcc.alg at the end
};

// Runs the check on `link` (programmer 0; null: not connected) with the test
// images of `programFolder`. Returns the verdict.
bool runSelfCheck(link::Link* link, const std::filesystem::path& programFolder, SelfCheckTable& table,
                  SelfCheckView& view, int language, const SelfCheckTimeouts& timeouts = {});

}  // namespace brenvo::maintenance
