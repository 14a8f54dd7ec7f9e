// The language-file loader: comments, the header, '#' as a tab, the 47-byte
// cells, short files and lost files.
#include <gtest/gtest.h>

#include <fstream>

#include "app/language_file.h"
#include "temp_home.h"

namespace brenvo::app {
namespace {

struct Tables {
    MenuTable menu = builtinMenuTable();
    CaptionTable captions = builtinCaptionTable();
};

// 43 menu lines "M0".."M42" then 33 caption lines "C0".."C32".
std::string fullFile(std::string_view header = "<Deutsch>") {
    std::string s(header);
    s += "\n";
    for (int i = 0; i < kMenuBarRows; ++i) s.append("M").append(std::to_string(i)).append("\n");
    for (int i = 0; i < kCaptionRows; ++i) s.append("C").append(std::to_string(i)).append("\n");
    return s;
}

TEST(LanguageFileText, FillsOneColumnOfBothTables) {
    Tables t;
    applyLanguageText(fullFile(), 4, t.menu, t.captions);
    for (int i = 0; i < kMenuBarRows; ++i) EXPECT_EQ(std::string("M").append(std::to_string(i)), t.menu[size_t(i)].text[4]);
    for (int i = 0; i < kCaptionRows; ++i)
        EXPECT_EQ(std::string("C").append(std::to_string(i)), t.captions[size_t(i)].text[4]);
    // The name goes to every column of the language's own row (43 + column).
    for (const auto& cell : t.menu[47].text) EXPECT_EQ("Deutsch", cell);
    // Other columns and rows are untouched.
    EXPECT_EQ("File(&F)", t.menu[0].text[1]);
    EXPECT_EQ("File(&F)", t.menu[0].text[5]);
    EXPECT_EQ("Russian(&U)", t.menu[45].text[4]);
}

TEST(LanguageFileText, LinesAndComments) {
    Tables t;
    std::string file =
        "; a file comment\n"
        "ignored before the header\n"
        "  <Pol<ski>>  ; name with stray brackets\r\n"
        "\n"
        "   Plik(&F)   ; trimmed, comment cut\r\n"
        "\t\n"
        "Otw\xC3\xB3rz(&O)#Ctrl+O\n"
        "; only a comment\n"
        "Zapisz;;#never\n";
    applyLanguageText(file, 3, t.menu, t.captions);
    EXPECT_EQ("Polski", t.menu[46].text[0]);
    EXPECT_EQ("Plik(&F)", t.menu[0].text[3]);
    EXPECT_EQ("Otw\xC3\xB3rz(&O)\tCtrl+O", t.menu[1].text[3]);
    EXPECT_EQ("Zapisz", t.menu[2].text[3]);
    // Fewer than 43 lines: the rest of the column keeps its text.
    EXPECT_EQ("Copy     \tCtrl+C", t.menu[3].text[3]);
    EXPECT_EQ("Select IC", t.captions[0].text[3]);
}

TEST(LanguageFileText, NoHeaderChangesNothing) {
    Tables t;
    applyLanguageText("Datei\nBearbeiten\n", 4, t.menu, t.captions);
    EXPECT_EQ(builtinMenuTable()[0].text, t.menu[0].text);
}

TEST(LanguageFileText, LongTextsAreCutAtACharacter) {
    Tables t;
    std::string ascii(60, 'a');
    std::string cjk;
    for (int i = 0; i < 20; ++i) cjk += "\xE4\xB8\xAD";  // 60 bytes of 3-byte characters
    applyLanguageText("<X>\n" + ascii + "\n" + cjk + "\n", 7, t.menu, t.captions);
    EXPECT_EQ(std::string(47, 'a'), t.menu[0].text[7]);
    EXPECT_EQ(45u, t.menu[1].text[7].size());  // 15 whole characters
    EXPECT_EQ(cjk.substr(0, 45), t.menu[1].text[7]);
}

TEST(LanguageFileText, ExtraLinesAreIgnored) {
    Tables t;
    applyLanguageText(fullFile() + "extra\nmore\n", 2, t.menu, t.captions);
    EXPECT_EQ("C32", t.captions[32].text[2]);
}

TEST(LanguageFileText, GbkFilesAreRead) {
    // "文件" in GB18030.
    EXPECT_EQ("\xE6\x96\x87\xE4\xBB\xB6", decodeLanguageText("\xCE\xC4\xBC\xFE"));
    EXPECT_EQ("plain", decodeLanguageText("plain"));
}

TEST(LanguageFileLoad, LostFileAndSearchOrder) {
    test::TempDir user, program;
    Tables t;
    auto lost = loadLanguageFile({user.path(), program.path()}, "languageTK.ini", 7, t.menu, t.captions);
    ASSERT_TRUE(lost);
    EXPECT_EQ("languageTK.ini File Lost.", *lost);
    EXPECT_EQ(builtinMenuTable()[0].text, t.menu[0].text);

    std::ofstream(program.path() / "languageTK.ini") << "<Turkce>\nDosya(&F)\n";
    EXPECT_FALSE(loadLanguageFile({user.path(), program.path()}, "languageTK.ini", 7, t.menu, t.captions));
    EXPECT_EQ("Dosya(&F)", t.menu[0].text[7]);

    // A user's own copy wins over the installed one.
    std::ofstream(user.path() / "languageTK.ini") << "<Mine>\nMy File\n";
    EXPECT_FALSE(loadLanguageFile({user.path(), program.path()}, "languageTK.ini", 7, t.menu, t.captions));
    EXPECT_EQ("My File", t.menu[0].text[7]);
}

}  // namespace
}  // namespace brenvo::app

namespace brenvo::app {
namespace {

// Every shipped language file fills its whole column: a header, 43 menu
// texts and 33 captions, each within the cell size.
TEST(ShippedLanguageFiles, FillTheirWholeColumn) {
    const auto folder = test::sourceDir() / "data/lang";
    int files = 0;
    for (const auto& l : languages()) {
        if (!l.file) continue;
        Tables t;
        const std::string sentinel = "\x01";
        for (auto& row : t.menu) row.text[size_t(l.column)] = sentinel;
        for (auto& row : t.captions) row.text[size_t(l.column)] = sentinel;
        auto lost = loadLanguageFile({folder}, l.file, l.column, t.menu, t.captions);
        ASSERT_FALSE(lost) << *lost;
        ++files;
        for (int r = 0; r < kMenuBarRows; ++r) EXPECT_NE(sentinel, t.menu[size_t(r)].text[size_t(l.column)]) << l.file << r;
        EXPECT_NE(sentinel, t.menu[size_t(kLanguageMenuFirstRow + l.column)].text[0]) << l.file;
        for (const auto& row : t.captions) EXPECT_NE(sentinel, row.text[size_t(l.column)]) << l.file;
        // The shortcut hints of Load File and Find Next survive as tabs.
        EXPECT_NE(std::string::npos, t.menu[1].text[size_t(l.column)].find("\tCtrl+O")) << l.file;
        EXPECT_NE(std::string::npos, t.menu[11].text[size_t(l.column)].find("\tF3")) << l.file;
    }
    EXPECT_EQ(10, files);
}

}  // namespace
}  // namespace brenvo::app
