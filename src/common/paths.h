#pragma once
// Where the program finds its read-only data (the program folder) and where it
// keeps what it writes (the user folder).
#include <filesystem>

namespace brenvo {

// Folder of the running executable.
std::filesystem::path executableFolder();

// Read-only program data: $BRENVO_PROGRAM_DIR when set; the executable's
// folder in a build tree; <prefix>/share/brenvo for an installed program.
std::filesystem::path programFolder();

// Folder of the catalogue library and other loadable modules: the same as the
// program folder in a build tree, <prefix>/lib/brenvo when installed.
std::filesystem::path libraryFolder();

// Settings, user lists, Temp/, UserData/, logs: $BRENVO_HOME, else
// $XDG_DATA_HOME/brenvo, else ~/.local/share/brenvo. Created (mode 0700) on
// first use.
std::filesystem::path userFolder();

}  // namespace brenvo
