/*
 * Draws serials for the process's runs under one shared mutex that guards a settings block owned
 * elsewhere. next() decodes the block on each draw. It then either asks the user library for
 * regions, or validates the settings and runs the built-in generator. Random-valued draws are
 * compared against every value this object has already issued. The advanced value is written back
 * into the block before the chip is programmed. finish() is then called with the drawn text: it
 * appends a record line and hands the block to the store callback. Both are done under the same
 * lock, so concurrent runs never interleave a draw with another run's save.
 */
#include "serial/numbering.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "serial/texts.h"
#include "serial/user_library.h"

namespace brenvo::serial {

namespace {

// When all 64 draws repeat an issued value, the draw fails with FormatError rather than handing
// out a duplicate.
constexpr int kRedraws = 64;  // a repeated random value is drawn again, this often at most

// Only these values are checked for repeats: the random algorithm, and time format 3 (date plus
// random). Increment and time-counter values repeat only if the counter wraps, so they are never
// redrawn.
bool randomValued(const SerialSettings& s) {
    return s.algorithm == uint8_t(Algorithm::Random) ||
           (s.algorithm == uint8_t(Algorithm::Time) && s.timeFormat == 3);
}

AreaSizes sizesOf(const engine::SerialAreaSizes& z) { return {z.code, z.data, z.third}; }

}  // namespace

// A failed open is retried, with a sleep of `retry` before each retry but not before the first
// attempt. A short write or failed fsync also counts as a failed attempt. A path that opens but is
// not a regular file fails at once, without retrying.
Status appendRecord(const std::filesystem::path& file, const std::string& line, std::chrono::milliseconds retry) {
    std::string why;
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        if (attempt) std::this_thread::sleep_for(retry);
        // O_APPEND puts each write at the current end of the file. O_NOFOLLOW makes the open fail
        // on a symbolic link. A new file is created with mode 0644, before the umask.
        const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return Status::failure("not a regular file");
        }
        const ssize_t w = write(fd, line.data(), line.size());
        const bool synced = fsync(fd) == 0;
        close(fd);
        if (w == ssize_t(line.size()) && synced) return Status::ok();
        why = w < 0 ? std::strerror(errno) : "the line was not written whole";
    }
    return Status::failure(why);
}

// Works on a copy and a freshly seeded RandomWords, so neither the live block nor the issued set
// changes. The list stops early at the first failed generation, so it can be shorter than count; a
// count of zero or less gives an empty list.
std::vector<SerialPreview> previewSerials(const SerialSettings& start, int count, const LocalTime& now) {
    std::vector<SerialPreview> out;
    SerialSettings s = start;
    RandomWords random;
    for (int i = 0; i < count; ++i) {
        auto g = generate(s, now, random);
        if (!g) break;
        out.push_back({g->bytes, g->recorded});
        s.value = g->nextValue;
    }
    return out;
}

// Only references are held, so the mutex and the block must outlive this object.
Numbering::Numbering(std::mutex& lock, SettingsBytes& block, std::filesystem::path libraryFolder)
    : lock_(lock), block_(block), libraryFolder_(std::move(libraryFolder)) {}

SerialSettings Numbering::settings() const {
    std::lock_guard g(lock_);
    return decodeSettings(block_);
}

void Numbering::replace(const SerialSettings& s) {
    std::lock_guard g(lock_);
    block_ = encodeSettings(s);
}

// The lock is held for the whole draw, including a user-library call that may run up to
// libraryTimeout.
engine::SerialDraw Numbering::next(const engine::SerialAreaSizes& sizes, const std::string& chipName, int language) {
    std::lock_guard g(lock_);
    return nextLocked(sizes, chipName, language);
}

engine::SerialDraw Numbering::nextLocked(const engine::SerialAreaSizes& sizes, const std::string& chipName,
                                         int language) {
    engine::SerialDraw d;
    // The block is decoded afresh for every draw, so a replace() or an edit from elsewhere applies
    // to the next chip.
    SerialSettings s = decodeSettings(block_);
    if (s.algorithm == uint8_t(Algorithm::UserLibrary)) return fromLibrary(s, sizes, chipName, language);
    // The block may come from any file: every bound is checked again here.
    if (auto bad = validate(s, sizesOf(sizes))) {
        d.error = bad->pick(language);
        return d;
    }
    std::optional<Generated> made;
    for (int i = 0; i < kRedraws; ++i) {
        made = generate(s, clock(), random_);
        // The loop ends on a failed generation (made stays empty), on a non-random algorithm, or
        // when insert reports a value not seen before.
        if (!made || !randomValued(s) || issued_.insert(made->recorded).second) break;
        // Emptied so that, if all draws collide, the check below reports a failure.
        made.reset();
    }
    if (!made) {
        d.error = txt::FormatError.pick(language);
        return d;
    }
    d.patches.push_back({s.area, s.start, made->bytes});
    d.text = made->recorded;
    // The counter moves on at the draw, whether the programming later succeeds or fails; finish()
    // records which it was.
    s.value = made->nextValue;
    block_ = encodeSettings(s);
    return d;
}

// `s` is nextLocked's decoded copy; it is changed and re-encoded only when every check passes. The
// chip name must contain the library's device text as a substring. An empty device text matches
// every chip.
engine::SerialDraw Numbering::fromLibrary(SerialSettings& s, const engine::SerialAreaSizes& sizes,
                                          const std::string& chipName, int language) {
    engine::SerialDraw d;
    auto info = libraryInfo(libraryFolder_, s.library, libraryTimeout);
    if (!info.answer) {
        d.error = txt::LibraryNotFound.pick(language) + std::string(" ") + info.error;
        return d;
    }
    if (chipName.find(info.answer->device) == std::string::npos) {
        d.error = txt::LibraryNotForChip.pick(language);
        return d;
    }
    SerialRequest q{chipName, s.value, sizes.code, sizes.data, sizes.third};
    auto made = librarySerial(libraryFolder_, s.library, q, libraryTimeout);
    if (!made.answer) {
        d.error = txt::LibraryFailed.pick(language) + made.error;
        return d;
    }
    const AreaSizes z = sizesOf(sizes);
    for (const auto& r : made.answer->regions) {
        // The sum is taken in 64 bits so that a large start cannot wrap. Example: a user-ID region
        // at 6 with 4 bytes gives 10 > 8 and is refused.
        if (r.area > uint8_t(Area::UserId) || uint64_t(r.start) + r.bytes.size() > z.of(uint8_t(r.area))) {
            d.error = txt::LibraryFailed.pick(language) + s.library + ": " + txt::AddressOverSize.pick(language);
            return d;
        }
        d.patches.push_back({uint8_t(r.area), r.start, r.bytes});
    }
    d.text = made.answer->text;
    // The library decides the next value text; it is stored as given.
    s.value = made.answer->value;
    block_ = encodeSettings(s);
    return d;
}

// Returns one message line per failure; an empty list means the record (if any) and the counter
// were both saved. An empty record path skips the record, and no store callback skips the save.
std::vector<std::string> Numbering::finish(const std::string& text, bool failed, int language) {
    std::lock_guard g(lock_);
    std::vector<std::string> lines;
    const SerialSettings s = decodeSettings(block_);
    if (!s.recordPath.empty()) {
        const Status st = appendRecord(s.recordPath, recordLine(text, failed, clock()), recordRetry);
        if (!st) lines.push_back(txt::RecordFileError.pick(language) + std::string(" ") + s.recordPath + ": " + st.text());
    }
    if (store_) {
        const Status st = store_(block_);
        if (!st) lines.push_back(txt::CounterNotSaved.pick(language) + st.text());
    }
    return lines;
}

}  // namespace brenvo::serial
