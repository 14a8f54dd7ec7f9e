// The start-up and exit steps of the application core against a user folder.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_core.h"
#include "app/command_routes.h"
#include "link/reporter.h"
#include "temp_home.h"
#include "vprog/virtual_pool.h"

namespace brenvo::app {
namespace {

// Two fresh temporary folders with an AppCore over them; members are built in declaration order,
// so both folders exist before the core is constructed.
struct Folders {
    test::TempDir user, program;
    AppCore core{user.path(), program.path()};
};

bool hasNotice(const std::vector<Notice>& v, const std::string& text) {
    for (const auto& n : v)
        if (n.text == text) return true;
    return false;
}

TEST(AppCore, FreshStartIsEnglishWithDefaultsAndLostFileNotices) {
    Folders f;
    f.core.initialise();
    f.core.readFrameSettings(1);
    f.core.loadLanguageColumn7();
    f.core.readConfig();
    EXPECT_EQ(1, f.core.language());
    EXPECT_EQ(WindowRect{}, f.core.placement());
    auto notices = f.core.takeNotices();
    // The program folder is empty, so each of these six language files gets one lost-file notice,
    // and the count below checks that nothing else was noticed.
    for (const char* name : {"languageA.ini", "languageB.ini", "languageDE.ini", "languageD.ini", "languageE.ini",
                             "languageTK.ini"})
        EXPECT_TRUE(hasNotice(notices, std::string(name) + " File Lost.")) << name;
    EXPECT_EQ(6u, notices.size());
    EXPECT_TRUE(f.core.takeNotices().empty());  // each shown once
    EXPECT_EQ("File(&F)", f.core.menuLabels()[0].text);
}

TEST(AppCore, LanguageSwitchPersistsAndSharesColumnSeven) {
    Folders f;
    // Each language file starts with a bracketed name line; the line after it is the File menu
    // label checked below.
    std::ofstream(f.program.path() / "languageTK.ini") << "<Turkce>\nDosya(&F)\n";
    std::ofstream(f.program.path() / "languageCZ.ini") << "<Cestina>\nSoubor(&F)\n";
    f.core.initialise();
    f.core.readFrameSettings(1);
    // Drops the start-up notices, so the lost-file notice looked for later can only come from the
    // switch.
    f.core.takeNotices();

    // Languages 7 and 8 both fill column seven, from languageTK.ini and languageCZ.ini in turn.
    ASSERT_TRUE(f.core.switchLanguage(7));
    EXPECT_EQ("Dosya(&F)", f.core.menuLabels()[0].text);
    ASSERT_TRUE(f.core.switchLanguage(8));
    EXPECT_EQ("Soubor(&F)", f.core.menuLabels()[0].text);
    // Italian has no file: it says so, and column 7 keeps the Czech texts.
    ASSERT_TRUE(f.core.switchLanguage(9));
    EXPECT_TRUE(hasNotice(f.core.takeNotices(), "languageIT.ini File Lost."));
    EXPECT_EQ("Soubor(&F)", f.core.menuLabels()[0].text);
    ASSERT_TRUE(f.core.switchLanguage(0));
    // No file was written for language 0, yet its menu label comes back.
    EXPECT_EQ("文件(&F)", f.core.menuLabels()[0].text);

    // A second core on the same user folder reads back the language saved by the last switch.
    AppCore again(f.user.path(), f.program.path());
    again.readFrameSettings(1);
    EXPECT_EQ(0, again.language());

    // A restart in Czech loads its file into column 7 at start-up.
    ASSERT_TRUE(f.core.switchLanguage(8));
    AppCore czech(f.user.path(), f.program.path());
    czech.initialise();
    czech.readFrameSettings(1);
    czech.loadLanguageColumn7();
    EXPECT_EQ("Soubor(&F)", czech.menuLabels()[0].text);
}

TEST(AppCore, WindowPlacementSurvivesARestartOnTheSameDesktop) {
    Folders f;
    f.core.readFrameSettings(1);
    // saveOnExit stores this rectangle together with desktop 1, the same number passed to
    // readFrameSettings.
    WindowRect r{30, 930, 40, 740};
    ASSERT_TRUE(f.core.saveOnExit(r, 1));

    AppCore same(f.user.path(), f.program.path());
    same.readFrameSettings(1);
    EXPECT_EQ(r, same.placement());
    // A different desktop number finds no saved placement and falls back to the default rectangle.
    AppCore other(f.user.path(), f.program.path());
    other.readFrameSettings(2);
    EXPECT_EQ(WindowRect{}, other.placement());
}

TEST(AppCore, CatalogueChipsAndTheRecentList) {
    test::TempDir user;
    // The build output folder is where the catalogue library is looked for; without the library
    // the test is skipped.
    AppCore core(user.path(), test::binDir());
    if (core.loadCatalogue() != catalog::LoadStatus::Loaded) GTEST_SKIP() << "no catalogue library built";
    core.readConfig();
    EXPECT_FALSE(core.reselectSavedChip());  // a fresh file names no chip
    EXPECT_FALSE(core.currentChip());

    // Any chip matching 25Q64 will do; the first hit is applied, and `written` shows that the
    // choice was stored.
    auto found = core.catalogue().search("25Q64", 0, 0, false);
    ASSERT_FALSE(found.empty());
    ChipPair pair{found[0].maker, found[0].chip};
    WriteResult written;
    ASSERT_TRUE(core.applyChip(pair, &written));
    EXPECT_TRUE(written);
    ASSERT_TRUE(core.currentChip());

    // A pair the catalogue does not have changes nothing.
    EXPECT_FALSE(core.applyChip({pair.maker, 1 << 30}));
    // The current chip is still the one applied before.
    EXPECT_EQ(core.catalogue().chip({pair.maker, pair.chip}), core.currentChip());

    // A new core over the same user folder finds the applied chip as the only recent entry and can
    // reselect it.
    AppCore next(user.path(), test::binDir());
    ASSERT_EQ(catalog::LoadStatus::Loaded, next.loadCatalogue());
    next.readConfig();
    EXPECT_EQ(std::vector<ChipPair>{pair}, next.settings().config().recent.entries());
    ASSERT_TRUE(next.reselectSavedChip());
    EXPECT_EQ(core.currentChip(), next.currentChip());

    // While a project is open the recent list and config.dat stay as they are.
    next.setProjectOpen(true);
    ASSERT_TRUE(next.applyChip({found.back().maker, found.back().chip}));
    // The recent list still holds one entry after the second apply.
    EXPECT_EQ(1, next.settings().config().recent.count);
}

TEST(AppCore, MissingCatalogueIsOneNoticeAndTheProgramGoesOn) {
    Folders f;
    // Pointing the program folder variable at the empty folder makes the catalogue load fail; it
    // is set back to the build folder right away so later tests find the library.
    setenv("BRENVO_PROGRAM_DIR", f.program.path().c_str(), 1);
    EXPECT_NE(catalog::LoadStatus::Loaded, f.core.loadCatalogue());
    setenv("BRENVO_PROGRAM_DIR", test::binDir().c_str(), 1);
    auto notices = f.core.takeNotices();
    ASSERT_EQ(1u, notices.size());
    // Only the start of the notice is checked; whatever follows the prefix may vary.
    EXPECT_EQ(0u, notices[0].text.find("IC List Dll file error! "));
    // Without a catalogue, no saved chip can be reselected.
    EXPECT_FALSE(f.core.reselectSavedChip());
}

// Programmer 0's firmware against the version this program expects of a
// VexloD: older asks for a refresh and offers Reflash, newer refuses, equal runs.
TEST(AppCore, FirmwareGateOfARealProgrammer) {
    using K = StartDecision::Kind;
    // One firmware minor version, the decision it should lead to, whether Reflash is enabled, and
    // the single start-up message box expected, or none.
    struct Case {
        uint8_t minor;
        K kind;
        bool reflashOffered;
        const char* startupBox;
    } cases[] = {
        {12, K::AskFirmwareRefresh, true, "Please reflash firmware. Select:<main menu>--<tools>--<Reflash firmware>"},
        {13, K::Start, false, nullptr},
        {14, K::Refused, false,
         "The current application software verion is too old  and not available. \nPlease download the new  "
         "application software."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.minor));
        Folders f;
        f.core.readFrameSettings(1);  // English
        // Each case gets a fresh pool holding one programmer with firmware 1.<minor>;
        // openProgrammers takes ownership of the pool and must find exactly that one.
        auto pool = std::make_unique<vprog::VirtualPool>();
        vprog::Identity id;
        id.firmwareMajor = 1;
        id.firmwareMinor = c.minor;
        pool->add(id);
        link::RecordingReporter rep;
        ASSERT_EQ(1, f.core.openProgrammers(std::move(pool), rep));
        EXPECT_EQ(c.startupBox ? std::vector<std::string>{c.startupBox} : std::vector<std::string>{}, rep.boxes);

        const ProgrammerFacts p0 = f.core.programmerFacts();
        // The expected version as one number: 1 × 256 + 13 = 269, which is why minor 13 is the
        // case that starts.
        EXPECT_EQ(269, p0.expected);
        MainView view(f.user.path(), f.program.path());
        // A plain Read and multi-programming both pass through the same firmware gate.
        EXPECT_EQ(c.kind, view.startOperation(Operation::Read, p0).kind);
        EXPECT_EQ(c.kind, view.startMultiProgramming(p0).kind);
        EXPECT_EQ(c.reflashOffered, view.commandEnabled(cmd::FirmwareRefresh, p0, false));
    }
}

}  // namespace
}  // namespace brenvo::app
