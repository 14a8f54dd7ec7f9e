/*
 * Makes a uniquely named folder under the parent with mkdtemp and deletes it, with its contents,
 * in the destructor. On failure path_ stays empty and error_ holds the parent and the errno text.
 */
#include "cli/private_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenvo::cli {

PrivateFolder::PrivateFolder(const std::filesystem::path& parent) {
    std::error_code ec;
    // The error is ignored here: if the parent is still missing, mkdtemp fails below and reports
    // it.
    std::filesystem::create_directories(parent, ec);
    std::string name = (parent / ("cli-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(name.data())) {
        error_ = parent.string() + ": " + std::strerror(errno);
        return;
    }
    path_ = name;
}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace brenvo::cli
