// NAND runs end to end: the engine's worker with the NAND body against a
// virtual programmer holding a small NAND part (32 blocks of 4 pages of
// 2048 + 64 bytes), its image files in the test's user folder.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/main_view.h"
#include "app/operation_setup.h"
#include "app/virtual_chip.h"
#include "catalog/catalog_library.h"
#include "common/paths.h"
#include "engine/worker.h"
#include "link/programmers.h"
#include "nand/onfi.h"
#include "nand/runs.h"
#include "temp_home.h"
#include "vprog/chip_nand.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using engine::OperationCode;
namespace fs = std::filesystem;

namespace {

// Main bytes of one block: 4 × 2048 = 8192.
constexpr uint32_t kBlocks = 32, kPages = 4, kPage = 2048, kSpare = 64;
constexpr uint64_t kMainBlock = uint64_t(kPages) * kPage, kRawBlock = uint64_t(kPages) * (kPage + kSpare);
constexpr uint32_t kOtpFirst = 2;  // the OTP area's first row

link::DiscoveryTimeouts quick() {
    link::DiscoveryTimeouts t;
    // Zero settle times and 400 ms link limits keep discovery of the virtual programmer quick.
    t.arrivalSettle = t.listingSettle = link::Millis{0};
    t.link.command = t.link.reply = t.link.packet = link::Millis{400};
    t.link.beginSettle = link::Millis{0};
    return t;
}

catalog::CatalogLibrary& catalogue() {
    // Built and loaded on the first call and never deleted, so every rig shares one catalogue
    // load.
    static catalog::CatalogLibrary* lib = [] {
        auto* l = new catalog::CatalogLibrary;
        l->loadDefault();
        return l;
    }();
    return *lib;
}

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    // The same seed always gives the same bytes, and different seeds give different images, so a
    // block left over from an earlier run cannot pass for new data.
    std::mt19937 g(seed);
    for (auto& x : v) x = uint8_t(g());
    return v;
}

struct NandRig {
    // Members are built in declaration order, so home exists before view is handed the user and
    // program folders. Bad blocks are marked as factory bad on the virtual chip, onfi sets whether
    // it answers the ONFI signature, and otpPages, if not zero, gives it an OTP area.
    explicit NandRig(std::vector<uint32_t> bad = {}, bool onfi = false, uint32_t otpPages = 0)
        : pool(1), table(quick()), view(userFolder(), programFolder()) {
        auto refs = catalogue().findByName("K9F1G08U0D@TSOP48", catalog::mask::VexloD);
        if (refs.empty()) throw std::runtime_error("no NAND chip in the catalogue");
        auto record = *catalogue().chip(refs[0]);
        // 32 blocks of 4 pages replace the catalogue geometry, while the upper 16 bits of param104
        // are kept.
        record.param84 = kBlocks;        // a small part: tests stay fast
        record.param104 = (record.param104 & ~0xFFFFu) | kPages;
        // The first OTP row goes in the upper 16 bits and the page count in the lower 16; for 3
        // pages this gives 0x00020003.
        if (otpPages) record.thirdSize = (kOtpFirst << 16) | otpPages;
        auto applied = view.applyChip(record, true);
        if (!applied.applied) throw std::runtime_error(applied.error);
        std::string error;
        app::insertVirtualChip(*vp(), view.chip(), {}, error);
        vp()->withSocket([&](vprog::Socket& s) {
            auto* c = s.chip();
            if (!c || !c->nand) return;
            for (uint32_t b : bad) vprog::nandcell::markFactoryBad(*c, b);
            c->nand->onfi = onfi;
        });
        link::RecordingReporter rep;
        // Exactly one programmer must be found, or no run has a link to use.
        if (table.enumerate(pool, rep) != 1) throw std::runtime_error("no programmer");
        nand = std::make_shared<nand::NandRunSetup>();
        nand->geometry = nand::geometryFromRecord(view.chip());
        nand->options = nand::defaultOptions(view.chip(), nand->geometry, nand::nandFolder(userFolder()));
        // Skip mode with main bytes only makes an image file 8192 bytes per good block. Tests
        // change these defaults where they need to.
        nand->options.badBlockMode = nand::BadBlockMode::Skip;
        nand->options.spareInFile = false;
        nand->clockIndex = nand::defaultClockIndex(nand->geometry);
    }
    std::shared_ptr<vprog::VirtualProgrammer> vp() { return pool.programmer(0); }
    nand::NandOptions& options() { return nand->options; }
    fs::path buffer() const { return nand->options.bufferFilePath; }
    void writeBuffer(const std::vector<uint8_t>& bytes) {
        fs::create_directories(buffer().parent_path());
        // The default ofstream mode truncates, so each call replaces the whole buffer file.
        std::ofstream(buffer(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<uint8_t> readBuffer() const {
        std::ifstream in(buffer(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The main bytes of a chip block as the part holds them.
    std::vector<uint8_t> chipBlock(uint32_t block) {
        std::vector<uint8_t> out;
        vp()->withSocket([&](vprog::Socket& s) {
            std::vector<uint8_t> page(kPage + kSpare);
            for (uint32_t p = 0; p < kPages; ++p) {
                // Block b, page p is row b × 4 + p. The spare bytes are read and then dropped.
                vprog::nandcell::readPage(*s.chip(), uint64_t(block) * kPages + p, page);
                out.insert(out.end(), page.begin(), page.begin() + kPage);
            }
        });
        return out;
    }
    engine::OperationResult run(OperationCode op, bool identify = false) {
        nand->identify = identify;
        *nand->report = nand::NandRunReport{};
        engine::RememberedAreas remembered;
        remembered.resetForChip(view.chip());
        // Areas are rebuilt from a fresh memory for each run, so every run starts from the chip's
        // full default areas.
        auto boxes = engine::areaBoxes(view.chip(), op, remembered, false, false, 1);
        engine::ProgrammerRef p{table.link(0), table.slot(0).info, "Ostrel VexloD"};
        auto setup = app::makeSetup(view, op, boxes, p, programFolder(), false);
        // Pin detection is off because the virtual socket is driven directly.
        setup.options.pinDetect = false;
        nand::prepareNandRun(setup, nand);
        // The log is cleared just before the run, so logged() sees only this run's lines.
        log.clear();
        return engine::runOperation(setup, log, quiet, flags);
    }
    bool logged(const std::string& text) const { return log.contains(text); }

    test::TempDir home;
    vprog::VirtualPool pool;
    link::ProgrammerTable table;
    app::MainView view;
    std::shared_ptr<nand::NandRunSetup> nand;
    engine::OperationLog log;
    engine::RunFlags flags;
    engine::OperationView quiet;
};

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, uint64_t block, uint64_t size) {
    // Returns chunk number block of the given size; for block 5 and size 8192 that is bytes 40960
    // to 49151.
    return {v.begin() + long(block * size), v.begin() + long((block + 1) * size)};
}

TEST(NandRun, SkipModePlacesTheImageOnTheGoodBlocksInOrder) {
    // With 3 of 32 blocks bad, the image is 29 × 8192 = 237568 bytes, and image block i must land
    // on the i-th good block.
    NandRig rig({3, 7, 30});
    const auto image = pattern((kBlocks - 3) * kMainBlock, 1);
    rig.writeBuffer(image);
    auto r = rig.run(OperationCode::Program);
    ASSERT_TRUE(r.ok) << r.message;
    std::vector<uint32_t> good;
    for (uint32_t b = 0; b < kBlocks; ++b)
        if (b != 3 && b != 7 && b != 30) good.push_back(b);
    for (size_t i = 0; i < good.size(); ++i) EXPECT_EQ(rig.chipBlock(good[i]), slice(image, i, kMainBlock)) << i;
    EXPECT_EQ(rig.nand->report->badBlocks, (std::set<uint32_t>{3, 7, 30}));

    // The buffer is removed so Read must write it anew. With auto-verify off, the Read doesn't
    // compare against the file it is producing.
    fs::remove(rig.buffer());
    rig.options().autoVerify = false;
    r = rig.run(OperationCode::Read);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(rig.readBuffer(), image);
}

TEST(NandRun, SkipModeRefusesAnImageThatDoesNotFitBeforeErasing) {
    NandRig rig({3, 7});
    // Two bad blocks leave 30 good ones. The later 32-block image is 2 blocks too many, and the
    // unchanged block 0 shows the fit is checked before any erase.
    rig.writeBuffer(pattern((kBlocks - 3) * kMainBlock, 2));
    ASSERT_TRUE(rig.run(OperationCode::Program).ok);
    const auto before = rig.chipBlock(0);
    rig.writeBuffer(pattern(kBlocks * kMainBlock, 3));
    const auto r = rig.run(OperationCode::Program);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Too many bad blocks: 2 blocks of the image did not fit on the chip");
    EXPECT_EQ(rig.chipBlock(0), before);  // nothing erased or written
    // A tail of erased blocks loses nothing: the same image size, blank at the end, fits.
    auto padded = pattern((kBlocks - 2) * kMainBlock, 4);
    // The last two blocks are all 0xFF, the erased value, so only 30 blocks hold data and they fit
    // in the 30 good blocks.
    padded.resize(kBlocks * kMainBlock, 0xFF);
    rig.writeBuffer(padded);
    EXPECT_TRUE(rig.run(OperationCode::Program).ok);
}

TEST(NandRun, ReplaceModeUsesTheSameReplacementBlocksInEveryRun) {
    NandRig rig({5, 9, 21});
    rig.options().badBlockMode = nand::BadBlockMode::Replace;
    rig.options().replaceStart = 20;
    rig.options().partitionsInSingleFile = true;
    rig.options().memoryMapFile = false;
    for (auto& p : rig.options().partitions) p.enabled = false;
    // One partition: blocks 0 to 15 holding 16 blocks of data. Bad blocks 5 and 9 inside it take
    // replacements counted from block 20.
    rig.options().partitions[0] = {true, 0, 15, 16, ""};
    const auto image = pattern(16 * kMainBlock, 5);
    rig.writeBuffer(image);
    auto r = rig.run(OperationCode::Program);
    ASSERT_TRUE(r.ok) << r.message;
    // Block 5's data goes to 20. Block 9's would go to 21, but 21 is bad, so it goes to 22.
    EXPECT_EQ(rig.chipBlock(20), slice(image, 5, kMainBlock));
    EXPECT_EQ(rig.chipBlock(22), slice(image, 9, kMainBlock));  // 21 is bad itself
    EXPECT_TRUE(rig.logged("    Found Bad Block and Replaced : Block#5 <-- #20"));
    fs::remove(rig.buffer());
    rig.options().autoVerify = false;
    ASSERT_TRUE(rig.run(OperationCode::Read).ok);
    EXPECT_EQ(rig.readBuffer(), image);
    // An area that overlaps the data is refused.
    rig.options().replaceStart = 10;
    EXPECT_FALSE(rig.run(OperationCode::Program).ok);
}

TEST(NandRun, FailuresNameTheirBlock) {
    NandRig rig;
    rig.vp()->withSocket([](vprog::Socket& s) {
        s.chip()->nand->failProgram.insert(4);
        s.chip()->nand->failErase.insert(12);
    });
    rig.writeBuffer(pattern(8 * kMainBlock, 6));
    // With no erase before the write, the program fault on block 4 is the first error. The 8-block
    // image reaches block 4 but not block 12, so the erase fault shows only in the Erase run.
    rig.options().eraseBefore = false;
    auto r = rig.run(OperationCode::Program);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Write error  at Block#4");
    r = rig.run(OperationCode::Erase);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Blocks that did not erase: 12");
}

TEST(NandRun, VerifyAllowsTheBitFlipsOfItsLevel) {
    NandRig rig;
    const auto image = pattern(4 * kMainBlock, 7);
    rig.writeBuffer(image);
    rig.options().bitFlipLevel = 3;  // 8 bits per 512 bytes
    ASSERT_TRUE(rig.run(OperationCode::Program).ok);
    auto flip = [&](uint64_t address, uint8_t mask) {
        rig.vp()->withSocket([&](vprog::Socket& s) {
            uint8_t b = 0;
            // flip XORs one byte of the part's code array in place, leaving the rest of the block
            // as programmed.
            s.chip()->code.read(address, std::span<uint8_t>(&b, 1));
            b ^= mask;
            s.chip()->code.write(address, std::span<const uint8_t>(&b, 1));
        });
    };
    // Byte 100 lies in sector 0 (bytes 0 to 511) and byte 600 in sector 1 (bytes 512 to 1023). The
    // third flip brings sector 0 to 9 flipped bits, one over the limit.
    flip(100, 0xFF);  // 8 bits in the first sector of block 0
    EXPECT_TRUE(rig.run(OperationCode::Verify).ok);
    flip(600, 0x01);  // another sector
    EXPECT_TRUE(rig.run(OperationCode::Verify).ok);
    flip(101, 0x01);  // the 9th bit of the first sector
    const auto r = rig.run(OperationCode::Verify);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(rig.logged("Block#0 Verify error Bytes: 1"));
    EXPECT_EQ(r.message, "Verify Error Blocks: 1");
}

TEST(NandRun, BadBlockCheckCountsTheMarks) {
    NandRig rig({1, 2, 31});
    const auto r = rig.run(OperationCode::BadBlockCheck);
    // On failure the whole run log is joined into the message, so the cause shows in the test
    // output.
    ASSERT_TRUE(r.ok) << r.message << "\n" << [&] {
        std::string all;
        for (const auto& l : rig.log.lines()) all += l.text + "\n";
        return all;
    }();
    EXPECT_EQ(r.message, " 3 Bad Blocks Found.");
    EXPECT_EQ(rig.nand->report->badBlocks, (std::set<uint32_t>{1, 2, 31}));
}

TEST(NandRun, OnfiIdentificationFallsBackToTheRedundantCopy) {
    // The chip answers the ONFI signature but its first parameter copy is broken, so copy index 1,
    // the second copy, must be the one reported.
    NandRig rig({}, true);
    rig.vp()->withSocket([](vprog::Socket& s) {
        if (auto* c = s.chip(); c && c->nand) c->nand->brokenFirstCopy = true;
    });
    const auto r = rig.run(OperationCode::BadBlockCheck, true);
    ASSERT_TRUE(r.ok) << r.message;
    const auto& rep = *rig.nand->report;
    ASSERT_TRUE(rep.onfi && rep.identified);
    EXPECT_EQ(rep.onfi->copy, 1u);
    EXPECT_EQ(rep.onfi->manufacturer, "SAMSUNG");
    EXPECT_EQ(rep.identified->name, "K9F1G08U0D@TSOP48");
    // 32 is the shrunk test geometry, so the part's block count was applied rather than the
    // catalogue's 1024.
    EXPECT_EQ(rep.identified->totalBlocks(), kBlocks);
    EXPECT_TRUE(rig.logged("   Total Blocks :  32"));

    // Built with onfi left false, so identification fails and the run reports it.
    NandRig old;  // a part without the ONFI signature
    EXPECT_FALSE(old.run(OperationCode::BadBlockCheck, true).ok);
    EXPECT_TRUE(old.logged("  The chip does not support the ONFI standard"));
}

TEST(NandRun, MemoryMapPartitionsComeBackWhereTheyWere) {
    NandRig rig({2});
    auto& o = rig.options();
    o.partitionsInSingleFile = true;
    o.memoryMapFile = true;
    for (auto& p : o.partitions) p.enabled = false;
    // Partition 0 holds 4 blocks from block 0 and partition 2 holds 2 blocks from block 16. In a
    // memory map, each partition's data sits at its start block's offset in a full 32-block file,
    // and everything else is 0xFF.
    o.partitions[0] = {true, 0, 7, 4, ""};
    o.partitions[2] = {true, 16, 23, 2, ""};  // after a gap: every enabled row counts
    auto image = std::vector<uint8_t>(kBlocks * kMainBlock, 0xFF);
    const auto a = pattern(4 * kMainBlock, 8), b = pattern(2 * kMainBlock, 9);
    std::copy(a.begin(), a.end(), image.begin());
    std::copy(b.begin(), b.end(), image.begin() + long(16 * kMainBlock));
    rig.writeBuffer(image);
    ASSERT_TRUE(rig.run(OperationCode::Program).ok);
    EXPECT_EQ(rig.chipBlock(3), slice(a, 2, kMainBlock));  // block 2 is bad: the third block went to 3
    EXPECT_EQ(rig.chipBlock(16), slice(b, 0, kMainBlock));
    fs::remove(rig.buffer());
    o.autoVerify = false;
    ASSERT_TRUE(rig.run(OperationCode::Read).ok);
    // Read rebuilds the same full-size map, so the bytes outside both partitions must come back as
    // 0xFF too.
    EXPECT_EQ(rig.readBuffer(), image);
}

}  // namespace

// The unique ID is read only from a part that answers the ONFI signature;
// a part without one is said to have none and the read goes on.
TEST(NandRun, ReadTakesTheUniqueIdOfAnOnfiPart) {
    // Both kinds of part are run, so the same read is checked with and without a unique ID.
    for (bool onfi : {true, false}) {
        SCOPED_TRACE(onfi ? "ONFI part" : "older part");
        NandRig rig({}, onfi);
        rig.options().readUid = true;
        rig.options().autoVerify = false;
        const auto r = rig.run(OperationCode::Read);
        ASSERT_TRUE(r.ok) << r.message;
        std::vector<uint8_t> held;
        // The ID the virtual chip holds, which the report must match on the ONFI part.
        rig.vp()->withSocket([&](vprog::Socket& s) { held = vprog::nandcell::uniqueId(*s.chip()); });
        EXPECT_EQ(rig.logged("READ UNIQUE ID (UID): OK"), onfi);
        EXPECT_EQ(rig.logged("NO Unique ID! Skipped"), !onfi);
        EXPECT_EQ(rig.nand->report->uniqueId, onfi ? held : std::vector<uint8_t>{});
        EXPECT_EQ(rig.readBuffer().size(), kBlocks * kMainBlock);  // the image was read all the same
    }
}

// Program writes the OTP file into the OTP rows, Verify compares them, Read
// brings them back into the OTP file.
TEST(NandRun, OtpAreaIsProgrammedVerifiedAndReadBack) {
    constexpr uint32_t kOtpPages = 3;
    NandRig rig({}, false, kOtpPages);
    // The geometry takes the OTP page count from the low 16 bits of thirdSize.
    ASSERT_EQ(rig.nand->geometry.otpPages, kOtpPages);
    const auto otp = pattern(kOtpPages * kPage, 21);
    const fs::path otpFile = rig.options().otpFilePath;
    auto writeOtpFile = [&](const std::vector<uint8_t>& bytes) {
        fs::create_directories(otpFile.parent_path());
        std::ofstream(otpFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    writeOtpFile(otp);
    rig.writeBuffer(pattern(2 * kMainBlock, 22));
    rig.options().programOtp = true;
    auto r = rig.run(OperationCode::Program);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(rig.logged("Programming Nand OTP : Succeeded. Time : "));
    rig.vp()->withSocket([&](vprog::Socket& s) {
        std::vector<uint8_t> page(kPage + kSpare);
        for (uint32_t i = 0; i < kOtpPages; ++i) {
            vprog::nandcell::readOtp(*s.chip(), kOtpFirst + i, page);
            EXPECT_TRUE(std::equal(page.begin(), page.begin() + kPage, otp.begin() + long(i) * kPage)) << "OTP row " << i;
        }
    });

    // One byte of the OTP file unlike the chip: Verify names the row.
    auto changed = otp;
    // Byte kPage + 7 lies in OTP page index 1, which is row kOtpFirst + 1 = 3, the row the log
    // names.
    changed[kPage + 7] ^= 0xFF;
    writeOtpFile(changed);
    // With bit-flip allowance disabled, the single changed byte is enough to fail Verify.
    rig.options().bitFlipLevel = nand::kBitFlipDisable;  // no flipped bit passes
    r = rig.run(OperationCode::Verify);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(rig.logged("OTP page #3 Verify error Bytes: 1"));

    // Read puts the chip's rows back into the OTP file.
    rig.options().autoVerify = false;
    r = rig.run(OperationCode::Read);
    ASSERT_TRUE(r.ok) << r.message;
    std::ifstream in(otpFile, std::ios::binary);
    const std::vector<uint8_t> back{std::istreambuf_iterator<char>(in), {}};
    // The file must match the original bytes, not the changed ones, because the chip still holds
    // what Program wrote.
    EXPECT_EQ(back, otp);
}
