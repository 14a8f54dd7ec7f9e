/*
 * Carries out one NAND operation over a programmer link: read, program, verify, erase, blank
 * check, bad-block check or identification. prepareNandRun fills the operation setup and installs
 * a callback that builds a NandRun and calls run(). run() dispatches on the operation code. Each
 * run sets up the chip through preamble and then walks block ranges from ranges() through a
 * BlockMapper. Data moves between chip blocks and image files through File, which reads and writes
 * by offset. Progress, speed and outcome go to the OperationContext view and log, and bad and
 * failed blocks to the NandRunReport. A restart() sits between a first pass and the automatic
 * verify.
 */
#include "nand/runs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "engine/operation_context.h"
#include "nand/block_map.h"
#include "nand/device.h"
#include "nand/partitions.h"
#include "nand/texts.h"

namespace brenvo::nand {

namespace fs = std::filesystem;
using engine::OperationCode;
using engine::OperationContext;
using link::Colour;

namespace {

// Blocks between progress and speed updates: every 8 blocks while programming, every 32 while
// reading, verifying or blank checking.
constexpr uint32_t kProgramSpeedEvery = 8, kReadSpeedEvery = 32, kBlankSpeedEvery = 32;
// More bad blocks than this adds an extra magenta hint to the bad-block check.
constexpr uint32_t kManyBadBlocks = 100;
// Compared with the low 16 bits of deviceId, where the first ID byte sits in the low 8 bits.
constexpr std::array<uint16_t, 3> kWpFirstIds{0x1501, 0x2501, 0x3501};
constexpr uint8_t kRegLock = 0xA0, kRegConfig = 0xB0, kRegEcc = 0x90, kRegDrive = 0xD0;
constexpr uint8_t kQuadBit = 0x01, kBufferBit = 0x08, kEccBit = 0x10, kOtpBit = 0x40;
constexpr uint32_t kFeatureOtp = 0x90, kFeatureDrive = 0x80;
constexpr std::array<uint8_t, 4> kOtpSequence{0x29, 0x17, 0x04, 0x19};
constexpr uint8_t kVendorEf = 0xEF, kVendorE0 = 0xE0;
constexpr uint16_t kVendorEccOff = 0x41C0, kVendorOtp = 0x65;
constexpr uint32_t kOnfiIdAddress = 0x20;
constexpr size_t kUidBytes = 32;

// A file the run reads or writes by offset.
class File {
public:
    File() = default;
    // Closes the descriptor only if an open succeeded; copying is deleted, so each descriptor has
    // exactly one owner.
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool openRead(const fs::path& p) {
        fd_ = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    bool create(const fs::path& p) {
        std::error_code ec;
        if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
        // Creates missing parent folders first, ignoring any error there, then truncates or
        // creates the file with owner-only permissions.
        fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return fd_ >= 0;
    }
    uint64_t size() const {
        struct stat st {};
        // Returns 0 when nothing is open or fstat fails.
        return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
    }
    // Reads what the file holds at `offset`; the rest of `out` is 0xFF.
    bool readAt(uint64_t offset, std::span<uint8_t> out) {
        size_t done = 0;
        while (done < out.size()) {
            // pread may return fewer bytes than asked, so it loops; 0 means end of file and ends
            // the loop with the rest padded.
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
            if (n < 0) return false;
            if (n == 0) break;
            done += size_t(n);
        }
        std::fill(out.begin() + long(done), out.end(), 0xFF);
        return true;
    }
    bool writeAt(uint64_t offset, std::span<const uint8_t> data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, off_t(offset + done));
            // A write of 0 bytes counts as failure, so the loop cannot spin forever.
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // A file shorter than the layout it stands for is filled with 0xFF, as
    // unread memory-map gaps are erased blocks.
    bool padTo(uint64_t length) {
        const uint64_t have = size();
        if (have >= length) return true;
        // Writes in chunks of at most 1 MiB, so a large gap never needs a buffer of its full size.
        std::vector<uint8_t> ff(size_t(std::min<uint64_t>(length - have, 1u << 20)), 0xFF);
        for (uint64_t at = have; at < length;) {
            const size_t n = size_t(std::min<uint64_t>(ff.size(), length - at));
            if (!writeAt(at, std::span<const uint8_t>(ff).first(n))) return false;
            at += n;
        }
        return true;
    }

private:
    int fd_ = -1;
};

bool allFF(std::span<const uint8_t> b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0xFF; });
}

struct Sector {
    uint32_t bytes, bits;
};
// Maps a bit-flip level to {sector bytes, flipped bits allowed per sector}. Level 3, for example,
// allows 8 flipped bits in each 512 bytes. Level 6 (kBitFlipDisable) and any unlisted level allow
// none.
Sector sectorRule(uint32_t level) {
    switch (level) {
        case 1: return {256, 1};
        case 2: return {512, 4};
        case 3: return {512, 8};
        case 4: return {1024, 24};
        case 5: return {1024, 40};
        default: return {512, 0};
    }
}

class NandRun {
public:
    // Stores references to the setup's geometry, options and report, so `n` must outlive the run;
    // prepareNandRun's callback keeps it alive through its shared_ptr.
    NandRun(OperationContext& c, const NandRunSetup& n)
        : c_(c), n_(n), g_(n.geometry), o_(n.options), dev_(*c.link, n.geometry),
          fileBlock_(fileBlockBytes(n.geometry, n.options)), report_(*n.report) {}

    Status run();

private:
    // --- steps shared by the runs ---------------------------------------------
    std::string t(const Msg& m) const { return m.pick(c_.lang); }
    // Logs the text in red and returns it as the failure status.
    Status failLine(const std::string& text) {
        c_.red(text);
        return c_.fail(text);
    }
    Status stopped() {
        c_.red(t(txt::StoppedByUser));
        return c_.fail(t(txt::StoppedByUser));
    }
    template <class... A>
    std::string f(const Msg& m, A&&... a) const {
        return fmt::format(fmt::runtime(m.pick(c_.lang)), std::forward<A>(a)...);
    }
    uint32_t total() const { return uint32_t(g_.totalBlocks()); }
    // The quad bit is left off when serialInterface is 1 and set otherwise.
    uint8_t quadBit() const { return g_.serialInterface == 1 ? 0 : kQuadBit; }
    // Each mapper asks the device for a block's bad mark and records bad blocks in the report. A
    // read failure comes back as nullopt.
    BlockMapper mapper(bool verifying) {
        return BlockMapper(
            o_.badBlockMode, o_.replaceStart, total(),
            [this](uint32_t b) -> std::optional<bool> {
                auto bad = dev_.markBad(b);
                if (bad && *bad) report_.badBlocks.insert(b);
                return bad;
            },
            [this](const std::string& l) { c_.line(l, Colour::Magenta); }, c_.lang, verifying);
    }
    void progress(uint64_t done, uint64_t all) {
        c_.view.progress(done, all);
        c_.view.percent(engine::formatPercent(done, all));
    }
    void speed(uint64_t bytes, engine::Clock::time_point since) {
        // Clamped to at least 1 ms so a fast burst cannot divide by zero.
        const uint64_t ms = std::max<uint64_t>(1, engine::msSince(since));
        // Bytes per second in KiB; the line prints whole MiB and three decimals, e.g. 2097152
        // bytes in 1000 ms gives 2048 KiB/s, shown as 2.000 MB/S.
        const uint64_t kbPerS = bytes * 1000 / ms / 1024;
        c_.view.speed(fmt::format("Speed: {}.{:03} MB/S", kbPerS / 1024, (kbPerS % 1024) * 1000 / 1024));
    }
    void timeLine(size_t at, const Msg& word, const Msg& what, engine::Clock::time_point since, uint64_t kb,
                  const char* sizeName) {
        const uint64_t ms = engine::msSince(since);
        // Rewrites the line opened when the step began, adding the elapsed time as
        // seconds.milliseconds and the size in KB.
        c_.replaceLine(at, fmt::format("{}{}{}{}.{:03} S --  {} :{} KB", t(word), t(what), t(txt::SucceededTime),
                                       ms / 1000, ms % 1000, sizeName, kb));
    }

    // Disables write protection (serial) and sets the internal ECC: every
    // read, program and verify starts so.
    Status preamble();
    Status disableWriteProtection();
    Status setInternalEcc();
    bool enterOtp();
    bool exitOtp();
    bool protectOtp();
    Status unlockAll();
    Status restart();
    Status readUniqueId();

    // --- the runs ----------------------------------------------------------------
    Status readRun();
    Status programRun();
    Status verifyRun();
    Status eraseRun();
    Status blankRun(bool& blank);
    Status badBlockCheck();
    Status identify();

    // Files and walks.
    Status checkFiles(OperationCode op);
    Status diskSpace(const fs::path& file);
    struct Range {
        uint32_t first, last, count;
        int partition;  // 0 = whole chip
        fs::path file;
        uint64_t fileOffset;
    };
    std::vector<Range> ranges(bool forRead) const;
    Status fitChecks(File& file, uint64_t fileBlocks);
    Status readFlash();
    Status writeFlash(bool verify);
    Status readOtp();
    Status programOtp();
    Status verifyOtp();
    // One block of data from a file block (expanded to page + spare).
    void expand(std::span<const uint8_t> fileBlock, std::span<uint8_t> block) const;
    uint64_t blockErrors(std::span<const uint8_t> want, std::span<const uint8_t> got) const;

    OperationContext& c_;
    const NandRunSetup& n_;
    const NandGeometry& g_;
    const NandOptions& o_;
    NandDevice dev_;
    uint64_t fileBlock_;
    NandRunReport& report_;
    bool erased_ = false;
};

// --- shared steps -------------------------------------------------------------------

Status NandRun::disableWriteProtection() {
    // The low 16 bits hold the first two ID bytes, the first in the low byte, matching how
    // applyParameters packs deviceId.
    const uint16_t idWord = uint16_t(g_.deviceId & 0xFFFF);
    bool ok = true;
    // Listed IDs get an extra lock-register write before the common write of 0; if that first
    // write fails, the second is skipped.
    if (std::find(kWpFirstIds.begin(), kWpFirstIds.end(), idWord) != kWpFirstIds.end())
        ok = dev_.registerSerial(kRegLock, 0x02);
    ok = ok && dev_.registerSerial(kRegLock, 0x00);
    return ok ? Status::ok() : failLine(t(txt::DisableWpError));
}

Status NandRun::setInternalEcc() {
    const bool enable = o_.internalEcc;
    bool ok = true;
    // On the unlock variant only switching ECC off sends a command; enabling does nothing.
    if (g_.unlockVariant()) {
        if (g_.eccCapable && !enable) ok = dev_.vendor(kVendorEf, kVendorEccOff);
    } else if (g_.spiNand()) {
        if (g_.eccCapable) {
            // Chips with eccViaFeature90 get the ECC bit in its own register and then a config
            // write that has only the quad bit. The others carry ECC and buffer bits together in
            // the config register.
            if (g_.eccViaFeature90)
                ok = dev_.registerSerial(kRegEcc, enable ? kEccBit : 0) && dev_.registerSerial(kRegConfig, quadBit());
            else
                ok = dev_.registerSerial(kRegConfig, uint8_t((enable ? kEccBit | kBufferBit : kBufferBit) | quadBit()));
        }
    } else {
        const std::array<uint8_t, 4> drive{0x02, 0, 0, 0}, ecc{0x08, 0, 0, 0};
        if (g_.driveStrengthStep) ok = dev_.featureParallel(kFeatureDrive, drive);
        // On parallel chips ECC is only ever switched on here; exitOtp then writes the OTP feature
        // with its normal value for the current ECC choice.
        if (ok && g_.eccCapable && enable) ok = dev_.featureParallel(kFeatureOtp, ecc) && exitOtp();
    }
    return ok ? Status::ok() : failLine(t(txt::SetEccError));
}

Status NandRun::preamble() {
    if (g_.spiNand()) {
        // Only SPI NAND parts get the write-protection step; every part then gets the ECC setting.
        if (Status st = disableWriteProtection(); !st) return st;
    }
    return setInternalEcc();
}

bool NandRun::enterOtp() {
    if (g_.spiNand())
        return dev_.registerSerial(kRegConfig, uint8_t((o_.internalEcc ? kOtpBit | kEccBit : kOtpBit) | kBufferBit |
                                                       quadBit()));
    if (g_.unlockVariant()) return dev_.vendor(kVendorE0, kVendorOtp);
    // The sequence's own result is not checked; this branch always reports success.
    if (g_.otpBySequence()) {
        (void)dev_.rawCommand(kOtpSequence);
        return true;
    }
    const std::array<uint8_t, 4> otp{0x01, 0, 0, 0};
    return dev_.featureParallel(kFeatureOtp, otp);
}

bool NandRun::exitOtp() {
    if (g_.spiNand())
        return dev_.registerSerial(kRegConfig, uint8_t((o_.internalEcc ? kEccBit : 0) | kBufferBit | quadBit()));
    if (g_.unlockVariant()) return true;
    if (g_.otpBySequence()) {
        const std::array<uint8_t, 1> reset{0xFF};
        return dev_.rawCommand(reset);
    }
    // Restores the OTP feature to its normal value: 0x08 with internal ECC, otherwise 0, the same
    // as setInternalEcc writes.
    const std::array<uint8_t, 4> normal{uint8_t(o_.internalEcc ? 0x08 : 0x00), 0, 0, 0};
    return dev_.featureParallel(kFeatureOtp, normal);
}

bool NandRun::protectOtp() {
    // SPI NAND and unlock-variant chips need no separate protect step here and report success.
    if (g_.spiNand() || g_.unlockVariant()) return true;
    const std::array<uint8_t, 4> protect{0x03, 0, 0, 0};
    return dev_.featureParallel(kFeatureOtp, protect);
}

Status NandRun::unlockAll() {
    c_.line(t(txt::BlockUnlock));
    for (uint32_t b = 0; b < total(); ++b) {
        if (!dev_.unlock(b)) return failLine(t(txt::BlockUnlockFailed));
        // Progress moves every 256 blocks.
        if ((b & 0xFF) == 0) progress(b, total());
    }
    return Status::ok();
}

// Ends the current link transaction and opens a new one with the same begin data; the run uses it
// between a first pass and its verify.
Status NandRun::restart() {
    if (Status st = c_.endTransaction(); !st) return st;
    if (!link::beginTransaction(*c_.link, c_.begin, c_.rep)) return c_.fail(t(txt::Unavailable));
    return Status::ok();
}

Status NandRun::readUniqueId() {
    std::vector<uint8_t> uid;
    if (g_.spiNand()) {
        std::vector<uint8_t> page(g_.pageWithSpare());
        uint8_t status = 0;
        if (!enterOtp()) return failLine(t(txt::EnterOtpError));
        // SPI NAND: OTP page 1 must start with "ONFI" for a UID to exist. Otherwise it logs that
        // none was found, leaves OTP mode and carries on without failing.
        if (!dev_.readOtpPage(1, page, status) || std::memcmp(page.data(), "ONFI", 4) != 0) {
            c_.line(t(txt::NoUid), Colour::Magenta);
            if (!exitOtp()) return failLine(t(txt::ExitParameterPage));
            return Status::ok();
        }
        // The UID is the first 32 bytes of OTP page 0, read only after OTP mode is entered and
        // with a zero status.
        if (!dev_.readOtpPage(0, page, status) || status != 0) return failLine(t(txt::ReadUidFailed));
        if (!exitOtp()) return failLine(t(txt::ExitParameterPage));
        uid.assign(page.begin(), page.begin() + kUidBytes);
    } else {
        auto id = dev_.readId(kOnfiIdAddress, 4);
        // Parallel parts: the first two bytes of the ID reply are skipped, as in identify, and the
        // next four must read "ONFI".
        if (!id || id->size() < 6 || std::memcmp(id->data() + 2, "ONFI", 4) != 0) {
            c_.line(t(txt::NoUid), Colour::Magenta);
            return Status::ok();
        }
        auto answer = dev_.onfiUniqueId();
        if (!answer) return failLine(t(txt::ReadUidFailed));
        // The UID is taken as the 32 bytes starting at offset 8 of the answer.
        uid.assign(answer->begin() + 8, answer->begin() + 8 + kUidBytes);
    }
    report_.uniqueId = uid;
    c_.line(t(txt::ReadUid));
    // A successful UID read ends with a fresh transaction before the flash read.
    return restart();
}

// --- files -----------------------------------------------------------------------------

Status NandRun::diskSpace(const fs::path& file) {
    std::error_code ec;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fs::create_directories(folder, ec);
    struct statvfs v {};
    if (::statvfs(folder.c_str(), &v) != 0) return failLine(t(txt::DiskCapacity) + " Failed");
    // Free space is the blocks open to unprivileged users times the fragment size, logged in whole
    // GiB.
    const uint64_t free = uint64_t(v.f_bavail) * v.f_frsize;
    const uint64_t have = fs::exists(file, ec) ? fs::file_size(file, ec) : 0;
    const uint64_t layout = g_.totalBlocks() * fileBlock_;
    // Only the growth counts: an existing file of the layout's size or more needs no space. For
    // example, 1024 blocks × 135168 bytes against an existing 100 MB file needs the difference.
    const uint64_t need = layout > have ? layout - have : 0;
    c_.line(fmt::format("{}{} GB", t(txt::DiskCapacity), free >> 30));
    if (need > free) return failLine(t(txt::DiskShort));
    return Status::ok();
}

Status NandRun::checkFiles(OperationCode op) {
    // The table is checked only when partitions are in use.
    if (o_.usesPartitions()) {
        if (auto fault = partitionTableFault(o_, g_.totalBlocks(), c_.lang); !fault.empty()) return failLine(fault);
    }
    std::error_code ec;
    if (!o_.multipleFiles()) {
        const fs::path buffer = o_.bufferFilePath;
        // For a read the target only must not be a directory, since the read creates it. Program
        // and verify need an existing regular non-empty file.
        if (op == OperationCode::Read) {
            if (fs::is_directory(buffer, ec)) return failLine(t(txt::BufferError));
            return Status::ok();
        }
        if (!fs::is_regular_file(buffer, ec) || fs::file_size(buffer, ec) == 0) return failLine(t(txt::BufferEmpty));
        return Status::ok();
    }
    for (size_t i : activePartitions(o_)) {
        const fs::path file = o_.partitions[i].file;
        if (op == OperationCode::Read) {
            if (fs::is_directory(file, ec)) return failLine(fmt::format("PART#{} {}", i + 1, file.string()));
        } else if (!fs::is_regular_file(file, ec)) {
            c_.line(file.string());
            return failLine(fmt::format("PART#{} {}{}", i + 1, t(txt::FileMissing), file.string()));
        }
    }
    return Status::ok();
}

std::vector<NandRun::Range> NandRun::ranges(bool forRead) const {
    std::vector<Range> out;
    if (!o_.usesPartitions()) {
        // Without partitions a single range covers the whole chip, stored from offset 0 of the
        // buffer file.
        out.push_back({0, total() - 1, total(), 0, o_.bufferFilePath, 0});
        return out;
    }
    uint64_t packed = 0;
    for (size_t i : activePartitions(o_)) {
        const auto& p = o_.partitions[i];
        Range r{p.start, p.end, p.count, int(i + 1), p.file, 0};
        if (!o_.multipleFiles()) {
            r.file = o_.bufferFilePath;
            // In one file, a memory map places each partition at its start block. Otherwise
            // partitions are packed back to back by count. For example, rows {0,7,4} and {8,31,10}
            // sit at 0 and 8 blocks in a memory map, or at 0 and 4 blocks when packed.
            r.fileOffset = o_.memoryMapFile ? uint64_t(p.start) * fileBlock_ : packed;
        }
        packed += uint64_t(p.count) * fileBlock_;
        out.push_back(r);
    }
    (void)forRead;
    return out;
}

void NandRun::expand(std::span<const uint8_t> fileBlock, std::span<uint8_t> block) const {
    if (o_.spareInFile) {
        std::copy(fileBlock.begin(), fileBlock.end(), block.begin());
        return;
    }
    // Without spare in the file, every spare area reads as 0xFF and only each page's main bytes
    // come from the file.
    std::fill(block.begin(), block.end(), 0xFF);
    for (uint32_t p = 0; p < g_.pagesPerBlock; ++p)
        std::copy_n(fileBlock.begin() + long(size_t(p) * g_.pageSize), g_.pageSize,
                    block.begin() + long(size_t(p) * g_.pageWithSpare()));
}

uint64_t NandRun::blockErrors(std::span<const uint8_t> want, std::span<const uint8_t> got) const {
    // Spare bytes are compared only when the file carries them and neither internal ECC nor a user
    // DLL is active.
    const bool withSpare = o_.spareInFile && !o_.internalEcc && !o_.userDllEnabled;
    const size_t compared = withSpare ? g_.pageWithSpare() : g_.pageSize;
    uint64_t errors = 0;
    for (uint32_t p = 0; p < g_.pagesPerBlock; ++p) {
        const size_t at = size_t(p) * g_.pageWithSpare();
        errors += pageErrors(want.subspan(at, compared), got.subspan(at, compared), o_.bitFlipLevel);
    }
    return errors;
}

// In skip mode over the whole chip, an image with more blocks than the chip
// has good ones would lose its tail; in replace mode the replacement area
// must lie outside the data. Both are refused before anything is written.
Status NandRun::fitChecks(File& file, uint64_t fileBlocks) {
    // Marks in the file matter only when it carries spare bytes and the mode is not a hard copy.
    const bool fileMarks = o_.spareInFile && o_.badBlockMode != BadBlockMode::HardCopy;
    if (o_.badBlockMode == BadBlockMode::Replace) {
        // Over the whole chip, data fills blocks 0..fileBlocks-1, so a replacement start inside
        // them overlaps. With partitions, a start inside any enabled row overlaps.
        const uint64_t lastData = o_.usesPartitions() ? 0 : fileBlocks;
        bool overlap = o_.replaceStart < lastData;
        for (size_t i : activePartitions(o_))
            if (o_.usesPartitions() && o_.replaceStart <= o_.partitions[i].end && o_.replaceStart >= o_.partitions[i].start)
                overlap = true;
        if (overlap || o_.replaceStart >= total()) return failLine(f(txt::ReplaceOverlaps, o_.replaceStart));
    }
    // The fit check itself applies only in skip mode over the whole chip.
    if (o_.badBlockMode != BadBlockMode::Skip || o_.usesPartitions()) return Status::ok();
    uint64_t dataBlocks = fileBlocks;
    if (fileMarks) {
        std::vector<uint8_t> first(g_.pageWithSpare());
        for (uint64_t b = 0; b < fileBlocks; ++b) {
            if (!file.readAt(b * fileBlock_, first)) return failLine(t(engine::txt::TempFileRead));
            // Blocks marked bad in the file are dropped when writing, so they take no chip block.
            if (fileBlockMarkedBad(first, g_.pageSize)) --dataBlocks;
        }
    }
    auto m = mapper(false);
    uint64_t good = 0;
    // Counts the chip's good blocks by reading every block's mark, which makes this a full pass
    // over the chip.
    for (uint32_t b = 0; b < total(); ++b) {
        auto bad = m.isBad(b);
        if (!bad) return failLine(f(txt::ReadBlockFlag, b));
        if (!*bad) ++good;
        if ((b & 0xFF) == 0) progress(b, total());
    }
    if (dataBlocks <= good) return Status::ok();
    // Erased blocks at the image's end lose nothing when they stay off the chip.
    const uint64_t over = dataBlocks - good;
    std::vector<uint8_t> block(static_cast<size_t>(fileBlock_));
    for (uint64_t b = fileBlocks - std::min(over, fileBlocks); b < fileBlocks; ++b) {
        if (!file.readAt(b * fileBlock_, block)) return failLine(t(engine::txt::TempFileRead));
        if (!allFF(block)) return failLine(f(txt::ImageDoesNotFit, over));
    }
    return Status::ok();
}

// --- read ------------------------------------------------------------------------------

Status NandRun::readFlash() {
    // `block` holds a chip block with spare; `fileBlock` holds the block as stored in the file.
    std::vector<uint8_t> block(g_.blockBytes), fileBlock(static_cast<size_t>(fileBlock_));
    auto m = mapper(false);
    const auto rs = ranges(true);
    uint64_t all = 0;
    // The whole-chip range counts every chip block towards progress; a partition counts its data
    // blocks.
    for (const auto& r : rs) all += r.partition == 0 ? total() : r.count;
    uint64_t done = 0, speedBytes = 0;
    auto speedSince = engine::Clock::now();
    fs::path openPath;
    auto file = std::make_unique<File>();
    for (const auto& r : rs) {
        // Ranges sharing one file keep it open. A new path creates and truncates its file, and the
        // previous File closes when replaced.
        if (r.file != openPath) {
            file = std::make_unique<File>();
            if (!file->create(r.file)) return failLine(t(txt::BufferCreate));
            openPath = r.file;
        }
        const auto started = engine::Clock::now();
        size_t line = 0;
        if (r.partition != 0 && o_.multipleFiles())
            line = c_.line(fmt::format("{}FLASH Part {} ...", t(txt::WordRead), r.partition));
        // In a memory map the file is padded with 0xFF up to the partition's offset, so skipped
        // blocks read as erased.
        if (r.partition != 0 && !o_.multipleFiles() && o_.memoryMapFile && !file->padTo(r.fileOffset))
            return failLine(f(txt::FileWriteError, r.file.string()));
        m.startRange(r.first, r.last, r.partition);
        // The whole-chip range reads until the mapper ends; a partition stops after its count of
        // data blocks.
        for (uint64_t i = 0; r.partition == 0 || i < r.count; ++i) {
            if (c_.cancelled()) return stopped();
            const auto next = m.next();
            if (next.kind == BlockMapper::Next::Kind::End) break;
            if (next.kind == BlockMapper::Next::Kind::Error) return failLine(next.error);
            std::string report;
            if (!dev_.readBlock(next.physical, block, c_.lang, report)) {
                if (!report.empty()) c_.red(report);
                return failLine(f(txt::ReadBlockError, next.physical));
            }
            if (o_.spareInFile) {
                std::copy(block.begin(), block.end(), fileBlock.begin());
            } else {
                // Without spare in the file, only each page's main bytes are kept, packed one page
                // after another.
                for (uint32_t p = 0; p < g_.pagesPerBlock; ++p)
                    std::copy_n(block.begin() + long(size_t(p) * g_.pageWithSpare()), g_.pageSize,
                                fileBlock.begin() + long(size_t(p) * g_.pageSize));
            }
            // Block i of the range goes to offset fileOffset + i × file block size, whatever
            // physical block it came from.
            if (!file->writeAt(r.fileOffset + i * fileBlock_, fileBlock))
                return failLine(f(txt::FileWriteError, r.file.string()));
            ++report_.blocksRead;
            speedBytes += g_.blockBytes;
            if (++done % kReadSpeedEvery == 0) {
                progress(done, all);
                speed(speedBytes, speedSince);
                speedBytes = 0;
                speedSince = engine::Clock::now();
            }
        }
        if (line)
            c_.replaceLine(line, fmt::format("{}Flash...Part {} {}{} ms --  Read Size :{} KB", t(txt::WordRead),
                                             r.partition, t(txt::SucceededTime), engine::msSince(started),
                                             uint64_t(r.count) * g_.blockBytes / 1024));
    }
    // A memory-map image covers the whole chip, erased blocks included.
    if (!o_.multipleFiles() && o_.usesPartitions() && o_.memoryMapFile && !file->padTo(g_.totalBlocks() * fileBlock_))
        return failLine(f(txt::FileWriteError, openPath.string()));
    progress(all, all);
    return Status::ok();
}

Status NandRun::readOtp() {
    if (g_.otpPages == 0) return Status::ok();
    const size_t at = c_.line(t(txt::WordRead) + t(txt::NandOtpDots));
    const auto started = engine::Clock::now();
    if (!enterOtp()) return failLine(t(txt::EnterOtpError));
    File file;
    if (!file.create(o_.otpFilePath)) return failLine(t(txt::BufferCreate));
    // A file page holds page plus spare when spare is in the file, otherwise the main bytes only.
    const size_t filePage = o_.spareInFile ? g_.pageWithSpare() : g_.pageSize;
    std::vector<uint8_t> page(g_.pageWithSpare());
    for (uint32_t i = 0; i < g_.otpPages; ++i) {
        if (c_.cancelled()) return stopped();
        uint8_t status = 0;
        // OTP rows start at otpFirstPage; the signed sum allows that value to be negative.
        const uint64_t row = uint64_t(int64_t(g_.otpFirstPage) + i);
        if (!dev_.readOtpPage(row, page, status) || status != 0) return failLine(f(txt::ReadOtpError, row));
        if (!file.writeAt(uint64_t(i) * filePage, std::span<const uint8_t>(page).first(filePage)))
            return failLine(f(txt::FileWriteError, o_.otpFilePath));
    }
    if (!exitOtp()) return failLine(t(txt::ExitOtpError));
    timeLine(at, txt::WordRead, txt::NandOtpColon, started, uint64_t(g_.otpPages) * filePage / 1024, "OTP Size");
    return Status::ok();
}

Status NandRun::readRun() {
    const size_t at = c_.line(t(txt::WordRead) + t(txt::NandFlashDots));
    c_.status(t(txt::WordRead) + t(txt::NandFlashDots));
    const auto started = engine::Clock::now();
    if (!o_.multipleFiles()) {
        if (Status st = diskSpace(o_.bufferFilePath); !st) return st;
    }
    if (Status st = preamble(); !st) return st;
    // The UID is read after the preamble and before the flash, since readUniqueId ends by
    // restarting the transaction.
    if (o_.readUid) {
        if (Status st = readUniqueId(); !st) return st;
    }
    if (Status st = readFlash(); !st) return st;
    timeLine(at, txt::WordRead, txt::NandFlashColon, started, g_.mainBytes() / 1024, "Flash Size");
    // OTP is read after the flash timing line is written, so its time is not part of the flash
    // time.
    if (Status st = readOtp(); !st) return st;
    if (!o_.autoVerify) return Status::ok();
    // Verify runs in a new transaction and repeats the preamble before comparing.
    if (Status st = restart(); !st) return st;
    if (Status st = preamble(); !st) return st;
    return verifyRun();
}

// --- program and verify ----------------------------------------------------------------

Status NandRun::writeFlash(bool verify) {
    // `fileBlock` holds the image block, `block` the expanded chip block and `got` the block read
    // back while verifying.
    std::vector<uint8_t> fileBlock(static_cast<size_t>(fileBlock_)), block(g_.blockBytes), got(g_.blockBytes);
    const bool fileMarks = o_.spareInFile && o_.badBlockMode != BadBlockMode::HardCopy;
    auto m = mapper(verify);
    uint64_t errorBlocks = 0, done = 0, speedBytes = 0;
    auto speedSince = engine::Clock::now();
    const auto rs = ranges(false);
    for (const auto& r : rs) {
        File file;
        if (!file.openRead(r.file)) {
            c_.line(r.file.string());
            return failLine(t(txt::FileMissing) + r.file.string());
        }
        const uint64_t length = file.size();
        // A whole-chip range or a separate file counts its length in blocks rounded up. A
        // partition in one file counts from its offset, also rounded up, and is capped at its
        // count; an offset at or past the end gives 0. For example, a length of 10 blocks plus 100
        // bytes at an 8-block offset gives 3 blocks.
        const uint64_t fileBlocks = r.partition == 0 || o_.multipleFiles()
                                        ? (length + fileBlock_ - 1) / fileBlock_
                                        : std::min<uint64_t>(r.count, (length > r.fileOffset ? length - r.fileOffset + fileBlock_ - 1 : 0) / fileBlock_);
        const uint64_t want = r.partition == 0 ? fileBlocks : std::min<uint64_t>(r.count, fileBlocks);
        // The whole-chip total is one more than the file's blocks, capped at the chip size.
        const uint64_t all = r.partition == 0 ? std::min<uint64_t>(fileBlocks + 1, total()) : want;
        const auto started = engine::Clock::now();
        m.startRange(r.first, r.last, r.partition);
        uint64_t fi = 0, placed = 0;
        for (; placed < want && fi < fileBlocks; ++fi) {
            if (c_.cancelled()) return stopped();
            if (!file.readAt(r.fileOffset + fi * fileBlock_, fileBlock)) return failLine(t(engine::txt::TempFileRead));
            // Blocks the file marks bad are skipped without taking a chip block, so later data
            // moves up.
            if (fileMarks && fileBlockMarkedBad(fileBlock, g_.pageSize)) continue;
            const auto next = m.next();
            // When the chip runs out of good blocks, the rest of the image may hold only 0xFF
            // blocks; any other block fails the run.
            if (next.kind == BlockMapper::Next::Kind::End) {
                uint64_t left = 0;
                for (uint64_t k = fi; k < fileBlocks; ++k) {
                    if (!file.readAt(r.fileOffset + k * fileBlock_, fileBlock)) return failLine(t(engine::txt::TempFileRead));
                    if (!allFF(fileBlock)) ++left;
                }
                if (left) return failLine(f(txt::ImageDoesNotFit, left));
                break;
            }
            if (next.kind == BlockMapper::Next::Kind::Error) return failLine(next.error);
            ++placed;
            expand(fileBlock, block);
            // A block is treated as blank only when skipBlank is set; otherwise all-0xFF blocks
            // are written like any data.
            const bool blank = o_.skipBlank && allFF(block);
            // A blank block is checked on the chip when verifying or when no erase came first. If
            // an erase came first and the run is programming, the block is left alone.
            if (blank && (verify || !erased_)) {
                // A block left out must really be erased: without an erase
                // before, it may hold old data that a verify would never see.
                const auto b = dev_.blank(next.physical);
                if (b.state == BlankState::Failed) return failLine(t(txt::BlankStep1));
                if (b.state == BlankState::NotBlank) {
                    c_.red(f(txt::NotEmpty, next.physical, b.page));
                    // When programming, a non-blank block ends the run at once. When verifying it
                    // is recorded and the walk goes on.
                    if (!verify) return c_.fail(f(txt::NotEmpty, next.physical, b.page));
                    report_.failedBlocks.insert(next.physical);
                    ++errorBlocks;
                }
            } else if (!blank && !verify) {
                std::string why;
                if (!dev_.writeBlock(next.physical, block, c_.lang, why)) {
                    report_.failedBlocks.insert(next.physical);
                    if (!why.empty()) c_.red(why);
                    return failLine(f(txt::WriteBlockError, next.physical));
                }
                ++report_.blocksWritten;
            } else if (!blank) {
                std::string why;
                if (!dev_.readBlock(next.physical, got, c_.lang, why)) {
                    if (!why.empty()) c_.red(why);
                    return failLine(f(txt::ReadBlockError, next.physical));
                }
                if (const uint64_t e = blockErrors(block, got)) {
                    c_.red(fmt::format("Block#{} {}{}", next.physical, t(txt::VerifyErrorBytes), e));
                    report_.failedBlocks.insert(next.physical);
                    ++errorBlocks;
                }
            }
            speedBytes += g_.blockBytes;
            const uint32_t every = verify ? kReadSpeedEvery : kProgramSpeedEvery;
            if (++done % every == 0) {
                // Progress here is counted in file blocks, against the per-range total.
                progress(fi, all);
                speed(speedBytes, speedSince);
                speedBytes = 0;
                speedSince = engine::Clock::now();
            }
        }
        if (r.partition != 0 && o_.multipleFiles())
            c_.line(fmt::format("Part_{} {} {}", r.partition, t(verify ? txt::WordVerify : txt::WordProgram),
                                engine::msSince(started)));
    }
    // A verify fails if any block mismatched, after printing the count and a hint to lower the
    // speed.
    if (verify) {
        c_.line(fmt::format("{} {}", t(txt::VerifyErrorBlocks), errorBlocks), errorBlocks ? Colour::Red : Colour::Black);
        if (errorBlocks) {
            c_.line(t(txt::ReduceSpeed), Colour::Magenta);
            return c_.fail(fmt::format("{} {}", t(txt::VerifyErrorBlocks), errorBlocks));
        }
    }
    return Status::ok();
}

Status NandRun::programOtp() {
    if (!o_.programOtp || g_.otpPages == 0) return Status::ok();
    const size_t at = c_.line(t(txt::WordProgram) + t(txt::NandOtpDots));
    const auto started = engine::Clock::now();
    File file;
    if (!file.openRead(o_.otpFilePath)) return failLine(f(txt::OtpFileMissing, o_.otpFilePath));
    if (!enterOtp()) return failLine(t(txt::EnterOtpError));
    const size_t filePage = o_.spareInFile ? g_.pageWithSpare() : g_.pageSize;
    // Each OTP page starts as 0xFF, so its spare area stays erased when the file holds main bytes
    // only, and a short file pads with 0xFF.
    std::vector<uint8_t> page(g_.pageWithSpare(), 0xFF);
    for (uint32_t i = 0; i < g_.otpPages; ++i) {
        if (c_.cancelled()) return stopped();
        std::fill(page.begin(), page.end(), 0xFF);
        if (!file.readAt(uint64_t(i) * filePage, std::span<uint8_t>(page).first(filePage)))
            return failLine(t(engine::txt::TempFileRead));
        const uint64_t row = uint64_t(int64_t(g_.otpFirstPage) + i);
        if (!dev_.writeOtpPage(row, page)) return failLine(f(txt::WriteOtpError, row));
    }
    if (!exitOtp()) return failLine(t(txt::ExitOtpError));
    timeLine(at, txt::WordProgram, txt::NandOtpColon, started, uint64_t(g_.otpPages) * filePage / 1024, "OTP Size");
    // Locking is a separate pass after the data: enter OTP, protect, then leave OTP.
    if (o_.lockOtp) {
        if (!enterOtp() || !protectOtp()) return failLine(t(txt::LockOtpError));
        if (!exitOtp()) return failLine(t(txt::ExitOtpError));
    }
    return Status::ok();
}

Status NandRun::verifyOtp() {
    if (g_.otpPages == 0) return Status::ok();
    File file;
    // A missing OTP file counts as nothing to verify and does not fail the run.
    if (!file.openRead(o_.otpFilePath)) return Status::ok();  // no OTP image: nothing to compare
    if (!enterOtp()) return failLine(t(txt::EnterOtpError));
    const size_t filePage = o_.spareInFile ? g_.pageWithSpare() : g_.pageSize;
    std::vector<uint8_t> want(g_.pageWithSpare()), got(g_.pageWithSpare());
    uint64_t bad = 0;
    for (uint32_t i = 0; i < g_.otpPages; ++i) {
        std::fill(want.begin(), want.end(), 0xFF);
        if (!file.readAt(uint64_t(i) * filePage, std::span<uint8_t>(want).first(filePage)))
            return failLine(t(engine::txt::TempFileRead));
        uint8_t status = 0;
        const uint64_t row = uint64_t(int64_t(g_.otpFirstPage) + i);
        if (!dev_.readOtpPage(row, got, status) || status != 0) return failLine(f(txt::ReadOtpError, row));
        // Compares only the bytes the file stores per page, using the same bit-flip rule as the
        // flash blocks.
        if (const uint64_t e = pageErrors(std::span<const uint8_t>(want).first(filePage),
                                          std::span<const uint8_t>(got).first(filePage), o_.bitFlipLevel)) {
            c_.red(fmt::format("OTP page #{} {}{}", row, t(txt::VerifyErrorBytes), e));
            ++bad;
        }
    }
    if (!exitOtp()) return failLine(t(txt::ExitOtpError));
    if (bad) return c_.fail(fmt::format("{} {}", t(txt::VerifyErrorBlocks), bad));
    return Status::ok();
}

Status NandRun::verifyRun() {
    if (Status st = checkFiles(OperationCode::Verify); !st) return st;
    const size_t at = c_.line(t(txt::WordVerify) + t(txt::NandFlashDots));
    c_.status(t(txt::WordVerify) + t(txt::NandFlashDots));
    const auto started = engine::Clock::now();
    // Verify shares the program walk: writeFlash(true) reads and compares where programming would
    // write.
    if (Status st = writeFlash(true); !st) return st;
    timeLine(at, txt::WordVerify, txt::NandFlashColon, started, g_.mainBytes() / 1024, "Flash Size");
    return verifyOtp();
}

Status NandRun::programRun() {
    if (Status st = checkFiles(OperationCode::Program); !st) return st;
    if (Status st = preamble(); !st) return st;
    // Refusals come before the erase: a refused image leaves the chip as it was.
    {
        File file;
        const fs::path first = o_.multipleFiles() ? fs::path() : fs::path(o_.bufferFilePath);
        // With separate files no single file is opened and 0 blocks are passed. fitChecks is also
        // given 0 when partitions are in use.
        const uint64_t blocks = !first.empty() && file.openRead(first) ? (file.size() + fileBlock_ - 1) / fileBlock_ : 0;
        if (Status st = fitChecks(file, o_.usesPartitions() ? 0 : blocks); !st) return st;
    }
    if (o_.eraseBefore) {
        if (Status st = eraseRun(); !st) return st;
        // erased_ tells writeFlash it may skip blank-checking blocks it leaves out.
        erased_ = true;
    }
    if (o_.blankCheckFirst) {
        bool blank = true;
        if (Status st = blankRun(blank); !st) return st;
        if (!blank) return failLine(t(txt::CheckBlankFailed));
    }
    // Without an erase the unlock variant still needs its blocks unlocked before programming;
    // eraseRun does this otherwise.
    if (g_.unlockVariant() && !o_.eraseBefore) {
        if (Status st = unlockAll(); !st) return st;
    }
    const size_t at = c_.line(t(txt::WordProgram) + t(txt::NandFlashDots));
    c_.status(t(txt::WordProgram) + t(txt::NandFlashDots));
    const auto started = engine::Clock::now();
    if (Status st = writeFlash(false); !st) return st;
    timeLine(at, txt::WordProgram, txt::NandFlashColon, started, g_.mainBytes() / 1024, "Flash Size");
    if (Status st = programOtp(); !st) return st;
    if (!o_.autoVerify) return Status::ok();
    if (Status st = restart(); !st) return st;
    if (Status st = preamble(); !st) return st;
    return verifyRun();
}

// --- erase, blank check, bad-block check ---------------------------------------------------

Status NandRun::eraseRun() {
    const size_t at = c_.line(t(txt::WordErase) + t(txt::NandFlashEraseDots));
    c_.status(t(txt::WordErase) + t(txt::NandFlashEraseDots));
    const auto started = engine::Clock::now();
    if (g_.unlockVariant()) {
        if (Status st = unlockAll(); !st) return st;
    }
    struct Span {
        uint32_t first, last;
    };
    std::vector<Span> spans;
    if (o_.usesPartitions() && o_.erasePartitionsOnly) {
        for (size_t i : activePartitions(o_)) {
            const auto& p = o_.partitions[i];
            c_.line(f(txt::ErasePartition, i + 1, p.start, p.end));
            // Each partition's end is clamped to the chip's last block before erasing.
            spans.push_back({p.start, std::min(p.end, total() - 1)});
        }
    } else {
        spans.push_back({0, total() - 1});
    }
    uint64_t all = 0, done = 0;
    for (const auto& s : spans) all += s.last - s.first + 1;
    std::vector<uint32_t> failed;
    for (const auto& s : spans)
        for (uint32_t b = s.first; b <= s.last; ++b) {
            // With keepBadBlockMarks, a block already marked bad is logged and never erased, so
            // its mark stays.
            if (o_.keepBadBlockMarks) {
                const auto bad = dev_.markBad(b);
                if (!bad) return failLine(f(txt::ReadBlockFlag, b));
                if (*bad) {
                    report_.badBlocks.insert(b);
                    c_.line(fmt::format("{} : #{}", t(txt::SkippedBadErasing), b), Colour::Magenta);
                    continue;
                }
            }
            const auto ok = dev_.erase(b);
            // nullopt means the erase command itself failed, which stops the run; false means the
            // block did not erase.
            if (!ok) return failLine(t(txt::EraseStep2));
            if (!*ok) {
                // A block the factory marked bad is expected not to erase; any
                // other block that does not erase has gone bad and fails the run.
                const auto bad = dev_.markBad(b);
                if (bad && *bad) {
                    report_.badBlocks.insert(b);
                    c_.line(fmt::format("{} : #{} ", t(txt::FoundBadErasing), b), Colour::Magenta);
                } else {
                    failed.push_back(b);
                    report_.failedBlocks.insert(b);
                    c_.red(fmt::format("{} #{}", t(txt::EraseStep2), b));
                }
            }
            // Progress moves every 64 blocks.
            if ((++done & 0x3F) == 0) progress(done, all);
        }
    progress(all, all);
    // The unlock variant gets a new transaction and a second unlock pass after erasing.
    if (g_.unlockVariant()) {
        if (Status st = restart(); !st) return failLine(t(txt::EraseStep3));
        if (Status st = unlockAll(); !st) return st;
    }
    if (!failed.empty()) {
        std::string list;
        // The failure message lists at most 20 failed blocks, then ",...".
        for (size_t i = 0; i < failed.size() && i < 20; ++i) {
            if (i) list += ',';
            list += std::to_string(failed[i]);
        }
        if (failed.size() > 20) list += ",...";
        return failLine(f(txt::EraseFailedBlocks, list));
    }
    c_.replaceLine(at, fmt::format("{}{}{}{} ms ", t(txt::WordErase), t(txt::NandFlashEraseColon),
                                   t(txt::SucceededTime), engine::msSince(started)));
    return Status::ok();
}

Status NandRun::blankRun(bool& blank) {
    const size_t at = c_.line(t(txt::WordBlank) + t(txt::NandFlashDots));
    c_.status(t(txt::WordBlank) + t(txt::NandFlashDots));
    const auto started = engine::Clock::now();
    auto speedSince = started;
    blank = true;
    for (uint32_t b = 0; b < total(); ++b) {
        if (c_.cancelled()) return stopped();
        const auto a = dev_.blank(b);
        switch (a.state) {
            case BlankState::Failed: return failLine(t(txt::BlankStep1));
            case BlankState::Bad:
                report_.badBlocks.insert(b);
                c_.line(fmt::format("{}#:{}  skipped", t(txt::BlankBadBlock), b), Colour::Magenta);
                break;
            case BlankState::NotBlank:
                report_.failedBlocks.insert(b);
                c_.red(f(txt::NotEmpty, b, a.page));
                blank = false;
                break;
            default: break;
        }
        if ((b + 1) % kBlankSpeedEvery == 0) {
            progress(b + 1, total());
            speed(uint64_t(kBlankSpeedEvery) * g_.blockBytes, speedSince);
            speedSince = engine::Clock::now();
        }
    }
    progress(total(), total());
    // The success timing line replaces the opening line only when every block was blank.
    if (blank)
        c_.replaceLine(at, fmt::format("{}{}{}{} S ", t(txt::WordBlank), t(txt::NandFlashColon),
                                       t(txt::SucceededTime), engine::msSince(started) / 1000));
    return Status::ok();
}

Status NandRun::badBlockCheck() {
    c_.status(t(txt::CheckingBlock));
    c_.line(t(txt::BadBlockCheck));
    const auto started = engine::Clock::now();
    uint32_t count = 0;
    // st keeps its initial value unless a cancel or a failed mark read sets it. The loop still
    // finishes its progress and time lines either way.
    Status st;
    for (uint32_t b = 0; b < total(); ++b) {
        if (c_.cancelled()) {
            st = stopped();
            break;
        }
        const auto bad = dev_.markBad(b);
        if (!bad) {
            st = failLine(f(txt::ReadBlockFlag, b));
            break;
        }
        if (*bad) {
            ++count;
            report_.badBlocks.insert(b);
            c_.line(f(txt::BadBlockLine, b), Colour::Red);
        }
        if ((b & 0x3F) == 0) progress(b, total());
    }
    progress(total(), total());
    // The summary and done text are written only when the scan was not stopped and no mark read
    // failed.
    if (st) {
        if (count == 0) {
            c_.line(t(txt::ZeroBadBlocks));
            c_.doneText = t(txt::NoBadBlock);
        } else {
            c_.doneText = f(txt::BadBlocksFound, count);
            c_.line(c_.doneText);
            if (count > kManyBadBlocks) c_.line(t(txt::BadMarkSpecial), Colour::Magenta);
        }
    }
    c_.line(f(txt::CheckBlockTime, engine::msSince(started)));
    return st;
}

Status NandRun::identify() {
    c_.line(t(txt::AutoId));
    c_.line(std::string(64, '*'));
    // Asks for at least 4 ID bytes, or idCount bytes if more.
    auto id = dev_.readId(0, uint16_t(std::max<uint32_t>(g_.idCount, 4)));
    if (!id || id->size() < 2) return failLine(t(txt::Unavailable));
    // The reply's first two bytes are skipped. Up to 18 bytes follow, and at most max(idCount, 4)
    // of them are logged and kept in the report.
    const size_t n = std::min<size_t>(18, id->size() - 2);
    std::string ids;
    for (size_t i = 0; i < n && i < std::max<uint32_t>(g_.idCount, 4); ++i) ids += fmt::format("{:02X} ", (*id)[2 + i]);
    report_.id.assign(id->begin() + 2, id->begin() + 2 + long(std::min<size_t>(n, std::max<uint32_t>(g_.idCount, 4))));
    c_.line(t(txt::CheckDeviceId) + ids);
    std::vector<uint8_t> page;
    // SPI NAND reads its parameter page as OTP page 1. Parallel parts first check the "ONFI"
    // signature at ID address 0x20 and then read the page.
    if (g_.spiNand()) {
        if (!enterOtp()) return failLine(t(txt::EnterParameterPage));
        page.assign(g_.pageWithSpare(), 0xFF);
        uint8_t status = 0;
        if (!dev_.readOtpPage(1, page, status) || status != 0) return failLine(t(txt::ReadParameterPage));
        if (!exitOtp()) return failLine(t(txt::ExitParameterPage));
    } else {
        auto sig = dev_.readId(kOnfiIdAddress, 4);
        if (!sig || sig->size() < 6 || std::memcmp(sig->data() + 2, "ONFI", 4) != 0) {
            const auto lines = onfiErrorLines(OnfiError::NoSignature, c_.lang);
            for (const auto& l : lines) c_.red(l);
            return c_.fail(lines.front());
        }
        auto pp = dev_.parameterPage();
        if (!pp) return failLine(t(txt::ReadParameterPage));
        page = std::move(*pp);
    }
    // SPI NAND also accepts a byte-swapped CRC.
    const auto parsed = parseParameterPage(page, g_.spiNand());
    if (!parsed.ok()) {
        const auto lines = onfiErrorLines(parsed.error, c_.lang);
        for (const auto& l : lines) c_.red(l);
        return c_.fail(lines.front());
    }
    for (const auto& l : onfiLines(parsed.params)) c_.line(l);
    // A copy of the current geometry is updated, so the run's own geometry stays unchanged.
    NandGeometry g = g_;
    applyParameters(g, parsed.params, report_.id);
    recomputeAdapterCodes(g);
    for (const auto& l : geometryLines(g)) c_.line(l);
    c_.line(t(txt::ParametersSet));
    c_.line(std::string(64, '*'));
    report_.onfi = parsed.params;
    report_.identified = g;
    c_.doneText = g.name;
    return Status::ok();
}

Status NandRun::run() {
    // Identification runs before, and without, the geometry refusal check.
    if (n_.identify) return identify();
    if (auto refusal = geometryRefusal(g_, c_.lang); !refusal.empty()) return failLine(refusal);
    c_.flags.running = true;
    c_.view.stoppable(true);
    switch (c_.setup.op) {
        case OperationCode::Read: {
            // A read checks files here, then checks disk space and sets the chip up inside
            // readRun.
            if (Status st = checkFiles(OperationCode::Read); !st) return st;
            return readRun();
        }
        case OperationCode::Program: return programRun();
        case OperationCode::Verify: {
            // Verify alone needs the preamble here; programRun and readRun do their own, and
            // erase, blank and bad-block checks run without it.
            if (Status st = preamble(); !st) return st;
            return verifyRun();
        }
        case OperationCode::Erase: return eraseRun();
        case OperationCode::BlankCheck: {
            bool blank = true;
            if (Status st = blankRun(blank); !st) return st;
            return blank ? Status::ok() : failLine(t(txt::CheckBlankFailed));
        }
        case OperationCode::BadBlockCheck: return badBlockCheck();
        default: return c_.fail(engine::txt::NotYetForChip);
    }
}

}  // namespace

uint64_t pageErrors(std::span<const uint8_t> want, std::span<const uint8_t> got, uint32_t bitFlipLevel) {
    // Each sector of rule.bytes bytes starts with a fresh budget. After the sector's flipped bits
    // pass the allowance, every further differing byte in that sector adds one error. For example,
    // at level 3 (512 bytes, 8 bits), bytes with 5 and then 4 flipped bits give 1 error.
    const Sector rule = sectorRule(bitFlipLevel);
    uint64_t errors = 0;
    uint32_t flipped = 0;
    // Only the shorter span's length is compared.
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        if (i % rule.bytes == 0) flipped = 0;
        if (want[i] == got[i]) continue;
        flipped += uint32_t(std::popcount(uint8_t(want[i] ^ got[i])));
        if (flipped > rule.bits) ++errors;
    }
    return errors;
}

void prepareNandRun(engine::OperationSetup& s, std::shared_ptr<const NandRunSetup> nand) {
    const auto& g = nand->geometry;
    applyToChipState(g, s.chip);
    // Only the low nibble of the voltage byte is replaced, from the geometry's VCC index; the high
    // nibble is kept.
    s.chip.voltages = uint8_t((s.chip.voltages & 0xF0) | supplyNibble(g.vccIndex));
    s.beginFirst = geometryPacket(g, nand->clockIndex);
    s.run.nand = link::RunSettings::Nand{g.package, nand->options.vccTrim, nand->options.vioTrim};
    // The lambda holds the shared_ptr, so the setup that NandRun references stays alive for the
    // whole run.
    s.ownRun = [nand](OperationContext& c) { return NandRun(c, *nand).run(); };
}

}  // namespace brenvo::nand
