/*
 * Replaces a file whole. The constructor follows links to the real destination, records its mode
 * and owner, and opens a uniquely named hidden temporary file beside it; write() appends to that
 * file. commit() applies the mode and owner, syncs on request, closes the file and renames it over
 * the destination. The first errno is kept and later steps check it, so error() and commit()
 * report the original cause. If commit() was never reached, the destructor deletes the temporary
 * file.
 */
#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace brenvo {

namespace fs = std::filesystem;

namespace {
// As many links as the system itself follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;
}  // namespace

fs::path linkDestination(const fs::path& path) {
    fs::path p = path;
    // A relative link target is resolved against the link's folder, so a/b pointing to c gives
    // a/c. After 40 hops the last path reached is returned.
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
        const fs::path next = fs::read_symlink(p, ec);
        // An unreadable link ends the walk at the link itself.
        if (ec) return p;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

mode_t currentUmask() {
    // Linux shows the mask in the process status; asking umask() would set it
    // and race with threads creating files meanwhile.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    // Used when /proc shows no Umask line. umask() can only be read by setting it, so the old mask
    // is restored at once and the mutex serialises callers of this function.
    static std::mutex m;
    std::lock_guard lock(m);
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
}

FileReplacement::FileReplacement(const fs::path& target, bool keepReadOnly) {
    destination_ = linkDestination(target);
    struct stat st {};
    if (::stat(destination_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno_ = EISDIR;
            where_ = destination_;
            return;
        }
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        // When the file belongs to another user or group, commit() tries to give the new file back
        // to that owner.
        keepOwner_ = st.st_uid != ::geteuid() || st.st_gid != ::getegid();
        // Read-only for everybody, or at least for us.
        if (keepReadOnly && ((st.st_mode & 0222) == 0 || (::access(destination_.c_str(), W_OK) != 0 && errno == EACCES))) {
            readOnly_ = true;
            // fd_ stays -1 here, so write() refuses and commit() returns the EACCES text from
            // error().
            return;
        }
    } else {
        // A new file gets the mode open() would give it: with umask 022, 0666 becomes 0644.
        mode_ = 0666 & ~currentUmask();
    }
    const fs::path folder = destination_.has_parent_path() ? destination_.parent_path() : fs::path(".");
    std::string name = destination_.filename().string();
    // The temporary file sits in the same folder, so rename stays on one file system. A leading
    // dot hides it, giving for example ".data.bin.XXXXXX".
    name.insert(name.begin(), '.');
    name.append(".XXXXXX");
    std::string tmpl = (folder / name).string();
    // mkostemp fills in the X's in tmpl and creates the file exclusively. O_CLOEXEC keeps the
    // descriptor out of child processes.
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) {
        errno_ = errno;
        where_ = folder;
        return;
    }
    temp_ = tmpl;
}

FileReplacement::~FileReplacement() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

bool FileReplacement::write(const void* bytes, size_t count) {
    // Once any step has failed, later writes are refused so the first error is kept.
    if (fd_ < 0 || errno_) return false;
    const char* p = static_cast<const char*>(bytes);
    while (count) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0) {
            // An interrupted write is retried, and a short write loops until every byte has gone
            // out.
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        p += n;
        count -= size_t(n);
    }
    return true;
}

std::string FileReplacement::error() const {
    if (readOnly_) return destination_.string() + ": " + std::strerror(EACCES);
    if (!errno_) return {};
    return (where_.empty() ? destination_ : where_).string() + ": " + std::strerror(errno_);
}

std::string FileReplacement::commit(bool sync) {
    // Without a temporary file, this reports the constructor's error, or EBADF if none was
    // recorded.
    if (fd_ < 0) return error().empty() ? destination_.string() + ": " + std::strerror(EBADF) : error();
    if (!errno_ && ::fchmod(fd_, mode_) != 0) errno_ = errno;
    // Only a privileged process may give a file away; others keep it as theirs.
    if (!errno_ && keepOwner_) (void)!::fchown(fd_, uid_, gid_);
    if (!errno_ && sync && ::fsync(fd_) != 0) errno_ = errno;
    // close() runs even after an earlier failure so the descriptor is released. Its own error is
    // kept only if no earlier error was recorded.
    if (::close(fd_) != 0 && !errno_) errno_ = errno;
    fd_ = -1;
    if (!errno_ && ::rename(temp_.c_str(), destination_.c_str()) != 0) errno_ = errno;
    if (errno_) {
        ::unlink(temp_.c_str());
        return destination_.string() + ": " + std::strerror(errno_);
    }
    // Syncing the folder makes the rename itself reach the disk. Errors from this step are not
    // reported.
    if (sync) {
        const fs::path folder = destination_.has_parent_path() ? destination_.parent_path() : fs::path(".");
        if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return {};
}

}  // namespace brenvo
