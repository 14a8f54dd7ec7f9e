/*
 * Exercises loading files into a BufferSet and writing it back out through loadBytes, loadFile,
 * saveFile and writeBuffers. Each test first picks a chip record with select(), which allocates
 * that chip's areas; a load then routes file bytes into those areas and leaves its counts in
 * report_. The fixture points BRENVO_HOME at a temporary folder for the test's life, and the
 * buffers keep their mirror files in its Temp subfolder, so listing that folder shows what a load
 * or save left behind. Cases cover format detection, load and clear modes, address windows,
 * refusals that must leave every buffer unchanged, and round trips through saved files.
 */
#include "buffers/file_load.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "buffers/file_save.h"
#include "buffers/hex_format.h"
#include "common/replace_file.h"
#include "temp_home.h"

namespace brenvo::buffers {
namespace {

namespace fs = std::filesystem;
using catalog::ChipRecord;
using Bytes = std::vector<uint8_t>;

// Builds a minimal memory-class record with the given area sizes; a nonzero thirdSize also sets
// the ThirdArea option, which gives the chip the user row that whole-chip loads route into.
ChipRecord chip(uint32_t codeSize, uint32_t dataSize = 0, uint32_t thirdSize = 0) {
    ChipRecord r;
    r.protocol = 2;
    r.codeSize = codeSize;
    r.dataSize = dataSize;
    r.thirdSize = thirdSize;
    if (thirdSize) r.options |= catalog::opt::ThirdArea;
    r.classWord = uint32_t(catalog::DeviceClass::Memory);
    r.setName("TEST CHIP@DIP28");
    return r;
}

Bytes asBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }
// Views a string's bytes as uint8_t without copying, so test files can hold NUL and high bytes.
std::span<const uint8_t> spanOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Reads the whole file byte by byte through the stream buffer, for exact comparisons of saved
// output.
Bytes fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class FileLoadTest : public testing::Test {
protected:
    // Remembers any previous BRENVO_HOME and points it at this test's temporary folder; the
    // destructor writes the remembered value back.
    FileLoadTest() {
        if (const char* old = std::getenv("BRENVO_HOME")) oldHome_ = old;
        setenv("BRENVO_HOME", home_.path().c_str(), 1);
    }
    ~FileLoadTest() override { setenv("BRENVO_HOME", oldHome_.c_str(), 1); }

    // allocateForChip returns an empty optional on success; a value is a failure, which the
    // assertion reports. Each call replaces the previous chip's areas, so loops can reselect per
    // case.
    void select(const ChipRecord& r) { ASSERT_FALSE(set_.allocateForChip(r).has_value()); }
    // Every load reports into the shared report_, so a test reads the counts of its most recent
    // load there.
    FileFailure load(std::string_view file, LoadOptions o) { return loadBytes(set_, spanOf(file), o, &report_); }
    fs::path path(const char* name) const { return home_.path() / name; }

    test::TempDir home_;
    std::string oldHome_;
    // Built after home_ because members initialise in declaration order; the Temp path must belong
    // to an existing temporary folder.
    BufferSet set_{home_.path() / "Temp"};
    LoadReport report_;
};

TEST_F(FileLoadTest, ADamagedHexFileNamesTheLineAndChangesNothing) {
    select(chip(16));
    // editByte returns nothing on success; the edit marks byte 0 as Changed, and the failed load
    // below must keep both the byte and its mark.
    EXPECT_FALSE(set_.editByte(BufferKind::Code, 0, 0x12));
    const Bytes before = asBytes(set_.area(BufferKind::Code));
    const uint32_t sum = set_.checksum();
    const auto f = load(":040000001122334452\n:0100050055A5\n:0100060055A0\n", {FileFormat::Hex, LoadTarget::Code});
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->message(1), "File format error!...(10) line 3");
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), before);
    EXPECT_EQ(set_.checksum(), sum);
    EXPECT_EQ(set_.markOf(BufferKind::Code, 0), mark::Changed);
}

TEST_F(FileLoadTest, HexIntoOneBuffer) {
    // Records at F and above go to B + (address - F); what lies below F or
    // past the buffer is left out and counted.
    const std::string file = ":040000001122334452\n:040010005566778832\n:00000001FF\n";
    const struct {
        const char* what;
        uint32_t f, b;
        Bytes expected;
        uint64_t outside;
    } cases[] = {
        {"as it is", 0, 0, {0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF}, 4},
        {"F above B", 2, 0, {0x33, 0x44, 0xFF, 0xFF, 0xFF, 0xFF}, 4},
        {"B above F", 0, 3, {0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33}, 5},
    };
    // Worked example for "B above F": file bytes 0x00-0x03 go to 3-6, so 0x11, 0x22 and 0x33 fill
    // 3-5, while 0x44 and the four bytes at 0x10 fall past the 6-byte buffer: 5 outside.
    for (const auto& c : cases) {
        select(chip(6));
        LoadOptions o{FileFormat::Hex, LoadTarget::Code};
        o.fileStart = c.f;
        o.bufferStart = c.b;
        ASSERT_FALSE(load(file, o)) << c.what;
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), c.expected) << c.what;
        EXPECT_EQ(report_.outside, c.outside) << c.what;
    }
}

TEST_F(FileLoadTest, BinLoadModes) {
    const std::string file("\x00\x11\x22\x33", 4);
    const struct {
        LoadMode mode;
        Bytes expected;
    } cases[] = {
        {LoadMode::Normal, {0x00, 0x11, 0x22, 0x33}},  {LoadMode::LowByteOfWord, {0x00, 0x22}},
        {LoadMode::HighByteOfWord, {0x11, 0x33}},      {LoadMode::LowWordOfDword, {0x00, 0x11}},
        {LoadMode::HighWordOfDword, {0x22, 0x33}},     {LoadMode::Byte1OfDword, {0x00}},
        {LoadMode::Byte2OfDword, {0x11}},              {LoadMode::Byte3OfDword, {0x22}},
        {LoadMode::Byte4OfDword, {0x33}},
    };
    // LowByteOfWord takes file offsets 0 and 2, HighWordOfDword offsets 2 and 3, each ByteNOfDword
    // one byte per four; the byte after the expected ones must stay 0xFF, proving nothing more was
    // written.
    for (const auto& c : cases) {
        select(chip(8));
        LoadOptions o{FileFormat::Bin, LoadTarget::Code, c.mode};
        ASSERT_FALSE(load(file, o)) << loadModeText(c.mode).en;
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code).first(c.expected.size())), c.expected) << loadModeText(c.mode).en;
        EXPECT_EQ(set_.area(BufferKind::Code)[c.expected.size()], 0xFF) << loadModeText(c.mode).en;
    }
}

TEST_F(FileLoadTest, BinBoundsAndClearModes) {
    // A 1 MiB file into a 512 KiB chip with the buffer start at 0x100.
    select(chip(512 * 1024));
    std::string big(1 << 20, '\x5A');
    LoadOptions o{FileFormat::Bin, LoadTarget::Code};
    o.bufferStart = 0x100;
    ASSERT_FALSE(load(big, o));
    // A 512 KiB chip started at 0x100 has room for 0x80000 - 0x100 bytes; the rest of the 1 MiB
    // file is dropped, and byte 0xFF below the start holds the default clear value.
    EXPECT_EQ(report_.stored, 512u * 1024 - 0x100);
    EXPECT_EQ(set_.area(BufferKind::Code)[0xFF], 0xFF);
    EXPECT_EQ(set_.area(BufferKind::Code)[0x100], 0x5A);

    // A buffer start equal to the chip size leaves no room at all, which gives a different message
    // from a file start at the file's end, where no data is left.
    o.bufferStart = 512 * 1024;
    EXPECT_STREQ(load(big, o)->text.en, "Start address out of memory size!");
    o.bufferStart = 0;
    o.fileStart = 1 << 20;
    EXPECT_STREQ(load(big, o)->text.en, msg::NoDataRecords.en);

    const struct {
        ClearMode clear;
        uint8_t rest;
    } cases[] = {{ClearMode::Disable, 0x5A}, {ClearMode::Default, 0xFF}, {ClearMode::Zero, 0x00}, {ClearMode::Ones, 0xFF}};
    for (const auto& c : cases) {
        select(chip(8));
        // Eight 0x5A bytes are loaded first, then two bytes on top: Disable keeps the old 0x5A in
        // the other six, the other modes overwrite them with 0xFF or 0x00.
        ASSERT_FALSE(load(std::string(8, '\x5A'), {FileFormat::Bin, LoadTarget::Code}));
        LoadOptions two{FileFormat::Bin, LoadTarget::Code};
        two.clear = c.clear;
        ASSERT_FALSE(load("\x01\x02", two));
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), (Bytes{1, 2, c.rest, c.rest, c.rest, c.rest, c.rest, c.rest}))
            << clearModeText(c.clear).en;
        // The checksum is the plain byte sum: 1 + 2 plus six rest bytes, so Zero gives 3 and Ones
        // gives 3 + 6 * 255 = 1533.
        EXPECT_EQ(set_.checksum(), 3u + 6u * c.rest);
    }
}

// A large BIN file is copied from file to file by the kernel: every byte
// lands at its place, from the file start asked, and the bytes around it
// follow the clear mode.
TEST_F(FileLoadTest, ALargeBinFileLandsByteForByte) {
    // 3 MiB plus 12345 bytes of seeded random data give an odd length and the same content on
    // every run.
    Bytes data((size_t(3) << 20) + 12345);
    std::mt19937 g(7);
    for (auto& b : data) b = uint8_t(g());
    const fs::path file = path("big.bin");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    const struct {
        ClearMode clear;
        uint8_t rest;
    } cases[] = {{ClearMode::Default, 0xFF}, {ClearMode::Zero, 0x00}, {ClearMode::Disable, 0x5A}};
    for (const auto& c : cases) {
        select(chip(4 << 20));
        // Filling with 0x5A before each load lets the Disable case show that bytes the load does
        // not touch keep their old value.
        std::fill(set_.area(BufferKind::Code).begin(), set_.area(BufferKind::Code).end(), 0x5A);
        LoadOptions o{FileFormat::Bin, LoadTarget::Code};
        o.bufferStart = 0x1001;
        o.fileStart = 7;
        o.clear = c.clear;
        ASSERT_FALSE(loadFile(set_, file, o, &report_)) << clearModeText(c.clear).en;
        // fileStart 7 skips the first seven file bytes; the rest all fit, since 0x1001 plus the
        // remaining length stays under the 4 MiB chip.
        ASSERT_EQ(report_.stored, data.size() - 7);
        const auto code = set_.area(BufferKind::Code);
        // The expected image holds the clear value everywhere, then file bytes from offset 7
        // onward placed at 0x1001.
        Bytes want(code.size(), c.rest);
        std::copy(data.begin() + 7, data.end(), want.begin() + 0x1001);
        EXPECT_TRUE(asBytes(code) == want) << clearModeText(c.clear).en;
    }
}

// Bytes that have no place in the chip: a file from which none lands fails
// and changes nothing; one that partly fits loads the rest and says how many
// bytes and which addresses were left out.
TEST_F(FileLoadTest, BytesOutsideTheChipAreCountedAndANoShowFails) {
    const std::string flashHex = ":020000040800F2\n:040000001122334452\n:00000001FF\n";  // at 0x08000000
    const std::string bin1001(1001, '\x5A');
    // For LowByteOfWord the 1001-byte file yields 501 bytes from offsets 0, 2, ... 1000; 256 fill
    // the chip, 245 are left out, and the reported range is in file offsets: buffer byte 256 came
    // from 0x200, the last from 0x3E8.
    const struct {
        const char* what;
        std::string file;
        LoadOptions options;
        bool loads;
        uint64_t stored, outside, low, high;
    } cases[] = {
        {"HEX at a flash address, whole chip", flashHex, {FileFormat::Hex, LoadTarget::Whole}, false, 0, 4, 0x08000000,
         0x08000003},
        {"HEX at a flash address, code only", flashHex, {FileFormat::Hex, LoadTarget::Code}, false, 0, 4, 0x08000000,
         0x08000003},
        {"1001-byte BIN, whole chip", bin1001, {FileFormat::Bin, LoadTarget::Whole}, true, 256, 745, 0x100, 0x3E8},
        {"1001-byte BIN, code only", bin1001, {FileFormat::Bin, LoadTarget::Code}, true, 256, 745, 0x100, 0x3E8},
        {"BIN, every second byte", bin1001, {FileFormat::Bin, LoadTarget::Code, LoadMode::LowByteOfWord}, true, 256, 245,
         0x200, 0x3E8},
    };
    for (const auto& c : cases) {
        select(chip(256));
        EXPECT_FALSE(set_.editByte(BufferKind::Code, 0, 0x12));
        const Bytes before = asBytes(set_.area(BufferKind::Code));
        const FileFailure f = load(c.file, c.options);
        EXPECT_EQ(!f, c.loads) << c.what;
        EXPECT_EQ(report_.stored, c.stored) << c.what;
        EXPECT_EQ(report_.outside, c.outside) << c.what;
        EXPECT_EQ(report_.outsideLow, c.low) << c.what;
        EXPECT_EQ(report_.outsideHigh, c.high) << c.what;
        // Only a failed load, where no byte fits, must leave the area as before, including the
        // byte edited above.
        if (f) {
            EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), before) << c.what;
            EXPECT_STREQ(f->text.en, msg::NothingInChip.en) << c.what;
        }
    }
    select(chip(256));
    // The first identical load only asserts failure; the second checks the full text: the
    // NothingInChip line, then the count and file address range of what was left out.
    ASSERT_TRUE(load(flashHex, {FileFormat::Hex, LoadTarget::Whole}));
    EXPECT_EQ(load(flashHex, {FileFormat::Hex, LoadTarget::Whole})->message(1),
              "No byte of the file lies inside the chip\n"
              "4 bytes of the file (0x08000000-0x08000003) lie outside the chip and were not loaded");
}

// A file that shows it was cut short changes nothing unless the caller, asked
// with the notes, accepts it.
TEST_F(FileLoadTest, ACutShortFileLoadsOnlyWhenAccepted) {
    // One data record and no end record; the S-record case below has the same shape.
    const std::string cut = ":040000001122334452\n";
    for (FileFormat format : {FileFormat::Hex, FileFormat::Srec}) {
        const std::string file = format == FileFormat::Hex ? cut : "S1070000112233444E\n";
        select(chip(16));
        const Bytes blank = asBytes(set_.area(BufferKind::Code));
        const FileFailure refused = load(file, {format, LoadTarget::Whole});
        ASSERT_TRUE(refused) << formatName(format);
        EXPECT_STREQ(refused->text.en, msg::CutShort.en);
        EXPECT_NE(refused->message(1).find("line 1: no end record"), std::string::npos) << refused->message(1);
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), blank);

        LoadOptions asking{format, LoadTarget::Whole};
        size_t asked = 0;
        // The callback is asked exactly once, with notes that report cutShort; returning false
        // refuses the load and changes nothing.
        asking.acceptCutShort = [&](const TextNotes& notes) {
            ++asked;
            EXPECT_TRUE(notes.cutShort());
            return false;
        };
        EXPECT_TRUE(load(file, asking));
        EXPECT_EQ(asked, 1u);
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), blank);
        // Accepting loads what the file does hold: the four data bytes at 0.
        asking.acceptCutShort = [](const TextNotes&) { return true; };
        ASSERT_FALSE(load(file, asking)) << formatName(format);
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code).first(4)), (Bytes{0x11, 0x22, 0x33, 0x44}));
    }
}

TEST_F(FileLoadTest, TheContentNamesTheFormatWhenTheExtensionDoesNot) {
    const struct {
        const char* what;
        std::string bytes;
        FileFormat format;
    } cases[] = {
        {"HEX", ":0100000055AA\r\n:00000001FF\r\n", FileFormat::Hex},
        {"HEX after a byte-order mark, a comment and blank lines", "\xEF\xBB\xBF; made by hand\n\n:0100000055AA\n",
         FileFormat::Hex},
        {"S-record", "S00600004844521B\nS1040010AA41\n", FileFormat::Srec},
        {"JEDEC with STX", "\x02\r\nDevice: GAL16V8\r\n*QF2194*\r\n", FileFormat::Jedec},
        {"JEDEC without STX", "Design header\r\n*QF2194\r\n*F0\r\n", FileFormat::Jedec},
        {"binary", std::string("\x00\x01\x02:0100000055AA", 16), FileFormat::Bin},
        {"text that holds no records", "hello\nworld\n", FileFormat::Bin},
        {"empty", "", FileFormat::Bin},
    };
    for (const auto& c : cases) {
        // Leading byte-order mark, comment and blank lines are skipped before the first record;
        // JEDEC is recognised with or without STX; control bytes at the start make a file binary
        // even with a record later; text without records and an empty file fall back to Bin.
        EXPECT_EQ(formatFromContent(spanOf(c.bytes)), c.format) << c.what;
        EXPECT_EQ(chooseFormat("fw.txt", spanOf(c.bytes)).format, c.format) << c.what;
        // byContent is set because the .txt extension names no format.
        EXPECT_TRUE(chooseFormat("fw.txt", spanOf(c.bytes)).byContent) << c.what;
    }
    // An extension that names a format wins over the content.
    const ChosenFormat named = chooseFormat("fw.bin", spanOf(":0100000055AA\n"));
    EXPECT_EQ(named.format, FileFormat::Bin);
    EXPECT_FALSE(named.byContent);
}

TEST_F(FileLoadTest, APartOfTheCodeAreaSavesAtItsAddresses) {
    // A 0x40-byte code area plus a 4-byte data area; each code byte below holds its own index.
    select(chip(0x40, 4));
    auto code = set_.area(BufferKind::Code);
    for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i);
    const Bytes part(code.begin() + 0x10, code.begin() + 0x20);
    StringOutput bin, hexCode, hexWhole;
    SaveOptions o{FileFormat::Bin, SaveSource::Whole};
    // The range is inclusive, 0x10-0x1F, so the BIN output is exactly those 16 bytes.
    o.codeRange = std::pair{0x10u, 0x1Fu};
    ASSERT_FALSE(writeBuffers(set_, bin, o));
    EXPECT_EQ(Bytes(bin.text.begin(), bin.text.end()), part);  // just the range
    o.format = FileFormat::Hex;
    o.source = SaveSource::Code;
    ASSERT_FALSE(writeBuffers(set_, hexCode, o));
    // A code-only HEX keeps the range at its own addresses, starting at 0x10, not shifted to 0.
    EXPECT_EQ(hexCode.text, ":020000040000FA\r\n:10001000101112131415161718191A1B1C1D1E1F68\r\n:00000001FF\r\n");
    // The whole chip: the other areas where they belong, the code range at its address.
    o.source = SaveSource::Whole;
    ASSERT_FALSE(writeBuffers(set_, hexWhole, o));
    // Collects each byte of the whole-chip HEX by address: 16 code bytes from 0x10 plus the 4 data
    // bytes, the first at 0x40 right after the 64-byte code area.
    struct Collect final : ByteSink {
        std::map<uint64_t, uint8_t> bytes;
        void store(uint64_t a, const uint8_t* b, size_t n) override {
            for (size_t i = 0; i < n; ++i) bytes[a + i] = b[i];
        }
    } back;
    ASSERT_FALSE(hex::read(hexWhole.text, back));
    EXPECT_EQ(back.bytes.size(), 16u + 4u);
    EXPECT_EQ(back.bytes.begin()->first, 0x10u);
    EXPECT_EQ(back.bytes.count(0x40), 1u);  // the data area after the code
    // End 0x40 is past the last code address 0x3F, so writeBuffers refuses the range.
    o.codeRange = std::pair{0x10u, 0x40u};
    EXPECT_TRUE(writeBuffers(set_, hexWhole, o));
}

// Files are replaced through a private temporary file: a file of the user's
// that happens to carry a temporary-looking name is left alone, a symbolic
// link keeps pointing where it did, and a replaced file keeps its mode.
TEST_F(FileLoadTest, ReplacingAFileKeepsWhatTheUserMade) {
    select(chip(16));
    const fs::path out = path("out.hex");
    // A user file named like a temporary beside the target must come through the save untouched.
    std::ofstream(path("out.hex.part")) << "mine";
    ASSERT_FALSE(saveFile(set_, out, {FileFormat::Hex}));
    EXPECT_EQ(fileBytes(path("out.hex.part")), (Bytes{'m', 'i', 'n', 'e'}));

    fs::create_directory(path("real"));
    const fs::path target = path("real") / "image.hex";
    std::ofstream(target) << "old";
    // The target gets mode 0640 and is reached through a relative symbolic link; after saving
    // through the link, the link stays a link, the target holds the same bytes as out.hex and
    // keeps 0640.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(fs::path("real") / "image.hex", path("link.hex"));
    ASSERT_FALSE(saveFile(set_, path("link.hex"), {FileFormat::Hex}));
    EXPECT_TRUE(fs::is_symlink(path("link.hex")));
    EXPECT_EQ(fileBytes(target), fileBytes(out));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A new file gets the mode the process's mask leaves of 0666.
    const mode_t mask = ::umask(027);
    ASSERT_FALSE(saveFile(set_, path("new.bin"), {FileFormat::Bin}));
    ::umask(mask);
    EXPECT_EQ(fs::status(path("new.bin")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing else was left in the folders.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home_.path())) names.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(path("real"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the files made here and the buffers' Temp folder may remain; any leftover temporary
    // name would break this list.
    EXPECT_EQ(names, (std::vector<std::string>{"Temp", "image.hex", "link.hex", "new.bin", "out.hex", "out.hex.part", "real"}));
}

TEST_F(FileLoadTest, FourteenBitWordsAreMasked) {
    ChipRecord r = chip(4);
    r.variant = 0x83;
    select(r);
    // With this variant the high byte of each 16-bit word keeps only its low six bits, so FF FF
    // loads as FF 3F.
    ASSERT_FALSE(load(":04000000FFFFFFFF00\n:00000001FF\n", {FileFormat::Hex, LoadTarget::Code}));
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), (Bytes{0xFF, 0x3F, 0xFF, 0x3F}));
}

TEST_F(FileLoadTest, WholeChipRoutesEachByteByItsAddress) {
    select(chip(4, 2, 2));
    // Code 0-3, data 4-5, user row 6-7, nothing at 8.
    ASSERT_FALSE(load(":09000000000102030405060708D3\n:00000001FF\n", {FileFormat::Hex, LoadTarget::Whole}));
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(asBytes(set_.area(BufferKind::Data)), (Bytes{4, 5}));
    EXPECT_EQ(asBytes(set_.area(BufferKind::UserRow)), (Bytes{6, 7}));
    // The ninth byte at address 8 fits no area and is counted outside; the checksum covers code
    // and data only, 0 + 1 + ... + 5 = 15, not the user row bytes 6 and 7.
    EXPECT_EQ(report_.outside, 1u);
    EXPECT_EQ(set_.checksum(), 0u + 1 + 2 + 3 + 4 + 5);
}

TEST_F(FileLoadTest, TheConfirmationSeesWhatDidNotFitAndANoChangesNothing) {
    // 8 bytes of BIN into a 4-byte area, one buffer or the whole chip: the
    // question comes before the buffers change and carries the count.
    for (LoadTarget target : {LoadTarget::Code, LoadTarget::Whole}) {
        for (bool yes : {false, true}) {
            select(chip(4));
            EXPECT_FALSE(set_.editByte(BufferKind::Code, 0, 0x12));
            uint64_t asked = 0;
            LoadOptions o{FileFormat::Bin, target};
            // The 8-byte file into a 4-byte area gives outside = 4; the confirmation runs while
            // the buffer still holds the edited 0x12.
            o.confirm = [&](const LoadReport& r) {
                asked = r.outside;
                EXPECT_EQ(set_.area(BufferKind::Code)[0], 0x12);
                return yes;
            };
            const auto f = load(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), o);
            EXPECT_EQ(asked, 4u);
            if (yes) {
                EXPECT_FALSE(f.has_value());
                EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), (Bytes{1, 2, 3, 4}));
            } else {
                ASSERT_TRUE(f.has_value());
                // Declining is a failure with its own message, and the edit and its Changed mark
                // survive.
                EXPECT_EQ(f->message(1), "The file was not loaded");
                EXPECT_EQ(set_.area(BufferKind::Code)[0], 0x12);
                EXPECT_EQ(set_.markOf(BufferKind::Code, 0), mark::Changed);
            }
        }
    }
}

// A load fills second mirror files beside the buffers' own and swaps them in
// only at the end: every way a load can fail leaves the buffers, their
// mirror files and the folder exactly as they were, whether the area held
// written bytes, blank ones never written out, or both.
TEST_F(FileLoadTest, AFailedLoadLeavesBuffersAndMirrorsAsTheyWere) {
    // Three blank chunks: fill() below writes only the first, so the area holds written and
    // never-written chunks at once.
    const uint32_t size = uint32_t(3 * BufferSet::kBlankChunk);  // some chunks written, some still blank
    // Sixteen bytes more than the code area, so the declined case reaches its confirmation instead
    // of fitting.
    const std::string bin(size + 16, '\x5A');
    struct Case {
        const char* what;
        std::string file;
        LoadOptions options;
    };
    LoadOptions declined{FileFormat::Bin, LoadTarget::Whole};
    declined.confirm = [](const LoadReport&) { return false; };
    // The cases fail in different ways: a damaged record, whole chip or one area; no end record; a
    // declined confirmation; and a HEX whose bytes land in no area.
    const Case cases[] = {
        {"damaged HEX, whole chip", ":040000001122334452\n:0100050055A5\n:0100060055A0\n", {FileFormat::Hex, LoadTarget::Whole}},
        {"damaged HEX, one area", ":040000001122334452\n:0100050055A5\n:0100060055A0\n", {FileFormat::Hex, LoadTarget::Data}},
        {"cut short", ":040000001122334452\n", {FileFormat::Hex, LoadTarget::Whole}},
        {"declined", bin, declined},
        {"nothing in the chip", ":020000040010EA\n:020000001122CB\n:00000001FF\n", {FileFormat::Hex, LoadTarget::Code}},
    };
    for (const Case& c : cases) {
        select(chip(size, 1024, 64));
        ASSERT_FALSE(set_.fill({BufferKind::Code, 0, uint32_t(BufferSet::kBlankChunk), int(FillMode::TwoBytes), 0xA55A, {}}));
        ASSERT_FALSE(set_.editByte(BufferKind::Data, 3, 0x33));
        const fs::path temp = home_.path() / "Temp";
        // Snapshot of every file in Temp with its contents, compared before and after the failed
        // load.
        auto listing = [&] {
            std::map<std::string, Bytes> files;
            for (const auto& e : fs::directory_iterator(temp)) files[e.path().filename().string()] = fileBytes(e.path());
            return files;
        };
        const Bytes code = asBytes(set_.area(BufferKind::Code)), data = asBytes(set_.area(BufferKind::Data)),
                    user = asBytes(set_.area(BufferKind::UserRow));
        const uint32_t sum = set_.checksum();
        const auto filesBefore = listing();

        ASSERT_TRUE(load(c.file, c.options).has_value()) << c.what;
        EXPECT_EQ(listing(), filesBefore) << c.what;
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), code) << c.what;
        EXPECT_EQ(asBytes(set_.area(BufferKind::Data)), data) << c.what;
        EXPECT_EQ(asBytes(set_.area(BufferKind::UserRow)), user) << c.what;
        EXPECT_EQ(set_.checksum(), sum) << c.what;
        // Both the kept checksum and one computed afresh from the bytes must equal the sum taken
        // before the load.
        EXPECT_EQ(set_.recomputeChecksum(), sum) << c.what;
        EXPECT_EQ(set_.markOf(BufferKind::Data, 3), mark::Changed) << c.what;
    }
    // The same load accepted: the mirror holds the image, nothing is left beside it.
    LoadOptions yes{FileFormat::Bin, LoadTarget::Code};
    yes.confirm = [](const LoadReport&) { return true; };
    ASSERT_FALSE(load(bin, yes).has_value());
    EXPECT_EQ(fileBytes(set_.mirrorPath(BufferKind::Code)), Bytes(size, 0x5A));
    // Code holds 0x5A times size; the 1024-byte data area has one 0x33 and 1023 blank 0xFF bytes;
    // the user row does not enter the sum.
    EXPECT_EQ(set_.checksum(), uint32_t(0x5Aull * size + 0xFFull * 1023 + 0x33));
    // Any name starting with a dot still in Temp after an accepted load fails the check.
    for (const auto& e : fs::directory_iterator(home_.path() / "Temp"))
        EXPECT_EQ(e.path().filename().string().front() == '.', false) << "left behind: " << e.path();
}

TEST_F(FileLoadTest, SavedFilesLoadBackWhole) {
    ChipRecord r = chip(300, 20, 10);
    for (FileFormat format : {FileFormat::Bin, FileFormat::Hex, FileFormat::Srec}) {
        select(r);
        for (BufferKind k : {BufferKind::Code, BufferKind::Data, BufferKind::UserRow}) {
            auto a = set_.area(k);
            // Each area gets a pattern offset by its kind, so bytes routed to the wrong area would
            // not compare equal after the round trip.
            for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 31 + size_t(k));
        }
        const Bytes code = asBytes(set_.area(BufferKind::Code)), data = asBytes(set_.area(BufferKind::Data)),
                    user = asBytes(set_.area(BufferKind::UserRow));
        const fs::path file = path(formatName(format));
        ASSERT_FALSE(saveFile(set_, file, {format, SaveSource::Whole})) << formatName(format);
        // clearAll blanks every area, so the load alone must bring each one back in all three
        // formats.
        set_.clearAll();
        ASSERT_FALSE(loadFile(set_, file, {format, LoadTarget::Whole})) << formatName(format);
        EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), code) << formatName(format);
        EXPECT_EQ(asBytes(set_.area(BufferKind::Data)), data) << formatName(format);
        EXPECT_EQ(asBytes(set_.area(BufferKind::UserRow)), user) << formatName(format);
    }
}

TEST_F(FileLoadTest, SerialFlashBinCarriesTheTaggedConfiguration) {
    ChipRecord r = chip(16);
    r.protocol = catalog::protocol::SerialFlash;
    select(r);
    auto cfg = set_.buffer(BufferKind::Config);
    for (size_t i = 0; i < 64; ++i) cfg[i] = uint8_t(i + 1);
    const fs::path file = path("flash.bin");
    ASSERT_FALSE(saveFile(set_, file, {FileFormat::Bin, SaveSource::Whole}));
    const Bytes saved = fileBytes(file);
    // The serial-flash BIN is 16 code bytes, a 16-byte "-Configuration-" tag ending in NUL, then
    // 64 configuration bytes.
    ASSERT_EQ(saved.size(), 16u + 16 + 64);
    EXPECT_EQ(std::string(saved.begin() + 16, saved.begin() + 32), std::string("-Configuration-\0", 16));
    std::fill(cfg.begin(), cfg.end(), uint8_t(0));
    LoadOptions o{FileFormat::Bin, LoadTarget::Whole};
    o.clear = ClearMode::Zero;
    // Loading back with the Zero clear refills configuration bytes 0-63 from the file and leaves
    // byte 64 at 0.
    ASSERT_FALSE(loadFile(set_, file, o));
    EXPECT_EQ(set_.buffer(BufferKind::Config)[63], 64);
    EXPECT_EQ(set_.buffer(BufferKind::Config)[64], 0);
}

TEST_F(FileLoadTest, FixedAddressLayouts) {
    // Variant 130: ID area at 0x200000, configuration at 0x300000, data at
    // 0xF00000; variant 133: configuration right after the code.
    ChipRecord pic18 = chip(64, 4);
    pic18.variant = 130;
    select(pic18);
    auto cfg = set_.buffer(BufferKind::Config);
    for (size_t i = 0; i < 64; ++i) cfg[i] = uint8_t(0x80 + i);
    std::fill(set_.area(BufferKind::Code).begin(), set_.area(BufferKind::Code).end(), uint8_t(0x11));
    std::fill(set_.area(BufferKind::Data).begin(), set_.area(BufferKind::Data).end(), uint8_t(0x22));
    ASSERT_FALSE(saveFile(set_, path("pic18.bin"), {FileFormat::Bin, SaveSource::Whole}));
    const Bytes bin = fileBytes(path("pic18.bin"));
    // The BIN runs to the end of the data area at 0xF00000 + 4; bin[64], just past the 64-byte
    // code, shows gaps filled with 0xFF.
    ASSERT_EQ(bin.size(), 0xF00000u + 4);
    EXPECT_EQ(bin[63], 0x11);
    EXPECT_EQ(bin[64], 0xFF);
    // The ID bytes come from configuration offsets 32-39 (0x80 + 32 = 0xA0), eight of them, then
    // 0xFF; at 0x300000 only configuration bytes 0-13 are written.
    EXPECT_EQ(Bytes(bin.begin() + 0x200000, bin.begin() + 0x200009), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xFF}));
    EXPECT_EQ(bin[0x300000], 0x80);
    EXPECT_EQ(bin[0x30000D], 0x8D);
    EXPECT_EQ(bin[0x30000E], 0xFF);
    EXPECT_EQ(bin[0xF00000], 0x22);
    ASSERT_FALSE(saveFile(set_, path("pic18.hex"), {FileFormat::Hex, SaveSource::Whole}));
    for (const char* name : {"pic18.bin", "pic18.hex"}) {
        set_.clearAll();
        std::fill(cfg.begin(), cfg.end(), uint8_t(0));
        LoadOptions o{formatFromPath(name).value(), LoadTarget::Whole};
        // With Disable, the zeros set just before stay where the file has nothing, so cfg[14] and
        // cfg[40] show that only 14 configuration and 8 ID bytes load.
        o.clear = ClearMode::Disable;
        ASSERT_FALSE(loadFile(set_, path(name), o)) << name;
        EXPECT_EQ(set_.area(BufferKind::Code)[63], 0x11) << name;
        EXPECT_EQ(set_.area(BufferKind::Data)[3], 0x22) << name;
        EXPECT_EQ(cfg[13], 0x8D) << name;
        EXPECT_EQ(cfg[14], 0x00) << name;  // 14 configuration bytes
        EXPECT_EQ(cfg[39], 0xA7) << name;  // 8 ID bytes
        EXPECT_EQ(cfg[40], 0x00) << name;
    }
    // A HEX byte in no area is an error naming its address; nothing changes.
    const auto f = load(":020000040040BA\n:0100000055AA\n", {FileFormat::Hex, LoadTarget::Whole});
    ASSERT_TRUE(f.has_value());
    // Address 0x400000 lies in no area of this layout; the message ends with it in hex, and code
    // byte 0 keeps its 0x11.
    EXPECT_EQ(f->message(1), "Out of Address of the device!\n0x400000");
    EXPECT_EQ(set_.area(BufferKind::Code)[0], 0x11);

    ChipRecord after = chip(16);
    after.variant = 133;
    select(after);
    // A 24-byte record: 16 zero code bytes, then 8 bytes at 0x10 that this variant sends to
    // configuration bytes 0-7; byte 8 stays 0.
    ASSERT_FALSE(load(":18000000000000000000000000000000000000000102030405060708C4\n:00000001FF\n", {FileFormat::Hex, LoadTarget::Whole}));
    EXPECT_EQ(asBytes(set_.buffer(BufferKind::Config).first(9)), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0}));
    EXPECT_EQ(set_.area(BufferKind::Code)[15], 0x00);
}

TEST_F(FileLoadTest, ConfigurationWordsOfVariant147) {
    ChipRecord r = chip(16);
    r.variant = 147;
    select(r);
    // Words at 0x557F4, 0x557F8, 0x557FC go to configuration bytes 4-5, 2-3, 0-1.
    ASSERT_FALSE(load(":020000040005F5\n:0A57F400AAAB0000CCCD0000EEEFE0\n:00000001FF\n", {FileFormat::Hex, LoadTarget::Whole}));
    EXPECT_EQ(asBytes(set_.buffer(BufferKind::Config).first(6)), (Bytes{0xEE, 0xEF, 0xCC, 0xCD, 0xAA, 0xAB}));
    StringOutput out;
    ASSERT_FALSE(writeBuffers(set_, out, {FileFormat::Hex, SaveSource::Whole}));
    // Saving writes the word held in configuration bytes 4-5 back at 0x557F4 as its own two-byte
    // record.
    EXPECT_NE(out.text.find(":0257F400AAAB5E\r\n"), std::string::npos) << out.text;
}

TEST_F(FileLoadTest, LogicChipsTakeJedecOnly) {
    ChipRecord r = chip(8);
    r.classWord = uint32_t(catalog::DeviceClass::Pld);
    // The buffer organisation sits in the top byte of options; FuseMap makes the code area one
    // byte per fuse.
    r.options = uint32_t(catalog::BufferOrganisation::FuseMap) << 24;
    select(r);
    EXPECT_STREQ(load(":0100000055AA\n", {FileFormat::Hex, LoadTarget::Whole})->text.en, msg::NotSupportedHere.en);
    // *L0 110 sets fuses 0-2 to 1, 1, 0 and *G1 turns on the security flag in the report.
    ASSERT_FALSE(load("\x02*F0*L0 110*G1*\x03" "0000", {FileFormat::Jedec}));
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), (Bytes{1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(report_.security, true);
    // A fuse past the map: nothing changes.
    EXPECT_STREQ(load("*F1*L7 11*", {FileFormat::Jedec})->text.en, msg::FuseOutOfRange.en);
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), (Bytes{1, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FileLoadTest, AGal16v8SavesAndLoadsItsFuseMap) {
    ChipRecord r = chip(2194);
    r.classWord = uint32_t(catalog::DeviceClass::Pld);
    r.options = uint32_t(catalog::BufferOrganisation::FuseMap) << 24;
    r.organisation = 1;
    r.setName("GAL16V8@DIP20");
    select(r);
    auto fuses = set_.area(BufferKind::Code);
    for (size_t i = 0; i < fuses.size(); ++i) fuses[i] = uint8_t(i % 5 == 0);
    const Bytes saved = asBytes(fuses);
    const fs::path file = path("gal.jed");
    SaveOptions s{FileFormat::Jedec};
    // A fixed date keeps the written header independent of the clock.
    s.date = "2026-12-14 10:00";
    ASSERT_FALSE(saveFile(set_, file, s));
    const Bytes text = fileBytes(file);
    EXPECT_NE(std::string(text.begin(), text.end()).find("*QP20\r\n*QF2194\r\n"), std::string::npos);
    set_.clearAll();
    ASSERT_FALSE(loadFile(set_, file, {FileFormat::Jedec}));
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), saved);
    // The file's *QF count matches the 2194-fuse chip, so no difference is reported.
    EXPECT_FALSE(report_.fuseCountDiffers);
}

TEST_F(FileLoadTest, SaveErrorsAreReported) {
    select(chip(16));
    const auto f = saveFile(set_, home_.path() / "no-such-folder" / "x.hex", {FileFormat::Hex});
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->text.en, std::string("save file error!"));
    EXPECT_NE(f->detail.find("No such file"), std::string::npos) << f->detail;
    // The HEX and BIN writers report differently capitalised texts; the HEX detail carries the
    // system's message.
    EXPECT_STREQ(saveFile(set_, home_.path() / "no-such-folder" / "x.bin", {FileFormat::Bin})->text.en, "Save file error!");
    // A write that fails half way (here the file size limit, as a full disk
    // would): an error, and no file.
    select(chip(65536));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // A 1000-byte file size limit, with SIGXFSZ ignored, makes the write fail part way instead of
    // ending the process; a 65536-byte chip in HEX is far larger.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto full = saveFile(set_, path("full.hex"), {FileFormat::Hex});
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(full.has_value());
    EXPECT_NE(full->detail.find("too large"), std::string::npos) << full->detail;
    // Neither the target nor a leftover .part file may exist after the failure.
    EXPECT_FALSE(fs::exists(path("full.hex")));
    EXPECT_FALSE(fs::exists(path("full.hex.part")));
    EXPECT_STREQ(loadFile(set_, home_.path() / "missing.hex", {})->text.en, "File open error! or not find the file");
    // An empty path gets its own prompt rather than the open error.
    EXPECT_STREQ(loadFile(set_, "", {})->text.en, "Please select a file to load");
}

TEST_F(FileLoadTest, BlockTextAndFileNames) {
    select(chip(32));
    auto code = set_.area(BufferKind::Code);
    for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i);
    StringOutput bytes, words;
    // The range is inclusive: 0x0E-0x11 gives four bytes on one line.
    writeBlockText(bytes, set_.buffer(BufferKind::Code), 0x0E, 0x11, false);
    EXPECT_EQ(bytes.text, "0E 0F 10 11 \r\n");
    // Word mode prints each little-endian pair high byte first, eight words per line; end 0x10
    // includes the word at 0x10-0x11.
    writeBlockText(words, set_.buffer(BufferKind::Code), 0, 0x10, true);
    EXPECT_EQ(words.text, "0100 0302 0504 0706 0908 0B0A 0D0C 0F0E \r\n1110 \r\n");

    EXPECT_EQ(proposedFileName("AT 27C512*?\"R:|<>/\\@DIP28"), "AT27C512R@DIP28");
    EXPECT_EQ(proposedFileName("../x"), "x");
    // An upper-case extension is added unless the path already ends in this format's extension, in
    // any case; the third argument makes the S-record extension S28 here.
    EXPECT_EQ(withFormatExtension("a/chip", FileFormat::Hex), fs::path("a/chip.HEX"));
    EXPECT_EQ(withFormatExtension("a/chip.hex", FileFormat::Hex), fs::path("a/chip.hex"));
    EXPECT_EQ(withFormatExtension("chip", FileFormat::Srec, 3), fs::path("chip.S28"));
}

}  // namespace
}  // namespace brenvo::buffers
