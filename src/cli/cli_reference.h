#pragma once
// The man page's command section and the shell completions, written from the
// command line's own definitions so they always list what the program takes.
#include <ostream>
#include <string_view>

#include <CLI/CLI.hpp>

namespace brenvo::cli {

// kind: "man" (roff for the COMMANDS section), "bash" or "zsh". False for another kind.
bool writeCliReference(const CLI::App& app, std::string_view kind, std::ostream& out);

}  // namespace brenvo::cli
