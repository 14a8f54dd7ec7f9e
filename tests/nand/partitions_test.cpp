/*
 * Tests partition tables: the rule checks with their exact messages, saving and loading the binary
 * table file, ignoring a partial record, and where a bad-block mark sits in a file block. The file
 * is a list of 16-byte records, and loading overwrites the rows of the options it is given.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/le.h"
#include "nand/partitions.h"
#include "temp_home.h"

namespace brenvo::nand {
namespace {

// Rows are filled from index 0, and rows past the list keep NandOptions defaults.
NandOptions table(std::initializer_list<NandPartition> rows) {
    NandOptions o;
    size_t i = 0;
    for (const auto& r : rows) o.partitions[i++] = r;
    return o;
}

TEST(PartitionTable, Checks) {
    struct Case {
        const char* what;
        NandOptions o;
        std::string fault;
    } cases[] = {
        {"good", table({{true, 0, 7, 4, ""}, {true, 8, 31, 10, ""}}), ""},
        {"end before start", table({{true, 9, 7, 1, ""}}), "Partion Set Error: END_BLK must >=  ST_BLK"},
        {"count too big", table({{true, 0, 7, 9, ""}}), "Partion Set Error:CNT_BLK must be <= END_BLK - ST_BLK + 1"},
        {"start on the previous end", table({{true, 0, 7, 4, ""}, {true, 7, 31, 4, ""}}),
         "Partion Set Error:ST_BLK must > last  END_BLK"},
        {"a gap does not hide a later row", table({{true, 0, 7, 4, ""}, {false, 0, 0, 0, ""}, {true, 5, 31, 4, ""}}),
         "Partion Set Error:ST_BLK must > last  END_BLK"},
        {"past the chip", table({{true, 0, 1024, 4, ""}}),
         "Partion Set Error: block numbers must be below the 1024 blocks of the chip"},
    };
    for (const auto& c : cases) EXPECT_EQ(partitionTableFault(c.o, 1024, 1), c.fault) << c.what;
}

TEST(PartitionTable, FileRoundTripAndLoadStopsAtAStartPastTheChip) {
    test::TempDir home;
    const auto path = home.path() / "table.bin";
    auto o = table({{true, 0, 7, 4, ""}, {true, 8, 31, 10, ""}, {true, 32, 1023, 100, ""}});
    ASSERT_TRUE(savePartitionTable(path, o, 1));
    const auto bytes = encodePartitionTable(o);
    // Three rows give three 16-byte records, and offset 28 is the last word of the second record.
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(le::get32(bytes, 28), 0xFFFFFFFFu);

    NandOptions loaded;  // defaults: rows 1-3 enabled
    loaded.partitions[5].enabled = true;
    ASSERT_TRUE(loadPartitionTable(path, loaded, 1024, 1));
    // Loading disables row 5, which the file doesn't set, so rows beyond the file's records are
    // cleared.
    EXPECT_FALSE(loaded.partitions[5].enabled);
    EXPECT_EQ(loaded.partitions[2].end, 1023u);
    EXPECT_EQ(loaded.partitions[1].count, 10u);

    NandOptions cut;
    // With a 32-block chip, the third record starts at block 32, so loading stops before it and
    // keeps only the first two rows.
    ASSERT_TRUE(loadPartitionTable(path, cut, 32, 1));  // partition 3 starts at the block count
    EXPECT_TRUE(cut.partitions[1].enabled);
    EXPECT_FALSE(cut.partitions[2].enabled);

    NandOptions untouched;
    untouched.partitions[0].enabled = true;
    // A missing file returns false and leaves the options as they were.
    EXPECT_FALSE(loadPartitionTable(home.path() / "missing.bin", untouched, 1024, 1));
    EXPECT_TRUE(untouched.partitions[0].enabled);
}

TEST(PartitionTable, PartialRecordIsIgnored) {
    std::vector<uint8_t> bytes(16 + 10, 0);
    le::put32(bytes, 0, 2);
    le::put32(bytes, 4, 5);
    le::put32(bytes, 8, 3);
    NandOptions o;
    // The 10 trailing bytes are less than one record, so only the record with start 2, end 5 and
    // count 3 becomes active.
    applyPartitionTable(bytes, o, 64);
    EXPECT_EQ(activePartitions(o), std::vector<size_t>{0});
}

TEST(FileMarks, FirstSpareByteOrByte517OnSmallPages) {
    std::vector<uint8_t> big(2112 * 2, 0xFF);
    EXPECT_FALSE(fileBlockMarkedBad(big, 2048));
    big[2048] = 0x00;
    EXPECT_TRUE(fileBlockMarkedBad(big, 2048));
    std::vector<uint8_t> small(528 * 2, 0xFF);
    // On 512-byte pages the mark is at byte 517, not at the first spare byte 512. On 2048-byte
    // pages it is the first spare byte, 2048.
    small[512] = 0x00;  // not the marker byte of small pages
    EXPECT_FALSE(fileBlockMarkedBad(small, 512));
    small[517] = 0x00;
    EXPECT_TRUE(fileBlockMarkedBad(small, 512));
}

}  // namespace
}  // namespace brenvo::nand
