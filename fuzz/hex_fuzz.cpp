// Intel HEX: any text parses or fails cleanly; any bytes written at any
// address read back to the same bytes at the same address.
#include <string_view>
#include <vector>

#include "buffers/hex_format.h"
#include "fuzz_common.h"

using namespace brenvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::WindowSink sink;
    buffers::hex::ReadStats stats;
    // A successful parse must have counted at least one data record.
    if (!buffers::hex::read(text, sink, &stats)) fuzz::check(stats.dataRecords > 0, "data records counted");

    if (size >= 4) {
        // The first four bytes are a big-endian address and the rest is the payload. The address
        // is clamped so the last byte stays within 32 bits: for 16 bytes at 0xFFFFFFF8 it becomes
        // 0xFFFFFFF0.
        uint32_t address = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
        const size_t n = size - 4;
        if (uint64_t(address) + n > 0x100000000ull) address = uint32_t(0x100000000ull - n);
        buffers::StringOutput out;
        {
            // The writer lives in its own scope so it is gone before out.text is read.
            buffers::hex::Writer w(out);
            w.data(address, std::span<const uint8_t>(data + 4, n));
            w.end();
        }
        std::vector<uint8_t> back(n, 0);
        fuzz::ExactSink exact(back.data(), n, address);
        const auto f = buffers::hex::read(out.text, exact);
        // An empty payload must make the read fail; any other must succeed.
        fuzz::check(n == 0 ? f.has_value() : !f.has_value(), "own output reads back");
        fuzz::check(n == 0 || std::memcmp(back.data(), data + 4, n) == 0, "same bytes");
    }
    return 0;
}
