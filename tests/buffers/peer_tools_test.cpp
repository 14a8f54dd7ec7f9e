// Agreement with the standard tools: what SRecord's srec_cat and GNU objcopy
// write, we load to the same bytes; what we write, they read back to the
// same bytes. Each test is skipped when its tool is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <tuple>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "buffers/file_load.h"
#include "buffers/file_save.h"
#include "buffers/hex_format.h"
#include "buffers/srec_format.h"
#include "temp_home.h"

namespace brenvo::buffers {
namespace {

namespace fs = std::filesystem;
using catalog::ChipRecord;
using Bytes = std::vector<uint8_t>;

// Asks the shell's command -v for the tool; only a zero exit means it is installed.
bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Output and errors are discarded, and the raw status from system is returned; the callers only
// compare it with 0.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

Bytes fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes asBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Bytes that are not a pattern a shifted read could match by chance.
Bytes sample(size_t n) {
    // A linear congruential step for each byte, keeping only the top 8 bits because the low bits
    // of such a generator repeat with short periods. The fixed start makes every run produce the
    // same bytes.
    Bytes b(n);
    uint32_t x = 0x12345678;
    for (auto& v : b) {
        x = x * 1664525 + 1013904223;
        v = uint8_t(x >> 24);
    }
    return b;
}

// Like the editor test's chip, but named, because the tests save files and the name can appear in
// their headers.
ChipRecord memoryChip(const char* name, uint32_t codeSize) {
    ChipRecord r;
    r.protocol = 2;
    r.codeSize = codeSize;
    r.classWord = uint32_t(catalog::DeviceClass::Memory);
    r.setName(name);
    return r;
}

class PeerToolsTest : public testing::Test {
protected:
    // BRENVO_HOME points at the test's folder for the test's lifetime and is restored in the
    // destructor.
    PeerToolsTest() {
        if (const char* old = std::getenv("BRENVO_HOME")) oldHome_ = old;
        setenv("BRENVO_HOME", home_.path().c_str(), 1);
    }
    ~PeerToolsTest() override { setenv("BRENVO_HOME", oldHome_.c_str(), 1); }
    fs::path at(const std::string& name) const { return home_.path() / name; }
    // The path of a file in the test folder, quoted for the shell.
    std::string q(const std::string& name) const {
        // Single quotes keep spaces in the temporary path from splitting the shell command.
        std::string s(1, '\'');
        s += at(name).string();
        s += '\'';
        return s;
    }

    test::TempDir home_;
    std::string oldHome_;
    BufferSet set_{home_.path() / "Temp"};
};

// Skipped only when both tools are missing; each case below also skips on its own if its tool is
// absent.
TEST_F(PeerToolsTest, FilesTheToolsWriteLoadToTheSameBytes) {
    const bool srecCat = haveTool("srec_cat"), objcopy = haveTool("objcopy");
    if (!srecCat && !objcopy) GTEST_SKIP() << "neither srec_cat nor objcopy is installed";
    // 70000 bytes at 0x100: the data crosses a 64 KiB boundary.
    const Bytes image = sample(70000);
    writeFile(at("image.bin"), image);
    const struct {
        bool available;
        const char* file;
        FileFormat format;
        std::string command;
    } cases[] = {
        {srecCat, "sc.hex", FileFormat::Hex, "srec_cat " + q("image.bin") + " -binary -offset 0x100 -o " + q("sc.hex") + " -intel"},
        {srecCat, "sc64.hex", FileFormat::Hex,
         "srec_cat " + q("image.bin") + " -binary -offset 0x100 -o " + q("sc64.hex") + " -intel -Output_Block_Size=64"},
        {srecCat, "sc.s28", FileFormat::Srec,
         "srec_cat " + q("image.bin") + " -binary -offset 0x100 -o " + q("sc.s28") + " -motorola -Address_Length=3"},
        {srecCat, "sc.s37", FileFormat::Srec,
         "srec_cat " + q("image.bin") + " -binary -offset 0x100 -o " + q("sc.s37") + " -motorola -Address_Length=4"},
        {objcopy, "oc.hex", FileFormat::Hex,
         "objcopy -I binary -O ihex --change-addresses 0x100 " + q("image.bin") + " " + q("oc.hex")},
        {objcopy, "oc.srec", FileFormat::Srec,
         "objcopy -I binary -O srec --change-addresses 0x100 " + q("image.bin") + " " + q("oc.srec")},
    };
    // 128 KiB holds 0x100 + 70000 bytes with room to spare, so the checks after the image cover a
    // non-empty tail.
    ASSERT_FALSE(set_.allocateForChip(memoryChip("27C010@DIP32", 128 * 1024)).has_value());
    for (const auto& c : cases) {
        if (!c.available) continue;
        ASSERT_EQ(run(c.command), 0) << c.command;
        // Clearing before each load resets the area to 0xFF, so bytes left from the previous file
        // cannot pass the checks.
        set_.clearAll();
        ASSERT_FALSE(loadFile(set_, at(c.file), {c.format, LoadTarget::Code})) << c.file;
        const auto code = set_.area(BufferKind::Code);
        EXPECT_EQ(Bytes(code.begin() + 0x100, code.begin() + 0x100 + ptrdiff_t(image.size())), image) << c.file;
        // The loader writes only the bytes the file has; everything below 0x100 and after the
        // image must still be 0xFF.
        EXPECT_EQ(std::count(code.begin(), code.begin() + 0x100, 0xFF), 0x100) << c.file;
        EXPECT_EQ(std::count(code.begin() + 0x100 + ptrdiff_t(image.size()), code.end(), 0xFF),
                  ptrdiff_t(code.size() - 0x100 - image.size()))
            << c.file;
    }
}

TEST_F(PeerToolsTest, ALoaded27C512SavedAsHexAndSrecReadsBackInSrecCat) {
    if (!haveTool("srec_cat")) GTEST_SKIP() << "srec_cat is not installed";
    const Bytes image = sample(65536);
    writeFile(at("in.bin"), image);
    // srec_cat writes the input HEX file, so the loader is tested on a file it did not make.
    ASSERT_EQ(run("srec_cat " + q("in.bin") + " -binary -o " + q("in.hex") + " -intel"), 0);

    ASSERT_FALSE(set_.allocateForChip(memoryChip("27C512@DIP28", 65536)).has_value());
    ASSERT_FALSE(loadFile(set_, at("in.hex"), {FileFormat::Hex, LoadTarget::Code}));
    EXPECT_EQ(asBytes(set_.area(BufferKind::Code)), image);
    uint32_t sum = 0;
    for (uint8_t b : image) sum += b;
    // After a load, the set's checksum equals the plain byte sum of the image.
    EXPECT_EQ(set_.checksum(), sum);
    // Flipping the byte at 0x1234 makes the saved files differ from the input, so they must come
    // from the buffer and not from the loaded file.
    EXPECT_FALSE(set_.editByte(BufferKind::Code, 0x1234, uint8_t(image[0x1234] ^ 0xFF)));
    const Bytes edited = asBytes(set_.area(BufferKind::Code));

    // Each saved format goes back to binary through srec_cat, and the result must equal the edited
    // buffer byte for byte.
    for (const auto& [name, format, tool] : {std::tuple{"out.hex", FileFormat::Hex, "-intel"},
                                             std::tuple{"out.s19", FileFormat::Srec, "-motorola"}}) {
        ASSERT_FALSE(saveFile(set_, at(name), {format, SaveSource::Code})) << name;
        const std::string back = std::string(name) + ".bin";
        ASSERT_EQ(run("srec_cat " + q(name) + " " + tool + " -o " + q(back) + " -binary"), 0) << name;
        EXPECT_EQ(fileBytes(at(back)), edited) << name;
    }
    // The second character of an S-record file is the record type; 0 means the file opens with an
    // S0 header.
    EXPECT_EQ(fileBytes(at("out.s19"))[1], '0');  // S0 header, then S1 records: 64 KiB fits 16-bit addresses
    // 64 KiB fits 16-bit addresses, so the first data record right after the header is an S1.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(fileBytes(at("out.s19")).data()), 40).find("\nS1"), std::string::npos);
}

// 0x18000 bytes of code run past 64 KiB. A Whole save is read back as one binary with the data
// area directly after the code, so the expected image is code followed by data.
TEST_F(PeerToolsTest, WholeChipFilesPastSixtyFourKiBReadBackInSrecCat) {
    if (!haveTool("srec_cat")) GTEST_SKIP() << "srec_cat is not installed";
    ChipRecord r = memoryChip("MCU@DIP40", 0x18000);
    r.dataSize = 0x1000;
    ASSERT_FALSE(set_.allocateForChip(r).has_value());
    const Bytes code = sample(0x18000), data = sample(0x1000);
    std::copy(code.begin(), code.end(), set_.area(BufferKind::Code).begin());
    std::copy(data.begin(), data.end(), set_.area(BufferKind::Data).begin());
    Bytes whole = code;
    whole.insert(whole.end(), data.begin(), data.end());
    for (const auto& [name, format, tool] : {std::tuple{"whole.hex", FileFormat::Hex, "-intel"},
                                             std::tuple{"whole.s28", FileFormat::Srec, "-motorola"}}) {
        ASSERT_FALSE(saveFile(set_, at(name), {format, SaveSource::Whole})) << name;
        const std::string back = std::string(name) + ".bin";
        ASSERT_EQ(run("srec_cat " + q(name) + " " + tool + " -o " + q(back) + " -binary"), 0) << name;
        EXPECT_EQ(fileBytes(at(back)), whole) << name;
    }
}

// Runs the command-line convert tool in both directions against srec_cat. It checks three things:
// the output format chosen by extension or by --from, a base address added on writing and taken
// off on reading, and the exit codes on failure.
TEST_F(PeerToolsTest, ConvertAgreesWithSrecCat) {
    if (!haveTool("srec_cat")) GTEST_SKIP() << "srec_cat is not installed";
    const fs::path cli = test::binDir() / "brenvo-cli";
    ASSERT_TRUE(fs::exists(cli)) << cli;
    const Bytes image = sample(100000);
    writeFile(at("c.bin"), image);
    const std::string c = "'" + cli.string() + "' convert ";
    // BIN -> HEX with us, back with srec_cat; HEX from srec_cat -> BIN with us.
    ASSERT_EQ(run(c + q("c.bin") + " " + q("ours.hex")), 0);
    ASSERT_EQ(run("srec_cat " + q("ours.hex") + " -intel -o " + q("ours.back") + " -binary"), 0);
    EXPECT_EQ(fileBytes(at("ours.back")), image);
    ASSERT_EQ(run("srec_cat " + q("c.bin") + " -binary -o " + q("theirs.mot") + " -motorola -Address_Length=3"), 0);
    // --from srec tells the tool how to read the input.
    ASSERT_EQ(run(c + q("theirs.mot") + " " + q("theirs.bin") + " --from srec"), 0);
    EXPECT_EQ(fileBytes(at("theirs.bin")), image);
    // S37 forced by the extension, then HEX -> S37 -> BIN all with us.
    ASSERT_EQ(run(c + q("ours.hex") + " " + q("ours.s37")), 0);
    const Bytes s37 = fileBytes(at("ours.s37"));
    // The .s37 extension alone selects S3 records, which carry 32-bit addresses.
    EXPECT_NE(std::string(s37.begin(), s37.end()).find("\r\nS3"), std::string::npos);
    ASSERT_EQ(run(c + q("ours.s37") + " " + q("s37.bin")), 0);
    EXPECT_EQ(fileBytes(at("s37.bin")), image);
    // A BIN image placed at a flash address and taken back from it.
    ASSERT_EQ(run(c + q("c.bin") + " " + q("based.hex") + " --base 0x08000000"), 0);
    // srec_cat subtracts the base again, so the data must have been placed at 0x08000000.
    ASSERT_EQ(run("srec_cat " + q("based.hex") + " -intel -offset -0x08000000 -o " + q("based.back") + " -binary"), 0);
    EXPECT_EQ(fileBytes(at("based.back")), image);
    // Given the same base on the way back, the tool drops the 0x08000000 offset and writes the
    // original image.
    ASSERT_EQ(run(c + q("based.hex") + " " + q("based.bin") + " --base 0x08000000"), 0);
    EXPECT_EQ(fileBytes(at("based.bin")), image);
    // A damaged file fails with exit code 1 and leaves no output.
    ASSERT_EQ(run("sed -i '3s/^\\(.\\{9\\}\\)./\\1G/' " + q("ours.hex")), 0);
    EXPECT_EQ(WEXITSTATUS(std::system((c + q("ours.hex") + " " + q("bad.bin") + " 2>/dev/null").c_str())), 1);
    EXPECT_FALSE(fs::exists(at("bad.bin")));
    // An output extension the tool does not know exits with status 2.
    EXPECT_EQ(WEXITSTATUS(std::system((c + q("ours.hex") + " " + q("x.unknown") + " 2>/dev/null").c_str())), 2);
}

// Text to text keeps every byte at its address and leaves the gaps alone, as
// srec_cat does: the same bytes at the same addresses, and no filler.
TEST_F(PeerToolsTest, TextToTextKeepsAddressesAndGapsLikeSrecCat) {
    if (!haveTool("srec_cat")) GTEST_SKIP() << "srec_cat is not installed";
    const std::string c = "'" + (test::binDir() / "brenvo-cli").string() + "' convert ";
    writeFile(at("a.bin"), sample(9700));
    writeFile(at("b.bin"), sample(300));
    // Two blocks far apart, at 0x08000000 and 0x08020010, leave a gap that a text-to-text
    // conversion must not fill.
    ASSERT_EQ(run("srec_cat " + q("a.bin") + " -binary -offset 0x08000000 " + q("b.bin") +
                  " -binary -offset 0x08020010 -o " + q("gaps.hex") + " -intel"),
              0);
    // Records each byte by absolute address, so files with different record layouts can be
    // compared by content.
    struct Collect final : ByteSink {
        std::map<uint64_t, uint8_t> bytes;
        void store(uint64_t a, const uint8_t* b, size_t n) override {
            for (size_t i = 0; i < n; ++i) bytes[a + i] = b[i];
        }
    };
    // Parses one of the test's files with the reader for its format, expecting no failure, and
    // returns the address map.
    auto read = [&](const std::string& name, FileFormat format) {
        Collect sink;
        const Bytes text = fileBytes(at(name));
        const std::string_view t(reinterpret_cast<const char*>(text.data()), text.size());
        EXPECT_FALSE(format == FileFormat::Hex ? hex::read(t, sink) : srec::read(t, sink)) << name;
        return sink.bytes;
    };
    const auto original = read("gaps.hex", FileFormat::Hex);
    // 9700 + 300 bytes, none of them overlapping.
    ASSERT_EQ(original.size(), 10000u);
    for (const auto& [out, format] : {std::pair{"ours.s37", FileFormat::Srec}, std::pair{"ours.hex", FileFormat::Hex}}) {
        ASSERT_EQ(run(c + q("gaps.hex") + " " + q(out)), 0) << out;
        EXPECT_EQ(read(out, format), original) << out;
        // The output must stay under three times the input's size, which a file that filled the
        // gap between the blocks would exceed.
        EXPECT_LT(fs::file_size(at(out)), 3 * fs::file_size(at("gaps.hex"))) << out;
    }
    ASSERT_EQ(run("srec_cat " + q("gaps.hex") + " -intel -o " + q("theirs.s37") + " -motorola -Address_Length=4"), 0);
    // srec_cat's own conversion of the same file gives the same map as ours.
    EXPECT_EQ(read("theirs.s37", FileFormat::Srec), read("ours.s37", FileFormat::Srec));
    // And srec_cat reads ours to the same bytes.
    ASSERT_EQ(run("srec_cat " + q("ours.s37") + " -motorola -o " + q("back.hex") + " -intel"), 0);
    EXPECT_EQ(read("back.hex", FileFormat::Hex), original);
}

}  // namespace
}  // namespace brenvo::buffers
