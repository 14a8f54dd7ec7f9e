#include "buffers/mapped_region.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace brenvo::buffers {

namespace {

size_t pageSize() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

size_t roundUpToPage(size_t n) {
    size_t page = pageSize();
    return (n + page - 1) / page * page;
}

std::string systemSaid(const std::filesystem::path& file, int error) {
    return file.string() + ": " + std::strerror(error);
}

// Address space for the whole buffer. MAP_NORESERVE: a buffer costs only the
// pages that are written, and untouched pages read as zero.
//
// Large buffers start on a 2 MiB boundary: the page cache hands out large
// folios, and a file mapped at an address that does not line up with them
// takes a slow fault per small page. Blank-filling a 512 MiB image went from
// seconds to a fraction of one with the alignment.
constexpr size_t kLargeAlign = size_t(2) << 20;

uint8_t* reserve(size_t size) {
    size = std::max<size_t>(size, 1);
    const size_t extra = size >= kLargeAlign ? kLargeAlign : 0;
    void* p = mmap(nullptr, size + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* raw = static_cast<uint8_t*>(p);
    if (!extra) return raw;
    auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kLargeAlign - 1) & ~(kLargeAlign - 1));
    // Hand back what the alignment left over before and after.
    if (base > raw) munmap(raw, size_t(base - raw));
    const size_t tail = size_t(raw + size + extra - (base + roundUpToPage(size)));
    if (tail) munmap(base + roundUpToPage(size), tail);
    return base;
}

}  // namespace

MappedRegion::~MappedRegion() { release(); }

MappedRegion::MappedRegion(MappedRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fileLength_(std::exchange(other.fileLength_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

MappedRegion& MappedRegion::operator=(MappedRegion&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        fileLength_ = std::exchange(other.fileLength_, 0);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void MappedRegion::release() {
    if (base_) munmap(base_, std::max({size_, roundUpToPage(fileLength_), size_t(1)}));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    base_ = nullptr;
    size_ = fileLength_ = 0;
}

std::variant<MappedRegion, BufferError> MappedRegion::anonymous(size_t size) {
    uint8_t* base = reserve(size);
    if (!base) return BufferError{msg::NoMemory, std::strerror(errno)};
    return MappedRegion(base, size, 0);
}

std::variant<MappedRegion, BufferError> MappedRegion::backedBy(const std::filesystem::path& stem, size_t fileLength,
                                                               size_t size, std::filesystem::path& created) {
    const size_t mapped = roundUpToPage(fileLength);
    const size_t total = std::max(size, mapped);
    uint8_t* base = reserve(total);
    if (!base) return BufferError{msg::NoMemory, std::strerror(errno)};

    std::string name = stem.string();
    name += ".XXXXXX";
    auto fail = [&](Msg text, int error, int fd) {
        if (fd >= 0) {
            close(fd);
            unlink(name.c_str());
        }
        munmap(base, std::max<size_t>(total, 1));
        return BufferError{text, systemSaid(fd >= 0 ? std::filesystem::path(name) : stem, error)};
    };

    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(msg::CreateTempFile, errno, -1);
    created = name;
    if (fileLength > 0) {
        // Reserve the blocks now: writing through a mapping into a hole on a
        // full disk would kill the program with SIGBUS instead of saying so.
        int rc = posix_fallocate(fd, 0, off_t(fileLength));
        if (rc == ENOSPC || rc == EDQUOT || rc == EFBIG) return fail(msg::DiskFull, rc, fd);
        if (rc != 0) return fail(msg::CreateTempFile, rc, fd);
        void* p = mmap(base, mapped, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        if (p == MAP_FAILED) return fail(errno == ENOMEM ? msg::NoMemory : msg::CreateTempFile, errno, fd);
        return MappedRegion(base, size, fileLength, fd);
    }
    close(fd);
    return MappedRegion(base, size, fileLength);
}

bool MappedRegion::takeFileOf(MappedRegion& staged) {
    if (!base_ || !staged.base_ || staged.fileLength_ != fileLength_) return false;
    const size_t mapped = roundUpToPage(fileLength_);
    if (mapped == 0) {
        staged.release();
        return true;
    }
    void* p = mremap(staged.base_, mapped, mapped, MREMAP_MAYMOVE | MREMAP_FIXED, base_);
    if (p == MAP_FAILED) return false;
    // The staged reservation past its file, if any, goes now: its file part
    // has moved, and that address range may be handed out again at once.
    const size_t stagedTotal = std::max(staged.size_, mapped);
    if (stagedTotal > mapped) munmap(staged.base_ + mapped, stagedTotal - mapped);
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(staged.fd_, -1);
    staged.base_ = nullptr;
    staged.size_ = staged.fileLength_ = 0;
    return true;
}

bool MappedRegion::readFile(size_t offset, size_t length,
                            const std::function<void(std::span<const uint8_t>)>& f) const {
    if (fd_ < 0 || offset > fileLength_ || length > fileLength_ - offset) return false;
    // Small enough to stay in the cache between the read and the caller's pass.
    constexpr size_t kPiece = size_t(256) << 10;
    std::vector<uint8_t> piece(std::min(length, kPiece));
    while (length > 0) {
        const ssize_t n = ::pread(fd_, piece.data(), std::min(length, kPiece), off_t(offset));
        if (n <= 0) return false;
        f(std::span<const uint8_t>(piece.data(), size_t(n)));
        offset += size_t(n);
        length -= size_t(n);
    }
    return true;
}

void MappedRegion::zero(std::span<uint8_t> range) {
    uint8_t* begin = range.data();
    uint8_t* end = begin + range.size();
    const uintptr_t page = pageSize();
    auto* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1));
    auto* last = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(end) & ~(page - 1));
    if (first >= last || madvise(first, size_t(last - first), MADV_DONTNEED) != 0) {
        std::memset(begin, 0, range.size());
        return;
    }
    std::memset(begin, 0, size_t(first - begin));
    std::memset(last, 0, size_t(end - last));
}

void MappedRegion::forWrittenPages(std::span<uint8_t> m, const std::function<void(std::span<uint8_t>)>& f) {
    if (m.empty()) return;
    const uintptr_t page = pageSize();
    const auto first = reinterpret_cast<uintptr_t>(m.data()) & ~(page - 1);
    const auto last = reinterpret_cast<uintptr_t>(m.data() + m.size());
    const size_t pages = (last - first + page - 1) / page;
    constexpr uint64_t kPresent = uint64_t(1) << 63, kSwapped = uint64_t(1) << 62;
    std::vector<uint64_t> entries(pages, kPresent);  // when the map cannot be read, every page counts
    if (const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC); fd >= 0) {
        const auto bytes = ssize_t(pages * sizeof(uint64_t));
        if (::pread(fd, entries.data(), size_t(bytes), off_t(first / page * sizeof(uint64_t))) != bytes)
            std::fill(entries.begin(), entries.end(), kPresent);
        ::close(fd);
    }
    for (size_t i = 0; i < pages; ++i) {
        if (!(entries[i] & (kPresent | kSwapped))) continue;
        const auto from = std::max(reinterpret_cast<uintptr_t>(m.data()), first + i * page);
        const auto to = std::min(last, first + (i + 1) * page);
        f(std::span<uint8_t>(reinterpret_cast<uint8_t*>(from), to - from));
    }
}

}  // namespace brenvo::buffers
