#pragma once
// Desktop helper programs the Tools menu starts. They are run directly, never
// through a shell, and their menu items are hidden when none is installed.
#include <filesystem>
#include <string_view>

namespace brenvo::app {

// The first executable of `names` found in the colon-separated `searchPath`.
std::filesystem::path findProgram(std::initializer_list<std::string_view> names, std::string_view searchPath);

// The desktop calculator on $PATH; empty when there is none.
std::filesystem::path findCalculator();

}  // namespace brenvo::app
