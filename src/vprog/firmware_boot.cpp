// The boot loader and the firmware refresh commands: prepare (0x3D), reset
// (0x3F), erase (0x3C) and the page writes (0x3B), as
// docs/device-protocol.md describes them.
#include <algorithm>

#include "common/crc32.h"
#include "common/le.h"
#include "link/boot_loader.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {
using namespace brenvo::link;

bool VirtualProgrammer::bootLoaderCommand(uint8_t code) {
    return code == cmd::Identify || code == boot::Prepare || code == boot::Erase || code == boot::Write ||
           code == boot::Reset;
}

void VirtualProgrammer::bootReply(uint8_t status) {
    std::vector<uint8_t> b(boot::kReplySize, 0);
    b[0] = command_;
    b[1] = status;
    reply(std::move(b));
}

// A packet shorter than the command size gets no reply. The guard byte and the area size in bytes
// 4 to 7 must both match before the flag is set. Prepare does not change the run mode here; it
// only makes the next restart enter the boot loader.
void VirtualProgrammer::onBootPrepare(std::span<const uint8_t> p) {
    if (p.size() < boot::kCommandSize) return;
    if (p[1] != boot::kGuard) return bootReply(boot::status::BadGuard);
    if (le::get32(p, 4) != boot::kAreaSize) return bootReply(boot::status::BadArea);
    flash_.prepared = true;
    bootReply(boot::status::Ok);
}

// When a restart handler is installed, the restart is handed to it and nothing is reset here.
// Otherwise the state is recomputed at once.
void VirtualProgrammer::onReset(std::span<const uint8_t>) {
    if (restartHandler_) {
        restartHandler_();  // leaves the bus and comes back on the pool's thread
        return;
    }
    restartLocked();
}

// The boot loader is chosen while a prepare is pending or no complete application exists, and it
// reports its own version. Otherwise the application version is split into a high-byte major and a
// low-byte minor, so 0x0103 reads as 1.3. setFirmware calls this while holding m_.
void VirtualProgrammer::restartLocked() {
    if (flash_.prepared || !flash_.complete) {
        id_.runMode = kRunModeBootLoader;
        id_.firmwareMajor = uint8_t(boot::kBootLoaderVersion >> 8);
        id_.firmwareMinor = uint8_t(boot::kBootLoaderVersion & 0xFF);
    } else {
        id_.runMode = kRunModeApplication;
        id_.firmwareMajor = uint8_t(flash_.version >> 8);
        id_.firmwareMinor = uint8_t(flash_.version & 0xFF);
    }
    // Clearing prepared means one prepare affects only the next restart. Queued replies are
    // dropped as well.
    flash_.prepared = flash_.erased = flash_.session = false;
    flash_.written = 0;
    replies_.clear();
}

void VirtualProgrammer::onBootErase(std::span<const uint8_t> p) {
    if (p.size() < boot::kCommandSize) return;
    // The run-mode check comes before the guard check, so outside the boot loader NotBootLoader
    // wins over BadGuard.
    if (id_.runMode != kRunModeBootLoader) return bootReply(boot::status::NotBootLoader);
    if (p[1] != boot::kGuard) return bootReply(boot::status::BadGuard);
    // From here on there is no application to start until a closing page.
    flash_.complete = false;
    flash_.erased = true;
    flash_.session = false;
    flash_.written = 0;
    bootReply(boot::status::Ok);
}

// The packet's size picks its meaning: start, page or close. A packet of any other shape, or a
// close with the wrong subcode, gets no reply.
void VirtualProgrammer::onBootWrite(std::span<const uint8_t> p) {
    if (p.size() == boot::kCommandSize) {
        // Start: no reply.
        if (id_.runMode == kRunModeBootLoader && p[1] == boot::kGuard && flash_.erased) {
            flash_.session = true;
            // Page numbering restarts, so the first page must sit at address 0.
            flash_.written = 0;
        }
        return;
    }
    if (p.size() == boot::kPagePacketSize && p[1] == 0) {
        if (id_.runMode != kRunModeBootLoader) return bootReply(boot::status::NotBootLoader);
        // This fault fires once, when the page about to be accepted has the configured index. The
        // device then leaves the bus without replying.
        if (faults_.unplugAtFirmwarePage && *faults_.unplugAtFirmwarePage == flash_.written) {
            faults_.unplugAtFirmwarePage.reset();
            plugged_ = false;
            cv_.notify_all();
            return;
        }
        if (!flash_.session) return bootReply(boot::status::NoSession);
        const uint32_t address = le::get32(p, 4);
        const auto rec = p.subspan(8, boot::kRecordSize);
        if (address >= boot::kAreaSize) return bootReply(boot::status::OutsideArea);
        // The record must carry the mark, and the CRC32 of every byte before its Check field must
        // equal the stored check.
        if (le::get32(rec, boot::record::Mark) != boot::record::kMark ||
            crc32Of(rec.first(boot::record::Check)) != le::get32(rec, boot::record::Check))
            return bootReply(boot::status::BadRecord);
        // Page n must sit at n times the page size, and the record must repeat the packet's
        // address. For example, after two accepted pages the next must be at 2 × kPageSize.
        if (address != flash_.written * boot::kPageSize || le::get32(rec, boot::record::Address) != address)
            return bootReply(boot::status::OutOfOrder);
        // Each accepted page overwrites the announced count and the version. The close therefore
        // checks against the last page's values.
        flash_.announced = le::get32(rec, boot::record::PageCount);
        flash_.carried = le::get16(rec, boot::record::Version);
        ++flash_.written;
        return bootReply(boot::status::Ok);
    }
    if (p.size() == boot::kClosePacketSize && p[1] == boot::kCloseSubcode) {
        if (id_.runMode != kRunModeBootLoader) return bootReply(boot::status::NotBootLoader);
        // A close succeeds only with an open session, at least one page written, and exactly the
        // announced number of pages.
        const bool whole = flash_.session && flash_.written > 0 && flash_.written == flash_.announced;
        if (le::get32(p, 4) != boot::kClosingAddress || le::get32(p, 8) != boot::kClosingMarker || !whole)
            return bootReply(boot::status::Incomplete);
        flash_.complete = true;
        flash_.version = flash_.carried;
        flash_.session = false;
        flash_.prepared = false;  // the next restart starts the new application
        return bootReply(boot::status::Ok);
    }
}

void VirtualProgrammer::setRestartHandler(std::function<void()> handler) {
    std::lock_guard lock(m_);
    restartHandler_ = std::move(handler);
}

VirtualProgrammer::FirmwareState VirtualProgrammer::firmware() const {
    std::lock_guard lock(m_);
    return {flash_.version, flash_.complete, id_.runMode == kRunModeBootLoader, flash_.written};
}

// All flash state is reset first. bootLoader=true leaves complete false, so the restart below
// enters boot-loader mode.
void VirtualProgrammer::setFirmware(uint16_t version, bool bootLoader) {
    std::lock_guard lock(m_);
    flash_ = Flash{};
    flash_.version = version;
    // The boot loader runs because the application is missing, as after an
    // interrupted refresh.
    flash_.complete = !bootLoader;
    restartLocked();
}

}  // namespace brenvo::vprog
