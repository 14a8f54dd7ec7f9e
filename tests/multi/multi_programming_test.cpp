// Four virtual programmers programming one image at once: each slot from
// its own copy, serials unique and each in the chip whose log names it, one
// slot's trouble kept to that slot.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "app/main_view.h"
#include "app/operation_setup.h"
#include "app/virtual_chip.h"
#include "catalog/catalog_library.h"
#include "common/paths.h"
#include "multi/multi_programming.h"
#include "serial/numbering.h"
#include "serial/serial_settings.h"
#include "temp_home.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using multi::SlotState;

namespace {

constexpr const char* kChip = "W25Q80DV@SOIC8";
// Code-area address where each slot's serial is written; Rig sets the serial start to it, and the
// tests read it back from there.
constexpr uint32_t kSerialAt = 0x100;

// Loaded on first use and never destroyed, so every test in the process shares one catalogue and
// loadDefault runs once.
catalog::CatalogLibrary& catalogue() {
    static catalog::CatalogLibrary* lib = [] {
        auto* l = new catalog::CatalogLibrary;
        l->loadDefault();
        return l;
    }();
    return *lib;
}

// Zero settle waits and 400 ms per command, reply and packet keep discovery and link steps over
// virtual programmers short.
link::DiscoveryTimeouts quick() {
    link::DiscoveryTimeouts t;
    t.arrivalSettle = t.listingSettle = link::Millis{0};
    t.link.command = t.link.reply = t.link.packet = link::Millis{400};
    t.link.beginSettle = link::Millis{0};
    return t;
}

// Waits for a slot's end without sleeping.
struct EndView : engine::OperationView {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    int beeps = 0;
    // Beep calls are counted so a test can check that a refused press sounded exactly once.
    void beep(bool) override { ++beeps; }
    // ended is set under m and all waiters are woken, so anyone waiting on cv with m sees it.
    void finished(const engine::OperationResult&) override {
        std::lock_guard l(m);
        ended = true;
        cv.notify_all();
    }
};

// Sets up `present` virtual programmers holding the chosen chip and a programmer table read from
// them. It also prepares the main view with a patterned code buffer and a serial numbering that
// starts at "0001".
struct Rig {
    explicit Rig(int present) : pool(present), table(quick()), view(userFolder() / "Temp", programFolder()) {
        // make() puts each slot's image copy in this Temp folder.
        std::filesystem::create_directories(userFolder() / "Temp");
        auto refs = catalogue().findByName(kChip, catalog::mask::VexloD);
        if (refs.empty()) throw std::runtime_error("no chip");
        ref = refs[0];
        if (!view.applyChip(*catalogue().chip(ref), true).applied) throw std::runtime_error("chip");
        auto code = view.buffers().area(buffers::BufferKind::Code);
        // Byte i is i*13 + (i >> 12), truncated to 8 bits. At 0x1234 this is 0x1234*13 + 1; at
        // 0x100 it is 0x100*13, whose low byte is 0. The tests check both.
        for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 13 + (i >> 12));
        for (int i = 0; i < present; ++i) {
            std::string e;
            // Each present programmer gets a virtual chip matching the view's chip; the error text
            // e is not looked at.
            app::insertVirtualChip(*pool.programmer(size_t(i)), view.chip(), {}, e);
        }
        link::RecordingReporter rep;
        // Enumeration comes first, then the records are read, all before make() reads
        // table.link(i) and table.slot(i).info.
        table.enumerate(pool, rep);
        table.readRecords(rep);
        serial::SerialSettings s = serial::defaultSettings();
        s.enabled = true;
        s.area = 0;
        s.start = kSerialAt;
        s.length = 2;
        s.value = "0001";
        // The serial lives in area 0 at 0x100, is two bytes long, starts at "0001" and is bound to
        // the chosen chip's maker and chip. It is encoded into block, which the Numbering shares
        // along with lock.
        s.maker = ref.maker, s.chip = ref.chip;
        block = serial::encodeSettings(s);
        numbering = std::make_shared<serial::Numbering>(lock, block, userFolder() / "Serialnumber");
    }

    // Each call builds a fresh MultiProgramming over every slot that has a link, sharing the Rig's
    // numbering with autoSerial on. It then runs prepare and waitForCopies, so slot image copies
    // are done before a test starts any slot.
    std::unique_ptr<multi::MultiProgramming> make() {
        engine::RememberedAreas remembered;
        remembered.resetForChip(view.chip());
        auto boxes = engine::areaBoxes(view.chip(), engine::OperationCode::Program, remembered, false, false, 1);
        auto setup = app::makeSetup(view, engine::OperationCode::Program, boxes, {}, programFolder(), false);
        setup.serial = numbering;
        setup.options.autoSerial = true;
        setup.timeouts.stopPoll = engine::Millis{20};
        std::array<engine::ProgrammerRef, multi::kSlots> p;
        // Slots with no link keep a default ProgrammerRef, which MultiProgramming reports as
        // Absent.
        for (size_t i = 0; i < multi::kSlots; ++i)
            if (auto l = table.link(i)) p[i] = {l, table.slot(i).info, "Ostrel VexloD"};
        auto m = std::make_unique<multi::MultiProgramming>(std::move(setup), p, userFolder() / "Temp");
        m->prepare();
        m->waitForCopies();
        return m;
    }

    // Reads the two serial bytes straight from the virtual chip in programmer i's socket, not over
    // the link.
    std::array<uint8_t, 2> serialInChip(size_t i) {
        return pool.programmer(i)->withSocket([](vprog::Socket& s) {
            std::array<uint8_t, 2> b{};
            s.chip()->code.read(kSerialAt, b);
            return b;
        });
    }
    uint8_t chipByte(size_t i, uint64_t at) {
        return pool.programmer(i)->withSocket([at](vprog::Socket& s) {
            uint8_t b = 0;
            s.chip()->code.read(at, std::span<uint8_t>(&b, 1));
            return b;
        });
    }

    vprog::VirtualPool pool;
    link::ProgrammerTable table;
    app::MainView view;
    catalog::ChipRef ref;
    std::mutex lock;
    serial::SettingsBytes block{};
    std::shared_ptr<serial::Numbering> numbering;
};

// rfind at position 0 is a prefix test. The function returns the text after "SERIAL:" on the first
// such line, or an empty string if there is none.
std::string serialLine(const engine::OperationLog& log) {
    for (const auto& l : log.lines())
        if (l.text.rfind("SERIAL:", 0) == 0) return l.text.substr(7);
    return {};
}

TEST(MultiProgramming, FourChipsAtOnceEachWithItsOwnSerial) {
    Rig rig(4);
    auto m = rig.make();
    EndView views[4];
    engine::OperationView* const v[4] = {&views[0], &views[1], &views[2], &views[3]};
    // startAll returns how many slots it started; all four have programmers and copies.
    EXPECT_EQ(m->startAll({}, v), 4);
    m->waitAll();
    std::set<std::string> serials;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(m->result(i).ok) << i << ": " << m->result(i).message;
        // The chip holds the value its own log announced: "1".."4" as two
        // bytes, lowest address first (not from-high).
        const std::string s = serialLine(m->log(i));
        // The logged serial is read as hex: "0001" gives 1, and the chip must then hold {0x01,
        // 0x00}.
        const unsigned value = unsigned(std::stoul(s, nullptr, 16));
        EXPECT_EQ(rig.serialInChip(size_t(i)), (std::array<uint8_t, 2>{uint8_t(value), uint8_t(value >> 8)})) << s;
        serials.insert(std::to_string(value));
        // Around the serial the image arrived untouched.
        EXPECT_EQ(rig.chipByte(size_t(i), 0x1234), uint8_t(0x1234 * 13 + 1));
    }
    EXPECT_EQ(serials, (std::set<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(m->successCount(), 4);
    // The view's own buffers never got any slot's serial.
    EXPECT_EQ(rig.view.buffers().area(buffers::BufferKind::Code)[kSerialAt], uint8_t(kSerialAt * 13));
    // The numbering moved on past all four.
    EXPECT_EQ(rig.numbering->settings().value, "5");
}

TEST(MultiProgramming, AnUnpluggedProgrammerFailsAlone) {
    Rig rig(4);
    // Programmer index 1, the second slot, unplugs at its third packet. The faults are read,
    // changed and set back whole.
    auto f = rig.pool.programmer(1)->faults();
    f.unplugAtPacket = 3;
    rig.pool.programmer(1)->setFaults(f);
    auto m = rig.make();
    EndView views[4];
    engine::OperationView* const v[4] = {&views[0], &views[1], &views[2], &views[3]};
    EXPECT_EQ(m->startAll({}, v), 4);
    m->waitAll();
    for (int i : {0, 2, 3}) EXPECT_TRUE(m->result(i).ok) << i << ": " << m->result(i).message;
    EXPECT_FALSE(m->result(1).ok);
    EXPECT_TRUE(m->failed(1));
    EXPECT_FALSE(m->failed(0));
    EXPECT_EQ(m->successCount(), 3);
    // A second press on the unplugged slot says so in its own panel only.
    EndView again;
    // The slot's programmer is gone, so a new start is refused, beeps once and logs only in slot
    // 1.
    EXPECT_FALSE(m->start(1, {}, again));
    // Below what the failed run logged, as the panel keeps it.
    const auto lines = m->log(1).lines();
    ASSERT_GE(lines.size(), 3u);
    // The refusal line is second to last; the last line is blank, as in the Absent case below.
    EXPECT_EQ(lines[lines.size() - 2].text, "Programmer Device is unavailable or Error!");
    EXPECT_EQ(lines[lines.size() - 2].colour, engine::Colour::Red);
    EXPECT_EQ(again.beeps, 1);
    EXPECT_FALSE(m->log(0).contains("Programmer Device is unavailable or Error!"));
}

TEST(MultiProgramming, MissingProgrammersAreReportedInTheirPanels) {
    Rig rig(2);
    auto m = rig.make();
    EXPECT_EQ(m->state(0), SlotState::Idle);
    // Rig(2) fills only slots 0 and 1, so slot 2 has no link and is Absent rather than Idle.
    EXPECT_EQ(m->state(2), SlotState::Absent);
    EndView view;
    EXPECT_FALSE(m->start(2, {}, view));
    // A press on an absent slot logs the unavailable line plus a blank line and marks the slot
    // failed.
    ASSERT_EQ(m->log(2).size(), 2u);
    EXPECT_EQ(m->log(2).lines()[0].text, "Programmer Device is unavailable or Error!");
    EXPECT_EQ(m->log(2).lines()[1].text, "");
    EXPECT_TRUE(m->failed(2));
    EXPECT_EQ(m->log(0).size(), 0u);
}

TEST(MultiProgramming, ASecondPressWhileRunningAndClosingAreRefused) {
    Rig rig(1);
    // A slow link keeps the first run going while the second press comes.
    auto f = rig.pool.programmer(0)->faults();
    // Throttling the link keeps the first run going long enough for the second press and the close
    // check.
    f.linkBytesPerSecond = 4000000;
    rig.pool.programmer(0)->setFaults(f);
    auto m = rig.make();
    EndView first, second;
    ASSERT_TRUE(m->start(0, {}, first));
    EXPECT_FALSE(m->start(0, {}, second));
    EXPECT_FALSE(m->canClose());
    // closeRefusal is static, so its text is available without an instance.
    EXPECT_EQ(multi::MultiProgramming::closeRefusal(1), "Now is Programming,can not be stopped!");
    // After wait(0) the run is over, and closing is allowed again.
    m->wait(0);
    EXPECT_TRUE(m->canClose());
    EXPECT_TRUE(m->result(0).ok) << m->result(0).message;
    EXPECT_EQ(m->successCount(), 1);
}

TEST(MultiProgramming, ASlotWithoutItsCopyCannotStart) {
    Rig rig(1);
    engine::RememberedAreas remembered;
    remembered.resetForChip(rig.view.chip());
    auto boxes = engine::areaBoxes(rig.view.chip(), engine::OperationCode::Program, remembered, false, false, 1);
    auto setup = app::makeSetup(rig.view, engine::OperationCode::Program, boxes, {}, programFolder(), false);
    std::array<engine::ProgrammerRef, multi::kSlots> p;
    p[0] = {rig.table.link(0), rig.table.slot(0).info, "Ostrel VexloD"};
    // Before copying, and with a folder that cannot take the copy.
    multi::MultiProgramming m(std::move(setup), p, userFolder() / "no-such-folder");
    EndView view;
    // Until prepare copies the image the slot is Preparing, and start is refused.
    EXPECT_EQ(m.state(0), SlotState::Preparing);
    EXPECT_FALSE(m.start(0, {}, view));
    m.prepare();
    m.waitForCopies();
    EXPECT_EQ(m.state(0), SlotState::NoImage);
    EXPECT_FALSE(m.copyError(0).empty());
    EXPECT_FALSE(m.start(0, {}, view));
    // The failed copy leaves the slot NoImage with a copy error and still unstartable, and the
    // programmer never received a program packet.
    EXPECT_EQ(rig.pool.programmer(0)->state().programPackets, 0u);
}

// multiRefusal returns the refusal text for chips that cannot be run side by side, or nothing. In
// this table only Memory with protocol 3 and Mcu with protocol 7 are accepted, and adding
// NoProgram to the Memory case turns it into a refusal.
TEST(MultiProgramming, ChipsThatCannotBeProgrammedSideBySide) {
    struct Case {
        catalog::DeviceClass cls;
        uint32_t protocol;
        uint32_t options;
        bool refused;
    } cases[] = {
        {catalog::DeviceClass::Memory, 3, 0, false},
        {catalog::DeviceClass::Mcu, 7, 0, false},
        {catalog::DeviceClass::LogicIc, 0, 0, true},
        {catalog::DeviceClass::Pld, 20, 0, true},
        {catalog::DeviceClass::Sram, 39, 0, true},
        {catalog::DeviceClass::Sram, 41, 0, true},
        {catalog::DeviceClass::VideoPort, 50, 0, true},
        {catalog::DeviceClass::Memory, 3, catalog::opt::NoProgram, true},
    };
    for (const auto& c : cases) {
        catalog::ChipRecord r;
        r.classWord = uint32_t(c.cls);
        r.protocol = c.protocol;
        r.options = c.options;
        auto refusal = multi::multiRefusal(r, 1);
        EXPECT_EQ(refusal.has_value(), c.refused) << int(c.cls) << "/" << c.protocol;
        if (refusal) {
            EXPECT_EQ(*refusal, "Not Support This kind of Device for multi prog.!");
        }
    }
    // slotOfKey maps a key to a slot index: 'z' gives 0, 'V' gives 3, and a key with no slot, such
    // as 'A', gives -1.
    EXPECT_EQ(multi::slotOfKey('z'), 0);
    EXPECT_EQ(multi::slotOfKey('V'), 3);
    EXPECT_EQ(multi::slotOfKey('A'), -1);
}

}  // namespace
