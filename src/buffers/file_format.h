#pragma once
// The data file formats and how a file name or a word picks one.
#include <filesystem>
#include <optional>
#include <string_view>

namespace brenvo::buffers {

enum class FileFormat { Bin, Hex, Srec, Jedec };

// "bin", "hex", "srec" (also "s19", "s28", "s37", "mot"), "jed"; any case.
std::optional<FileFormat> formatFromName(std::string_view name);
// From the extension: .bin, .hex/.ihx, .s19/.s28/.s37/.srec/.mot, .jed.
std::optional<FileFormat> formatFromPath(const std::filesystem::path& path);
const char* formatName(FileFormat format);
// The S-record address width a name asks for (2 for s19, 3 for s28, 4 for
// s37), 0 when the writer should pick.
int srecAddressBytesFromName(std::string_view name);

}  // namespace brenvo::buffers
