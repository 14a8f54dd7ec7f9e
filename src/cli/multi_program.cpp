/*
 * Programs one image on up to multi::kSlots programmers at once and reports one result per slot.
 * runMultiProgram first refuses a chip the multi run cannot take. It then opens either the USB bus
 * or a pool of virtual programmers, giving each virtual one the chip, the socket options, a link
 * pace and an optional unplug fault, and enumerates them. The setup goes to
 * multi::MultiProgramming, which makes per-slot image copies in a private folder, waits for them,
 * starts every slot and waits for all of them. Results come out as one JSON document, or as
 * per-slot log lines followed by one summary line per slot.
 */
#include "cli/multi_program.h"

#include <charconv>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/virtual_chip.h"
#include "cli/link_session.h"
#include "common/paths.h"
#include "cli/private_folder.h"
#include "multi/multi_programming.h"
#include "multi/texts.h"

namespace brenvo::cli {
using nlohmann::json;

namespace {

// Waits for the image copies; the slots that could not get one are named.
class CopyWatch : public multi::CopyObserver {
public:
    // Only failures print, named by the slot's English device text; a slot that got its copy
    // prints nothing.
    void slotPrepared(int slot, const Status& st) override {
        if (!st) std::cerr << multi::txt::Device[slot].en << ": " << st.text() << "\n";
    }
};

// Returns the text after the first log line that begins with "SERIAL:" (rfind at position 0 only
// matches at the start), e.g. "SERIAL:000123" gives "000123"; it is empty when no line has the
// prefix.
std::string serialOf(const engine::OperationLog& log) {
    for (const auto& l : log.lines())
        if (l.text.rfind("SERIAL:", 0) == 0) return l.text.substr(7);
    return {};
}

}  // namespace

// "SLOT:PACKET", slot 1..count; false when it is not that.
bool parseUnplug(const std::string& text, int count, int& slot, size_t& packet) {
    // Both numbers must fill their side exactly. With count 4, "2:500" gives slot 2 and packet
    // 500, while "2:500x", "0:5", "5:5" or text with no colon give false. With count 0 every text
    // is refused.
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const char* b = text.data();
    auto r1 = std::from_chars(b, b + colon, slot);
    auto r2 = std::from_chars(b + colon + 1, b + text.size(), packet);
    return r1.ec == std::errc() && r1.ptr == b + colon && r2.ec == std::errc() && r2.ptr == b + text.size() &&
           slot >= 1 && slot <= count;
}

int runMultiProgram(CliContext& ctx, const app::MainView& view, engine::OperationSetup setup,
                    const MultiProgramArgs& a) {
    const auto& chip = view.chip();
    if (auto refused = multi::multiRefusal(chip, 1)) {
        std::cerr << *refused << "\n";
        return ExitCode::Failed;
    }
    // 0 means no unplug: slots are 1-based, so it never matches a programmer below.
    int unplugSlot = 0;
    size_t unplugPacket = 0;
    // --unplug only works on virtual programmers, so giving it with the USB bus (virtualCount 0)
    // is a usage error.
    if (!a.unplug.empty() && (a.virtualCount == 0 || !parseUnplug(a.unplug, a.virtualCount, unplugSlot, unplugPacket))) {
        std::cerr << "Bad --unplug " << a.unplug << ": give SLOT:PACKET, SLOT 1.." << a.virtualCount
                  << " of the virtual programmers\n";
        return ExitCode::Usage;
    }

    LinkSession s;
    if (!s.open(a.virtualCount, a.trace)) return ExitCode::Failed;
    // pool is set only for virtual programmers; each one gets its chip, socket options and faults
    // before enumeration.
    if (s.pool) {
        for (size_t i = 0; i < s.pool->size(); ++i) {
            auto& p = *s.pool->programmer(i);
            std::string error;
            if (!app::insertVirtualChip(p, chip, {}, error)) {
                std::cerr << error << "\n";
                return ExitCode::Failed;
            }
            if (int rc = prepareVirtualSocket(ctx, p, a.socketArgs, {}); rc != ExitCode::Ok) return rc;
            auto faults = p.faults();
            faults.linkBytesPerSecond = a.linkBytesPerSecond;
            // Slot numbers are 1-based: --unplug 2:500 sets the fault on programmer index 1.
            if (unplugSlot == int(i) + 1) faults.unplugAtPacket = unplugPacket;
            p.setFaults(faults);
        }
    }
    PrintReporter listing;
    const int found = s.table.enumerate(s.enumerator(), listing);
    s.table.readRecords(listing);
    if (found == 0) {
        std::cerr << "No Programmer Found.\n";
        return ExitCode::Failed;
    }
    std::array<engine::ProgrammerRef, multi::kSlots> programmers;
    // Programmers found beyond multi::kSlots are left out; the slots that are not filled keep
    // default references.
    for (int i = 0; i < std::min(found, multi::kSlots); ++i) {
        programmers[size_t(i)].link = s.table.link(size_t(i));
        programmers[size_t(i)].info = s.table.slot(size_t(i)).info;
        programmers[size_t(i)].modelName = link::modelInfo(programmers[size_t(i)].info.model).name;
    }

    // The copies go beside this run's own mirror files.
    PrivateFolder own(userFolder() / "Temp");
    if (own.path().empty()) {
        std::cerr << "Cannot make a folder for the image copies: " << own.error() << "\n";
        return ExitCode::Failed;
    }
    // The area choice is copied out here because setup is moved into the run a few lines below.
    multi::AreaChoice areas;
    areas.code = setup.options.areaCode;
    areas.data = setup.options.areaData;
    areas.third = setup.options.areaThird;
    areas.config = setup.options.areaConfig;
    areas.userId = setup.options.areaUserId;
    areas.lock = setup.options.areaLock;
    multi::MultiProgramming run(std::move(setup), programmers, own.path());
    CopyWatch watch;
    run.prepare(&watch);
    // The copies must be ready before any slot starts.
    run.waitForCopies();

    std::array<engine::OperationView, multi::kSlots> views;
    engine::OperationView* const slotViews[multi::kSlots] = {&views[0], &views[1], &views[2], &views[3]};
    run.startAll(areas, slotViews);
    run.waitAll();

    bool allOk = true;
    json slots = json::array();
    std::vector<std::string> resultLines;
    for (int i = 0; i < multi::kSlots; ++i) {
        const auto state = run.state(i);
        // A slot with no programmer neither prints nor counts against allOk.
        if (state == multi::SlotState::Absent) continue;
        const std::string title = std::string(multi::txt::Device[i].en) + " -- " + run.programmer(i).modelName;
        std::string message;
        bool ok = false;
        std::string serial;
        // A slot whose copy failed never ran: it reports the copy error and counts as failed.
        if (state == multi::SlotState::NoImage) {
            message = run.copyError(i);
        } else {
            const auto r = run.result(i);
            ok = r.ok;
            message = r.message;
            serial = serialOf(run.log(i));
        }
        allOk = allOk && ok;
        if (ctx.json || a.json) {
            json lines = json::array();
            for (const auto& l : run.log(i).lines()) lines.push_back({{"text", l.text}, {"colour", int(l.colour)}});
            slots.push_back({{"slot", i + 1},
                             {"programmer", link::serialWithDashes(run.programmer(i).info.serial)},
                             {"ok", ok},
                             {"message", message},
                             {"serial", serial},
                             {"log", lines}});
        } else {
            // Each log line is prefixed with its 1-based slot number; the summary lines are held
            // back until every slot's log is out.
            for (const auto& l : run.log(i).lines()) std::cout << (i + 1) << "| " << l.text << "\n";
            resultLines.push_back(fmt::format("{}: {} {}{}", title, ok ? "OK" : "FAILED", message,
                                              serial.empty() ? "" : "  SERIAL:" + serial));
        }
    }
    if (ctx.json || a.json) {
        json j{{"operation", "Program"},
               {"chip", chip.nameText()},
               {"ok", allOk},
               {"succeeded", run.successCount()},
               {"slots", slots}};
        std::cout << j.dump(2) << "\n";
    } else {
        for (const auto& l : resultLines) std::cout << l << "\n";
    }
    // The exit status is Ok only when every present slot succeeded.
    return allOk ? ExitCode::Ok : ExitCode::Failed;
}

}  // namespace brenvo::cli
