#include "buffers/file_format.h"

#include <array>
#include <string>

#include "common/text.h"

namespace brenvo::buffers {

namespace {

struct Name {
    const char* word;
    FileFormat format;
    int srecBytes;
};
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

const Name* find(std::string_view word) {
    const std::string up = toUpper(word);
    for (const auto& n : kNames)
        if (up == n.word) return &n;
    return nullptr;
}

std::string extensionWord(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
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

int srecAddressBytesFromName(std::string_view name) {
    const Name* n = find(name);
    return n ? n->srecBytes : 0;
}

}  // namespace brenvo::buffers
