// User-defined chips: the record with every field kept, the texts made from
// the chip, and the file operations that refuse a damaged file whole.
#include <fstream>

#include <gtest/gtest.h>

#include "catalog/user_chips.h"
#include "common/le.h"
#include "temp_home.h"

namespace brenvo::catalog {
namespace {

// Builds a catalogue chip with every field set to a distinct value, so each field can be checked
// after it passes through makeUserChip and through encoding.
ChipRecord w25q64() {
    ChipRecord r;
    r.setName("W25Q64JV@SOIC8");
    r.protocol = 3;
    r.classWord = 1u | 0x80000000u;  // the programmer bits must survive
    r.codeSize = 8u << 20;
    r.pinMap = 255;
    r.param69 = 7;
    r.timingIndex = 3;
    r.pageSize = 256;
    r.idLength = 3;
    r.deviceId = 0x1740EF;
    r.package = 0x88000000u;
    r.models = 0x80;
    r.options = opt::Erasable | opt::ReadId;
    return r;
}

// The model replaces the part of the chip name before the '@', as the first test shows:
// "W25Q64JV@SOIC8" becomes "MYFLASH64@ SOIC8". The typed ID "EF 40 17" is parsed into bytes.
UserChipRecord mine(const char* model = "MYFLASH64") {
    return makeUserChip(w25q64(), {model, "ACME", "EF 40 17", "me", "for board 3"});
}

// Sizes the buffer from file_size before reading. std::filesystem::file_size throws if the file is
// missing, so callers only read files they expect to exist.
std::vector<uint8_t> readAll(const std::filesystem::path& p) {
    std::vector<uint8_t> b(size_t(std::filesystem::file_size(p)));
    std::ifstream(p, std::ios::binary).read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return b;
}
// Truncates and rewrites the whole file. The tests use this to plant deliberately damaged ULI
// bytes.
void writeAll(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(UserChips, RecordKeepsTheChipAndEveryField) {
    const UserChipRecord r = mine();
    EXPECT_EQ(r.chip.nameText(), "MYFLASH64@ SOIC8");
    EXPECT_EQ(r.line(), "MYFLASH64 @SOIC8");
    EXPECT_EQ(r.reference, " W25Q64JV");
    EXPECT_EQ(r.package, " SOIC8");
    EXPECT_EQ(r.memorySize, " 8 MB");
    EXPECT_EQ(r.supportedBy, " Ostrel VexloD");
    // What the programmer is sent stays as the catalogue had it.
    EXPECT_EQ(r.chip.pinMap, 255);
    EXPECT_EQ(r.chip.param69, 7);
    EXPECT_EQ(r.chip.timingIndex, 3);
    EXPECT_EQ(r.chip.classWord, 1u | 0x80000000u);
    EXPECT_EQ(r.chip.deviceId, 0x1740EFu);
    EXPECT_EQ(r.chip.idLength, 3u);
    // The encoding must carry a valid CRC, and the typed ID bytes are expected at offsets 324 and
    // 326 of the 512-byte record.
    const auto bytes = r.encode();
    EXPECT_TRUE(crcMatches(bytes));
    EXPECT_EQ(bytes[324], 0xEF);
    EXPECT_EQ(bytes[326], 0x17);
    UserChipRecord back = UserChipRecord::decode(bytes);
    // decode takes the CRC from the bytes, and r was never encoded. Clearing back.crc lets the
    // comparison check only the remaining fields.
    back.crc = 0;
    EXPECT_EQ(back, r);
}

TEST(UserChips, TextsFromTheChip) {
    // Worked thresholds: 1023 stays in bytes, and 1024 becomes 1 KB. 0xFFFFF (1048575) rounds down
    // to 1023 KB instead of reaching 1 MB, and 0x100000 gives exactly 1 MB.
    EXPECT_EQ(memorySizeText(ChipRecord{.codeSize = 1023}), " 1023 B");
    EXPECT_EQ(memorySizeText(ChipRecord{.codeSize = 1024}), " 1 KB");
    EXPECT_EQ(memorySizeText(ChipRecord{.codeSize = 0xFFFFF}), " 1023 KB");
    EXPECT_EQ(memorySizeText(ChipRecord{.codeSize = 0x100000}), " 1 MB");
    EXPECT_EQ(supportedByText(0), " Ostrel VexloC/VexloB/VexloD/VexloA");
    EXPECT_EQ(supportedByText(0x20), "VexloA");
    EXPECT_EQ(supportedByText(0x40), "  VexloB");
    EXPECT_EQ(supportedByText(0x90), "  VexloC / Ostrel VexloD");
    UserChipRecord r;
    // Hex pairs are accepted with or without spaces. A non-hex digit such as 'G' makes the call
    // return false.
    EXPECT_TRUE(setTypedId(r, "EF 40 17"));
    EXPECT_EQ(r.idCount, 3u);
    EXPECT_EQ(r.typedId[2], 0x17);
    EXPECT_TRUE(setTypedId(r, "0102030405"));
    EXPECT_EQ(r.idCount, 4u);
    EXPECT_EQ(r.typedId[4], 0x05);
    EXPECT_FALSE(setTypedId(r, "EG"));
}

TEST(UserChips, AddModifyDeleteExportImport) {
    test::TempDir d;
    const auto udc = d.path() / "user_ic.UDC";
    // A rejected model or maker text is reported through the returned status. Neither rejection
    // creates the file, as the next check confirms.
    EXPECT_STREQ(addUserChip(udc, mine("AB CD")).text.en, usertxt::ModelShort.en);
    EXPECT_STREQ(addUserChip(udc, makeUserChip(w25q64(), {"ABCDE", "AC", "", "", ""})).text.en, usertxt::MakerShort.en);
    EXPECT_FALSE(std::filesystem::exists(udc));
    // A status that converts to false means success. The loop stores five records, CHIP0 to CHIP4,
    // in that order.
    for (const char* m : {"CHIP0", "CHIP1", "CHIP2", "CHIP3", "CHIP4"}) ASSERT_FALSE(addUserChip(udc, mine(m)));
    // Removing indices 1 and 3 leaves CHIP0, CHIP2 and CHIP4. The file is a 32-byte header plus
    // 512 bytes per record, so 32 + 3 * 512 = 1568.
    ASSERT_FALSE(deleteUserChips(udc, {1, 3}));
    EXPECT_EQ(std::filesystem::file_size(udc), 32u + 3 * 512);
    auto f = readUserChipFile(udc, false);
    ASSERT_EQ(f.records.size(), 3u);
    EXPECT_EQ(UserChipRecord::decode(f.records[1]).model, "CHIP2");

    UserChipRecord changed = UserChipRecord::decode(f.records[2]);
    changed.model = "RENAMED";
    // Index 2 is now CHIP4. Modifying it rebuilds the chip name from the new model, keeping the
    // package part.
    ASSERT_FALSE(modifyUserChip(udc, 2, changed));
    EXPECT_EQ(UserChipRecord::decode(readUserChipFile(udc, false).records[2]).chip.nameText(), "RENAMED@ SOIC8");

    // Export two, import them in a fresh folder: the records arrive as stored.
    const auto uli = d.path() / "share.ULI";
    size_t written = 0;
    // An empty selection is refused before anything is written.
    EXPECT_STREQ(exportUserChips(udc, {}, uli, &written).text.en, usertxt::NoSelection.en);
    // Indices 0 and 2 select CHIP0 and RENAMED. written reports how many records went out.
    ASSERT_FALSE(exportUserChips(udc, {0, 2}, uli, &written));
    EXPECT_EQ(written, 2u);
    test::TempDir fresh;
    // Importing into a folder with no UDC file creates it. The imported records must match the
    // exported ones byte for byte.
    auto rep = importUserChips(fresh.path() / "user_ic.UDC", uli);
    ASSERT_FALSE(rep.error);
    EXPECT_EQ(rep.imported, 2u);
    EXPECT_EQ(rep.skipped, 0u);
    auto got = readUserChipFile(fresh.path() / "user_ic.UDC", false);
    ASSERT_EQ(got.records.size(), 2u);
    EXPECT_EQ(got.records[0], readUserChipFile(udc, false).records[0]);
    EXPECT_EQ(got.records[1], readUserChipFile(udc, false).records[2]);
}

TEST(UserChips, DamagedFilesAreRefusedAndChangeNothing) {
    test::TempDir d;
    const auto udc = d.path() / "user_ic.UDC", uli = d.path() / "in.ULI";
    // before is the UDC snapshot that every refused import must leave untouched.
    ASSERT_FALSE(addUserChip(udc, mine("KEEPME")));
    const auto before = readAll(udc);
    auto records = std::vector<UserChipBytes>{mine("FIRST").encode(), mine("SECOND").encode(), mine("THIRD").encode()};
    ASSERT_FALSE(writeUserChipFile(uli, records));
    const auto good = readAll(uli);
    // Each case copies the intact ULI bytes and alters only that copy, so one damage never leaks
    // into the next case.
    auto with = [&](auto change) {
        auto b = good;
        change(b);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {"count above the records", with([](auto& b) { le::put32(b, 4, 4); }), usertxt::CountMismatch.en},
        {"count below the records", with([](auto& b) { le::put32(b, 4, 2); }), usertxt::CountMismatch.en},
        {"cut short", with([](auto& b) { b.resize(b.size() - 10); }), usertxt::CountMismatch.en},
        {"wrong mark", with([](auto& b) { b[0] ^= 1; }), usertxt::UliFormat.en},
        {"too large", std::vector<uint8_t>(256033, 0), usertxt::TooLarge.en},
        {"no header", std::vector<uint8_t>(5, 0), usertxt::UliFormat.en},
    };
    // Every refusal must name the ULI file in its message, import nothing, and leave the UDC
    // byte-identical.
    for (const auto& c : cases) {
        writeAll(uli, c.bytes);
        auto rep = importUserChips(udc, uli);
        EXPECT_EQ(rep.error.text.en, std::string(c.text)) << c.what;
        EXPECT_NE(rep.error.message(1).find("in.ULI"), std::string::npos) << c.what;
        EXPECT_EQ(rep.imported, 0u);
        EXPECT_EQ(readAll(udc), before) << c.what;
    }
    // A damaged record is skipped and named; the others arrive.
    writeAll(uli, with([](auto& b) { b[32 + 512 + 300] ^= 1; }));
    // Offset 32 + 512 + 300 lies inside the second record, so only that record fails its CRC. Two
    // records are imported, one is skipped, and one note names the skipped record.
    auto rep = importUserChips(udc, uli);
    ASSERT_FALSE(rep.error);
    EXPECT_EQ(rep.imported, 2u);
    EXPECT_EQ(rep.skipped, 1u);
    ASSERT_EQ(rep.notes.size(), 1u);
    EXPECT_NE(rep.notes[0].find("ULI Item CRC error !"), std::string::npos);
}

TEST(UserChips, FiveHundredAtMost) {
    test::TempDir d;
    const auto udc = d.path() / "user_ic.UDC", uli = d.path() / "three.ULI";
    // Starting from 499 stored records, only one of the three offered fits under the limit of 500.
    // The other two are counted as skipped.
    std::vector<UserChipBytes> many(499, mine().encode());
    ASSERT_FALSE(writeUserChipFile(udc, many));
    ASSERT_FALSE(writeUserChipFile(uli, std::vector<UserChipBytes>(3, mine("OTHER").encode())));
    auto rep = importUserChips(udc, uli);
    EXPECT_EQ(rep.imported, 1u);
    EXPECT_EQ(rep.skipped, 2u);
    EXPECT_EQ(readUserChipFile(udc, false).records.size(), 500u);
    EXPECT_STREQ(addUserChip(udc, mine()).text.en, usertxt::Limited.en);
    // A refused add leaves the file at 32 + 500 * 512 = 256032 bytes. The "too large" import case
    // uses 256033, one byte beyond this.
    EXPECT_EQ(std::filesystem::file_size(udc), 32u + 500 * 512);
}

}  // namespace
}  // namespace brenvo::catalog
