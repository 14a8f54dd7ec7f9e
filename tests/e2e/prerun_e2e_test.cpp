// The checks before a chip is powered, end to end: a virtual programmer with
// a chip seated well or badly, the engine's prologue as the dialog runs it.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/main_view.h"
#include "app/operation_setup.h"
#include "app/virtual_chip.h"
#include "catalog/catalog_library.h"
#include "catalog/selection.h"
#include "common/paths.h"
#include "catalog/chip_traits.h"
#include "engine/pin_check.h"
#include "engine/socket_maps.h"
#include "engine/worker.h"
#include "link/packets.h"
#include "link/programmers.h"
#include "temp_home.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using engine::OperationCode;
using engine::PinChoice;

namespace {

// Built once on the first call and kept for the whole process, so every test shares one loaded
// catalogue. The load result is not checked, and a chip that cannot be found surfaces as the
// exception in chipNamed.
catalog::CatalogLibrary& catalogue() {
    static catalog::CatalogLibrary* lib = [] {
        auto* l = new catalog::CatalogLibrary;
        l->loadDefault();
        return l;
    }();
    return *lib;
}

// Takes the first chip of that name under the VexloD mask. It throws when there is none, so a Rig
// cannot be built around a missing chip.
catalog::ChipRecord chipNamed(const std::string& name) {
    auto refs = catalogue().findByName(name, catalog::mask::VexloD);
    if (refs.empty()) throw std::runtime_error("no chip " + name);
    return *catalogue().chip(refs[0]);
}

// A front end that can be asked about bad contacts, answering from a list.
struct AskingView : engine::OperationView {
    // false tells the engine it may not ask, as in unattended runs. The bad-contact picture is
    // still reported.
    bool asks = true;
    std::vector<PinChoice> answers;
    std::vector<engine::PinReport> pictures;
    int questions = 0;
    std::function<void()> beforeAnswer;
    bool asksAboutPins() const override { return asks; }
    PinChoice askAboutPins(const engine::PinReport&) override {
        ++questions;
        if (beforeAnswer) beforeAnswer();
        if (answers.empty()) return PinChoice::Cancel;
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void pinReport(const engine::PinReport& r) override { pictures.push_back(r); }
};

struct Rig {
    // The order matters: the chip is applied to the view, the matching virtual chip is put into
    // programmer 0's socket, and only then is the table enumerated. Any failure throws out of the
    // constructor.
    explicit Rig(const std::string& name) : pool(1), table(quick()), view(userFolder(), programFolder()) {
        auto applied = view.applyChip(chipNamed(name), true);
        if (!applied.applied) throw std::runtime_error(applied.error);
        std::string error;
        // The error text from insertVirtualChip is not checked.
        app::insertVirtualChip(*vp(), view.chip(), {}, error);
        link::RecordingReporter rep;
        if (table.enumerate(pool, rep) != 1) throw std::runtime_error("no programmer");
    }
    static link::DiscoveryTimeouts quick() {
        link::DiscoveryTimeouts t;
        t.arrivalSettle = t.listingSettle = link::Millis{0};
        // 400 ms per wait gives the engine's pre-run exchanges room to finish.
        t.link.command = t.link.reply = t.link.packet = link::Millis{400};
        t.link.beginSettle = link::Millis{0};
        return t;
    }
    std::shared_ptr<vprog::VirtualProgrammer> vp() { return pool.programmer(0); }
    // Each seat string describes a contact fault such as "low:1", "dirty:22" or "shifted:1".
    // adapter 0 is the default when no adapter is wanted. A non-empty result from seatChip fails
    // the test.
    void seat(std::vector<std::string> seats, int adapter = 0) {
        ASSERT_EQ(app::seatChip(*vp(), seats, adapter), "");
    }
    // Replaces the socket's chip with the facts of a different catalogue chip, while the view
    // keeps the chip it was built for.
    void socketChip(const std::string& name) {
        vp()->insertChip(vprog::makeChip(app::virtualChipFacts(catalog::adjustForSelection(chipNamed(name)))));
    }
    // Area boxes are built from freshly reset remembered areas, and the setup uses programmer 0's
    // link and record. The log is cleared first, so logged() only sees this run.
    engine::OperationResult run(OperationCode op, engine::OperationView& v) {
        engine::RememberedAreas remembered;
        remembered.resetForChip(view.chip());
        auto boxes = engine::areaBoxes(view.chip(), op, remembered, false, false, 1);
        engine::ProgrammerRef p{table.link(0), table.slot(0).info, "Ostrel VexloD"};
        auto setup = app::makeSetup(view, op, boxes, p, programFolder(), false);
        log.clear();
        return engine::runOperation(setup, log, v, flags);
    }
    bool logged(const std::string& text) const { return log.contains(text); }
    // Counts as powered once a BeginTransaction command appears among the commands the programmer
    // received. Every pre-run check must fail before that point.
    bool powered() const {
        auto c = pool.programmer(0)->state().commands;
        return std::find(c.begin(), c.end(), link::cmd::BeginTransaction) != c.end();
    }

    vprog::VirtualPool pool;
    link::ProgrammerTable table;
    app::MainView view;
    engine::OperationLog log;
    engine::RunFlags flags;
};

}  // namespace

// Seated one row low, the chip's pins 1 and 8 meet bad contacts at ZIF21 and ZIF28. Without a way
// to ask, the run fails before the begin command.
TEST(PreRun, AChipSeatedOneRowLowIsRefusedBeforePowerUp) {
    Rig rig("W25Q64JV@SOIC8");
    rig.seat({"low:1"});
    AskingView v;
    v.asks = false;  // as in multi-programming or on the command line
    auto r = rig.run(OperationCode::Read, v);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Pin Detected ERROR!");
    EXPECT_TRUE(rig.logged("Bad Pin: ZIF21 - IC PIN#1"));
    EXPECT_TRUE(rig.logged("Bad Pin: ZIF28 - IC PIN#8"));
    EXPECT_TRUE(rig.logged("Bad PINs Connection./ Direction"));
    EXPECT_FALSE(rig.powered());
    ASSERT_FALSE(v.pictures.empty());
    const auto& shown = v.pictures.back();
    EXPECT_EQ(shown.badCount, 2);
    // ZIF contact n is bit n−1, so ZIF21 is 1 << 20 and ZIF28 is 1 << 27.
    EXPECT_EQ(shown.zifBad, (uint64_t(1) << 20) | (uint64_t(1) << 27));
}

// One dirty contact, at ZIF22, is a case the engine asks about. Each case lists the answers given,
// whether the contact is cleaned during the question, the expected result and the number of
// questions.
TEST(PreRun, OneOrTwoBadContactsAskIgnoreRetryOrCancel) {
    struct Case {
        std::vector<PinChoice> answers;
        bool reseatBeforeAnswer;
        bool ok;
        int questions;
    } cases[] = {
        {{PinChoice::Ignore}, false, true, 1},
        {{PinChoice::Retry}, true, true, 1},
        {{PinChoice::Retry, PinChoice::Cancel}, false, false, 2},
        {{PinChoice::Cancel}, false, false, 1},
    };
    // A new Rig for each case, so one case's socket state cannot carry into the next.
    for (const auto& c : cases) {
        Rig rig("W25Q64JV@SOIC8");
        rig.seat({"dirty:22"});
        AskingView v;
        v.answers = c.answers;
        if (c.reseatBeforeAnswer)
            v.beforeAnswer = [&] {
                rig.vp()->withSocket([](vprog::Socket& s) {
                    if (auto* chip = s.chip()) chip->dirtyContacts.clear();
                });
            };
        auto r = rig.run(OperationCode::Read, v);
        // Without cleaning, Retry finds the same contact and asks again; the following Cancel ends
        // the run after two questions.
        EXPECT_EQ(r.ok, c.ok) << r.message;
        EXPECT_EQ(v.questions, c.questions);
        EXPECT_TRUE(rig.logged("Bad Pin: ZIF22 - IC PIN#2"));
        EXPECT_TRUE(rig.logged("Bad Pins Found, Cancel / Retry / ignore to Continue Programming ?"));
        if (!c.ok) {
            EXPECT_EQ(r.message, "Pin Detected ERROR!");
        }
        // Power goes on exactly when the run succeeds.
        EXPECT_EQ(rig.powered(), c.ok);
    }
}

// Three dirty contacts, or a chip shifted by one position, end the run at once. The question count
// stays 0 and no begin is sent.
TEST(PreRun, ThreeBadContactsOrAMisplacedChipFailWithoutAsking) {
    {
        Rig rig("W25Q64JV@SOIC8");
        rig.seat({"dirty:21", "dirty:22", "dirty:23"});
        AskingView v;
        EXPECT_FALSE(rig.run(OperationCode::Read, v).ok);
        EXPECT_EQ(v.questions, 0);
        EXPECT_FALSE(rig.powered());
    }
    {
        Rig rig("W25Q64JV@SOIC8");
        rig.seat({"shifted:1"});
        AskingView v;
        EXPECT_FALSE(rig.run(OperationCode::Read, v).ok);
        EXPECT_TRUE(rig.logged("Pin in incorrect postion! "));
        EXPECT_TRUE(rig.logged("Placement mark on the programmer shell"));
        EXPECT_EQ(v.questions, 0);
        EXPECT_FALSE(rig.powered());
    }
}

// Only the contact-check reply is cut to 31 bytes. The length error stops the run before power-up.
TEST(PreRun, AContactReplyOfTheWrongLengthOrStatusFailsTheRun) {
    Rig rig("W25Q64JV@SOIC8");
    auto f = rig.vp()->faults();
    f.shortReply = 31;
    f.shortReplyTo = link::cmd::PinContact;
    rig.vp()->setFaults(f);
    AskingView v;
    EXPECT_FALSE(rig.run(OperationCode::Read, v).ok);
    EXPECT_TRUE(rig.logged("Read Pins rec data Length error! "));
    EXPECT_FALSE(rig.powered());
}

// A W25Q32JV sits where a W25Q64JV is selected. The contact check passes, then the ID check fails
// and logs the ID it read.
TEST(PreRun, AnotherChipInTheSocketStopsTheRunAtTheIdCheck) {
    Rig rig("W25Q64JV@SOIC8");
    rig.socketChip("W25Q32JV@SOIC8");
    AskingView v;
    auto r = rig.run(OperationCode::Read, v);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Check ID. error");
    EXPECT_TRUE(rig.logged("Pin Detected Passed."));
    EXPECT_TRUE(rig.logged("Check ID Error!"));
    EXPECT_TRUE(rig.logged("Checked ID is:0x EF 40 16 "));
}

// The adapter type decides the result. Type 7 is identified and logged as a TSOP48 adapter, type 5
// is treated as no adapter, and for the AT24C02 no adapter command is sent at all.
TEST(PreRun, AdaptersAreAcceptedOrRefusedByTheirTypeAndTheChip) {
    {
        Rig rig("W25Q64JV@SOIC8");
        rig.seat({}, 7);
        AskingView v;
        EXPECT_TRUE(rig.run(OperationCode::Read, v).ok);
        EXPECT_TRUE(rig.logged("Original OSTREL Adapter Found:  TSOP48 adapter"));
    }
    {
        // Anything not an adapter type is no adapter at all.
        Rig rig("W25Q64JV@SOIC8");
        rig.seat({}, 5);
        AskingView v;
        EXPECT_TRUE(rig.run(OperationCode::Read, v).ok);
    }
    {
        // A family without adapter identification is not asked.
        Rig rig("AT24C02@DIP8");
        rig.seat({}, 7);
        AskingView v;
        EXPECT_TRUE(rig.run(OperationCode::Read, v).ok);
        auto c = rig.vp()->state().commands;
        EXPECT_EQ(std::count(c.begin(), c.end(), link::cmd::Adapter), 0);
    }
}

// The chip record is changed to a NAND protocol with organisation 0x20 and seated on adapter type
// 1. identifyAdapter must refuse that pairing and accept type 25.
TEST(PreRun, ARefusedAdapterEndsTheRunWithItsLines) {
    // Serial NAND on quad lines does not fit the SOIC8 EMI adapter.
    auto chip = chipNamed("W25Q64JV@SOIC8");
    chip.protocol = catalog::protocol::Nand;
    chip.organisation = 0x20;
    vprog::VirtualPool pool(1);
    link::ProgrammerTable table(Rig::quick());
    link::RecordingReporter rep;
    ASSERT_EQ(table.enumerate(pool, rep), 1);
    auto facts = app::virtualChipFacts(chip);
    pool.programmer(0)->insertChip(vprog::makeChip(facts));
    ASSERT_EQ(app::seatChip(*pool.programmer(0), {}, 1), "");
    link::RecordingReporter lines;
    EXPECT_EQ(engine::identifyAdapter(*table.link(0), lines, chip), engine::kAdapterUnusable);
    // Three lines are written. The first is not checked, and the second is shown in magenta.
    ASSERT_EQ(lines.lines.size(), 3u);
    EXPECT_EQ(lines.lines[1].text, "This adapter cannot be used with the current chip");
    EXPECT_EQ(lines.lines[1].colour, link::Colour::Magenta);
    EXPECT_EQ(lines.lines[2].text, "Please select the correct adapter (IC package)!");
    // The quad adapters fit it.
    ASSERT_EQ(app::seatChip(*pool.programmer(0), {}, 25), "");
    // An accepted adapter returns its type number, here 25.
    EXPECT_EQ(engine::identifyAdapter(*table.link(0), lines, chip), 25);
}

// With pin detect and ID check unticked, no contact-check command is sent. Power-up happens even
// though the chip is seated one row low.
TEST(PreRun, UntickedPinDetectSendsNoContactCheck) {
    Rig rig("W25Q64JV@SOIC8");
    rig.seat({"low:1"});
    rig.view.setCheck(&app::ControlState::pinDetect, false);
    rig.view.setCheck(&app::ControlState::checkId, false);
    AskingView v;
    rig.run(OperationCode::Read, v);
    auto c = rig.vp()->state().commands;
    EXPECT_EQ(std::count(c.begin(), c.end(), link::cmd::PinContact), 0);
    EXPECT_TRUE(rig.powered());
}

// Every catalogue chip except logic ICs must have a contact map. The map's expected ZIF contacts
// must be non-empty and all contained in the allowed set.
TEST(PreRun, EveryCatalogueChipButTheLogicIcsHasASocketMap) {
    auto& cat = catalogue();
    size_t chips = 0, unmapped = 0;
    std::string examples;
    for (int32_t m = 0; m < cat.makerCount(); ++m) {
        const auto maker = cat.maker(m);
        if (!maker) continue;
        for (int32_t i = 0; i < maker->chipCount; ++i) {
            const auto chip = cat.chip({m, i});
            if (!chip || catalog::traitsOf(*chip).logicIc) continue;
            ++chips;
            const auto settled = catalog::adjustForSelection(*chip);
            const auto maps = engine::contactMaps(settled);
            // For example, expected 0b110 with allowed 0b011 leaves 0b100 after masking, so that
            // chip counts as unmapped.
            if (maps.map && maps.zifExpected != 0 && (maps.zifExpected & ~maps.zifAllowed) == 0) continue;
            ++unmapped;
            // The names of failing chips are collected only while the list is under 200
            // characters, which keeps the failure message short.
            if (examples.size() < 200) {
                examples += ' ';
                examples += chip->nameText();
            }
        }
    }
    // More than 1000 chips are required so that an almost empty catalogue cannot pass trivially.
    EXPECT_GT(chips, 1000u);
    EXPECT_EQ(unmapped, 0u) << examples;
}
