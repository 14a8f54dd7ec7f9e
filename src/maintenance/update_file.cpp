/*
 * Checks a firmware update file whole and turns it into an UpdateImage, or into a sentence in the
 * chosen language saying why it was refused. loadUpdateFile reads the file from disk under a size
 * cap and hands the bytes to parseUpdateFile. parseUpdateFile tests the header, the exact length
 * and the overall check value, then every page record, and stops at the first fault. versionText
 * formats a version word for display.
 */
#include "maintenance/update_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "common/crc32.h"
#include "common/le.h"
#include "link/boot_loader.h"

namespace brenvo::maintenance {

namespace boot = link::boot;

namespace {

// The two wordings of one refusal; say picks zh for language 0 and en for any other value.
struct Why {
    const char* zh;
    const char* en;
};
std::string say(const Why& w, int language) { return language == 0 ? w.zh : w.en; }

constexpr Why kShort{"文件短于文件头", "the file is shorter than its header"};
constexpr Why kKind{"文件不是 VexloD 的固件", "the file is not a VexloD firmware image"};
constexpr Why kNoPages{"文件中没有固件页", "the file holds no firmware pages"};
constexpr Why kTooMany{"页数超出固件区", "more pages than the firmware area holds"};
constexpr Why kSize{"文件长度与页数不符", "the file's length does not match its page count"};
constexpr Why kCheck{"文件校验值不符", "the file's check value does not match"};
constexpr Why kRecord{"第 {} 页记录损坏", "page record {} is damaged"};

}  // namespace

// Record i of the image, counted from 0; i must be below pages, or the subspan runs past the
// records.
std::span<const uint8_t> UpdateImage::record(uint32_t i) const {
    return std::span<const uint8_t>(records).subspan(size_t(i) * boot::kRecordSize, boot::kRecordSize);
}

UpdateLoad parseUpdateFile(std::span<const uint8_t> b, int language) {
    if (b.size() < boot::file::kHeaderSize) return say(kShort, language);
    const uint32_t kind = le::get32(b, boot::file::Kind);
    if (kind != boot::file::kKindVexloD) return say(kKind, language);
    const uint32_t n = le::get32(b, boot::file::PageCount);
    // No pages would erase the programmer's firmware and commit nothing in
    // its place.
    if (n == 0) return say(kNoPages, language);
    if (n > boot::kMaxPages) return say(kTooMany, language);
    // The length must be exact: the header plus n whole records. A truncated or padded file fails
    // here, before any record is read.
    if (b.size() != boot::file::kHeaderSize + size_t(n) * boot::kRecordSize) return say(kSize, language);
    const auto body = b.subspan(boot::file::kHeaderSize);
    if (crc32Of(body) != le::get32(b, boot::file::Check)) return say(kCheck, language);
    // The low 16 bits of the kind word are the version, and every record must carry the same one.
    const uint16_t version = uint16_t(kind & 0xFFFF);
    for (uint32_t i = 0; i < n; ++i) {
        const auto r = body.subspan(size_t(i) * boot::kRecordSize, boot::kRecordSize);
        // Each record must carry the mark and an address equal to its index times the page size,
        // so record 2 sits two pages in. It must also carry the file's version and page count, and
        // a CRC-32 over its bytes before the Check field that equals that field.
        const bool good = le::get32(r, boot::record::Mark) == boot::record::kMark &&
                          le::get32(r, boot::record::Address) == i * boot::kPageSize &&
                          le::get16(r, boot::record::Version) == version &&
                          le::get32(r, boot::record::PageCount) == n &&
                          crc32Of(r.first(boot::record::Check)) == le::get32(r, boot::record::Check);
        // The index reported is 0-based and is formatted into the {} of the chosen wording.
        if (!good) return fmt::format(fmt::runtime(say(kRecord, language)), i);
    }
    UpdateImage img;
    img.version = version;
    img.pages = n;
    img.records.assign(body.begin(), body.end());
    return img;
}

UpdateLoad loadUpdateFile(const std::filesystem::path& file, int language) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return file.string() + ": " + ec.message();
    // Checked before allocating or reading, so an oversized file costs no memory.
    if (size > boot::file::kHeaderSize + boot::kMaxPages * boot::kRecordSize)
        return file.string() + ": " + say(kTooMany, language);
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
        return file.string() + ": " + std::strerror(errno);
    return parseUpdateFile(bytes, language);
}

std::string versionText(uint8_t hardwareRevision, uint16_t version) {
    const unsigned major = version >> 8, minor = version & 0xFF;
    if (major == 0 && minor == 0) return "V 00.0.00";
    // "%.d" prints nothing for 0.
    const std::string rev = hardwareRevision ? std::to_string(hardwareRevision) : std::string();
    return fmt::format("V {}.{:01d}.{:02d}", rev, major, minor);
}

}  // namespace brenvo::maintenance
