// SD cards against the virtual programmer: the initialisation by card kind,
// the analysis, a card read to a file set and a second one programmed from
// it, the erase range and a locked card.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "emmc/sd_card.h"
#include "emmc/sd_runs.h"
#include "link/algo_download.h"
#include "link/algo_payload.h"
#include "temp_home.h"
#include "vprog/emmc_device.h"
#include "vprog/virtual_transport.h"

using namespace brenvo;
using namespace brenvo::emmc;

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * 1024;

struct QuietReporter : link::Reporter {
    void log(const std::string&, link::Colour) override {}
    void messageBox(const std::string&) override {}
    void status(const std::string&) override {}
};

// Records lines for counting and never asks a run to stop.
struct Sink : RunSink {
    std::vector<std::string> lines;
    void line(const std::string& text, link::Colour) override { lines.push_back(text); }
    void status(const std::string&) override {}
    void progress(uint64_t, uint64_t) override {}
    void speed(const std::string&) override {}
    bool stopRequested() override { return false; }
    int language() const override { return 1; }
    size_t count(const std::string& part) const {
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    std::string all() const {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

// A card has no boot or RPMB areas, only the user area of the given size.
vprog::EmmcConfig card(vprog::SdKind kind, uint64_t bytes) {
    vprog::EmmcConfig c;
    c.sd = kind;
    c.userBytes = bytes;
    c.bootMult = c.rpmbMult = 0;
    return c;
}

// One virtual programmer with a card in its socket, the SD algorithm loaded
// and a transaction open.
struct Rig {
    std::shared_ptr<vprog::VirtualProgrammer> vp = std::make_shared<vprog::VirtualProgrammer>();
    std::shared_ptr<vprog::EmmcDevice> dev;
    std::unique_ptr<link::Link> lk;

    explicit Rig(const vprog::EmmcConfig& cfg) {
        std::string error;
        dev = vprog::EmmcDevice::create(cfg, {}, error);
        EXPECT_TRUE(dev) << error;
        vprog::SocketChip c;
        c.kind = vprog::ChipKind::Emmc;
        c.emmc = dev;
        vp->insertChip(std::move(c));
        lk = std::make_unique<link::Link>(std::make_shared<vprog::VirtualTransport>(vp, "virtual:0"));
        QuietReporter rep;
        // Same rig as for eMMC, but with the SD algorithm image.
        const auto image = link::makePayload({"sd", 49, "D7_EMMC1_SD.alg"}, 4096);
        EXPECT_TRUE(link::downloadAlgorithm(*lk, image, rep).isOk());
        std::array<uint8_t, 128> begin{0x03, 49};
        EXPECT_TRUE(lk->sendCommand(begin));
    }
    // Reads the user area directly with no partition switch, since a card has only that area.
    std::vector<uint8_t> user(uint64_t at, size_t n) {
        std::vector<uint8_t> b(n);
        EXPECT_TRUE(dev->read(at, b));
        return b;
    }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 9));
    return v;
}

std::vector<uint8_t> fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sets sdCard and the SD defaults, and gives a packet time-out of 2 s.
RunConfig config(const fs::path& folder) {
    RunConfig cfg;
    cfg.sdCard = true;
    cfg.options = defaultOptions(true);
    cfg.files.folder = folder;
    cfg.timeouts.packet = Millis(2000);
    cfg.diskMargin = 0;
    return cfg;
}

RunResult runOn(Rig& rig, Operation op, Sink& sink, const RunConfig& cfg) {
    EXPECT_EQ(preRunCheck(op, cfg, 1), "");
    return run(op, *rig.lk, sink, cfg);
}

}  // namespace

TEST(SdCard, InitialisationByKindOfCard) {
    struct Case {
        vprog::SdKind kind;
        bool emmc;
        const char* line;
        unsigned type;
        bool ok;
    };
    const Case cases[] = {
        {vprog::SdKind::V2High, false, "INIT HIGH_CAPACITY_SD_CARD_V2.0...OK", 2, true},
        {vprog::SdKind::V2Standard, false, "INIT STD_CAPACITY_SD_CARD_V2.0...OK", 1, true},
        {vprog::SdKind::V1, false, "STD_CAPACITY_SD_CARD_V1.x", 0, true},
        // A MultiMediaCard never answers ACMD41: the MMC test finds it and refuses it.
        {vprog::SdKind::None, true, "Please select an eMMC chip for testing", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The MMC case uses a default EmmcConfig, an eMMC device, rather than a card.
        vprog::EmmcConfig cfg = c.emmc ? vprog::EmmcConfig{} : card(c.kind, 256 * MiB);
        Rig rig(cfg);
        Sink sink;
        Session s(*rig.lk, sink, 0, false);
        SdCard sd;
        const Status st = sdInitialise(*rig.lk, s, sink, 0, Timeouts{}, sd);
        EXPECT_EQ(st.isOk(), c.ok) << sink.all();
        EXPECT_EQ(sink.count(c.line), 1u) << sink.all();
        if (!c.ok) {
            EXPECT_EQ(sink.count("INIT Test MMC..."), 1u);
            EXPECT_EQ(sink.count("INIT MMC...OK"), 1u);
            continue;
        }
        EXPECT_EQ(sd.type, c.type);
        EXPECT_EQ(sd.capacity, rig.dev->config().userBytes);
        // Only the high-capacity card, type 2, is sector addressed.
        EXPECT_EQ(s.derived().sectorAddressed, c.type == 2);
        // The capacity line shows whole MiB (bytes >> 20) with the text as the code prints it.
        EXPECT_EQ(sink.count(fmt::format("SD CRAD capacity :    {} MB", sd.capacity >> 20)), 1u) << sink.all();
        // The CID and CSD read from the card must carry valid CRC7s.
        EXPECT_TRUE(crc7Matches(*sd.regs.cid));
        EXPECT_TRUE(crc7Matches(*sd.regs.csd));
    }
}

TEST(SdCard, CsdByCardTypeAndTypeTexts) {
    Reg16 v2{};
    setBits(v2, 127, 126, 1);
    setBits(v2, 69, 48, 15);
    // Read as type 2, the 2.0 layout gives (15 + 1) × 512 KiB = 8 MiB.
    EXPECT_EQ(decodeSdCsdAs(v2, 2).capacity, 8 * MiB);
    // The same bits read as layout 1.0, and no capacity at all for an SDIO card.
    EXPECT_NE(decodeSdCsdAs(v2, 0).capacity, 8 * MiB);
    EXPECT_EQ(decodeSdCsdAs(v2, 4).capacity, 0u);
    // A card over 4 GiB counts in 64 bits.
    setBits(v2, 69, 48, 60906 * 2 - 1);
    EXPECT_EQ(decodeSdCsdAs(v2, 2).capacity, 60906 * MiB);
    EXPECT_EQ(cardTypeText(2), "HIGH_CAPACITY_SD       ");
    // The text for type 3 is 28 characters, as long as the type 6 text.
    EXPECT_EQ(cardTypeText(3).size(), 28u);
    EXPECT_EQ(cardTypeText(6), "SECURE_DIGITAL_IO_COMBO_CARD");
}

TEST(SdCard, AnalysisPrintsTheSdReport) {
    Rig rig(card(vprog::SdKind::V1, 1886 * MiB));
    Sink sink;
    Session s(*rig.lk, sink, 0, false);
    const SdAnalysis a = analyseSd(*rig.lk, s, sink, Timeouts{});
    ASSERT_TRUE(a.status.isOk()) << sink.all();
    EXPECT_EQ(a.cardType, 0u);
    EXPECT_EQ(sink.count("      1..SD Initialization ......"), 1u);
    // Bit 30 is clear in this OCR, matching a standard-capacity V1 card.
    EXPECT_EQ(sink.count("             OCR register : 80FF8000"), 1u) << sink.all();
    EXPECT_EQ(sink.count("      3..Read device CSD .......Successed"), 1u);
    EXPECT_EQ(sink.count("Card Type:   STD_CAPACITY_SD_V1.1"), 1u) << sink.all();
    EXPECT_EQ(sink.count("CARD Capacity:   1886MB"), 1u) << sink.all();
    EXPECT_EQ(sink.count("PNM          : VSD01"), 1u);
    EXPECT_EQ(sink.count("Product Date : 3-2018"), 1u);
}

// A MultiMediaCard where an SD card was expected is shown as the eMMC it is.
TEST(SdCard, AnalysisOfAMultiMediaCardReadsItsExtCsd) {
    Rig rig(vprog::EmmcConfig{});
    Sink sink;
    Session s(*rig.lk, sink, 0, false);
    const SdAnalysis a = analyseSd(*rig.lk, s, sink, Timeouts{});
    ASSERT_TRUE(a.status.isOk()) << sink.all();
    // The card answered as an MMC, so the analysis goes on to read its ExtCsd.
    EXPECT_EQ(a.cardType, kCardMmc);
    EXPECT_EQ(sink.count("      4..Read device ECSD ......Successed"), 1u) << sink.all();
    EXPECT_EQ(sink.count("Version      : MMC V5.1"), 1u) << sink.all();
    // The separator line is six spaces and then 118 dashes.
    EXPECT_EQ(sink.count("      " + std::string(118, '-')), 1u);
}

TEST(SdCard, ReadToFileSetThenProgramASecondCardThatVerifies) {
    test::TempDir dir;
    // The same folder is used for both card kinds; the second read overwrites the first set.
    for (const auto kind : {vprog::SdKind::V2High, vprog::SdKind::V1}) {
        SCOPED_TRACE(int(kind));
        Rig a(card(kind, 8 * MiB));
        const auto data = pattern(3 * MiB + 512, 3);
        ASSERT_TRUE(a.dev->write(1 * MiB, data));
        Sink readLog;
        const RunConfig cfg = config(dir.path());
        const RunResult r = runOn(a, Operation::Read, readLog, cfg);
        ASSERT_TRUE(r.status.isOk()) << readLog.all();
        const auto file = fileBytes(dir.path() / "UserData.BIN");
        ASSERT_EQ(file.size(), 8 * MiB);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + long(MiB)));
        uint32_t sum = 0;
        for (uint8_t x : data) sum += x;
        // The rest of the card reads as zero, so the checksum equals the sum of the written
        // pattern.
        EXPECT_EQ(r.checksum, sum);
        // The checksum is printed as eight upper-case hex digits; the spacing in these messages
        // must match exactly.
        EXPECT_EQ(readLog.count(fmt::format("Reading Succeeded 32 bits CheckSum :  0x {:08X}", sum)), 1u) << readLog.all();
        EXPECT_EQ(readLog.count("Reading +Verifying  Succeeded"), 1u) << readLog.all();

        // A second card with stale data, erased before programming.
        Rig b(card(kind, 8 * MiB));
        ASSERT_TRUE(b.dev->write(6 * MiB, pattern(64 * KiB, 9)));
        RunConfig prog = cfg;
        prog.options.boxes[box::EraseBefore] = 1;
        Sink programLog;
        const RunResult p = runOn(b, Operation::Program, programLog, prog);
        ASSERT_TRUE(p.status.isOk()) << programLog.all();
        EXPECT_EQ(b.user(1 * MiB, data.size()), data);
        EXPECT_EQ(b.user(6 * MiB, 64 * KiB), std::vector<uint8_t>(64 * KiB, 0));
        EXPECT_EQ(programLog.count("Erase User Area : Succeeded. Time : "), 1u) << programLog.all();
        EXPECT_EQ(programLog.count("Verifying Succeeded  32 bits CheckSum"), 1u) << programLog.all();
        EXPECT_EQ(programLog.count("Programming Successful! "), 1u);

        // A byte changed on the card: the stand-alone verify finds it.
        ASSERT_TRUE(b.dev->write(2 * MiB, std::vector<uint8_t>{0x5A}));
        Sink verifyLog;
        const RunResult v = runOn(b, Operation::Verify, verifyLog, cfg);
        EXPECT_FALSE(v.status.isOk());
        EXPECT_EQ(verifyLog.count("Verify Error at Address 0x00_00200000"), 1u) << verifyLog.all();
        EXPECT_EQ(verifyLog.count("Verifying  User AreaFailed  Error Counter: 1"), 1u) << verifyLog.all();
    }
}

// "First 64M Bytes" erases 64 MiB, as its name and the blank check's range say.
TEST(SdCard, EraseRangeCoversWhatItsNameSays) {
    // 65536 is split into 512 steps of 128.
    EXPECT_EQ(sdEraseSteps(65536).size(), 512u);
    const auto odd = sdEraseSteps(300);
    EXPECT_EQ(odd.size(), 2u + 44u);
    EXPECT_EQ(odd.front(), 128u);
    EXPECT_EQ(odd.back(), 1u);

    test::TempDir dir;
    Rig rig(card(vprog::SdKind::V2High, 128 * MiB));
    // Writes at the start, in the middle, in the last KiB before 64 MiB and at 64 MiB itself; only
    // the first three lie in the erase range.
    for (uint64_t at : {0 * MiB, 50 * MiB, 63 * MiB + 1023 * KiB, 64 * MiB})
        ASSERT_TRUE(rig.dev->write(at, pattern(KiB, 1)));
    RunConfig cfg = config(dir.path());
    cfg.options.eraseRange = 3;
    Sink erase;
    ASSERT_TRUE(runOn(rig, Operation::Erase, erase, cfg).status.isOk()) << erase.all();
    EXPECT_EQ(erase.count("-- Erased Size :65536 KB"), 1u) << erase.all();
    for (uint64_t at : {0 * MiB, 50 * MiB, 63 * MiB + 1023 * KiB})
        EXPECT_EQ(rig.user(at, KiB), std::vector<uint8_t>(KiB, 0)) << at;
    EXPECT_EQ(rig.user(64 * MiB, KiB), pattern(KiB, 1));

    cfg.options.blankRange = 3;
    Sink blank;
    EXPECT_TRUE(runOn(rig, Operation::BlankCheck, blank, cfg).status.isOk()) << blank.all();
    // The blank check over the same range counts the same 65536 KB.
    EXPECT_EQ(blank.count("Checked Size :65,536 KB"), 1u) << blank.all();
    cfg.options.blankRange = 0;
    Sink whole;
    EXPECT_FALSE(runOn(rig, Operation::BlankCheck, whole, cfg).status.isOk());
    // The whole-card check finds the untouched data at 64 MiB, 0x04000000.
    EXPECT_EQ(whole.count("Not Blank at Address 0x00_04000000"), 1u) << whole.all();
}

TEST(SdCard, LockedCardIsNeverWrittenOrErased) {
    test::TempDir dir;
    auto cfgCard = card(vprog::SdKind::V2High, 8 * MiB);
    cfgCard.sdLocked = true;
    Rig rig(cfgCard);
    ASSERT_TRUE(rig.dev->write(0, pattern(KiB, 4)));

    Sink analysis;
    Session s(*rig.lk, analysis, 0, false);
    ASSERT_TRUE(analyseSd(*rig.lk, s, analysis, Timeouts{}).status.isOk()) << analysis.all();
    EXPECT_EQ(analysis.count("Password Protected"), 1u);
    EXPECT_EQ(analysis.count("Password protectes, read must have correct password"), 1u);

    // A 4 KiB file set, so the program run has something to write.
    std::ofstream(dir.path() / "UserData.BIN", std::ios::binary) << std::string(4096, 'x');
    RunConfig cfg = config(dir.path());
    cfg.options.boxes[box::EraseBefore] = 1;
    cfg.options.boxes[box::ForcedErase] = 0;
    Sink program;
    EXPECT_FALSE(runOn(rig, Operation::Program, program, cfg).status.isOk());
    EXPECT_EQ(program.count("Locked by Password， Can't be Oprated without the Password"), 1u) << program.all();
    // The forced erase is a step this version cannot take for an SD card: it says so.
    cfg.options.boxes[box::ForcedErase] = 1;
    Sink forced;
    EXPECT_FALSE(runOn(rig, Operation::Program, forced, cfg).status.isOk());
    EXPECT_EQ(forced.count("Forced Erase when Locked"), 1u) << forced.all();
    // Neither refused run changed the card's data.
    EXPECT_EQ(rig.user(0, KiB), pattern(KiB, 4));
}
