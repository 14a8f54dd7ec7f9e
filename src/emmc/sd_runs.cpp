/*
 * Runs one operation on an SD card (read, program, verify, erase or blank check) and returns its
 * result. runSd builds an SdRunner whose go() times the run, calls body() to initialise the card
 * and dispatch on the operation, then prints the closing line through finish(). Data runs split
 * the User area into Piece records, either one file or the enabled parts, and stream each through
 * the Session's read or write callback. Read and program add every byte to the result's 32-bit
 * checksum. Verify-after starts the card again and compares the card with the files. Options this
 * runner does not carry out for SD cards end the run with a failure that names the option.
 */
#include "emmc/sd_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/replace_file.h"
#include "emmc/differences.h"
#include "emmc/sd_card.h"
#include "emmc/status_text.h"
#include "emmc/wire.h"
#include "link/packets.h"

namespace brenvo::emmc {

using link::Colour;
using link::Pipe;
using Clock = std::chrono::steady_clock;

namespace {

namespace t {
// Each Msg holds the Chinese and the English text, and tt() picks one through the sink's language.
// ErrorCounter and TooLong carry %d and %s placeholders, which are replaced by hand before output.
constexpr Msg Reading{"读取 ", "Reading "};
constexpr Msg Programming{"编程 ", "Programming "};
constexpr Msg Verifying{"校验 ", "Verifying "};
constexpr Msg Erase{"擦除 ", "Erase "};
constexpr Msg CheckBlank{"查空 ", "Check Blank "};
constexpr Msg Succeeded{"成功 ", "Succeeded "};
constexpr Msg Failed{"失败 ", "Failed "};
constexpr Msg Stopped{"用户停止", "Stopped by User"};
constexpr Msg Time{"成功。时间 : ", "Succeeded. Time : "};
constexpr Msg UserStart{"用户区 ...", "User Area ..."};
constexpr Msg UserEnd{"用户区 : ", "User Area : "};
constexpr Msg Invalid{" 分区无效", " The Partition Invalid"};
constexpr Msg Checksum{"32 位校验和 : ", "32 bits CheckSum : "};
constexpr Msg SavedTo{"全部保存到文件夹: ", "All saved to the folder: "};
constexpr Msg VerifyRestartSd{"校验 重启 SD ....", "Verify Restart SD ...."};
constexpr Msg VerifyRestartEmmc{"校验 重启 EMMC ....", "Verify Restart EMMC ...."};
constexpr Msg TotalTime{" 总时间 :", " Total Time :"};
constexpr Msg ProgrammingStopped{"编程停止! ", "Programming Stopped! "};
constexpr Msg ProgrammingDone{"编程成功! ", "Programming Successful! "};
constexpr Msg Locked{"已被密码锁定，没有密码无法操作", "Locked by Password， Can't be Oprated without the Password"};
constexpr Msg NotLocked{"EMMC 未被密码锁定。 --- 跳过 ", "Emmc is not locked by Password. --- Skipped "};
constexpr Msg StatusError{"读状态错误!", "Read Status Error!"};
constexpr Msg DiskCapacity{"计算可用磁盘容量: ", "Calcu.available disk capacity: "};
constexpr Msg DiskShort{"临时磁盘容量不足，请在<操作选项>中重新选择数据文件夹",
                        "Insufficient Temporary disk capacity, reselect the data folder in <Operation Options>"};
constexpr Msg ProcessedSize{" 文件中处理的大小 :", " Processing Size from the File :"};
constexpr Msg ErrorCounter{" 错误计数: %d", " Error Counter: %d"};
constexpr Msg FileLengthZero{"文件长度为 0  跳过", "the File length is 0  Skipped"};
constexpr Msg TooLong{"数据大小超过卡容量，超出部分不是空白数据: %s",
                      "The data size exceeds the card capacity and the part beyond it is not blank: %s"};
constexpr Msg WriteFileError{"写数据文件错误", "Write Data File error"};
constexpr Msg NothingCompared{"未选择用户区，没有比较任何数据", "The User Area is not selected: nothing was compared"};
constexpr Msg NotBuilt{"此版本对 SD 卡尚不执行该选项，未做任何改动: ",
                       "This version does not carry out this option for SD cards yet, nothing was changed: "};
constexpr Msg TmpWpClear{"TMP_WRITE_PROTECT 未置位 --- 跳过", "TMP_WRITE_PROTECT is not set --- Skipped"};
constexpr Msg Cmd16{"CMD16 块长度设置错误", "CMD16 block length error"};
}  // namespace t

constexpr uint64_t kEraseStep = 128;
constexpr uint32_t kLockedBit = 1u << 25;


// A file and the stretch of the User area it maps to. offset is the card byte address and length
// is in bytes. part 0 marks the single-file mode, and otherwise holds the 1-based part number that
// startLine and endLine print.
struct Piece {
    fs::path file;
    uint64_t offset = 0, length = 0;
    std::string label;  // "" for the single file, else "User Area Part n"
    size_t part = 0;
};

// Closes the descriptor when it leaves scope, so the early returns in verifyPiece and programPiece
// do not leave files open.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Built for a single operation. card_ is only valid after initialise(). res_ gathers the checksum,
// the stopped flag and the registers, and go() returns it.
class SdRunner {
public:
    // o_ is declared before s_, so o_ is already bound to cfg.options when s_ reads o_.clock.
    // Reordering those two fields would break this.
    SdRunner(Operation op, link::Link& link, RunSink& sink, const RunConfig& cfg)
        : op_(op), link_(link), sink_(sink), cfg_(cfg), o_(cfg.options),
          s_(link, sink, o_.clock, false, cfg.timeouts) {}

    // finish() runs before the status is stored, but it gets st directly. The registers are copied
    // even when initialisation failed, in which case card_.regs is whatever sdInitialise left.
    RunResult go() {
        start_ = Clock::now();
        sink_.progress(0, 100);
        Status st = body();
        res_.stopped = s_.stopped() || stopped_;
        finish(st);
        res_.status = st;
        res_.registers = card_.regs;
        return res_;
    }

private:
    std::string tt(const Msg& m) const { return sink_.t(m); }
    // Shows the text in red and returns a failure carrying the same text, so callers report and
    // return in one step.
    Status fail(const std::string& text) {
        sink_.red(text);
        return Status::failure(text);
    }
    // Setting stopped_ makes finish() print the operation word with "Stopped" instead of "Failed".
    Status stop(const Msg& word) {
        stopped_ = true;
        return fail(tt(word) + tt(t::Stopped));
    }
    // Formats whole seconds and milliseconds: 12345 ms gives "12.345 S".
    std::string elapsed(Clock::time_point since) const {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
        return fmt::format("{}.{:3d} S", ms / 1000, int(ms % 1000));
    }
    uint64_t user() const { return card_.derived.user; }

    // Read and Program handle the password and lock themselves, in their own order. Verify, Erase
    // and Blank check only refuse a locked card.
    Status body() {
        if (Status st = initialise(); !st) return st;
        if (op_ == Operation::Read) return readRun();
        if (op_ == Operation::Program) return programRun();
        // The other runs touch data only on an unlocked card.
        if (Status st = checkLocked(); !st) return fail(st.text());
        if (op_ == Operation::Verify) return verify();
        return op_ == Operation::Erase ? erase() : blankCheck();
    }

    // registersRead records whether this initialisation succeeded. verifyAfter calls this again,
    // so the last attempt wins.
    Status initialise() {
        Status st = sdInitialise(link_, s_, sink_, o_.clock, cfg_.timeouts, card_);
        res_.registersRead = st.isOk();
        return st;
    }

    // A locked card is unlocked with the password (option 13) before any
    // data command; this version cannot send the password to an SD card.
    Status unlockStep() {
        // Without the PasswordFirst option the step does nothing, and the lock checks that follow
        // decide the outcome.
        if (!o_.on(box::PasswordFirst)) return Status::ok();
        if (!card_.derived.locked) {
            sink_.log(t::NotLocked);
            return Status::ok();
        }
        return fail(tt(t::NotBuilt) + tt(boxText(box::PasswordFirst)));
    }
    // This is const, so it cannot show text. Callers pass the text to fail() to display it.
    Status checkLocked() const {
        if (card_.derived.locked) return Status::failure(tt(t::Locked));
        return Status::ok();
    }

    // --- pieces of the User area ----------------------------------------------------
    std::vector<Piece> readPieces() const {
        // A read range of 0 means the whole User area.
        const uint64_t range = readRangeBytes(o_.readRange);
        const uint64_t limit = range ? std::min(user(), range) : user();
        // Single-file mode reads one piece from address 0 for limit bytes.
        if (o_.userMode == UserMode::SingleFile) return {{cfg_.files.path(Area::User), 0, limit, "", 0}};
        std::vector<Piece> v;
        for (size_t n = 0; n < kUserParts; ++n) {
            const auto& p = o_.parts[n];
            // Part ends are inclusive, and parts starting at or beyond the limit are skipped. For
            // example, start 0x1000 and end 0x1FFF give 0x1000 bytes, but with a limit of 0x1800
            // the piece shrinks to 0x800.
            if (!p.enabled || p.start >= limit) continue;
            v.push_back({FileSet::partPath(cfg_.files.folder, n + 1), p.start, std::min(p.end + 1, limit) - p.start,
                         fmt::format("User Area Part {}", n + 1), n + 1});
        }
        return v;
    }
    // Unlike readPieces, lengths come from the files on disk, and parts are filtered against the
    // full User area rather than the read range.
    std::vector<Piece> filePieces() const {
        auto sized = [](Piece p) {
            std::error_code ec;
            p.length = fs::file_size(p.file, ec);
            return p;
        };
        if (o_.userMode == UserMode::SingleFile) return {sized({cfg_.files.path(Area::User), 0, 0, "", 0})};
        std::vector<Piece> v;
        for (size_t n = 0; n < kUserParts; ++n)
            if (o_.parts[n].enabled && o_.parts[n].start < user())
                v.push_back(sized({FileSet::partPath(cfg_.files.folder, n + 1), o_.parts[n].start, 0,
                                   fmt::format("User Area Part {}", n + 1), n + 1}));
        return v;
    }
    // Part pieces name their number, and the single-file piece uses the plain User Area text.
    // endLine follows the same pattern.
    std::string startLine(const Msg& word, const Piece& p) const {
        return p.part ? fmt::format("{}User Area Part {} ...", tt(word), p.part) : tt(word) + tt(t::UserStart);
    }
    std::string endLine(const Msg& word, const Piece& p) const {
        return p.part ? fmt::format("{}User Area...Part {} ", tt(word), p.part) : tt(word) + tt(t::UserEnd);
    }

    // --- read ------------------------------------------------------------------------
    Status readRun() {
        // The order matters: password step, lock refusal, then the disk check, all before any file
        // is created.
        if (Status st = unlockStep(); !st) return st;
        if (Status st = checkLocked(); !st) return fail(st.text());
        if (Status st = diskCheck(); !st) return st;
        // An unselected User area still reaches the checksum and saved-folder lines, with a
        // checksum of 0.
        if (o_.dataArea(Area::User)) {
            for (const auto& p : readPieces()) {
                const auto since = Clock::now();
                sink_.status(startLine(t::Reading, p));
                sink_.log(startLine(t::Reading, p));
                // A failure caused by the user's stop request is reported as stopped, not as an
                // error.
                if (Status st = readPiece(p); !st) return s_.stopped() ? stop(t::Reading) : st;
                sink_.log(endLine(t::Reading, p) + tt(t::Time) +
                          fmt::format("{} -- Partition Size :{} KB", elapsed(since), p.length >> 10));
            }
        }
        sink_.log(fmt::format("{}{}{} 0x {:08X}", tt(t::Reading), tt(t::Succeeded), tt(t::Checksum), res_.checksum),
                  Colour::Blue);
        sink_.log(tt(t::SavedTo) + " " + cfg_.files.folder.string());
        // The blank line separates the read log from the verify log.
        if (!o_.on(box::VerifyAfter)) return Status::ok();
        sink_.log("");
        return verifyAfter(t::VerifyRestartSd);
    }

    // The bytes the read will write, against the free space of the folder's disk.
    Status diskCheck() {
        // Adds up the byte lengths of every piece that will be written. With no User area
        // selected, only the margin is checked.
        uint64_t need = 0;
        if (o_.dataArea(Area::User))
            for (const auto& p : readPieces()) need += p.length;
        std::error_code ec;
        const auto space = fs::space(cfg_.files.folder, ec);
        if (ec) return fail(tt(t::DiskCapacity) + " Failed");
        sink_.log(fmt::format("{}{} GB", tt(t::DiskCapacity), space.available >> 30));
        // diskMargin is kept free on top of the data. For example, 4 GiB of data plus a 1 GiB
        // margin is refused on a disk with 4.5 GiB available.
        if (need + cfg_.diskMargin > space.available) return fail(tt(t::DiskShort));
        return Status::ok();
    }

    // Into a temporary file beside the final one, renamed once every byte came.
    Status readPiece(const Piece& p) {
        // The file is sized to the full piece length up front, so chunks that are skipped below
        // still read back as zeros.
        FileReplacement out(p.file);
        if (out.fd() < 0 || ::ftruncate(out.fd(), off_t(p.length)) != 0)
            return fail(tt(t::WriteFileError) + ": " + p.file.string());
        const int fd = out.fd();
        Status st = s_.read(Area::User, p.offset, p.length, [&](uint64_t at, std::span<const uint8_t> b) {
            for (uint8_t v : b) res_.checksum += v;
            // All-zero chunks count toward the checksum but are not written. The truncated file
            // already holds zeros there.
            if (std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; })) return true;
            // The file offset is the card address minus the piece's card offset. Returning false
            // ends the Session read with a failure.
            if (::pwrite(fd, b.data(), b.size(), off_t(at - p.offset)) != ssize_t(b.size())) {
                sink_.red(tt(t::WriteFileError) + ": " + p.file.string());
                return false;
            }
            return true;
        });
        if (!st) return st;
        // commit() returns an empty string on success and otherwise an error text.
        if (std::string e = out.commit(); !e.empty()) return fail(tt(t::WriteFileError) + ": " + e);
        return Status::ok();
    }

    // The card is initialised again so that the comparison reads from a fresh start. The sum is
    // kept separate from res_.checksum. verified_ is set before comparing, but finish() only shows
    // "+Verifying" when the whole run succeeded.
    Status verifyAfter(const Msg& restart) {
        sink_.log(restart);
        if (Status st = initialise(); !st) return st;
        if (Status st = unlockStep(); !st) return st;
        if (Status st = checkLocked(); !st) return fail(st.text());
        verified_ = true;
        uint32_t sum = 0;
        if (Status st = verify(&sum); !st) return st;
        sink_.log(fmt::format("{}{} {} 0x {:08X}", tt(t::Verifying), tt(t::Succeeded), tt(t::Checksum), sum),
                  Colour::Blue);
        return Status::ok();
    }

    // --- verify ----------------------------------------------------------------------
    // The device CSD against the configuration page's values is a step this
    // version does not take for SD cards: said, never passed over.
    Status verify(uint32_t* sum = nullptr) {
        // The CSD comparison option ends the verify with a failure before any data is read.
        if (o_.on(box::CsdProgramming)) return fail(tt(t::NotBuilt) + tt(boxText(box::CsdProgramming)));
        if (!o_.dataArea(Area::User)) {
            sink_.log(t::NothingCompared, Colour::Magenta);
            return Status::ok();
        }
        for (const auto& p : filePieces()) {
            if (Status st = verifyPiece(p, sum); !st) return st;
        }
        // Resets the speed display after the last piece.
        sink_.speed("0.0 MB/S");
        return Status::ok();
    }

    Status verifyPiece(const Piece& p, uint32_t* sum) {
        const auto since = Clock::now();
        sink_.status(startLine(t::Verifying, p));
        sink_.log(startLine(t::Verifying, p));
        if (p.length == 0) {
            sink_.log(tt(t::FileLengthZero), Colour::Magenta);
            return Status::ok();
        }
        OpenFile f{::open(p.file.c_str(), O_RDONLY | O_CLOEXEC)};
        if (f.fd < 0) return fail(p.file.string() + ": " + std::strerror(errno));
        // filePieces keeps only pieces whose offset is below user(), so this subtraction cannot
        // wrap.
        const uint64_t room = user() - p.offset;
        const uint64_t length = std::min(p.length, room);
        // A file longer than the space left on the card passes only if its excess bytes all equal
        // the erased value. For example, with user() of 1000, offset 900 and a 150-byte file, room
        // is 100 and file bytes 100 to 149 must be erased.
        if (p.length > room && !restIsBlank(f.fd, room, p.length))
            return fail(fmt::format(fmt::runtime(replacePercentS(tt(t::TooLong))), p.file.string()));
        std::vector<uint8_t> want(wire::kUnit);
        size_t differences = 0;
        Status st = s_.read(Area::User, p.offset, length, [&](uint64_t at, std::span<const uint8_t> got) {
            // Reads the same range from the file as the card chunk that just arrived.
            if (::pread(f.fd, want.data(), got.size(), off_t(at - p.offset)) != ssize_t(got.size())) {
                sink_.red(p.file.string() + ": " + std::strerror(errno));
                return false;
            }
            if (sum)
                for (uint8_t v : got) *sum += v;
            // reportDifferences adds to the counter, and its return value decides whether the read
            // goes on.
            return reportDifferences(sink_, want, got, at, differences);
        });
        // Differences are checked before st, because a callback that ended the read also makes st
        // a failure, and the mismatch report takes priority.
        if (differences) {
            std::string counter = tt(t::ErrorCounter);
            // Fills the %d placeholder with the count.
            counter.replace(counter.find("%d"), 2, std::to_string(differences));
            return fail((p.part ? endLine(t::Verifying, p) : fmt::format("{} User Area", tt(t::Verifying))) +
                        tt(t::Failed) + counter);
        }
        if (!st) return s_.stopped() ? stop(t::Verifying) : st;
        // Part pieces report the length compared, while the single-file piece reports the whole
        // User area size.
        const std::string size = p.part ? fmt::format("{} -- Read Size :{} KB", elapsed(since), length >> 10)
                                        : fmt::format("{} -- Partition Size :{} KB", elapsed(since), user() >> 10);
        sink_.log(endLine(t::Verifying, p) + tt(t::Time) + size +
                  fmt::format("({} {} KB )", tt(t::ProcessedSize), length >> 10));
        return Status::ok();
    }

    // Turns the printf-style %s into a fmt field. If there is none, a field is added at the end so
    // the file name still appears.
    static std::string replacePercentS(std::string s) {
        const auto at = s.find("%s");
        return at == std::string::npos ? s + "{}" : s.replace(at, 2, "{}");
    }

    // Checks file bytes from `from` up to, but not including, `to`. A short read counts as not
    // blank.
    bool restIsBlank(int fd, uint64_t from, uint64_t to) const {
        std::vector<uint8_t> buf(wire::kUnit);
        const uint8_t erased = card_.derived.erased;
        for (uint64_t at = from; at < to;) {
            const size_t n = size_t(std::min<uint64_t>(buf.size(), to - at));
            if (::pread(fd, buf.data(), n, off_t(at)) != ssize_t(n)) return false;
            if (!std::all_of(buf.begin(), buf.begin() + long(n), [&](uint8_t v) { return v == erased; })) return false;
            at += n;
        }
        return true;
    }

    // --- blank check -----------------------------------------------------------------
    Status blankCheck() {
        // An unselected User area makes the blank check succeed without reading anything.
        if (!o_.blankArea(Area::User)) return Status::ok();
        const uint64_t range = eraseRangeBytes(o_.blankRange);
        // A range of 0 checks the whole User area.
        const uint64_t bytes = range ? std::min(range, user()) : user();
        const auto since = Clock::now();
        sink_.status(tt(t::CheckBlank) + tt(t::UserStart));
        sink_.log(tt(t::CheckBlank) + tt(t::UserStart));
        const uint8_t erased = card_.derived.erased;
        bool notBlank = false;
        Status st = s_.read(Area::User, 0, bytes, [&](uint64_t at, std::span<const uint8_t> b) {
            // Looks for the first byte that differs from the card's erased value. Its address is
            // printed, and returning false ends the read.
            const auto it = std::find_if(b.begin(), b.end(), [&](uint8_t v) { return v != erased; });
            if (it == b.end()) return true;
            notBlank = true;
            sink_.red(fmt::format("Not Blank at Address {} : {:02X}", address5(at + uint64_t(it - b.begin())), *it));
            return false;
        });
        // notBlank is checked before st, because the stopped callback also turns st into a
        // failure.
        if (notBlank) return Status::failure(tt(t::CheckBlank) + tt(t::UserEnd) + tt(t::Failed));
        if (!st) return s_.stopped() ? stop(t::CheckBlank) : st;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
        const uint64_t kb = bytes >> 10;
        sink_.log(tt(t::CheckBlank) + tt(t::UserEnd) + tt(t::Time) +
                  fmt::format("{} ms --  Checked Size :{},{:03d} KB", ms, kb / 1000, int(kb % 1000)));
        return Status::ok();
    }

    // --- erase -----------------------------------------------------------------------
    // The range covers 2^(k + 23) bytes, as the range's name and the blank
    // check say, in 512-byte units; the card finishes each packet's erase
    // before it answers.
    Status erase() {
        // An unselected User area makes the erase succeed without doing anything.
        if (!o_.eraseArea(Area::User)) return Status::ok();
        if (user() == 0) {
            sink_.log(tt(t::UserEnd) + tt(t::Invalid), Colour::Magenta);
            return Status::ok();
        }
        const uint64_t range = eraseRangeBytes(o_.eraseRange);
        const uint64_t bytes = range ? std::min(range, user()) : user();
        // Bytes beyond the last whole 512-byte unit are not erased.
        const uint64_t units = bytes / 512;
        const auto since = Clock::now();
        sink_.status(tt(t::Erase) + tt(t::UserStart));
        sink_.log(tt(t::Erase) + tt(t::UserStart));
        // Sector-addressed cards take erase bounds in 512-byte units, and others take them in
        // bytes.
        const bool sectors = card_.derived.sectorAddressed;
        uint64_t u = 0;
        // Each step is one erase packet of n units, taken in order. The stop request is polled
        // between packets only.
        for (const uint64_t n : sdEraseSteps(units)) {
            if (sink_.stopRequested()) return stop(t::Erase);
            // Both bounds are inclusive. For u = 0 and n = 128, sector addressing gives 0..127 and
            // byte addressing gives 0..65535.
            const uint64_t first = sectors ? u : u * 512, last = sectors ? u + n - 1 : (u + n) * 512 - 1;
            if (!link_.sendCommand(wire::erase(uint32_t(first), uint32_t(last))))
                return fail("Write USB port 1 ERASE FLASH_error!");
            std::array<uint8_t, 8> reply{};
            // Each packet needs a full 8-byte reply within the packet timeout before the next one
            // is sent.
            const int got = link_.transport().read(Pipe::ReplyIn, reply, cfg_.timeouts.packet);
            if (got < int(reply.size())) return fail(fmt::format("Read USB port Respond ERASE FLASH  error! {}", got));
            const wire::Answer a = wire::answer(reply);
            // The error text names the byte address where the failed step began.
            if (a.error) return fail(statusText(a.cls, a.word, 0, sink_.language()) + " -- " + address5(u * 512));
            u += n;
            sink_.progress(u, units);
        }
        sink_.log(tt(t::Erase) + tt(t::UserEnd) + tt(t::Time) +
                  fmt::format("{} -- Erased Size :{} KB", elapsed(since), bytes >> 10));
        return Status::ok();
    }

    // --- program ---------------------------------------------------------------------
    Status programRun() {
        // Step 2.
        uint32_t status = 0;
        // A fresh CMD13 status replaces the lock state from initialisation. If the request fails,
        // an error is shown and the earlier state is kept.
        if (sdStatus(s_, card_, status))
            card_.derived.locked = status & kLockedBit;
        else
            sink_.red(tt(t::StatusError));
        // Step 3.
        if (Status st = unlockStep(); !st) return st;
        // Step 4: nothing to clear when the bit is not set.
        if (o_.on(box::UnlockTmpWp)) {
            // The temporary write-protect bit is decoded from the CSD using the card type. Only a
            // set bit ends the run.
            if (decodeSdCsdAs(*card_.regs.csd, card_.type).tmpWriteProtect)
                return fail(tt(t::NotBuilt) + tt(boxText(box::UnlockTmpWp)));
            sink_.log(t::TmpWpClear);
        }
        // Step 5.
        if (o_.on(box::EraseBefore)) {
            // A locked card is never erased. With ForcedErase the failure names that option
            // instead of the lock.
            if (card_.derived.locked) {
                if (!o_.on(box::ForcedErase)) return fail(tt(t::Locked));
                return fail(tt(t::NotBuilt) + tt(boxText(box::ForcedErase)));
            }
            if (Status st = erase(); !st) return st;
            uint32_t r1 = 0;
            // After the erase, the block length is set back to 512 bytes with CMD16 before any
            // data is written.
            if (Status st = s_.cardCommand(16, 512, r1); !st) return fail(tt(t::Cmd16) + " " + st.text());
        }
        // Step 6.
        if (o_.on(box::BlankBefore)) {
            if (Status st = blankCheck(); !st) return st;
        }
        // Step 7.
        if (o_.dataArea(Area::User)) {
            // An empty User area is logged and skipped, which does not count as a failure.
            if (user() == 0) {
                sink_.log(tt(t::UserEnd) + tt(t::Invalid), Colour::Magenta);
            } else if (card_.derived.locked) {
                return fail(tt(t::Locked));
            } else {
                // Pieces are written in part order. The first failing piece ends the run.
                for (const auto& p : filePieces())
                    if (Status st = programPiece(p); !st) return st;
            }
        }
        // Step 8.
        sink_.speed("0.0 MB/S");
        // Step 9.
        for (size_t b : {box::CsdProgramming, box::NewPassword})
            if (o_.on(b)) return fail(tt(t::NotBuilt) + tt(boxText(b)));
        // Step 10.
        sink_.log(tt(t::Programming) + fmt::format("{} 0x {:08X}", tt(t::Checksum), res_.checksum));
        // Step 11.
        if (o_.on(box::VerifyAfter)) return verifyAfter(t::VerifyRestartEmmc);
        return Status::ok();
    }

    Status programPiece(const Piece& p) {
        const auto since = Clock::now();
        sink_.status(startLine(t::Programming, p));
        sink_.log(startLine(t::Programming, p));
        if (p.length == 0) {
            sink_.log(tt(t::FileLengthZero), Colour::Magenta);
            return Status::ok();
        }
        OpenFile f{::open(p.file.c_str(), O_RDONLY | O_CLOEXEC)};
        if (f.fd < 0) return fail(p.file.string() + ": " + std::strerror(errno));
        const uint64_t room = user() - p.offset;
        const uint64_t length = std::min(p.length, room);
        // Data past the card's end would be lost: only blank data may be left out.
        if (p.length > room && !restIsBlank(f.fd, room, p.length))
            return fail(fmt::format(fmt::runtime(replacePercentS(tt(t::TooLong))), p.file.string()));
        // The callback fills the outgoing chunk straight from the file at the matching offset. The
        // checksum counts exactly the bytes sent.
        Status st = s_.write(Area::User, p.offset, length, [&](uint64_t at, std::span<uint8_t> out) {
            if (::pread(f.fd, out.data(), out.size(), off_t(at - p.offset)) != ssize_t(out.size())) {
                sink_.red(p.file.string() + ": " + std::strerror(errno));
                return false;
            }
            for (uint8_t v : out) res_.checksum += v;
            return true;
        });
        if (!st) return s_.stopped() ? stop(t::Programming) : st;
        // The size shown is the whole User area. The processed size is what came from the file.
        sink_.log(endLine(t::Programming, p) + tt(t::Time) +
                  fmt::format("{} -- Partition Size :{} KB", elapsed(since), user() >> 10) +
                  fmt::format("({} {} KB )", tt(t::ProcessedSize), length >> 10));
        return Status::ok();
    }

    // --- the end ---------------------------------------------------------------------
    void finish(const Status& st) {
        // Whole seconds since go() started. For example, 125 s prints as "2 M  5 S".
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
        auto total = [&](const std::string& line) {
            return fmt::format("{} {} {} {} {:2d} {}", line, tt(t::TotalTime), s / 60, "M", int(s % 60), "S");
        };
        sink_.status("");
        sink_.progress(0, 100);
        // Program has its own closing texts and does not use the stopped flag.
        if (op_ == Operation::Program) {
            if (st)
                sink_.line(total(tt(t::ProgrammingDone)), Colour::Blue);
            else
                sink_.red(tt(t::ProgrammingStopped));
            return;
        }
        const Msg* word = op_ == Operation::Read     ? &t::Reading
                          : op_ == Operation::Verify ? &t::Verifying
                          : op_ == Operation::Erase  ? &t::Erase
                                                     : &t::CheckBlank;
        // A failed run that was stopped by the user, by the session or through stop(), reads as
        // "Stopped" rather than "Failed".
        if (res_.stopped && !st) {
            sink_.red(tt(*word) + tt(t::Stopped));
            return;
        }
        if (!st) {
            sink_.red(tt(*word) + tt(t::Failed));
            return;
        }
        std::string line = tt(*word);
        // A read followed by a successful verify-after closes as "Reading +Verifying Succeeded".
        if (verified_) {
            line += '+';
            line += tt(t::Verifying);
            line += ' ';
        }
        sink_.line(total(line + tt(t::Succeeded)), Colour::Blue);
    }

    Operation op_;
    link::Link& link_;
    RunSink& sink_;
    const RunConfig& cfg_;
    // Refers into cfg_.options and must stay declared before s_, which is built from it.
    const Options& o_;
    Session s_;
    // Filled by sdInitialise. Before that it holds default values.
    SdCard card_;
    // checksum accumulates over every piece of the run.
    RunResult res_;
    Clock::time_point start_;
    bool verified_ = false;
    bool stopped_ = false;
};

}  // namespace

// Splits an erase of `units` 512-byte units into packet sizes using the shared eraseSteps with its
// flag false. erase() walks the result in order.
std::vector<uint64_t> sdEraseSteps(uint64_t units) { return eraseSteps(units, false); }

// A new runner per call, so no card state, flags or checksum carry over between runs.
RunResult runSd(Operation op, link::Link& link, RunSink& sink, const RunConfig& cfg) {
    return SdRunner(op, link, sink, cfg).go();
}

}  // namespace brenvo::emmc
