// The eMMC project: its size and layout, what comes back, and the files it
// refuses.
#include <fstream>

#include <gtest/gtest.h>

#include "common/le.h"
#include "project/emmc_project.h"
#include "temp_home.h"

using namespace brenvo;
using namespace brenvo::project;

namespace {
// Reads the whole file into memory; a file that cannot be opened gives an empty vector, because
// the stream iterator starts at its end.
std::vector<uint8_t> bytesOf(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Truncates before writing, so a shorter image replaces a longer one completely and the cut-file
// case below really is one byte short.
void writeBytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
}  // namespace

TEST(EmmcProject, RoundTripKeepsOptionsRegistersAndNames) {
    test::TempDir dir;
    EmmcProject p;
    p.header.name = "EmmcProj.mpj";
    p.header.chipName = "KLM8G1GETF@BGA153";
    p.header.password = "secret";  // never written
    p.registers.ext[emmc::ext::SecCount] = 0x40;
    emmc::Reg16 csd{};
    // The CRC is sealed after the field is set, so the stored CRC7 covers the new C_SIZE and the
    // register reads back as it was written.
    emmc::setBits(csd, 73, 62, emmc::kSectorCSize);
    emmc::sealCrc7(csd);
    p.registers.csd = csd;
    p.options = emmc::defaultOptions(false);
    p.options.readRange = 2;
    p.options.setDataArea(emmc::Area::Gpp2, true);
    p.files.areas[size_t(emmc::Area::User)] = "Whole.BIN";
    // The file gets the default project name inside the temporary folder, which is the folder the
    // read is later expected to report.
    const auto file = dir.path() / kEmmcProjectName;
    ASSERT_TRUE(writeEmmcProject(file, p).isOk());
    const auto bytes = bytesOf(file);
    // The written size is the fixed kEmmcProjectSize whatever the content, which is why a file one
    // byte short must be refused.
    ASSERT_EQ(bytes.size(), kEmmcProjectSize);
    // The first four bytes hold the little-endian kind tag that marks the file as an eMMC project.
    EXPECT_EQ(le::get32(bytes, 0), kKindEmmc);

    std::string why;
    const auto back = readEmmcProject(file, why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->header.chipName, "KLM8G1GETF@BGA153");
    EXPECT_EQ(back->header.password, "");
    EXPECT_EQ(back->options.boxes, p.options.boxes);
    EXPECT_EQ(back->options.readRange, 2);
    EXPECT_EQ(back->files.areas[size_t(emmc::Area::User)], "Whole.BIN");
    // p never set a folder, so the folder that comes back is expected to be the directory holding
    // the file.
    EXPECT_EQ(back->files.folder, dir.path());
    EXPECT_EQ(back->registers.ext, p.registers.ext);
    EXPECT_EQ(back->registers.csd, p.registers.csd);
    // No CID was ever set, so the optional comes back empty rather than as an all-zero register.
    EXPECT_FALSE(back->registers.cid);

    // A file name that leaves the folder, a damaged header, a cut file: refused.
    auto evil = bytes;
    const char name[] = "../../etc/passwd";
    // The offset is the sum of the sections before this name field, 428 + 512 + 512 + 64 + 32 +
    // 1024 + 512 = 3084; copying the whole array also writes its terminating NUL.
    std::copy(std::begin(name), std::end(name), evil.begin() + 428 + 512 + 512 + 64 + 32 + 1024 + 64 * 8);
    writeBytes(file, evil);
    EXPECT_FALSE(readEmmcProject(file, why));
    EXPECT_NE(why.find("outside its folder"), std::string::npos) << why;
    auto damaged = bytes;
    // A single flipped bit in the header is enough for the read to refuse the file.
    damaged[20] ^= 1;
    writeBytes(file, damaged);
    EXPECT_FALSE(readEmmcProject(file, why));
    // One byte short of the fixed size is refused.
    writeBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    EXPECT_FALSE(readEmmcProject(file, why));
}

// After a read: the ghost project with box 0, the eMMC project under its
// default name with box 1, each saying where it went; nothing without either.
TEST(EmmcProject, ProjectsSavedAfterARead) {
    struct Case {
        bool ghost, project;
    };
    // All four combinations of the two boxes, including neither.
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        // std::to_string of a bool gives "0" or "1", so a failure is labelled "01", "11" and so
        // on.
        SCOPED_TRACE(std::to_string(c.ghost) + std::to_string(c.project));
        test::TempDir dir;
        emmc::Options o = emmc::defaultOptions(false);
        o.boxes[emmc::box::OneKeyGhost] = c.ghost;
        o.boxes[emmc::box::SaveProject] = c.project;
        emmc::Registers regs;
        regs.ext[emmc::ext::ExtCsdRev] = 7;
        emmc::FileSet files;
        files.folder = dir.path();
        // The returned list has one entry for each file written, so it is expected to be empty
        // when both boxes are off.
        const auto saved = saveProjectsAfterRead(dir.path(), "KLM8G1GETF@BGA153", regs, o, files, 1);
        // The number of entries is the count of boxes that are on.
        EXPECT_EQ(saved.size(), size_t(c.ghost) + size_t(c.project));
        for (const auto& s : saved) EXPECT_TRUE(s.ok) << s.line;
        EXPECT_EQ(std::filesystem::exists(dir.path() / kGhostProjectName), c.ghost);
        EXPECT_EQ(std::filesystem::exists(dir.path() / kEmmcProjectName), c.project);
        // The content checks below apply only when the eMMC project file was written.
        if (!c.project) continue;
        // The project's line is the last entry, so when both are saved the ghost project's line
        // comes first.
        EXPECT_EQ(saved.back().line, "Saved project to file:" + (dir.path() / kEmmcProjectName).string());
        // A freshly saved file is expected to pass the kind check that identifies an eMMC project.
        EXPECT_TRUE(isEmmcProject(dir.path() / kEmmcProjectName));
        std::string why;
        const auto back = readEmmcProject(dir.path() / kEmmcProjectName, why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(back->options.boxes, o.boxes);
        EXPECT_EQ(back->registers.ext[emmc::ext::ExtCsdRev], 7);
    }
}
