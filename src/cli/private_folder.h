#pragma once
// A folder of one brenvo-cli run, for the chip buffers' mirror files: a
// window (or another run) on the same user folder keeps its own mirror
// files, which a run never renames over, truncates or removes.
#include <filesystem>
#include <string>

namespace brenvo::cli {

class PrivateFolder {
public:
    // Made under `parent` (created when missing) with a unique name.
    explicit PrivateFolder(const std::filesystem::path& parent);
    ~PrivateFolder();  // removes the folder and what is in it
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Empty when the folder could not be made (error() says why).
    const std::filesystem::path& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path path_;
    std::string error_;
};

}  // namespace brenvo::cli
