/*
 * Builds well-formed update files for damage tests. The header holds a kind word (a fixed upper
 * half ORed with the 16-bit version), the page count and a CRC-32 of everything after the header.
 * One fixed-size record follows per page, each ending in its own CRC-32. After changing a record,
 * call sealRecord and then sealFile, in that order, because the file check also covers the record
 * checks.
 */
#pragma once
// Builds update files in the layout docs/device-protocol.md gives, so tests
// can damage them one field at a time.
#include <cstdint>
#include <vector>

#include "common/crc32.h"
#include "common/le.h"
#include "link/boot_loader.h"

namespace brenvo::test {

namespace boot = link::boot;

inline void sealRecord(std::span<uint8_t> r) {
    le::put32(r, boot::record::Check, crc32Of(r.first(boot::record::Check)));
}

inline void sealFile(std::vector<uint8_t>& f) {
    // The header lies outside this check, so changing PageCount or Kind leaves the check value
    // valid.
    le::put32(f, boot::file::Check, crc32Of(std::span<const uint8_t>(f).subspan(boot::file::kHeaderSize)));
}

inline std::span<uint8_t> recordOf(std::vector<uint8_t>& f, size_t i) {
    return std::span<uint8_t>(f).subspan(boot::file::kHeaderSize + i * boot::kRecordSize, boot::kRecordSize);
}

inline std::vector<uint8_t> updateFile(uint32_t pages, uint16_t version = 269) {
    std::vector<uint8_t> f(boot::file::kHeaderSize + pages * boot::kRecordSize, 0);
    le::put32(f, boot::file::Kind, 0xF04D0000u | version);
    le::put32(f, boot::file::PageCount, pages);
    for (uint32_t i = 0; i < pages; ++i) {
        auto r = recordOf(f, i);
        for (size_t k = 0; k < boot::kPageSize; ++k) r[k] = uint8_t(i + k * 3);
        le::put32(r, boot::record::Mark, boot::record::kMark);
        le::put32(r, boot::record::Address, i * 256);
        le::put16(r, boot::record::Version, version);
        le::put32(r, boot::record::PageCount, pages);
        sealRecord(r);
    }
    sealFile(f);
    return f;
}

}  // namespace brenvo::test
