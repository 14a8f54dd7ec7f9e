/*
 * Runs a programmer self-check and turns its replies into the cells of a SelfCheckTable.
 * runSelfCheck builds a Run over the link and calls body, which downloads the SelfTestVcc image,
 * reads voltages and runs the VCC and VPP pin tests. body then downloads SelfTestGnd, runs the GND
 * and IO tests and trips both over-current protections; any failed exchange stops it. A pin test
 * selects one channel at a time through a bit in a three-word mask, reads READ_IO, and
 * judgeChannel marks the driven pin and names as shorts any other pins that answer the same way.
 * The table's pass flag is shared, and the view hears tableChanged after each change.
 */
#include "maintenance/self_check.h"

#include <thread>

#include <fmt/format.h>

#include "common/le.h"
#include "link/algo_download.h"
#include "link/algo_image.h"
#include "link/algo_name.h"
#include "link/packets.h"
#include "link/self_test.h"
#include "maintenance/texts.h"

namespace brenvo::maintenance {

namespace st = link::selftest;

namespace {

// The higher channels of each test and the pins they reach.
constexpr int kVccHigh[] = {51, 67, 69, 71};
// As with kVccHigh, channel 48+k reaches the k-th entry, so VPP channel 49 drives pin 73, which is
// J26.
constexpr int kVppHigh[] = {71, 73};
constexpr int kGndHigh[] = {58, 68, 73, 74, 75};

// One entry per PinTest, indexed by the enum's value, so kTests must keep the order Vcc, Vpp, Gnd,
// Io.
struct TestFacts {
    uint8_t command;
    const char* tag;
    bool drivenHigh;           // VCC, VPP: a set bit is the driven state
    const char* byteCode;      // text for a non-zero status byte (nullptr: the number)
    const char* wordCode;      // ... for a non-zero status word
    const char* stopMessage;   // the select command's write failed
};
constexpr TestFacts kTests[kPinTests] = {
    {st::SetVcc, "-VCC-", true, nullptr, nullptr, "SELFTEST_SET_VCC  cmd error!"},
    {st::SetVpp, "-VPP-", true, "\u25B2", "F", "SELFTEST_SET_VPP  cmd error!"},
    {st::SetGnd, "-GND-", false, nullptr, "F", "SELFTEST_SET_GND  cmd error!"},
    {st::SetIo, "IO", false, "\u25B2", "F", "SELFTEST_SET_GND  cmd error!"},
};

// Indexes kTests by the enum value, which is why that array follows the enum's order.
const TestFacts& facts(PinTest t) { return kTests[int(t)]; }

// Pins 0..31 come from the low state word, 32..63 from the middle one and 64..75 from the high
// one, each at bit pin%32. Pin 67, for example, is bit 3 of the high word.
bool bitOf(std::span<const uint8_t> reply, int pin) {
    const size_t word = pin < 32 ? st::StateLow : pin < 64 ? st::StateMid : st::StateHigh;
    return le::get32(reply, word) >> (pin % 32) & 1;
}

// 3300 gives "3.300", 12045 gives "12.045" and 45 gives "0.045".
std::string millivolts(uint32_t mv) { return fmt::format("{}.{:03d}", mv / 1000, mv % 1000); }

}  // namespace

// Pin 0 gives "1", 47 gives "48", 48 gives "J1" and 75 gives "J28".
std::string pinLabel(int pin) { return pin < 48 ? std::to_string(pin + 1) : fmt::format("J{}", pin - 47); }

// 52 channels for VCC, 50 for VPP, 53 for GND and 76 for IO.
int channelCount(PinTest t) {
    switch (t) {
        case PinTest::Vcc: return 48 + int(std::size(kVccHigh));
        case PinTest::Vpp: return 48 + int(std::size(kVppHigh));
        case PinTest::Gnd: return 48 + int(std::size(kGndHigh));
        case PinTest::Io: return kPins;
    }
    return 0;
}

// Channels out of range give -1. The first 48 channels of every test, and all IO channels, reach
// the pin of the same index.
int channelPin(PinTest t, int channel) {
    if (channel < 0 || channel >= channelCount(t)) return -1;
    if (t == PinTest::Io || channel < 48) return channel;
    const int extra = channel - 48;
    switch (t) {
        case PinTest::Vcc: return kVccHigh[extra];
        case PinTest::Vpp: return kVppHigh[extra];
        default: return kGndHigh[extra];
    }
}

// 52+50+53+76 = 231 steps.
int pinTestSteps() {
    int n = 0;
    for (int t = 0; t < kPinTests; ++t) n += channelCount(PinTest(t));
    return n;
}

const char* summaryLabel(SummaryRow r) {
    static const char* kLabels[kSummaryRows] = {"POW(4.5V-5.5V):", "IO  3.0V:",      "VCC 3.3V:",
                                                "VPP  12V:",       "VCC Imax PROT:", "VPP Imax PROT:"};
    return kLabels[int(r)];
}

void SelfCheckTable::startRun() {
    for (auto& r : rows) r = PinRow{};
    pass = true;
}

// VPP, for example, reaches pins 0..47, 71 and 73, so every J pin except J24 and J26 is listed,
// separated by spaces.
std::string untestedPins(PinTest t) {
    std::array<bool, kPins> reached{};
    for (int c = 0; c < channelCount(t); ++c) reached[size_t(channelPin(t, c))] = true;
    std::string out;
    for (int p = 0; p < kPins; ++p)
        if (!reached[size_t(p)]) {
            if (!out.empty()) out += ' ';
            out += pinLabel(p);
        }
    return out;
}

void judgeChannel(SelfCheckTable& table, PinTest test, int channel, std::span<const uint8_t> reply) {
    const TestFacts& f = facts(test);
    const int p = channelPin(test, channel);
    // A bad channel or a short reply leaves the table untouched.
    if (p < 0 || reply.size() < st::kReadSize) return;
    const uint8_t statusByte = reply[st::StatusByte];
    const uint16_t statusWord = le::get16(reply, st::StatusWord);
    // The driven pin's row, in the column of this test.
    Cell& cell = table.rows[size_t(p)].test[size_t(test)];
    if (statusByte || statusWord) {
        // The programmer could not check this channel: its code is shown on
        // the pin the channel drives, and a pin left unchecked is no pass.
        if (statusByte) cell.text = f.byteCode ? f.byteCode : std::to_string(statusByte);
        else cell.text = f.wordCode ? f.wordCode : std::to_string(statusWord);
        cell.failed = true;
        table.pass = false;
        return;
    }
    // A pin answers when its bit equals the driven state: set for VCC and VPP, clear for GND and
    // IO.
    auto answers = [&](int pin) { return bitOf(reply, pin) == f.drivenHigh; };
    if (answers(p)) {
        // IO on pins 48 and 62 (J1 and J15) shows 'G' in place of 'v'.
        cell.text.assign(1, test == PinTest::Io && (p == 48 || p == 62) ? 'G' : 'v');
    } else {
        cell.text.assign(1, 'x');
        cell.failed = true;
        table.pass = false;
    }
    // Every other pin that answers is added to the driven pin's SHORT cell, with the test's tag
    // before the first one, as in " -12" or " -J3". Several tests can add to the same cell.
    Cell& shorts = table.rows[size_t(p)].shorts;
    bool any = false;
    for (int other = 0; other < kPins; ++other) {
        if (other == p || !answers(other)) continue;
        if (!any) shorts.text += f.tag;
        any = true;
        shorts.text += other < 48 ? fmt::format(" -{}", other + 1) : fmt::format(" -J{}", other - 47);
    }
    if (any) {
        shorts.failed = true;
        table.pass = false;
    }
}

namespace {

struct Run {
    link::Link& link;
    std::filesystem::path programFolder;
    SelfCheckTable& table;
    SelfCheckView& view;
    int lang;
    const SelfCheckTimeouts& t;
    // Counts channels across all four tests so that the progress bar runs once over pinTestSteps.
    int step = 0;

    bool send(std::span<const uint8_t> p) { return link.sendCommand(p); }
    bool release() {
        std::array<uint8_t, link::kCommandSize> p{st::Release};
        return send(p);
    }
    // Loads and downloads a test image; the download logs in its own words.
    bool download(const char* name) {
        auto loaded = link::loadAlgorithmFile(link::algorithmFolder(programFolder) / name, lang);
        if (!loaded.image) {
            // A load that fails without a message fails silently.
            if (!loaded.message.empty()) view.messageBox(loaded.message);
            return false;
        }
        link::RecordingReporter rep;
        rep.language = lang;
        const bool ok = bool(link::downloadAlgorithm(link, loaded.image->image, rep));
        // Every reporter line becomes a message box, whether or not the download succeeded.
        for (const auto& l : rep.lines) view.messageBox(l.text);
        return ok;
    }
    // Builds the full-size select block. Pin tests send only its first kSelectSize bytes, and
    // protection sends the ground block whole.
    std::array<uint8_t, st::kSelectProtectionSize> select(uint8_t command, uint32_t low, uint32_t mid,
                                                          uint32_t high) {
        std::array<uint8_t, st::kSelectProtectionSize> b{};
        b[0] = command;
        le::put32(b, st::MaskLow, low);
        le::put32(b, st::MaskMid, mid);
        le::put32(b, st::MaskHigh, high);
        return b;
    }
    void changed() { view.tableChanged(table); }
    void summary(SummaryRow r, std::string text, bool failed = false) {
        table.summary[size_t(r)] = Cell{std::move(text), failed};
        changed();
    }
};

// Step 4: the four voltages into column "1".
bool readVoltages(Run& r) {
    std::array<uint8_t, st::kVoltageRequestSize> q{st::Voltages};
    le::put16(q, 8, 1);
    q[10] = 1;
    std::array<uint8_t, st::kVoltageReplySize> a{};
    // The voltage request goes only after a successful release, and a reply shorter than
    // kVoltageReplySize stops body.
    if (!r.release() || !r.send(q) || r.link.readReply(a) < int(st::kVoltageReplySize)) return false;
    // The ADC error flag only shows a message; the four values below are still written.
    if (a[st::AdcError]) r.view.messageBox(txt::ReadAdcError.pick(r.lang));
    r.summary(SummaryRow::Vpp, millivolts(le::get32(a, st::Vpp)));
    r.summary(SummaryRow::Power, millivolts(le::get32(a, st::Supply)));
    r.summary(SummaryRow::Vcc, millivolts(le::get32(a, st::Vcc)));
    r.summary(SummaryRow::IoLevel, millivolts(le::get32(a, st::IoLevel)));
    return true;
}

// Steps 5..8: one pin test, channel by channel.
bool pinTest(Run& r, PinTest test) {
    if (!r.release()) return false;
    const TestFacts& f = facts(test);
    for (int c = 0; c < channelCount(test); ++c) {
        // Channel c sets bit c of the low mask, bit c-32 of the middle one or bit c-64 of the high
        // one. Channel 49, for example, sets bit 17 of the middle mask.
        const auto block = r.select(f.command, c < 32 ? 1u << c : 0, c >= 32 && c < 64 ? 1u << (c - 32) : 0,
                                    c >= 64 ? 1u << (c - 64) : 0);
        if (!r.send(std::span<const uint8_t>(block).first(st::kSelectSize))) {
            r.view.messageBox(f.stopMessage);
            return false;
        }
        std::array<uint8_t, link::kCommandSize> read{st::ReadIo};
        if (!r.send(read)) {
            r.view.messageBox("SELFTEST_READ_IO write CMD error!");
            return false;
        }
        std::array<uint8_t, st::kReadSize> reply{};
        if (r.link.readReply(reply) < int(st::kReadSize)) {
            r.view.messageBox("SELFTEST_READ_IO Read error!");
            return false;
        }
        judgeChannel(r.table, test, c, reply);
        r.changed();
        // The step counter runs on across tests, up to 231.
        r.view.progress(++r.step, pinTestSteps());
    }
    return true;
}

// Steps 9 and 10: a supply shorted to ground on purpose must trip.
bool protection(Run& r, uint8_t supply, uint32_t mask, std::chrono::milliseconds wait, uint8_t bit,
                SummaryRow row) {
    // Drives the supply onto the masked pins, grounds the same pins, waits, then reads the error
    // info. Mask 7 covers pins 1..3 and mask 3 covers pins 1..2.
    if (!r.release()) return false;
    const auto on = r.select(supply, mask, 0, 0);
    const auto ground = r.select(st::SetGnd, mask, 0, 0);
    if (!r.send(std::span<const uint8_t>(on).first(st::kSelectSize)) || !r.send(ground)) return false;
    std::this_thread::sleep_for(wait);
    std::array<uint8_t, link::kCommandSize> ask{link::cmd::ReadErrorInfo};
    std::array<uint8_t, link::status::kSize> info{};
    if (!r.send(ask) || r.link.readReply(info) < int(link::status::kSize)) return false;
    // A trip needs both a non-zero over-current word and the given supply's bit in the supply
    // word.
    const bool tripped = le::get16(info, link::status::OverCurrent) != 0 && (le::get32(info, link::status::Supply) & bit);
    if (!tripped) r.table.pass = false;
    r.summary(row, tripped ? "v" : "x", !tripped);
    return true;
}

// The VCC image serves the voltages and the VCC and VPP tests, and the GND image serves the GND
// and IO tests. The order of steps follows from that.
bool body(Run& r) {
    if (!r.release()) return false;
    r.view.progress(0, pinTestSteps());
    if (!r.download(link::fixedalgo::SelfTestVcc)) return false;
    if (!readVoltages(r)) return false;
    if (!pinTest(r, PinTest::Vcc) || !pinTest(r, PinTest::Vpp)) return false;
    if (!r.download(link::fixedalgo::SelfTestGnd)) return false;
    if (!pinTest(r, PinTest::Gnd) || !pinTest(r, PinTest::Io)) return false;
    if (!protection(r, st::SetVcc, 7, r.t.vccProtection, link::status::SupplyVcc, SummaryRow::VccProtection))
        return false;
    return protection(r, st::SetVpp, 3, r.t.vppProtection, link::status::SupplyVpp, SummaryRow::VppProtection);
}

}  // namespace

bool runSelfCheck(link::Link* link, const std::filesystem::path& programFolder, SelfCheckTable& table,
                  SelfCheckView& view, int language, const SelfCheckTimeouts& timeouts) {
    // With no link the table rows keep their values; only the verdict is cleared.
    if (!link) {
        table.pass = false;
        view.beep();
        view.result(txt::Unavailable.pick(language), false);
        return false;
    }
    table.startRun();
    view.tableChanged(table);
    view.result(txt::Diagnosis.pick(language), true);
    Run r{*link, programFolder, table, view, language, timeouts};
    // A failed body clears the verdict but still goes on to the closing steps below.
    if (!body(r)) table.pass = false;
    // The programmer is left with the VCC image, released, whatever happened;
    // a programmer that is gone is not tried for ever.
    bool loaded = false;
    // At most closingAttempts downloads, stopping at the first that succeeds; if none succeeds,
    // the verdict fails.
    for (int i = 0; i < timeouts.closingAttempts && !loaded; ++i) loaded = r.download(link::fixedalgo::SelfTestVcc);
    if (!loaded) table.pass = false;
    (void)r.release();
    view.tableChanged(table);
    if (!table.pass) view.beep();
    view.result((table.pass ? txt::Normal : txt::Error).pick(language), table.pass);
    // Leaves the bar at its start, with pinTestSteps as its total.
    view.progress(0, pinTestSteps());
    return table.pass;
}

}  // namespace brenvo::maintenance
