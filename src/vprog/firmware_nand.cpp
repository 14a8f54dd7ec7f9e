// The NAND commands of the virtual programmer (docs/device-protocol.md,
// "NAND"): identification, features and OTP mode, block read, write, erase
// and blank check, bad-block marks, OTP pages. They apply while the NAND
// algorithm is loaded; what the cells do is chip_nand.cpp's business.
#include <algorithm>
#include <cstring>

#include "common/le.h"
#include "vprog/chip_nand.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {
using namespace brenvo::link;

namespace {
// Handles NAND commands while the NAND family is selected. onNandCommand dispatches by code:
// identification, mark, erase and blank checks answer at once with small replies, while block
// reads, block writes and OTP writes are only armed. Host-bound data is taken by nextNandData,
// first from packets queued in nandOut_, then transfer by transfer from an armed nandRead_. Pages
// from the host arrive in onNandData, which writes either the armed OTP row or the next page of
// nandWrite_. Feature and raw-byte commands switch the part's OTP and ECC modes; endNandSession
// resets these and drops every pending transfer.
constexpr const char* kNandFamily = "nand";
constexpr uint8_t kRaw = 0x01, kBlockRead = 0x0D, kErase = 0x0E, kOtpRead = 0x10, kOtpWrite = 0x11,
                  kBlank = 0x13, kUnlock = 0x18, kBlockWrite = 0x1F, kStop = 0x25, kRawBytes = 0x27,
                  kReadId = 0x05, kMark = 0x3A;
constexpr uint8_t kParameterPage = 0xEC, kUniqueId = 0xED, kSetFeature = 0xEF, kVendor = 0xE0;
constexpr uint32_t kOnfiIdAddress = 0x20;
constexpr size_t kReplySmall = 8, kIdReply = 32, kUidReply = 40, kOtpHeader = 16, kPacketHeader = 16;
constexpr size_t kParameterRead = 512;
// Failure code used by nandPageFailed.
constexpr uint8_t kNandWriteFailed = 10;  // our error-report code for a page that did not program
constexpr uint8_t kNotResponding = 3;
// Feature 0x90 values (parallel) and register bits (serial).
constexpr uint8_t kFeatureOtp = 0x90, kFeatureDrive = 0x80;
// Values written to feature 0x90 on parallel parts.
constexpr uint8_t kNormal = 0x00, kOtpMode = 0x01, kOtpProtect = 0x03, kEccOn = 0x08;
constexpr uint8_t kRegLock = 0xA0, kRegConfig = 0xB0, kRegEcc = 0x90;
constexpr uint8_t kConfigOtp = 0x40, kConfigEcc = 0x10;
constexpr uint16_t kVendorOtp = 0x65;
// Raw-byte prefix that puts the part into OTP mode.
constexpr uint8_t kOtpSequence[] = {0x29, 0x17, 0x04, 0x19};
constexpr uint8_t kReset = 0xFF;

// 8-byte reply with the code in byte 0 and the status in byte 1.
std::vector<uint8_t> small(uint8_t code, uint8_t status) {
    std::vector<uint8_t> r(kReplySmall, 0);
    r[0] = code;
    r[1] = status;
    return r;
}
}  // namespace

bool VirtualProgrammer::nandMode() const { return st_.family == kNandFamily; }

SocketChip* VirtualProgrammer::nandChip() {
    SocketChip* c = socket_.chip();
    // Null outside a transaction or when the socket chip has no NAND state; each command then
    // takes its no-chip path.
    return c && c->nand && st_.inTransaction ? c : nullptr;
}

// The programmer addresses the part by the host's geometry; one that does
// not describe the part makes every block command fail.
bool VirtualProgrammer::nandGeometryFits(const SocketChip& c) const {
    const auto& n = *c.nand;
    // The host geometry holds the spare size at offset 8, the page size at 10 and pages per block
    // at 14; all three must match the part.
    return le::get16(nandGeometry_, 8) == n.spareSize && le::get16(nandGeometry_, 10) == n.pageSize &&
           le::get16(nandGeometry_, 14) == uint16_t(n.pagesPerBlock);
}

// Also forgets unlocked blocks and leaves OTP and ECC mode, so the next session starts in normal
// mode.
void VirtualProgrammer::endNandSession() {
    nandRead_.reset();
    nandWrite_.reset();
    nandOtpWrite_.reset();
    nandOut_.clear();
    if (SocketChip* c = socket_.chip(); c && c->nand) {
        c->nand->otpMode = false;
        c->nand->eccOn = false;
        c->nand->unlocked.clear();
    }
}

// A failed page is both reported to the host and recorded as a program failure at its row.
void VirtualProgrammer::nandPageFailed(uint64_t row, uint32_t page) {
    pushReport(kNandWriteFailed, uint32_t(row), kBlockWrite, uint16_t(page));
    recordFailure(status::ResultProgramFailed, ProgramFault{uint32_t(row), 0, 0});
}

void VirtualProgrammer::nandFeature(SocketChip& c, std::span<const uint8_t> p) {
    auto& n = *c.nand;
    // Vendor form: the word 0x65 at offset 8 enters OTP mode; this form never leaves it.
    if (p[1] == kVendor) {
        if (p.size() >= 10 && le::get16(p, 8) == kVendorOtp) n.otpMode = true;
        return;
    }
    if (p[1] != kSetFeature || p.size() < 8) return;
    // On serial parts, the value is the low byte of the word at 2 and the register is the word at
    // 4. The config register sets OTP and ECC from its bits; the ECC register sets only ECC.
    if (n.serial) {
        const uint8_t value = uint8_t(le::get16(p, 2));
        const uint32_t reg = le::get32(p, 4);
        if (reg == kRegConfig) {
            n.otpMode = value & kConfigOtp;
            n.eccOn = value & kConfigEcc;
        } else if (reg == kRegEcc) {
            n.eccOn = value & kConfigEcc;
        }
        (void)kRegLock;  // block lock: our serial parts start unlocked
        return;
    }
    // A 10-byte EF packet only matters when its word at 8 is 0x41C0, which turns ECC off.
    if (p.size() == 10) {  // the unlock variant's vendor form with EF
        if (le::get16(p, 8) == 0x41C0) n.eccOn = false;
        return;
    }
    const uint32_t feature = le::get32(p, 4);
    const uint8_t value = p.size() > 8 ? p[8] : 0;
    if (feature != kFeatureOtp) {
        (void)kFeatureDrive;  // drive strength: kept by the part, nothing to see
        return;
    }
    // The value byte is at offset 8. Value 0 leaves both modes, 1 enters OTP, 3 locks the OTP area
    // only while in OTP mode, and 8 leaves OTP with ECC on.
    switch (value) {
        case kNormal: n.otpMode = false, n.eccOn = false; break;
        case kOtpMode: n.otpMode = true; break;
        case kOtpProtect:
            if (n.otpMode) c.otpLocked = true;
            break;
        case kEccOn: n.otpMode = false, n.eccOn = true; break;
        default: break;
    }
}

bool VirtualProgrammer::onNandCommand(std::span<const uint8_t> p) {
    const uint8_t code = p[0];
    SocketChip* c = nandChip();
    // Block numbers are 16-bit at the given offset; a short packet gives block 0.
    auto blockOf = [&](size_t at) { return p.size() >= at + 2 ? uint32_t(le::get16(p, at)) : 0u; };
    // A block is usable only with a chip, a matching host geometry and a number below the block
    // count.
    auto usable = [&](uint32_t block) { return c && nandGeometryFits(*c) && block < c->nand->blocks; };
    switch (code) {
        case kReadId: {
            // The reply is 0xFF-filled. With no chip, bytes 0 and 1 are 0 and 9. At the ONFI
            // address, an ONFI part puts the signature at offset 2. Otherwise byte 0 is 1, byte 1
            // the ID length, then up to 30 ID bytes.
            std::vector<uint8_t> r(kIdReply, 0xFF);
            if (!c) {
                r[0] = 0, r[1] = 9;
            } else if (p.size() >= 8 && le::get32(p, 4) == kOnfiIdAddress) {
                if (c->nand->onfi) std::memcpy(&r[2], "ONFI", 4);
            } else {
                r[0] = 1;
                r[1] = uint8_t(c->id.size());
                std::copy_n(c->id.begin(), std::min<size_t>(c->id.size(), kIdReply - 2), r.begin() + 2);
            }
            reply(std::move(r));
            return true;
        }
        case kRaw: {
            if (p.size() < 2 || !c) return true;
            if (p[1] == kParameterPage) {
                // Always 512 bytes, padded or cut, and queued for nextNandData rather than
                // replied; a non-ONFI part gives all 0xFF.
                auto pages = c->nand->onfi ? nandcell::parameterPages(*c) : std::vector<uint8_t>(kParameterRead, 0xFF);
                pages.resize(kParameterRead);
                nandOut_.push_back(std::move(pages));
            } else if (p[1] == kUniqueId) {
                std::vector<uint8_t> r(kUidReply, 0xFF);
                if (c->nand->onfi) {
                    const auto uid = nandcell::uniqueId(*c);
                    std::copy(uid.begin(), uid.end(), r.begin() + 8);
                }
                reply(std::move(r));
            } else {
                nandFeature(*c, p);
            }
            return true;
        }
        case kRawBytes: {
            if (!c || p.size() < 9) return true;
            const auto bytes = p.subspan(8);
            // Only the first four raw bytes are compared with the OTP sequence; a leading reset
            // byte leaves OTP mode.
            if (bytes.size() >= 4 && std::equal(std::begin(kOtpSequence), std::end(kOtpSequence), bytes.begin()))
                c->nand->otpMode = true;
            else if (bytes[0] == kReset)
                c->nand->otpMode = false;
            return true;
        }
        case kMark: {
            const uint32_t block = blockOf(2);
            // An unusable block answers status 3 here, as erase and blank check do.
            if (!usable(block)) return reply(small(kMark, kNotResponding)), true;
            reply(small(kMark, nandcell::markedBad(*c, block) ? 1 : 0));
            return true;
        }
        case kUnlock: {
            if (c && p.size() >= 8) c->nand->unlocked.insert(le::get32(p, 4));
            return true;
        }
        case kErase: {
            const uint32_t block = blockOf(2);
            if (!usable(block)) return reply(small(kErase, kNotResponding)), true;
            // The eraseFails fault reports status 1 without touching the cells.
            const bool ok = !faults_.eraseFails && nandcell::eraseBlock(*c, block);
            reply(small(kErase, ok ? 0 : 1));
            return true;
        }
        case kBlank: {
            const uint32_t block = blockOf(2);
            if (!usable(block)) return reply(small(kBlank, kNotResponding)), true;
            auto r = small(kBlank, 0);
            // Status 2 means marked bad; 1 means used, with the first used page at offset 2; 0
            // means blank.
            if (nandcell::markedBad(*c, block)) {
                r[1] = 2;
            } else if (auto page = nandcell::firstUsedPage(*c, block)) {
                r[1] = 1;
                le::put16(r, 2, uint16_t(*page));
            }
            reply(std::move(r));
            return true;
        }
        case kBlockRead: {
            const uint32_t block = blockOf(2);
            if (!usable(block) || p.size() < 16) {
                pushReport(errcode::ProgTimeOut, block, 0, 0);
                return true;
            }
            NandRead r;
            r.block = block;
            r.pagesPerTransfer = le::get16(p, 4);
            r.transfers = le::get16(p, 6);
            // The read must fit within one block. With 64 pages per block, 4 transfers of 16 pages
            // pass, but 5 of 16 (80 pages) are recorded as a violation and nothing is armed.
            if (r.pagesPerTransfer == 0 || uint64_t(r.pagesPerTransfer) * r.transfers > c->nand->pagesPerBlock) {
                recordViolation(block, "NAND block read of " + std::to_string(r.transfers) + " x " +
                                           std::to_string(r.pagesPerTransfer) + " pages");
                return true;
            }
            nandRead_ = r;
            return true;
        }
        case kBlockWrite: {
            if (p.size() < 16) return true;
            const uint32_t block = le::get32(p, 4);
            if (!c) {
                pushReport(errcode::ProgTimeOut, block, 0, 0);
                return true;
            }
            // Stores the block, the page count from offset 8 and next page 0; geometry and range
            // are checked per page in onNandData.
            nandWrite_ = NandWrite{block, le::get32(p, 8), 0};
            return true;
        }
        case kOtpRead: {
            if (p.size() < 8) return true;
            const uint64_t row = le::get32(p, 4);
            std::vector<uint8_t> r(kOtpHeader, 0);
            r[0] = kOtpRead;
            if (!c) {
                r[1] = 9;
                // Without a chip, the OTP read still returns the header with status 9 plus the
                // length at offset 2 in 0xFF bytes.
                r.resize(kOtpHeader + le::get16(p, 2), 0xFF);
                nandOut_.push_back(std::move(r));
                return true;
            }
            std::vector<uint8_t> page(c->nand->pageBytes(), 0xFF);
            // In OTP mode the row addresses the OTP area. Otherwise it is a normal page, and a row
            // past the end gives status 1 with an all-0xFF page.
            if (c->nand->otpMode)
                nandcell::readOtp(*c, row, page);
            else if (row < c->nand->pages())
                nandcell::readPage(*c, row, page);
            else
                r[1] = 1;
            r.insert(r.end(), page.begin(), page.end());
            nandOut_.push_back(std::move(r));
            return true;
        }
        case kOtpWrite: {
            if (p.size() < 8) return true;
            if (!c) {
                pushReport(errcode::ProgTimeOut, le::get32(p, 4), 0, 0);
                return true;
            }
            nandOtpWrite_ = le::get32(p, 4);
            return true;
        }
        case kStop:
            nandRead_.reset();
            nandWrite_.reset();
            return false;  // the usual stop runs too
        default: return false;
    }
}

void VirtualProgrammer::onNandData(std::span<const uint8_t> p) {
    SocketChip* c = nandChip();
    // An armed OTP write takes the next packet whole, with no header, and is disarmed whatever the
    // outcome.
    if (nandOtpWrite_) {
        const uint64_t row = *nandOtpWrite_;
        nandOtpWrite_.reset();
        const bool ok = c && (c->nand->otpMode ? nandcell::writeOtp(*c, row, p) : nandcell::programPage(*c, row, p));
        if (!ok) nandPageFailed(row, 0);
        return;
    }
    auto& w = *nandWrite_;
    // Every packet uses up one page slot, even one that is then rejected; the write is disarmed
    // after its last page.
    const uint32_t page = w.next++;
    if (w.next >= w.pages) nandWrite_.reset();
    if (!c) return;
    const auto& n = *c->nand;
    const uint64_t row = uint64_t(w.block) * n.pagesPerBlock + page;
    // A page packet is a 16-byte header starting with 0x1F, followed by the page data.
    if (p.size() < kPacketHeader || p[0] != kBlockWrite) {
        recordViolation(uint32_t(row), "NAND page packet without its 0x1F header");
        return;
    }
    if (!nandGeometryFits(*c) || w.block >= n.blocks || page >= n.pagesPerBlock ||
        !nandcell::programPage(*c, row, p.subspan(kPacketHeader)))
        nandPageFailed(row, page);
}

// Returns the bytes copied, or -1 when nothing is queued and no read is armed.
int VirtualProgrammer::nextNandData(std::span<uint8_t> out) {
    // Queued packets go before an armed block read and are truncated to the size of out.
    if (!nandOut_.empty()) {
        auto bytes = std::move(nandOut_.front());
        nandOut_.pop_front();
        const size_t n = std::min(bytes.size(), out.size());
        std::copy_n(bytes.begin(), n, out.begin());
        return int(n);
    }
    SocketChip* c = nandChip();
    if (!nandRead_ || !c) return -1;
    auto& r = *nandRead_;
    const auto& n = *c->nand;
    const size_t pageBytes = n.pageBytes();
    size_t done = 0;
    // A transfer is pagesPerTransfer consecutive rows from block × pagesPerBlock + next ×
    // pagesPerTransfer. With block 2, 64 pages per block and 16 per transfer, transfer 1 starts at
    // row 144. A page that does not fit in out is copied partly from the scratch page, and the
    // loop stops.
    for (uint32_t i = 0; i < r.pagesPerTransfer; ++i) {
        const uint64_t row = uint64_t(r.block) * n.pagesPerBlock + uint64_t(r.next) * r.pagesPerTransfer + i;
        if (out.size() - done >= pageBytes) {
            nandcell::readPage(*c, row, out.subspan(done, pageBytes));
        } else {
            nandPage_.resize(pageBytes);
            nandcell::readPage(*c, row, nandPage_);
            std::copy_n(nandPage_.begin(), out.size() - done, out.begin() + long(done));
            done = out.size();
            break;
        }
        done += pageBytes;
    }
    // Each call uses up one transfer, even when out was too small for all its pages.
    if (++r.next >= r.transfers) nandRead_.reset();
    return int(done);
}

}  // namespace brenvo::vprog
