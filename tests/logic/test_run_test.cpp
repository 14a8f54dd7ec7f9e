// TEST and Auto Find against the virtual programmer's simulated logic ICs.
#include "logic/test_run.h"

#include <gtest/gtest.h>

#include <map>

#include "link/packets.h"
#include "logic/texts.h"
#include "temp_home.h"
#include "vprog/chip_logic.h"
#include "vprog/virtual_transport.h"

namespace brenvo::logictest {
namespace {

namespace fs = std::filesystem;
using link::Millis;

// Cuts the Nth reply to a vector packet (counted from 1) to `keep` bytes.
class CuttingTransport : public vprog::VirtualTransport {
public:
    using VirtualTransport::VirtualTransport;
    // cutAt counts from 1, and seen_ is at least 1 when compared, so a cutAt of 0 never cuts. A
    // reply is cut only when it is longer than keep.
    size_t cutAt = 0, keep = 0;
    bool write(link::Pipe pipe, std::span<const uint8_t> bytes, Millis timeout) override {
        // Records the first byte of the latest write, the command, so that read can tell which
        // command a reply answers.
        last_ = bytes.empty() ? 0 : bytes[0];
        return VirtualTransport::write(pipe, bytes, timeout);
    }
    int read(link::Pipe pipe, std::span<uint8_t> buffer, Millis timeout) override {
        int n = VirtualTransport::read(pipe, buffer, timeout);
        // Because of short-circuiting, seen_ grows only for replies on ReplyIn that follow a
        // LogicVector command, so other traffic does not shift the count.
        if (pipe == link::Pipe::ReplyIn && last_ == link::cmd::LogicVector && ++seen_ == cutAt && n > int(keep))
            n = int(keep);
        return n;
    }

private:
    uint8_t last_ = 0;
    size_t seen_ = 0;
};

// rows keeps only the latest text per line, so a later pass overwrites an earlier one; findRows
// keeps every row in order.
struct Recorder : RunObserver {
    std::map<size_t, std::string> rows;
    std::vector<std::pair<std::string, std::string>> findRows;
    void row(size_t line, uint64_t, const std::string& text) override { rows[line] = text; }
    void findRow(const std::string& r, const std::string& item) override { findRows.emplace_back(r, item); }
};

// A virtual programmer behind the cutting transport, with the built-in list loaded from the build
// folder; a failed load aborts each test in SetUp.
class Tester : public ::testing::Test {
protected:
    std::shared_ptr<vprog::VirtualProgrammer> vp = std::make_shared<vprog::VirtualProgrammer>();
    std::shared_ptr<CuttingTransport> transport = std::make_shared<CuttingTransport>(vp, "virtual:1");
    link::Link link{transport, link::LinkTimeouts{Millis(200), Millis(200), Millis(200), Millis(0)}};
    RunOptions opts;
    link::RecordingReporter rep;
    Recorder obs;
    LogicList builtIn;

    void SetUp() override {
        opts.algorithmFolder = test::binDir() / "algoD";
        ListRead r = readList(test::binDir() / kBuiltInFile, txt::BuiltInCrc);
        ASSERT_TRUE(r.list) << r.error.message(1);
        builtIn = *r.list;
    }
    // Throws when the name is missing, which fails the calling test.
    const LogicItem& item(const std::string& name) const {
        for (const auto& i : builtIn.items)
            if (i.name == name) return i;
        throw std::runtime_error("no item " + name);
    }
    void insert(const std::string& part) {
        auto chip = vprog::makeLogicChip(part);
        ASSERT_TRUE(chip) << part;
        vp->insertChip(*chip);
    }
    // The chip in the socket is dereferenced, so a chip must be inserted before calling this.
    void change(const std::function<void(vprog::SocketChip&)>& f) {
        vp->withSocket([&](vprog::Socket& s) { f(*s.chip()); });
    }
    TestResult run(const LogicItem& it) { return runTest(link, it, opts, obs, rep); }
};

// Every built-in item whose function the virtual programmer simulates passes
// against it: the list's vectors agree with behaviour written apart from them.
TEST_F(Tester, EveryModelledBuiltInItemPasses) {
    // Items the virtual programmer cannot model are skipped. The counts guard against most of the
    // list passing only because it was skipped.
    size_t tested = 0;
    std::set<std::string> functions;
    for (const LogicItem& it : builtIn.items) {
        auto chip = vprog::makeLogicChip(it.name);
        if (!chip) continue;
        vp->insertChip(*chip);
        link::RecordingReporter quiet;
        // A separate reporter keeps the shared one free of the messages from many runs.
        TestResult t = runTest(link, it, opts, obs, quiet);
        EXPECT_TRUE(t.passed) << it.name << ": " << t.summary << "\n"
                              << (t.failures.empty() ? "" : failureText(t.failures[0], 1));
        ++tested;
        functions.insert(chip->logicFunction);
    }
    EXPECT_GE(functions.size(), 60u);
    EXPECT_GE(tested, 150u);
}

TEST_F(Tester, Good74HC00PassesBothPasses) {
    insert("74HC00");
    TestResult t = run(item("74HC00"));
    EXPECT_TRUE(t.passed);
    EXPECT_EQ(t.summary, "All Vector Testing Normal");
    EXPECT_EQ(t.summaryMask, 0u);
    for (const auto& r : t.rows) EXPECT_EQ(r, "Normal");
    EXPECT_TRUE(rep.contains("All Vector Testing Normal"));
    // Both images were loaded, the pull-down one last, and the socket was switched off.
    auto st = vp->state();
    EXPECT_EQ(st.algorithmName, "TestLgcDown.alg");
    EXPECT_EQ(st.commands.back(), link::cmd::EndTransaction);
}

TEST_F(Tester, OutputStuckHighFailsNamingPinAndLine) {
    insert("74HC00");
    // Pin 3 is held high whatever the inputs.
    change([](vprog::SocketChip& c) { c.stuckOutputs[3] = 1; });
    const LogicItem& it = item("74HC00");
    TestResult t = run(it);
    EXPECT_FALSE(t.passed);
    EXPECT_EQ(t.summary, "Vector Testing Failed");
    EXPECT_EQ(t.summaryMask, kLineFailed);
    ASSERT_FALSE(t.failures.empty());
    for (const PinFailure& f : t.failures) EXPECT_EQ(f.pin, 3u);
    // Pin 3 is expected low only when pins 1 and 2 are both high: the fourth line.
    EXPECT_EQ(t.failures[0].line, 3u);
    EXPECT_EQ(it.lines[3].code(3), uint8_t(Sym::OutL));
    // A line's mask combines kLineFailed with one bit per failing pin. The report numbers lines
    // from 1 with four digits, so index 3 prints as 0004, once for each pass.
    EXPECT_EQ(t.masks[3], kLineFailed | pinBit(3));
    EXPECT_EQ(t.rows[3], "Test Failed");
    EXPECT_EQ(t.rows[0], "Normal");
    EXPECT_TRUE(rep.contains("Line 0004 Test Failed: pin 3 expected L, read high (pull-up pass)"));
    EXPECT_TRUE(rep.contains("Line 0004 Test Failed: pin 3 expected L, read high (pull-down pass)"));
}

TEST_F(Tester, AWrongVectorInTheListFails) {
    insert("74HC00");
    LogicItem wrong = item("74HC00");
    wrong.lines[0].set(6, Sym::OutL);  // the second gate's output is high for inputs 0 0
    TestResult t = run(wrong);
    EXPECT_FALSE(t.passed);
    EXPECT_EQ(t.masks[0], kLineFailed | pinBit(6));
}

TEST_F(Tester, FloatingOutputPassesThePullUpAndFailsThePullDown) {
    // A dead gate: its output follows the pulls. "H" fails only in the
    // pull-down pass and "L" in both; the marks of both passes add up.
    insert("74HC00");
    change([](vprog::SocketChip& c) { c.deadOutputs.insert(11); });
    const LogicItem& it = item("74HC00");
    TestResult t = run(it);
    EXPECT_FALSE(t.passed);
    for (const PinFailure& f : t.failures) {
        EXPECT_EQ(f.pin, 11u);
        // A failure on an H line must come from the pull-down pass, where the floating output
        // reads low.
        if (it.lines[f.line].code(11) == uint8_t(Sym::OutH)) {
            EXPECT_TRUE(f.pullDown);
        }
    }
    // Every line of pin 11 fails in at least one pass, and masks merge both passes, so each line
    // has the same mask.
    for (size_t i = 0; i < it.lines.size(); ++i) EXPECT_EQ(t.masks[i], kLineFailed | pinBit(11)) << i;
}

TEST_F(Tester, CountersAndShiftRegistersPassTheirSequences) {
    // Each insert puts the next part in the socket before its own run.
    for (const char* name : {"CD4017", "74HC595", "74HC161", "74HC393", "CD4040", "74HC164"}) {
        insert(name);
        TestResult t = run(item(name));
        EXPECT_TRUE(t.passed) << name << (t.failures.empty() ? "" : failureText(t.failures[0], 1));
    }
    // A counter whose clock input is dead never leaves its reset state.
    insert("CD4017");
    change([](vprog::SocketChip& c) { c.stuckOutputs[2] = 0; });  // Q1 stuck low
    TestResult t = run(item("CD4017"));
    EXPECT_FALSE(t.passed);
    // The first failure is on pin 2 at line index 1, the second line of the sequence.
    EXPECT_EQ(t.failures[0].pin, 2u);
    EXPECT_EQ(t.failures[0].line, 1u);
}

TEST_F(Tester, ShortReplyEndsTheRunAsALinkError) {
    insert("74HC00");
    transport->cutAt = 3;
    transport->keep = 7;
    const LogicItem& it = item("74HC00");
    TestResult t = run(it);
    EXPECT_TRUE(t.linkError);
    EXPECT_FALSE(t.passed);
    EXPECT_EQ(t.summary, "USB write or Read Error");
    EXPECT_EQ(t.summaryMask, kLineFailed);
    EXPECT_EQ(t.rows[1], "Normal");
    for (size_t i = 2; i < t.rows.size(); ++i) EXPECT_TRUE(t.rows[i].empty()) << i;
    EXPECT_EQ(vp->state().algorithmName, "TestLgcPull.alg");  // no pull-down pass
    EXPECT_EQ(vp->state().commands.back(), link::cmd::EndTransaction);
}

TEST_F(Tester, ReplyWithoutEveryPinsLevelIsALinkError) {
    // 8 bytes carry the status but no level: those pins must not read as low.
    insert("74HC00");
    // The very first vector reply is cut to 8 bytes.
    transport->cutAt = 1;
    transport->keep = 8;
    TestResult t = run(item("74HC00"));
    EXPECT_TRUE(t.linkError);
}

TEST_F(Tester, ReversedChipTripsTheSupply) {
    insert("74HC00");
    change([](vprog::SocketChip& c) { c.reversed = true; });
    TestResult t = run(item("74HC00"));
    EXPECT_TRUE(t.overCurrent);
    EXPECT_EQ(t.summary, "Test Failed: over Current Protection");
    // Over-current stops the run before the first line records any result.
    EXPECT_TRUE(t.rows[0].empty());
}

// With the image refused, the run reports a failed download and still ends the transaction.
TEST_F(Tester, RefusedImageIsNoPass) {
    insert("74HC00");
    auto f = vp->faults();
    f.refuseAlgorithm = true;
    vp->setFaults(f);
    TestResult t = run(item("74HC00"));
    EXPECT_TRUE(t.downloadFailed);
    EXPECT_FALSE(t.passed);
    EXPECT_EQ(vp->state().commands.back(), link::cmd::EndTransaction);
}

TEST_F(Tester, StopEndsTheRun) {
    insert("74HC00");
    // The stop flag is already set when the run starts.
    std::atomic<bool> stop{true};
    opts.stop = &stop;
    TestResult t = run(item("74HC00"));
    EXPECT_TRUE(t.stopped);
    EXPECT_FALSE(t.passed);
    EXPECT_EQ(vp->state().commands.back(), link::cmd::EndTransaction);
}

TEST_F(Tester, SupplyOutsideThePartsRangeLeavesItDead) {
    insert("74LS00");
    LogicItem low = item("74LS00");
    low.supply = 1;  // 3.3 V: an LS part does not work
    EXPECT_FALSE(run(low).passed);
    insert("74HC00");
    LogicItem hc = item("74HC00");
    hc.supply = 1;  // 3.3 V suits HC
    EXPECT_TRUE(run(hc).passed);
}

// Only the built-in list is filled; the user list stays empty unless a test adds items.
class Finder : public Tester {
protected:
    Lists lists() const {
        Lists l;
        l.builtIn = builtIn;
        return l;
    }
    // With no pin count given, autoFind takes it from the socket, 14 for the 74HC04.
    FindResult find(std::optional<unsigned> pins = std::nullopt) {
        return autoFind(link, lists(), pins, opts, obs, rep);
    }
};

TEST_F(Finder, UnmarkedHexInverterIsFound) {
    insert("74HC04");
    FindResult f = find();
    EXPECT_EQ(f.pins, 14u);
    EXPECT_FALSE(f.linkError);
    // Matching goes by behaviour, so every item with the same function matches whatever its
    // family.
    auto has = [&](const std::string& n) { return std::find(f.matches.begin(), f.matches.end(), n) != f.matches.end(); };
    EXPECT_TRUE(has("74HC04"));
    EXPECT_TRUE(has("74LS04"));  // the same function
    EXPECT_FALSE(has("74HC00"));
    EXPECT_FALSE(has("74HC08"));
    ASSERT_FALSE(f.closing.empty());
    // The last closing line carries the number of matches.
    EXPECT_EQ(f.closing.back(), "Found " + std::to_string(f.matches.size()) + " logic chips matched");
    EXPECT_EQ(obs.findRows.front().first, "logic matched");
    // Only the pull-up image ran, once.
    EXPECT_EQ(vp->state().algorithmsAccepted, 1u);
}

// The user item has the same vectors as 74HC04, so it matches. It comes last among the matches and
// carries the USER- prefix.
TEST_F(Finder, UserChipsAreNamedAsSuch) {
    insert("74HC04");
    Lists l = lists();
    LogicItem mine = item("74HC04");
    mine.name = "MY04";
    l.user.items.push_back(mine);
    FindResult f = autoFind(link, l, std::nullopt, opts, obs, rep);
    EXPECT_EQ(f.matches.back(), "USER-MY04");
}

// With nothing in the socket, no pin count is found, no entry is tried and a single closing line
// is given.
TEST_F(Finder, EmptySocketTestsNothing) {
    FindResult f = find();
    EXPECT_EQ(f.pins, 0u);
    EXPECT_EQ(f.tried, 0u);
    EXPECT_EQ(f.closing, (std::vector<std::string>{"None chip one the socket"}));
}

TEST_F(Finder, ReversedChipIsNotRecognised) {
    insert("74HC04");
    change([](vprog::SocketChip& c) { c.reversed = true; });
    FindResult f = find();
    EXPECT_TRUE(f.matches.empty());
    EXPECT_FALSE(f.linkError);
    // Over-current on one entry does not end the search; the three closing lines are given when
    // nothing matches.
    EXPECT_GT(f.tried, 1u);  // over-current moves on to the next entry
    EXPECT_EQ(f.closing, (std::vector<std::string>{"Chips not in the list are not recognized",
                                                   "1.Check that the chip is put in the correct position?",
                                                   "2.Is the chip pin in good contact?"}));
}

TEST_F(Finder, LinkErrorStopsTheSearch) {
    insert("74HC04");
    // The second vector reply is cut to 3 bytes. The link error ends the search with one closing
    // line instead of the not-recognised advice.
    transport->cutAt = 2;
    transport->keep = 3;
    FindResult f = find();
    EXPECT_TRUE(f.linkError);
    EXPECT_EQ(f.closing, (std::vector<std::string>{"unkown Error when testing"}));
}

TEST(PinCount, FromTheContactMap) {
    struct Case {
        uint64_t map;
        unsigned pins;
    };
    // bottom(n) sets n/2 bits just below bit 24 and n/2 from bit 24 upward; for 14 that is bits 17
    // to 23 and 24 to 30. With bit 17 cleared, bit 30 still lies seven contacts out, and 14 is
    // expected. A lone bit 23 gives 2, and bit 0, 24 contacts out, gives 48.
    auto bottom = [](unsigned n) {
        uint64_t m = 0;
        for (unsigned p = 1; p <= n / 2; ++p) m |= uint64_t(1) << (24 - n / 2 + p - 1);
        for (unsigned j = 1; j <= n / 2; ++j) m |= uint64_t(1) << (24 + j - 1);
        return m;
    };
    const Case cases[] = {
        {0, 0}, {bottom(14), 14}, {bottom(48), 48}, {bottom(8), 8},
        {uint64_t(1) << 23, 2},          // only the contact at the left row's end
        {uint64_t(1) << 0, 48},          // a pin at the lever end counts the whole row
        {bottom(14) & ~(uint64_t(1) << 17), 14},  // a pin without contact in the middle
    };
    for (const Case& c : cases) EXPECT_EQ(pinsFromZifMap(c.map), c.pins) << std::hex << c.map;
}

}  // namespace
}  // namespace brenvo::logictest
