/*
 * Works out the program's folders at run time. Environment variables take precedence; otherwise
 * the executable's own location decides between a build tree and an installed prefix.
 * programFolder and libraryFolder share that test. userFolder follows its environment chain and
 * creates the folder the first time it is missing.
 */
#include "common/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace brenvo {
namespace fs = std::filesystem;

namespace {
fs::path fromEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? fs::path(v) : fs::path();
}

// An installed program lives in <prefix>/bin with its data in
// <prefix>/share/brenvo; a build tree keeps everything beside the executable.
bool installedLayout(const fs::path& exeDir) {
    std::error_code ec;
    return exeDir.filename() == "bin" && fs::is_directory(exeDir.parent_path() / "share/brenvo", ec) &&
           !fs::exists(exeDir / "infoICD.so", ec);
}
}  // namespace

fs::path executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // If /proc/self/exe cannot be read, the current directory is used instead.
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path programFolder() {
    if (auto p = fromEnv("BRENVO_PROGRAM_DIR"); !p.empty()) return p;
    fs::path exeDir = executableFolder();
    return installedLayout(exeDir) ? exeDir.parent_path() / "share/brenvo" : exeDir;
}

fs::path libraryFolder() {
    if (auto p = fromEnv("BRENVO_PROGRAM_DIR"); !p.empty()) return p;
    fs::path exeDir = executableFolder();
    return installedLayout(exeDir) ? exeDir.parent_path() / "lib/brenvo" : exeDir;
}

fs::path userFolder() {
    fs::path p = fromEnv("BRENVO_HOME");
    if (p.empty()) {
        fs::path xdg = fromEnv("XDG_DATA_HOME");
        // If HOME is unset as well, the path becomes relative, giving .local/share/brenvo under
        // the current directory.
        if (xdg.empty()) xdg = fromEnv("HOME") / ".local/share";
        p = xdg / "brenvo";
    }
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        // Errors from both calls are ignored, and the path is returned whether or not it now
        // exists.
        fs::create_directories(p, ec);
        ::chmod(p.c_str(), 0700);
    }
    return p;
}

}  // namespace brenvo
