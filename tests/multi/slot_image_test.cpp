// A slot's image copy: whole, equal to its source as it was when copying
// began, or not there at all.
#include <filesystem>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "multi/slot_image.h"
#include "temp_home.h"

using namespace brenvo;
using brenvo::test::TempDir;

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + seed + (i >> 16));
    return v;
}

TEST(SlotImage, CopiesEveryAreaWholeIncludingALastPartialChunk) {
    TempDir d;
    auto code = pattern(multi::kCopyChunk * 2 + 123, 1), data = pattern(300, 2), third = pattern(64, 3);
    std::vector<uint8_t> config(256, 0x5A), marks(code.size() / 4, 0x33);
    engine::AreaSpans src;
    src.code = code, src.data = data, src.third = third, src.config = config, src.codeMarks = marks;
    multi::SlotImage img;
    std::vector<uint64_t> steps;
    ASSERT_TRUE(img.copyFrom(src, d.path(), 1, [&](uint64_t done, uint64_t) { steps.push_back(done); }));
    ASSERT_TRUE(img.ready());
    auto s = img.spans();
    EXPECT_TRUE(std::equal(code.begin(), code.end(), s.code.begin(), s.code.end()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), s.data.begin(), s.data.end()));
    EXPECT_TRUE(std::equal(third.begin(), third.end(), s.third.begin(), s.third.end()));
    EXPECT_TRUE(std::equal(config.begin(), config.end(), s.config.begin(), s.config.end()));
    // The marks are the slot's own, not shared with the source.
    ASSERT_EQ(s.codeMarks.size(), marks.size());
    EXPECT_NE(s.codeMarks.data(), marks.data());
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), code.size() + data.size() + third.size());
    // The copy lives in a file of its own, named after the slot's mirror.
    ASSERT_FALSE(img.files()[0].empty());
    EXPECT_EQ(std::filesystem::file_size(img.files()[0]), code.size());
    EXPECT_EQ(img.files()[0].filename().string().rfind("Flash2", 0), 0u);
    // A slot's writes stay in its copy.
    s.code[5] ^= 0xFF;
    EXPECT_EQ(code[5], pattern(10, 1)[5]);
}

TEST(SlotImage, AChangeToTheSourceDuringTheCopyIsCaughtAndLeavesNoImage) {
    TempDir d;
    auto code = pattern(multi::kCopyChunk * 3, 9);
    std::vector<uint8_t> config(256);
    engine::AreaSpans src;
    src.code = code, src.config = config;
    multi::SlotImage img;
    bool changed = false;
    // After the first chunk, a byte the copy has not reached yet changes.
    auto st = img.copyFrom(src, d.path(), 2, [&](uint64_t, uint64_t) {
        if (!changed) code[multi::kCopyChunk * 2 + 1] ^= 0x01;
        changed = true;
    });
    EXPECT_FALSE(st);
    EXPECT_NE(st.text().find("does not match"), std::string::npos) << st.text();
    EXPECT_FALSE(img.ready());
    EXPECT_TRUE(img.spans().code.empty());
    EXPECT_TRUE(std::filesystem::is_empty(d.path()));
}

TEST(SlotImage, AFolderThatCannotTakeTheCopySaysSo) {
    TempDir d;
    auto code = pattern(1000, 4);
    std::vector<uint8_t> config(256);
    engine::AreaSpans src;
    src.code = code, src.config = config;
    multi::SlotImage img;
    auto st = img.copyFrom(src, d.path() / "missing", 0);
    EXPECT_FALSE(st);
    EXPECT_NE(st.text().find("A serious error occurred while creating the temporary file."), std::string::npos);
    EXPECT_FALSE(img.ready());
}

}  // namespace
