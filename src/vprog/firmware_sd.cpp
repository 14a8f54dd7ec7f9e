// The SD algorithm of the virtual programmer (docs/device-protocol.md, "SD
// cards"): the 40-byte identification reply, the SD card commands, the
// block erase and a locked card's refusals. Everything else is the eMMC
// family's (firmware_emmc.cpp).
#include <algorithm>

#include "common/le.h"
#include "vprog/emmc_device.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {

namespace {
constexpr const char* kSdFamily = "sd";
constexpr size_t kIdentifyReply = 40;
// Byte 1 of a reply says whether the command failed and byte 2 gives the error class. Class 5 is
// used when the card gave no answer, 7 when there is no card or no data, and 238 for the
// stopped-responding fault.
constexpr uint8_t kErrFailed = 1, kClassNoResponse = 5, kClassNoData = 7, kClassStopped = 238;
constexpr uint8_t kStatusLocked = 14;
constexpr uint8_t kTypeMmc = 3;
constexpr uint16_t kMmcRca = 1;
}  // namespace

bool VirtualProgrammer::sdMode() const { return st_.family == kSdFamily; }

// The 40-byte reply holds the card type in byte 0 (bit 0x80 when erased cells read as ones), the
// status in byte 1, the RCA in bytes 2–3, the OCR in bytes 4–7, the CID in bytes 8–23 and the CSD
// in bytes 24–39.
void VirtualProgrammer::sdIdentify(EmmcDevice* dev) {
    std::vector<uint8_t> r(kIdentifyReply, 0);
    if (faults_.emmcStopsResponding || !dev || !st_.inTransaction) {
        r[1] = kErrFailed;
        r[2] = faults_.emmcStopsResponding ? kClassStopped : kClassNoData;
        return reply(std::move(r));
    }
    // Bringing the card up resets it, so no busy time, read, write or error left over from an
    // earlier session carries into the new one.
    dev->powerCycle();
    emmcReady_ = true;
    emmcBusy_ = 0;
    emmcRead_.reset();
    emmcWrite_.reset();
    emmcError_.reset();
    const bool sd = dev->isSd();
    r[0] = uint8_t((sd ? dev->sdCardType() : kTypeMmc) | (dev->config().erasedOnes ? 0x80 : 0));
    // A locked SD card is still identified, but its status byte says so. An MMC card never reports
    // locked.
    r[1] = sd && dev->config().sdLocked ? kStatusLocked : 0;
    le::put16(r, 2, sd ? EmmcDevice::kSdRca : kMmcRca);
    le::put32(r, 4, dev->ocr());
    const auto cid = dev->cidWire(), csd = dev->csdWire();
    std::copy(cid.begin(), cid.end(), r.begin() + 8);
    std::copy(csd.begin(), csd.end(), r.begin() + 24);
    reply(std::move(r));
}

// A MultiMediaCard in the SD socket answers none of the SD start-up
// commands; CMD1 finds it ready.
void VirtualProgrammer::sdCardCommand(std::span<const uint8_t> p, EmmcDevice& dev) {
    // The command index is the low six bits of byte 1 and the argument is at offset 4. Shorter
    // requests fall back to index 0 or argument 0.
    const unsigned index = p.size() > 1 ? p[1] & 0x3F : 0;
    const uint32_t arg = p.size() >= 8 ? le::get32(p, 4) : 0;
    uint32_t out = 0;
    bool answered = true;
    if (dev.isSd()) {
        answered = dev.sdCommand(index, arg, out);
    } else if (index == 1) {
        out = 0;
    } else if (index == 8 || index == 55 || index == 41 || index == 58) {
        answered = false;
    } else {
        // CMD13's argument is replaced by 0x10000, which is RCA 1 in the upper half and matches
        // kMmcRca.
        out = dev.command(index, index == 13 ? 0x10000 : arg);
    }
    // A command the card does not answer still gets an 8-byte reply, marked failed with the
    // no-response class.
    if (!answered) return emmcReply(8, kErrFailed, kClassNoResponse, 0);
    emmcReply(8, 0, 0, out);
}

// Returns true when the SD algorithm has answered. Returns false to let the eMMC family's handler
// take the command.
bool VirtualProgrammer::onSd(std::span<const uint8_t> p) {
    EmmcDevice* dev = emmcDevice();
    const uint8_t code = p[0];
    if (code == 0x21) {
        sdIdentify(dev);
        return true;
    }
    // Without a card brought up by 0x21 the eMMC family's refusals hold.
    if (faults_.emmcStopsResponding || !st_.inTransaction || !dev || !emmcReady_) return false;
    if (code == 0x27) {
        sdCardCommand(p, *dev);
        return true;
    }
    // An MMC card gets the eMMC handling for every code except 0x21 and 0x27.
    if (!dev->isSd()) return false;
    const bool locked = dev->config().sdLocked;
    switch (code) {
        // Code 0x08 is always refused on an SD card, as a data reply carrying no data.
        case 0x08: emmcDataReply(kErrFailed, kClassNoData, dev->status(), nullptr); return true;
        case 0x0D:
        case 0x1F:
            // An unlocked card lets these codes through to the eMMC handler. A locked one drops
            // any pending read or write and refuses.
            if (!locked) return false;
            emmcRead_.reset();
            emmcWrite_.reset();
            emmcReport(kClassNoData, dev->status(), 0);
            return true;
        case 0x0E: {
            if (locked || p.size() < 12) {
                emmcReply(8, kErrFailed, kClassNoData, dev->status());
                return true;
            }
            const bool sectors = dev->sectorAddressed();
            // With sector addressing the two words are block numbers, so start 0 and end 7 cover
            // bytes 0 through 4095. Byte-addressed cards take both words as byte addresses.
            const uint64_t start = uint64_t(le::get32(p, 4)) * (sectors ? 512 : 1);
            const uint64_t end = sectors ? (uint64_t(le::get32(p, 8)) + 1) * 512 - 1 : le::get32(p, 8);
            if (!dev->sdErase(start, end))
                emmcReply(8, kErrFailed, 1, dev->status());
            else
                emmcReply(8, 0, 0, dev->status());
            return true;
        }
        default: return false;
    }
}

}  // namespace brenvo::vprog
