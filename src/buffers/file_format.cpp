/*
 * Maps format words, file extensions and file contents to one of four data file formats, and gives
 * each format a short name and a display title. formatFromName, formatFromPath and
 * srecAddressBytesFromName all look words up in one shared table, case-insensitively.
 * formatFromContent scans the text line by line until a line looks like a record. chooseFormat
 * trusts the extension first and reads the content only when the extension names no format.
 */
#include "buffers/file_format.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/text.h"

namespace brenvo::buffers {

namespace {

struct Name {
    const char* word;
    FileFormat format;
    // S-record address width in bytes that the word asks for; 0 when the word fixes none.
    int srecBytes;
};
// Several words map to the same format, for example "IHX" and "IHEX" both give Hex.
constexpr std::array<Name, 11> kNames{{
    {"BIN", FileFormat::Bin, 0},
    {"HEX", FileFormat::Hex, 0},
    {"IHX", FileFormat::Hex, 0},
    {"IHEX", FileFormat::Hex, 0},
    {"SREC", FileFormat::Srec, 0},
    {"MOT", FileFormat::Srec, 0},
    {"S19", FileFormat::Srec, 2},
    {"S28", FileFormat::Srec, 3},
    {"S37", FileFormat::Srec, 4},
    {"JED", FileFormat::Jedec, 0},
    {"JEDEC", FileFormat::Jedec, 0},
}};

// Upper-cases the word before comparing, so "s19", "S19" and "S19" all match one entry; returns
// nullptr when nothing matches.
const Name* find(std::string_view word) {
    const std::string up = toUpper(word);
    for (const auto& n : kNames)
        if (up == n.word) return &n;
    return nullptr;
}

std::string extensionWord(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // extension() keeps the leading dot, so "fw.s28" gives ".s28" and then "s28"; a path without
    // an extension gives an empty word, which matches no entry.
    return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

std::optional<FileFormat> formatFromName(std::string_view name) {
    const Name* n = find(name);
    if (!n) return std::nullopt;
    return n->format;
}

std::optional<FileFormat> formatFromPath(const std::filesystem::path& path) {
    return formatFromName(extensionWord(path));
}

const char* formatName(FileFormat format) {
    switch (format) {
    case FileFormat::Bin: return "bin";
    case FileFormat::Hex: return "hex";
    case FileFormat::Srec: return "srec";
    case FileFormat::Jedec: return "jed";
    }
    return "?";
}

const char* formatTitle(FileFormat format) {
    switch (format) {
    case FileFormat::Bin: return "BIN";
    case FileFormat::Hex: return "Intel HEX";
    case FileFormat::Srec: return "S-record";
    case FileFormat::Jedec: return "JEDEC";
    }
    return "?";
}

FileFormat formatFromContent(std::span<const uint8_t> bytes) {
    constexpr uint8_t kStx = 0x02;
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::string_view t(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (t.starts_with(kBom)) t.remove_prefix(kBom.size());
    if (!t.empty() && uint8_t(t[0]) == kStx) return FileFormat::Jedec;
    // The first line that looks like a record or a JEDEC field decides. Text
    // lines before it (a comment, a JEDEC design header) are passed over; a
    // byte that text does not hold makes the file a binary image.
    constexpr size_t kLookAt = 65536;
    size_t at = 0;
    // Only lines that start within the first 64 KiB are looked at; a file with no record line
    // there counts as BIN.
    while (at < t.size() && at < kLookAt) {
        const size_t eol = std::min(t.find('\n', at), t.size());
        std::string_view line = t.substr(at, eol - at);
        at = eol + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        for (char c : line)
            if (uint8_t(c) < 0x20 && c != '\t') return FileFormat::Bin;
        if (line.empty()) continue;
        // Example: "; note\r\n:10000000..." skips the comment line and returns Hex on the second
        // line.
        if (line[0] == ':' && line.size() >= 11) return FileFormat::Hex;
        if (line[0] == 'S' && line.size() >= 4 && line[1] >= '0' && line[1] <= '9') return FileFormat::Srec;
        if (line[0] == '*') return FileFormat::Jedec;
    }
    return FileFormat::Bin;
}

ChosenFormat chooseFormat(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // A recognised extension wins outright; the content is not examined then.
    if (auto f = formatFromPath(path)) return {*f, false};
    return {formatFromContent(bytes), true};
}

int srecAddressBytesFromName(std::string_view name) {
    const Name* n = find(name);
    // "s28" gives 3; a format word without a width, or an unknown word, gives 0.
    return n ? n->srecBytes : 0;
}

}  // namespace brenvo::buffers
