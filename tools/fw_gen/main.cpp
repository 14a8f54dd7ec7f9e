// fw_gen: builds an UpdateD.Dat for the virtual programmer's boot loader.
//   fw_gen OUT [--version N] [--pages N] [--seed N]
// The pages hold made-up firmware bytes (a seeded pattern): the virtual
// programmer only checks each record and keeps the version it carries.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/le.h"
#include "link/boot_loader.h"

namespace boot = brenvo::link::boot;
namespace le = brenvo::le;

namespace {

// Takes decimal, or hex after 0x or 0X; the whole text must parse, so empty text or trailing
// characters fail.
bool number(const char* text, unsigned long& out) {
    const char* end = text + std::strlen(text);
    int base = 10;
    if (end - text > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2, base = 16;
    auto r = std::from_chars(text, end, out, base);
    return r.ec == std::errc() && r.ptr == end;
}

int usage() {
    std::fprintf(stderr, "usage: fw_gen OUT [--version N] [--pages N (1..%zu)] [--seed N]\n", boot::kMaxPages);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    unsigned long version = 269, pages = 64, seed = 1;
    // Options come in flag-value pairs; an unknown flag or a missing value ends with usage and
    // exit code 2, and a repeated flag overrides the earlier one.
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        unsigned long* to = std::strcmp(argv[i], "--version") == 0 ? &version
                            : std::strcmp(argv[i], "--pages") == 0 ? &pages
                            : std::strcmp(argv[i], "--seed") == 0  ? &seed
                                                                    : nullptr;
        if (!to || !number(argv[i + 1], *to)) return usage();
    }
    // The version must fit 16 bits because records store it with put16 and the file header puts it
    // in the low half of Kind.
    if (pages < 1 || pages > boot::kMaxPages || version > 0xFFFF) return usage();

    // A header followed by one record per page, all zeroed first.
    std::vector<uint8_t> file(boot::file::kHeaderSize + pages * boot::kRecordSize, 0);
    // The seed is cut to 32 bits; the same seed always yields the same page bytes.
    std::mt19937 g{static_cast<uint32_t>(seed)};
    for (unsigned long i = 0; i < pages; ++i) {
        std::span<uint8_t> r(file.data() + boot::file::kHeaderSize + i * boot::kRecordSize, boot::kRecordSize);
        for (size_t k = 0; k < boot::kPageSize; ++k) r[k] = uint8_t(g());
        le::put32(r, boot::record::Mark, boot::record::kMark);
        le::put32(r, boot::record::Address, uint32_t(i * boot::kPageSize));
        le::put16(r, boot::record::Version, uint16_t(version));
        le::put32(r, boot::record::PageCount, uint32_t(pages));
        // The CRC covers the record bytes before the Check offset, so it is written after the
        // other fields.
        le::put32(r, boot::record::Check, brenvo::crc32Of(r.first(boot::record::Check)));
    }
    // Keeps the high 16 bits of the kind constant and puts the version in the low 16.
    le::put32(file, boot::file::Kind, (boot::file::kKindVexloD & 0xFFFF0000u) | uint32_t(version));
    le::put32(file, boot::file::PageCount, uint32_t(pages));
    // The file check covers every record but not the header, so it is computed after all records
    // are filled.
    le::put32(file, boot::file::Check,
              brenvo::crc32Of(std::span<const uint8_t>(file).subspan(boot::file::kHeaderSize)));

    // Written to a .tmp file and renamed, so a failed write leaves only the .tmp behind, not a
    // partial OUT.
    const std::string out = argv[1], tmp = out + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size())) || !f.flush()) {
            std::fprintf(stderr, "fw_gen: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "fw_gen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
