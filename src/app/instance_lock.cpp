/*
 * Takes a non-blocking exclusive flock on a per-folder lock file; closing the descriptor releases
 * it.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brenvo::app {

InstanceLock::InstanceLock(const std::filesystem::path& folder) {
    // O_CLOEXEC keeps started helper programs from inheriting the lock.
    fd_ = ::open((folder / kInstanceLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace brenvo::app
