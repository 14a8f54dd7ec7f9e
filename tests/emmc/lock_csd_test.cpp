// The lock password and the CSD's writable bits against the virtual eMMC:
// what the device takes, what it refuses, and that no password reaches the trace.
#include <fstream>

#include <gtest/gtest.h>

#include "device_rig.h"
#include "emmc/config_steps.h"
#include "emmc/password.h"
#include "emmc/runs.h"
#include "temp_home.h"

using namespace brenvo;
using namespace brenvo::emmc;
using test::DeviceRig;
using test::Sink;

namespace {

// Copies the characters without a terminating zero, so "pw" becomes 2 bytes.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// rig is declared before s so that lk exists when the Session is built; reinit repeats initialise,
// which the tests use as a fresh power-up that rereads lock state and registers.
struct Device {
    DeviceRig rig{test::smallEmmc()};
    Sink sink;
    Session s{*rig.lk, sink, 0, false};
    Device() { EXPECT_TRUE(s.initialise().isOk()); }
    Status reinit() { return s.initialise(); }
};

}  // namespace

TEST(EmmcPassword, TypedTextBecomesAtMostSixteenBytesAndBlankStaysBlank) {
    struct Case {
        std::string typed;
        bool sha1;
        size_t size;
    } cases[] = {{"", false, 0}, {"", true, 0}, {"abc", false, 3}, {"abc", true, 16},
                 {"0123456789abcdefXYZ", false, 16}, {"a much longer pass phrase than sixteen", true, 16}};
    // Empty input stays empty even with SHA-1; plain text is cut to its first 16 bytes; SHA-1
    // gives 16 bytes at any input length.
    for (const auto& c : cases) EXPECT_EQ(passwordBytes(c.typed, c.sha1).size(), c.size) << c.typed << " " << c.sha1;
    // The digest's first bytes (SHA-1 of "abc" starts A9 99 3E 36).
    const auto d = passwordBytes("abc", true);
    EXPECT_EQ(d[0], 0xA9);
    EXPECT_EQ(d[3], 0x36);
    EXPECT_EQ(passwordBytes("0123456789abcdefXYZ", false), bytesOf("0123456789abcdef"));
}

TEST(EmmcPassword, SetLocksAtPowerUpWrongOneIsRefusedRightOneUnlocksClearRemovesIt) {
    Device d;
    const auto pw = bytesOf("s3cret-Pw"), wrong = bytesOf("s3cret-Px");
    // An empty old password with a non-empty new one sets it; no sink line may contain the
    // password text.
    ASSERT_TRUE(setOrResetPassword(d.s, {}, pw, CardKind::Emmc).isOk()) << d.sink.all();
    EXPECT_TRUE(d.sink.has("New Password set"));
    EXPECT_FALSE(d.sink.has("s3cret"));

    ASSERT_TRUE(d.reinit().isOk());
    // The lock shows only after initialise, in derived().locked.
    ASSERT_TRUE(d.s.derived().locked);
    // The two passwords differ only in their last character, and that alone is refused, leaving
    // the device locked.
    const Status bad = unlockWithPassword(d.s, wrong, CardKind::Emmc);
    EXPECT_FALSE(bad.isOk());
    EXPECT_NE(bad.text().find("the Password is not correct!"), std::string::npos) << bad.text();
    EXPECT_TRUE(d.rig.dev->locked());
    // No password to give on a locked device is a failure, not a notice.
    EXPECT_FALSE(unlockWithPassword(d.s, {}, CardKind::Emmc).isOk());

    ASSERT_TRUE(unlockWithPassword(d.s, pw, CardKind::Emmc).isOk()) << d.sink.all();
    EXPECT_TRUE(d.sink.has("Password is correct , Emmc is unlocked !"));
    EXPECT_FALSE(d.rig.dev->locked());

    // The old password given with an empty new one clears it, so the next power-up finds the
    // device unlocked.
    ASSERT_TRUE(setOrResetPassword(d.s, pw, {}, CardKind::Emmc).isOk());
    EXPECT_TRUE(d.sink.has("The Password has been Reset!"));
    ASSERT_TRUE(d.reinit().isOk());
    EXPECT_FALSE(d.s.derived().locked);
    EXPECT_FALSE(d.rig.dev->hasPassword());

    // Neither password ever showed in a trace line.
    const std::string trace = d.rig.traceText();
    // Trace records show a marker in place of secret bytes, so neither password's hex appears
    // anywhere in the trace text.
    EXPECT_EQ(trace.find(test::traceHex(pw)), std::string::npos);
    EXPECT_EQ(trace.find(test::traceHex(wrong)), std::string::npos);
    EXPECT_NE(trace.find("secret bytes hidden"), std::string::npos);
}

TEST(EmmcPassword, ForcedEraseWipesDataAndPasswordOnlyAfterTheYes) {
    Device d;
    // Seeds 4096 bytes of 0x5A at address 0 under access 0, directly on the device, so the erase
    // has data to wipe.
    d.rig.put(0, 0, std::vector<uint8_t>(4096, 0x5A));
    ASSERT_TRUE(setOrResetPassword(d.s, {}, bytesOf("pw"), CardKind::Emmc).isOk());
    ASSERT_TRUE(d.reinit().isOk());

    d.sink.answer = false;
    // Counting trace records before and after shows the No sent no packet at all.
    const size_t before = d.rig.trace->records().size();
    EXPECT_FALSE(forcedErase(d.s, CardKind::Emmc).isOk());
    EXPECT_EQ(d.rig.trace->records().size(), before);  // nothing sent
    ASSERT_EQ(d.sink.questions.size(), 1u);
    EXPECT_TRUE(d.rig.dev->locked());

    d.sink.answer = true;
    ASSERT_TRUE(forcedErase(d.s, CardKind::Emmc).isOk()) << d.sink.all();
    EXPECT_FALSE(d.rig.dev->locked());
    EXPECT_FALSE(d.rig.dev->hasPassword());
    // After the erase the seeded bytes read back as 0x00.
    EXPECT_EQ(d.rig.area(0, 0, 4096), std::vector<uint8_t>(4096, 0x00));
}

TEST(EmmcPassword, ForcedEraseOfAnUnlockedDeviceIsReportedAsFailed) {
    Device d;
    // An unlocked device has no lock to force away, and the step reports that as a failure.
    EXPECT_FALSE(forcedErase(d.s, CardKind::Emmc).isOk());
}

TEST(EmmcCsd, TemporaryWriteProtectBlocksWritesUntilCleared) {
    Device d;
    // The selection starts from CSD bits 15..8 of the session's copy, so only the chosen bit
    // changes.
    CsdSelection sel = CsdSelection::fromByte(uint8_t(bits(*d.s.registers().csd, 15, 8)));
    sel.tmpWriteProtect = 1;
    ASSERT_TRUE(programCsd(d.s, sel, CardKind::Emmc).isOk()) << d.sink.all();
    EXPECT_TRUE(d.sink.questions.empty());  // TMP_WRITE_PROTECT is not one-time
    // Sent straight to the device, this puts it on access 0 before the direct write, which the
    // protect bit then refuses.
    d.rig.dev->command(6, wire::switchWriteByte(179, 0));
    std::vector<uint8_t> data(512, 1);
    EXPECT_FALSE(d.rig.dev->write(0, data));

    ASSERT_TRUE(d.reinit().isOk());
    // Clearing runs after a power-up, on registers read afresh.
    ASSERT_TRUE(clearTmpWriteProtect(d.s, CardKind::Emmc).isOk()) << d.sink.all();
    EXPECT_TRUE(d.sink.has("Chip Temporary write Protect bit(TMP_WRITE_PROTECT) was cleared!"));
    EXPECT_TRUE(d.rig.dev->write(0, data));
    // The session's CSD copy still carries a matching CRC7 after the change.
    EXPECT_TRUE(crc7Matches(*d.s.registers().csd));
}

TEST(EmmcCsd, OneTimeBitsAskFirstAndCanNeverBeCleared) {
    Device d;
    // Kept to show that a No leaves CSD bits 15..8 exactly as they were.
    const uint8_t start = uint8_t(bits(*d.s.registers().csd, 15, 8));
    CsdSelection copy = CsdSelection::fromByte(start);
    copy.copy = 1;

    d.sink.answer = false;
    EXPECT_FALSE(programCsd(d.s, copy, CardKind::Emmc).isOk());
    // The No still asks exactly once, and the question names COPY.
    ASSERT_EQ(d.sink.questions.size(), 1u);
    EXPECT_NE(d.sink.questions[0].find("COPY"), std::string::npos);
    ASSERT_TRUE(d.reinit().isOk());
    EXPECT_EQ(bits(*d.s.registers().csd, 15, 8), start);

    d.sink.answer = true;
    ASSERT_TRUE(programCsd(d.s, copy, CardKind::Emmc).isOk()) << d.sink.all();
    // CSD bit 14 is where the copy selection lands.
    EXPECT_EQ(bits(*d.s.registers().csd, 14, 14), 1u);

    // The device refuses to take the bit back; the step says so instead of succeeding.
    copy.copy = 0;
    // Asking for 0 again fails and leaves bit 14 set, with the one-time warning in the log.
    const Status back = programCsd(d.s, copy, CardKind::Emmc);
    EXPECT_FALSE(back.isOk());
    EXPECT_TRUE(d.sink.has("WARNING: Set CSD(OTP bit) One Time Programming!"));
    EXPECT_EQ(bits(*d.s.registers().csd, 14, 14), 1u);
}

TEST(EmmcPassword, ProgramRunUnlocksSetsTheNewPasswordAndVerifiesWithIt) {
    test::TempDir dir;
    Device d;
    ASSERT_TRUE(setOrResetPassword(d.s, {}, bytesOf("Old#Pass1"), CardKind::Emmc).isOk());
    const std::vector<uint8_t> data(256 * 1024, 0x3C);
    {
        std::ofstream f(dir.path() / "UserData.BIN", std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    RunConfig cfg;
    cfg.options = defaultOptions(false);
    // These boxes are turned off so they take no part in this run.
    for (size_t b : {box::OneKeyGhost, box::UnprotectTempGroups, box::ExtCsdProgramming, box::EraseBefore,
                     box::BlankBefore})
        cfg.options.boxes[b] = 0;
    // Only the User area has data, matching the one UserData.BIN file.
    for (Area a : kAreas) cfg.options.setDataArea(a, a == Area::User);
    cfg.options.boxes[box::PasswordFirst] = 1;
    cfg.options.boxes[box::NewPassword] = 1;
    cfg.options.boxes[box::VerifyAfter] = 1;
    cfg.files.folder = dir.path();
    cfg.timeouts.packet = Millis(200);
    // devicePassword unlocks the device at the start; newPassword is set during the run and used
    // for the verify.
    cfg.settings.devicePassword = bytesOf("Old#Pass1");
    cfg.settings.newPassword = bytesOf("New#Pass2");
    Sink sink;
    // An empty string from preRunCheck means the configuration is accepted.
    ASSERT_EQ(preRunCheck(Operation::Program, cfg, 1), "");
    // The run gets its own Sink and drives the rig's link directly, not through d.s.
    const RunResult r = run(Operation::Program, *d.rig.lk, sink, cfg);
    ASSERT_TRUE(r.status.isOk()) << sink.all();
    EXPECT_TRUE(sink.has("Password is correct , Emmc is unlocked !"));
    EXPECT_EQ(d.rig.area(0, 0, data.size()), data);
    // The verify unlocked the freshly powered device with the new password.
    ASSERT_TRUE(d.reinit().isOk());
    // After a power-up the new password unlocks the device, so the run set it.
    EXPECT_TRUE(unlockWithPassword(d.s, bytesOf("New#Pass2"), CardKind::Emmc).isOk());
    EXPECT_FALSE(sink.has("Old#Pass1"));
    EXPECT_FALSE(sink.has("New#Pass2"));
}
