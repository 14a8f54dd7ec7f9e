// Algorithm files: check value, packing, loading and every refusal.
#include <fstream>

#include <gtest/gtest.h>

#include "common/le.h"
#include "link/algo_image.h"
#include "temp_home.h"

using namespace brenvo;
using namespace brenvo::link;

namespace {

// Each 16-bit value is appended low byte first.
std::vector<uint8_t> words(std::initializer_list<uint16_t> ws) {
    std::vector<uint8_t> b;
    for (uint16_t w : ws) b.push_back(uint8_t(w)), b.push_back(uint8_t(w >> 8));
    return b;
}

// The temporary stream is closed at the end of its statement, so the file is complete before the
// path is returned.
std::filesystem::path writeFile(const test::TempDir& d, const std::string& name, const std::vector<uint8_t>& bytes) {
    auto p = d.path() / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

TEST(AlgoImage, CheckValueOf123456789) {
    const std::string s = "123456789";
    EXPECT_EQ(algoCheckValue({reinterpret_cast<const uint8_t*>(s.data()), s.size()}), 0x340BC6D9u);
}

TEST(AlgoImage, Unpack) {
    struct Case {
        std::vector<uint8_t> packed;
        size_t expected;
        bool ok;
        std::vector<uint8_t> image;
    };
    // Judging by the cases, a packed image is a series of little-endian words in which a zero word
    // is followed by a count of zero words. The first case gives 0x1234 and then three zero words,
    // 8 bytes in all. A count of zero adds nothing, and an odd expected length keeps only the low
    // byte of the last word. A zero word with no count, a run past the expected length, too few or
    // too many words, and an odd packed length are all refused.
    const Case cases[] = {
        {words({0x1234, 0x0000, 0x0003}), 8, true, words({0x1234, 0, 0, 0})},
        {words({0x0000, 0x0000, 0x5678}), 2, true, words({0x5678})},  // a zero count stands for nothing
        {words({0x1234}), 1, true, {0x34}},                           // odd length ends in half a word
        {words({0x1234, 0x0000}), 2, false, {}},                      // zero word without its count
        {words({0x0000, 0xFFFF}), 8, false, {}},                      // run beyond the header's length
        {words({0x1234}), 4, false, {}},                              // short of the header's length
        {{0x12, 0x34, 0x56}, 3, false, {}},                           // odd packed length
        {words({0x1234, 0x5678}), 2, false, {}},                      // more words than the length
    };
    for (const auto& c : cases) {
        auto r = unpackImage(c.packed, c.expected);
        EXPECT_EQ(r.ok, c.ok) << "case with " << c.packed.size() << " packed bytes, expected " << c.expected;
        if (c.ok) {
            EXPECT_EQ(r.image, c.image);
        }
    }
    // An expected length past kAlgoMaxUnpacked makes the unpack fail.
    EXPECT_FALSE(unpackImage(words({0, 1}), kAlgoMaxUnpacked + 2).ok);
}

TEST(AlgoImage, PackRoundTrip) {
    // 140001 bytes, nearly all zero: about 70000 zero words in a row, more than one 16-bit count
    // can hold, so the packer has to split the run, and the odd length ends in half a word.
    std::vector<uint8_t> img(70000 * 2 + 1, 0);  // a zero run longer than one count word
    img[0] = 1, img[5] = 7, img[img.size() - 1] = 9;
    auto packed = packImage(img);
    // Under 32 packed bytes shows the zeros went out as word/count pairs and not word by word.
    EXPECT_LT(packed.size(), 32u);
    auto r = unpackImage(packed, img.size());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image, img);
}

TEST(AlgoImage, LoadAcceptsAGoodFileAndKeepsItsHeader) {
    test::TempDir d;
    std::vector<uint8_t> img(1000, 0xA5);
    auto p = writeFile(d, "D7_X.alg", makeAlgorithmFile(img, "Test algorithm"));
    auto r = loadAlgorithmFile(p, 1);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.image->image, img);
    EXPECT_EQ(r.image->header.title(), "Test algorithm");
    // Each load has its own buffer.
    auto r2 = loadAlgorithmFile(p, 1);
    EXPECT_NE(r.image.get(), r2.image.get());
}

TEST(AlgoImage, LoadRefusals) {
    test::TempDir d;
    std::vector<uint8_t> img(600, 0x5A);
    auto good = makeAlgorithmFile(img, "t");
    // withFormat copies the good file and overwrites its first little-endian word, the format.
    auto withFormat = [&](uint32_t f) {
        auto b = good;
        le::put32(b, 0, f);
        return b;
    };
    // Flipping one bit of the last byte keeps the header intact, so only the check fails.
    auto damaged = good;
    damaged.back() ^= 1;
    // The word at offset 4 is made to claim 602 bytes against a 600-byte image.
    auto lying = good;
    le::put32(lying, 4, 602);
    // The format word here is zero, which would be BadFormat, yet TooBig is expected, so the size
    // is checked before the format.
    std::vector<uint8_t> tooBig(kAlgoHeaderSize + kAlgoMaxPacked + 1, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        AlgoLoadStatus status;
        const char* message;
    };
    // Together with the two accepted files below, these cases show the accepted formats run from
    // 0x4D000000 through 0x4D00FFFF and nothing outside that range.
    const Case cases[] = {
        {"format low", withFormat(0x4CFFFFFF), AlgoLoadStatus::BadFormat, " Algorithm file error!"},
        {"format high", withFormat(0x4D010000), AlgoLoadStatus::BadFormat, " Algorithm file error!"},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 100), AlgoLoadStatus::BadFormat,
         " Algorithm file error!"},
        {"damaged", damaged, AlgoLoadStatus::BadCheck, " Algorithm file  Check CRC  error!"},
        {"length lies", lying, AlgoLoadStatus::BadFormat, " Algorithm file error!"},
        {"too big", tooBig, AlgoLoadStatus::TooBig, " Algorithm file too big!"},
    };
    for (const auto& c : cases) {
        auto r = loadAlgorithmFile(writeFile(d, c.name, c.bytes), 1);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_FALSE(r.image) << c.name;
    }
    EXPECT_TRUE(loadAlgorithmFile(writeFile(d, "min", withFormat(0x4D000000)), 1).ok());
    EXPECT_TRUE(loadAlgorithmFile(writeFile(d, "max", withFormat(0x4D00FFFF)), 1).ok());
    // A missing file is the one refusal that reports no message.
    auto missing = loadAlgorithmFile(d.path() / "none.alg", 1);
    EXPECT_EQ(missing.status, AlgoLoadStatus::Missing);
    EXPECT_TRUE(missing.message.empty());
}

TEST(AlgoImage, LargestPackedSizeIsAccepted) {
    test::TempDir d;
    // Incompressible words fill exactly 0x50000 packed bytes.
    std::vector<uint8_t> img(kAlgoMaxPacked, 0x11);
    auto file = makeAlgorithmFile(img, "big");
    ASSERT_EQ(file.size(), kAlgoHeaderSize + kAlgoMaxPacked);
    EXPECT_TRUE(loadAlgorithmFile(writeFile(d, "big.alg", file), 1).ok());
}

TEST(AlgoImage, HeaderOnSelection) {
    test::TempDir d;
    auto missing = readHeaderForSelection(d.path() / "none.alg");
    EXPECT_FALSE(missing.present);
    // With no file, present is false and the title shown is the fixed "Building!".
    EXPECT_EQ(missing.title, "Building!");
    auto bad = makeAlgorithmFile(std::vector<uint8_t>(10, 1), "t");
    le::put32(bad, 0, 0x12345678);
    auto b = readHeaderForSelection(writeFile(d, "bad", bad));
    EXPECT_FALSE(b.present);
    // With a bad format, the header is returned zeroed, not as read.
    EXPECT_EQ(b.header.format(), 0u);
    auto g = readHeaderForSelection(writeFile(d, "good", makeAlgorithmFile(std::vector<uint8_t>(10, 1), "Title")));
    EXPECT_TRUE(g.present);
    EXPECT_EQ(g.title, "Title");
}

}  // namespace
