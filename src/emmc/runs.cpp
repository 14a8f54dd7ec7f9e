/*
 * Runs one eMMC operation (read, program, verify, erase or blank check) against a connected device
 * through a Session, reporting every line, status, progress and question to a RunSink. run() hands
 * SD cards to runSd and otherwise builds a Runner, whose go() initialises the device, unlocking it
 * where a password is set, dispatches on the operation, and always ends with finish() printing the
 * total line. Areas are cut into Pieces that tie a device range to a file: reads fill replacement
 * files committed only when complete, programs stream files to the device and may skip runs known
 * blank after an erase earlier in the same run, and verifies compare chunk by chunk. State shared
 * across steps lives in the Runner: how far each area was erased, the password that unlocks the
 * device now, and whether a verify followed. preRunCheck validates the configuration and files
 * before any device access.
 */
#include "emmc/runs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/replace_file.h"
#include "emmc/config_steps.h"
#include "emmc/differences.h"
#include "emmc/password.h"
#include "emmc/protection.h"
#include "emmc/rpmb.h"
#include "emmc/sd_runs.h"
#include "emmc/status_text.h"

namespace brenvo::emmc {

using link::Colour;
using Clock = std::chrono::steady_clock;

namespace {

namespace t {
// Each message holds the Chinese text first and the English text second; tt() and RunSink::t pick
// one by the run's language.
constexpr Msg Reading{"读取 ", "Reading "};
constexpr Msg Programming{"编程 ", "Programming "};
constexpr Msg Verifying{"校验 ", "Verifying "};
constexpr Msg Erasing{"擦除 ", "Erasing "};
constexpr Msg BlankChecking{"查空 ", "Blank Checking "};
constexpr Msg Succeeded{"成功 ", "Succeeded "};
constexpr Msg Failed{"失败 ", "Failed "};
constexpr Msg Skipped{" -- 跳过", " -- Skipped"};
constexpr Msg NotLocked{"EMMC 未被密码锁定。 --- 跳过 ", "Emmc is not locked by Password. --- Skipped "};
constexpr Msg Locked{"已被密码锁定，没有密码无法操作", "Locked by Password， Can't be Oprated without the Password"};
constexpr Msg DiskCapacity{"计算可用磁盘容量: ", "Calcu.available disk capacity: "};
constexpr Msg DiskShort{"临时磁盘容量不足，请在<操作选项>中重新选择数据文件夹",
                        "Insufficient Temporary disk capacity, reselect the data folder in <Operation Options>"};
constexpr Msg TotalTime{"总时间 : ", "Total Time : "};
constexpr Msg FileLengthZero{"文件长度为 0  跳过", "the File length is 0  Skipped"};
// The %s is replaced with the file's path through fillText.
constexpr Msg TooLong{"数据大小超过芯片容量，超出部分不是空白数据: %s",
                      "The data size exceeds the chip capacity and the part beyond it is not blank: %s"};
constexpr Msg WriteFileError{"写数据文件错误", "Write Data File error"};
constexpr Msg VerifyRestart{"校验 重启 EMMC ....", "Verify Restart EMMC ...."};
constexpr Msg Analyse{"分析源数据文件...", "Analyze Source Data Files..."};
constexpr Msg Reanalyse{"重新分析原始文件数据.....", "Re analyzing the original file data....."};
constexpr Msg StatusFileError{"创建 FileStatus 文件时发生严重错误，请确认该文件夹有写权限: ",
                              "A serious error occurred while creating the FileStatus file. Please ensure that the "
                              "folder was written permission: "};
constexpr Msg RpmbNeedsKeyOption{"编程 RPMB ---必须选择认证密钥选项。", "Program RPMB ---Authentication Key option must be selected."};
constexpr Msg LoadKey{"请在文件菜单中载入 32 字节认证密钥!", "Please  load 32 bytes Authen.key in file menu!"};
constexpr Msg RpmbBlank{"分区为空，未被使用。", "Partition is Blank, not be Used."};
constexpr Msg RpmbTooLong{"数据大小超过芯片容量，超出部分不是空白数据: %s",
                          "The data size exceeds the chip capacity and the part beyond it is not blank: %s"};
constexpr Msg ForceErasing{"已被密码锁定 : 正在强制擦除... ", "Locked by Password : Running Force Erase... "};
constexpr Msg RestartPartition{"重启 EMMC ...........................分区配置", "Restart EMMC ...........................Partition Config"};
constexpr Msg RestartNative{"重启 EMMC ...........................原生扇区", "Restart EMMC ...........................Native Sector"};
// The %d is replaced with the 1-based part number through fillNumber.
constexpr Msg PartOrder{"设置选项分区 %d起始地址必须小于结束地址", "Set Options Partition %dStartAddr must LessThan EndAddr"};
constexpr Msg MissingFile{"文件不存在", "The File not Found"};
constexpr Msg SmallerUser{"容量小于母片，请更换更大容量的芯片", "the capacity is smaller than the master chip, replace the chip with larger capacity"};
constexpr Msg SmallerBoot{"BOOT 容量小于母片，请更换更大 BOOT 容量的芯片",
                          "the capacity of BOOT is smaller than the master chip, replace the chip with larger BOOT capacity"};
constexpr Msg LowerVersion{"当前 EMMC 版本低于原芯片，\n强制编程后电路板可能运行出错。\n是否继续编程?",
                           "The current version of the EMMC is lower than the original chip, \nthe borad may be run error with forced programming.\nWould you like to continue to programming?"};
constexpr Msg VersionTooLow{"EMMC 版本太低，请更换更高版本的芯片", "EMMC version is too low, replace the chip with a higher version"};
constexpr Msg SmallerAsk{"容量小于母片\n母片容量 :", "the capacity is smaller than the master chip\nmaster capacity :"};
}  // namespace t


// Only the first "%d" is replaced; text without one comes back unchanged. Example: "Part %dStart"
// with 3 gives "Part 3Start".
std::string fillNumber(const std::string& s, uint64_t n) {
    const auto at = s.find("%d");
    return at == std::string::npos ? s : fmt::format("{}{}{}", s.substr(0, at), n, s.substr(at + 2));
}
// Only the first "%s" is replaced; text without one gets the value appended, so the path still
// shows. Example: "bad: %s" with "a.bin" gives "bad: a.bin".
std::string fillText(std::string s, const std::string& v) {
    const auto at = s.find("%s");
    return at == std::string::npos ? s + v : s.replace(at, 2, v);
}

// A stretch of an area and the file it goes to or comes from.
struct Piece {
    fs::path file;
    uint64_t offset = 0, length = 0;
    std::string label;
};

class Runner {
public:
    // The Session is built from `o_`, which works only because `o_` is declared before `s_` among
    // the fields; `cfg` and `sink` are held by reference and must outlive the Runner.
    Runner(Operation op, link::Link& link, RunSink& sink, const RunConfig& cfg)
        : op_(op), sink_(sink), cfg_(cfg), o_(cfg.options),
          s_(link, sink, o_.clock, o_.supply == 1, cfg.timeouts) {}

    // finish() runs whatever body() returned, so a failed run still prints its total line; the
    // result then carries the status, whether the session was stopped, and the registers as last
    // read.
    RunResult go() {
        start_ = Clock::now();
        Status st = body();
        finish(st);
        res_.status = st;
        res_.stopped = s_.stopped();
        res_.registers = s_.registers();
        return res_;
    }

private:
    std::string tt(const Msg& m) const { return sink_.t(m); }
    CardKind cardKind() const { return cfg_.sdCard ? CardKind::Sd : CardKind::Emmc; }
    // Shows the text in red and returns a failure carrying the same text, so the caller's message
    // and the log agree.
    Status fail(const std::string& text) {
        sink_.red(text);
        return Status::failure(text);
    }

    // Every operation starts with initialise(); a failure there ends the run before any area is
    // touched.
    Status body() {
        if (Status st = initialise(); !st) return st;
        switch (op_) {
            case Operation::Read: return readRun();
            case Operation::Program: return programRun();
            case Operation::Verify: return verifyRun();
            case Operation::Erase: return eraseRun(true);
            case Operation::BlankCheck: return blankRun(true);
        }
        return Status::ok();
    }

    // Every initialisation power-cycles the device, which locks it again
    // when it has a password: the unlock follows each one.
    Status initialise() {
        // `registersRead` is rewritten by every call, so after a verify that follows, it reflects
        // the last initialisation.
        Status st = s_.initialise();
        res_.registersRead = st.isOk();
        if (!st) return st;
        if (!s_.derived().locked) {
            if (o_.on(box::PasswordFirst)) sink_.log(t::NotLocked);
            return Status::ok();
        }
        // With the password option the unlock decides the outcome; without it a locked device
        // fails unless the program run will force-erase it first in programRun.
        if (o_.on(box::PasswordFirst)) return unlockWithPassword(s_, password_, cardKind());
        // A program run that erases may wipe a locked device (and its password) first.
        if (op_ == Operation::Program && o_.on(box::EraseBefore) && o_.on(box::ForcedErase)) return Status::ok();
        return fail(tt(t::Locked));
    }

    std::string elapsed(Clock::time_point since) const {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
        return fmt::format("{}.{:3d} S", ms / 1000, int(ms % 1000));
    }

    // The User area as far as a range choice reaches.
    uint64_t userLimit(uint64_t rangeBytes) const {
        const uint64_t size = s_.areaSize(Area::User);
        return rangeBytes ? std::min(size, rangeBytes) : size;
    }

    // Non-User areas are one piece covering the whole area; the User area is one piece up to the
    // range limit, or one piece per enabled part. Part ends are inclusive and clipped to the
    // limit, and parts starting at or past it are dropped. Example: start 0, end 0xFFFFF, limit
    // 0x80000 gives a length of 0x80000.
    std::vector<Piece> readPieces(Area a) const {
        const uint64_t size = s_.areaSize(a);
        if (a != Area::User) return {{cfg_.files.path(a), 0, size, areaName(a)}};
        const uint64_t limit = userLimit(readRangeBytes(o_.readRange));
        if (o_.userMode == UserMode::SingleFile) return {{cfg_.files.path(a), 0, limit, areaName(a)}};
        std::vector<Piece> v;
        for (size_t n = 0; n < kUserParts; ++n) {
            const auto& p = o_.parts[n];
            if (!p.enabled || p.start >= limit) continue;
            const uint64_t end = std::min(p.end + 1, limit);
            v.push_back({FileSet::partPath(cfg_.files.folder, n + 1), p.start, end - p.start,
                         fmt::format("User Area Part {}", n + 1)});
        }
        return v;
    }

    // The pieces of a program or verify run: each file as long as it is.
    std::vector<Piece> filePieces(Area a) const {
        std::vector<Piece> v;
        // The error_code form keeps a size lookup from throwing; preRunCheck has already checked
        // that these files exist.
        auto sized = [](Piece p) {
            std::error_code ec;
            p.length = fs::file_size(p.file, ec);
            return p;
        };
        // Non-User areas and single-file mode give one piece at offset 0; multi-part mode gives
        // one piece per enabled part, placed at that part's start.
        if (a != Area::User || o_.userMode == UserMode::SingleFile) return {sized({cfg_.files.path(a), 0, 0, areaName(a)})};
        for (size_t n = 0; n < kUserParts; ++n)
            if (o_.parts[n].enabled)
                v.push_back(sized({FileSet::partPath(cfg_.files.folder, n + 1), o_.parts[n].start, 0,
                                   fmt::format("User Area Part {}", n + 1)}));
        return v;
    }

    // --- read ------------------------------------------------------------------------
    Status readRun() {
        if (std::string e = writeRegisterFile(cfg_.files.registerPath(), s_.registers(), sink_.language()); !e.empty())
            return fail(e);
        sink_.log(tt(t::Reading) + "ECSD " + tt(t::Succeeded));
        // With this option and an RPMB area present, the write counter is read up front, checked
        // against the key when one is loaded, and recorded only when the device reports a
        // programmed key.
        if (o_.on(box::OneKeyGhost) && s_.areaSize(Area::Rpmb)) {
            const RpmbKey* key = cfg_.settings.rpmbKey ? &*cfg_.settings.rpmbKey : nullptr;
            uint32_t counter = 0;
            bool programmed = false;
            if (Status st = rpmbReadCounter(s_, key, counter, programmed); !st) return st;
            if (programmed) {
                res_.rpmbCounter = counter;
                sink_.log(fmt::format("RPMB Writer Counter : {}", counter));
            }
        }
        if (Status st = diskCheck(); !st) return st;
        for (Area a : kAreas) {
            if (!o_.dataArea(a)) continue;
            if (Status st = readArea(a); !st) return st;
        }
        if (o_.on(box::VerifyAfter)) return verifyAfter();
        return Status::ok();
    }

    // Sums what every selected area would write, RPMB included at its full size, and requires that
    // plus the configured margin to fit in the free space of the data folder's file system. The
    // log shows whole GiB, shifted down by 30 bits.
    Status diskCheck() {
        uint64_t need = 0;
        for (Area a : kAreas)
            if (o_.dataArea(a))
                for (const auto& p : readPieces(a)) need += p.length;
        std::error_code ec;
        const auto space = fs::space(cfg_.files.folder, ec);
        if (ec) return fail(tt(t::DiskCapacity) + " Failed");
        sink_.log(fmt::format("{}{} GB", tt(t::DiskCapacity), space.available >> 30));
        if (need + cfg_.diskMargin > space.available) return fail(tt(t::DiskShort));
        return Status::ok();
    }

    // An absent area (size 0) is logged as skipped, not failed; RPMB goes through authenticated
    // frames instead of select and read.
    Status readArea(Area a) {
        if (s_.areaSize(a) == 0) {
            sink_.log(std::string(areaName(a)) + tt(t::Skipped));
            return Status::ok();
        }
        if (a == Area::Rpmb) return readRpmb();
        const auto since = Clock::now();
        if (Status st = s_.select(a); !st) return st;
        for (const auto& p : readPieces(a)) {
            sink_.status(p.label + " ...");
            sink_.log(p.label + " ...");
            if (Status st = readPiece(a, p); !st) return st;
        }
        sink_.log(fmt::format("{} : {} -- Partition Size :{} KB", areaName(a), elapsed(since), s_.areaSize(a) >> 10));
        // Each area read ends by switching back to the User area, so the next step starts from
        // there.
        return s_.backToUser();
    }

    // The area into a temporary file beside the final one, renamed only when
    // every byte came: a broken read leaves no half file under the set's name.
    Status readPiece(Area a, const Piece& p) {
        // The file is sized to the full length up front, so chunks of zeros can be left out and a
        // trailing run of zeros still gives the right file size.
        FileReplacement out(p.file);
        if (out.fd() < 0 || ::ftruncate(out.fd(), off_t(p.length)) != 0) return fail(tt(t::WriteFileError) + ": " + p.file.string());
        const int fd = out.fd();
        Status st = s_.read(a, p.offset, p.length, [&](uint64_t at, std::span<const uint8_t> b) {
            // The checksum is summed over every chunk before the zero test, so it covers all data
            // read, not just what reached the file.
            for (uint8_t v : b) res_.checksum += v;
            // Zero chunks stay holes of the sparse file.
            if (std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; })) return true;
            // File offsets are relative to the piece: a part starting at 1 GiB writes its first
            // chunk at file offset 0. Returning false stops the device read.
            if (::pwrite(fd, b.data(), b.size(), off_t(at - p.offset)) != ssize_t(b.size())) {
                sink_.red(tt(t::WriteFileError) + ": " + p.file.string());
                return false;
            }
            return true;
        });
        if (!st) return st;
        // Only after the read succeeded is the temporary file put in place of the final one; an
        // earlier return drops it.
        if (std::string e = out.commit(); !e.empty()) return fail(tt(t::WriteFileError) + ": " + e);
        return Status::ok();
    }

    // Re-initialises before verifying, which also unlocks with password_, already updated if this
    // run set a new password. `verified_` makes finish() report both operations.
    Status verifyAfter() {
        sink_.log(t::VerifyRestart);
        if (Status st = initialise(); !st) return st;
        verified_ = true;
        return verifyRun();
    }

    // --- program ---------------------------------------------------------------------
    Status programRun() {
        if (Status st = masterChecks(); !st) return st;
        // Nothing below can reach a locked device; the forced erase comes first.
        if (s_.derived().locked) {
            sink_.log(t::ForceErasing, Colour::Magenta);
            if (Status st = forcedErase(s_, cardKind()); !st) return st;
        }
        if (o_.on(box::UnlockTmpWp))
            if (Status st = clearTmpWriteProtect(s_, cardKind()); !st) return st;
        if (o_.on(box::UnprotectTempGroups))
            for (Area a : kWpAreaOrder)
                if (s_.areaSize(a))
                    if (Status st = clearTemporaryGroups(s_, a); !st) return st;
        if (o_.on(box::ExtCsdProgramming))
            if (Status st = layoutSteps(); !st) return st;
        if (o_.on(box::EraseBefore)) {
            if (Status st = eraseRun(false); !st) return st;
        }
        if (o_.on(box::BlankBefore)) {
            if (Status st = blankRun(false); !st) return st;
        }
        for (Area a : kAreas) {
            if (!o_.dataArea(a)) continue;
            if (Status st = programArea(a); !st) return st;
        }
        if (Status st = groupProtection(); !st) return st;
        if (Status st = settingSteps(); !st) return st;
        if (o_.on(box::VerifyAfter)) return verifyAfter();
        return Status::ok();
    }

    // The source's partition fields: the set's register file, or the page's own.
    std::optional<ExtCsd> sourceExtCsd() {
        if (!cfg_.settings.extCsdFromFile) return std::nullopt;
        std::string why;
        const auto src = readRegisterFile(cfg_.files.registerPath(), why, sink_.language());
        if (!src) {
            sink_.log(why, Colour::Magenta);
            return std::nullopt;
        }
        return src->ext;
    }

    // Partitions and the native sector, each followed by a fresh initialisation when written.
    Status layoutSteps() {
        // With a source register file, both the partition plan and the native-sector choice (its
        // byte 62 equal to 1) come from the file; otherwise both come from the page.
        const auto src = sourceExtCsd();
        const PartitionPlan plan = src ? partitionPlanOf(*src) : cfg_.settings.extCsd.partitions;
        StepOutcome done{};
        if (Status st = configurePartitions(s_, plan, done); !st) return st;
        // A fresh initialisation follows only a step that actually wrote, so later steps work with
        // registers read afresh and with the device unlocked again.
        if (done == StepOutcome::Done) {
            sink_.log(t::RestartPartition);
            if (Status st = initialise(); !st) return st;
        }
        const bool native = src ? (*src)[62] == 1 : cfg_.settings.extCsd.nativeSector;
        if (Status st = setNativeSector(s_, native, done); !st) return st;
        if (done == StepOutcome::Done) {
            sink_.log(t::RestartNative);
            if (Status st = initialise(); !st) return st;
        }
        return Status::ok();
    }

    // Options 22 and 23: the page's group lists, temporary then permanent.
    Status groupProtection() {
        // The temporary lists are applied before the permanent ones; entry i of each list belongs
        // to the area at position i of kWpAreaOrder.
        for (const bool permanent : {false, true}) {
            if (!o_.on(permanent ? box::SetPermGroups : box::SetTempGroups)) continue;
            for (size_t i = 0; i < kWpAreas; ++i) {
                const Area a = kWpAreaOrder[i];
                const std::string& text = permanent ? cfg_.settings.permanentGroups[i] : cfg_.settings.temporaryGroups[i];
                std::vector<GroupRange> groups;
                // A list that does not parse fails the run with the parser's own text shown in
                // red; an empty list, or an area the device lacks, is passed over.
                if (Status st = parseGroupList(text, groups, sink_.language()); !st) return fail(st.text());
                if (groups.empty() || s_.areaSize(a) == 0) continue;
                if (Status st = setGroupProtection(s_, a, permanent, groups); !st) return st;
            }
        }
        return Status::ok();
    }

    // The RPMB file whole (the area holds a few MiB at most).
    std::optional<std::vector<uint8_t>> rpmbFile() {
        const fs::path p = cfg_.files.path(Area::Rpmb);
        std::vector<uint8_t> v;
        std::error_code ec;
        // The file is read whole into memory; a missing file is reported in red and returns
        // nothing.
        const uint64_t size = fs::file_size(p, ec);
        if (ec) {
            sink_.red(p.string() + ": " + ec.message());
            return std::nullopt;
        }
        v.resize(size_t(size));
        OpenFile f{::open(p.c_str(), O_RDONLY | O_CLOEXEC)};
        // The size test keeps an empty file from being read at all; it yields an empty vector.
        // OpenFile is declared further down, but member bodies see the whole class.
        if (f.fd < 0 || (size && ::pread(f.fd, v.data(), v.size(), 0) != ssize_t(v.size()))) {
            sink_.red(p.string() + ": " + std::strerror(errno));
            return std::nullopt;
        }
        // Blank data past the area's end may be left out, anything else may not.
        const uint64_t room = s_.areaSize(Area::Rpmb);
        // Example: an area of 4 MiB and a file 512 bytes longer whose extra bytes all equal the
        // erased value are trimmed to 4 MiB; any other byte there fails.
        if (v.size() > room) {
            if (!std::all_of(v.begin() + long(room), v.end(), [&](uint8_t b) { return b == s_.derived().erased; })) {
                sink_.red(fillText(tt(t::RpmbTooLong), p.string()));
                return std::nullopt;
            }
            v.resize(size_t(room));
        }
        return v;
    }

    // With option 12 the key is programmed (or checked) first.
    Status programRpmb() {
        // preRunCheck refuses a program with RPMB selected and no key loaded, so the key is
        // present here. It is programmed, or checked against the device's key, before any data
        // frames.
        const RpmbKey& key = *cfg_.settings.rpmbKey;
        if (Status st = rpmbProgramKey(s_, key); !st) return st;
        const auto data = rpmbFile();
        if (!data) return fail(cfg_.files.path(Area::Rpmb).string());
        const auto since = Clock::now();
        // The data always go from block 0; the log shows both the area size and how much of the
        // file was written.
        if (Status st = rpmbWriteData(s_, key, *data); !st) return st;
        sink_.log(fmt::format("{} : {} -- Partition Size :{} KB ( {} KB )", areaName(Area::Rpmb), elapsed(since),
                              s_.areaSize(Area::Rpmb) >> 10, data->size() >> 10));
        return Status::ok();
    }

    // Like programRpmb, this dereferences the loaded key, which preRunCheck requires for a verify
    // with RPMB selected.
    Status verifyRpmb() {
        const auto data = rpmbFile();
        if (!data) return fail(cfg_.files.path(Area::Rpmb).string());
        sink_.status(tt(t::Verifying) + areaName(Area::Rpmb) + " ...");
        return rpmbVerifyData(s_, *cfg_.settings.rpmbKey, *data);
    }

    // The RPMB area into its file through authenticated reads; a device
    // without a key has nothing there and no file is written.
    Status readRpmb() {
        const RpmbKey* key = cfg_.settings.rpmbKey ? &*cfg_.settings.rpmbKey : nullptr;
        uint32_t counter = 0;
        bool programmed = false;
        if (Status st = rpmbReadCounter(s_, key, counter, programmed); !st) return st;
        if (!programmed) {
            sink_.log(std::string(areaName(Area::Rpmb)) + ": " + tt(t::RpmbBlank), Colour::Magenta);
            return Status::ok();
        }
        // A device with a key cannot be read without one, so only here does a missing key fail the
        // read.
        if (!key) return fail(tt(t::LoadKey));
        const auto since = Clock::now();
        const fs::path p = cfg_.files.path(Area::Rpmb);
        FileReplacement out(p);
        if (out.fd() < 0) return fail(tt(t::WriteFileError) + ": " + p.string());
        const int fd = out.fd();
        // Reads every whole 256-byte block of the area; each block lands at its block number times
        // 256 in the file, and a pwrite that falls short stops the read.
        const uint32_t blocks = uint32_t(s_.areaSize(Area::Rpmb) / kRpmbBlock);
        Status st = rpmbReadData(s_, *key, 0, blocks, [&](uint16_t block, std::span<const uint8_t, kRpmbBlock> b) {
            for (uint8_t v : b) res_.checksum += v;
            return ::pwrite(fd, b.data(), b.size(), off_t(block) * off_t(kRpmbBlock)) == ssize_t(b.size());
        });
        // A failure with no text is taken as the sink's refusal, meaning the file write, and gets
        // the write-error message with the path.
        if (!st) return st.text().empty() ? fail(tt(t::WriteFileError) + ": " + p.string()) : st;
        if (std::string e = out.commit(); !e.empty()) return fail(tt(t::WriteFileError) + ": " + e);
        sink_.log(fmt::format("{} : {} -- Partition Size :{} KB", areaName(Area::Rpmb), elapsed(since),
                              s_.areaSize(Area::Rpmb) >> 10));
        return Status::ok();
    }

    // After the areas: the CSD bits, the single EXT_CSD fields, the password.
    Status settingSteps() {
        if (o_.on(box::CsdProgramming))
            if (Status st = programCsd(s_, cfg_.settings.csd, cardKind()); !st) return st;
        if (o_.on(box::ExtCsdProgramming)) {
            const auto src = sourceExtCsd();
            const auto fields = src ? singleFieldsOf(*src) : cfg_.settings.extCsd.single;
            if (Status st = programExtCsdFields(s_, fields); !st) return st;
        }
        if (o_.on(box::NewPassword)) {
            if (Status st = setOrResetPassword(s_, password_, cfg_.settings.newPassword, cardKind()); !st) return st;
            // The verify's unlock needs the password the device has now.
            password_ = cfg_.settings.newPassword;
        }
        return Status::ok();
    }

    // The set's register file is the source device: the target must hold what it held.
    Status masterChecks() {
        std::string why;
        const auto src = readRegisterFile(cfg_.files.registerPath(), why, sink_.language());
        if (!src) {
            sink_.log(why, Colour::Magenta);
            return Status::ok();
        }
        const Derived from = derive(*src);
        const Derived& to = s_.derived();
        if (o_.dataArea(Area::User) && to.user < from.user) {
            uint64_t need = 0;
            for (const auto& p : filePieces(Area::User)) need = std::max(need, p.offset + p.length);
            if (need > to.user) return fail(tt(t::SmallerUser) + fmt::format("\nNeed >= {} KB", need >> 10));
            const std::string q = tt(t::SmallerAsk) + fmt::format("{} KB ---Device capacity : {} KB \nContinues ?",
                                                                   from.user >> 10, to.user >> 10);
            // A sink that cannot ask answers No, so the run stops here with the question text as
            // the failure.
            if (!sink_.ask(q)) return fail(q);
        }
        if ((o_.dataArea(Area::Boot1) || o_.dataArea(Area::Boot2)) && to.boot < from.boot)
            return fail(tt(t::SmallerBoot));
        const uint8_t fromRev = src->ext[ext::ExtCsdRev], toRev = s_.registers().ext[ext::ExtCsdRev];
        if (toRev < fromRev && !sink_.ask(tt(t::LowerVersion)))
            return fail(tt(t::VersionTooLow) + fmt::format(" Need Versionm >= {}", versionText(fromRev)));
        return Status::ok();
    }
    // The revision as plain decimal text.
    static std::string versionText(uint8_t rev) { return std::to_string(rev); }

    // The bytes of `fd` beyond `from` all equal the erased value.
    bool restIsBlank(int fd, uint64_t from, uint64_t to) const {
        std::vector<uint8_t> buf(kChunk);
        const uint8_t erased = s_.derived().erased;
        for (uint64_t at = from; at < to;) {
            const size_t n = size_t(std::min<uint64_t>(kChunk, to - at));
            if (::pread(fd, buf.data(), n, off_t(at)) != ssize_t(n)) return false;
            if (!std::all_of(buf.begin(), buf.begin() + long(n), [&](uint8_t v) { return v == erased; })) return false;
            at += n;
        }
        return true;
    }

    struct OpenFile {
        int fd = -1;
        ~OpenFile() {
            if (fd >= 0) ::close(fd);
        }
    };

    // What of a piece goes to the device: the whole file, or with skip-blank
    // the file's used runs plus everything this run did not erase.
    std::vector<std::pair<uint64_t, uint64_t>> segments(Area a, const Piece& p, uint64_t length) {
        std::vector<std::pair<uint64_t, uint64_t>> v;
        const uint64_t erasedUpTo = erased_[size_t(a)];
        if (!(a == Area::User && o_.on(box::SkipBlank)) || erasedUpTo <= p.offset) return {{0, length}};
        std::optional<UseMap> map = useMap(p);
        if (!map) return {{0, length}};
        // The erased extent is a device address; subtracting the piece offset makes it a file
        // offset. Example: piece at 1 GiB, erased up to 3 GiB, length 4 GiB gives skipEnd 2 GiB:
        // used runs below 2 GiB are written, then 2 GiB to 4 GiB is written whole.
        const uint64_t skipEnd = std::min(length, erasedUpTo - p.offset);  // file offsets inside the erased range
        for (const auto& r : map->runs) {
            // A run covers whole chunks, so its end can pass skipEnd; clipping keeps it inside the
            // erased range, and runs starting past skipEnd vanish.
            const uint64_t from = r.start, to = std::min(r.start + r.chunks * kChunk, skipEnd);
            if (from < to) v.emplace_back(from, to - from);
        }
        if (skipEnd < length) v.emplace_back(skipEnd, length - skipEnd);
        return v;
    }

    // A stored map for the same file and erased value is reused; otherwise the file is analysed
    // with progress shown, and the callback returns false once a stop is requested.
    std::optional<UseMap> useMap(const Piece& p) {
        const uint8_t erased = s_.derived().erased;
        if (auto m = storedMap(p.file, erased)) {
            sink_.log(fmt::format("    {}: {} MB", "Note: The actual USER space of the file is appr.", m->usedBytes() >> 20));
            return m;
        }
        sink_.log(t::Analyse);
        sink_.log(t::Reanalyse);
        std::string why;
        auto m = analyseFile(p.file, erased, [&](uint64_t d, uint64_t total) {
            sink_.progress(d, total);
            return !sink_.stopRequested();
        }, why);
        if (!m) {
            sink_.red(why);
            return std::nullopt;
        }
        // Only the first store in this run gets true as its last argument. A store that fails is
        // only a magenta note; the map is still used.
        if (!storeMap(p.file, erased, *m, !statusFileStarted_))
            sink_.log(tt(t::StatusFileError) + p.file.parent_path().string(), Colour::Magenta);
        statusFileStarted_ = true;
        // Example: 3 GiB used in a 12 GiB file gives 25%; an empty file gives 0 instead of
        // dividing by zero.
        const uint64_t pct = m->fileSize ? m->usedBytes() * 100 / m->fileSize : 0;
        sink_.log(fmt::format("    {} {}% {}", "Note:the meomory space", pct, "used"));
        return m;
    }

    // Each file piece is written from its part's offset; `written` counts the bytes sent, which
    // with skip-blank can be far less than the area size.
    Status programArea(Area a) {
        const uint64_t size = s_.areaSize(a);
        if (size == 0) {
            sink_.log(std::string(areaName(a)) + tt(t::Skipped));
            return Status::ok();
        }
        if (a == Area::Rpmb) return programRpmb();
        const auto since = Clock::now();
        if (Status st = s_.select(a); !st) return st;
        uint64_t written = 0;
        for (const auto& p : filePieces(a)) {
            sink_.status(p.label + " ...");
            if (p.length == 0) {
                sink_.log(p.label + ": " + tt(t::FileLengthZero), Colour::Magenta);
                continue;
            }
            OpenFile f{::open(p.file.c_str(), O_RDONLY | O_CLOEXEC)};
            if (f.fd < 0) return fail(p.file.string() + ": " + std::strerror(errno));
            // A piece starting at or past the area's end gets no room: the whole file must then be
            // blank, and nothing is written.
            const uint64_t room = p.offset < size ? size - p.offset : 0;
            const uint64_t length = std::min(p.length, room);
            // Data past the area's end would be lost: only blank data may be left out.
            if (p.length > room && !restIsBlank(f.fd, room, p.length))
                return fail(fillText(tt(t::TooLong), p.file.string()));
            for (const auto& [from, len] : segments(a, p, length)) {
                Status st = s_.write(a, p.offset + from, len, [&](uint64_t at, std::span<uint8_t> out) {
                    // The callback fills the device's buffer from the file at the offset relative
                    // to the piece, and sums the checksum over exactly what is sent.
                    if (::pread(f.fd, out.data(), out.size(), off_t(at - p.offset)) != ssize_t(out.size())) {
                        sink_.red(p.file.string() + ": " + std::strerror(errno));
                        return false;
                    }
                    for (uint8_t v : out) res_.checksum += v;
                    return true;
                });
                if (!st) return st;
                written += len;
            }
        }
        sink_.log(fmt::format("{} : {} -- Partition Size :{} KB ( {} KB )", areaName(a), elapsed(since), size >> 10,
                              written >> 10));
        return s_.backToUser();
    }

    // --- verify ----------------------------------------------------------------------
    Status verifyRun() {
        for (Area a : kAreas) {
            if (!o_.dataArea(a)) continue;
            if (Status st = verifyArea(a); !st) return st;
        }
        return Status::ok();
    }

    // Uses the same pieces, length clipping and blank-tail rule as programArea, so a verify
    // compares exactly what a program would have written.
    Status verifyArea(Area a) {
        const uint64_t size = s_.areaSize(a);
        if (size == 0) {
            sink_.log(std::string(areaName(a)) + tt(t::Skipped));
            return Status::ok();
        }
        if (a == Area::Rpmb) return verifyRpmb();
        if (Status st = s_.select(a); !st) return st;
        for (const auto& p : filePieces(a)) {
            sink_.status(tt(t::Verifying) + p.label + " ...");
            if (p.length == 0) {
                sink_.log(p.label + ": " + tt(t::FileLengthZero), Colour::Magenta);
                continue;
            }
            OpenFile f{::open(p.file.c_str(), O_RDONLY | O_CLOEXEC)};
            if (f.fd < 0) return fail(p.file.string() + ": " + std::strerror(errno));
            const uint64_t room = p.offset < size ? size - p.offset : 0;
            const uint64_t length = std::min(p.length, room);
            if (p.length > room && !restIsBlank(f.fd, room, p.length))
                return fail(fillText(tt(t::TooLong), p.file.string()));
            // The buffer holds one kChunk, the largest chunk size the read callback expects.
            std::vector<uint8_t> want(kChunk);
            size_t differences = 0;
            bool readError = false;
            Status st = s_.read(a, p.offset, length, [&](uint64_t at, std::span<const uint8_t> got) {
                if (::pread(f.fd, want.data(), got.size(), off_t(at - p.offset)) != ssize_t(got.size())) {
                    readError = true;
                    sink_.red(p.file.string() + ": " + std::strerror(errno));
                    return false;
                }
                // The comparison both counts differences and returns whether the read goes on.
                return reportDifferences(sink_, want, got, at, differences);
            });
            // Differences are checked before the read status, because stopping at the limit also
            // makes the read fail.
            if (differences) {
                // The read stopped at the limit or ran on: either way the area differs.
                return Status::failure(fmt::format("{} {}{}", p.label, tt(t::Verifying), tt(t::Failed)));
            }
            // A failure with no text that followed a file read error gets the file's path as its
            // text.
            if (!st) return st.text().empty() && readError ? Status::failure(p.file.string()) : st;
        }
        return s_.backToUser();
    }

    // --- erase and blank check -------------------------------------------------------
    static constexpr Area kEraseOrder[] = {Area::Boot1, Area::Boot2, Area::Gpp1, Area::Gpp2,
                                           Area::Gpp3,  Area::Gpp4,  Area::User};

    Status eraseRun(bool standalone) {
        (void)standalone;
        for (Area a : kEraseOrder) {
            if (!o_.eraseArea(a)) continue;
            const uint64_t size = s_.areaSize(a);
            if (size == 0) {
                sink_.log(std::string(areaName(a)) + tt(t::Skipped));
                continue;
            }
            // Only the User area takes a range; other areas are erased whole.
            const uint64_t bytes = a == Area::User ? userLimit(eraseRangeBytes(o_.eraseRange)) : size;
            const auto since = Clock::now();
            sink_.status(tt(t::Erasing) + areaName(a) + " ...");
            if (Status st = s_.select(a); !st) return st;
            if (Status st = s_.erase(a, bytes); !st) return st;
            // Whole groups went: as far as the last group reached, the area is blank.
            const uint64_t g = s_.groups().erase;
            // Rounds the erased bytes up to whole erase groups, capped at the area size. Example:
            // 10 MiB erased with 4 MiB groups records 12 MiB. segments() relies on this extent.
            erased_[size_t(a)] = std::min(size, (bytes + g - 1) / g * g);
            sink_.log(fmt::format("{} {} -- Erased Size :{} KB", areaName(a), elapsed(since), bytes >> 10));
            if (Status st = s_.backToUser(); !st) return st;
        }
        return Status::ok();
    }

    Status blankRun(bool standalone) {
        (void)standalone;
        const uint8_t erased = s_.derived().erased;
        for (Area a : kEraseOrder) {
            if (!o_.blankArea(a)) continue;
            const uint64_t size = s_.areaSize(a);
            if (size == 0) {
                sink_.log(std::string(areaName(a)) + tt(t::Skipped));
                continue;
            }
            // Reads from address 0 for the chosen range, and stops at the first byte that differs
            // from the erased value, reporting its address and value in red.
            const uint64_t bytes = a == Area::User ? userLimit(eraseRangeBytes(o_.blankRange)) : size;
            sink_.status(tt(t::BlankChecking) + areaName(a) + " ...");
            if (Status st = s_.select(a); !st) return st;
            bool notBlank = false;
            Status st = s_.read(a, 0, bytes, [&](uint64_t at, std::span<const uint8_t> b) {
                const auto it = std::find_if(b.begin(), b.end(), [&](uint8_t v) { return v != erased; });
                if (it == b.end()) return true;
                notBlank = true;
                sink_.red(fmt::format("Not Blank at Address {} : {:02X}", address5(at + uint64_t(it - b.begin())), *it));
                return false;
            });
            // Tested before the read status, because the stop made the read fail.
            if (notBlank) return Status::failure(fmt::format("{} {}{}", areaName(a), tt(t::BlankChecking), tt(t::Failed)));
            if (!st) return st;
            if (Status back = s_.backToUser(); !back) return back;
        }
        return Status::ok();
    }

    // --- the end ---------------------------------------------------------------------
    void finish(const Status& st) {
        const Msg* word = op_ == Operation::Read      ? &t::Reading
                          : op_ == Operation::Program ? &t::Programming
                          : op_ == Operation::Verify  ? &t::Verifying
                          : op_ == Operation::Erase   ? &t::Erasing
                                                      : &t::BlankChecking;
        std::string text = tt(*word);
        if (verified_ && op_ != Operation::Verify) {
            text += '+';
            text += tt(t::Verifying);
        }
        text += st ? tt(t::Succeeded) : tt(t::Failed);
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
        sink_.line(fmt::format("{} {} {} {} {:2d} {}", text, tt(t::TotalTime), s / 60, "M", int(s % 60), "S"),
                   st ? Colour::Blue : Colour::Red);
    }

    Operation op_;
    RunSink& sink_;
    const RunConfig& cfg_;
    const Options& o_;
    // Built from `o_` in the constructor, so it must stay declared after `o_`.
    Session s_;
    RunResult res_;
    Clock::time_point start_;
    std::array<uint64_t, kAreaCount> erased_{};  // bytes erased from the start of each area in this run
    bool verified_ = false;
    // Set after the first analysis that stores a map, so only that store is marked as the run's
    // first.
    bool statusFileStarted_ = false;
    std::vector<uint8_t> password_ = cfg_.settings.devicePassword;  // what unlocks the device now
};

}  // namespace

// Returns an empty string when the run may start, otherwise the message to show. No device is
// touched here.
std::string preRunCheck(Operation op, const RunConfig& cfg, int lang) {
    if (cfg.sdCard && std::any_of(std::begin(kAreas), std::end(kAreas),
                                  [&](Area a) { return a != Area::User && cfg.options.dataArea(a); })) {
        // An SD card has the User area only: the others' files are never asked for.
        RunConfig sd = cfg;
        // The copy has only the User area selected, so the recursive call does not come back into
        // this branch.
        for (Area a : kAreas)
            if (a != Area::User) sd.options.setDataArea(a, false);
        return preRunCheck(op, sd, lang);
    }
    const Options& o = cfg.options;
    const bool multi = o.userMode == UserMode::MultiplePart;
    // A part's end is inclusive, yet a start equal to its end is still rejected.
    if (multi)
        for (size_t n = 0; n < kUserParts; ++n)
            if (o.parts[n].enabled && o.parts[n].start >= o.parts[n].end)
                return fillNumber(t::PartOrder.pick(lang), n + 1);
    if (std::string e = checkFileName(cfg.files.registers, lang); !e.empty()) return e + ": " + cfg.files.registers;
    for (const auto& name : cfg.files.areas)
        if (std::string e = checkFileName(name, lang); !e.empty()) return e + ": " + name;
    if (std::string e = checkPaths(cfg.files, lang); !e.empty()) return e;
    const bool data = op == Operation::Read || op == Operation::Program || op == Operation::Verify;
    if (data && o.dataArea(Area::Rpmb)) {
        // A program with RPMB needs both the option and a loaded key; a verify needs only the key.
        if (op == Operation::Program && !o.on(box::RpmbKey)) return t::RpmbNeedsKeyOption.pick(lang);
        // A read can find a device without a key (and then writes no file); the others need it.
        if (op != Operation::Read && !cfg.settings.rpmbKey) return t::LoadKey.pick(lang);
    }
    if (op == Operation::Program || op == Operation::Verify) {
        std::string missing;
        auto need = [&](const std::string& name, const fs::path& p) {
            std::error_code ec;
            if (!fs::is_regular_file(p, ec)) missing += "\n" + name + " " + t::MissingFile.pick(lang) + " " + p.string();
        };
        for (Area a : kAreas) {
            if (!o.dataArea(a)) continue;
            if (a == Area::User && multi) {
                for (size_t n = 0; n < kUserParts; ++n)
                    if (o.parts[n].enabled)
                        need(fmt::format("UserPart_{}", n + 1), FileSet::partPath(cfg.files.folder, n + 1));
            } else {
                need(areaName(a), cfg.files.path(a));
            }
        }
        // Each missing file adds a line starting with a newline; dropping the first character
        // leaves one line per file.
        if (!missing.empty()) return missing.substr(1);
    }
    if (op == Operation::Read) {
        std::error_code ec;
        // Only a read creates the data folder; the folder must exist as a directory afterwards.
        fs::create_directories(cfg.files.folder, ec);
        if (!fs::is_directory(cfg.files.folder, ec))
            return std::string(lang == 0 ? "创建新文件目录失败。" : "Failed to create new file directory. ") +
                   cfg.files.folder.string();
    }
    return {};
}

// SD cards take a separate path; every other run gets a fresh Runner used once.
RunResult run(Operation op, link::Link& link, RunSink& sink, const RunConfig& cfg) {
    if (cfg.sdCard) return runSd(op, link, sink, cfg);
    return Runner(op, link, sink, cfg).go();
}

}  // namespace brenvo::emmc
