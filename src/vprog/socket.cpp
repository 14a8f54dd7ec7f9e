/*
 * Holds a chip's contents as sparse pages. Only pages that have been written are tracked, and any
 * other address reads as the erased value. Written pages live in a backing file made on first use,
 * behind a one-page cache with a dirty flag; every page change goes through writable(), and a
 * flush happens before the cache moves to another page. Each change takes a fresh number from a
 * process-wide counter, and so do copies and moves. The change stamp therefore only matches an
 * earlier reading while the contents are unchanged. A mutex guards every public operation.
 */
#include "vprog/socket.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace brenvo::vprog {

namespace {

// True when every byte is `v`. Compared against a ready page of that value so
// a 4 KiB packet costs a memcmp, not a byte loop.
bool allEqual(std::span<const uint8_t> bytes, uint8_t v) {
    static const std::vector<uint8_t> ff(SparseMemory::kPage, 0xFF), zero(SparseMemory::kPage, 0x00);
    // The memcmp path serves only the two common erased values and spans no longer than a page.
    // Everything else falls back to comparing byte by byte.
    if ((v == 0xFF || v == 0x00) && bytes.size() <= SparseMemory::kPage)
        return std::memcmp(bytes.data(), (v ? ff : zero).data(), bytes.size()) == 0;
    return std::all_of(bytes.begin(), bytes.end(), [v](uint8_t b) { return b == v; });
}

struct KindName {
    ChipKind kind;
    const char* name;
};
constexpr KindName kKindNames[] = {
    {ChipKind::Memory, "memory"},       {ChipKind::Eprom, "eprom"},          {ChipKind::Eeprom, "eeprom"},
    {ChipKind::NorFlash, "nor-flash"},  {ChipKind::SpiFlash, "spi-flash"},   {ChipKind::I2cEeprom, "i2c-eeprom"},
    {ChipKind::Microwire, "microwire"}, {ChipKind::Mcu, "mcu"},              {ChipKind::Sram, "sram"},
    {ChipKind::Pld, "pld"},             {ChipKind::Emmc, "emmc"},
    {ChipKind::Pld, "pld"},             {ChipKind::Nand, "nand"},
};

}  // namespace

// The first entry for a kind wins. A kind missing from the table is named "memory".
const char* kindName(ChipKind kind) {
    for (const auto& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "memory";
}

// An unknown name gives nullopt rather than a default kind.
std::optional<ChipKind> kindFromName(const std::string& name) {
    for (const auto& k : kKindNames)
        if (name == k.name) return k.kind;
    return std::nullopt;
}

// --- SparseMemory --------------------------------------------------------------

namespace {

// A memory file: the pages cost memory as the chip's would, but they are not
// mapped into this process. An unlinked file in the temporary folder where
// memory files cannot be made.
int makeBackingFile() {
    int fd = ::memfd_create("brenvo-chip", MFD_CLOEXEC);
    if (fd < 0) {
        std::error_code ec;
        const auto dir = std::filesystem::temp_directory_path(ec);
        // The fallback is an anonymous file in the temporary directory. When neither file can be
        // made, the error from the last attempt is thrown.
        if (!ec) fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "no backing file for a virtual chip");
    return fd;
}

void failed(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void readAt(int fd, uint64_t at, std::span<uint8_t> out) {
    for (size_t done = 0; done < out.size();) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed("virtual chip memory cannot be read");
        // A held page is always flushed whole, so a short read happens only where nothing was ever
        // written. That region reads as zeros.
        if (n == 0) {  // past the file's end: a hole the file never reached
            std::fill(out.begin() + long(done), out.end(), uint8_t(0));
            return;
        }
        done += size_t(n);
    }
}

void writeAt(int fd, uint64_t at, std::span<const uint8_t> bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as a failure, so the loop cannot spin without making progress.
        if (n <= 0) failed("virtual chip memory cannot be written");
        done += size_t(n);
    }
}

}  // namespace

SparseMemory::~SparseMemory() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t SparseMemory::nextChange() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

uint64_t SparseMemory::changeStamp() const {
    std::lock_guard lock(mutex_);
    return change_;
}

// Each held page is copied through the other memory's cache into this one's, so the copy gets its
// own backing file. The copy also gets a new change stamp rather than the original's.
SparseMemory::SparseMemory(const SparseMemory& other) : size_(other.size_), erased_(other.erased_), change_(nextChange()) {
    std::lock_guard lock(other.mutex_);
    for (uint64_t page : other.pages_) std::memcpy(writable(page), other.cached(page), kPage);
}

SparseMemory& SparseMemory::operator=(const SparseMemory& other) {
    if (this != &other) *this = SparseMemory(other);
    return *this;
}

SparseMemory::SparseMemory(SparseMemory&& other) noexcept { *this = std::move(other); }

SparseMemory& SparseMemory::operator=(SparseMemory&& other) noexcept {
    if (this != &other) {
        std::scoped_lock lock(mutex_, other.mutex_);
        if (fd_ >= 0) ::close(fd_);
        size_ = other.size_;
        erased_ = other.erased_;
        pages_ = std::exchange(other.pages_, {});
        fd_ = std::exchange(other.fd_, -1);
        cache_ = std::exchange(other.cache_, {});
        cached_ = std::exchange(other.cached_, kNone);
        dirty_ = std::exchange(other.dirty_, false);
        // The moved-from memory is left with no pages and no file. It also gets a new stamp, so
        // nobody can mistake it for the contents it had.
        change_ = std::exchange(other.change_, nextChange());
    }
    return *this;
}

int SparseMemory::file() const {
    // The backing file is made lazily, on the first page that has to leave the cache.
    if (fd_ < 0) fd_ = makeBackingFile();
    return fd_;
}

void SparseMemory::flush() const {
    if (!dirty_) return;
    writeAt(file(), cached_ * kPage, cache_);
    dirty_ = false;
}

// Packets come in order, a few to a page: the page they touch is kept here
// and goes to the file when another page is wanted.
const uint8_t* SparseMemory::cached(uint64_t page) const {
    // Reading a different page first writes the dirty cached page back, so a page's latest bytes
    // exist in one place only.
    if (cached_ != page) {
        flush();
        cache_.resize(kPage);
        readAt(file(), page * kPage, cache_);
        cached_ = page;
    }
    return cache_.data();
}

uint8_t* SparseMemory::writable(uint64_t page) {
    // A page met for the first time needs no read from the file. The cache is filled with the
    // erased value and marked dirty, so the whole page reaches the file on the next flush.
    if (pages_.insert(page).second) {  // a new page starts erased
        flush();
        cache_.assign(kPage, erased_);
        cached_ = page;
    } else {
        cached(page);
    }
    dirty_ = true;
    return cache_.data();
}

void SparseMemory::read(uint64_t address, std::span<uint8_t> out) const {
    std::lock_guard lock(mutex_);
    for (size_t done = 0; done < out.size();) {
        uint64_t a = address + done;
        uint64_t page = a / kPage, off = a % kPage;
        size_t n = size_t(std::min<uint64_t>(kPage - off, out.size() - done));
        // Addresses past size_ and pages never written are filled with the erased value without
        // touching the file.
        if (a >= size_ || !pages_.count(page))
            std::fill_n(out.begin() + long(done), n, erased_);
        else
            std::memcpy(out.data() + done, cached(page) + off, n);
        done += n;
    }
}

void SparseMemory::write(uint64_t address, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    change_ = nextChange();
    for (size_t done = 0; done < data.size();) {
        uint64_t a = address + done;
        // Data reaching past the chip's end is dropped, not wrapped.
        if (a >= size_) return;
        uint64_t page = a / kPage, off = a % kPage;
        size_t n = size_t(std::min<uint64_t>({kPage - off, data.size() - done, size_ - a}));
        auto chunk = data.subspan(done, n);
        // Writing the erased value into a page that is not held allocates nothing, because that
        // page already reads that way.
        if (pages_.count(page) || !allEqual(chunk, erased_)) std::memcpy(writable(page) + off, chunk.data(), n);
        done += n;
    }
}

// Programming can only clear bits. Each cell becomes old AND new, and the first address where the
// data asked for a 0→1 change is returned. With a cell at 0xF0 and data 0x0F, 0x0F & ~0xF0 is
// nonzero, so that address is reported and the cell ends at 0x00.
std::optional<uint64_t> SparseMemory::programAnd(uint64_t address, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    change_ = nextChange();
    std::optional<uint64_t> firstFailure;
    for (size_t done = 0; done < data.size();) {
        uint64_t a = address + done;
        if (a >= size_) break;
        uint64_t page = a / kPage, off = a % kPage;
        size_t n = size_t(std::min<uint64_t>({kPage - off, data.size() - done, size_ - a}));
        auto chunk = data.subspan(done, n);
        // When the erased value is 0xFF, ANDing into an unwritten page equals copying, so the
        // per-byte loop is skipped. With another erased value, an unwritten page goes through the
        // loop like any held one.
        if (!pages_.count(page) && erased_ == 0xFF) {
            // An erased page takes anything: the common case, a plain copy.
            if (!allEqual(chunk, erased_)) std::memcpy(writable(page) + off, chunk.data(), n);
        } else {
            uint8_t* cell = writable(page) + off;
            for (size_t i = 0; i < n; ++i) {
                if (chunk[i] & ~cell[i] && !firstFailure) firstFailure = a + i;
                cell[i] &= chunk[i];
            }
        }
        done += n;
    }
    return firstFailure;
}

// A full erase drops every page and the backing file itself. The next write starts a fresh file.
void SparseMemory::erase() {
    std::lock_guard lock(mutex_);
    change_ = nextChange();
    pages_.clear();
    cached_ = kNone;
    dirty_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void SparseMemory::erase(uint64_t address, uint64_t length) {
    std::lock_guard lock(mutex_);
    change_ = nextChange();
    uint64_t end = std::min(size_, address + length);
    for (uint64_t a = address; a < end;) {
        uint64_t page = a / kPage, off = a % kPage;
        uint64_t n = std::min(kPage - off, end - a);
        if (pages_.count(page)) {
            // A page covered completely is forgotten and its storage is punched out of the file.
            // Its cached copy is discarded unflushed, since the page reads as erased from then on.
            if (n == kPage) {
                pages_.erase(page);
                if (cached_ == page) cached_ = kNone, dirty_ = false;
                ::fallocate(file(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(page * kPage), off_t(kPage));
            } else {
                // Pages only partly covered are reset in place. Unheld pages are skipped because
                // they already read as erased.
                std::memset(writable(page) + off, erased_, size_t(n));
            }
        }
        a += n;
    }
}

size_t SparseMemory::pagesHeld() const {
    std::lock_guard lock(mutex_);
    return pages_.size();
}

void SparseMemory::forEachPage(const std::function<void(uint64_t, std::span<const uint8_t>)>& f) const {
    std::lock_guard lock(mutex_);
    for (uint64_t page : pages_) {
        uint64_t address = page * kPage;
        // The last page is cut to the chip's size. Held pages that have returned to all-erased are
        // left out, so callers see only content.
        std::span<const uint8_t> content(cached(page), size_t(std::min<uint64_t>(kPage, size_ - address)));
        if (!allEqual(content, erased_)) f(address, content);
    }
}

bool SparseMemory::loadPage(uint64_t address, std::span<const uint8_t> page) {
    // The page must start on a page boundary and be a full page, or the exact remainder for the
    // chip's last page. Anything else is refused and nothing changes.
    if (address % kPage || address >= size_ || page.size() != std::min<uint64_t>(kPage, size_ - address))
        return false;
    std::lock_guard lock(mutex_);
    change_ = nextChange();
    uint8_t* p = writable(address / kPage);
    // The page is cleared to erased first, so the part of a final page past size_ holds the erased
    // value.
    std::memset(p, erased_, kPage);
    std::memcpy(p, page.data(), page.size());
    return true;
}

}  // namespace brenvo::vprog
