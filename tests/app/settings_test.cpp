// Reading and writing the settings files in a folder.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/settings.h"
#include "temp_home.h"

namespace brenvo::app {
namespace {

// Reads the whole file as raw bytes. A missing file gives an empty vector.
std::vector<uint8_t> fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// With no files in the folder, each read leaves its defaults in place, and the language default is
// 1.
TEST(Settings, MissingFilesGiveDefaults) {
    test::TempDir dir;
    Settings s(dir.path());
    s.readLanguage();
    s.readOtherConfig();
    s.readConfig();
    EXPECT_EQ(1, s.language());
    EXPECT_EQ(OtherConfig{}, s.other());
    EXPECT_EQ(ConfigFile{}, s.config());
}

// other() and config() return references that are changed in place. Each write must produce
// exactly the bytes that the matching encode function gives for the same value.
TEST(Settings, WritesAreWholeFilesAndReadBack) {
    test::TempDir dir;
    Settings s(dir.path());
    s.other().rect = {1, 401, 2, 302};
    s.other().monitors = 1;
    s.config().recent.push({3, 9});
    ASSERT_TRUE(s.writeLanguage(0));
    ASSERT_TRUE(s.writeOtherConfig());
    ASSERT_TRUE(s.writeConfig());

    EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 0}), fileBytes(dir.path() / "language.dat"));
    auto other = encodeOtherConfig(s.other());
    EXPECT_EQ(std::vector<uint8_t>(other.begin(), other.end()), fileBytes(dir.path() / "OtherCfg.dat"));
    auto config = encodeConfig(s.config());
    EXPECT_EQ(std::vector<uint8_t>(config.begin(), config.end()), fileBytes(dir.path() / "config.dat"));
    // Nothing but the three files: the temporary files are gone.
    EXPECT_EQ(3, std::distance(std::filesystem::directory_iterator(dir.path()), {}));

    // A second Settings object on the same folder must read back everything the first one wrote.
    Settings t(dir.path());
    t.readLanguage();
    t.readOtherConfig();
    t.readConfig();
    EXPECT_EQ(0, t.language());
    EXPECT_EQ(s.other(), t.other());
    EXPECT_EQ(s.config(), t.config());
}

// Eight, five and 5000 bytes are all wrong sizes, so every file falls back to its defaults.
TEST(Settings, DamagedFilesGiveDefaults) {
    test::TempDir dir;
    std::ofstream(dir.path() / "language.dat") << "garbage!";
    std::ofstream(dir.path() / "OtherCfg.dat") << "short";
    std::ofstream(dir.path() / "config.dat") << std::string(5000, '\xFF');
    Settings s(dir.path());
    s.readLanguage();
    s.readOtherConfig();
    s.readConfig();
    EXPECT_EQ(1, s.language());
    EXPECT_EQ(OtherConfig{}, s.other());
    EXPECT_EQ(ConfigFile{}, s.config());
}

// The folder "gone" does not exist, so every write fails. The returned WriteResult tests false and
// its message names the folder. The language set with setLanguage picks the message text: 1 gives
// the English text and 0 gives the other text.
TEST(Settings, FailedWriteNamesTheFolder) {
    test::TempDir dir;
    Settings s(dir.path() / "gone");
    for (int lang : {0, 1}) {
        s.setLanguage(lang);
        WriteResult r = s.writeConfig();
        EXPECT_FALSE(r);
        EXPECT_NE(std::string::npos, r.message.find((dir.path() / "gone").string())) << r.message;
    }
    EXPECT_EQ(0u, s.writeOtherConfig().message.find("Config file writing error! \nInstallation directory does not "
                                                     "have write permission.\nPlease Modify the installation "
                                                     "directory attribute to allow to be written."));
    s.setLanguage(0);
    EXPECT_EQ(0u, s.writeOtherConfig().message.find("配置文件写入错误"));
}

// A settings file the user made read-only is not replaced; the log hears of
// it once. One that can be written keeps the mode it has.
TEST(Settings, AReadOnlyFileIsLeftAloneAndNotedOnce) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    Settings s(dir.path());
    s.setLanguage(1);
    std::ofstream(dir.path() / "config.dat") << "mine";
    fs::permissions(dir.path() / "config.dat", fs::perms::owner_read | fs::perms::group_read);
    // The read-only file keeps its four bytes, yet the write still reports success and carries the
    // note. A second write returns an empty note, because the note is given only once per Settings
    // object.
    WriteResult first = s.writeConfig();
    EXPECT_TRUE(first);
    EXPECT_EQ(first.note, "The settings file " + (dir.path() / "config.dat").string() + " is read-only and was not replaced");
    EXPECT_EQ(fileBytes(dir.path() / "config.dat"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    WriteResult again = s.writeConfig();
    EXPECT_TRUE(again);
    EXPECT_TRUE(again.note.empty());

    std::ofstream(dir.path() / "OtherCfg.dat") << "old";
    // An owner-writable file is replaced at full size, and its mode stays owner read and write.
    fs::permissions(dir.path() / "OtherCfg.dat", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(s.writeOtherConfig());
    EXPECT_EQ(fs::file_size(dir.path() / "OtherCfg.dat"), kOtherConfigSize);
    EXPECT_EQ(fs::status(dir.path() / "OtherCfg.dat").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The worker holds serialLock while it changes serial[0] and calls writeConfigLocked. Meanwhile
// the main thread reads the file, and every non-empty read must be exactly kConfigSize. The last
// value written is 49, stored at serial offset 100.
TEST(Settings, WritersUnderTheSerialLockNeverTearTheFile) {
    test::TempDir dir;
    Settings s(dir.path());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            std::lock_guard lock(s.serialLock());
            s.config().serial[0] = uint8_t(i);
            ASSERT_TRUE(s.writeConfigLocked());
        }
        done = true;
    });
    int reads = 0;
    while (!done) {
        auto b = fileBytes(dir.path() / "config.dat");
        if (!b.empty()) {
            ASSERT_EQ(kConfigSize, b.size());
            ++reads;
        }
        // The reader calls config() without taking serialLock.
        s.config();  // the reader side never needs the file lock
    }
    worker.join();
    EXPECT_EQ(49, fileBytes(dir.path() / "config.dat")[100]);
    (void)reads;
}

}  // namespace
}  // namespace brenvo::app
