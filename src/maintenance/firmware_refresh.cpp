/*
 * Drives a programmer's firmware refresh as a chain of steps that refreshFirmware runs in order:
 * checkProgrammer, loadImage, prepare, enterBootLoader, awaitBootLoader, writePages and
 * awaitApplication. The steps share one Run, which holds the table, the view, the language, the
 * timeouts, the loaded image and the serial of the programmer being refreshed. Each step returns
 * an optional RefreshResult, and a set result ends the chain. The waits for the programmer to drop
 * off and come back poll the table's reconnect state, which other code updates on device notices.
 * Identify replies then confirm by serial and run mode that the same programmer came back. Every
 * end passes through Run::end, which shows the text and beeps on anything but Done.
 */
#include "maintenance/firmware_refresh.h"

#include <array>
#include <thread>


#include "common/le.h"
#include "common/text.h"
#include "link/boot_loader.h"
#include "link/packets.h"
#include "maintenance/texts.h"
#include "maintenance/update_file.h"

namespace brenvo::maintenance {

namespace boot = link::boot;

namespace {

// Who answers on slot 0, read straight from its identify reply: the boot
// loader's record is not one the program's table fills, but its serial
// number tells whether the programmer that came back is the one we sent away.
struct Identity {
    // Compared with kRunModeBootLoader or kRunModeApplication to tell which of the two programs
    // answered.
    uint8_t runMode = 0;
    uint8_t model = 0;
    // Major in the high byte and minor in the low one, so that versions compare as plain numbers.
    uint16_t version = 0;
    std::string serial;
};

// Returns nullopt when the send fails or when the reply is too short to reach the end of the
// serial field, so every field read below lies within the bytes received.
std::optional<Identity> identify(link::Link& l) {
    std::array<uint8_t, link::kCommandSize> p{link::cmd::Identify, link::identify::DeviceInfo};
    std::array<uint8_t, link::identify::kReplySize> r{};
    if (!l.sendCommand(p)) return std::nullopt;
    if (l.readReply(r) < int(link::identify::Serial + link::identify::kSerialSize)) return std::nullopt;
    Identity id;
    id.runMode = r[link::identify::RunMode];
    id.model = r[link::identify::Model];
    // For example, major 1 and minor 13 give 1*256+13 = 269.
    id.version = uint16_t(r[link::identify::FirmwareMajor] * 256 + r[link::identify::FirmwareMinor]);
    id.serial = fixedField(reinterpret_cast<const char*>(r.data() + link::identify::Serial),
                           link::identify::kSerialSize);
    return id;
}

// The dialog's printf-style texts with their one number or word put in.
std::string fill(const std::string& text, const std::string& value) {
    // Only one mark is replaced: the first "%d" if there is one, otherwise the first "%s". A text
    // with neither mark comes back unchanged, so "Code:%d" with "5" gives "Code:5".
    std::string s = text;
    for (const char* mark : {"%d", "%s"})
        if (auto at = s.find(mark); at != std::string::npos) return s.replace(at, 2, value);
    return s;
}

struct Run {
    link::ProgrammerTable& table;
    RefreshView& view;
    int lang;
    const RefreshTimeouts& t;
    // Empty until loadImage fills it; writePages reads its pages and records, and awaitApplication
    // reads its version.
    UpdateImage image;
    std::string serial;  // of the programmer being refreshed

    std::string tr(const Msg& m) const { return m.pick(lang); }
    // With box set, the text goes to a message box instead of the status line. Every end but Done
    // beeps, and the result's version stays 0.
    RefreshResult end(RefreshEnd e, const std::string& text, bool box = false) {
        if (box) view.messageBox(text);
        else view.status(text);
        if (e != RefreshEnd::Done) view.beep();
        return {e, text, 0};
    }
    // An 8-byte command and its 8-byte reply: the reply's byte 1, or -1.
    int exchange(link::Link& l, std::span<const uint8_t> packet) {
        std::array<uint8_t, boot::kReplySize> r{};
        if (!l.sendCommand(packet)) return -1;
        // A reply shorter than 2 bytes has no status byte, so it counts as -1, the same as a
        // failed send.
        if (l.readReply(r) < 2) return -1;
        return r[1];
    }
    // Checks up to polls times with a sleep of poll between checks, then once more after the last
    // sleep. With the defaults that is 121 checks over about 120 × 50 ms = 6 s.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < t.polls; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(t.poll);
        }
        return done();
    }
};

// Start, steps 1 and 3..4: one programmer, a VexloD, an older firmware.
std::optional<RefreshResult> checkProgrammer(Run& r, Identity& now) {
    // More than one listed programmer is refused before anything is sent to it.
    if (r.table.count() > 1) return r.end(RefreshEnd::Refused, r.tr(txt::MultipleDevices));
    auto l = r.table.link(0);
    std::optional<Identity> id;
    if (!l || !(id = identify(*l))) return r.end(RefreshEnd::Refused, r.tr(txt::Unavailable));
    if (id->model != link::kModelVexloD) return r.end(RefreshEnd::Refused, r.tr(txt::NotAvailable));
    // An equal version ends as UpToDate; only the identify exchange has been sent.
    if (id->version == expectedFirmware()) return r.end(RefreshEnd::UpToDate, r.tr(txt::NotNeeded));
    // A newer firmware is refused with the text firmwareVersionMessage builds from a record filled
    // with just the model and the split version.
    if (id->version > expectedFirmware()) {
        link::DeviceInfoRecord rec;
        rec.model = id->model;
        rec.firmwareMajor = uint8_t(id->version >> 8);
        rec.firmwareMinor = uint8_t(id->version & 0xFF);
        return r.end(RefreshEnd::Refused, link::firmwareVersionMessage(rec, r.lang));
    }
    // The only place `now` is written. The caller takes the serial from it, and enterBootLoader
    // checks its version.
    now = *id;
    return std::nullopt;
}

// Ours, before the programmer leaves its application: the whole file.
std::optional<RefreshResult> loadImage(Run& r, const std::filesystem::path& file) {
    // The file is read whole while the programmer still runs its application, so a bad file ends
    // as Refused with the reason below the text.
    auto loaded = loadUpdateFile(file, r.lang);
    if (auto* why = std::get_if<std::string>(&loaded))
        return r.end(RefreshEnd::Refused, r.tr(txt::FileError) + "\n" + *why, true);
    r.image = std::move(std::get<UpdateImage>(loaded));
    return std::nullopt;
}

// Start, step 5: the boot loader is told to get ready.
std::optional<RefreshResult> prepare(Run& r) {
    // Prepare carries the guard byte, and the area size goes little-endian at offset 4.
    std::array<uint8_t, boot::kCommandSize> p{boot::Prepare, boot::kGuard};
    le::put32(p, 4, boot::kAreaSize);
    // No reply and a non-zero status both end as Refused. Only the second puts its code into
    // PrepareFailedCode, so status 3 shows "...Code:3".
    const int st = r.exchange(*r.table.link(0), p);
    if (st < 0) return r.end(RefreshEnd::Refused, r.tr(txt::PrepareFailed), true);
    if (st != 0)
        return r.end(RefreshEnd::Refused, fill(r.tr(txt::PrepareFailedCode), std::to_string(st)), true);
    return std::nullopt;
}

// Start, step 6: into the boot loader (unless it already runs).
bool enterBootLoader(Run& r, const Identity& now) {
    // A programmer that already reports the boot loader version gets no reset. Its reconnect state
    // is set to 3 directly, so awaitBootLoader's first wait passes at once.
    if (now.version == boot::kBootLoaderVersion) {
        r.table.setReconnectState(3, true);
        return true;
    }
    // The state is cleared before the reset, so the wait that follows sees only the re-enumeration
    // the reset causes. The return value is only whether the reset command was sent.
    r.table.setReconnectState(0, false);
    std::array<uint8_t, boot::kCommandSize> p{boot::Reset};
    return r.table.link(0)->sendCommand(p);
}

// Thread, steps 1..3, and ours: the same programmer is back, in its boot loader.
std::optional<RefreshResult> awaitBootLoader(Run& r) {
    // Two separate waits, each with the full poll budget: first the state reaches 3, then the
    // reconnect flag is set.
    if (!r.waitFor([&] { return r.table.reconnectState() == 3; }))
        return r.end(RefreshEnd::Failed, r.tr(txt::NoResetAck));
    if (!r.table.link(0)) return r.end(RefreshEnd::Failed, r.tr(txt::ResetError));
    if (!r.waitFor([&] { return r.table.reconnectFlag(); })) return r.end(RefreshEnd::Failed, r.tr(txt::NoResetAck));
    std::this_thread::sleep_for(r.t.settle);
    auto l = r.table.link(0);
    std::optional<Identity> id;
    // Any mismatch (count, link, model, run mode or serial) fails here, before the erase, which is
    // why the NotTheSame text can say nothing was erased.
    if (r.table.count() != 1 || !l || !(id = identify(*l)) || id->model != link::kModelVexloD ||
        id->runMode != link::kRunModeBootLoader || id->serial != r.serial)
        return r.end(RefreshEnd::Failed, r.tr(txt::NotTheSame));
    return std::nullopt;
}

// Page writer, steps 2..6.
std::optional<RefreshResult> writePages(Run& r) {
    auto l = r.table.link(0);
    r.view.status(r.tr(txt::Erasing));
    r.view.progress(0, 80);
    std::array<uint8_t, boot::kCommandSize> erase{boot::Erase, boot::kGuard};
    // The erase answers only when it is done, which takes longer than a reply.
    const auto usual = l->timeouts().reply;
    // The read timeout is raised only for the erase exchange and put back afterwards, so page
    // replies keep the usual timeout.
    l->setReadTimeout(r.t.eraseReply);
    const int st = r.exchange(*l, erase);
    l->setReadTimeout(usual);
    r.view.progress(0, 0);
    // Covers both a non-zero status and -1 from a missing reply.
    if (st != 0) {
        r.view.messageBox(r.tr(txt::EraseError));
        return r.end(RefreshEnd::Failed, r.tr(txt::WriterFailed));
    }
    r.view.status(r.tr(txt::Writing));
    r.view.progress(0, r.image.pages);
    std::array<uint8_t, boot::kCommandSize> start{boot::Write, boot::kGuard};
    // One start Write command comes before the page packets.
    if (!l->sendCommand(start)) return r.end(RefreshEnd::Failed, r.tr(txt::WriterFailed));
    std::array<uint8_t, boot::kPagePacketSize> page{};
    // Each packet holds Write at byte 0, the page size at bytes 2..3, the byte offset i*kPageSize
    // at bytes 4..7 and the page record from byte 8. Page 3, for example, goes to offset
    // 3*kPageSize.
    for (uint32_t i = 0; i < r.image.pages; ++i) {
        page.fill(0);
        page[0] = boot::Write;
        le::put16(page, 2, uint16_t(boot::kPageSize));
        le::put32(page, 4, uint32_t(i * boot::kPageSize));
        const auto rec = r.image.record(i);
        std::copy(rec.begin(), rec.end(), page.begin() + 8);
        const int ps = r.exchange(*l, page);
        // A page with no reply shows code -1 in the box.
        if (ps != 0) {
            r.view.messageBox(fill(r.tr(txt::PageError), std::to_string(ps)));
            return r.end(RefreshEnd::Failed, r.tr(txt::WriterFailed));
        }
        r.view.progress(i + 1, r.image.pages);
    }
    // The closing packet carries the close subcode at byte 1, the page size, the closing address
    // at offset 4 and the marker at offset 8.
    std::array<uint8_t, boot::kClosePacketSize> close{};
    close[0] = boot::Write;
    close[1] = boot::kCloseSubcode;
    le::put16(close, 2, uint16_t(boot::kPageSize));
    le::put32(close, 4, boot::kClosingAddress);
    le::put32(close, 8, boot::kClosingMarker);
    if (r.exchange(*l, close) != 0) {
        r.view.messageBox(r.tr(txt::LastPageError));
        return r.end(RefreshEnd::Failed, r.tr(txt::WriterFailed));
    }
    r.view.progress(0, 0);
    r.view.status(r.tr(txt::Restarting));
    return std::nullopt;
}

// Thread, step 5, and ours: the programmer returns running what was written.
RefreshResult awaitApplication(Run& r) {
    // Cleared before the reset for the same reason as in enterBootLoader.
    r.table.setReconnectState(0, false);
    std::array<uint8_t, boot::kCommandSize> reset{boot::Reset};
    (void)r.table.link(0)->sendCommand(reset);  // the programmer may leave before it confirms
    // By now every page and the closing packet were accepted, so a programmer that does not return
    // ends as DoneNotBack, not Failed.
    if (!r.waitFor([&] { return r.table.reconnectState() == 3; }))
        return r.end(RefreshEnd::DoneNotBack, r.tr(txt::SuccessfulRemove));
    // Whoever re-enumerated goes on to read the records of what it found;
    // the version is asked only once those exchanges are over.
    std::this_thread::sleep_for(r.t.settle);
    auto l = r.table.link(0);
    std::optional<Identity> id;
    if (l) id = identify(*l);
    // Success needs the same serial, the application run mode and exactly the image's version.
    // Otherwise the reported version is shown, or dashes when identify failed.
    if (!id || id->serial != r.serial || id->runMode != link::kRunModeApplication || id->version != r.image.version) {
        const std::string now = id ? versionText(0, id->version) : std::string("---------");
        return r.end(RefreshEnd::Failed, fill(r.tr(txt::WrongVersionBack), now));
    }
    RefreshResult done{RefreshEnd::Done, r.tr(txt::Successful), id->version};
    r.view.status(done.text);
    return done;
}

}  // namespace

// Read from the model table entry for kModelVexloD.
uint16_t expectedFirmware() { return link::modelInfo(link::kModelVexloD).expectedFirmware; }

RefreshResult refreshFirmware(link::ProgrammerTable& table, const std::filesystem::path& updateFile,
                              RefreshView& view, int language, const RefreshTimeouts& timeouts) {
    // The image and serial start empty; the serial is copied in only once checkProgrammer has
    // passed.
    Run r{table, view, language, timeouts, {}, {}};
    Identity now;
    if (auto stop = checkProgrammer(r, now)) return *stop;
    r.serial = now.serial;
    if (auto stop = loadImage(r, updateFile)) return *stop;
    if (auto stop = prepare(r)) return *stop;
    // A reset that could not be sent ends as Refused, since nothing has changed on the programmer
    // yet.
    if (!enterBootLoader(r, now)) return r.end(RefreshEnd::Refused, r.tr(txt::Unavailable));
    view.status(r.tr(txt::Reflashing));
    if (auto stop = awaitBootLoader(r)) return *stop;
    if (auto stop = writePages(r)) return *stop;
    return awaitApplication(r);
}

// Slot 0 only. With no programmer listed the line is dashes; otherwise it comes from versionText
// with the hardware revision and the firmware version.
std::string firmwareLine(const link::ProgrammerTable& table) {
    if (table.count() == 0) return "---------";
    const auto s = table.slot(0);
    return versionText(s.info.hardwareRevision, s.info.firmwareVersion());
}

}  // namespace brenvo::maintenance
