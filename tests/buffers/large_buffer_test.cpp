// A chip of 512 MiB: selected, filled and summed with the memory of one copy
// of its image. The mirror file is the buffer, so the image lives in the page
// cache once and the process holds no anonymous copy of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/paths.h"
#include "buffers/buffer_set.h"
#include "buffers/checksum.h"

namespace brenvo::buffers {
namespace {

constexpr size_t kMiB = size_t(1) << 20;

// A field of /proc/self/status, in bytes.
size_t statusBytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return size_t(std::strtoull(line.c_str() + field.size() + 1, nullptr, 10)) * 1024;
    return 0;
}

TEST(LargeBuffer, HalfAGibibyteCodeAreaCostsOneCopy) {
    constexpr uint32_t size = 512 * kMiB;
    catalog::ChipRecord chip;
    chip.protocol = 2;
    chip.codeSize = size;

    BufferSet set{brenvo::userFolder() / "Temp"};
    ASSERT_FALSE(set.allocateForChip(chip));
    EXPECT_EQ(set.checksum(), uint32_t(0xFFull * size));

    ASSERT_FALSE(set.fill({BufferKind::Code, 0, size - 1, int(FillMode::FourBytes), 0x04030201, {}}));
    // 1+2+3+4 per group of four bytes.
    EXPECT_EQ(set.checksum(), uint32_t(10ull * (size / 4)));
    EXPECT_EQ(set.recomputeChecksum(), uint32_t(10ull * (size / 4)));
    EXPECT_EQ(std::filesystem::file_size(set.mirrorPath(BufferKind::Code)), size);

    // The image is resident once, as pages of the mirror file; the process's
    // own (anonymous) memory stays small, marks included. A second copy would
    // add the whole size; the bounds leave room for a sanitizer's shadow
    // memory (an eighth of what it watches) and nothing like that.
    const size_t anon = statusBytes("RssAnon");
    const size_t rss = statusBytes("VmRSS");
    RecordProperty("RssAnonMiB", int(anon / kMiB));
    RecordProperty("VmRSSMiB", int(rss / kMiB));
    EXPECT_LT(anon, size / 4);
    EXPECT_LT(rss, size + size / 4);
}

}  // namespace
}  // namespace brenvo::buffers
