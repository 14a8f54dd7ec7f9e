// Algorithm file names: the suffix rules row by row.
#include <gtest/gtest.h>

#include "link/algo_name.h"

using namespace brenvo;
using namespace brenvo::link;
using catalog::ChipRecord;

namespace {

// rec fills only the fields the suffix rules read; the rest keep ChipRecord's defaults.
ChipRecord rec(uint32_t protocol, uint8_t org = 0, uint32_t pkg = 0, uint32_t size = 0, uint32_t flags = 0) {
    ChipRecord r;
    r.protocol = protocol;
    r.organisation = org;
    r.package = pkg;
    r.codeSize = size;
    r.familyFlags = flags;
    return r;
}

TEST(AlgoName, SuffixRulesWhenByte53IsZero) {
    struct Case {
        ChipRecord r;
        const char* suffix;
    };
    // When byte 53 is zero, the suffix comes from protocol-specific rules. For protocol 9, a code
    // size of 0x80000 gives a leading 2 and any other size a 1, and the package picks the letter;
    // an unlisted package (7) gives an empty suffix, as does protocol 23, which has no rule here.
    const Case cases[] = {
        {rec(1, 0), "13"},          {rec(1, 1, 0, 0x4000), "12"}, {rec(1, 1, 0, 0x8000), "11"},
        {rec(1, 2), "14"},          {rec(2, 0, 0, 0, 2), "2A"},   {rec(2, 0, 0, 0, 1), "21"},
        {rec(2, 0xA0, 0, 0, 1), "69"}, {rec(2, 0xA0, 0, 0, 2), "68"}, {rec(2, 0xA0, 0, 0, 3), "67"},
        {rec(2, 0x80, 0, 0, 1), "2B"}, {rec(2, 0x80, 0, 0, 2), "1A"}, {rec(2, 0x80, 0, 0, 0), "11"},
        {rec(3, 0x23), "20"},       {rec(3, 0x22), "21"},         {rec(3, 0x21), "12"},
        {rec(15, 0x00), "13"},      {rec(15, 0x01), "12"},        {rec(3, 0x02), "11"},
        {rec(3, 0x03), "10"},       {rec(5, 0, 5), "76"},         {rec(5, 0, 4), "75"},
        {rec(6, 0x80, 5), "73"},    {rec(6, 0x80, 0), "71"},      {rec(6, 0, 5), "72"},
        {rec(6, 0, 0, 0x80000), "70"}, {rec(6, 0, 0, 0x40000), "71"},
        {rec(7, 0x10, 0, 0x10000), "31"}, {rec(7, 0x10, 0, 0x8000), "32"}, {rec(7, 0x10, 0, 0x4000), "33"},
        {rec(7, 0, 0, 0x10000), "41"},
        {rec(8, 2), "14"},          {rec(8, 3), "13"},            {rec(8, 4), "12"},
        {rec(8, 0), "11"},          {rec(8, 2, 5), "24"},         {rec(8, 3, 5), "23"},
        {rec(8, 4, 5), "22"},       {rec(8, 9, 5), "21"},
        {rec(9, 0, 0x28000000, 0x80000), "2A"}, {rec(9, 0, 0x28000000, 0x40000), "1A"},
        {rec(9, 0, 0xFD000000, 0x80000), "2B"}, {rec(9, 0, 0xFD000000, 0), "1B"},
        {rec(9, 0, 4, 0x80000), "2C"}, {rec(9, 0, 4, 0), "1C"},   {rec(9, 0, 7, 0), ""},
        {rec(10, 0x80), "42"},      {rec(10, 0, 0, 0x10000), "34"}, {rec(10, 0, 0, 0x8000), "35"},
        {rec(10, 0, 0, 0x2000), "36"},
        {rec(11, 0x10), "43"},      {rec(11, 0, 0, 2048), "3B"},  {rec(11, 0, 0, 1024), "3A"},
        {rec(13, 0, 5), "45"},      {rec(13, 0, 0), "44"},        {rec(14), "50"},
        {rec(16, 16, 5), "7E"},     {rec(16, 17), "7B"},          {rec(16, 18, 5), "7F"},
        {rec(16, 18), "7C"},        {rec(16, 0, 5), "7D"},        {rec(16, 0), "7A"},
        {rec(17, 1, 5), "92"},      {rec(17, 0x21, 3), "95"},     {rec(17, 1), "91"},
        {rec(17, 2, 5), "94"},      {rec(17, 2, 3), "96"},        {rec(17, 2), "93"},
        {rec(23), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(algorithmSuffix(c.r), c.suffix)
            << "protocol " << c.r.protocol << " org " << int(c.r.organisation) << " pkg " << c.r.package;
}

TEST(AlgoName, SuffixFromByte53) {
    auto r = rec(23);
    r.param53 = 0x2C;
    // A non-zero byte 53 is written in lowercase hex: 0x2C becomes "2c", and the AlgorithmSuffixR
    // option appends R.
    EXPECT_EQ(algorithmSuffix(r), "2c");
    r.options = catalog::opt::AlgorithmSuffixR;
    EXPECT_EQ(algorithmSuffix(r), "2cR");
    auto p29 = rec(29);
    p29.param53 = 0x11;
    // For protocol 29, the second argument 0x80 appends S to the same hex.
    EXPECT_EQ(algorithmSuffix(p29, 0x00), "11");
    EXPECT_EQ(algorithmSuffix(p29, 0x80), "11S");
    auto p33 = rec(33);
    p33.param53 = 0x1F;
    EXPECT_EQ(algorithmSuffix(p33, 0x81), "2S");
    auto emmc = rec(49);
    emmc.param53 = 1;
    // For protocol 49 the supply is appended as _33, _18 or _12, and variant 163 replaces it with
    // _SD whatever the supply.
    EXPECT_EQ(algorithmSuffix(emmc, 0, EmmcSupply::V33), "1_33");
    EXPECT_EQ(algorithmSuffix(emmc, 0, EmmcSupply::V18), "1_18");
    EXPECT_EQ(algorithmSuffix(emmc, 0, EmmcSupply::V12), "1_12");
    emmc.variant = 163;
    EXPECT_EQ(algorithmSuffix(emmc, 0, EmmcSupply::V18), "1_SD");
}

TEST(AlgoName, FileNames) {
    auto spi = rec(3, 0x22);
    // A file name is "D7_", a base name, the suffix and ".alg": protocol 3 with organisation 0x22
    // gives base SPI25F and suffix 21.
    EXPECT_EQ(algorithmFileName(spi), "D7_SPI25F21.alg");
    auto spi11 = rec(3, 0x02);
    EXPECT_EQ(algorithmFileName(spi11), "D7_SPI25F11.alg");
    // A protocol with no base name (64) gives no file name.
    EXPECT_FALSE(algorithmFileName(rec(64)));
    // Every entry of the base-name table must be non-null, non-empty and no longer than
    // kBaseNameMax.
    for (const char* n : algorithmBaseNames()) {
        ASSERT_NE(n, nullptr);
        EXPECT_LE(std::string(n).size(), kBaseNameMax);
        EXPECT_FALSE(std::string(n).empty());
    }
}

}  // namespace
