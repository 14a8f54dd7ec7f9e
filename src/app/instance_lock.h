#pragma once
// One running program per user folder: the first start holds an exclusive
// lock on a file there for its whole life. The lock goes with the process,
// so a crash never leaves a stale guard behind.
#include <filesystem>

namespace brenvo::app {

inline constexpr const char* kInstanceLockFile = "brenvo.lock";

class InstanceLock {
public:
    explicit InstanceLock(const std::filesystem::path& folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process holds the lock: it is the first instance. A
    // folder where no lock file can be made guards nothing rather than
    // refusing every start.
    bool acquired() const { return held_ || fd_ < 0; }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace brenvo::app
