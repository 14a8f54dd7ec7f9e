#pragma once
#include <filesystem>
#include <string>

namespace brenvo::test {

// A fresh, empty folder that is removed again when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// What a shell command printed on stdout (and on stderr when the command
// redirects it) and its exit status (-1 when it did not exit normally).
struct CommandResult {
    int status = -1;
    std::string out;
};
CommandResult runCommand(const std::string& shellCommand);

// The program folder of the build tree (bin/ with the catalogue library and data).
std::filesystem::path binDir();
std::filesystem::path sourceDir();

}  // namespace brenvo::test
