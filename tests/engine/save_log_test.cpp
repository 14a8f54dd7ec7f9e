// Save Log of the operation dialog: the exact bytes of the file, and what the
// log says afterwards when the file could or could not be written.
#include "engine/save_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_home.h"

using namespace brenvo;
using namespace brenvo::engine;

namespace {
// Opens at the end so that tellg() gives the file size, then reads it all in binary mode, so the
// CR LF pairs come back exactly as they were written.
std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    std::string text(size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), std::streamsize(text.size()));
    return text;
}
}  // namespace

TEST(SaveLog, FileHasHeaderThenEveryLineOnItsOwnWithCrLf) {
    OperationLog log;
    log.append("Reading Code Memory...");
    log.append("ERROR at Address\t0x00000010\r\n", Colour::Red);
    log.append("");
    log.append("multi\nline\rtext", Colour::Magenta);
    // Each line is written with any CR, LF or tab removed and then ends with CR LF. For example,
    // "ERROR at Address\t0x00000010\r\n" becomes "ERROR at Address0x00000010", and the empty line
    // stays as a bare CR LF. The header comes first, after a leading blank line.
    const std::string expected =
        "\r\n"
        "APP Version : 13.03   Model : VexloD  MFG:VX2024-A\r\n"
        "     Device : W25Q64JV@SOIC8\r\n"
        "Reading Code Memory...\r\n"
        "ERROR at Address0x00000010\r\n"
        "\r\n"
        "multilinetext\r\n";
    EXPECT_EQ(logFileText(log.lines(), {"VX2024-A", "W25Q64JV@SOIC8"}), expected);

    test::TempDir dir;
    const auto file = dir.path() / "P_log.txt";
    // A longer file already sits at the path, so the exact match below also shows that the save
    // truncates it rather than writing over its start.
    std::ofstream(file) << "an older, longer file that must not survive the save";
    ASSERT_TRUE(saveLog(log, file, {"VX2024-A", "W25Q64JV@SOIC8"}, 1));
    EXPECT_EQ(fileText(file), expected);
    // The note comes after the lines that were saved, so it is not in the file.
    EXPECT_EQ(log.last(), "Saved log to: " + file.string());
    // The four appended lines plus the "Saved log to:" note make five.
    EXPECT_EQ(log.size(), 5u);
}

TEST(SaveLog, EmptyLogStillNamesProgrammerAndChip) {
    // With empty model and chip names, the header lines are still written; only their fields are
    // empty.
    EXPECT_EQ(logFileText({}, {"", ""}),
              "\r\nAPP Version : 13.03   Model : VexloD  MFG:\r\n     Device : \r\n");
}

TEST(SaveLog, UnwritableFileIsReportedInBothLanguagesAndChangesNothingElse) {
    test::TempDir dir;
    // The parent folder does not exist, so the write has to fail; the last check shows that
    // saveLog does not create the folder.
    const auto file = dir.path() / "missing-folder" / "P_log.txt";
    struct Case {
        int language;
        std::string prefix;
    } cases[] = {{1, "Failed save: "}, {0, "保存失败: "}};
    for (const auto& c : cases) {
        OperationLog log;
        log.append("Chip Programming Finished!");
        EXPECT_FALSE(saveLog(log, file, {"M", "C"}, c.language));
        EXPECT_EQ(log.lines().at(0).text, "Chip Programming Finished!");
        EXPECT_EQ(log.last(), c.prefix + file.string());
        EXPECT_EQ(log.lines().back().colour, Colour::Red);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing-folder"));
    }
}
