// Project files: layout and scrambling, the checks that refuse a damaged or
// foreign file before anything changes, protection and passwords.
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "common/le.h"
#include "project/project_file.h"
#include "project/project_session.h"
#include "temp_home.h"

namespace brenvo::project {
namespace {

using buffers::BufferKind;
using catalog::ChipRecord;

// Builds a small erasable chip record. Name, code size and data size vary per test so that
// matching on model, package and sizes can be tried, while protocol, page size and pin map stay
// fixed.
ChipRecord smallChip(const char* name = "AT24C16@DIP8", uint32_t code = 2048, uint32_t data = 0) {
    ChipRecord r;
    r.setName(name);
    r.protocol = 3;
    r.classWord = 1;
    r.codeSize = code;
    r.dataSize = data;
    r.pageSize = 16;
    r.pinMap = 1;
    r.options = catalog::opt::Erasable;
    return r;
}

// Reads a whole file into bytes sized from file_size first; file_size throws if the file does not
// exist.
std::vector<uint8_t> readAll(const std::filesystem::path& p) {
    std::vector<uint8_t> b(size_t(std::filesystem::file_size(p)));
    std::ifstream(p, std::ios::binary).read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return b;
}
// Replaces the file's contents; the temporary stream closes at the end of the statement, so the
// bytes are written before the next read.
void writeAll(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A main view in fresh user and program folders, tied to a ProjectSession that shares the rig's
// mutex and serial settings block. The constructor applies the chip, fills the code area from a
// generator seeded with 5 and sets configuration byte 7, so every save has known, non-trivial
// content.
struct Rig {
    test::TempDir user, program;
    app::MainView view{user.path(), program.path()};
    std::mutex lock;
    serial::SettingsBytes block = serial::encodeSettings(serial::defaultSettings());
    ProjectSession session{view, lock, block};
    explicit Rig(const ChipRecord& chip = smallChip()) {
        EXPECT_TRUE(view.applyChip(chip, false).applied);
        std::mt19937 g(5);
        for (auto& b : view.buffers().area(BufferKind::Code)) b = uint8_t(g());
        view.buffers().buffer(BufferKind::Config)[7] = 0x42;
    }
    std::vector<uint8_t> code() {
        auto a = view.buffers().area(BufferKind::Code);
        return {a.begin(), a.end()};
    }
    std::filesystem::path file(const char* name = "job.mpj") { return user.path() / name; }
    // Saves into the user folder, passing the same {3, 17} and 1 that every open and save in these
    // tests passes.
    Outcome save(const NewProjectAttributes& a = {}, const char* name = "job.mpj") {
        return session.saveProjectAs(file(name), {3, 17}, a, 1);
    }
};

// A password prompt that hands out the given answers in order and then nullopt once they run out,
// which the session treats as Cancel. The list sits in a shared_ptr so copies of the callable
// share one queue; the optional counter is raised on every ask.
PasswordAsk answers(std::vector<std::optional<std::string>> list, int* asked = nullptr) {
    auto shared = std::make_shared<std::vector<std::optional<std::string>>>(std::move(list));
    return [shared, asked](bool) -> std::optional<std::string> {
        if (asked) ++*asked;
        if (shared->empty()) return std::nullopt;
        auto v = shared->front();
        shared->erase(shared->begin());
        return v;
    };
}

TEST(ProjectFile, LayoutAndAFreshKeyPerSave) {
    Rig r;
    serial::SerialSettings s = serial::defaultSettings();
    s.value = "0042";
    r.block = serial::encodeSettings(s);
    NewProjectAttributes a;
    a.description = "batch 7";
    ASSERT_TRUE(r.save(a));
    const auto first = readAll(r.file());
    // The size is the fixed part plus the 2048 code bytes, the configuration and the family area;
    // the serial block adds nothing, so it lies inside the fixed part.
    ASSERT_EQ(first.size(), kFixedPart + 2048 + kConfigSize + kFamilyAreaSize);
    EXPECT_EQ(le::get32(first, 0), kKindOrdinary);
    // The serial block sits unscrambled right after the header.
    EXPECT_TRUE(std::equal(r.block.begin(), r.block.end(), first.begin() + kSerialOffset));
    // The header's text is scrambled: the description cannot be found as such.
    EXPECT_EQ(std::search(first.begin(), first.end(), a.description.begin(), a.description.end()), first.end());

    // Saving again with nothing changed must still give different bytes, because each save
    // scrambles with a new key; the reads below show the content is unchanged.
    ASSERT_TRUE(r.session.saveProject({}, 1));
    const auto second = readAll(r.file());
    EXPECT_NE(first, second);
    auto one = readProject(r.file(), &r.view.chip());
    ASSERT_TRUE(one.image) << one.error.message(r.file(), 1);
    EXPECT_EQ(one.image->code, r.code());
    EXPECT_EQ(one.image->config[7], 0x42);
    EXPECT_EQ(one.image->header.description, "batch 7");
    // No name was given, so the project name comes from the file name without its .mpj extension.
    EXPECT_EQ(one.image->header.name, "job");
    EXPECT_EQ(one.image->header.chipName, "AT24C16@DIP8");
    EXPECT_EQ(one.image->header.maker, 3);
    EXPECT_EQ(one.image->serial, r.block);
}

// Fields longer than their slots are cut: a 70-character name comes back as 60 and a 60-character
// description as 50. The protection flag is the byte at 344 and the option flags are bytes from
// 409, so the sixth flag is at 414.
TEST(ProjectFile, HeaderRoundTripsAndNamesAreCut) {
    ProjectHeader h;
    h.name = std::string(70, 'n');
    h.description = std::string(60, 'd');
    h.password = "secret";
    h.protectedMode = true;
    h.options = {1, 0, 1, 0, 1, 1, 0};
    h.rangeStart = 0x100, h.rangeEnd = 0x1FF, h.interface = 0x81;
    const auto b = encodeHeader(h);
    ProjectHeader back = decodeHeader(b);
    EXPECT_EQ(back.name, std::string(60, 'n'));
    EXPECT_EQ(back.description, std::string(50, 'd'));
    EXPECT_EQ(back.password, "secret");
    EXPECT_EQ(b[344], 1);
    EXPECT_EQ(b[409 + 5], 1);
    EXPECT_EQ(le::get32(b, 416), 0x100u);
    EXPECT_EQ(b[424], 0x81);
    // The originals are cut the same way so the whole header can be compared in one check.
    h.name.resize(60), h.description.resize(50);
    EXPECT_EQ(back, h);
}

// Each case writes a corrupted copy of a good save and opens it. The refusal must name both the
// fault and the file, and the code area, the serial block and the session's open state must stay
// as they were.
TEST(ProjectFile, DamagedOrForeignFilesChangeNothing) {
    Rig r(smallChip("AT24C16@DIP8", 4096));
    ASSERT_TRUE(r.save());
    const auto good = readAll(r.file());
    // Something else in the buffers and the serial block, to see that a refusal keeps them.
    std::fill(r.view.buffers().area(BufferKind::Code).begin(), r.view.buffers().area(BufferKind::Code).end(), 0x11);
    // After forget no project counts as open, so open() staying false in the loop shows that no
    // refused file became the open project.
    r.session.forget();
    serial::SerialSettings s = serial::defaultSettings();
    s.value = "77";
    r.block = serial::encodeSettings(s);
    const auto blockBefore = r.block;
    const auto codeBefore = r.code();

    // Copies the intact bytes and applies one change, so every case starts from the same good
    // file.
    auto with = [&](auto change) {
        auto b = good;
        change(b);
        return b;
    };
    // The expected text shows which check caught the change. A flipped header byte gives the first
    // CRC message; a flipped code or configuration byte gives the second, whether or not that byte
    // is scrambled. A missing or extra byte is caught by length, and a foreign kind word at offset
    // 0 gets its own message.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {"a code byte flipped", with([](auto& b) { b[kFixedPart + 3000] ^= 1; }), "2.Check CRC Error!"},
        {"a scrambled code byte flipped", with([](auto& b) { b[kFixedPart + 5] ^= 0x80; }), "2.Check CRC Error!"},
        {"a header byte flipped", with([](auto& b) { b[100] ^= 4; }), "1.Check CRC Error!"},
        {"the configuration changed", with([](auto& b) { b[kFixedPart + 4096 + 9] ^= 1; }), "2.Check CRC Error!"},
        {"cut short", with([](auto& b) { b.resize(b.size() - 1); }), "cut short"},
        {"only the header", with([](auto& b) { b.resize(300); }), "cut short"},
        {"too long", with([](auto& b) { b.push_back(0); }), "longer than its content"},
        {"NAND kind", with([](auto& b) { le::put32(b, 0, kKindNand); }), "This is a NAND project"},
        {"eMMC kind", with([](auto& b) { le::put32(b, 0, kKindEmmc); }), "This is a EMMC project"},
        {"old kind", with([](auto& b) { le::put32(b, 0, 0xFEAC4000); }), "for old APP version"},
        {"other kind", with([](auto& b) { le::put32(b, 0, 0x12345678); }), "The project format error!"},
        {"empty", {}, "cut short"},
    };
    for (const auto& c : cases) {
        writeAll(r.file("bad.mpj"), c.bytes);
        Outcome o = r.session.openProject(r.file("bad.mpj"), {3, 17}, answers({}), 1);
        EXPECT_FALSE(o.ok) << c.what;
        EXPECT_NE(o.message.find(c.text), std::string::npos) << c.what << ": " << o.message;
        EXPECT_NE(o.message.find("bad.mpj"), std::string::npos) << c.what;
        EXPECT_EQ(r.code(), codeBefore) << c.what;
        EXPECT_EQ(r.block, blockBefore) << c.what;
        EXPECT_FALSE(r.session.open()) << c.what;
    }
    // A file that does not exist is refused as well.
    EXPECT_FALSE(r.session.openProject(r.file("missing.mpj"), {3, 17}, {}, 1));
}

// A saved project opens only on a chip with the same model and sizes; the package after '@' may
// differ. A refusal names the model the file was saved for.
TEST(ProjectFile, ChipMustMatchUpToItsPackage) {
    Rig r(smallChip("AT24C16@DIP8", 2048));
    ASSERT_TRUE(r.save());
    struct Case {
        ChipRecord chip;
        bool opens;
    } cases[] = {
        {smallChip("AT24C16@SOIC8", 2048), true},   // another package of the same model
        {smallChip("AT24C32@DIP8", 2048), false},   // another model
        {smallChip("AT24C16@DIP8", 4096), false},   // another size
        {smallChip("AT24C16@DIP8", 2048, 256), false},
    };
    for (const auto& c : cases) {
        // Each case has its own rig on the other chip, so the opening session starts from that
        // chip's buffers.
        Rig other(c.chip);
        Outcome o = other.session.openProject(r.file(), {3, 17}, {}, 1);
        EXPECT_EQ(o.ok, c.opens) << c.chip.nameText() << ": " << o.message;
        if (c.opens) {
            EXPECT_EQ(other.code(), r.code());
        } else {
            EXPECT_NE(o.message.find("Please Select Correct IC type:AT24C16"), std::string::npos) << o.message;
        }
    }
}

TEST(ProjectFile, PasswordAndProtection) {
    Rig r;
    NewProjectAttributes a;
    a.protectedMode = true;
    // A protected save with no password is refused, and so is a confirmation that differs from the
    // password.
    EXPECT_EQ(r.save(a).message, "Project is protected, Password must be set!");
    a.password = "abc", a.confirm = "abd";
    EXPECT_EQ(r.save(a).message, "Enter two passwords do not match, please re-enter password! ");
    a.confirm = "abc";
    ASSERT_TRUE(r.save(a));
    // Once a protected project is saved, the session is locked: saving again, or saving under
    // another name, is refused.
    EXPECT_TRUE(r.session.isProtectedLocked());
    EXPECT_TRUE(r.view.protectedProject());
    EXPECT_EQ(r.session.saveProject({}, 1).message.rfind("The roject is protected", 0), 0u);
    EXPECT_FALSE(r.save(a, "other.mpj"));

    // Reopening asks until the password is right; Cancel leaves nothing open.
    const auto codeBefore = r.code();
    // Closing clears the buffers, so code that matches codeBefore after the reopen shows the file
    // was really loaded.
    r.session.closeProject();
    EXPECT_FALSE(r.session.open());
    EXPECT_FALSE(r.view.protectedProject());
    EXPECT_NE(r.code(), codeBefore);  // closing clears the buffers
    int asked = 0;
    // Two wrong answers and then nullopt from the exhausted list: three asks in all, the last one
    // read as Cancel.
    Outcome o = r.session.openProject(r.file(), {3, 17}, answers({"abd", "ab"}, &asked), 1);
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(r.session.open());
    EXPECT_NE(r.code(), codeBefore);
    o = r.session.openProject(r.file(), {3, 17}, answers({"x", "abc"}), 1);
    ASSERT_TRUE(o) << o.message;
    EXPECT_EQ(r.code(), codeBefore);
    EXPECT_TRUE(r.session.isProtectedLocked());

    // Leaving protected mode takes the password; a new password needs the old one.
    EXPECT_TRUE(r.session.editAttributes("d", false, answers({std::nullopt}), 1).cancelled);
    ASSERT_TRUE(r.session.editAttributes("d", false, answers({"abc"}), 1));
    EXPECT_FALSE(r.session.isProtectedLocked());
    // The arguments are the old password, the new one and its confirmation; a wrong old password
    // is refused with its own message.
    EXPECT_EQ(r.session.changePassword("nope", "n", "n", 1).message, "Old passwords do not match, please re-enter password! ");
    ASSERT_TRUE(r.session.changePassword("abc", "new1", "new1", 1));
    // The reopen is offered only the new password.
    r.session.forget();
    EXPECT_TRUE(r.session.openProject(r.file(), {3, 17}, answers({"new1"}), 1));
    // Only an exact match passes: a longer candidate or an empty one fails.
    EXPECT_TRUE(passwordMatches("abc", "abc"));
    EXPECT_FALSE(passwordMatches("abc", "abcd"));
    EXPECT_FALSE(passwordMatches("abc", ""));
}

// storeSerial rewrites only the serial block of the open project's file, in place and at the same
// size.
TEST(ProjectFile, CounterGoesIntoTheOpenProjectOnly) {
    Rig r;
    ASSERT_TRUE(r.save());
    const auto before = readAll(r.file());
    serial::SerialSettings s = serial::defaultSettings();
    s.value = "0006";
    const auto block = serial::encodeSettings(s);
    ASSERT_TRUE(r.session.storeSerial(block));
    auto after = readAll(r.file());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(block.begin(), block.end(), after.begin() + kSerialOffset));
    // Putting the old bytes back over the serial block region must give the first file byte for
    // byte.
    std::copy(before.begin() + kSerialOffset, before.begin() + kSerialOffset + 512, after.begin() + kSerialOffset);
    EXPECT_EQ(after, before);  // nothing else moved
    auto read = readProject(r.file(), &r.view.chip());
    ASSERT_TRUE(read.image);
    EXPECT_EQ(serial::decodeSettings(read.image->serial).value, "0006");
    // Writing a serial block to a path with no file there fails.
    EXPECT_FALSE(writeSerialBlock(r.user.path() / "nothing", block));
}

}  // namespace
}  // namespace brenvo::project
