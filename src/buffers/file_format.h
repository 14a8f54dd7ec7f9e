#pragma once
// The data file formats and how a file name or a word picks one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace brenvo::buffers {

enum class FileFormat { Bin, Hex, Srec, Jedec };

// "bin", "hex", "srec" (also "s19", "s28", "s37", "mot"), "jed"; any case.
std::optional<FileFormat> formatFromName(std::string_view name);
// From the extension: .bin, .hex/.ihx, .s19/.s28/.s37/.srec/.mot, .jed.
std::optional<FileFormat> formatFromPath(const std::filesystem::path& path);
const char* formatName(FileFormat format);
// "BIN", "Intel HEX", "S-record", "JEDEC": how the log names a format.
const char* formatTitle(FileFormat format);

// What a file's first bytes say it is: Intel HEX when its first record line
// starts with ':', S-record when it starts with 'S' and a digit, JEDEC when it
// starts with STX or its first field line with '*'; BIN for anything else.
// A UTF-8 byte-order mark and blank lines before the first record are passed over.
FileFormat formatFromContent(std::span<const uint8_t> bytes);

// The format of a file to read: from the extension when it names one,
// otherwise from the content.
struct ChosenFormat {
    FileFormat format;
    bool byContent;  // the extension named no format
};
ChosenFormat chooseFormat(const std::filesystem::path& path, std::span<const uint8_t> bytes);
// The S-record address width a name asks for (2 for s19, 3 for s28, 4 for
// s37), 0 when the writer should pick.
int srecAddressBytesFromName(std::string_view name);

}  // namespace brenvo::buffers
