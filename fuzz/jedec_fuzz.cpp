// JEDEC fuse maps: any text parses into a fuse map of any size or fails
// cleanly, never touching a fuse past the map; a map we write reads back
// whole with both checksums right.
#include <string_view>
#include <vector>

#include "buffers/jedec_format.h"
#include "fuzz_common.h"

using namespace brenvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t fuseCount = (size_t(data[0]) << 8 | data[1]) % 5000;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<uint8_t> fuses(fuseCount, 2);
    buffers::jedec::ReadInfo info;
    (void)buffers::jedec::read(text, fuses, &info);
    for (uint8_t f : fuses) fuzz::check(f <= 2, "fuses hold 0, 1 or what was there");

    // The input's bits as a fuse map.
    std::vector<uint8_t> map((size - 2) * 8 % 4000);
    for (size_t i = 0; i < map.size(); ++i) map[i] = (data[2 + i / 8] >> (i % 8)) & 1;
    buffers::StringOutput out;
    buffers::jedec::write(out, map, {"FUZZ", "fuzz", "2000-01-01 00:00", 20, 0, {}});
    std::vector<uint8_t> back(map.size(), 7);
    const auto f = buffers::jedec::read(out.text, back);
    fuzz::check(!f.has_value(), "own output reads back");
    fuzz::check(back == map, "same fuses");
    return 0;
}
