// UpdateD.Dat is checked whole: any damage is found before a byte of it is
// sent.
#include <functional>

#include <gtest/gtest.h>

#include "maintenance/update_file.h"
#include "update_image.h"

using namespace brenvo;
using test::updateFile;
namespace boot = link::boot;

namespace {

// updateFile(3) builds three sealed pages at the builder's default version 269, so a clean parse
// must give both numbers back.
TEST(UpdateFile, AGoodFileGivesItsVersionAndRecords) {
    auto f = updateFile(3);
    auto loaded = maintenance::parseUpdateFile(f, 1);
    // The result is a variant: an UpdateImage on success, otherwise a std::string with the reason,
    // which is streamed here so a failure shows why.
    ASSERT_TRUE(std::holds_alternative<maintenance::UpdateImage>(loaded)) << std::get<std::string>(loaded);
    const auto& img = std::get<maintenance::UpdateImage>(loaded);
    EXPECT_EQ(img.version, 269);
    EXPECT_EQ(img.pages, 3u);
    // The builder fills byte k of page i with i + 3k, so byte 0 of record 2 is 2; a match shows
    // that records are indexed in file order.
    EXPECT_EQ(img.record(2)[0], uint8_t(2));
    EXPECT_EQ(img.record(2).size(), boot::kRecordSize);
}

// Each case damages a fresh four-page file and expects the reason to contain a phrase. A count of
// 1169 without resizing must be caught by the page limit, because the phrase wanted is "more
// pages" and not the size mismatch. A count of 3 leaves the check value intact, since that value
// covers only bytes after the header, so only the length rule can find it.
TEST(UpdateFile, DamageOfEveryKindIsRefused) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* says;
    } cases[] = {
        {"header cut", [](auto& f) { f.resize(10); }, "shorter than its header"},
        {"other kind", [](auto& f) { le::put32(f, 0, 0xF04C010D); }, "not a VexloD firmware"},
        {"no pages",
         [](auto& f) {
             // The file is cut to the header with a zero count, and the check is resealed over the
             // now empty body, so the empty page list is the only fault left.
             f.resize(boot::file::kHeaderSize);
             le::put32(f, boot::file::PageCount, 0);
             test::sealFile(f);
         },
         "holds no firmware pages"},
        {"more pages than the area", [](auto& f) { le::put32(f, boot::file::PageCount, 1169); }, "more pages"},
        {"cut short", [](auto& f) { f.pop_back(); }, "does not match its page count"},
        {"a byte too many", [](auto& f) { f.push_back(0); }, "does not match its page count"},
        {"count says fewer", [](auto& f) { le::put32(f, boot::file::PageCount, 3); }, "does not match its page count"},
        {"a page byte changed", [](auto& f) { f[boot::file::kHeaderSize + 300] ^= 1; }, "check value does not match"},
        // The file's own check value sealed again: only the record's check finds these.
        {"record byte changed",
         [](auto& f) {
             // Byte 7 of record 2 flips and the file check is resealed, so the file-level check
             // passes and record 2's own check value must catch the change.
             test::recordOf(f, 2)[7] ^= 1;
             test::sealFile(f);
         },
         "page record 2 is damaged"},
        {"record out of place",
         [](auto& f) {
             auto r = test::recordOf(f, 1);
             // updateFile places record i at address i*256, so address 0 in record 1 is out of
             // place; resealing both the record and the file leaves this the only fault.
             le::put32(r, boot::record::Address, 0);
             test::sealRecord(r);
             test::sealFile(f);
         },
         "page record 1 is damaged"},
        {"record of another version",
         [](auto& f) {
             auto r = test::recordOf(f, 3);
             // 268 differs from the file's version 269, while both check values are resealed.
             le::put16(r, boot::record::Version, 268);
             test::sealRecord(r);
             test::sealFile(f);
         },
         "page record 3 is damaged"},
        {"record without its mark",
         [](auto& f) {
             auto r = test::recordOf(f, 0);
             // A zero mark with valid record and file checks must still be refused.
             le::put32(r, boot::record::Mark, 0);
             test::sealRecord(r);
             test::sealFile(f);
         },
         "page record 0 is damaged"},
    };
    for (const auto& c : cases) {
        auto f = updateFile(4);
        c.damage(f);
        auto loaded = maintenance::parseUpdateFile(f, 1);
        // ASSERT stops at the first case that wrongly parses, so the get<std::string> below never
        // meets an UpdateImage.
        ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << c.what;
        EXPECT_NE(std::get<std::string>(loaded).find(c.says), std::string::npos)
            << c.what << ": " << std::get<std::string>(loaded);
    }
}

TEST(UpdateFile, VersionTextsOfTheDialog) {
    // 269 is 0x010D, and its bytes 1 and 13 appear as "1.13"; 0x0105 shows as "1.05", with the low
    // byte padded to two digits.
    EXPECT_EQ(maintenance::versionText(0, 269), "V .1.13");
    EXPECT_EQ(maintenance::versionText(2, 0x0105), "V 2.1.05");
    EXPECT_EQ(maintenance::versionText(0, 0), "V 00.0.00");
}

}  // namespace
