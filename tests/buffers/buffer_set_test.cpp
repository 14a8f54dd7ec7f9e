/*
 * Tests BufferSet, which holds the code, data, user-row and configuration buffers of the selected
 * chip and mirrors the first three into files under a Temp folder. Each test selects a chip with
 * allocateForChip, then drives fills, swaps, edits and clears, and checks the buffer bytes, the
 * mirror files and the running checksum together. Calls report problems as an optional Failure,
 * and an empty one means success. Its English text is compared with the expected msg entry.
 */
#include "buffers/buffer_set.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "buffers/checksum.h"
#include "temp_home.h"

namespace brenvo::buffers {
namespace {

namespace fs = std::filesystem;
using catalog::ChipRecord;
using Bytes = std::vector<uint8_t>;

// Builds a Memory-class record with only sizes and protocol set. Protocol 2 is the default, so
// callers name a protocol only where captions or file handling differ.
ChipRecord chip(uint32_t codeSize, uint32_t dataSize = 0, uint32_t protocol = 2) {
    ChipRecord r;
    r.protocol = protocol;
    r.codeSize = codeSize;
    r.dataSize = dataSize;
    r.classWord = uint32_t(catalog::DeviceClass::Memory);
    return r;
}

ChipRecord withOrganisation(ChipRecord r, catalog::BufferOrganisation org) {
    // Keeps bits 0..23 of the options and puts the organisation value in bits 24..31, replacing
    // any organisation already there.
    r.options = (r.options & 0x00FFFFFFu) | uint32_t(org) << 24;
    return r;
}

Bytes fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes asBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Each test gets a user folder of its own, so mirror files never leak
// between tests run in one process.
class BufferSetTest : public testing::Test {
protected:
    // home_ is declared before set_, so its folder exists when set_ is built from it. The
    // environment variable is set only afterwards, in this body.
    BufferSetTest() {
        const char* old = std::getenv("BRENVO_HOME");
        if (old) oldHome_ = old;
        setenv("BRENVO_HOME", home_.path().c_str(), 1);
    }
    ~BufferSetTest() override { setenv("BRENVO_HOME", oldHome_.c_str(), 1); }

    // An empty Failure means the chip was accepted. On failure the fatal assertion returns only
    // from this helper, not from the test.
    void select(const ChipRecord& r) { ASSERT_FALSE(set_.allocateForChip(r).has_value()); }
    fs::path temp() const { return home_.path() / "Temp"; }

    test::TempDir home_;
    std::string oldHome_;
    BufferSet set_{home_.path() / "Temp"};
};

TEST_F(BufferSetTest, BlankImages) {
    using catalog::BufferOrganisation;
    // Each organisation and variant has its own blank image. Plain bytes and variant 0x81 are
    // 0xFF, and a fuse map is 0x01. Variants 0x83 and 0x84 put 0x3F or 0x0F in every odd byte, and
    // variant 0x93 zeroes every fourth byte.
    const struct {
        const char* what;
        BufferOrganisation org;
        uint8_t variant;
        uint32_t size;
        Bytes expected;
    } cases[] = {
        {"bytes", BufferOrganisation::Bytes, 0, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"words", BufferOrganisation::Words16, 0, 2, {0xFF, 0xFF}},
        {"fuse map", BufferOrganisation::FuseMap, 0, 3, {0x01, 0x01, 0x01}},
        {"14-bit words", BufferOrganisation::Words16, 0x83, 4, {0xFF, 0x3F, 0xFF, 0x3F}},
        // The rule stops at the code size instead of writing one byte past it.
        {"14-bit words, odd size", BufferOrganisation::Words16, 0x83, 5, {0xFF, 0x3F, 0xFF, 0x3F, 0xFF}},
        {"12-bit words", BufferOrganisation::Words16, 0x84, 4, {0xFF, 0x0F, 0xFF, 0x0F}},
        {"32-bit groups", BufferOrganisation::Bytes, 0x93, 8, {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00}},
        {"other variant", BufferOrganisation::Bytes, 0x81, 2, {0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        ChipRecord r = withOrganisation(chip(c.size), c.org);
        r.variant = c.variant;
        // Reselecting in the same fixture replaces the previous chip's buffers and mirror, so each
        // case starts fresh.
        select(r);
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), c.expected) << c.what;
        EXPECT_EQ(fileBytes(set_.mirrorPath(BufferKind::Code)), c.expected) << c.what;
    }
}

TEST_F(BufferSetTest, SizesFollowTheChip) {
    ChipRecord r = chip(1000, 0);
    r.thirdSize = 32;
    select(r);
    // The code buffer carries kSlack spare bytes past the chip size, but only the chip size counts
    // as valid.
    EXPECT_EQ(set_.buffer(BufferKind::Code).size(), 1000u + kSlack);
    EXPECT_EQ(set_.validLength(BufferKind::Code), 1000u);
    // No data memory: still a 64 KiB data buffer, all blank, but nothing valid.
    EXPECT_EQ(set_.buffer(BufferKind::Data).size(), kSlack);
    EXPECT_EQ(set_.validLength(BufferKind::Data), 0u);
    EXPECT_EQ(std::count(set_.buffer(BufferKind::Data).begin(), set_.buffer(BufferKind::Data).end(), 0xFF),
              ptrdiff_t(kSlack));
    EXPECT_EQ(set_.buffer(BufferKind::UserRow).size(), kUserRowSize);
    EXPECT_EQ(set_.validLength(BufferKind::UserRow), 32u);
    EXPECT_EQ(set_.buffer(BufferKind::Config).size(), kConfigSize);
    // Marks take two bits per buffer byte, four bytes to a mark byte: (1000 + kSlack) / 4.
    EXPECT_EQ(set_.marks(BufferKind::Code).size(), (1000u + kSlack) / 4);
    EXPECT_TRUE(set_.buffer(BufferKind::DeviceInfo).empty());
    // Each mirror file is exactly its buffer's valid length.
    EXPECT_EQ(fs::file_size(temp() / "Flash.tmp"), 1000u);
    EXPECT_EQ(fs::file_size(temp() / "Eedata.tmp"), 0u);
    EXPECT_EQ(fs::file_size(temp() / "Enc.tmp"), 32u);
    // The data buffer, with nothing valid, is not offered as a region; the user row, with 32 valid
    // bytes, is.
    EXPECT_FALSE(set_.offersRegion(BufferKind::Data));
    EXPECT_TRUE(set_.offersRegion(BufferKind::UserRow));
}

TEST_F(BufferSetTest, ChecksumCoversCodeAndData) {
    select(chip(65536));
    // 65536 blank bytes sum to 65536 * 0xFF = 0x00FF0000, shown upper half first.
    EXPECT_EQ(set_.checksumText(1), "0x00FF 0000");
    select(chip(65536, 16));
    EXPECT_EQ(set_.checksum(), 0xFFu * (65536 + 16));
    // The user row is not summed.
    EXPECT_FALSE(set_.editByte(BufferKind::UserRow, 0, 0x00));
    EXPECT_EQ(set_.checksum(), 0xFFu * (65536 + 16));
    // An edit moves the stored sum by the difference, wrapping like a full sum.
    EXPECT_FALSE(set_.editByte(BufferKind::Code, 10, 0x01));
    EXPECT_FALSE(set_.editByte(BufferKind::Data, 3, 0x00));
    EXPECT_FALSE(set_.editByte(BufferKind::Code, 10, 0x7F));
    const uint32_t moved = set_.checksum();
    EXPECT_EQ(set_.recomputeChecksum(), moved);
    EXPECT_EQ(set_.markOf(BufferKind::Code, 10), mark::Changed);
}

TEST_F(BufferSetTest, Tabs) {
    auto kinds = [&] {
        std::vector<std::pair<BufferKind, std::string>> out;
        for (const BufferTab& t : set_.tabs()) out.emplace_back(t.kind, t.en);
        return out;
    };
    using K = BufferKind;
    // Protocol 3 with the third-area option and variant 0x80 shows all five tabs, using the
    // captions areaNames gives protocol 3.
    ChipRecord serial = chip(1024, 256, 3);
    serial.options = catalog::opt::ThirdArea;
    serial.variant = 0x80;
    select(serial);
    EXPECT_EQ(kinds(), (std::vector<std::pair<K, std::string>>{{K::Code, "FLASH"},
                                                                {K::Data, "OTP Secu.R"},
                                                                {K::UserRow, "Unique.ID"},
                                                                {K::Config, "STATUS/CFG"},
                                                                {K::DeviceInfo, "Device.Info"}}));
    EXPECT_EQ(set_.tabs()[0].zh, "FLASH");

    // Protocol 0 never shows a data tab; no configuration page below 0x80.
    select(chip(1024, 256, 0));
    EXPECT_EQ(kinds(), (std::vector<std::pair<K, std::string>>{{K::Code, "FLASH"}, {K::DeviceInfo, "Device.Info"}}));

    // The EmmcSd chip, with variant 0, shows an Options tab in fourth place instead of a
    // configuration tab.
    ChipRecord emmc = chip(512, 64, catalog::protocol::EmmcSd);
    emmc.options = catalog::opt::ThirdArea;
    emmc.thirdSize = 32;
    select(emmc);
    EXPECT_EQ(kinds(), (std::vector<std::pair<K, std::string>>{{K::Code, "Ext.CSD"},
                                                                {K::Data, "CID + CSD"},
                                                                {K::UserRow, "Authent.Key"},
                                                                {K::Options, "Options"},
                                                                {K::DeviceInfo, "Device.Info"}}));
    // Chinese captions are checked by tab index: index 2 is the user row, index 3 the options
    // page.
    EXPECT_EQ(set_.tabs()[2].zh, "验证密钥.KEY");
    EXPECT_EQ(set_.tabs()[3].zh, "操作选项");
}

TEST_F(BufferSetTest, FillChecksAndPatterns) {
    const uint32_t size = 16;
    // End addresses are inclusive, so 0..15 is accepted on a 16-byte buffer and 0..16 is out of
    // range. The configuration and device-info kinds are never fill regions, and mode 5 is
    // unknown. A data buffer with no valid length refuses even 0..0.
    const struct {
        const char* what;
        FillRequest request;
        const Msg* error;  // null: accepted
    } cases[] = {
        {"three bytes", {BufferKind::Code, 0, 5, int(FillMode::ThreeBytes), 0xAABBCC, {}}, nullptr},
        {"end at the last byte", {BufferKind::Code, 0, size - 1, int(FillMode::OneByte), 0, {}}, nullptr},
        {"end past the last byte", {BufferKind::Code, 0, size, int(FillMode::OneByte), 0, {}}, &msg::OutOfAddress},
        {"end below start", {BufferKind::Code, 5, 4, int(FillMode::OneByte), 0, {}}, &msg::EndBeforeStart},
        {"configuration is no fill region", {BufferKind::Config, 0, 1, int(FillMode::OneByte), 0, {}}, &msg::ErrorRegion},
        {"a page is no fill region", {BufferKind::DeviceInfo, 0, 1, int(FillMode::OneByte), 0, {}}, &msg::ErrorRegion},
        {"unknown mode", {BufferKind::Code, 0, 1, 5, 0, {}}, &msg::ErrorMode},
        {"no data memory", {BufferKind::Data, 0, 0, int(FillMode::OneByte), 0, {}}, &msg::OutOfAddress},
        {"user row", {BufferKind::UserRow, 0, 7, int(FillMode::TwoBytes), 0x1234, {}}, nullptr},
        {"user row past its size", {BufferKind::UserRow, 0, 8, int(FillMode::OneByte), 0, {}}, &msg::OutOfAddress},
    };
    // Each case selects a fresh 16-byte chip with an 8-byte user row, so a refused case can prove
    // it left the blank code image untouched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChipRecord r = chip(size);
        r.thirdSize = 8;
        select(r);
        Failure f = set_.fill(c.request);
        if (!c.error) {
            EXPECT_FALSE(f.has_value());
            // Accepted cases skip the unchanged-image check, since they did write.
            continue;
        }
        ASSERT_TRUE(f.has_value());
        EXPECT_STREQ(f->text.en, c.error->en);
        // Nothing changed.
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), Bytes(size, 0xFF));
    }

    select(chip(size));
    // ThreeBytes writes the value low byte first and restarts the pattern at the start address.
    // Bytes 2..7 get CC BB AA CC BB AA, and byte 8 stays blank.
    ASSERT_FALSE(set_.fill({BufferKind::Code, 2, 7, int(FillMode::ThreeBytes), 0xAABBCC, {}}));
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code).first(9)),
              (Bytes{0xFF, 0xFF, 0xCC, 0xBB, 0xAA, 0xCC, 0xBB, 0xAA, 0xFF}));
    // The mirror is the buffer, and the checksum follows.
    EXPECT_EQ(fileBytes(temp() / "Flash.tmp"), asBytes(set_.area(BufferKind::Code)));
    EXPECT_EQ(set_.checksum(), sum32(set_.area(BufferKind::Code)));
}

TEST_F(BufferSetTest, WordViewRangesAreCheckedInBytes) {
    select(withOrganisation(chip(16), catalog::BufferOrganisation::Words16));
    // A Words16 organisation turns the word view on, so code addresses count 16-bit words: 16
    // bytes give last address 7.
    ASSERT_TRUE(set_.wordView());
    EXPECT_EQ(set_.lastAddress(BufferKind::Code), 7u);
    // Word 8 would be bytes 16..17, past the buffer: refused, although it is
    // below the byte size.
    Failure f = set_.fill({BufferKind::Code, 0, 8, int(FillMode::OneByte), 0, {}});
    ASSERT_TRUE(f.has_value());
    EXPECT_STREQ(f->text.en, msg::OutOfAddress.en);
    // Words 1..2 are bytes 2..5.
    ASSERT_FALSE(set_.fill({BufferKind::Code, 1, 2, int(FillMode::TwoBytes), 0x1234, {}}));
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code).first(8)), (Bytes{0xFF, 0xFF, 0x34, 0x12, 0x34, 0x12, 0xFF, 0xFF}));
    // Word 7 is bytes 14..15, the last full word, so it is accepted.
    ASSERT_FALSE(set_.fill({BufferKind::Code, 7, 7, int(FillMode::OneByte), 0, {}}));
    // The data buffer has no word view: its addresses are bytes.
    select(withOrganisation(chip(16, 16), catalog::BufferOrganisation::Words16));
    ASSERT_FALSE(set_.fill({BufferKind::Data, 0, 15, int(FillMode::OneByte), 0, {}}));
}

TEST_F(BufferSetTest, FillMasksTheCodeBuffer) {
    const struct {
        const char* what;
        catalog::BufferOrganisation org;
        uint8_t variant;
        Bytes expected;  // after filling bytes 1..4 with 0xFF over a 0x00 image
    } cases[] = {
        {"fuse map", catalog::BufferOrganisation::FuseMap, 0, {0x00, 0x01, 0x01, 0x01, 0x01, 0x00}},
        // Odd offsets are masked, whatever the start: from start+1 on would
        // hit the low bytes 2 and 4 here.
        {"14-bit words", catalog::BufferOrganisation::Words16, 0x83, {0x00, 0x3F, 0xFF, 0x3F, 0xFF, 0x00}},
        {"12-bit words", catalog::BufferOrganisation::Words16, 0x84, {0x00, 0x0F, 0xFF, 0x0F, 0xFF, 0x00}},
    };
    for (const auto& c : cases) {
        ChipRecord r = withOrganisation(chip(6), c.org);
        r.variant = c.variant;
        select(r);
        // With the word view off, addresses are plain byte offsets.
        set_.setWordView(false);
        ASSERT_FALSE(set_.fill({BufferKind::Code, 0, 5, int(FillMode::OneByte), 0x00, {}}));
        ASSERT_FALSE(set_.fill({BufferKind::Code, 1, 4, int(FillMode::OneByte), 0xFF, {}}));
        // The masks hold whatever a fill writes. A fuse-map byte filled with 0xFF reads 0x01, and
        // the word layouts cut odd bytes to 0x3F or 0x0F. Bytes 0 and 5 keep the first fill's
        // 0x00.
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), c.expected) << c.what;
    }
}

TEST_F(BufferSetTest, Swap) {
    select(chip(6));
    // FourBytes 0x03020100 lays down 00 01 02 03 00 01, low byte first.
    ASSERT_FALSE(set_.fill({BufferKind::Code, 0, 5, int(FillMode::FourBytes), 0x03020100, {}}));
    // Bits32 swaps the two 16-bit halves of each four-byte group, so 00 01 02 03 becomes 02 03 00
    // 01.
    ASSERT_FALSE(set_.swap({BufferKind::Code, 0, 5, SwapWidth::Bits32}));
    // One whole group swapped; the two bytes after it are not half a group to swap.
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), (Bytes{2, 3, 0, 1, 0, 1}));
    // Bits16 swaps the bytes of each pair in 0..3, so 2 3 0 1 becomes 3 2 1 0.
    ASSERT_FALSE(set_.swap({BufferKind::Code, 0, 3, SwapWidth::Bits16}));
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), (Bytes{3, 2, 1, 0, 0, 1}));
    Failure f = set_.swap({BufferKind::Code, 0, 6, SwapWidth::Bits16});
    ASSERT_TRUE(f.has_value());
    EXPECT_STREQ(f->text.en, msg::OutOfAddress.en);
    EXPECT_EQ(fileBytes(temp() / "Flash.tmp"), (Bytes{3, 2, 1, 0, 0, 1}));
}

TEST_F(BufferSetTest, MarksKeepChangesAcrossATabSwitch) {
    select(chip(64, 64));
    // Changed and Highlighted together set both bits of a byte's mark. Bytes 0..3 fill mark byte
    // 0, and bytes 4..5 fill the low half of mark byte 1.
    for (size_t i = 0; i < 6; ++i) set_.setMark(BufferKind::Code, i, mark::Changed | mark::Highlighted);
    set_.setMark(BufferKind::Code, 40, mark::Highlighted);
    // Byte 5 owns bits 2 and 3 of mark byte 1.
    EXPECT_EQ(set_.marks(BufferKind::Code)[1], 0x0F);
    set_.setMark(BufferKind::Data, 0, mark::Highlighted);

    // Showing a kind drops the Highlighted marks of that kind and leaves other kinds alone until
    // they are shown.
    set_.showKind(BufferKind::Data);
    EXPECT_EQ(set_.currentKind(), BufferKind::Data);
    EXPECT_EQ(set_.markOf(BufferKind::Data, 0), 0);
    EXPECT_EQ(set_.markOf(BufferKind::Code, 0), mark::Changed | mark::Highlighted);  // not shown yet

    set_.showKind(BufferKind::Code);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(set_.markOf(BufferKind::Code, i), mark::Changed) << i;
    EXPECT_EQ(set_.markOf(BufferKind::Code, 40), 0);
    // With only Changed left on bytes 0..3, mark byte 0 reads 0x55: binary 01 per byte.
    EXPECT_EQ(set_.marks(BufferKind::Code)[0], 0x55);

    // Clearing the shown code buffer also clears its marks.
    set_.clearCurrent();
    EXPECT_EQ(set_.markOf(BufferKind::Code, 0), 0);
}

TEST_F(BufferSetTest, ClearCurrentClearsOnlyThatBuffer) {
    ChipRecord r = chip(8, 8);
    r.thirdSize = 4;
    select(r);
    int resets = 0;
    // The reset callback receives the configuration buffer and writes the family defaults into it.
    // The counter shows how often clearing calls it.
    set_.setConfigReset([&](std::span<uint8_t, kConfigSize> config) {
        ++resets;
        config[0] = 0xA5;
        return true;
    });
    for (BufferKind k : {BufferKind::Code, BufferKind::Data, BufferKind::UserRow})
        ASSERT_FALSE(set_.fill({k, 0, 3, int(FillMode::OneByte), 0x00, {}}));
    set_.buffer(BufferKind::Config)[1] = 0x11;

    set_.showKind(BufferKind::Data);
    // Clearing the shown data buffer blanks only that buffer. The running checksum is rebuilt from
    // the blank data plus the still-filled code.
    set_.clearCurrent();
    EXPECT_EQ(asBytes(set_.area(BufferKind::Data)), Bytes(8, 0xFF));
    EXPECT_EQ(set_.area(BufferKind::Code)[0], 0x00);
    // sum32 takes the code sum as its starting value, so this is code plus data.
    EXPECT_EQ(set_.checksum(), sum32(set_.area(BufferKind::Data), sum32(set_.area(BufferKind::Code))));

    set_.showKind(BufferKind::Config);
    set_.clearCurrent();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(set_.buffer(BufferKind::Config)[0], 0xA5);
    EXPECT_EQ(set_.buffer(BufferKind::Config)[1], 0x00);  // zeroed before the family defaults
    EXPECT_EQ(set_.area(BufferKind::UserRow)[0], 0x00);

    // clearAll blanks the code buffer and the user row and rewrites the user-row mirror.
    set_.clearAll();
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), Bytes(8, 0xFF));
    EXPECT_EQ(asBytes(set_.area(BufferKind::UserRow)), Bytes(4, 0xFF));
    EXPECT_EQ(fileBytes(temp() / "Enc.tmp"), Bytes(4, 0xFF));
}

TEST_F(BufferSetTest, MirrorFilesAreTheStorage) {
    ChipRecord r = chip(100000, 300);
    r.thirdSize = 20;
    select(r);
    // Random fill takes its seed from the last field.
    ASSERT_FALSE(set_.fill({BufferKind::Code, 0, 99999, int(FillMode::Random), 0, 7u}));
    ASSERT_FALSE(set_.fill({BufferKind::Data, 10, 20, int(FillMode::OneByte), 0x5A, {}}));
    EXPECT_FALSE(set_.editByte(BufferKind::UserRow, 19, 0x00));
    const Bytes code = asBytes(set_.area(BufferKind::Code));
    const Bytes data = asBytes(set_.area(BufferKind::Data));
    const Bytes user = asBytes(set_.area(BufferKind::UserRow));
    EXPECT_EQ(fileBytes(temp() / "Flash.tmp"), code);
    EXPECT_EQ(fileBytes(temp() / "Eedata.tmp"), data);
    EXPECT_EQ(fileBytes(temp() / "Enc.tmp"), user);
    // Writing the whole mirror succeeds. A range of 11 bytes from 99990 would end at 100001, past
    // the 100000 valid bytes, so it is refused.
    EXPECT_FALSE(set_.mirror(BufferKind::Code).has_value());
    EXPECT_TRUE(set_.mirrorRange(BufferKind::Code, 99990, 11).has_value());

    // Another program (or the next run) opening the files sees the image.
    {
        BufferSet other{temp()};
        // A second BufferSet on the same folder writes 16-byte mirrors in place of ours.
        ASSERT_FALSE(other.allocateForChip(chip(16)));  // replaces the mirrors...
    }
    EXPECT_EQ(code.size(), 100000u);  // ...but our buffers were not touched
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), code);
    EXPECT_EQ(fs::file_size(temp() / "Flash.tmp"), 16u);

    // The names other programs look for, and the per-programmer copies.
    EXPECT_EQ(set_.mirrorPath(BufferKind::Code, 0).filename(), "Flash.tmp");
    // Index 0 gives the plain name, and 1..3 add the index before the extension. Index 4 and the
    // configuration kind have no mirror.
    EXPECT_EQ(set_.mirrorPath(BufferKind::Code, 3).filename(), "Flash3.tmp");
    EXPECT_EQ(set_.mirrorPath(BufferKind::Data, 1).filename(), "Eedata1.tmp");
    EXPECT_EQ(set_.mirrorPath(BufferKind::UserRow, 2).filename(), "Enc2.tmp");
    EXPECT_TRUE(set_.mirrorPath(BufferKind::Config).empty());
    EXPECT_TRUE(set_.mirrorPath(BufferKind::Code, 4).empty());
}

// A selection stages its new mirror files under names of its own: a file
// another process is building (and mapping) in the same folder, under
// whatever name, is never opened, truncated or renamed away.
TEST_F(BufferSetTest, StagingNeverTouchesAnotherProcesssFile) {
    fs::create_directories(temp());
    const Bytes theirs(4096, 0xA5);
    // These foreign files are written first, as another process's work in progress would be.
    for (const char* name : {".Flash.tmp.new", ".Eedata.tmp.new", ".Enc.tmp.new"}) {
        std::ofstream(temp() / name, std::ios::binary).write(reinterpret_cast<const char*>(theirs.data()), 4096);
    }
    select(chip(256, 16));
    for (const char* name : {".Flash.tmp.new", ".Eedata.tmp.new", ".Enc.tmp.new"}) EXPECT_EQ(fileBytes(temp() / name), theirs) << name;
    // Nothing of the staging is left beside the mirrors.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The folder holds exactly the three foreign files and the three mirrors, so no staging file
    // of our own is left.
    EXPECT_EQ(names, (std::vector<std::string>{".Eedata.tmp.new", ".Enc.tmp.new", ".Flash.tmp.new", "Eedata.tmp", "Enc.tmp",
                                               "Flash.tmp"}));
}

TEST_F(BufferSetTest, MirrorSurvivesTheProgram) {
    Bytes code;
    {
        BufferSet local{temp()};
        ASSERT_FALSE(local.allocateForChip(chip(4096)));
        ASSERT_FALSE(local.fill({BufferKind::Code, 0, 4095, int(FillMode::FourBytes), 0xDEADBEEF, {}}));
        code = asBytes(local.area(BufferKind::Code));
    }
    // The buffers are gone; the file keeps the image for the next start.
    EXPECT_EQ(fileBytes(temp() / "Flash.tmp"), code);
}

TEST_F(BufferSetTest, NandAndEmmcKeepTheirOwnFiles) {
    // NAND and eMMC chips keep no checksum and no mirror files. The sum stays 0 and is shown as
    // not used, and the Temp folder is never created.
    for (uint32_t protocol : {catalog::protocol::Nand, catalog::protocol::EmmcSd}) {
        ChipRecord r = chip(2048, 64, protocol);
        r.thirdSize = 200000;  // bounded to the 64 KiB working row
        select(r);
        EXPECT_EQ(set_.checksum(), 0u);
        EXPECT_EQ(set_.checksumText(1), "Not Used");
        EXPECT_EQ(set_.checksumText(0), "未使用");
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), Bytes(2048, 0xFF));
        EXPECT_EQ(set_.validLength(BufferKind::UserRow), kUserRowSize);
        EXPECT_FALSE(set_.editByte(BufferKind::Code, 0, 0));
        EXPECT_EQ(set_.checksum(), 0u);
        EXPECT_TRUE(set_.mirrorPath(BufferKind::Code).empty());
        EXPECT_FALSE(fs::exists(temp()));
    }
}

TEST_F(BufferSetTest, LargeThirdAreaGetsALargerUserRow) {
    ChipRecord r = chip(16);
    // With the third-area option, a large third size grows the user row past kUserRowSize, unlike
    // the NAND and eMMC case. The mirror then takes all 100000 bytes.
    r.thirdSize = 100000;
    r.options = catalog::opt::ThirdArea;
    select(r);
    EXPECT_GE(set_.buffer(BufferKind::UserRow).size(), 100000u);
    ASSERT_FALSE(set_.fill({BufferKind::UserRow, 0, 99999, int(FillMode::OneByte), 0x00, {}}));
    EXPECT_EQ(fs::file_size(temp() / "Enc.tmp"), 100000u);
}

// A full disk (here: a file-size limit, which the system reports the same
// way) refuses the selection and leaves the previous chip's buffers alone.
TEST_F(BufferSetTest, DiskFullKeepsThePreviousChip) {
    select(chip(4096, 16));
    ASSERT_FALSE(set_.fill({BufferKind::Code, 0, 4095, int(FillMode::TwoBytes), 0xBEEF, {}}));
    const Bytes code = asBytes(set_.area(BufferKind::Code));
    const uint32_t sum = set_.checksum();

    rlimit old{};
    // The old limit is saved and put back right after the one call under test, before any
    // assertion could end the test early.
    getrlimit(RLIMIT_FSIZE, &old);
    // Ignoring SIGXFSZ makes an oversized write fail with an error instead of ending the process.
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &small);
    // An 8 MiB code image cannot be written under a 1 MiB file-size limit.
    Failure f = set_.allocateForChip(chip(8 << 20));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    ASSERT_TRUE(f.has_value());
    EXPECT_STREQ(f->text.en, msg::DiskFull.en);
    // message takes a language index: 1 gives English, 0 Chinese.
    EXPECT_NE(f->message(1).find("Not enough disk space"), std::string::npos);
    EXPECT_NE(f->message(0).find("磁盘空间不足"), std::string::npos);
    EXPECT_EQ(set_.chip().codeSize, 4096u);
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), code);
    EXPECT_EQ(set_.checksum(), sum);
    EXPECT_EQ(fileBytes(temp() / "Flash.tmp"), code);
    // Only .tmp files may remain, so a leftover file with any other extension fails here.
    for (const auto& entry : fs::directory_iterator(temp()))
        EXPECT_EQ(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
}

TEST_F(BufferSetTest, TempFolderThatCannotBeMadeIsReported) {
    select(chip(16));
    // A file where the folder should be: no mirror can be created, whoever
    // runs the test.
    fs::remove_all(temp());
    std::ofstream(temp()) << "in the way";
    Failure f = set_.allocateForChip(chip(32));
    ASSERT_TRUE(f.has_value());
    EXPECT_STREQ(f->text.en, msg::CreateTempFile.en);
    EXPECT_NE(f->message(1).find(temp().string()), std::string::npos);  // names the real folder
    EXPECT_EQ(set_.chip().codeSize, 16u);
}

TEST_F(BufferSetTest, LeasedBuffersRefuseEveryChange) {
    select(chip(4096));
    auto code = set_.area(BufferKind::Code);
    std::fill(code.begin(), code.end(), 0x11);
    // lease marks the buffers as in use by a running operation, and every change below is refused
    // until release.
    set_.lease();
    FillRequest fill{BufferKind::Code, 0, 0xFF, int(FillMode::OneByte), 0x22, {}};
    auto refused = set_.fill(fill);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->message(1).find("in use by a running operation"), std::string::npos);
    EXPECT_TRUE(set_.swap({BufferKind::Code, 0, 0xFF, SwapWidth::Bits16}).has_value());
    EXPECT_TRUE(set_.allocateForChip(chip(8192)).has_value());
    // clearAll returns nothing, so its refusal shows only in the unchanged bytes checked below.
    set_.clearAll();
    const Failure edit = set_.editByte(BufferKind::Code, 0, 0x33);
    ASSERT_TRUE(edit.has_value());
    EXPECT_STREQ(edit->text.en, msg::BuffersInUse.en);
    // code was taken before the lease and still views the same storage. It shows both the refusal
    // and, after release, the accepted fill.
    EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](uint8_t b) { return b == 0x11; }));
    EXPECT_EQ(set_.validLength(BufferKind::Code), 4096u);
    set_.release();
    // After release, the same 256-byte fill over 0..0xFF goes through.
    EXPECT_FALSE(set_.fill(fill).has_value());
    EXPECT_EQ(code[0], 0x22);
}

}  // namespace
}  // namespace brenvo::buffers
