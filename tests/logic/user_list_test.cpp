/*
 * Tests the user chip list functions on a list file inside a fresh temporary folder: adding,
 * replacing, deleting, exporting, importing, loading and searching. The helpers build items from
 * one fixed vector line, read a file's raw bytes, and read item names back through readList. Most
 * refusal checks compare the file's bytes before and after the call, so a refused call is shown to
 * leave the list exactly as it was. Where a test reads header words straight from the bytes, it
 * pins down the file layout that encodeList and writeList produce.
 */
#include "logic/user_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/le.h"
#include "logic/texts.h"
#include "temp_home.h"

namespace brenvo::logictest {
namespace {

namespace fs = std::filesystem;

// Builds an item whose every line is the same vector parsed from text; the dereference assumes
// fromText accepts it. Passing lines = 0 gives an item with no lines, which add refuses.
LogicItem item(const std::string& name, size_t lines = 1, uint8_t pins = 14) {
    LogicItem it;
    it.name = name;
    it.pins = pins;
    for (size_t i = 0; i < lines; ++i) it.lines.push_back(*VectorLine::fromText("01LHCZXGV"));
    return it;
}

// Reads the whole file as raw bytes, so tests can compare exact contents before and after a call.
std::vector<uint8_t> bytesOf(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns item names in file order, or an empty vector when readList yields no list, so a damaged
// file compares as empty.
std::vector<std::string> names(const fs::path& f) {
    std::vector<std::string> n;
    ListRead r = readList(f, txt::UserCrc);
    if (r.list)
        for (const auto& i : r.list->items) n.push_back(i.name);
    return n;
}

// Each test gets its own temporary folder; the user list file does not exist until the first
// successful add creates it.
class UserList : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path user = dir.path() / kUserFile;
};

TEST_F(UserList, AddChecksNameLinesAndRepeats) {
    ASSERT_TRUE(addUserItem(user, item("7400X")));
    const auto before = bytesOf(user);
    struct Case {
        LogicItem item;
        const Msg* refusal;
    };
    // The five refusals are a repeated name, a two-character name, no lines, 513 lines and a
    // 32-character name; each must give its own message.
    const Case cases[] = {
        {item("7400X"), &txt::NameRepeated},
        {item("74"), &txt::NameShort},
        {item("NOLINES", 0), &txt::NoLines},
        {item("TOOMANY", 513), &txt::MaxLines},
        {item(std::string(32, 'N')), &txt::NameLong},
    };
    for (const Case& c : cases) {
        ListResult r = addUserItem(user, c.item);
        EXPECT_FALSE(r) << c.item.name;
        EXPECT_STREQ(r.error.text.en, c.refusal->en) << c.item.name;
        // A refusal must not rewrite the file at all, not even with the same items.
        EXPECT_EQ(bytesOf(user), before) << c.item.name;
    }
    // A built-in name is the user's to take; exactly 512 lines are allowed.
    EXPECT_TRUE(addUserItem(user, item("74HC00")));
    // 512 lines are accepted where 513 were refused, so the line limit is inclusive at 512.
    EXPECT_TRUE(addUserItem(user, item("FULL", 512)));
    // Added items are appended, so names come back in the order they were added.
    EXPECT_EQ(names(user), (std::vector<std::string>{"7400X", "74HC00", "FULL"}));
}

TEST_F(UserList, AddRefusesADamagedListAndAFolder) {
    ASSERT_TRUE(addUserItem(user, item("ONE")));
    auto bytes = bytesOf(user);
    // Flipping one bit past the header damages the item data; add must then refuse and leave the
    // damaged bytes exactly as they were.
    bytes[kHeaderSize + 44] ^= 1;
    ASSERT_TRUE(writeBytes(user, bytes).empty());
    ListResult r = addUserItem(user, item("TWO"));
    EXPECT_FALSE(r);
    EXPECT_EQ(bytesOf(user), bytes);

    // A folder at the list's path is refused with its own message rather than being treated as a
    // missing list.
    fs::path folder = dir.path() / "sub" / kUserFile;
    fs::create_directories(folder);
    r = addUserItem(folder, item("TWO"));
    EXPECT_STREQ(r.error.text.en, txt::FolderName.en);
}

TEST_F(UserList, DeletingTheOnlyChipLeavesAnEmptyHeader) {
    ASSERT_TRUE(addUserItem(user, item("ONLY")));
    ASSERT_TRUE(deleteUserItem(user, 0));
    const auto bytes = bytesOf(user);
    // Deleting the last item rewrites the file as a bare header with no item data after it.
    ASSERT_EQ(bytes.size(), kHeaderSize);
    EXPECT_EQ(le::get32(bytes, 0), 0u);
    // The word at offset 8 is the item count, as the export test checks with two items.
    EXPECT_EQ(le::get32(bytes, 8), 0u);
    for (size_t i = 16; i < kHeaderSize; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(UserList, EditAndDeleteKeepTheOthersInOrder) {
    for (const char* n : {"AAA", "BBB", "CCC"}) ASSERT_TRUE(addUserItem(user, item(n)));
    // The name given here differs from the stored one on purpose; the pin count, the supply and
    // the three lines are meant to replace the stored ones.
    LogicItem edited = item("ignored", 3, 16);
    edited.supply = 3;
    ASSERT_TRUE(replaceUserItem(user, 1, edited));
    // Deleting index 0 after the replace shifts the edited item to index 0, so the checks below
    // also show that the other items keep their order.
    ASSERT_TRUE(deleteUserItem(user, 0));
    ListRead r = readList(user, txt::UserCrc);
    ASSERT_TRUE(r.list);
    ASSERT_EQ(r.list->items.size(), 2u);
    EXPECT_EQ(r.list->items[0].name, "BBB");  // the editor never renames
    EXPECT_EQ(r.list->items[0].lines.size(), 3u);
    EXPECT_EQ(r.list->items[0].pins, 16);
    EXPECT_EQ(r.list->items[0].supply, 3);
    EXPECT_EQ(r.list->items[1].name, "CCC");
    // An index past the end is refused rather than clamped.
    EXPECT_FALSE(deleteUserItem(user, 5));
}

TEST_F(UserList, ExportedFileImportsUnchangedIntoAFreshFolder) {
    for (const char* n : {"AAA", "BBB", "CCC"}) ASSERT_TRUE(addUserItem(user, item(n, 2)));
    // exportFileName appends .lgc here because the chosen name has no extension.
    const fs::path lgc = exportFileName(dir.path() / "two");
    // Indices are written in the order given, so {2, 0} exports CCC and then AAA.
    ListResult ex = exportUserItems(user, {2, 0}, lgc);
    ASSERT_TRUE(ex) << ex.message(1);
    EXPECT_EQ(ex.count, 2u);
    const auto exported = bytesOf(lgc);
    EXPECT_EQ(le::get32(exported, 8), 2u);
    // The word at offset 16 equals kHeaderSize, so item data starts right after the header.
    EXPECT_EQ(le::get32(exported, 16), kHeaderSize);
    EXPECT_EQ(names(lgc), (std::vector<std::string>{"CCC", "AAA"}));

    test::TempDir fresh;
    const fs::path freshUser = fresh.path() / kUserFile;
    ListResult im = importFile(freshUser, lgc);
    ASSERT_TRUE(im) << im.message(1);
    EXPECT_EQ(im.count, 2u);
    // Importing into a folder with no user list makes the new list byte-for-byte equal to the
    // exported file.
    EXPECT_EQ(bytesOf(freshUser), exported);

    // Into a list that has chips: appended in order; repeats refuse it whole.
    ASSERT_TRUE(addUserItem(freshUser, item("DDD")));
    // Both imported names already exist, so the whole import is refused and DDD stays last.
    ListResult again = importFile(freshUser, lgc);
    EXPECT_STREQ(again.error.text.en, txt::ImportDuplicate.en);
    EXPECT_EQ(names(freshUser), (std::vector<std::string>{"CCC", "AAA", "DDD"}));
    ASSERT_TRUE(deleteUserItem(freshUser, 0));
    ASSERT_TRUE(deleteUserItem(freshUser, 0));
    // With CCC and AAA deleted, the same file imports again and is appended after DDD.
    ASSERT_TRUE(importFile(freshUser, lgc));
    EXPECT_EQ(names(freshUser), (std::vector<std::string>{"DDD", "CCC", "AAA"}));
}

TEST_F(UserList, ImportRefusesForeignAndDamagedFiles) {
    ASSERT_TRUE(addUserItem(user, item("AAA")));
    const auto before = bytesOf(user);
    const fs::path other = dir.path() / "x.lgc";
    struct Case {
        std::vector<uint8_t> bytes;
        const Msg* refusal;
    };
    // A valid one-item encoding with one flipped bit in its item data, the third kind of
    // unreadable file.
    std::vector<uint8_t> damaged = encodeList(LogicList{{item("BBB")}});
    damaged[kHeaderSize + 50] ^= 1;
    // Three files that are not readable lists: 3000 bytes of one value, 10 zero bytes, and a
    // damaged valid encoding; all give the same refusal.
    const Case cases[] = {
        {std::vector<uint8_t>(3000, 0x41), &txt::NotList},
        {std::vector<uint8_t>(10, 0), &txt::NotList},
        {damaged, &txt::NotList},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeBytes(other, c.bytes).empty());
        ListResult r = importFile(user, other);
        EXPECT_STREQ(r.error.text.en, c.refusal->en);
        EXPECT_EQ(bytesOf(user), before);
    }
    // With no user list yet the first-import text is the older one.
    test::TempDir fresh;
    // Importing into a folder with no user list gives a different refusal text and must not create
    // the list file.
    ListResult r = importFile(fresh.path() / kUserFile, other);
    EXPECT_STREQ(r.error.text.en, txt::NotListFirst.en);
    EXPECT_FALSE(fs::exists(fresh.path() / kUserFile));
    // A missing import file gives the open error rather than the not-a-list refusal.
    EXPECT_STREQ(importFile(user, dir.path() / "none.lgc").error.text.en, txt::ImportOpen.en);
}

TEST_F(UserList, ExportNames) {
    struct Case {
        const char* chosen;
        const char* written;
    };
    // A name whose extension is already .lgc, in any letter case, is kept; otherwise .lgc is
    // appended, so a.lgc.bak becomes a.lgc.bak.lgc.
    const Case cases[] = {{"a", "a.lgc"}, {"a.LGC", "a.LGC"}, {"a.lgc.bak", "a.lgc.bak.lgc"}, {"b.Lgc", "b.Lgc"}};
    for (const Case& c : cases) EXPECT_EQ(exportFileName(c.chosen).string(), c.written);
    // An empty selection is refused before anything is written.
    EXPECT_STREQ(exportUserItems(user, {}, dir.path() / "e.lgc").error.text.en, txt::ExportNone.en);
}

TEST_F(UserList, ListsAndSearch) {
    const fs::path builtIn = dir.path() / kBuiltInFile;
    ASSERT_TRUE(writeList(builtIn, LogicList{{item("74HC00"), item("74HC04")}}).empty());
    ASSERT_TRUE(addUserItem(user, item("MY04")));
    // The combined list holds the built-in items first, then the user's, whose entry text carries
    // the User- prefix.
    Lists l = loadLists(builtIn, user);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l.entryText(2), "User-MY04");
    // Search returns the first entry whose text contains the query: 74HC04 at index 1 comes before
    // User-MY04.
    EXPECT_EQ(searchLists(l, "04"), 1);
    EXPECT_EQ(searchLists(l, "User-"), 2);
    EXPECT_EQ(searchLists(l, "hc00"), -1);  // case-sensitive

    // A damaged user list lists only the built-in chips; a missing built-in
    // list lists only the user's.
    auto bytes = bytesOf(user);
    // Flipping the first byte damages the user list, which is then reported through userError
    // while the built-in items still load.
    bytes[0] ^= 1;
    ASSERT_TRUE(writeBytes(user, bytes).empty());
    l = loadLists(builtIn, user);
    EXPECT_EQ(l.size(), 2u);
    EXPECT_STREQ(l.userError.text.en, txt::UserCrc.en);
    l = loadLists(dir.path() / "nothing.lst", dir.path() / "nothing2.lst");
    EXPECT_STREQ(l.builtInError.text.en, txt::ListMissing.en);
    // Both files missing is an error only for the built-in list; a missing user list is simply
    // empty.
    EXPECT_FALSE(l.userError);
}

}  // namespace
}  // namespace brenvo::logictest
