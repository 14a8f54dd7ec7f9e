// The firmware refresh against virtual programmers that really leave the
// bus and come back: the happy road, refusals that send nothing, and an
// interrupted refresh that a second one finishes.
#include <algorithm>
#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "link/boot_loader.h"
#include "link/programmers.h"
#include "maintenance/firmware_refresh.h"
#include "temp_home.h"
#include "update_image.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using maintenance::RefreshEnd;
namespace boot = link::boot;

namespace {

// Zero settle times and 400 ms link waits keep discovery quick against virtual programmers.
link::DiscoveryTimeouts quick() {
    link::DiscoveryTimeouts t;
    t.arrivalSettle = t.listingSettle = link::Millis{0};
    t.link.command = t.link.reply = t.link.packet = link::Millis{400};
    t.link.beginSettle = link::Millis{0};
    return t;
}

// Records every status line and message box in order, so tests can compare the exact sequence
// shown to the user.
struct Statuses : maintenance::RefreshView {
    std::vector<std::string> lines, boxes;
    void status(const std::string& t) override { lines.push_back(t); }
    void messageBox(const std::string& t) override { boxes.push_back(t); }
};

struct Rig {
    // The table outlives the pool, whose restarts report to it.
    link::RecordingReporter rep;
    link::ProgrammerTable table{quick()};
    vprog::VirtualPool pool;
    test::TempDir dir;
    maintenance::RefreshTimeouts t;
    // Counted from the hotplug handler, which may run on another thread, so it is atomic.
    std::atomic<int> notices{0};  // removals and arrivals

    // Polls every 2 ms for up to 500 polls while waiting for the programmer to come back; each
    // virtual programmer restarts after 1 ms with the given firmware version, and the table is
    // filled before any test runs.
    Rig(int count, uint16_t version, bool bootLoader = false) : pool(count) {
        t.poll = maintenance::Millis{2};
        t.polls = 500;
        t.settle = maintenance::Millis{0};
        t.eraseReply = maintenance::Millis{2000};
        for (int i = 0; i < count; ++i) {
            auto p = pool.programmer(size_t(i));
            auto f = p->faults();
            f.restartDelay = std::chrono::milliseconds(1);
            p->setFaults(f);
            p->setFirmware(version, bootLoader);
        }
        // Each removal or arrival is forwarded to the table, so the table follows programmers
        // leaving and rejoining the bus during a refresh.
        pool.setHotplugHandler([this](bool arrived) {
            ++notices;
            table.onDeviceChange(arrived, pool, rep);
        });
        table.enumerate(pool, rep);
    }
    // Clearing the handler first stops the pool from calling into this Rig while its members are
    // being destroyed.
    ~Rig() { pool.setHotplugHandler({}); }

    // Writes the image as UpdateD.Dat in the temporary folder, overwriting it on each call.
    std::filesystem::path file(const std::vector<uint8_t>& bytes) {
        auto p = dir.path() / "UpdateD.Dat";
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  std::streamsize(bytes.size()));
        return p;
    }
    maintenance::RefreshResult refresh(const std::vector<uint8_t>& bytes, Statuses& view) {
        return maintenance::refreshFirmware(table, file(bytes), view, 1, t);
    }
    // Only programmer 0's command record is read.
    std::vector<uint8_t> commands() const { return pool.programmer(0)->state().commands; }
    bool sent(uint8_t code) const {
        auto c = commands();
        return std::find(c.begin(), c.end(), code) != c.end();
    }
};

TEST(FirmwareRefresh, AnOlderFirmwareIsReplacedAndTheNewVersionShown) {
    Rig rig(1, 268);
    Statuses view;
    // The update image carries version 269, one above the programmer's 268.
    auto r = rig.refresh(test::updateFile(20), view);
    ASSERT_EQ(r.end, RefreshEnd::Done) << r.text;
    EXPECT_EQ(r.version, 269);
    // Into the boot loader and out again: two restarts.
    EXPECT_EQ(rig.notices.load(), 4);
    EXPECT_EQ(r.text, "Reflash firmware successful!");
    const auto fw = rig.pool.programmer(0)->firmware();
    EXPECT_TRUE(fw.complete);
    EXPECT_FALSE(fw.bootLoader);
    EXPECT_EQ(fw.version, 269);
    EXPECT_EQ(view.lines, (std::vector<std::string>{"Reflashing firmware! Elapsed time about 15s", "Erasing.....!",
                                                    "Reflashing the firmware......", "Restart VexloD......",
                                                    "Reflash firmware successful!"}));
    // The table lists the programmer again, running the new firmware.
    ASSERT_EQ(rig.table.count(), 1);
    // firmwareLine shows the version the table now reads from the restarted programmer.
    EXPECT_EQ(maintenance::firmwareLine(rig.table), "V .1.13");
}

TEST(FirmwareRefresh, ADamagedFileIsRefusedBeforeAnythingIsSent) {
    Rig rig(1, 268);
    auto f = test::updateFile(20);
    // Cutting 100 bytes off the image must fail its check before the programmer is touched.
    f.resize(f.size() - 100);
    Statuses view;
    auto r = rig.refresh(f, view);
    EXPECT_EQ(r.end, RefreshEnd::Refused);
    ASSERT_EQ(view.boxes.size(), 1u);
    // The box text only has to start with the data error message.
    EXPECT_EQ(view.boxes[0].rfind("Upgrade file data error,please download new application software!", 0), 0u);
    // Only identify went out: the programmer never left its application.
    for (uint8_t c : rig.commands()) EXPECT_EQ(c, link::cmd::Identify);
    EXPECT_FALSE(rig.pool.programmer(0)->firmware().bootLoader);
}

TEST(FirmwareRefresh, RefusalsThatLeaveTheProgrammerAlone) {
    struct Case {
        int programmers;
        uint16_t version;
        RefreshEnd end;
        std::string text;
    } cases[] = {
        {2, 268, RefreshEnd::Refused, "Do not plug in multiple devices during device upgrade"},
        {1, 269, RefreshEnd::UpToDate, "Not need Reflashing"},
        {1, 270, RefreshEnd::Refused, "The current application software verion is too old"},
        {0, 268, RefreshEnd::Refused, "Programmer Device is unavailable or Error!"},
    };
    for (const auto& c : cases) {
        Rig rig(c.programmers, c.version);
        Statuses view;
        auto r = rig.refresh(test::updateFile(4), view);
        EXPECT_EQ(r.end, c.end) << c.text;
        EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
        // With no programmer there is no command record to inspect.
        if (c.programmers) {
            EXPECT_FALSE(rig.sent(boot::Prepare)) << c.text;
            EXPECT_FALSE(rig.sent(boot::Reset)) << c.text;
        }
    }
}

TEST(FirmwareRefresh, AnInterruptedRefreshLeavesTheBootLoaderAndASecondOneFinishes) {
    Rig rig(1, 268);
    auto f = rig.pool.programmer(0)->faults();
    // The virtual programmer unplugs itself while page 7 of the image is being written.
    f.unplugAtFirmwarePage = 7;
    rig.pool.programmer(0)->setFaults(f);
    Statuses first;
    auto r = rig.refresh(test::updateFile(20), first);
    EXPECT_EQ(r.end, RefreshEnd::Failed);
    EXPECT_EQ(r.text, "Error! Please Restart the Computer.and Retry Update Flash.");
    // Plugged in again it runs its boot loader, and the table lists it.
    rig.pool.plug(0);
    ASSERT_EQ(rig.table.count(), 1);
    EXPECT_TRUE(rig.pool.programmer(0)->firmware().bootLoader);
    EXPECT_FALSE(rig.pool.programmer(0)->firmware().complete);
    EXPECT_EQ(rig.table.slot(0).info.runMode, link::kRunModeBootLoader);
    const auto line = maintenance::firmwareLine(rig.table);
    EXPECT_EQ(line.substr(line.size() - 5), ".1.00") << line;

    Statuses second;
    // A second refresh starts from the boot loader and completes the firmware.
    auto again = rig.refresh(test::updateFile(20), second);
    ASSERT_EQ(again.end, RefreshEnd::Done) << again.text;
    EXPECT_EQ(rig.pool.programmer(0)->firmware().version, 269);
    EXPECT_TRUE(rig.pool.programmer(0)->firmware().complete);
}

TEST(FirmwareRefresh, ABootLoaderIsErasedWithoutBeingResetFirst) {
    // The programmer starts in its boot loader, so the refresh goes straight to erasing.
    Rig rig(1, 268, true);
    Statuses view;
    auto r = rig.refresh(test::updateFile(3), view);
    ASSERT_EQ(r.end, RefreshEnd::Done) << r.text;
    EXPECT_EQ(rig.pool.programmer(0)->firmware().version, 269);
    // One restart only, after the closing page: one removal, one arrival.
    EXPECT_EQ(rig.notices.load(), 2);
}

TEST(FirmwareRefresh, AProgrammerThatDoesNotComeBackEndsWithTheNoAckText) {
    Rig rig(1, 268);
    auto f = rig.pool.programmer(0)->faults();
    f.restartDelay = std::chrono::milliseconds(150);
    rig.pool.programmer(0)->setFaults(f);
    // 10 polls of 2 ms end well before the 150 ms restart, so the programmer is never seen again
    // and Erase is never sent.
    rig.t.polls = 10;  // 20 ms of looking
    Statuses view;
    auto r = rig.refresh(test::updateFile(3), view);
    EXPECT_EQ(r.end, RefreshEnd::Failed);
    EXPECT_EQ(r.text, "No USB Port Reset Ack! Please Remove Programmer and refresh");
    EXPECT_FALSE(rig.sent(boot::Erase));
}

}  // namespace
