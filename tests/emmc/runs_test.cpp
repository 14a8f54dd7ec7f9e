// eMMC runs against the virtual programmer: a device read to a file set, a
// second device programmed from it, and the failures that must stop a run.
#include <fstream>

#include <gtest/gtest.h>

#include "emmc/runs.h"
#include "emmc/wire.h"
#include "link/algo_download.h"
#include "link/algo_payload.h"
#include "temp_home.h"
#include "vprog/emmc_device.h"
#include "vprog/virtual_transport.h"

using namespace brenvo;
using namespace brenvo::emmc;

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * 1024;

// Drops everything the algorithm download reports.
struct QuietReporter : link::Reporter {
    void log(const std::string&, link::Colour) override {}
    void messageBox(const std::string&) override {}
    void status(const std::string&) override {}
};

// Records every line so tests can count messages; progress calls count down stopAfterProgress, and
// when it reaches zero stopRequested stays true from then on. Any value of 0 or below never stops,
// and 10 stops after the tenth progress call.
struct Sink : RunSink {
    std::vector<std::string> lines;
    bool stop = false;
    int stopAfterProgress = -1;
    void line(const std::string& text, link::Colour) override { lines.push_back(text); }
    void status(const std::string&) override {}
    void progress(uint64_t, uint64_t) override {
        if (stopAfterProgress > 0 && --stopAfterProgress == 0) stop = true;
    }
    void speed(const std::string&) override {}
    bool stopRequested() override { return stop; }
    int language() const override { return 1; }
    // Counts the lines containing part as a substring, not the lines equal to it.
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

// One virtual programmer with an eMMC in its socket, the eMMC algorithm
// loaded and a transaction open.
struct Rig {
    std::shared_ptr<vprog::VirtualProgrammer> vp = std::make_shared<vprog::VirtualProgrammer>();
    std::shared_ptr<vprog::EmmcDevice> dev;
    std::unique_ptr<link::Link> lk;

    // The order is create the device, put it in the socket, open a link over the virtual
    // transport, download the eMMC algorithm, then send the begin command; each run needs the
    // algorithm loaded and the transaction open.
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
        const auto image = link::makePayload({"emmc", 49, "D7_EMMC.alg"}, 4096);
        EXPECT_TRUE(link::downloadAlgorithm(*lk, image, rep).isOk());
        // A 128-byte command with only its first two bytes set; 49 is the same number given in the
        // payload description above.
        std::array<uint8_t, 128> begin{0x03, 49};
        EXPECT_TRUE(lk->sendCommand(begin));
    }
    // Bytes of an area, straight from the device.
    std::vector<uint8_t> area(unsigned access, uint64_t at, size_t n) {
        // Writes EXT_CSD byte 179, the partition config, to reach the chosen area directly on the
        // device. The access is set back to 0 afterwards, so the next run starts in the User area.
        dev->command(6, wire::switchWriteByte(179, uint8_t(access)));
        std::vector<uint8_t> b(n);
        EXPECT_TRUE(dev->read(at, b));
        dev->command(6, wire::switchWriteByte(179, 0));
        return b;
    }
    void put(unsigned access, uint64_t at, std::vector<uint8_t> bytes) {
        dev->command(6, wire::switchWriteByte(179, uint8_t(access)));
        EXPECT_TRUE(dev->write(at, bytes));
        dev->command(6, wire::switchWriteByte(179, 0));
    }
    // Faults are changed by copying them out, editing and setting them back.
    vprog::Faults faults() { return vp->faults(); }
    void setFaults(const vprog::Faults& f) { vp->setFaults(f); }
};

vprog::EmmcConfig smallDevice() {
    vprog::EmmcConfig c;
    c.userBytes = 8 * MiB;
    c.bootMult = 2;  // 256 KiB each
    c.rpmbMult = 1;
    return c;
}

// Turns off the ghost project, the temporary-group unprotect and EXT_CSD programming, and uses a
// short packet time-out so a stalled transfer ends quickly.
RunConfig config(const fs::path& folder) {
    RunConfig cfg;
    cfg.options = defaultOptions(false);
    for (size_t b : {box::OneKeyGhost, box::UnprotectTempGroups, box::ExtCsdProgramming}) cfg.options.boxes[b] = 0;
    cfg.files.folder = folder;
    cfg.timeouts.packet = Millis(200);
    cfg.diskMargin = 0;
    return cfg;
}

// The byte depends on its index and on its 512-byte sector (i >> 9), so equal offsets in
// neighbouring sectors differ; the seed tells areas apart.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 9));
    return v;
}

std::vector<uint8_t> fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every run is expected to pass the pre-run check with an empty message before it starts.
RunResult runOn(Rig& rig, Operation op, Sink& sink, const RunConfig& cfg) {
    EXPECT_EQ(preRunCheck(op, cfg, 1), "");
    return run(op, *rig.lk, sink, cfg);
}

}  // namespace

TEST(EmmcRuns, ReadToFileSetThenProgramASecondDeviceThatVerifies) {
    test::TempDir dir;
    Rig a(smallDevice());
    // boot1 fills the whole 256 KiB BOOT1, boot2 covers part of BOOT2 at offset 4096, and user is
    // 3 MiB plus one sector at 1 MiB.
    const auto boot1 = pattern(256 * KiB, 1), boot2 = pattern(100 * KiB, 2), user = pattern(3 * MiB + 512, 3);
    a.put(1, 0, boot1);
    a.put(2, 4096, boot2);
    a.put(0, 1 * MiB, user);

    Sink readLog;
    const RunConfig cfg = config(dir.path());
    const RunResult r = runOn(a, Operation::Read, readLog, cfg);
    ASSERT_TRUE(r.status.isOk()) << readLog.all();
    EXPECT_EQ(fs::file_size(dir.path() / "ECSD_CSD.BIN"), kRegisterFileSize);
    EXPECT_EQ(fileBytes(dir.path() / "BOOT1.BIN"), boot1);
    const auto b2 = fileBytes(dir.path() / "BOOT2.BIN");
    // Each area is read whole, so BOOT2.BIN is the full 256 KiB even though only 100 KiB were
    // written.
    ASSERT_EQ(b2.size(), 256 * KiB);
    EXPECT_TRUE(std::equal(boot2.begin(), boot2.end(), b2.begin() + 4096));
    const auto u = fileBytes(dir.path() / "UserData.BIN");
    ASSERT_EQ(u.size(), 8 * MiB);
    EXPECT_TRUE(std::equal(user.begin(), user.end(), u.begin() + long(MiB)));
    EXPECT_EQ(readLog.count("Reading +Verifying Succeeded"), 1u) << readLog.all();
    // The unwritten parts of each area read as zero and add nothing, so the sum of the three
    // patterns must equal the run's 32-bit checksum.
    uint32_t sum = 0;
    for (const auto* v : {&boot1, &boot2, &user})
        for (uint8_t x : *v) sum += x;
    EXPECT_EQ(r.checksum, sum);

    // A second device, with stale data where the set is blank.
    Rig b(smallDevice());
    // Stale data lies at 6 MiB, where the file set is blank; after programming it must read as
    // zero.
    b.put(0, 6 * MiB, pattern(64 * KiB, 9));
    Sink programLog;
    const RunResult p = runOn(b, Operation::Program, programLog, cfg);
    ASSERT_TRUE(p.status.isOk()) << programLog.all();
    EXPECT_EQ(b.area(1, 0, boot1.size()), boot1);
    EXPECT_EQ(b.area(0, 1 * MiB, user.size()), user);
    EXPECT_EQ(b.area(0, 6 * MiB, 64 * KiB), std::vector<uint8_t>(64 * KiB, 0));
    EXPECT_EQ(programLog.count("Programming +Verifying Succeeded"), 1u) << programLog.all();

    Sink verifyLog;
    // A stand-alone verify against the same file set must also pass on the programmed device.
    EXPECT_TRUE(runOn(b, Operation::Verify, verifyLog, cfg).status.isOk()) << verifyLog.all();
}

TEST(EmmcRuns, CrcErrorMidReadFailsNamingAreaAndAddressAndLeavesNoHalfFile) {
    test::TempDir dir;
    Rig a(smallDevice());
    auto f = a.faults();
    // With both boot areas turned off, the User read is the next read, and unit 3 starts at 3 × 64
    // KiB = 0x30000, the address expected in the message.
    f.emmcReadCrcAtUnit = 3;  // the fourth 64 KiB unit of the next read: BOOT1 is 4 units
    a.setFaults(f);
    RunConfig cfg = config(dir.path());
    cfg.options.setDataArea(Area::Boot1, false);
    cfg.options.setDataArea(Area::Boot2, false);
    // The report ends the wait for data: the packet time-out never runs out.
    cfg.timeouts.packet = Millis(600000);
    Sink log;
    const auto began = std::chrono::steady_clock::now();
    const RunResult r = runOn(a, Operation::Read, log, cfg);
    // Finishing well inside 60 s with a 600 s packet time-out shows that the error report ends the
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    ASSERT_FALSE(r.status.isOk());
    EXPECT_NE(r.status.text().find("DataBus CRC"), std::string::npos) << r.status.text();
    EXPECT_NE(r.status.text().find("USER: failed at address 0x00_00030000"), std::string::npos) << r.status.text();
    EXPECT_EQ(log.count("Error Code:1  FpgaStatus:"), 1u) << log.all();
    EXPECT_EQ(log.count("Reading Failed"), 1u);
    // No partial User file is left behind; the register file, written before the data, is the only
    // file left in the folder.
    EXPECT_FALSE(fs::exists(dir.path() / "UserData.BIN"));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "ECSD_CSD.BIN") << "left behind: " << e.path();
}

TEST(EmmcRuns, ShortOrStoppedTransfersFail) {
    test::TempDir dir;
    Rig a(smallDevice());
    RunConfig cfg = config(dir.path());
    cfg.options.boxes[box::VerifyAfter] = 0;
    Sink log;
    // The stop comes after ten progress calls, after BOOT1 is complete but before User finishes;
    // verify is off so the stop falls in the read itself.
    log.stopAfterProgress = 10;
    const RunResult r = runOn(a, Operation::Read, log, cfg);
    EXPECT_FALSE(r.status.isOk());
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(fs::exists(dir.path() / "BOOT1.BIN"));  // read whole before the stop
    EXPECT_FALSE(fs::exists(dir.path() / "UserData.BIN"));

    // The device stops answering: the run fails at once, nothing written.
    auto f = a.faults();
    f.emmcStopsResponding = true;
    a.setFaults(f);
    Sink dead;
    const RunResult d = runOn(a, Operation::Read, dead, cfg);
    EXPECT_FALSE(d.status.isOk());
    EXPECT_NE(d.status.text().find("EMMC stops responding 0"), std::string::npos) << d.status.text() << dead.all();
}

TEST(EmmcRuns, SwitchErrorIsCaughtAfterTheSwitch) {
    Rig a(smallDevice());
    Sink log;
    // Initialise must succeed before any area can be selected.
    Session s(*a.lk, log, 0, false, {Millis(200), Millis(200), 10});
    ASSERT_TRUE(s.initialise().isOk()) << log.all();
    // The device has no GPP1: SWITCH answers its status from before and
    // flags the error in the next status.
    const Status st = s.select(Area::Gpp1);
    EXPECT_FALSE(st.isOk());
    EXPECT_NE(st.text().find("Switch Partition error GPP1"), std::string::npos) << st.text();
    // A failed switch leaves the access at User (0).
    EXPECT_EQ(a.dev->access(), 0u);
    EXPECT_TRUE(s.select(Area::Boot2).isOk());
    EXPECT_EQ(a.dev->access(), 2u);
    // From BOOT2 straight to BOOT1: written whole, never OR-ed into RPMB (3).
    EXPECT_TRUE(s.select(Area::Boot1).isOk());
    EXPECT_EQ(a.dev->access(), 1u);
}

// Large steps come first and the remainder goes in ones: with true the big step is 4, so 10 = 4 +
// 4 + 1 + 1; with false it is 128, so 300 = 128 + 128 + 44 ones; 0 gives no steps.
TEST(EmmcRuns, EraseStepsAndBlankCheck) {
    const std::pair<std::pair<uint64_t, bool>, std::vector<uint64_t>> cases[] = {
        {{10, true}, {4, 4, 1, 1}},
        {{3, false}, {1, 1, 1}},
        {{8, true}, {4, 4}},
        {{0, false}, {}},
    };
    for (const auto& [in, steps] : cases) EXPECT_EQ(eraseSteps(in.first, in.second), steps) << in.first;
    const auto big = eraseSteps(300, false);
    ASSERT_EQ(big.size(), 2u + 44u);
    EXPECT_EQ(big[0], 128u);
    EXPECT_EQ(big[2], 1u);

    test::TempDir dir;
    Rig a(smallDevice());
    // One byte, 0x42, at 5 MiB + 3 = 0x500003: the address and value expected in the blank-check
    // message.
    a.put(0, 5 * MiB + 3, {0x42});
    RunConfig cfg = config(dir.path());
    cfg.options.blankRange = 0;  // the whole User area
    Sink before;
    EXPECT_FALSE(runOn(a, Operation::BlankCheck, before, cfg).status.isOk());
    EXPECT_EQ(before.count("Not Blank at Address 0x00_00500003 : 42"), 1u) << before.all();
    Sink erase;
    ASSERT_TRUE(runOn(a, Operation::Erase, erase, cfg).status.isOk()) << erase.all();
    Sink after;
    // After the erase the same whole-area blank check must pass.
    EXPECT_TRUE(runOn(a, Operation::BlankCheck, after, cfg).status.isOk()) << after.all();
}

TEST(EmmcRuns, SkipBlankWithoutEraseStillWritesTheBlankStretches) {
    test::TempDir dir;
    Rig src(smallDevice());
    src.put(0, 0, pattern(64 * KiB, 5));
    RunConfig cfg = config(dir.path());
    cfg.options.setDataArea(Area::Boot1, false);
    cfg.options.setDataArea(Area::Boot2, false);
    Sink readLog;
    ASSERT_TRUE(runOn(src, Operation::Read, readLog, cfg).status.isOk()) << readLog.all();

    Rig dst(smallDevice());
    // Stale data at 7 MiB, where the source was blank, shows whether skipped stretches are still
    // cleared.
    dst.put(0, 7 * MiB, pattern(4096, 7));  // stale data the set has blank
    cfg.options.boxes[box::EraseBefore] = 0;
    cfg.options.boxes[box::SkipBlank] = 1;
    Sink log;
    ASSERT_TRUE(runOn(dst, Operation::Program, log, cfg).status.isOk()) << log.all();
    // Without an erase the blank stretches are written, so the stale bytes end up as zero.
    EXPECT_EQ(dst.area(0, 7 * MiB, 4096), std::vector<uint8_t>(4096, 0));

    // With the erase in the same run the blank stretches are skipped, and
    // the target still ends up equal to the set.
    Rig dst2(smallDevice());
    dst2.put(0, 7 * MiB, pattern(4096, 7));
    cfg.options.boxes[box::EraseBefore] = 1;
    Sink log2;
    ASSERT_TRUE(runOn(dst2, Operation::Program, log2, cfg).status.isOk()) << log2.all();
    EXPECT_EQ(dst2.area(0, 7 * MiB, 4096), std::vector<uint8_t>(4096, 0));
    // The run leaves kStatusFile in the file-set folder.
    EXPECT_TRUE(fs::exists(dir.path() / kStatusFile));
}

TEST(EmmcRuns, VerifyStopsAfter32DifferencesAndOversizedFilesAreRefused) {
    test::TempDir dir;
    Rig a(smallDevice());
    RunConfig cfg = config(dir.path());
    cfg.options.setDataArea(Area::Boot2, false);
    cfg.options.setDataArea(Area::User, false);
    // The device's BOOT1 is blank and the file is all 0x11, so every byte differs; verify logs 32
    // differences and then one summary line.
    std::vector<uint8_t> data(256 * KiB, 0x11);
    std::ofstream(dir.path() / "BOOT1.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    Sink log;
    EXPECT_FALSE(runOn(a, Operation::Verify, log, cfg).status.isOk());
    EXPECT_EQ(log.count("Verify Error at Address"), 32u);
    EXPECT_EQ(log.count("The number of incorrect data is greater than 32 ."), 1u);

    // A file longer than its area: refused unless the part beyond is blank.
    data.resize(256 * KiB + 4096, 0x00);
    std::ofstream(dir.path() / "BOOT1.BIN", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Verify is turned off because the programmed data is no longer what the verify test expects.
    cfg.options.boxes[box::VerifyAfter] = 0;
    Sink ok;
    EXPECT_TRUE(runOn(a, Operation::Program, ok, cfg).status.isOk()) << ok.all();
    data.back() = 1;
    std::ofstream(dir.path() / "BOOT1.BIN", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    Sink refused;
    const RunResult r = runOn(a, Operation::Program, refused, cfg);
    EXPECT_FALSE(r.status.isOk());
    EXPECT_NE(r.status.text().find("exceeds the chip capacity"), std::string::npos);
}

TEST(EmmcRuns, ReadRangeAndMissingFiles) {
    test::TempDir dir;
    vprog::EmmcConfig big = smallDevice();
    big.userBytes = 3ull << 30;  // sector addressed, sparse
    Rig a(big);
    // 0x77 is the last byte inside the first 64 MiB and 0x88 the first byte beyond, so a 64 MiB
    // read ends exactly at 0x77.
    a.put(0, 64 * MiB - 1, {0x77, 0x88});
    RunConfig cfg = config(dir.path());
    cfg.options.setDataArea(Area::Boot1, false);
    cfg.options.setDataArea(Area::Boot2, false);
    cfg.options.readRange = 1;  // "Read 64M"
    cfg.options.boxes[box::VerifyAfter] = 0;
    Sink log;
    ASSERT_TRUE(runOn(a, Operation::Read, log, cfg).status.isOk()) << log.all();
    const fs::path user = dir.path() / "UserData.BIN";
    EXPECT_EQ(fs::file_size(user), 64 * MiB);
    std::ifstream in(user, std::ios::binary);
    in.seekg(long(64 * MiB - 1));
    EXPECT_EQ(in.get(), 0x77);

    // Program and verify refuse before the device is touched when a file is missing.
    RunConfig missing = config(dir.path() / "empty");
    const std::string why = preRunCheck(Operation::Program, missing, 1);
    EXPECT_NE(why.find("BOOT1 The File not Found"), std::string::npos) << why;
    missing.options.userMode = UserMode::MultiplePart;
    missing.options.parts[0].enabled = true;
    // An end of 0 makes partition 1 start no lower than it ends, which is refused even for a read.
    missing.options.parts[0].end = 0;
    EXPECT_EQ(preRunCheck(Operation::Read, missing, 1), "Set Options Partition 1StartAddr must LessThan EndAddr");
}
