// The socket file: a chip programmed in one run and read back in the next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/crc32.h"
#include "vprog/chip_facts.h"
#include "vprog/socket_file.h"
#include "vprog_host.h"

using namespace brenvo;
using namespace brenvo::vprog;
using namespace brenvo::vprog::testing;
namespace fs = std::filesystem;

namespace {

// A scratch folder named by the process ID and the running test's name, so concurrent runs and
// tests don't collide. It must be built inside a running test, and it is removed with all its
// contents on destruction.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("brenvo-socket-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// Reads the whole file in binary, sized from the file length first.
std::string slurp(const fs::path& p) {
    std::string s(fs::file_size(p), '\0');
    std::ifstream in(p, std::ios::binary);
    in.read(s.data(), std::streamsize(s.size()));
    return s;
}
// Replaces the file's contents with s, byte for byte.
void spit(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// A 64 MiB serial flash with 768 data bytes, 8 third-area bytes and a three-byte ID. Tests that
// need a smaller part lower codeSize.
ChipFacts spiFacts() {
    ChipFacts f;
    f.name = "W25Q512JV";
    f.family = "spi-flash";
    f.kind = ChipKind::SpiFlash;
    f.codeSize = 64ull << 20;
    f.dataSize = 768;
    f.thirdSize = 8;
    f.id = {0xEF, 0x40, 0x20};
    return f;
}

// The first host programs 0x3000 bytes near the top of the part, two data bytes at 0x100 and eight
// third-area bytes. It then ends the transaction, sets a status register value with a locked
// protection, and saves. A second host loads the file and must see every piece of it.
TEST(SocketFile, ProgramInOneRunReadBackInTheNext) {
    TempDir dir;
    auto file = (dir.path / "chip.socket").string();
    auto img = pattern(0x3000);
    {
        Host h;
        h.vp->insertChip(makeChip(spiFacts()));
        h.begin();
        h.program(0x1FF0000, img, 4096);
        h.writeData(0x100, std::vector<uint8_t>{0xAB, 0xCD});
        // 0x0A with length 8 at offset 2 and 0x77 as the first of its data bytes at offset 16.
        auto t = Host::packet(0x0A, 272);
        le::put16(t, 2, 8);
        t[16] = 0x77;
        h.send(t);
        ASSERT_EQ(h.status()[0], 0);
        h.end();
        // These changes come after end and go straight into the chip, so the file must carry them
        // without any command.
        h.changeChip([](SocketChip& c) {
            c.statusRegister = 0x1C;
            c.protectionLocked = true;
        });
        ASSERT_EQ(h.vp->saveSocket(file), "");
    }
    // Only what was written: the 64 MiB part costs a page and a bit.
    EXPECT_LT(fs::file_size(file), 2 * SparseMemory::kPage);
    Host h;
    ASSERT_EQ(h.vp->loadSocket(file), "");
    h.begin();
    EXPECT_EQ(h.read(0x1FF0000, img.size(), 4096), img);
    auto data = h.readData(0x100, 2);
    // The reply has a 16-byte header before the data, so index 17 is the second data byte.
    ASSERT_GE(data.size(), 18u);
    EXPECT_EQ(int(data[17]), 0xCD);
    auto id = h.ask(Host::packet(0x05, 8));
    EXPECT_EQ(std::vector<uint8_t>(id.begin() + 2, id.begin() + 5), spiFacts().id);
    auto t = Host::packet(0x0B, 16);
    le::put16(t, 2, 8);
    auto third = h.ask(t);
    ASSERT_GE(third.size(), 17u);
    EXPECT_EQ(int(third[16]), 0x77);
    // Erase answering 2 shows the locked protection came through the file.
    EXPECT_EQ(h.erase(), 2);  // the protection came along, locked
    auto chip = h.chip();
    EXPECT_EQ(chip.name, "W25Q512JV");
    EXPECT_EQ(chip.code.size(), 64ull << 20);
    // One held page shows that all 0x3000 bytes fit in a single sparse page.
    EXPECT_EQ(chip.code.pagesHeld(), 1u);
}

TEST(SocketFile, EveryFieldSurvives) {
    TempDir dir;
    auto file = (dir.path / "nor.socket").string();
    ChipFacts f;
    f.name = "AM29F400BB";
    f.kind = ChipKind::NorFlash;
    f.codeSize = 512 * 1024;
    f.wordBus = true;
    f.bootSectorSize = 8192;
    f.bootSectors = kBootBottom;
    f.dies = 2;
    f.slaveAddress = 0xA6;
    f.protectedSectors = {0x4000, 0x70000};
    f.otpLocked = true;
    SocketChip c = makeChip(f);
    c.userId[3] = 0x12;
    c.lock[31] = 0x00;
    c.calibration[63] = 0x42;
    c.reversed = true;
    // Saved and loaded directly, with no host, so every field checked below comes only from the
    // file text.
    ASSERT_EQ(saveSocketFile(file, &c), "");
    auto back = loadSocketFile(file);
    ASSERT_TRUE(back.ok()) << back.error;
    ASSERT_TRUE(back.chip);
    const SocketChip& b = *back.chip;
    EXPECT_EQ(b.kind, ChipKind::NorFlash);
    EXPECT_TRUE(b.wordBus);
    EXPECT_EQ(b.bootSectorSize, 8192u);
    EXPECT_EQ(b.bootSectors, kBootBottom);
    EXPECT_EQ(b.dies, 2);
    EXPECT_EQ(b.slaveAddress, 0xA6);
    EXPECT_EQ(b.protectedSectors, c.protectedSectors);
    EXPECT_TRUE(b.otpLocked);
    EXPECT_EQ(b.userId, c.userId);
    EXPECT_EQ(b.lock, c.lock);
    EXPECT_EQ(b.calibration, c.calibration);
    EXPECT_TRUE(b.reversed);

    // An empty socket is a file too.
    ASSERT_EQ(saveSocketFile(file, nullptr), "");
    auto empty = loadSocketFile(file);
    EXPECT_TRUE(empty.ok());
    EXPECT_FALSE(empty.chip);
}

// Each damaged variant must fail in loadSocketFile with no chip. It must also fail in loadSocket
// and leave the seated "kept" chip in place.
TEST(SocketFile, DamagedFilesAreRefusedAndChangeNothing) {
    TempDir dir;
    auto good = dir.path / "good.socket";
    ChipFacts f = spiFacts();
    f.codeSize = 1 << 20;
    SocketChip c = makeChip(f);
    c.code.write(0x10000, pattern(100));
    ASSERT_EQ(saveSocketFile(good.string(), &c), "");
    const std::string bytes = slurp(good);

    // Re-signs a changed body, so the parser itself has to catch the fault.
    auto resign = [](std::string s) {
        // Cuts everything after the last "\nend " and appends a new end line with socketFileCheck
        // of the rest in eight hex digits. Each case below then gets past the checksum, and its
        // own fault is what must be caught.
        if (auto endAt = s.rfind("\nend "); endAt != std::string::npos) s = s.substr(0, endAt + 1);
        char tail[32];
        std::snprintf(tail, sizeof tail, "end %08X\n", socketFileCheck(s).value_or(0));
        return s + tail;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = bytes;
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return resign(s.replace(at, from.size(), to));
    };
    struct Case {
        const char* what;
        std::string content;
    };
    std::string flipped = bytes;
    // Flips the low bit of the second character of the name value without re-signing, so the end
    // check has to catch it.
    flipped[bytes.find("name=") + 6] ^= 0x01;
    const Case cases[] = {
        {"a bit flipped in the text", flipped},
        {"cut short", bytes.substr(0, bytes.size() - 40)},
        {"empty file", ""},
        {"not a socket file", resign("HELLO\nempty\n")},
        {"unknown kind", replaced("kind=spi-flash", "kind=floppy")},
        {"page beyond the chip", replaced("page code 10000 ", "page code 100000 ")},
        {"page length longer than the file", replaced(" 65536\n", " 99999999\n")},
        {"size too large", replaced("code=1048576", "code=99999999999999999")},
        {"missing key", replaced("otplocked=0\n", "")},
        {"unknown key", replaced("otplocked=0\n", "otplocked=0\ncolour=blue\n")},
        {"bad hex", replaced("id=EF4020", "id=EF40Z0")},
        {"more pages announced than present", replaced("pages=1", "pages=2")},
    };
    Host h;
    SocketChip keep = makeChip(spiFacts());
    keep.name = "kept";
    h.vp->insertChip(keep);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto bad = dir.path / "bad.socket";
        spit(bad, k.content);
        auto r = loadSocketFile(bad.string());
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.chip);
        auto err = h.vp->loadSocket(bad.string());
        EXPECT_NE(err, "");
        EXPECT_EQ(h.chip().name, "kept");
    }
    // A file that does not exist is refused too.
    EXPECT_NE(h.vp->loadSocket((dir.path / "absent.socket").string()), "");
    // The good file still loads.
    EXPECT_EQ(h.vp->loadSocket(good.string()), "");

    // A byte changed inside a page is a part whose memory differs.
    std::string edited = bytes;
    const auto data = pattern(100);
    // The file is not re-signed, yet it must load. A byte changed inside page data shows up as
    // memory: offset 3 of the pattern stored at 0x10000 reads back at 0x10003.
    auto at = edited.find(std::string(data.begin(), data.end()));
    ASSERT_NE(at, std::string::npos);
    edited[at + 3] = char(data[3] ^ 0xFF);
    auto changed = dir.path / "changed.socket";
    spit(changed, edited);
    auto r = loadSocketFile(changed.string());
    ASSERT_TRUE(r.ok()) << r.error;
    uint8_t b = 0;
    r.chip->code.read(0x10003, std::span<uint8_t>(&b, 1));
    EXPECT_EQ(b, uint8_t(data[3] ^ 0xFF));
}

TEST(SocketFile, SaveIsAtomic) {
    TempDir dir;
    auto file = dir.path / "chip.socket";
    spit(file, "old");
    // A folder where the file should be: the save fails and leaves nothing behind.
    EXPECT_NE(saveSocketFile((dir.path / "missing" / "x.socket").string(), nullptr), "");
    ASSERT_EQ(saveSocketFile(file.string(), nullptr), "");
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir.path)) entries += e.is_regular_file();
    // After a good save over "old", one regular file remains.
    EXPECT_EQ(entries, 1u);  // no temporary file left
}

// A part that did not change (a read, a verify) leaves its file as it is;
// any change, a byte of memory or a register, writes it anew.
TEST(SocketFile, OnlyAChangedPartIsWritten) {
    TempDir dir;
    const auto file = dir.path / "chip.socket";
    SocketChip c = makeChip(spiFacts());
    c.code.write(0x20000, pattern(70000));
    ASSERT_EQ(saveSocketFile(file.string(), &c), "");
    // An unchanged inode after a save means the file was left in place rather than replaced.
    auto inode = [&] {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st.st_ino;
    };
    const auto first = inode();
    const std::string text = slurp(file);
    ASSERT_EQ(saveSocketFile(file.string(), &c), "");
    EXPECT_EQ(inode(), first);  // not replaced
    EXPECT_EQ(slurp(file), text);

    const uint8_t zero = 0;
    // One byte of memory changed is enough to make the next save rewrite the file.
    c.code.write(0x20005, std::span<const uint8_t>(&zero, 1));
    ASSERT_EQ(saveSocketFile(file.string(), &c), "");
    EXPECT_NE(slurp(file), text);
    auto back = loadSocketFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    uint8_t b = 1;
    back.chip->code.read(0x20005, std::span<uint8_t>(&b, 1));
    EXPECT_EQ(b, 0);

    const std::string before = slurp(file);
    // A register change alone also makes the save rewrite the file.
    c.statusRegister = 0x1C;
    ASSERT_EQ(saveSocketFile(file.string(), &c), "");
    EXPECT_NE(slurp(file), before);
    EXPECT_EQ(loadSocketFile(file.string()).chip->statusRegister, 0x1C);
}

// A file stamped when it was loaded or written is left alone, unread, while
// neither it nor the chip changes; a change on either side is noticed.
TEST(SocketFile, AStampedFileIsLeftAloneUntilEitherSideChanges) {
    TempDir dir;
    const auto file = dir.path / "chip.socket";
    SocketChip c = makeChip(spiFacts());
    c.code.write(0x10000, pattern(5000));
    std::optional<SocketFileStamp> stamp;
    // Passing a stamp fills it in on a successful save.
    ASSERT_EQ(saveSocketFile(file.string(), &c, &stamp), "");
    ASSERT_TRUE(stamp);
    const std::string written = slurp(file);

    // Someone else changes a byte of a page on disk: the stamp no longer
    // holds, and the chip's own contents are written back.
    std::string edited = written;
    const size_t at = edited.find("page code");
    ASSERT_NE(at, std::string::npos);
    const size_t body = edited.find('\n', at) + 1;
    // Flips the first byte of the first page body after its "page code" header line. The stamp no
    // longer matches the disk, so the save writes the chip's contents back, byte for byte as
    // before.
    edited[body] = char(edited[body] ^ 0xFF);
    spit(file, edited);
    ASSERT_EQ(saveSocketFile(file.string(), &c, &stamp), "");
    EXPECT_EQ(slurp(file), written);

    // Loaded and saved with nothing changed: the file stays.
    auto back = loadSocketFile(file.string());
    ASSERT_TRUE(back.ok()) << back.error;
    ASSERT_TRUE(back.stamp);
    struct stat before {}, after {};
    ::stat(file.c_str(), &before);
    // The stamp from the load lets the save leave the unchanged file on the same inode.
    ASSERT_EQ(saveSocketFile(file.string(), &*back.chip, &back.stamp), "");
    ::stat(file.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A register or a byte of memory changed after the load: written anew.
    back.chip->statusRegister = 0x1C;
    ASSERT_EQ(saveSocketFile(file.string(), &*back.chip, &back.stamp), "");
    EXPECT_EQ(loadSocketFile(file.string()).chip->statusRegister, 0x1C);
    const uint8_t zero = 0;
    // A one-byte memory change after a load also makes the save write the file anew, and the zero
    // reads back.
    back.chip->code.write(0x10001, std::span<const uint8_t>(&zero, 1));
    ASSERT_EQ(saveSocketFile(file.string(), &*back.chip, &back.stamp), "");
    uint8_t b = 1;
    loadSocketFile(file.string()).chip->code.read(0x10001, std::span<uint8_t>(&b, 1));
    EXPECT_EQ(b, 0);
}

}  // namespace
