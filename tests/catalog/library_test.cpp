/*
 * Tests CatalogLibrary against prebuilt test libraries. It covers failed loads (missing file,
 * missing entry point, wrong signature, truncated or non-library file) and maker, search, name and
 * record queries on the good fixture. It also covers a library whose one bad record is set aside
 * at load. elf.h is used only to find where a library's loaded segments end, so truncated copies
 * cut into mapped bytes.
 */
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include <fstream>

#include "catalog/catalog_library.h"
#include "temp_home.h"

using namespace brenvo::catalog;

namespace {

std::filesystem::path lib(const char* folder, const char* file) {
    return std::filesystem::path(TEST_LIB_DIR) / folder / file;
}

std::vector<std::string> names(const CatalogLibrary& cat, const std::vector<ChipRef>& refs) {
    std::vector<std::string> out;
    // chip() is dereferenced unchecked, so every ref passed in must resolve.
    for (const auto& r : refs) out.push_back(cat.chip(r)->nameText());
    return out;
}

class FixtureCatalogue : public ::testing::Test {
protected:
    // Every FixtureCatalogue test starts with the good fixture loaded; if that load fails, SetUp's
    // ASSERT stops the test.
    void SetUp() override { ASSERT_EQ(cat.load(lib("good", "testICD.so")), LoadStatus::Loaded); }
    CatalogLibrary cat;
};

}  // namespace

// Each failure kind has its own LoadStatus and an error text ending in a number: 3 for a missing
// file, 2 for a missing entry point, 1 for a bad signature.
TEST(CatalogueLoad, FailuresGiveTheirNumberAndLeaveNoCatalogue) {
    struct {
        std::filesystem::path file;
        LoadStatus status;
        const char* text;
    } const cases[] = {
        {lib("none", "infoICD.so"), LoadStatus::Missing, "IC List Dll file error! 3"},
        {lib("missing_entry", "missing_entry.so"), LoadStatus::EntryPointMissing, "IC List Dll file error! 2"},
        {lib("bad_signature", "bad_signature.so"), LoadStatus::BadSignature, "IC List Dll file error! 1"},
    };
    for (const auto& c : cases) {
        CatalogLibrary cat;
        EXPECT_EQ(cat.load(c.file), c.status);
        EXPECT_EQ(cat.errorText(), c.text);
        EXPECT_FALSE(cat.loaded());
        // Without a catalogue every query finds nothing, and nothing breaks.
        EXPECT_EQ(cat.totalChips(mask::VexloD), 0);
        EXPECT_TRUE(cat.makers("", 0, mask::VexloD, true).empty());
        EXPECT_TRUE(cat.search("25Q64", 0, mask::VexloD, true).empty());
        // ChipRef{1, 0} holds W25Q64JV once the good fixture is loaded, so it finds nothing here
        // only because no catalogue is loaded.
        EXPECT_FALSE(cat.chip({1, 0}).has_value());
    }
}

TEST(CatalogueLoad, AHalfCopiedLibraryIsDamagedAndTheProgramGoesOn) {
    // Cut short anywhere before its last mapped byte, a library would fault
    // inside dlopen; it is refused before that, as a damaged file.
    namespace fs = std::filesystem;
    const fs::path good = lib("good", "testICD.so");
    // The whole good library is read into memory so that copies of any length can be written from
    // it.
    std::string whole(size_t(fs::file_size(good)), '\0');
    std::ifstream(good, std::ios::binary).read(whole.data(), std::streamsize(whole.size()));
    brenvo::test::TempDir d;
    const fs::path copy = d.path() / "infoICD.so";
    // Where its loaded segments end: a build with debugging information
    // carries much more after that, which the loader never maps.
    size_t mapped = 0;
    // The header is read as a 64-bit ELF file. Program headers start at e_phoff, and each is
    // e_phentsize bytes after the last.
    Elf64_Ehdr eh{};
    std::memcpy(&eh, whole.data(), sizeof eh);
    for (size_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        std::memcpy(&ph, whole.data() + eh.e_phoff + i * eh.e_phentsize, sizeof ph);
        // mapped ends up as the largest end offset of any PT_LOAD segment. For example, a segment
        // at file offset 0x1000 with 0x2000 file bytes ends at 0x3000.
        if (ph.p_type == PT_LOAD) mapped = std::max(mapped, size_t(ph.p_offset + ph.p_filesz));
    }
    // The test needs mapped above 64 so that every cut length below falls short of it.
    ASSERT_GT(mapped, 64u);
    // The lengths are an empty file, a partial header, exactly the 64-byte ELF64 header, and three
    // points inside the mapped bytes, the last short by one byte. Each must be refused as a bad
    // signature without being loaded.
    for (size_t keep : {size_t(0), size_t(20), size_t(64), mapped / 3, mapped / 2, mapped - 1}) {
        std::ofstream(copy, std::ios::binary | std::ios::trunc).write(whole.data(), std::streamsize(keep));
        CatalogLibrary cat;
        EXPECT_EQ(cat.load(copy), LoadStatus::BadSignature) << keep;
        EXPECT_EQ(cat.errorText(), "IC List Dll file error! 1") << keep;
        EXPECT_FALSE(cat.loaded());
    }
    // A text file is refused the same way.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << "not a library\n";
    EXPECT_EQ(CatalogLibrary().load(copy), LoadStatus::BadSignature);
    // The whole copy is a library like the original.
    std::ofstream(copy, std::ios::binary | std::ios::trunc).write(whole.data(), std::streamsize(whole.size()));
    // Only the full-length copy passes isCompleteLibrary and loads.
    EXPECT_TRUE(isCompleteLibrary(copy));
    CatalogLibrary cat;
    EXPECT_EQ(cat.load(copy), LoadStatus::Loaded);
}

TEST_F(FixtureCatalogue, MakersComeInCatalogueOrderAfterTheUserChips) {
    int32_t makers = 0;
    // With mask 0, totalChips counts every chip and writes the maker count through its pointer: 12
    // chips from 5 makers.
    EXPECT_EQ(cat.totalChips(0, &makers), 12);  // mask 0 counts every chip
    EXPECT_EQ(makers, 5);
    EXPECT_EQ(cat.totalChips(mask::VexloD), 10);  // less the VexloA-only and the withdrawn chip

    // makers returns maker indices. Index 0 is in the list even when no chip matches, as the
    // NOTHING query shows.
    EXPECT_EQ(cat.makers("25Q64", 0, mask::VexloD, true), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(cat.makers("NOTHING", 0, mask::VexloD, true), (std::vector<int32_t>{0}));
    EXPECT_EQ(cat.maker(1)->shortName, "WINBOND");
    EXPECT_EQ(cat.maker(1)->fullName, "Winbond Electronics Corp.");
    EXPECT_EQ(cat.maker(1)->logo, 3);
    // With 5 makers the valid indices are 0 to 4, so index 5 gives nothing.
    EXPECT_FALSE(cat.maker(5).has_value());
}

TEST_F(FixtureCatalogue, SearchFiltersByTextCategoryAndModel) {
    // Spaces in the query are ignored. Results come maker by maker in catalogue order.
    EXPECT_EQ(names(cat, cat.search(" 25 Q64 ", 0, mask::VexloD, true)),
              (std::vector<std::string>{"W25Q64JV@SOIC8", "W25Q64FV@SOIC8", "GD25Q64C@SOIC8"}));
    EXPECT_EQ(names(cat, cat.search("W25Q", 0, mask::VexloD, true)),
              (std::vector<std::string>{"W25Q64JV@SOIC8", "W25Q64FV@SOIC8", "W25Q128JV@SOIC8"}));
    // Under VexloA the same query finds one more chip than under VexloD.
    EXPECT_EQ(names(cat, cat.search("W25Q", 0, mask::VexloA, true)).size(), 4u);
    // With an empty query, the second argument alone picks the category: 3 gives only the PLD, and
    // 5 gives the logic chips.
    EXPECT_EQ(names(cat, cat.search("", 3, mask::VexloD, true)), (std::vector<std::string>{"ATF16V8B@DIP20"}));
    EXPECT_EQ(names(cat, cat.search("", 5, mask::VexloD, true)),
              (std::vector<std::string>{"74LS00@DIP14", "74HC00@DIP14"}));
    // false selects the looser match, and lower case still finds the upper-case name.
    EXPECT_EQ(names(cat, cat.search("28c64", 0, mask::VexloD, false)), (std::vector<std::string>{"AT28C64B@DIP28"}));
    EXPECT_TRUE(cat.search("AT27C010", 0, mask::VexloD, true).empty());  // withdrawn
}

TEST_F(FixtureCatalogue, ChipRecordsAndNames) {
    // Lookup ignores letter case and accepts a whole model name without its package.
    auto refs = cat.findByName("w25q64jv", mask::VexloD);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0], (ChipRef{1, 0}));
    EXPECT_EQ(cat.findByName("W25Q64JV@SOIC8", mask::VexloD), refs);
    EXPECT_TRUE(cat.findByName("W25Q64", mask::VexloD).empty());  // a model name must be whole

    // A ChipRef is {maker index, chip index}; {1, 2} is maker 1's third chip.
    auto r = cat.chip({1, 2});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->nameText(), "W25Q128JV@SOIC8");
    // Stale pairs, as a settings file may hold, give nothing.
    for (ChipRef bad : {ChipRef{0, 0}, ChipRef{1, 4}, ChipRef{1, -1}, ChipRef{9, 0}, ChipRef{-1, 0}})
        EXPECT_FALSE(cat.chip(bad).has_value()) << bad.maker << "," << bad.chip;
}

// The library's middle record has page size 0. Loading still succeeds, the record is listed in
// rejected() with its name and a reason, and the two good records stay searchable.
TEST(CatalogueLoad, ABrokenRecordIsSetAsideByName) {
    CatalogLibrary cat;
    ASSERT_EQ(cat.load(lib("badrecord", "badRecordICD.so")), LoadStatus::Loaded);
    ASSERT_EQ(cat.rejected().size(), 1u);
    EXPECT_EQ(cat.rejected()[0].name, "BROKEN@SOIC8");
    EXPECT_NE(cat.rejected()[0].reason.find("page size"), std::string::npos);
    EXPECT_EQ(names(cat, cat.search("", 0, mask::VexloD, true)),
              (std::vector<std::string>{"GOOD1@SOIC8", "GOOD2@SOIC8"}));
    // The rejected record's slot, maker 1 index 1, gives nothing.
    EXPECT_FALSE(cat.chip({1, 1}).has_value());
}
