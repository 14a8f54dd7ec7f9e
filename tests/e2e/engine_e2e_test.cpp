// Chip operations end to end: the engine's worker against a virtual
// programmer holding a simulated part, chosen from the catalogue as the
// main view chooses it.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "app/main_view.h"
#include "app/operation_setup.h"
#include "app/virtual_chip.h"
#include "buffers/checksum.h"
#include "catalog/catalog_library.h"
#include "common/paths.h"
#include "config_editors/config_page.h"
#include "engine/worker.h"
#include "link/programmers.h"
#include "temp_home.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using engine::OperationCode;

namespace {

// What the front end was told, in order.
struct RecordingView : engine::OperationView {
    // Every status text with its failed flag, in the order the worker sent them.
    std::vector<std::pair<std::string, bool>> statuses;
    // The tests expect exactly one finished call per run, whether it succeeds or fails.
    int finishedCalls = 0;
    // An optional hook called on each progress report, letting a test act mid-run; the stop test
    // sets cancel from it.
    std::function<void(uint64_t, uint64_t)> onProgress;
    void status(const std::string& s, bool failed) override { statuses.emplace_back(s, failed); }
    void progress(uint64_t done, uint64_t total) override {
        if (onProgress) onProgress(done, total);
    }
    void finished(const engine::OperationResult&) override { ++finishedCalls; }
};

link::DiscoveryTimeouts quick() {
    // Zero settle times, and 400 ms for command, reply and packet waits, keep discovery and the
    // fault runs short against a virtual programmer.
    link::DiscoveryTimeouts t;
    t.arrivalSettle = t.listingSettle = link::Millis{0};
    t.link.command = t.link.reply = t.link.packet = link::Millis{400};
    t.link.beginSettle = link::Millis{0};
    return t;
}

catalog::CatalogLibrary& catalogue() {
    // Loaded once on first use and never freed, so every Rig in the process shares one catalogue.
    // The load status is not checked here; a failed load shows up as Rig finding no chip.
    static catalog::CatalogLibrary* lib = [] {
        auto* l = new catalog::CatalogLibrary;
        l->loadDefault();
        return l;
    }();
    return *lib;
}

// One programmer, one chip in its socket, the main view with that chip selected.
struct Rig {
    explicit Rig(const std::string& name, const std::function<void(catalog::ChipRecord&)>& edit = {})
        : pool(1), table(quick()), view(userFolder(), programFolder()) {
        auto refs = catalogue().findByName(name, catalog::mask::VexloD);
        // An unknown name throws from the constructor, which fails the test that made the Rig.
        if (refs.empty()) throw std::runtime_error("no chip " + name);
        // A record the catalogue does not have starts from one it has.
        catalog::ChipRecord record = *catalogue().chip(refs[0]);
        // edit changes the record before it is applied; the tests use it to build records of
        // families the catalogue lacks.
        if (edit) edit(record);
        auto applied = view.applyChip(record, true);
        if (!applied.applied) throw std::runtime_error(applied.error);
        std::string error;
        // Puts a simulated part for the applied chip into the programmer's socket. The error text
        // is not checked.
        app::insertVirtualChip(*vp(), view.chip(), {}, error);
        link::RecordingReporter rep;
        // Discovery must find exactly the one virtual programmer.
        if (table.enumerate(pool, rep) != 1) throw std::runtime_error("no programmer");
    }
    std::shared_ptr<vprog::VirtualProgrammer> vp() { return pool.programmer(0); }
    const catalog::ChipRecord& chip() const { return view.chip(); }
    // The view's own code and data buffers. Writing through these spans sets what the next run
    // programs or compares.
    std::span<uint8_t> code() { return view.buffers().area(buffers::BufferKind::Code); }
    std::span<uint8_t> data() { return view.buffers().area(buffers::BufferKind::Data); }

    engine::OperationResult run(OperationCode op, const std::function<void(engine::OperationSetup&)>& tweak = {}) {
        engine::RememberedAreas remembered;
        // The setup is built the way the main view builds it: remembered areas reset for the chip,
        // then the area boxes for this operation, then programmer slot 0.
        remembered.resetForChip(chip());
        auto boxes = engine::areaBoxes(chip(), op, remembered, false, false, 1);
        engine::ProgrammerRef p{table.link(0), table.slot(0).info, "Ostrel VexloD"};
        auto setup = app::makeSetup(view, op, boxes, p, programFolder(), false);
        // A 20 ms stop poll keeps runs that are stopped or faulted short.
        setup.timeouts.stopPoll = engine::Millis{20};
        // tweak runs last, so it can override anything makeSetup chose.
        if (tweak) tweak(setup);
        // The log and the recording view are fresh for every run, so logged, count and view_ see
        // only the latest run. flags is not reset, so a cancel set earlier would carry over.
        log.clear();
        view_ = RecordingView{};
        view_.onProgress = onProgress;
        return engine::runOperation(setup, log, view_, flags);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        for (const auto& l : log.lines()) v.push_back(l.text);
        return v;
    }
    bool logged(const std::string& text) const { return log.contains(text); }
    // Counts the log lines that contain text as a substring.
    size_t count(const std::string& text) const {
        auto v = lines();
        return size_t(std::count_if(v.begin(), v.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    uint8_t chipByte(uint64_t address) {
        // Reads one byte straight from the simulated part's code array, without the link. The
        // socket is assumed to hold a part.
        return vp()->withSocket([&](vprog::Socket& s) {
            uint8_t b = 0;
            s.chip()->code.read(address, std::span<uint8_t>(&b, 1));
            return b;
        });
    }
    void pokeChip(uint64_t address, uint8_t value) {
        // Changes the simulated part directly, as if the part had changed behind the program's
        // back.
        vp()->withSocket([&](vprog::Socket& s) { s.chip()->code.write(address, std::span<const uint8_t>(&value, 1)); });
    }
    bool sentEndTransaction() const {
        // Searches the programmer's whole command history, so it counts EndTransaction from any
        // earlier run of this Rig too.
        auto c = pool.programmer(0)->state().commands;
        return std::find(c.begin(), c.end(), link::cmd::EndTransaction) != c.end();
    }

    vprog::VirtualPool pool;
    link::ProgrammerTable table;
    app::MainView view;
    engine::OperationLog log;
    engine::RunFlags flags;
    RecordingView view_;
    std::function<void(uint64_t, uint64_t)> onProgress;
};

void fillPattern(std::span<uint8_t> b, unsigned seed) {
    // The same seed gives the same bytes, each the low 8 bits of one mt19937 draw.
    std::mt19937 g(seed);
    for (auto& x : b) x = uint8_t(g());
}

// --- program, read back, verify --------------------------------------------------------

struct RoundTrip {
    const char* chip;
};
class ProgramReadVerify : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ProgramReadVerify, ImageComesBackAndVerifies) {
    Rig rig(GetParam().chip);
    fillPattern(rig.code(), 7);
    fillPattern(rig.data(), 8);
    // Lock bytes left unprogrammed, or the part would read back scrambled.
    auto config = rig.view.buffers().buffer(buffers::BufferKind::Config);
    std::fill(config.begin() + 64, config.begin() + 96, 0xFF);
    std::vector<uint8_t> code(rig.code().begin(), rig.code().end()), data(rig.data().begin(), rig.data().end());
    // The expected checksum is the 32-bit sum over data, carried on over code as its starting
    // value.
    const uint32_t sum = buffers::sum32(code, buffers::sum32(data));

    auto p = rig.run(OperationCode::Program);
    ASSERT_TRUE(p.ok) << p.message << "\n" << ::testing::PrintToString(rig.lines());
    EXPECT_TRUE(rig.logged("Chip Programming Finished!"));
    EXPECT_EQ(p.checksum, sum);
    EXPECT_EQ(rig.view_.finishedCalls, 1);
    EXPECT_TRUE(rig.sentEndTransaction());

    // Both buffers are zeroed, so only the read can bring the random image back.
    std::fill(rig.code().begin(), rig.code().end(), 0);
    std::fill(rig.data().begin(), rig.data().end(), 0);
    auto r = rig.run(OperationCode::Read);
    ASSERT_TRUE(r.ok) << r.message << "\n" << ::testing::PrintToString(rig.lines());
    // Returns the index of the first byte where the two spans differ, or a.size() when they match;
    // b must be at least as long as a.
    auto firstDiff = [](std::span<const uint8_t> a, std::span<const uint8_t> b) {
        return size_t(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
    };
    EXPECT_EQ(firstDiff(code, rig.code()), code.size()) << ::testing::PrintToString(rig.lines());
    EXPECT_EQ(firstDiff(data, rig.data()), data.size());
    EXPECT_TRUE(rig.logged("Read and Verify SUCCESSFUL!"));

    auto v = rig.run(OperationCode::Verify);
    ASSERT_TRUE(v.ok) << v.message;
    // The run's last status must be the success text with failed set to false.
    EXPECT_EQ(rig.view_.statuses.back(), std::make_pair(std::string("Verify SUCCESSFUL!"), false));
    EXPECT_FALSE(rig.logged("Verify SUCCESSFUL!"));  // the status line only
}

// One part of each memory family the catalogue holds, each through the same program, read and
// verify path.
INSTANTIATE_TEST_SUITE_P(Families, ProgramReadVerify,
                         ::testing::Values(RoundTrip{"W25Q80DV@SOIC8"}, RoundTrip{"AM27C256@DIP28"},
                                           RoundTrip{"AT24C256@DIP8"}, RoundTrip{"AT93C46(x16)@DIP8"},
                                           RoundTrip{"AM29F040B@DIP32"}, RoundTrip{"AT28C256@DIP28"},
                                           RoundTrip{"ATmega8@DIP28"}));

// --- verify and blank check report what differs --------------------------------------------

TEST(EngineE2E, VerifyListsDifferencesWithAddressAndBothValues) {
    Rig rig("AT28C256@DIP28");
    std::fill(rig.code().begin(), rig.code().end(), 0xA5);
    ASSERT_TRUE(rig.run(OperationCode::Program).ok);

    // A single changed byte. The report gives the address as 8 hex digits and then both values.
    rig.pokeChip(0x1005, 0x5A);
    auto one = rig.run(OperationCode::Verify);
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.message, "Error when verify FLASH!");
    EXPECT_TRUE(rig.logged("  ERROR at Address :00001005  Buffer data:0xA5  Chip data:0x5A  "));
    EXPECT_TRUE(rig.logged("Verify Error Counter: 1"));
    // The differing address is also highlighted in the buffer's marks.
    EXPECT_TRUE(rig.view.buffers().markOf(buffers::BufferKind::Code, 0x1005) & buffers::mark::Highlighted);
    EXPECT_TRUE(rig.view_.statuses.back().second);  // red

    // 69 more bytes go from 0xA5 to 0, making 70 differences with 0x1005. The log lists 63 address
    // lines and one "ERROR Counter>64" line, but the final counter reports all 70.
    for (uint64_t a = 0x2000; a < 0x2000 + 69; ++a) rig.pokeChip(a, 0);
    auto many = rig.run(OperationCode::Verify);
    EXPECT_FALSE(many.ok);
    EXPECT_EQ(rig.count("ERROR at Address"), 63u);
    EXPECT_EQ(rig.count("ERROR Counter>64 "), 1u);
    EXPECT_TRUE(rig.logged("Verify Error Counter: 70"));
}

// The hex view frames what a Verify found different and nothing else: the
// marks of an earlier Verify go, also beyond where a broken one stopped, and
// the user's own changed marks stay.
TEST(EngineE2E, VerifyMarksOnlyWhatItFoundDifferent) {
    using buffers::BufferKind;
    namespace mark = buffers::mark;
    Rig rig("AT28C256@DIP28");
    auto& set = rig.view.buffers();
    std::fill(rig.code().begin(), rig.code().end(), 0xA5);
    ASSERT_TRUE(rig.run(OperationCode::Program).ok);
    rig.pokeChip(0x7000, 0x00);
    ASSERT_FALSE(rig.run(OperationCode::Verify).ok);
    // The first verify highlights 0x7000.
    ASSERT_TRUE(set.markOf(BufferKind::Code, 0x7000) & mark::Highlighted);

    // 0x7000 is put right again, 0x0010 is spoiled, and 0x0020 is marked Changed the way a user
    // edit would mark it.
    rig.pokeChip(0x7000, 0xA5);
    rig.pokeChip(0x0010, 0x00);
    set.setMark(BufferKind::Code, 0x0020, mark::Changed);
    auto f = rig.vp()->faults();
    f.dropPacket = 3;  // the Verify stops long before 0x7000
    rig.vp()->setFaults(f);
    ASSERT_FALSE(rig.run(OperationCode::Verify).ok);
    // Only 0x0010 may be highlighted. The mark at 0x7000 must be gone even though the broken run
    // never reached that address.
    for (size_t a = 0; a < rig.code().size(); ++a)
        ASSERT_EQ(bool(set.markOf(BufferKind::Code, a) & mark::Highlighted), a == 0x0010) << a;
    // The user's mark is still exactly Changed, with no highlight added.
    EXPECT_EQ(set.markOf(BufferKind::Code, 0x0020), mark::Changed);
}

TEST(EngineE2E, BlankCheckCountsEveryNonBlankByte) {
    Rig rig("AM29F040B@DIP32");
    auto fresh = rig.run(OperationCode::BlankCheck);
    EXPECT_TRUE(fresh.ok) << fresh.message;
    EXPECT_TRUE(rig.logged("Check blank SUCCESSFUL!"));
    // Three blank bytes are zeroed, one of them at 0x7FFFF; all three must be counted.
    for (uint64_t a : {0x10, 0x11, 0x7FFFF}) rig.pokeChip(a, 0x00);
    auto dirty = rig.run(OperationCode::BlankCheck);
    EXPECT_FALSE(dirty.ok);
    EXPECT_EQ(dirty.message, "Chip not empty, check completed!");
    EXPECT_TRUE(rig.logged("  Data at Address :00000010  data::0x00"));
    EXPECT_TRUE(rig.logged("Number of non empty positions: 3"));
}

// --- faults ----------------------------------------------------------------------------

struct ReadFault {
    // name labels the test instance, inject sets the fault, message is the run's expected result
    // text, and line is text the log must hold.
    const char* name;
    std::function<void(vprog::Faults&)> inject;
    const char* message;
    const char* line;  // a line the log must hold
};
class ReadFaults : public ::testing::TestWithParam<ReadFault> {};

TEST_P(ReadFaults, EndWithTheirMessageAndLeaveTheBufferAlone) {
    Rig rig("AT28C256@DIP28");
    // The buffer starts as 0x3C everywhere, so any byte the failed read let through would show.
    std::fill(rig.code().begin(), rig.code().end(), 0x3C);
    auto f = rig.vp()->faults();
    GetParam().inject(f);
    rig.vp()->setFaults(f);
    auto r = rig.run(OperationCode::Read);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, GetParam().message);
    EXPECT_TRUE(rig.logged(GetParam().line)) << ::testing::PrintToString(rig.lines());
    EXPECT_TRUE(std::all_of(rig.code().begin(), rig.code().end(), [](uint8_t b) { return b == 0x3C; }));
    EXPECT_FALSE(r.codeRead);
    EXPECT_EQ(rig.view_.finishedCalls, 1);
    // The running flag must be cleared after a failed read as well as after a good one.
    EXPECT_FALSE(rig.flags.running);
    EXPECT_TRUE(rig.view_.statuses.back().second);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, ReadFaults,
    ::testing::Values(
        ReadFault{"Unplugged", [](vprog::Faults& f) { f.unplugAtPacket = 5; }, "Error: Time out",
                  "  Error:  Read timeout at Address#"},
        ReadFault{"ReportThenSilence",
                  [](vprog::Faults& f) {
                      f.errorReportAtPacket = 3;
                      f.stallAfterReport = true;
                  },
                  "Error: Time out", "Addr: 0x"},
        ReadFault{"ReportWhileDataFlows",
                  [](vprog::Faults& f) {
                      f.errorReportAtPacket = 3;
                      f.stallAfterReport = false;
                  },
                  "Read error !", "FPGA_TIME_OUT"}),
    [](const ::testing::TestParamInfo<ReadFault>& p) { return std::string(p.param.name); });

// A read lands in the buffer itself when the buffer only repeats four bytes
// (a blank one above all) and is staged beside it otherwise; either way a
// read that fails or loses its programmer halfway leaves every byte as it was.
TEST(EngineE2E, AFailedReadLeavesABlankBufferAndAWrittenOneAsTheyWere) {
    struct Fault {
        const char* name;
        std::function<void(vprog::Faults&)> inject;
    };
    const Fault faults[] = {
        {"unplugged", [](vprog::Faults& f) { f.unplugAtPacket = 5; }},
        {"error report",
         [](vprog::Faults& f) {
             f.errorReportAtPacket = 3;
             f.stallAfterReport = false;
         }},
    };
    for (const auto& fault : faults)
        for (bool blank : {true, false}) {
            const std::string what = std::string(fault.name) + (blank ? ", blank buffer" : ", written buffer");
            Rig rig("AT28C256@DIP28");
            // The part holds other bytes than the buffer: anything landed would show.
            for (uint64_t a = 0; a < 8192; ++a) rig.pokeChip(a, uint8_t(a * 7 + 3));
            auto code = rig.code();
            // The blank case repeats FF 3F FF 3F, four bytes over and over. The written case,
            // i*13+1, does not repeat within four bytes, so it takes the staged path.
            for (size_t i = 0; i < code.size(); ++i) code[i] = blank ? uint8_t(i % 2 ? 0x3F : 0xFF) : uint8_t(i * 13 + 1);
            const std::vector<uint8_t> before(code.begin(), code.end());
            auto f = rig.vp()->faults();
            fault.inject(f);
            rig.vp()->setFaults(f);
            // verifyAfter is off, so only the read itself can change the buffer.
            auto r = rig.run(OperationCode::Read, [](engine::OperationSetup& s) { s.options.verifyAfter = false; });
            EXPECT_FALSE(r.ok) << what;
            EXPECT_FALSE(r.codeRead) << what;
            const auto after = rig.code();
            // Every byte must match its value from before the run, in both buffer cases.
            EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin(), before.end())) << what;
        }
}

TEST(EngineE2E, AStreamedReadThatDoesNotComeWholeFailsAndChangesNothing) {
    struct Fault {
        const char* name;
        std::function<void(vprog::Faults&)> inject;
        const char* says;
    };
    // Each fault breaks the stream at packet 3 in its own way. The logged text must name the
    // packet or say that it did not come.
    const Fault faults[] = {
        {"ShortPacket", [](vprog::Faults& f) { f.shortPacket = 3; }, ": packet 4 of "},
        {"DroppedPacket", [](vprog::Faults& f) { f.dropPacket = 3; }, "did not come"},
        {"StreamEndsEarly", [](vprog::Faults& f) { f.streamEndsAtPacket = 3; }, ": packet 4 of "},
    };
    for (const auto& fault : faults)
        for (OperationCode op : {OperationCode::Read, OperationCode::Verify, OperationCode::BlankCheck}) {
            // operationWord(op).en gives the English name of the operation for the failure text.
            const std::string what = std::string(fault.name) + " " + engine::operationWord(op).en;
            Rig rig("AT28C256@DIP28");
            // A fresh part is blank: without the fault verify and blank check would pass.
            const uint8_t fill = op == OperationCode::Read ? 0x3C : 0xFF;
            std::fill(rig.code().begin(), rig.code().end(), fill);
            auto f = rig.vp()->faults();
            fault.inject(f);
            rig.vp()->setFaults(f);
            // One run per fault and operation, with no verify after, so the fault decides the
            // result.
            auto r = rig.run(op, [](engine::OperationSetup& s) { s.options.verifyAfter = false; });
            EXPECT_FALSE(r.ok) << what;
            EXPECT_TRUE(rig.logged(fault.says)) << what << ::testing::PrintToString(rig.lines());
            EXPECT_FALSE(r.codeRead) << what;
            // The buffer keeps its fill, and finished is called exactly once.
            EXPECT_TRUE(std::all_of(rig.code().begin(), rig.code().end(), [&](uint8_t b) { return b == fill; }))
                << what;
            EXPECT_EQ(rig.view_.finishedCalls, 1) << what;
        }
}

TEST(EngineE2E, ProgramFaultsEndWithTheirMessage) {
    struct Case {
        const char* chip;
        OperationCode op;
        std::function<void(vprog::Faults&)> inject;
        const char* line;
    };
    // Each case pairs a fault with the line it must log. The stuck-bits fault at 0x40 shows as
    // Buffer 0x00 against Verify 0x01. The two erase counts give two different erase messages.
    const Case cases[] = {
        {"AT28C256@DIP28", OperationCode::Program, [](vprog::Faults& f) { f.unplugAtPacket = 4; },
         "  Error:  write timeout at Address#"},
        {"AT28C256@DIP28", OperationCode::Program, [](vprog::Faults& f) { f.errorReportAtPacket = 2; }, "ErrorCode:8"},
        {"AM29F040B@DIP32", OperationCode::Program,
         [](vprog::Faults& f) { f.stuckBits = vprog::Faults::StuckBits{0x40, 0x01}; },
         "ERROR!  Address:0x000040   Buffer Data:0x00   Verify:0x01"},
        {"AM29F040B@DIP32", OperationCode::Erase, [](vprog::Faults& f) { f.eraseFails = 4; }, "Erase Timeout!"},
        {"AM29F040B@DIP32", OperationCode::Erase, [](vprog::Faults& f) { f.eraseFails = 3; },
         "Not Respond ChipErase Command"},
    };
    for (const auto& c : cases) {
            Rig rig(c.chip);
        // The buffer is zeroed and copied, so the check at the end shows a failed run left it as
        // it was.
        std::fill(rig.code().begin(), rig.code().end(), 0x00);
        std::vector<uint8_t> before(rig.code().begin(), rig.code().end());
        auto f = rig.vp()->faults();
        c.inject(f);
        rig.vp()->setFaults(f);
        auto r = rig.run(c.op);
        EXPECT_FALSE(r.ok) << c.line;
        EXPECT_TRUE(rig.logged(c.line)) << c.line << "\n" << ::testing::PrintToString(rig.lines());
        // Only Program runs must also log "Programming Failed".
        if (c.op == OperationCode::Program) {
            EXPECT_TRUE(rig.logged("Programming Failed"));
        }
        EXPECT_TRUE(std::equal(before.begin(), before.end(), rig.code().begin()));
        EXPECT_EQ(rig.view_.finishedCalls, 1);
    }
}

TEST(EngineE2E, WriteProtectionIsLiftedWhenAskedAndReportedWhenItStays) {
    // Replaces the socket's part with a write-protected one built from the chip's facts, and fills
    // the buffer with 0x42.
    auto protectedPart = [](Rig& rig) {
        auto facts = app::virtualChipFacts(rig.chip());
        facts.protectedChip = true;
        rig.vp()->insertChip(vprog::makeChip(facts));
        std::fill(rig.code().begin(), rig.code().end(), 0x42);
    };
    {
        Rig rig("W25Q80DV@SOIC8");
        protectedPart(rig);
        // With unprotectBefore set, the protection is lifted and the 0x42 image lands, checked at
        // 0x1234.
        auto r = rig.run(OperationCode::Program, [](engine::OperationSetup& s) { s.options.unprotectBefore = true; });
        EXPECT_TRUE(r.ok) << r.message << ::testing::PrintToString(rig.lines());
        EXPECT_TRUE(rig.logged("Data Protect Disable...OK!"));
        EXPECT_EQ(rig.chipByte(0x1234), 0x42);
    }
    {
        Rig rig("W25Q80DV@SOIC8");
        protectedPart(rig);
        auto f = rig.vp()->faults();
        // protectionStuck keeps the protection on. With no erase first, the program fails and the
        // part keeps its erased 0xFF; an erase after that fails too, naming the unprotect.
        f.protectionStuck = true;
        rig.vp()->setFaults(f);
        auto r = rig.run(OperationCode::Program, [](engine::OperationSetup& s) {
            s.options.unprotectBefore = true;
            s.options.eraseBefore = false;
        });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(rig.logged("Programming Failed"));
        EXPECT_EQ(rig.chipByte(0x1234), 0xFF);
        auto e = rig.run(OperationCode::Erase);
        EXPECT_FALSE(e.ok);
        EXPECT_TRUE(rig.logged("Can't Unprotect chip!")) << ::testing::PrintToString(rig.lines());
    }
}

TEST(EngineE2E, StopDuringReadSendsEndAndSaysUserStopped) {
    Rig rig("AM29F040B@DIP32");
    // Cancel is raised once progress passes 8. The run must then end with "User Stopped!" and
    // still close with EndTransaction.
    rig.onProgress = [&](uint64_t done, uint64_t) {
        if (done > 8) rig.flags.cancel = true;
    };
    auto r = rig.run(OperationCode::Read, [](engine::OperationSetup& s) { s.options.verifyAfter = false; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "User Stopped!");
    EXPECT_TRUE(rig.logged("User Stopped!"));
    EXPECT_TRUE(rig.sentEndTransaction());
}

TEST(EngineE2E, SkippingBlankPacketsStillProgramsEveryByte) {
    Rig rig("AM29F040B@DIP32");
    std::fill(rig.code().begin(), rig.code().end(), 0xFF);
    // Only two bytes differ from 0xFF: 0x300 and the last byte. With skipBlank, both packets must
    // still be written.
    rig.code()[0x300] = 0x12;
    rig.code()[rig.code().size() - 1] = 0x34;
    auto p = rig.run(OperationCode::Program, [](engine::OperationSetup& s) { s.options.skipBlank = true; });
    ASSERT_TRUE(p.ok) << p.message << ::testing::PrintToString(rig.lines());
    EXPECT_EQ(rig.chipByte(0x300), 0x12);
    EXPECT_EQ(rig.chipByte(rig.code().size() - 1), 0x34);
    // An entirely blank image: only the last packet goes out, carrying the count.
    std::fill(rig.code().begin(), rig.code().end(), 0xFF);
    auto blank = rig.run(OperationCode::Program, [](engine::OperationSetup& s) {
        s.options.skipBlank = true;
        s.options.eraseBefore = true;
    });
    EXPECT_TRUE(blank.ok) << blank.message;
}

TEST(EngineE2E, PartialRangeTouchesOnlyTheChosenBytes) {
    Rig rig("AT28C256@DIP28");
    std::fill(rig.code().begin(), rig.code().end(), 0x11);
    // The range 0x100..0x1FF is inclusive. The bytes just outside it, at 0xFF and 0x200, must stay
    // erased.
    auto p = rig.run(OperationCode::Program, [](engine::OperationSetup& s) {
        s.options.partialRange = true;
        s.options.rangeStart = 0x100;
        s.options.rangeEnd = 0x1FF;
    });
    ASSERT_TRUE(p.ok) << p.message;
    EXPECT_EQ(rig.chipByte(0xFF), 0xFF);
    EXPECT_EQ(rig.chipByte(0x100), 0x11);
    EXPECT_EQ(rig.chipByte(0x1FF), 0x11);
    EXPECT_EQ(rig.chipByte(0x200), 0xFF);
}

TEST(EngineE2E, MemoryTestPassesAndNamesAnOpenAddressLine) {
    Rig rig("HM6264@DIP28");
    auto ok = rig.run(OperationCode::Test);
    EXPECT_TRUE(ok.ok) << ok.message << ::testing::PrintToString(rig.lines());
    EXPECT_TRUE(rig.logged("Test Result: Normal! "));
    auto f = rig.vp()->faults();
    f.sramOpenAddressLine = 5;
    rig.vp()->setFaults(f);
    auto bad = rig.run(OperationCode::Test);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.message, "05# Addr.Bus Open Circuit Test Error!");
}

// --- runs refused before the programmer is touched -------------------------------------

TEST(EngineE2E, RunsThatCannotDoEveryTickedAreaAreRefusedUntouched) {
    struct Case {
        const char* name;
        const char* chip;
        OperationCode op;
        std::function<void(engine::OperationSetup&)> tweak;
        const char* says;
    };
    // Turns on a third area of the given size in the run's copy of the record, and ticks it.
    auto third = [](uint32_t size) {
        return [size](engine::OperationSetup& s) {
            s.chip.options |= catalog::opt::ThirdArea;
            s.chip.thirdSize = size;
            s.options.areaThird = true;
        };
    };
    // Each case must be refused before any command goes out. 0x10000 is 65536, one over the 65535
    // the size field carries; a Program packet carries 256 bytes, so 257 is too many.
    const Case cases[] = {
        {"ConfigInBlankCheck", "ATmega8@DIP28", OperationCode::BlankCheck, [](auto& s) { s.options.areaConfig = true; },
         "Blank check does not cover"},
        {"IrreversibleLockWithoutYes", "ATmega8@DIP28", OperationCode::Program,
         [](auto& s) {
             s.areas.config[64] = 0xFC;
             s.options.areaLock = true;
         },
         "needs an explicit yes: Lock bits: only a chip erase clears them"},
        {"LockFromNobodysValues", "ATmega8@DIP28", OperationCode::Program,
         [](auto& s) {
             s.options.areaLock = true;
             s.configValuesSet = false;  // a family without defaults, nothing read or loaded
         },
         "The lock bit values were never set"},
        {"ThirdInBlankCheck", "W25Q80DV@SOIC8", OperationCode::BlankCheck, third(16), "Blank check does not cover"},
        {"ThirdBeyondTheSizeField", "W25Q80DV@SOIC8", OperationCode::Read, third(0x10000),
         "holds 65536 bytes, more than the command can carry (65535 bytes)"},
        {"ThirdBeyondOnePacket", "W25Q80DV@SOIC8", OperationCode::Program, third(257),
         "more than the command can carry (256 bytes)"},
        {"DataNotWholeBlocks", "ATmega8@DIP28", OperationCode::Read,
         [](auto& s) {
             s.chip.dataSize = 500;  // 64-byte blocks: 52 bytes would be left behind
             s.options.areaData = true;
         },
         "holds 500 bytes, not a whole number of 64-byte blocks"},
        {"TestOfAFlash", "W25Q80DV@SOIC8", OperationCode::Test, {},
         "The memory test is for static RAM chips only: W25Q80DV@SOIC8 is a ROM/FLASH/NVRAM chip"},
    };
    for (const auto& c : cases) {
        Rig rig(c.chip);
        // The command count before the run. An equal count after it shows that nothing reached the
        // programmer.
        const size_t before = rig.vp()->state().commands.size();
        auto r = rig.run(c.op, c.tweak);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.message.find(c.says), std::string::npos) << c.name << ": " << r.message;
        // The refusal text must also be in the log, not only in the result.
        EXPECT_TRUE(rig.logged(r.message)) << c.name;
        EXPECT_EQ(rig.vp()->state().commands.size(), before) << c.name << ": the programmer was touched";
        EXPECT_EQ(rig.view_.finishedCalls, 1) << c.name;
        // A refusal must give its own reason, not the generic not-available text.
        EXPECT_FALSE(rig.logged("This operation is not available yet for this chip")) << c.name;
    }
}

TEST(EngineE2E, LockBitsAreProgrammedOnlyFromValuesSomeoneSet) {
    Rig rig("ATmega8@DIP28");
    // Selecting the chip never ticks the lock box; the family's erased lock
    // byte is the buffer's value.
    engine::RememberedAreas remembered;
    remembered.resetForChip(rig.chip());
    // After a fresh reset of the remembered areas, the Program boxes leave the lock area unticked.
    EXPECT_FALSE(engine::areaBoxes(rig.chip(), OperationCode::Program, remembered, false, false, 1).lock.checked);
    EXPECT_TRUE(rig.view.buffers().configValuesSet());
    EXPECT_EQ(rig.view.buffers().buffer(buffers::BufferKind::Config)[64], 0xFF);

    // A lock the user set is programmed once the user said yes to it.
    EXPECT_FALSE(rig.view.buffers().editByte(buffers::BufferKind::Config, 64, 0xFC));
    // editByte is expected to return false on success, and the values stay counted as set.
    EXPECT_TRUE(rig.view.buffers().configValuesSet());
    auto r = rig.run(OperationCode::Program, [](engine::OperationSetup& s) {
        s.options.areaLock = true;
        // irreversibleConfirmed is the user's yes to the lock that cannot be undone.
        s.irreversibleConfirmed = true;
    });
    EXPECT_TRUE(r.ok) << r.message << ::testing::PrintToString(rig.lines());
    EXPECT_TRUE(rig.logged("Programming Lock bits......"));
}

TEST(EngineE2E, VerifyAfterProgramComparesTheCalibratedImage) {
    Rig rig("ATmega8@DIP28");
    fillPattern(rig.code(), 5);
    auto cfg = rig.view.buffers().buffer(buffers::BufferKind::Config);
    cfg[96] = 0x5A;   // the user's calibration value
    cfg[100] = 1;     // into the code area
    cfg[104] = 0x10;  // at 0x10
    cfg[237] = 1;     // the user's value, not a byte read from the chip
    // The buffer byte at 0x10 is kept different from 0x5A, so the part holding 0x5A proves the
    // calibration value was placed, and a verify against the plain buffer would see a difference.
    const uint8_t bufferByte = rig.code()[0x10] == 0x5A ? 0x5B : rig.code()[0x10];
    rig.code()[0x10] = bufferByte;
    auto r = rig.run(OperationCode::Program, [](engine::OperationSetup& s) { s.options.verifyAfter = true; });
    EXPECT_TRUE(r.ok) << r.message << ::testing::PrintToString(rig.lines());
    EXPECT_EQ(rig.chipByte(0x10), 0x5A);
    EXPECT_EQ(rig.code()[0x10], bufferByte);  // the buffer stays as the user left it
}

TEST(EngineE2E, AShortThirdAreaReplyIsAReadError) {
    Rig rig("W25Q80DV@SOIC8");
    std::array<uint8_t, 16> third{};
    third.fill(0x3C);
    auto onlyThird = [&](engine::OperationSetup& s) {
        s.chip.options |= catalog::opt::ThirdArea;
        s.chip.thirdSize = uint32_t(third.size());
        s.options.areaCode = s.options.areaData = false;
        s.options.areaThird = true;
        s.areas.third = third;
        s.areas.thirdMarks = {};
    };
    auto f = rig.vp()->faults();
    f.shortReply = 20;  // the header and 4 of the 16 bytes
    // Only replies to ReadThird are cut short.
    f.shortReplyTo = link::cmd::ReadThird;
    rig.vp()->setFaults(f);
    auto r = rig.run(OperationCode::Read, onlyThird);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Read error !");
    EXPECT_FALSE(r.thirdRead);
    // The third-area bytes given to the run keep their 0x3C, and thirdRead stays false.
    EXPECT_TRUE(std::all_of(third.begin(), third.end(), [](uint8_t b) { return b == 0x3C; }));

    // The same read is run again on the same Rig, with the fault settings left in place, and must
    // then succeed and report thirdRead.
    auto whole = rig.run(OperationCode::Read, onlyThird);
    EXPECT_TRUE(whole.ok) << whole.message << ::testing::PrintToString(rig.lines());
    EXPECT_TRUE(whole.thirdRead);
}

TEST(EngineE2E, WritesWithoutAReplyAreNotFollowedByAStatusQuery) {
    Rig rig("ATmega8@DIP28");
    fillPattern(rig.code(), 3);
    fillPattern(rig.data(), 4);
    std::array<uint8_t, 16> third{};
    third.fill(0xFF);  // this part has no third area of its own: it reads back erased
    auto config = rig.view.buffers().buffer(buffers::BufferKind::Config);
    std::fill(config.begin() + 64, config.begin() + 96, 0xFF);
    auto r = rig.run(OperationCode::Program, [&](engine::OperationSetup& s) {
        // The third area and user ID are turned on only in this run's copy of the record.
        s.chip.options |= catalog::opt::ThirdArea | catalog::opt::UserId;
        s.chip.thirdSize = uint32_t(third.size());
        s.areas.third = third;
        s.options.areaData = s.options.areaThird = s.options.areaUserId = s.options.areaLock = true;
        s.options.unprotectBefore = true;
        s.configValuesSet = true;
    });
    ASSERT_TRUE(r.ok) << r.message << ::testing::PrintToString(rig.lines());
    const auto c = rig.vp()->state().commands;
    using namespace link::cmd;
    // For each write command, every time it was sent, the next command must not be ReadErrorInfo;
    // a write that is the very last command also passes.
    for (uint8_t write : {WriteData, WriteThird, WriteUserId, WriteLock, Unprotect}) {
        auto at = std::find(c.begin(), c.end(), write);
        ASSERT_NE(at, c.end()) << int(write) << " was not sent";
        for (; at != c.end(); at = std::find(at + 1, c.end(), write))
            EXPECT_TRUE(at + 1 == c.end() || at[1] != ReadErrorInfo) << "0x39 after " << int(write);
    }
}

TEST(EngineE2E, AnErrorReportDuringAStreamedReadStopsAsEachOperationSays) {
    struct Case {
        OperationCode op;
        const char* message;
        uint8_t stop;       // the command that stops the programmer
        // A command that must not appear from the first ReadBlock onward.
        uint8_t notSent;
    };
    const Case cases[] = {
        {OperationCode::Read, "Read error !", link::cmd::EndTransaction, link::cmd::StopTransfer},
        {OperationCode::BlankCheck, "Read error !", link::cmd::EndTransaction, link::cmd::StopTransfer},
        {OperationCode::Verify, "Write error !", link::cmd::StopTransfer, 0xFF},
    };
    for (const auto& k : cases) {
        Rig rig("AT28C256@DIP28");
        auto f = rig.vp()->faults();
        f.errorReportAtPacket = 3;
        f.stallAfterReport = false;
        rig.vp()->setFaults(f);
        auto r = rig.run(k.op, [](engine::OperationSetup& s) { s.options.verifyAfter = false; });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, k.message) << ::testing::PrintToString(rig.lines());
        const auto c = rig.vp()->state().commands;
        // The command right after the first ReadBlock must be the one that stops the programmer
        // for this operation.
        auto block = std::find(c.begin(), c.end(), link::cmd::ReadBlock);
        ASSERT_NE(block, c.end());
        ASSERT_NE(block + 1, c.end());
        EXPECT_EQ(block[1], k.stop) << k.message;
        EXPECT_EQ(std::count(block, c.end(), k.notSent), 0) << k.message;
    }
}

TEST(EngineE2E, AFrontEndThatThrowsNeverEndsTheProcessAndHearsTheEndOnce) {
    // Throws something that is not a std::exception from the status line
    // (used in the prologue and in the epilogue) or from finished itself.
    struct ThrowingView : engine::OperationView {
        bool inStatus = false, inFinished = false;
        int finishedCalls = 0;
        // Throws an int, not a std::exception, from status when inStatus is set, and from finished
        // when inFinished is set.
        void status(const std::string&, bool) override {
            if (inStatus) throw 42;
        }
        void finished(const engine::OperationResult&) override {
            ++finishedCalls;
            if (inFinished) throw 42;
        }
    };
    // Two passes: the first throws from the status line, the second from finished.
    for (bool inFinished : {false, true}) {
        Rig rig("AT28C256@DIP28");
        ThrowingView view;
        view.inStatus = !inFinished;
        view.inFinished = inFinished;
        engine::RememberedAreas remembered;
        remembered.resetForChip(rig.chip());
        auto boxes = engine::areaBoxes(rig.chip(), OperationCode::Read, remembered, false, false, 1);
        engine::ProgrammerRef p{rig.table.link(0), rig.table.slot(0).info, "Ostrel VexloD"};
        auto setup = app::makeSetup(rig.view, OperationCode::Read, boxes, p, programFolder(), false);
        // The runner is used directly here, not through Rig::run. start must return true, and
        // after wait the runner must no longer be running.
        engine::OperationRunner runner;
        ASSERT_TRUE(runner.start(setup, view));
        runner.wait();
        EXPECT_EQ(view.finishedCalls, 1) << inFinished;
        EXPECT_FALSE(runner.running());
        // When the status line throws, the run fails but still closes with EndTransaction.
        if (!inFinished) {
            EXPECT_FALSE(runner.result().ok);
            EXPECT_TRUE(rig.sentEndTransaction());
        }
    }
}

// The close belongs to the run: a programmer that does not take the closing
// end of the transaction may still power the chip, so a run whose every
// other step went well fails, and no success is logged or shown.
TEST(EngineE2E, ARunWhoseClosingEndIsRefusedFails) {
    struct Case {
        const char* chip;
        OperationCode op;
    };
    const Case cases[] = {
        {"AT28C256@DIP28", OperationCode::Read},    {"AT28C256@DIP28", OperationCode::Verify},
        {"AT28C256@DIP28", OperationCode::BlankCheck}, {"AT28C256@DIP28", OperationCode::Program},
        {"AM29F040B@DIP32", OperationCode::Erase},
        // Ends and begins its transaction again between phases.
        {"ATmega8@DIP28", OperationCode::Program},
    };
    // Counts EndTransaction commands in the whole history; the differences taken around each run
    // give that run's own count.
    auto ends = [](Rig& rig) {
        const auto c = rig.vp()->state().commands;
        return size_t(std::count(c.begin(), c.end(), link::cmd::EndTransaction));
    };
    for (const auto& k : cases) {
        const std::string what = std::string(k.chip) + " " + engine::operationWord(k.op).en;
        Rig rig(k.chip);
        std::fill(rig.code().begin(), rig.code().end(), 0xFF);
        const size_t before = ends(rig);
        // A clean run first measures perRun, the number of ends this operation sends; the ATmega8
        // program sends more than one.
        const auto clean = rig.run(k.op);
        ASSERT_TRUE(clean.ok) << what << ": " << clean.message << ::testing::PrintToString(rig.lines());
        const size_t perRun = ends(rig) - before;
        ASSERT_GE(perRun, 1u) << what;

        auto f = rig.vp()->faults();
        f.refuseCommand = link::cmd::EndTransaction;
        // All but the last end pass. For example, with perRun 2 the first end goes through and the
        // second is refused.
        f.refuseCommandAfter = perRun - 1;  // all but the closing one go through
        rig.vp()->setFaults(f);
        const size_t beforeFaulty = ends(rig);
        const auto r = rig.run(k.op);
        EXPECT_EQ(ends(rig) - beforeFaulty, perRun - 1) << what;  // only the close was refused
        EXPECT_FALSE(r.ok) << what;
        EXPECT_EQ(r.message, "Programmer Device is unavailable or Error!") << what;
        // The clean run's success text must not be logged when the close fails.
        EXPECT_FALSE(rig.logged(clean.message)) << what << ::testing::PrintToString(rig.lines());
        ASSERT_FALSE(rig.view_.statuses.empty()) << what;
        EXPECT_EQ(rig.view_.statuses.back(), std::make_pair(r.message, true)) << what;
        EXPECT_EQ(rig.view_.finishedCalls, 1) << what;
        EXPECT_FALSE(rig.flags.running) << what;
    }
}

TEST(EngineE2E, PrologueFailuresStillEndTheRun) {
    {
        Rig rig("AT28C256@DIP28");
        auto r = rig.run(OperationCode::Read, [](engine::OperationSetup& s) {
            // No algorithm at all: the run ends with the not-supported text, sends no
            // BeginTransaction, and still calls finished once.
            s.algorithm.reset();
            s.algorithmMissing = true;
        });
        EXPECT_EQ(r.message, " This device not supported yet,Please wait upgrade !");
        auto c = rig.vp()->state().commands;
        EXPECT_EQ(std::count(c.begin(), c.end(), link::cmd::BeginTransaction), 0);
        EXPECT_EQ(rig.view_.finishedCalls, 1);
    }
    {
        Rig rig("AT28C256@DIP28");
        auto f = rig.vp()->faults();
        // An over-current on VCC fails the Program, which still logs "Programming Failed" and
        // still sends the end.
        f.overCurrentVcc = true;
        rig.vp()->setFaults(f);
        auto r = rig.run(OperationCode::Program);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "[VCC]OverCurrent Protection ! External short or IC reverse or incorrect package!");
        EXPECT_TRUE(rig.logged("Programming Failed"));
        EXPECT_TRUE(rig.sentEndTransaction());
    }
    {
        Rig rig("AT28C256@DIP28");
        // The programmer is unplugged before the run starts, so the run fails with the unavailable
        // text.
        rig.pool.unplug(0);
        auto r = rig.run(OperationCode::Read);
        EXPECT_EQ(r.message, "Programmer Device is unavailable or Error!");
    }
}

}  // namespace

// --- configuration area -------------------------------------------------------------------------

namespace {
std::span<uint8_t> configBuffer(Rig& rig) { return rig.view.buffers().buffer(buffers::BufferKind::Config); }
// applySetting returns an optional error text. This returns "" when there is none, so tests
// compare the result with "".
std::string set(Rig& rig, const std::string& assignment) {
    auto e = engine::applySetting(rig.chip(), configBuffer(rig), rig.view.configArea().protection, assignment, 1);
    return e.value_or("");
}
// Ticks only the configuration area, with no erase first, and verify after when asked.
auto configOnly(bool verify = true) {
    return [verify](engine::OperationSetup& s) {
        s.options.areaCode = s.options.areaData = false;
        s.options.eraseBefore = false;
        s.options.areaConfig = true;
        s.options.verifyAfter = verify;
    };
}
}  // namespace

TEST(ConfigE2E, AvrFusesAreProgrammedReadBackAndVerifiedUnderTheirMasks) {
    Rig rig("ATmega328P@DIP28");
    auto cfg = configBuffer(rig);
    // The three fuse bytes hold their defaults right after the chip is chosen.
    EXPECT_EQ(cfg[0], 0x62);
    EXPECT_EQ(cfg[1], 0xD9);
    EXPECT_EQ(cfg[2], 0xFF);
    ASSERT_EQ(set(rig, "low=0xE2"), "");
    ASSERT_EQ(set(rig, "BODLEVEL1=0"), "");
    auto p = rig.run(OperationCode::Program, configOnly());
    ASSERT_TRUE(p.ok) << p.message << ::testing::PrintToString(rig.lines());
    EXPECT_EQ(rig.count(" ...Succeeded. Time : "), 2u) << ::testing::PrintToString(rig.lines());  // program, verify

    // Read back into a buffer that holds the defaults again.
    rig.view.buffers().clearAll();
    // clearAll brings the default 0x62 back, so the read below must be what restores 0xE2.
    EXPECT_EQ(cfg[0], 0x62);
    auto r = rig.run(OperationCode::Read, configOnly(false));
    ASSERT_TRUE(r.ok) << r.message << ::testing::PrintToString(rig.lines());
    EXPECT_TRUE(r.configRead);
    EXPECT_EQ(cfg[0], 0xE2);
    EXPECT_EQ(cfg[1], 0xD9);
    EXPECT_EQ(cfg[2], 0xFD);  // the unused bits of the extended byte read 1
    EXPECT_EQ(cfg[32], 0x00);  // nothing past the fuse bytes was overwritten

    // The part's fuse changed behind the program's back: named, and a failure.
    rig.vp()->withSocket([](vprog::Socket& s) {
        // The part's second fuse byte goes from 0xD9 to 0x59.
        if (auto* chip = s.chip()) chip->config[1] = 0x59;
    });
    auto v = rig.run(OperationCode::Verify, configOnly());
    EXPECT_FALSE(v.ok);
    // The error gives the fuse index as 4 digits, then the buffer value and the part's value.
    EXPECT_EQ(rig.count("ERROR at: 0001  Buffer Value :0xD9 --- IC Value : 0x59 "), 1u)
        << ::testing::PrintToString(rig.lines());
    EXPECT_FALSE(rig.logged("Succeeded"));
}

TEST(ConfigE2E, SerialFlashBlockProtectionGuardsItsRangeUntilRemoved) {
    Rig rig("W25Q64JV@SOIC8");
    const uint64_t size = rig.chip().codeSize;
    // BP0: the top 1/64 of the array.
    ASSERT_EQ(set(rig, "status1=0x04"), "");
    auto status = rig.run(OperationCode::Program, configOnly());
    ASSERT_TRUE(status.ok) << status.message << ::testing::PrintToString(rig.lines());
    // The buffer's status byte is cleared, so the read must bring 0x04 back.
    configBuffer(rig)[0] = 0;
    auto r = rig.run(OperationCode::Read, configOnly(false));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(configBuffer(rig)[0], 0x04);

    std::fill(rig.code().begin(), rig.code().end(), 0x5A);
    // With no erase, no unprotect and no configuration area, the program must fail on the
    // protected top range.
    auto refused = rig.run(OperationCode::Program, [](engine::OperationSetup& s) {
        s.options.eraseBefore = false;
        s.options.unprotectBefore = false;
        s.options.areaConfig = false;
    });
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(rig.logged("Programming Failed"));
    EXPECT_EQ(rig.chipByte(size - 1), 0xFF);           // protected: untouched
    // size - size/64 - 1 is the last byte below the protected range. For example, with a size of
    // 0x800000 that is 0x7DFFFF.
    EXPECT_EQ(rig.chipByte(size - size / 64 - 1), 0x5A);  // below the range: written

    // Erase and unprotect first lift the block protection, and then the top byte takes 0x5A.
    auto lifted = rig.run(OperationCode::Program, [](engine::OperationSetup& s) {
        s.options.eraseBefore = true;
        s.options.unprotectBefore = true;
        s.options.areaConfig = false;
    });
    EXPECT_TRUE(lifted.ok) << lifted.message << ::testing::PrintToString(rig.lines());
    EXPECT_EQ(rig.chipByte(size - 1), 0x5A);
}

TEST(ConfigE2E, NorSectorGroupsAreProtectedReadBackAndVerified) {
    Rig rig("S29GL128P@TSOP56");
    auto& prot = rig.view.configArea().protection;
    // The part has 128 sectors; sectors=0-1 protects the first two.
    ASSERT_EQ(prot.sectorCount, 128u);
    ASSERT_EQ(set(rig, "sectors=0-1"), "");
    auto p = rig.run(OperationCode::Program, configOnly());
    ASSERT_TRUE(p.ok) << p.message << ::testing::PrintToString(rig.lines());
    EXPECT_TRUE(rig.logged("Sector Group Protection...OK"));
    EXPECT_EQ(rig.vp()->withSocket([](vprog::Socket& s) { return s.chip() ? s.chip()->protectedSectors.size() : 0; }),
              2u);

    // The wanted state is set to none before the read, so the protected sectors in r.protection
    // can only come from the part.
    ASSERT_EQ(set(rig, "sectors=none"), "");
    auto r = rig.run(OperationCode::Read, configOnly(false));
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_TRUE(r.protectionRead);
    EXPECT_TRUE(r.protection.sectorProtected(0));
    EXPECT_TRUE(r.protection.sectorProtected(1));
    EXPECT_EQ(r.protection.protectedCount(), 2u);

    // A sector the chip protects and the state does not want is named by its group.
    auto v = rig.run(OperationCode::Verify, configOnly());
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(rig.logged("     Sector Protect Error :Group(0-15) ")) << ::testing::PrintToString(rig.lines());

    // The persistent-mode lock cannot be undone: refused until the user says yes.
    rig.view.configArea().protection = r.protection;
    // The read state is wanted again, so only the persistent lock differs.
    ASSERT_EQ(set(rig, "persistent-lock=1"), "");
    auto no = rig.run(OperationCode::Program, configOnly());
    EXPECT_FALSE(no.ok);
    EXPECT_NE(no.message.find("Persistent protection mode"), std::string::npos) << no.message;
    auto yes = rig.run(OperationCode::Program, [](engine::OperationSetup& s) {
        configOnly()(s);
        s.irreversibleConfirmed = true;
    });
    EXPECT_TRUE(yes.ok) << yes.message << ::testing::PrintToString(rig.lines());
    // After the confirmed run, the part's lock register reads 0xFFFD.
    EXPECT_EQ(rig.vp()->withSocket([](vprog::Socket& s) { return s.chip() ? s.chip()->lockRegister : 0; }), 0xFFFD);
}

// Every configuration routine that loses its programmer halfway fails the
// run with its own text (the first failure, not a later clean-up's), logs it
// in red, leaves the configuration buffer as it was and still closes.
TEST(ConfigE2E, ALinkFailureInAConfigurationRoutineFailsTheRunWithItsText) {
    struct Case {
        const char* name;
        const char* chip;
        OperationCode op;
        const char* setting;  // applied before the run ("" none)
        std::function<void(vprog::Faults&)> inject;
        const char* text;
    };
    // Cuts replies to the given command to 4 bytes.
    const auto shortReplyTo = [](uint8_t command) {
        return [command](vprog::Faults& f) {
            f.shortReply = 4;
            f.shortReplyTo = command;
        };
    };
    // Makes the virtual programmer refuse the given command.
    const auto refuse = [](uint8_t command) { return [command](vprog::Faults& f) { f.refuseCommand = command; }; };
    const Case cases[] = {
        {"fuses read", "ATmega328P@DIP28", OperationCode::Read, "", shortReplyTo(link::cmd::ReadConfig),
         "Read config error "},
        {"fuses verify", "ATmega328P@DIP28", OperationCode::Verify, "", shortReplyTo(link::cmd::ReadConfig),
         "Read config error  len 4 "},
        {"fuses program", "ATmega328P@DIP28", OperationCode::Program, "low=0xE2", refuse(link::cmd::WriteConfig),
         "USB write config TX error "},
        {"status register read", "W25Q64JV@SOIC8", OperationCode::Read, "", shortReplyTo(link::cmd::ReadConfig),
         "Read config error "},
        {"status register program", "W25Q64JV@SOIC8", OperationCode::Program, "status1=0x04",
         refuse(link::cmd::WriteConfig), "USB write config TX error "},
        {"sector groups read", "S29GL128P@TSOP56", OperationCode::Read, "", shortReplyTo(link::cmd::ReadId),
         "USB Read error: read Config!"},
        {"sector groups program", "S29GL128P@TSOP56", OperationCode::Program, "sectors=0-1",
         refuse(link::cmd::WriteProtection), "USB  Sector protect TX error "},
    };
    for (const auto& k : cases) {
        Rig rig(k.chip);
        // A non-empty setting is applied first, so Program has something to write.
        if (*k.setting) {
            ASSERT_EQ(set(rig, k.setting), "") << k.name;
        }
        const auto cfg = configBuffer(rig);
        const std::vector<uint8_t> before(cfg.begin(), cfg.end());
        auto f = rig.vp()->faults();
        k.inject(f);
        rig.vp()->setFaults(f);
        const auto r = rig.run(k.op, [](engine::OperationSetup& s) {
            configOnly()(s);
            s.options.checkId = false;  // the ID read would meet a fault meant for the routine
        });
        EXPECT_FALSE(r.ok) << k.name;
        EXPECT_EQ(r.message, k.text) << k.name << ::testing::PrintToString(rig.lines());
        EXPECT_TRUE(rig.logged(k.text)) << k.name;
        EXPECT_FALSE(r.configRead) << k.name;
        // The configuration, user-ID and lock bytes; the calibration bytes
        // after them are read at the start of a microcontroller's run.
        constexpr size_t kSettingBytes = 96;
        // Only the first 96 bytes must be as they were before the run.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + kSettingBytes, cfg.begin())) << k.name;
        // Even a failed configuration routine must close with EndTransaction.
        EXPECT_TRUE(rig.sentEndTransaction()) << k.name;
    }
}

TEST(ConfigE2E, PicConfigurationWordTravelsAsAWord) {
    Rig rig("PIC16F628A@DIP18");
    auto cfg = configBuffer(rig);
    // The configuration word is stored low byte first and starts at 0x3FFF.
    EXPECT_EQ(cfg[0] | cfg[1] << 8, 0x3FFF);
    ASSERT_EQ(set(rig, "CP=0"), "");
    ASSERT_EQ(set(rig, "FOSC0=0"), "");
    // Code protection lasts until a bulk erase: it needs the yes.
    auto no = rig.run(OperationCode::Program, configOnly());
    EXPECT_FALSE(no.ok);
    EXPECT_NE(no.message.find("Code protection"), std::string::npos) << no.message;
    auto p = rig.run(OperationCode::Program, [](engine::OperationSetup& s) {
        configOnly()(s);
        s.irreversibleConfirmed = true;
    });
    ASSERT_TRUE(p.ok) << p.message << ::testing::PrintToString(rig.lines());
    rig.view.buffers().clearAll();
    auto r = rig.run(OperationCode::Read, configOnly(false));
    ASSERT_TRUE(r.ok) << r.message;
    // After the clearAll and the read, the word holds the value the part took, 0x1FFE.
    EXPECT_EQ(cfg[0] | cfg[1] << 8, 0x1FFE);
    EXPECT_EQ(cfg[32] | cfg[33] << 8, 0x3FFF);  // the user ID is not the configuration read's
}

// Programmable logic: with the fuse rows unticked and the security fuse
// asked for, Program sends only the security request, and the run ends like
// every other (end of transaction, pin algorithm).
TEST(EngineE2E, LogicSecurityAloneSendsOnlyTheSecurityRequest) {
    Rig rig("GAL22V10@DIP24");
    auto r = rig.run(OperationCode::Program, [](engine::OperationSetup& s) {
        s.options.areaCode = false;
        s.options.areaLock = true;
        s.options.encryptChip = true;
        s.options.eraseBefore = false;
    });
    ASSERT_TRUE(r.ok) << r.message;
    const auto c = rig.vp()->state().commands;
    // No fuse row goes out, WriteLock goes out exactly once, and the part ends up secured.
    EXPECT_EQ(std::count(c.begin(), c.end(), link::cmd::ProgramRow), 0);
    EXPECT_EQ(std::count(c.begin(), c.end(), link::cmd::WriteLock), 1);
    EXPECT_TRUE(rig.vp()->withSocket([](vprog::Socket& s) { return s.chip() && s.chip()->secured; }));
    EXPECT_TRUE(rig.logged("Programming Successful"));
    EXPECT_TRUE(rig.sentEndTransaction());
    // The Fpga command is sent during the run as well.
    EXPECT_NE(std::find(c.begin(), c.end(), link::cmd::Fpga), c.end());

    // The lock-bits box alone is not enough: "Encrypt chip" must be ticked too.
    Rig plain("GAL16V8D@DIP20");
    // Only the lock box is ticked; without encryptChip the run succeeds and the part stays
    // unsecured.
    auto p = plain.run(OperationCode::Program, [](engine::OperationSetup& s) {
        s.options.areaLock = true;
        s.options.encryptChip = false;
    });
    ASSERT_TRUE(p.ok) << p.message;
    EXPECT_FALSE(plain.vp()->withSocket([](vprog::Socket& s) { return s.chip() && s.chip()->secured; }));
}

// The NOR and register protection families the catalogue has no part of yet:
// a record built from the sector-group part, its settings programmed,
// verified and read back on the virtual programmer, and what cannot be
// undone stays undone.
namespace {
// Sets the record's variant, puts subKind in param69 and p84 in param84, and changes codeSize only
// when it is given, that is, non-zero.
std::function<void(catalog::ChipRecord&)> protectionRecord(uint8_t variant, uint8_t subKind = 0, uint32_t p84 = 0x20,
                                                           uint32_t codeSize = 0) {
    return [=](catalog::ChipRecord& r) {
        r.variant = variant;
        r.param69 = subKind;
        r.param84 = p84;
        if (codeSize) r.codeSize = codeSize;
    };
}
// What the part in the socket holds (the socket always holds one here).
template <typename F>
auto onChip(Rig& rig, F f) {
    // An empty socket throws, so a wrong expectation about the part fails loudly instead of
    // reading a null.
    return rig.vp()->withSocket([&](vprog::Socket& s) {
        vprog::SocketChip* c = s.chip();
        if (!c) throw std::runtime_error("empty socket");
        return f(*c);
    });
}
// Configuration only, with the user's yes to irreversible settings already given.
auto confirmed(bool verify = true) {
    return [verify](engine::OperationSetup& s) {
        configOnly(verify)(s);
        s.irreversibleConfirmed = true;
    };
}
}  // namespace

TEST(ProtectionE2E, BlocksAndUserRegistersAreProgrammedVerifiedAndLockForGood) {
    Rig rig("S29GL128P@TSOP56", protectionRecord(150));
    ASSERT_EQ(rig.view.configArea().protection.sectorCount, 128u);
    ASSERT_EQ(set(rig, "sectors=0-1"), "");
    ASSERT_EQ(set(rig, "pr-user=0x1234,0x5678,0x9ABC,0xDEF0"), "");
    // Programming the one-time user registers asks first.
    auto no = rig.run(OperationCode::Program, configOnly());
    EXPECT_FALSE(no.ok);
    // The refusal names the register range 0x85..0x88.
    EXPECT_NE(no.message.find("0x85..0x88"), std::string::npos) << no.message;
    auto p = rig.run(OperationCode::Program, confirmed());
    ASSERT_TRUE(p.ok) << p.message << ::testing::PrintToString(rig.lines());
    EXPECT_TRUE(rig.logged("Block Protection...OK"));
    // After the confirmed run, the part has exactly two protected sectors.
    EXPECT_EQ(onChip(rig, [](vprog::SocketChip& c) { return c.protectedSectors.size(); }), 2u);

    auto r = rig.run(OperationCode::Read, configOnly(false));
    ASSERT_TRUE(r.ok && r.protectionRead) << r.message;
    EXPECT_EQ(r.protection.protectedCount(), 2u);
    // The four pr-user values come back in registerWords 4 to 7, in the order they were given.
    EXPECT_EQ(r.protection.registerWords[4], 0x1234);
    EXPECT_EQ(r.protection.registerWords[7], 0xDEF0);
    EXPECT_EQ(r.protection.mode, 1);

    // Lock the user registers; a later change cannot reach them and the
    // verify says so, with the block errors collected beside it.
    rig.view.configArea().protection = r.protection;
    // Locking the user registers needs the confirmed run too.
    ASSERT_EQ(set(rig, "pr-lock=1"), "");
    ASSERT_TRUE(rig.run(OperationCode::Program, confirmed()).ok) << ::testing::PrintToString(rig.lines());
    // After the lock, the part's register 0 reads 0xFFFC.
    EXPECT_EQ(onChip(rig, [](vprog::SocketChip& c) { return c.protectionRegisters[0]; }), 0xFFFC);
    ASSERT_EQ(set(rig, "pr-user=0x0000,0x5678,0x9ABC,0xDEF0"), "");
    ASSERT_EQ(set(rig, "sectors=0-2"), "");
    auto v = rig.run(OperationCode::Program, confirmed());
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(rig.logged("     PR Register Error ! ")) << ::testing::PrintToString(rig.lines());
    EXPECT_FALSE(rig.logged("     Sector Protect Error :Block(0-15) "));  // sector 2 was protected by this run
    ASSERT_EQ(set(rig, "pr-lock=0"), "");
    // The wanted sectors are 0-1 and 16, while the part has 0-2. The errors are named by 16-sector
    // block: 0-15 and 16-31.
    ASSERT_EQ(set(rig, "sectors=0-1,16"), "");
    auto both = rig.run(OperationCode::Verify, configOnly());
    EXPECT_FALSE(both.ok);
    EXPECT_TRUE(rig.logged("     Sector Protect Error :Block(0-15) ")) << ::testing::PrintToString(rig.lines());
    EXPECT_TRUE(rig.logged("     Sector Protect Error :Block(16-31) "));
    // The register lock has been turned off in the wanted state while the part keeps it, so the
    // verify names the protection error too.
    EXPECT_TRUE(rig.logged("     PR Register  ProTection Error ! "));
}

TEST(ProtectionE2E, RegisterLockOfATopBootPartStopsAtTheFirstWrongRegister) {
    Rig rig("S29GL128P@TSOP56", protectionRecord(151, 0, 0x80000020u));
    ASSERT_EQ(set(rig, "pr-lock=1"), "");
    ASSERT_EQ(set(rig, "pr-0x89=0xFFFE"), "");
    auto no = rig.run(OperationCode::Program, configOnly());
    EXPECT_FALSE(no.ok);
    EXPECT_NE(no.message.find("Protection register lock (one-time)"), std::string::npos) << no.message;
    EXPECT_NE(no.message.find("0x89"), std::string::npos) << no.message;
    // The confirmed run sets the lock and register 0x89 together.
    auto p = rig.run(OperationCode::Program, confirmed());
    ASSERT_TRUE(p.ok) << p.message << ::testing::PrintToString(rig.lines());
    // The registers sit under the top block: reached, so the part holds them.
    EXPECT_EQ(onChip(rig, [](vprog::SocketChip& c) { return c.protectionRegisters[0]; }), 0xFFFC);
    // The pr-0x89 value is kept at index 9 of the part's registers.
    EXPECT_EQ(onChip(rig, [](vprog::SocketChip& c) { return c.protectionRegisters[9]; }), 0xFFFE);

    ASSERT_EQ(set(rig, "pr-lock=0"), "");
    ASSERT_EQ(set(rig, "pr-0x89=0xFFFF"), "");
    auto r = rig.run(OperationCode::Read, configOnly(false));
    ASSERT_TRUE(r.ok && r.protectionRead) << r.message;
    // Mode 0 and the 0xFFFE in register89 come from the part, not from the wanted state changed
    // just above.
    EXPECT_EQ(r.protection.mode, 0);
    EXPECT_EQ(r.protection.register89, 0xFFFE);

    auto v = rig.run(OperationCode::Verify, configOnly());
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(rig.logged("    0x80  PR Register  ProTection Error ! ")) << ::testing::PrintToString(rig.lines());
    // Only the first wrong register, 0x80, is named; 0x89 is not reported after it.
    EXPECT_FALSE(rig.logged("    0x89  PR Register  ProTection Error ! "));
}

TEST(ProtectionE2E, ProtectionRegistersStandForTheThirdArea) {
    Rig rig("S29GL128P@TSOP56", [](catalog::ChipRecord& r) {
        protectionRecord(151)(r);
        r.options |= catalog::opt::ThirdArea;
        // A 272-byte third area, backed by the protection registers.
        r.thirdSize = 272;
    });
    auto third = rig.view.buffers().area(buffers::BufferKind::UserRow);
    ASSERT_EQ(third.size(), 272u);
    // Byte i is i*7+1, truncated to 8 bits, so each byte read back can be checked by its offset.
    for (size_t i = 0; i < third.size(); ++i) third[i] = uint8_t(i * 7 + 1);
    auto thirdOnly = [](engine::OperationSetup& s) {
        s.options.areaCode = s.options.areaData = s.options.areaConfig = false;
        s.options.eraseBefore = false;
        s.options.areaThird = true;
        s.options.verifyAfter = true;
        s.irreversibleConfirmed = true;
    };
    // The registers are one-time bits: without the user's yes nothing goes out.
    auto refused = rig.run(OperationCode::Program, [&](engine::OperationSetup& s) {
        thirdOnly(s);
        s.irreversibleConfirmed = false;
    });
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("Protection registers 0x85..0x88"), std::string::npos) << refused.message;
    // Register 0x85 is still erased, which shows nothing was written.
    EXPECT_EQ(onChip(rig, [](vprog::SocketChip& c) { return c.protectionRegisters[5]; }), 0xFFFF);  // 0x85
    auto p = rig.run(OperationCode::Program, thirdOnly);
    ASSERT_TRUE(p.ok) << p.message << ::testing::PrintToString(rig.lines());
    // The factory registers 0x81..0x84 are the part's: read back, not written.
    std::fill(third.begin(), third.end(), 0);
    // Bytes 0..7 come from the four factory registers; from byte 8 onward, each byte must come
    // back as written.
    auto r = rig.run(OperationCode::Read, thirdOnly);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(third[0], 0x11 + 0x00);  // low byte of register 0x81 as the virtual factory left it
    for (size_t i = 8; i < third.size(); ++i) ASSERT_EQ(third[i], uint8_t(i * 7 + 1)) << i;

    // Group 0 locked by 0x89: a change to it does not take, named by its first byte.
    onChip(rig, [](vprog::SocketChip& c) { return c.protectionRegisters[9] = 0xFFFE; });
    // Offset 16 is changed, and the error names that byte as 0x10.
    third[16] = 0x00;
    auto v = rig.run(OperationCode::Program, thirdOnly);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.message, "Protection Register Verify error at : 0x10");
}

TEST(ProtectionE2E, RegionsSpecialRegistersAndPolarityBytesRoundTrip) {
    // The record change, the settings applied, the check on the part after Program, the check on
    // the state read back, the damage done before the verify, and the lines the verify must log.
    struct Case {
        const char* name;
        std::function<void(catalog::ChipRecord&)> record;
        std::vector<std::string> settings;
        std::function<bool(vprog::SocketChip&)> chipHolds;  // after the program
        std::function<bool(const engine::ProtectionState&)> readBack;
        std::function<void(vprog::SocketChip&)> spoil;  // then the verify names it
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"two regions", protectionRecord(152, 2, 0x02), {"sectors=1"},
         [](auto& c) { return c.protectedSectors == std::set<uint64_t>{0xFFE000}; },
         [](const auto& p) { return !p.sectorProtected(0) && p.sectorProtected(1); },
         [](auto& c) { c.protectedSectors = {0}; }, {"TOP Sector Protect Error.", "BOTTOM Sector Protect Error."}},
        {"special registers", protectionRecord(152, 3), {"reg-0x18=0x42", "reg-0x01=0xFF", "reg-0x0A=0xFF"},
         [](auto& c) { return c.specialRegisters[0x18] == 0x42 && c.specialRegisters[0x01] == 0xBF; },
         [](const auto& p) { return p.words[0] == 0x42 && p.words[9] == 0xBF; },
         [](auto& c) { c.specialRegisters[0x11] = 0x99, c.specialRegisters[0x0B] = 0x01; },
         {"0x11 Specail Register Error.", "0x0B Specail Register Error."}},
        {"polarity, small part", protectionRecord(152, 4, 0, 0x8000), {"protect=1"},
         [](auto& c) { return c.specialRegisters[0x3FFF] == 1; },
         [](const auto& p) { return (p.words[0] & 0xFF) == 1; },
         [](auto& c) { c.specialRegisters[0x3FFF] = 0; }, {"Setting the polarity option Error."}},
        {"polarity at 0x10000 with the oscillator",
         [](catalog::ChipRecord& r) {
             protectionRecord(152, 4, 0, 0x10000)(r);
             r.organisation = 0x81;
         },
         {"protect=1", "oscillator=0"},
         [](auto& c) { return c.specialRegisters[0x20000] == 0 && c.specialRegisters[0x20003] == 0 && c.specialRegisters[0x380000] == 0; },
         [](const auto& p) { return p.words[0] == 0x0001; },
         [](auto& c) { c.specialRegisters[0x20002] = 0xFF, c.specialRegisters[0x380000] = 0xFF; },
         {"0x20002 Specail Register Error.", "2:0xFF Internal oscillator Error."}},
    };
    for (const auto& k : cases) {
        Rig rig("S29GL128P@TSOP56", k.record);
        for (const auto& s : k.settings) ASSERT_EQ(set(rig, s), "") << k.name << " " << s;
        auto p = rig.run(OperationCode::Program, configOnly());
        ASSERT_TRUE(p.ok) << k.name << p.message << ::testing::PrintToString(rig.lines());
        EXPECT_TRUE(onChip(rig, k.chipHolds)) << k.name;
        // The read starts from an empty state that keeps only the sector list and count. The
        // wanted state is put back before the verify.
        const auto wanted = rig.view.configArea().protection;
        rig.view.configArea().protection = engine::ProtectionState{};
        rig.view.configArea().protection.sectors = wanted.sectors;
        rig.view.configArea().protection.sectorCount = wanted.sectorCount;
        auto r = rig.run(OperationCode::Read, configOnly(false));
        ASSERT_TRUE(r.ok && r.protectionRead) << k.name << r.message;
        EXPECT_TRUE(k.readBack(r.protection)) << k.name;
        rig.view.configArea().protection = wanted;
        // The comma expression returns 0 so that withSocket has a value to pass back.
        onChip(rig, [&](vprog::SocketChip& c) { return k.spoil(c), 0; });
        auto v = rig.run(OperationCode::Verify, configOnly());
        EXPECT_FALSE(v.ok) << k.name;
        // Every error is collected, each before the phase line.
        const auto lines = rig.lines();
        // phase is the first line starting with "Verifying ", or the end of the log if there is
        // none. Each expected error must come before it.
        const auto phase = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Verifying ", 0) == 0; });
        for (const auto& e : k.errors) {
            const auto at = std::find(lines.begin(), lines.end(), e);
            EXPECT_TRUE(at != lines.end() && at < phase) << k.name << " " << e << ::testing::PrintToString(lines);
        }
    }
}

TEST(ProtectionE2E, AProtectionByteIsWrittenAndItsReadSaysItCannotBe) {
    Rig rig("S29GL128P@TSOP56", protectionRecord(152, 5));
    ASSERT_EQ(set(rig, "protect=0x5A"), "");
    ASSERT_TRUE(rig.run(OperationCode::Program, configOnly(false)).ok) << ::testing::PrintToString(rig.lines());
    EXPECT_EQ(onChip(rig, [](vprog::SocketChip& c) { return c.protectionByte; }), 0x5A);
    auto r = rig.run(OperationCode::Read, configOnly(false));
    EXPECT_TRUE(r.ok);
    // The byte reached the part, but the read reports protectionRead false and logs a note
    // instead.
    EXPECT_FALSE(r.protectionRead);
    EXPECT_TRUE(rig.logged("Note: this chip's protection byte cannot be read back; not read"));
}

// An octal part of the serial-flash family table: its IO modes are offered,
// a chosen one is switched to in every run's prologue (and none until one
// is chosen), and it is offered neither in-circuit nor the generic adapter.
TEST(SerialFlashFamilyE2E, ChosenIoModeIsSwitchedToBeforeTheRun) {
    Rig rig("MT35XU512ABA@SOIC16");
    EXPECT_FALSE(rig.chip().has(catalog::opt::Icsp));
    // The package's high byte is 0 for this part and 0x09 for the plain part below.
    EXPECT_EQ(rig.chip().package & 0xFF00u, 0u);
    ASSERT_TRUE(rig.view.optionPanel().ioMode);
    EXPECT_EQ((std::vector<std::string>{"SPI   STR -1 wire", "Octal STR -8 wire", "Octal DTR -8 wire"}),
              rig.view.optionPanel().ioMode->items);
    // Counts the SerialFlash commands in the whole history, across every run of this Rig.
    auto switches = [&] {
        auto c = rig.pool.programmer(0)->state().commands;
        return std::count(c.begin(), c.end(), link::cmd::SerialFlash);
    };
    ASSERT_TRUE(rig.run(OperationCode::Erase).ok) << rig.log.last();
    // Until a mode is chosen, the run sends no mode switch.
    EXPECT_EQ(switches(), 0);
    // Index 2 is "Octal DTR -8 wire". Its target is register value 0xC7 with row mask 0x89.
    rig.view.chooseIoMode(2);
    EXPECT_EQ(rig.view.ioModeTarget().registerValue, 0xC7);
    EXPECT_EQ(rig.view.ioModeTarget().rowMask, 0x89);
    ASSERT_TRUE(rig.run(OperationCode::Erase).ok) << rig.log.last();
    EXPECT_GT(switches(), 0);
    // The progress line of the switch is gone once it succeeded.
    EXPECT_EQ(rig.count("Init."), 0u);

    // A 25-series part of no family keeps the in-circuit offer and the adapter.
    Rig plain("W25Q64JV@SOIC8");
    EXPECT_TRUE(plain.chip().has(catalog::opt::Icsp));
    EXPECT_EQ(plain.chip().package & 0xFF00u, 0x0900u);
    EXPECT_FALSE(plain.view.optionPanel().ioMode);
}

// The 32-bit configuration words are checked by the programmer as it writes
// them: Program asks the error info instead of verifying, and a programmer
// that does not answer fails the run with the unavailable text.
TEST(ConfigE2E, ConfigurationWordsOfThirtyTwoBitPartsEndWithTheErrorInfo) {
    Rig rig("ATmega328P@DIP28", [](catalog::ChipRecord& r) { r.variant = 148; });
    // A local configOnly that also clears the lock area.
    auto configOnly = [](engine::OperationSetup& s) {
        s.options.areaCode = s.options.areaData = s.options.areaLock = false;
        s.options.eraseBefore = false;
        s.options.areaConfig = true;
        s.options.verifyAfter = true;
    };
    auto asked = [&] {
        auto c = rig.pool.programmer(0)->state().commands;
        return size_t(std::count(c.begin(), c.end(), link::cmd::ReadErrorInfo));
    };
    auto ok = rig.run(OperationCode::Program, configOnly);
    ASSERT_TRUE(ok.ok) << ok.message << ::testing::PrintToString(rig.lines());
    // No "Verifying " line appears: the error info replaces the verify.
    EXPECT_EQ(rig.count("Verifying "), 0u);
    const size_t perRun = asked();
    ASSERT_GT(perRun, 0u);
    // The configuration's error info is the run's last: refuse just that one.
    auto f = rig.vp()->faults();
    f.refuseCommand = link::cmd::ReadErrorInfo;
    // Everything before the last ReadErrorInfo passes, and that last one is refused.
    f.refuseCommandAfter = perRun - 1;
    rig.vp()->setFaults(f);
    auto refused = rig.run(OperationCode::Program, configOnly);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Write cmd READ_ERROR_INFO error") << ::testing::PrintToString(rig.lines());
}

// The configuration families the catalogue has no part of yet, each on a
// record built from one it has: a setting is programmed and verified, and a
// read into a buffer holding the defaults again brings it back.
TEST(ConfigE2E, EveryTableFamilyProgramsVerifiesAndReadsBack) {
    struct Case {
        const char* what;
        const char* base;  // catalogue part the record starts from
        uint8_t variant;
        uint32_t row, flags;  // family row (offset 88 or 104), offset 80
        const char* setting;
        size_t byte;
        uint8_t want;
    };
    const Case cases[] = {
        {"one-fuse AVR", "ATtiny13@DIP8", 134, 0, 0, "CKSEL1=0", 0, 0xD0},
        {"clock double", "AT89S52@DIP40", 137, 0, 0, "enable-clock-double=1", 0, 0x01},
        {"ISP pages", "AT89S52@DIP40", 140, 0, 0, "isp-pages=5", 0, 0x05},
        {"option bytes", "AT89S52@DIP40", 142, 0, 0, "clock=internal-rc", 1, 0xFD},
        {"supervisor status", "AT24C02@DIP8", 139, 1, 0, "watchdog=disabled", 0, 0x30},
        {"protect register", "AT24C02@DIP8", 224, 0, 0, "address=0x40", 1, 0x40},
        {"write-protect sectors", "AT89S52@DIP40", 226, 0, 0, "write-protect-sector-2=1", 0, 0x04},
    };
    for (const auto& c : cases) {
        Rig rig(c.base, [&](catalog::ChipRecord& r) {
            r.variant = c.variant;
            // The same value fills both possible family row fields, and ConfigBits is turned on so
            // that the configuration area exists.
            r.param88 = r.param104 = c.row;
            r.familyFlags = c.flags;
            r.options |= catalog::opt::ConfigBits;
        });
        ASSERT_EQ(set(rig, c.setting), "") << c.what;
        auto p = rig.run(OperationCode::Program, configOnly());
        ASSERT_TRUE(p.ok) << c.what << ": " << p.message << ::testing::PrintToString(rig.lines());
        auto cfg = configBuffer(rig);
        ASSERT_EQ(cfg[c.byte], c.want) << c.what;
        rig.view.buffers().clearAll();
        // After clearAll the byte must differ from want, so the read is what brings it back.
        EXPECT_NE(cfg[c.byte], c.want) << c.what << ": the defaults are back before the read";
        auto r = rig.run(OperationCode::Read, configOnly(false));
        ASSERT_TRUE(r.ok && r.configRead) << c.what << ": " << r.message;
        EXPECT_EQ(cfg[c.byte], c.want) << c.what;
    }
}

// PIC32 configuration words end with the error info, not a verify: a word
// the flash cannot take back to 1 is named with both values.
TEST(ConfigE2E, Pic32ConfigurationWordThatCannotBeTakenIsNamed) {
    Rig rig("AT89S52@DIP40", [](catalog::ChipRecord& r) {
        r.variant = 148;
        r.options |= catalog::opt::ConfigBits;
    });
    // The first word programs fine. Asking afterwards for bits back at 1 must fail, naming index 3
    // with both values.
    ASSERT_EQ(set(rig, "devcfg0=0xFFFFFF7A"), "");
    auto p = rig.run(OperationCode::Program, configOnly());
    ASSERT_TRUE(p.ok) << p.message << ::testing::PrintToString(rig.lines());
    ASSERT_EQ(set(rig, "devcfg0=0xFFFFFFFF"), "");
    auto again = rig.run(OperationCode::Program, configOnly());
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(rig.logged("Config WORD ERROR!  Index:0x00000003   Buffer:0xFFFFFFFF   Verify:0xFFFFFF7A"))
        << ::testing::PrintToString(rig.lines());
    // The chip erase takes the words back to erased; the read shows them and
    // the read-only words the part was made with.
    auto e = rig.run(OperationCode::Erase);
    ASSERT_TRUE(e.ok) << e.message;
    auto r = rig.run(OperationCode::Read, configOnly(false));
    ASSERT_TRUE(r.ok) << r.message;
    auto cfg = configBuffer(rig);
    // After the erase, byte 12 reads 0xFF, while byte 32 keeps a value the part was made with.
    EXPECT_EQ(cfg[12], 0xFF);
    EXPECT_NE(cfg[32], 0xFF);
}

// MCS-51 lock bits: once LB1 and LB2 are programmed the code no longer
// verifies; only the chip erase clears them.
TEST(ConfigE2E, Mcs51LockBitsBlockTheReadOutUntilTheChipErase) {
    for (const char* name : {"AT89S52@DIP40", "AT89C2051@DIP20"}) {
        Rig rig(name);
        std::fill(rig.code().begin(), rig.code().begin() + 256, 0x5A);
        namespace id = config_editors::id;
        // The third MCS-51 lock radio (id + 2) is chosen. applyControl is expected to return false
        // on success; noteConfigValuesSet then counts the values as set, which lock programming
        // requires.
        ASSERT_FALSE(config_editors::applyControl(rig.chip(), configBuffer(rig), rig.view.configArea().protection,
                                                  id::Mcs51LockRadios + 2, true, {}, 1))
            << name;
        rig.view.buffers().noteConfigValuesSet();
        // Ticks the lock area, with or without the user's yes.
        auto lockRun = [](bool confirmedLock) {
            return [confirmedLock](engine::OperationSetup& s) {
                s.options.areaLock = true;
                s.irreversibleConfirmed = confirmedLock;
            };
        };
        auto no = rig.run(OperationCode::Program, lockRun(false));
        EXPECT_FALSE(no.ok) << name << ": a lock is not set without a yes";
        auto p = rig.run(OperationCode::Program, lockRun(true));
        ASSERT_TRUE(p.ok) << name << ": " << p.message << ::testing::PrintToString(rig.lines());
        // After the lock is programmed, the verify must fail.
        auto v = rig.run(OperationCode::Verify);
        EXPECT_FALSE(v.ok) << name << ": the read-out is blocked";
        auto e = rig.run(OperationCode::Erase);
        ASSERT_TRUE(e.ok) << name << ": " << e.message;
        std::fill(rig.code().begin(), rig.code().end(), 0xFF);
        // After the erase, with the buffer at 0xFF, the blank check must pass again.
        auto blank = rig.run(OperationCode::BlankCheck);
        EXPECT_TRUE(blank.ok) << name << ": " << blank.message;
    }
}
