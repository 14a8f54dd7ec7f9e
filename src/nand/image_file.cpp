/*
 * Moves image files through a fixed 1 MiB buffer with POSIX descriptors, accumulating a CRC-32
 * over exactly the bytes written. copyImage truncates at a limit and counts what it dropped;
 * fileCrc computes the same CRC for a file so the two can be compared. Fd closes its descriptor on
 * every early return, while release lets the output be closed explicitly and its close error
 * reported. mismatchedSpare spots an image laid out for the other common spare size.
 */
#include "nand/image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/crc32.h"
#include "nand/texts.h"

namespace brenvo::nand {

namespace fs = std::filesystem;

namespace {
// Owns one descriptor and closes it when destroyed unless release took it; copying is disabled so
// it is never closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

// Repeats write until all n bytes are out, since one call may write fewer; zero or an error fails
// the whole write.
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}
}  // namespace

// With page 2048, spare 64 and 65536 pages, a 65536 × 2176-byte file returns 128; a file matching
// the chip's own size, or any other spare, returns 0.
uint32_t mismatchedSpare(uint64_t fileSize, uint64_t pages, uint16_t pageSize, uint16_t spareSize) {
    const uint32_t other = spareSize == 128 ? 64 : spareSize == 64 ? 128 : 0;
    if (other == 0 || fileSize == pages * (uint64_t(pageSize) + spareSize)) return 0;
    return fileSize == pages * (uint64_t(pageSize) + other) ? other : 0;
}

std::string crcLine(uint32_t crc) { return fmt::format("CRC32 of the Buffer/File: 0x{:08X}", crc); }

CopyResult copyImage(const fs::path& from, const fs::path& to, uint64_t limit, int language) {
    CopyResult r;
    std::error_code ec;
    // Equivalence is checked only when the target exists; errors from either call land in `ec` and
    // let the copy go ahead.
    if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) {
        r.status = Status::failure(txt::SameFile.pick(language));
        return r;
    }
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        r.status = Status::failure(std::string(txt::OpenError.pick(language)) + " " + from.string());
        return r;
    }
    // Failure to create directories is ignored here; the open below then fails and reports it.
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        r.status = Status::failure(txt::BufferCreate.pick(language));
        return r;
    }
    std::vector<uint8_t> chunk(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
        if (n < 0) {
            r.status = Status::failure(std::string(txt::OpenError.pick(language)) + " " + from.string());
            return r;
        }
        if (n == 0) break;
        size_t take = size_t(n);
        // With limit 100, 80 bytes copied and a read of 50, 30 bytes are left out and 20 written;
        // every later read adds all of its bytes to leftOut and writes none.
        if (r.bytes + take > limit) {
            r.leftOut += r.bytes + take - limit;
            take = size_t(limit - r.bytes);
        }
        if (take && !writeAll(out.get(), chunk.data(), take)) {
            r.status = Status::failure(fmt::format(fmt::runtime(txt::FileWriteError.pick(language)), to.string()));
            return r;
        }
        // Only the bytes actually written enter the CRC, so it matches a fileCrc of the result.
        r.crc = crc32(chunk.data(), take, r.crc);
        r.bytes += take;
    }
    // The output is closed explicitly so that a close error, which can report data that was not
    // written, fails the copy; the input is closed by its Fd.
    if (::close(out.release()) != 0)
        r.status = Status::failure(fmt::format(fmt::runtime(txt::FileWriteError.pick(language)), to.string()));
    return r;
}

std::optional<uint32_t> fileCrc(const fs::path& file) {
    Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return std::nullopt;
    std::vector<uint8_t> chunk(kCopyChunk);
    // Starts from 0, the same seed copyImage uses, so both give the same value for the same bytes.
    uint32_t crc = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
        if (n < 0) return std::nullopt;
        if (n == 0) return crc;
        crc = crc32(chunk.data(), size_t(n), crc);
    }
}

}  // namespace brenvo::nand
