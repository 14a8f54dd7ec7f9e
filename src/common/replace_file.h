#pragma once
// Replacing a file whole: the new content goes to a private temporary file in
// the same folder and is renamed over the old file only when every byte was
// written and the file closed. So a full disk leaves the old file as it was,
// two processes never share a temporary name, a symbolic link keeps pointing
// where it pointed (the file it names is replaced), and a replaced file keeps
// its permissions and, where the process may set it, its owner.
#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>

namespace brenvo {

class FileReplacement {
public:
    // Creates the temporary file. `keepReadOnly`: a file its owner made
    // read-only is left alone (readOnly() tells, nothing is written).
    explicit FileReplacement(const std::filesystem::path& target, bool keepReadOnly = false);
    ~FileReplacement();  // removes the temporary file unless committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // The descriptor to write to; -1 when the temporary file could not be made.
    int fd() const { return fd_; }
    bool readOnly() const { return readOnly_; }
    // The file that will be replaced: the target, or what its links name.
    const std::filesystem::path& destination() const { return destination_; }
    const std::filesystem::path& temporary() const { return temp_; }
    // Writes all of `bytes`; false (with the reason kept) when the system refused.
    bool write(const void* bytes, size_t count);
    // Sets the mode, flushes to the disk when asked, closes and renames. An
    // empty string on success, else what the system said.
    [[nodiscard]] std::string commit(bool sync = false);
    // What went wrong so far, empty when nothing did.
    std::string error() const;

private:
    std::filesystem::path destination_;
    std::filesystem::path temp_;
    std::filesystem::path where_;  // what the first failure was about
    int fd_ = -1;
    int errno_ = 0;
    bool readOnly_ = false;
    mode_t mode_ = 0;
    bool keepOwner_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// The file a path names once its symbolic links are followed (the path
// itself when it is no link; a link to nothing names the file it would make).
std::filesystem::path linkDestination(const std::filesystem::path& path);

// The process's file creation mask, read without changing it.
mode_t currentUmask();

}  // namespace brenvo
