// The self-check: how one channel's reply is judged, and whole runs against
// a virtual programmer with a dead driver or two shorted pins.
#include <array>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/le.h"
#include "common/paths.h"
#include "link/programmers.h"
#include "link/self_test.h"
#include "maintenance/self_check.h"
#include "temp_home.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using maintenance::PinTest;

namespace {

// A READ_IO reply with the given pins' bits set (all others clear), or with
// every bit set but those.
std::array<uint8_t, 40> reply(std::initializer_list<int> pins, bool invert = false) {
    // Builds a 40-byte reply whose pin bits are three 32-bit words at offsets 16, 20 and 24; the
    // third word holds only 12 pins, 76 pins in all.
    std::array<uint8_t, 40> r{};
    // Inverted replies start with every pin bit set, only the low 12 bits in the third word.
    uint32_t w[3] = {invert ? ~0u : 0u, invert ? ~0u : 0u, invert ? 0xFFFu : 0u};
    // XOR toggles each listed pin, setting it in a plain reply and clearing it in an inverted one;
    // pin 50 is bit 18 of the second word.
    for (int p : pins) w[p / 32] ^= 1u << (p % 32);
    le::put32(r, 16, w[0]);
    le::put32(r, 20, w[1]);
    le::put32(r, 24, w[2]);
    return r;
}

TEST(SelfCheckJudge, ADrivenPinThatAnotherFollowsIsAShort) {
    maintenance::SelfCheckTable t;
    // Driving channel 4 high while pin 8 also reads high: the driven pin passes, but pin 8 is
    // reported as a short, labelled 9.
    maintenance::judgeChannel(t, PinTest::Vcc, 4, reply({4, 8}));
    EXPECT_EQ(t.rows[4].test[0].text, "v");
    EXPECT_FALSE(t.rows[4].test[0].failed);
    EXPECT_EQ(t.rows[4].shorts.text, "--VCC- -9");
    EXPECT_TRUE(t.rows[4].shorts.failed);
    EXPECT_FALSE(t.pass);
    // The same pin short in another test: both tags, in test order.
    maintenance::judgeChannel(t, PinTest::Gnd, 4, reply({4, 50}, true));
    EXPECT_EQ(t.rows[4].shorts.text, "--VCC- -9-GND- -J3");
}

TEST(SelfCheckJudge, ChannelsBeyondTheZifPinsJudgeTheirOwnPins) {
    struct Case {
        PinTest test;
        int channel;
        int pin;
    } cases[] = {{PinTest::Vcc, 48, 51}, {PinTest::Vcc, 51, 71}, {PinTest::Vpp, 49, 73},
                 {PinTest::Gnd, 48, 58}, {PinTest::Gnd, 52, 75}, {PinTest::Io, 60, 60}};
    for (const auto& c : cases) {
        maintenance::SelfCheckTable t;
        const bool high = c.test == PinTest::Vcc || c.test == PinTest::Vpp;
        maintenance::judgeChannel(t, c.test, c.channel, high ? reply({c.pin}) : reply({c.pin}, true));
        EXPECT_EQ(t.rows[size_t(c.pin)].test[size_t(c.test)].text, "v") << c.channel;
        EXPECT_TRUE(t.pass) << c.channel;
        // When the channel drives another pin, the row with the channel's own number stays
        // unchecked.
        if (c.pin != c.channel) {
            EXPECT_EQ(t.rows[size_t(c.channel)].test[size_t(c.test)].text, "-") << c.channel;
        }
    }
    // The four tests have 52, 50, 53 and 76 channels, 231 steps in all, the same total the whole
    // run reports to its progress bar.
    EXPECT_EQ(maintenance::pinTestSteps(), 52 + 50 + 53 + 76);
    // VPP has no channel 50, so it maps to no pin.
    EXPECT_EQ(maintenance::channelPin(PinTest::Vpp, 50), -1);
}

TEST(SelfCheckJudge, CellTexts) {
    struct Case {
        PinTest test;
        int channel;
        uint8_t statusByte;
        uint16_t statusWord;
        bool drivenOk;
        std::string text;
        bool failed;
    } cases[] = {
        {PinTest::Io, 48, 0, 0, true, "G", false},    // J1
        {PinTest::Io, 62, 0, 0, true, "G", false},    // J15
        {PinTest::Io, 49, 0, 0, true, "v", false},
        {PinTest::Vcc, 3, 0, 0, false, "x", true},
        {PinTest::Vcc, 3, 7, 0, true, "7", true},
        {PinTest::Vcc, 3, 0, 300, true, "300", true},
        {PinTest::Vpp, 3, 2, 0, true, "\u25B2", true},
        {PinTest::Vpp, 3, 0, 1, true, "F", true},
        {PinTest::Gnd, 3, 9, 0, true, "9", true},
        {PinTest::Gnd, 3, 0, 4, true, "F", true},
        {PinTest::Io, 3, 1, 0, true, "\u25B2", true},
    };
    for (const auto& c : cases) {
        maintenance::SelfCheckTable t;
        const bool high = c.test == PinTest::Vcc || c.test == PinTest::Vpp;
        const int pin = maintenance::channelPin(c.test, c.channel);
        // For VCC and VPP a driven pin reads as its bit set, otherwise all bits clear; the next
        // line overrides this for GND and IO, where a driven pin reads as its bit cleared among
        // all others set.
        auto r = c.drivenOk == high ? reply({pin}) : reply({}, false);
        if (!high) r = c.drivenOk ? reply({pin}, true) : reply({}, true);
        // The status byte sits at offset 1 and the status word at offset 2 of the reply.
        r[1] = c.statusByte;
        le::put16(r, 2, c.statusWord);
        maintenance::judgeChannel(t, c.test, c.channel, r);
        const auto& cell = t.rows[size_t(pin)].test[size_t(c.test)];
        EXPECT_EQ(cell.text, c.text) << int(c.test) << "/" << c.channel;
        EXPECT_EQ(cell.failed, c.failed) << c.text;
        // A channel that was not checked, or failed, is no pass.
        EXPECT_EQ(t.pass, !c.failed) << c.text;
    }
}

// --- whole runs ------------------------------------------------------------------

struct Rig {
    vprog::VirtualPool pool{1};
    link::ProgrammerTable table;
    maintenance::SelfCheckTable result;
    maintenance::SelfCheckTimeouts t;
    struct View : maintenance::SelfCheckView {
        std::string text;
        int maxStep = 0, total = 0;
        void progress(int done, int all) override {
            maxStep = std::max(maxStep, done);
            total = all;
        }
        void result(const std::string& r, bool) override { text = r; }
    } view;

    // Protection waits are zeroed so runs are quick; the optional hook edits the virtual
    // programmer's faults before the table enumerates it.
    explicit Rig(const std::function<void(vprog::Faults&)>& fault = {}) {
        t.vccProtection = t.vppProtection = std::chrono::milliseconds(0);
        auto f = pool.programmer(0)->faults();
        if (fault) fault(f);
        pool.programmer(0)->setFaults(f);
        link::RecordingReporter rep;
        table.enumerate(pool, rep);
    }
    // Runs the check on the table's first link, using the program folder for its test images.
    bool run() { return maintenance::runSelfCheck(table.link(0).get(), programFolder(), result, view, 1, t); }
    // Lists every failed cell as pin label plus column name in pin order, then a SHORT entry for
    // pins with a failed short cell.
    std::vector<std::string> failedCells() const {
        std::vector<std::string> v;
        static const char* kCols[] = {"VCC", "VPP", "GND", "IO"};
        for (int p = 0; p < maintenance::kPins; ++p) {
            for (int c = 0; c < 4; ++c)
                if (result.rows[size_t(p)].test[size_t(c)].failed) v.push_back(maintenance::pinLabel(p) + kCols[c]);
            if (result.rows[size_t(p)].shorts.failed) v.push_back(maintenance::pinLabel(p) + "SHORT");
        }
        return v;
    }
};

TEST(SelfCheckRun, AHealthyProgrammerIsNormal) {
    Rig rig;
    ASSERT_TRUE(rig.run()) << ::testing::PrintToString(rig.failedCells());
    EXPECT_EQ(rig.view.text, "Normal");
    EXPECT_TRUE(rig.failedCells().empty());
    EXPECT_EQ(rig.result.rows[16].test[0].text, "v");
    EXPECT_EQ(rig.result.rows[48].test[3].text, "G");
    EXPECT_EQ(rig.result.rows[49].test[0].text, "-");  // J2 has no VCC driver
    EXPECT_EQ(rig.result.summary[0].text, "5.012");   // POW(4.5V-5.5V):
    EXPECT_EQ(rig.result.summary[3].text, "12.050");  // VPP  12V:
    EXPECT_EQ(rig.result.summary[4].text, "v");       // VCC Imax PROT:
    EXPECT_EQ(rig.result.summary[5].text, "v");
    // The bar reaches its end: every channel of the four tests is one step.
    EXPECT_EQ(rig.view.maxStep, 231);
    EXPECT_EQ(rig.view.total, 231);
    // The programmer is left with the VCC image.
    EXPECT_EQ(rig.pool.programmer(0)->state().algorithmName, "TestVcc.alg");
}

TEST(SelfCheckRun, ADeadDriverIsNamedByItsPin) {
    // The dead driver at index 16 fails all four tests of ZIF pin 17.
    Rig rig([](vprog::Faults& f) { f.deadDriver = 16; });  // ZIF pin 17
    EXPECT_FALSE(rig.run());
    EXPECT_EQ(rig.view.text, "Error");
    EXPECT_EQ(rig.failedCells(), (std::vector<std::string>{"17VCC", "17VPP", "17GND", "17IO"}));
}

TEST(SelfCheckRun, TwoShortedPinsAreNamedByEachOther) {
    Rig rig([](vprog::Faults& f) { f.shortedPins = vprog::Faults::PinPair{4, 50}; });  // pin 5 and J3
    EXPECT_FALSE(rig.run());
    // Pin 5 reports J3 under each of its four tests, while J3, driven only as an IO line, reports
    // pin 5 once.
    EXPECT_EQ(rig.result.rows[4].shorts.text, "--VCC- -J3-VPP- -J3-GND- -J3IO -J3");
    EXPECT_EQ(rig.result.rows[50].shorts.text, "-IO -5");  // J3 has a driver only as an IO line
    EXPECT_EQ(rig.failedCells(), (std::vector<std::string>{"5SHORT", "J3SHORT"}));
}

TEST(SelfCheckRun, WithoutAProgrammerNothingIsSent) {
    Rig rig;
    maintenance::SelfCheckTable table;
    // A null link is refused before anything is sent.
    EXPECT_FALSE(maintenance::runSelfCheck(nullptr, programFolder(), table, rig.view, 1, rig.t));
    EXPECT_EQ(rig.view.text, "Programmer Device is unavailable or Error!");
    // At most one command is recorded, the identify sent when the table listed the programmer.
    EXPECT_TRUE(rig.pool.programmer(0)->state().commands.size() <= 1);  // the listing's identify only
}

TEST(CliSelfCheck, NamesTheDeadDriverAndTheShort) {
    auto r = test::runCommand((test::binDir() / "brenvo-cli").string() +
                              " self-check --virtual --fault driver:17 --fault short:5,J3 --json 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    // The JSON is parsed from its first brace because the merged output may carry other text
    // before it.
    auto j = nlohmann::json::parse(r.out.substr(r.out.find('{')));
    EXPECT_EQ(j["result"], "Error");
    std::vector<std::string> failedPins;
    for (const auto& p : j["pins"])
        if (!p["failed"].empty()) failedPins.push_back(p["pin"]);
    // Pins with failed cells are listed in pin order, ZIF pins before J pins.
    EXPECT_EQ(failedPins, (std::vector<std::string>{"5", "17", "J3"}));
    EXPECT_EQ(j["pins"][16]["vcc"], "x");
    // The same command without faults reports Normal and exits with status 0.
    auto ok = test::runCommand((test::binDir() / "brenvo-cli").string() + " self-check --virtual 2>&1");
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("Diagnosis Result: Normal"), std::string::npos) << ok.out;
}

}  // namespace
