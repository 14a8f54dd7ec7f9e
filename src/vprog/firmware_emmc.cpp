// The eMMC commands of the virtual programmer (docs/device-protocol.md,
// "eMMC"): initialisation, the registers, card commands, area reads on
// 0x82 and writes on 0x03, erase and the status query. The device itself
// is an EmmcDevice in the socket chip.
#include <algorithm>

#include "common/le.h"
#include "vprog/emmc_device.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {
using namespace brenvo::link;

namespace {
// Handles eMMC command packets for the virtual programmer against the EmmcDevice held by the
// socket chip. onEmmc first checks the fault flags, the transaction and whether initialisation
// (0x21) has run, then dispatches by code. Register and card commands answer at once through
// emmcReply. The area commands 0x0D and 0x1F only set up emmcRead_ or emmcWrite_ via emmcData; the
// read is then pulled packet by packet through emmcNextPacket, and the write is fed through
// onEmmcData. Failures during a transfer are queued by emmcReport and kept in emmcError_ until the
// 0x39 status query returns and clears them. RPMB writes take two steps: 0x14 sets
// emmcFrameAwaited_, and onEmmcFrame handles the frame that follows.
constexpr const char* kEmmcFamily = "emmc";
// Area transfers advance in 64 KiB units, and the CRC fault hooks and reported unit numbers count
// packets.
constexpr size_t kUnit = 64 * 1024;
// Area requests shorter than this are rejected before any field is read; the last word checked
// sits at offset 28.
constexpr size_t kRequestSize = 40;
constexpr uint8_t kClassNoData = 7, kClassDataCrc = 8, kClassWriteCrc = 9, kClassGeneral = 1,
                  kClassStopped = 238;
constexpr uint8_t kErrFailed = 1;
constexpr int kBusyPolls = 3;  // CMD13 polls an erase keeps the device in prg

// Codes routed to onEmmc while an eMMC or SD family is selected; isEmmcCommand accepts 0x39 only
// after initialisation.
constexpr uint8_t kEmmcCodes[] = {0x05, 0x06, 0x08, 0x0A, 0x0D, 0x0E, 0x14, 0x15, 0x1F, 0x21, 0x27, 0x39};
}  // namespace

// SD mode counts as eMMC mode, so SD parts reach onEmmc, which offers them to onSd first.
bool VirtualProgrammer::emmcMode() const { return st_.family == kEmmcFamily || sdMode(); }

bool VirtualProgrammer::isEmmcCommand(uint8_t code) const {
    // Before the device is initialised the status query is the ordinary
    // one the begin transaction asks.
    if (code == 0x39 && !emmcReady_) return false;
    return emmcMode() && std::find(std::begin(kEmmcCodes), std::end(kEmmcCodes), code) != std::end(kEmmcCodes);
}

EmmcDevice* VirtualProgrammer::emmcDevice() {
    SocketChip* c = socket_.chip();
    // Null when the socket is empty or holds another kind of chip; onEmmc then fails every command
    // with the no-data class.
    return c && c->kind == ChipKind::Emmc ? c->emmc.get() : nullptr;
}

// The reply is size bytes, zero-filled: echoed command, error, class, and the status little-endian
// at offset 4. size must be at least 8.
void VirtualProgrammer::emmcReply(size_t size, uint8_t error, uint8_t cls, uint32_t status) {
    std::vector<uint8_t> r(size, 0);
    r[0] = command_;
    r[1] = error;
    r[2] = cls;
    le::put32(r, 4, status);
    reply(std::move(r));
}

// Data-command failures are not answered directly: a report goes out with the failing unit at
// offset 12, and the same error is kept so the next 0x39 query returns it.
void VirtualProgrammer::emmcReport(uint8_t cls, uint32_t status, uint32_t unit) {
    std::array<uint8_t, report::kSize> r{};
    r[1] = kErrFailed;
    r[2] = cls;
    le::put32(r, 4, 0x00000100);  // the FPGA's data phase
    le::put32(r, 8, status);
    le::put32(r, 12, unit);
    reports_.push_back(r);
    emmcError_ = EmmcError{kErrFailed, cls, status};
    cv_.notify_all();
}

void VirtualProgrammer::onEmmc(std::span<const uint8_t> p) {
    if (sdMode() && onSd(p)) return;
    EmmcDevice* dev = emmcDevice();
    const uint8_t code = p[0];
    // 32 bytes for CID (0x05) and the status query, 24 for CSD (0x06), 8 otherwise, so that
    // failure replies have the same length as successes.
    const size_t replySize = code == 0x05 ? 32 : code == 0x06 ? 24 : code == 0x39 ? 32 : 8;
    // Any command cancels a pending RPMB frame; 0x14 sets the flag again below.
    emmcFrameAwaited_ = false;
    // The stopped-responding fault answers with class 238 in the shape a success would take: a
    // data reply for 0x08, a report for the area commands, a plain reply otherwise.
    if (faults_.emmcStopsResponding) {
        if (code == 0x08) return emmcDataReply(kErrFailed, kClassStopped, 0, nullptr);
        if (code == 0x0D || code == 0x1F) return emmcReport(kClassStopped, 0, 0);
        return emmcReply(replySize, kErrFailed, kClassStopped, 0);
    }
    // Outside a transaction, without an eMMC chip, or before 0x21 has run, every code except 0x21
    // fails with the no-data class.
    if (!st_.inTransaction || !dev || (code != 0x21 && !emmcReady_)) {
        if (code == 0x08) return emmcDataReply(kErrFailed, kClassNoData, 0, nullptr);
        if (code == 0x0D || code == 0x1F) return emmcReport(kClassNoData, 0, 0);
        return emmcReply(replySize, kErrFailed, kClassNoData, 0);
    }
    switch (code) {
        case 0x21: {
            // Initialisation power-cycles the device and drops any pending transfer, busy count
            // and stored error. The OCR goes back at offset 4.
            dev->powerCycle();
            emmcReady_ = true;
            emmcBusy_ = 0;
            emmcRead_.reset();
            emmcWrite_.reset();
            emmcError_.reset();
            std::vector<uint8_t> r(8, 0);
            r[0] = code;
            le::put32(r, 4, dev->ocr());
            return reply(std::move(r));
        }
        case 0x05:
        case 0x06: {
            std::vector<uint8_t> r(replySize, 0);
            r[0] = code;
            const auto reg = code == 0x05 ? dev->cidWire() : dev->csdWire();
            // Register bytes follow the 8-byte header.
            std::copy(reg.begin(), reg.end(), r.begin() + 8);
            return reply(std::move(r));
        }
        // EXT_CSD goes out as a 520-byte data packet: the 8-byte header, then the 512 register
        // bytes.
        case 0x08: return emmcDataReply(0, 0, dev->status(), dev->extCsd().data());
        case 0x27: {
            // The index is the low six bits of byte 1, and the argument is the word at offset 4;
            // short packets default both to 0.
            const unsigned index = p.size() > 1 ? p[1] & 0x3F : 0;
            const uint32_t arg = p.size() >= 8 ? le::get32(p, 4) : 0;
            // Indices 30 and 31 return the 64-bit write-protect bits, low word at offset 8 and
            // high word at 12, with the status taken before the command.
            if (index == 30 || index == 31) {
                const uint32_t before = dev->status();
                const uint64_t bits = dev->writeProtectBits(index, arg);
                std::vector<uint8_t> r(16, 0);
                r[0] = code;
                le::put32(r, 4, before);
                le::put32(r, 8, uint32_t(bits));
                le::put32(r, 12, uint32_t(bits >> 32));
                return reply(std::move(r));
            }
            uint32_t r1 = dev->command(index, arg);
            // After an erase, the next kBusyPolls CMD13 replies replace the 4-bit state field with
            // prg. With 3 pending, the third CMD13 still shows prg and the fourth shows the
            // device's own state.
            if (index == 13 && emmcBusy_ > 0) {
                --emmcBusy_;
                r1 = (r1 & ~(0xFu << r1::kStateShift)) | (r1::StatePrg << r1::kStateShift);
            }
            return emmcReply(8, 0, 0, r1);
        }
        case 0x0D:
        case 0x1F: return emmcData(p, *dev, code == 0x1F);
        case 0x0A: {
            // CMD27 (32 bytes, token 0x5B) or CMD42 (80 bytes, token 0x6A).
            const uint32_t before = dev->status();
            // The token byte is at offset 12 and the payload at 16. A failed CSD program returns
            // the status after the attempt; a success returns the status from before.
            if (p.size() >= 32 && p[12] == 0x5B) {
                const bool ok = dev->programCsd(std::span<const uint8_t, 16>(p.data() + 16, 16));
                return emmcReply(8, ok ? 0 : kErrFailed, ok ? 0 : kClassGeneral, ok ? before : dev->status());
            }
            if (p.size() >= 80 && p[12] == 0x6A) {
                // The CMD42 length comes from offset 10 when byte 1 is 1, otherwise from the
                // device's block length; at most 64 bytes reach the device.
                const size_t len = p[1] == 1 ? le::get16(p, 10) : dev->blockLength();
                dev->lockCommand(p.subspan(16, std::min<size_t>(len, 64)));
                return emmcReply(8, 0, 0, before);
            }
            return emmcReply(8, kErrFailed, kClassGeneral, before);
        }
        case 0x14: {
            // The frame itself follows on pipe 0x05.
            if (dev->access() != 3 || p.size() < 16 || le::get16(p, 14) != EmmcDevice::kFrame)
                return emmcReply(8, kErrFailed, kClassGeneral, dev->status());
            // No reply yet: onEmmcFrame answers once the frame arrives.
            emmcFrameAwaited_ = true;
            return;
        }
        case 0x15: {
            // Each requested frame becomes its own data packet of 16 header bytes plus one frame.
            // Outside access 3, the packet carries the general error instead of a frame.
            const uint32_t frames = p.size() >= 8 ? le::get32(p, 4) : 0;
            for (uint32_t i = 0; i < frames; ++i) {
                std::vector<uint8_t> r(16 + EmmcDevice::kFrame, 0);
                r[0] = code;
                if (dev->access() != 3) {
                    r[1] = kErrFailed;
                    r[2] = kClassGeneral;
                } else {
                    const auto f = dev->rpmbResponse();
                    std::copy(f.begin(), f.end(), r.begin() + 16);
                }
                le::put32(r, 4, dev->status());
                dataReplies_.push_back(std::move(r));
            }
            cv_.notify_all();
            return;
        }
        case 0x0E: {
            if (p.size() < 12) return emmcReply(8, kErrFailed, kClassGeneral, 0);
            const bool sectors = dev->sectorAddressed();
            // In sector mode, start and end sectors become an inclusive byte range, so sectors
            // 2..3 give bytes 1024..2047; in byte mode both words are used as sent.
            const uint64_t start = uint64_t(le::get32(p, 4)) * (sectors ? 512 : 1);
            const uint64_t end = sectors ? (uint64_t(le::get32(p, 8)) + 1) * 512 - 1 : le::get32(p, 8);
            if (!dev->erase(start, end)) return emmcReply(8, kErrFailed, kClassGeneral, dev->status());
            // Arms the prg override read by CMD13.
            emmcBusy_ = kBusyPolls;
            return emmcReply(8, 0, 0, dev->status());
        }
        case 0x39: {
            std::vector<uint8_t> r(32, 0);
            // Byte 0 is 0 when there is nothing to report, 1 with the stored error, or 2 when a
            // write still expected data. The stored error is cleared so each error is returned
            // once.
            if (emmcWrite_) {
                // Asked before the announced data all came: the host and we disagree.
                r[0] = 2;
                emmcWrite_.reset();
            } else if (emmcError_) {
                r[0] = 1;
                r[1] = emmcError_->code;
                r[2] = emmcError_->cls;
                le::put32(r, 4, emmcError_->status);
            }
            emmcError_.reset();
            return reply(std::move(r));
        }
        default: return;
    }
}

// Always tagged 0x08; ext, when given, must point at 512 bytes.
void VirtualProgrammer::emmcDataReply(uint8_t error, uint8_t cls, uint32_t status, const uint8_t* ext) {
    std::vector<uint8_t> r(520, 0);
    r[0] = 0x08;
    r[1] = error;
    r[2] = cls;
    le::put32(r, 4, status);
    if (ext) std::copy_n(ext, 512, r.begin() + 8);
    dataReplies_.push_back(std::move(r));
    cv_.notify_all();
}

void VirtualProgrammer::emmcData(std::span<const uint8_t> p, EmmcDevice& dev, bool write) {
    // A new area command abandons any transfer still running, read or write.
    emmcRead_.reset();
    emmcWrite_.reset();
    if (p.size() < kRequestSize) return emmcReport(kClassGeneral, dev.status(), 0);
    const bool sectors = p[1] != 0;
    const uint64_t start = uint64_t(le::get32(p, 4)) * (sectors ? 512 : 1);
    const uint64_t units = le::get32(p, 16);
    const uint64_t size = dev.areaSize(dev.access());
    // The fixed words must match the addressing mode: 512, then 0x80/0x20 for sectors or
    // 0x10000/0x4000 for bytes, then 4. Any mismatch counts as out of range.
    const bool wordsAgree = le::get32(p, 8) == 512 && le::get32(p, 20) == (sectors ? 0x80u : 0x10000u) &&
                            le::get32(p, 24) == (sectors ? 0x20u : 0x4000u) && le::get32(p, 28) == 4;
    // Only the first unit must start inside the area. With a 200 KiB area and start 0, 4 units
    // pass, since 3 × 64 = 192 < 200, and are trimmed to 200 KiB below; 5 units fail.
    if (!wordsAgree || sectors != dev.sectorAddressed() || start >= size || units == 0 ||
        (units - 1) * kUnit >= size - start)
        return emmcReport(kClassGeneral, dev.status() | r1::OutOfRange, 0);
    EmmcTransfer t;
    t.at = start;
    t.remaining = std::min<uint64_t>(units * kUnit, size - start);
    if (write)
        emmcWrite_ = t;
    else
        emmcRead_ = t;
}

size_t VirtualProgrammer::emmcNextPacket(std::span<uint8_t> out) {
    EmmcDevice* dev = emmcDevice();
    // Returns 0 when no read is armed, under the silent fault, or after a failure ends the read.
    if (!emmcRead_ || !dev || faults_.silent) return 0;
    EmmcTransfer& t = *emmcRead_;
    // The CRC fault fires once, at its unit, and ends the read with the data-CRC class.
    if (faults_.emmcReadCrcAtUnit && *faults_.emmcReadCrcAtUnit == t.unit) {
        faults_.emmcReadCrcAtUnit.reset();
        emmcReport(kClassDataCrc, dev->status(), uint32_t(t.unit));
        emmcRead_.reset();
        return 0;
    }
    // A packet carries at most one unit, fewer bytes if less remains or out is smaller; the unit
    // counter still advances by one per packet.
    const size_t n = size_t(std::min<uint64_t>({kUnit, t.remaining, out.size()}));
    if (!dev->read(t.at, out.first(n))) {
        emmcReport(kClassGeneral, dev->status(), uint32_t(t.unit));
        emmcRead_.reset();
        return 0;
    }
    t.at += n;
    t.remaining -= n;
    ++t.unit;
    if (t.remaining == 0) emmcRead_.reset();
    return n;
}

void VirtualProgrammer::onEmmcFrame(std::span<const uint8_t> bytes) {
    EmmcDevice* dev = emmcDevice();
    emmcFrameAwaited_ = false;
    if (!dev) return;
    // The frame completes the earlier 0x14, so the reply is tagged 0x14 whatever command came
    // last.
    command_ = 0x14;
    if (bytes.size() != EmmcDevice::kFrame || dev->access() != 3)
        return emmcReply(8, kErrFailed, kClassGeneral, dev->status());
    const uint32_t before = dev->status();
    dev->rpmbRequest(std::span<const uint8_t, EmmcDevice::kFrame>(bytes.data(), EmmcDevice::kFrame));
    emmcReply(8, 0, 0, before);
}

void VirtualProgrammer::onEmmcData(std::span<const uint8_t> bytes) {
    EmmcDevice* dev = emmcDevice();
    if (!emmcWrite_ || !dev) return;  // data nobody announced is dropped
    EmmcTransfer& t = *emmcWrite_;
    const size_t n = size_t(std::min<uint64_t>(bytes.size(), t.remaining));
    // After a failure, the remaining data is still counted but not written, so the transfer ends
    // when the announced amount has arrived, with no second report.
    if (!t.failed) {
        if (faults_.emmcWriteCrcAtUnit && *faults_.emmcWriteCrcAtUnit == t.unit) {
            faults_.emmcWriteCrcAtUnit.reset();
            emmcReport(kClassWriteCrc, dev->status(), uint32_t(t.unit));
            t.failed = true;
        } else if (!dev->write(t.at, bytes.first(n))) {
            emmcReport(kClassGeneral, dev->status(), uint32_t(t.unit));
            t.failed = true;
        }
    }
    t.at += n;
    t.remaining -= n;
    // Each packet counts as one unit for the write CRC fault hook.
    ++t.unit;
    if (t.remaining == 0) emmcWrite_.reset();
}

}  // namespace brenvo::vprog
