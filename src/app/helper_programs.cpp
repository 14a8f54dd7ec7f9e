/*
 * Finds desktop helper programs by walking a PATH-style list without a shell. Names are tried in
 * the order given, and each name is searched in every directory before the next name is tried, so
 * the earlier name wins even when a later one sits in an earlier directory.
 */
#include "app/helper_programs.h"

#include <unistd.h>

#include <cstdlib>

namespace brenvo::app {

std::filesystem::path findProgram(std::initializer_list<std::string_view> names, std::string_view searchPath) {
    for (std::string_view name : names) {
        size_t pos = 0;
        // The <= keeps an entry that ends the string; after the last entry pos passes the size and
        // the loop stops.
        while (pos <= searchPath.size()) {
            size_t end = searchPath.find(':', pos);
            if (end == std::string_view::npos) end = searchPath.size();
            std::string_view dir = searchPath.substr(pos, end - pos);
            pos = end + 1;
            // Empty and relative entries would find programs in the current folder.
            if (dir.empty() || dir.front() != '/') continue;
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            // X_OK alone also passes directories, so regular files are required as well.
            if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate))
                return candidate;
        }
    }
    return {};
}

std::filesystem::path findCalculator() {
    // With PATH unset, only the two standard system folders are searched.
    const char* path = std::getenv("PATH");
    return findProgram({"gnome-calculator", "kcalc", "kalk", "mate-calc", "galculator", "qalculate-gtk",
                        "qalculate-qt", "speedcrunch", "xcalc"},
                       path ? path : "/usr/bin:/bin");
}

}  // namespace brenvo::app
