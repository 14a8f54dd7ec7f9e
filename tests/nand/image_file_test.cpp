// The spare-size check before an image with spare bytes is loaded.
#include <gtest/gtest.h>

#include "nand/image_file.h"

using brenvo::nand::mismatchedSpare;

TEST(ImageFile, SpareSizeMismatchIsTheOtherCommonSize) {
    constexpr uint64_t kPages = 1024 * 64;
    struct Case {
        uint16_t chipSpare;
        uint64_t fileSize;
        uint32_t told;
    } cases[] = {
        {64, kPages * (2048 + 128), 128},  // a 128-byte-spare image on a 64-byte part
        {128, kPages * (2048 + 64), 64},
        {64, kPages * (2048 + 64), 0},     // the chip's own layout
        {64, kPages * 2048, 0},            // some other size: not this question
        {224, kPages * (2048 + 64), 0},    // only 64 against 128 is asked about
    };
    for (const Case& c : cases)
        EXPECT_EQ(mismatchedSpare(c.fileSize, kPages, 2048, c.chipSpare), c.told) << c.chipSpare << " " << c.fileSize;
}
