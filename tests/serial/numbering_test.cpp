// The numbering a Program run draws from: one lock for every programmer,
// the counter moved on per serial, the record file, the counter's store and
// user serial programs run as child processes.
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "serial/numbering.h"
#include "serial/user_library.h"
#include "temp_home.h"

namespace brenvo::serial {
namespace {

using test::TempDir;

std::string readText(const std::filesystem::path& p) {
    std::string s(size_t(std::filesystem::file_size(p)), '\0');
    std::ifstream(p, std::ios::binary).read(s.data(), std::streamsize(s.size()));
    return s;
}

// Numbering shares the rig's mutex and settings block and writes the advanced counter back into
// that block. A fixed clock makes record lines exact, and the record retry is cut to 1 ms.
struct Rig {
    TempDir dir;
    std::mutex lock;
    SettingsBytes block{};
    Numbering n{lock, block, dir.path()};
    explicit Rig(SerialSettings s) {
        block = encodeSettings(s);
        n.recordRetry = std::chrono::milliseconds(1);
        n.clock = [] { return LocalTime{2026, 12, 14, 10, 20, 30}; };
    }
};

// An enabled ASCII decimal serial of the given length, written from start 16.
SerialSettings asciiDecimal(uint32_t length = 4) {
    SerialSettings s = defaultSettings();
    s.enabled = true;
    s.ascii = true;
    s.decimal = true;
    s.fromHigh = true;
    s.length = length;
    s.start = 16;
    return s;
}

// Only the first area has room, 4096 bytes.
const engine::SerialAreaSizes kSizes{4096, 0, 0};

// Three runs write 0001, 0002 and 0003 at byte 16, and the store is handed the shared block itself
// each time. The record uses d.text, the counter text as it stood, so after the first run leading
// zeros are gone: the lines read 0001, 2 and 3. The second run is reported as failed.
TEST(Numbering, EachRunGetsTheNextValueAndLeavesARecord) {
    Rig r(asciiDecimal());
    SerialSettings s = decodeSettings(r.block);
    s.recordPath = (r.dir.path() / "rec.txt").string();
    r.block = encodeSettings(s);
    int stored = 0;
    r.n.setStore([&](const SettingsBytes& b) {
        ++stored;
        EXPECT_EQ(&b, &r.block);
        return Status::ok();
    });
    for (int i = 0; i < 3; ++i) {
        auto d = r.n.next(kSizes, "W25Q64", 1);
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.patches.size(), 1u);
        EXPECT_EQ(d.patches[0].start, 16u);
        EXPECT_EQ(std::string(d.patches[0].bytes.begin(), d.patches[0].bytes.end()), "000" + std::to_string(i + 1));
        // finish returns the problems to report, and an empty list means none.
        EXPECT_TRUE(r.n.finish(d.text, i == 1, 1).empty());
    }
    EXPECT_EQ(stored, 3);
    // After three steps the counter text is 4, without leading zeros.
    EXPECT_EQ(r.n.settings().value, "4");
    EXPECT_EQ(readText(r.dir.path() / "rec.txt"),
              "SERIAL:0001  --->Succeeded at 2026-12-14 10:20:30\r\n"
              "SERIAL:2  --->ERROR at 2026-12-14 10:20:30\r\n"
              "SERIAL:3  --->Succeeded at 2026-12-14 10:20:30\r\n");
}

TEST(Numbering, FailuresAreReportedNotHidden) {
    // A block from a file that points past the area: refused, nothing moves.
    SerialSettings hostile = asciiDecimal();
    // Area 3 with a start near 2^32 is refused before anything is generated: there are no patches
    // and the counter stays at 0001.
    hostile.area = 3;
    hostile.start = 0xFFFFFF00;
    Rig r(hostile);
    auto d = r.n.next(kSizes, "W25Q64", 1);
    EXPECT_EQ(d.error, "Serials  addresses over storage size!\nPlease reset  start address or serails length.");
    EXPECT_TRUE(d.patches.empty());
    EXPECT_EQ(r.n.settings().value, "0001");

    // A record path that is a folder, and a store that fails: both named.
    SerialSettings s = asciiDecimal();
    s.recordPath = r.dir.path().string();
    // replace swaps in the new settings; the record path now names a folder.
    r.n.replace(s);
    r.n.setStore([](const SettingsBytes&) { return Status::failure("disk full"); });
    // finish reports each failure on a line of its own, the record file first and the store
    // second.
    auto lines = r.n.finish("0001", false, 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Serials Record file Error!"), std::string::npos);
    EXPECT_EQ(lines[1], "The serial counter was not saved: disk full");
}

TEST(Numbering, FourProgrammersNeverShareAValue) {
    // Four threads draw 250 serials each from one Numbering, and all 1000 texts must differ. With
    // two random bytes, 1000 draws from 65536 values give about 7.6 colliding pairs by chance, so
    // distinct texts show that repeats are kept out.
    for (uint8_t algorithm : {uint8_t(Algorithm::Increment), uint8_t(Algorithm::Random)}) {
        SerialSettings s = asciiDecimal(8);
        s.algorithm = algorithm;
        s.ascii = algorithm == uint8_t(Algorithm::Increment);
        s.length = 2;  // random: two bytes, so repeats would be likely without the guard
        if (algorithm == uint8_t(Algorithm::Increment)) s.length = 8;
        Rig r(s);
        std::mutex m;
        std::set<std::string> seen;
        size_t total = 0;
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back([&] {
                for (int i = 0; i < 250; ++i) {
                    auto d = r.n.next(kSizes, "W25Q64", 1);
                    // The test's own mutex guards the set and the counter; only next itself runs
                    // concurrently.
                    std::lock_guard g(m);
                    ASSERT_EQ(d.error, "");
                    seen.insert(d.text);
                    ++total;
                }
            });
        for (auto& t : workers) t.join();
        EXPECT_EQ(seen.size(), total) << "algorithm " << int(algorithm);
        EXPECT_EQ(total, 1000u);
    }
}

TEST(Numbering, PreviewChangesNothing) {
    SerialSettings s = asciiDecimal();
    s.value = "0009";
    // From 0009 the first text keeps its zeros and later ones drop them, but the bytes keep four
    // digits; the settings passed in stay unchanged.
    auto p = previewSerials(s, 3, {});
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].text, "0009");
    EXPECT_EQ(p[1].text, "10");
    EXPECT_EQ(std::string(p[2].bytes.begin(), p[2].bytes.end()), "0011");
    EXPECT_EQ(s.value, "0009");
}

// Writes a shell script and makes it executable by its owner only, mode 0700.
void writeHelper(const std::filesystem::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    chmod(p.c_str(), 0700);
}

TEST(UserSerialProgram, AnswersAreCheckedAndPlaced) {
    SerialSettings s = asciiDecimal();
    s.algorithm = uint8_t(Algorithm::UserLibrary);
    s.value = "41";
    struct Case {
        // Asked with info, a script prints the chip prefix it serves and optional lines. For a run
        // it reads the chip and value lines, then prints the next value, the text and a region
        // with a start and hex bytes. The good case places DEADBEEF at 0x20 and moves the counter
        // to 42. A region at 0xFFE with four bytes ends at 4098, past 4096. Any failure leaves no
        // patches and the counter at 41.
        const char* what;
        std::string script;
        std::string error;  // a part of the message; empty = works
    } cases[] = {
        {"good", "if [ \"$1\" = info ]; then echo W25Q; echo line one; exit 0; fi\n"
                 "read chip; read value; echo \"value 42\"; echo \"text SN-41\"; echo \"region 0 20 DEADBEEF\"\n",
         ""},
        {"wrong chip", "echo AT24C02\n", "does not comply with the chip"},
        {"fails", "if [ \"$1\" = info ]; then echo W25Q; exit 0; fi\necho 'no more numbers' >&2; exit 3\n",
         "no more numbers"},
        {"outside", "if [ \"$1\" = info ]; then echo W25Q; exit 0; fi\necho 'region 0 FFE 00112233'\n",
         "over storage size"},
        {"hangs", "if [ \"$1\" = info ]; then echo W25Q; exit 0; fi\nexec sleep 30\n", "no answer in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r(s);
        // The hanging case waits 300 ms and the others 5000 ms, both well below the 30-second
        // sleep.
        r.n.libraryTimeout = std::chrono::milliseconds(c.error == "no answer in time" ? 300 : 5000);
        writeHelper(r.dir.path() / "sn", c.script);
        SerialSettings t = s;
        t.library = "sn";
        r.n.replace(t);
        auto d = r.n.next(kSizes, "W25Q64JV@SOIC8", 1);
        if (c.error.empty()) {
            ASSERT_EQ(d.error, "");
            ASSERT_EQ(d.patches.size(), 1u);
            EXPECT_EQ(d.patches[0].start, 0x20u);
            EXPECT_EQ(d.patches[0].bytes, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
            EXPECT_EQ(d.text, "SN-41");
            EXPECT_EQ(r.n.settings().value, "42");
        } else {
            EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
            EXPECT_TRUE(d.patches.empty());
            EXPECT_EQ(r.n.settings().value, "41");
        }
    }
}

// checkLibrary accepts only a plain name of an owner-only executable in the folder. It refuses an
// empty name, '..', a path, a script set to 0777, a file that is not executable and a missing
// name. listLibraries returns only the accepted one.
TEST(UserSerialProgram, OnlyPlainNamesOfPrivateExecutables) {
    TempDir d;
    writeHelper(d.path() / "ok", "exit 0\n");
    writeHelper(d.path() / "shared", "exit 0\n");
    chmod((d.path() / "shared").c_str(), 0777);
    std::ofstream(d.path() / "plain") << "x";
    EXPECT_EQ(checkLibrary(d.path(), "ok"), "");
    for (const char* bad : {"", "..", "../ok", "shared", "plain", "missing"}) EXPECT_NE(checkLibrary(d.path(), bad), "") << bad;
    EXPECT_EQ(listLibraries(d.path()), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace brenvo::serial
