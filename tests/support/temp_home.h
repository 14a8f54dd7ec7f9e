#pragma once
#include <filesystem>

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

// The program folder of the build tree (bin/ with the catalogue library and data).
std::filesystem::path binDir();
std::filesystem::path sourceDir();

}  // namespace brenvo::test
