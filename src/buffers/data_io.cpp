/*
 * Implements the shared file I/O pieces. FileOutput gathers small writes in a buffer of up to 4
 * MiB, passes large blocks straight to its FileReplacement, and takes its result from commit().
 * MappedFile maps a regular file read-only and can drop pages a reader has passed. GrowingImage
 * and SparseImage are ByteSinks for parsed records: the first keeps one contiguous anonymous
 * mapping padded with 0xFF, the second keeps address-keyed segments that merge on contact.
 */
#include "buffers/data_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace brenvo::buffers {

namespace fs = std::filesystem;


size_t lineOf(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    return size_t(std::count(text.begin(), text.begin() + ptrdiff_t(offset), '\n')) + 1;
}

// --- FileOutput ---------------------------------------------------------------

namespace {
constexpr size_t kWriteChunk = size_t(4) << 20;
}

FileOutput::FileOutput(const fs::path& target) : file_(target) {
    // The buffer is only reserved when the file opened, and write() ignores every call otherwise.
    if (opened()) pending_.reserve(kWriteChunk);
}

FileOutput::~FileOutput() = default;

void FileOutput::flush() {
    if (!pending_.empty()) file_.write(pending_.data(), pending_.size());
    pending_.clear();
}

void FileOutput::write(const char* bytes, size_t count) {
    if (!opened()) return;
    // This flush keeps pending_ at or below kWriteChunk for small writes.
    if (pending_.size() + count > kWriteChunk) flush();
    // Writes of at least 512 KiB skip the buffer. The flush before them keeps the bytes in order.
    if (count >= kOutputBlock / 2) {  // blocks go out from where they are, in one call
        flush();
        file_.write(bytes, count);
        return;
    }
    pending_.insert(pending_.end(), bytes, bytes + count);
}

std::optional<std::string> FileOutput::finish() {
    flush();
    // An empty string from commit() means success.
    std::string why = file_.commit();
    if (why.empty()) return std::nullopt;
    return why;
}

// --- MappedFile ---------------------------------------------------------------

MappedFile::~MappedFile() {
    // The mapping is kept through a const pointer, so munmap needs the cast back.
    if (mapped_) ::munmap(const_cast<uint8_t*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
}

// The source is left with a null view and fd -1, so its destructor releases nothing.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)), fd_(std::exchange(other.fd_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (mapped_) ::munmap(const_cast<uint8_t*>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileFailure MappedFile::open(const fs::path& path) {
    *this = MappedFile();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto failed = [&](int e) { return FileError{msg::FileOpen, 0, 0, path.string() + ": " + std::strerror(e)}; };
    if (fd < 0) return failed(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        // A non-regular file can leave no error code behind; EINVAL is reported then.
        return failed(e ? e : EINVAL);
    }
    // mmap refuses length 0, so an empty file is closed here and descriptor() gives -1.
    if (st.st_size > 0) {
        void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            const int e = errno;
            ::close(fd);
            return failed(e);
        }
        ::madvise(p, size_t(st.st_size), MADV_SEQUENTIAL);
        data_ = static_cast<const uint8_t*>(p);
        size_ = size_t(st.st_size);
        mapped_ = true;
        // The descriptor stays open after mapping so that descriptor() can hand it out.
        fd_ = fd;
        return std::nullopt;
    }
    ::close(fd);
    return std::nullopt;
}

void MappedFile::release(std::span<const uint8_t> part) const {
    if (!mapped_ || part.empty() || part.data() < data_ || part.data() + part.size() > data_ + size_) return;
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so only whole pages inside part are dropped. With
    // 4096-byte pages, 0x1010..0x3010 drops just 0x2000..0x3000.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(part.data()) + page - 1) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(part.data() + part.size())) & ~(page - 1);
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// --- GrowingImage -------------------------------------------------------------

GrowingImage::~GrowingImage() {
    if (data_) ::munmap(data_, capacity_);
}

void GrowingImage::reserve(size_t n) {
    if (n <= capacity_) return;
    constexpr size_t kHugePage = size_t(2) << 20;
    // Capacity at least doubles and is rounded up to 2 MiB. From 2 MiB, asking for 2 MiB + 1 gives
    // 4 MiB.
    const size_t cap = (std::max(n, capacity_ * 2) + kHugePage - 1) / kHugePage * kHugePage;
    void* p = data_ ? ::mremap(data_, capacity_, cap, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A failed mremap leaves the old mapping and its contents in place.
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, cap, MADV_HUGEPAGE);
    data_ = static_cast<uint8_t*>(p);
    capacity_ = cap;
}

void GrowingImage::store(uint64_t address, const uint8_t* bytes, size_t count) {
    // Every record is counted, including those that are wholly dropped.
    ++records_;
    if (address >= limit_) {
        dropped_ += count;
        return;
    }
    // Records that cross the limit are clipped. With limit 0x100, 0x20 bytes at 0xF0 store 0x10
    // and drop 0x10.
    if (count > limit_ - address) {
        dropped_ += count - size_t(limit_ - address);
        count = size_t(limit_ - address);
    }
    const size_t end = size_t(address) + count;
    if (end > size_) {
        reserve(end);
        // Only the gap between the old end and the new record is filled with 0xFF. Bytes already
        // stored are overwritten by the copy below.
        if (address > size_) std::memset(data_ + size_, 0xFF, size_t(address) - size_);
        size_ = end;
    }
    std::memcpy(data_ + address, bytes, count);
}

void GrowingImage::padTo(size_t n) {
    if (n <= size_) return;
    reserve(n);
    std::memset(data_ + size_, 0xFF, n - size_);
    size_ = n;
}

}  // namespace brenvo::buffers

namespace brenvo::buffers {

// --- SparseImage --------------------------------------------------------------

void SparseImage::store(uint64_t address, const uint8_t* bytes, size_t count) {
    if (!count) return;
    const uint64_t end = address + count;
    // Records mostly follow each other: grow the segment the last one went to.
    if (last_ != segments_.end() && last_->first + last_->second.size() == address) {
        const auto next = std::next(last_);
        // A next segment starting exactly at end would touch the record, so that case takes the
        // joining path.
        if (next == segments_.end() || next->first > end) {
            last_->second.insert(last_->second.end(), bytes, bytes + count);
            return;
        }
    }
    // Otherwise join every segment the record touches or overlaps into one.
    auto first = segments_.upper_bound(address);
    if (first != segments_.begin()) {
        const auto prev = std::prev(first);
        // A segment ending exactly at address counts as touching and is joined.
        if (prev->first + prev->second.size() >= address) first = prev;
    }
    uint64_t start = address, stop = end;
    auto it = first;
    for (; it != segments_.end() && it->first <= end; ++it) {
        start = std::min(start, it->first);
        stop = std::max<uint64_t>(stop, it->first + it->second.size());
    }
    std::vector<uint8_t> joined(size_t(stop - start));
    for (auto j = first; j != it; ++j) std::memcpy(joined.data() + (j->first - start), j->second.data(), j->second.size());
    // Old segments are copied first, so the record's bytes win where they overlap. For example,
    // [0,4) and [6,10) plus 2 bytes at 4 become a single segment [0,10).
    std::memcpy(joined.data() + (address - start), bytes, count);
    segments_.erase(first, it);
    // last_ is reset here because the erase may have removed the segment it pointed to.
    last_ = segments_.emplace(start, std::move(joined)).first;
}

uint64_t SparseImage::size() const {
    uint64_t n = 0;
    // Walks every segment, so the cost grows with the segment count.
    for (const auto& s : segments_) n += s.second.size();
    return n;
}

}  // namespace brenvo::buffers
