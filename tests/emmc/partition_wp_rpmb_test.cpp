// Partitioning, write-protect groups and RPMB against the virtual eMMC.
#include <gtest/gtest.h>

#include "device_rig.h"
#include "emmc/config_steps.h"
#include "emmc/protection.h"
#include "emmc/rpmb.h"

using namespace brenvo;
using namespace brenvo::emmc;
using test::DeviceRig;
using test::Sink;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

// rig is declared before s so lk exists when the Session is built; the config defaults to
// smallEmmc.
struct Device {
    DeviceRig rig;
    Sink sink;
    Session s{*rig.lk, sink, 0, false};
    explicit Device(const vprog::EmmcConfig& cfg = test::smallEmmc()) : rig(cfg) { EXPECT_TRUE(s.initialise().isOk()); }
};

// Only GPP1 is sized, with present and completed both true; a plan with completed false is refused
// below.
PartitionPlan gp1Of(uint64_t bytes) {
    PartitionPlan p;
    p.present = p.completed = true;
    p.gpBytes[0] = bytes;
    return p;
}

// Byte i is seed + 13·i wrapped to 8 bits, so keyOf(0x21) starts 0x21, 0x2E, 0x3B and keyOf(0x22)
// gives a different key.
RpmbKey keyOf(uint8_t seed) {
    RpmbKey k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(seed + 13 * i);
    return k;
}

}  // namespace

TEST(EmmcGroupList, NumbersAndRangesAndTheEndGroupRefusal) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<GroupRange> groups;
    } cases[] = {
        {"0, 5, 7-9", true, {{0, 0}, {5, 5}, {7, 9}}},
        {"", true, {}},
        {" 3 ,4- 4,", true, {{3, 3}, {4, 4}}},
        {"9-7", false, {}},
        {"1, x", false, {}},
        {"-2", false, {}},
    };
    for (const auto& c : cases) {
        // The {99, 99} sentinel shows a success replaces the list and a failure leaves it
        // untouched.
        std::vector<GroupRange> out{{99, 99}};
        const Status st = parseGroupList(c.text, out, 1);
        EXPECT_EQ(st.isOk(), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(out, c.groups) << c.text;
        else EXPECT_EQ(out, (std::vector<GroupRange>{{99, 99}})) << "bad input changes nothing: " << c.text;
    }
    std::vector<GroupRange> out;
    // A descending range gets this exact message.
    EXPECT_EQ(parseGroupList("9-7", out, 1).text(), "! - Protection set Error : End-Group can't less than start-Group!");
}

TEST(EmmcPartitions, CreatedAfterTheYesThenShownAndASecondSettingRefused) {
    Device d;
    StepOutcome done{};
    // No is an answer: nothing is written.
    d.sink.answer = false;
    // Refused after a No, with EXT_CSD byte 155 still 0 on the device.
    EXPECT_FALSE(configurePartitions(d.s, gp1Of(16 * MiB), done).isOk());
    EXPECT_EQ(d.rig.dev->extCsd()[155], 0);

    d.sink.answer = true;
    ASSERT_TRUE(configurePartitions(d.s, gp1Of(16 * MiB), done).isOk()) << d.sink.all();
    EXPECT_EQ(done, StepOutcome::Done);
    EXPECT_TRUE(d.sink.has("Emmc Config Partitons  Successful !"));
    // 16 MiB is shown as 16 × 1024 = 16384 KB in the last question.
    ASSERT_NE(d.sink.questions.back().find("GPP1: 16384 KB"), std::string::npos) << d.sink.questions.back();

    // The layout takes effect at the next power-up.
    ASSERT_TRUE(d.s.initialise().isOk());
    EXPECT_EQ(d.s.derived().gpp[0], 16 * MiB);
    // 64 MiB minus 16 MiB for GPP1 leaves 48 MiB of User area.
    EXPECT_EQ(d.s.derived().user, 48 * MiB);
    EXPECT_EQ(d.s.registers().ext[155], 1);

    // The same layout again is skipped; another one is refused by the step and the device.
    ASSERT_TRUE(configurePartitions(d.s, gp1Of(16 * MiB), done).isOk());
    EXPECT_EQ(done, StepOutcome::Skipped);
    const Status again = configurePartitions(d.s, gp1Of(8 * MiB), done);
    EXPECT_EQ(again.text(), "The partition has already been configed, no new partition can be rebuilt!");
    // The device itself also refuses this EXT_CSD write once partitioning is done.
    EXPECT_FALSE(writeExtCsdByte(d.s, 143, 1).isOk());
}

TEST(EmmcPartitions, SizesTheTargetCannotHoldExactlyAreRefused) {
    Device d;
    StepOutcome done{};
    // 12 MiB is not a whole number of 8 MiB units; 64 MiB would leave no User area.
    EXPECT_FALSE(configurePartitions(d.s, gp1Of(12 * MiB), done).isOk());  // units of 8 MiB
    EXPECT_FALSE(configurePartitions(d.s, gp1Of(64 * MiB), done).isOk());  // the whole User area
    PartitionPlan open = gp1Of(8 * MiB);
    open.completed = false;
    EXPECT_EQ(configurePartitions(d.s, open, done).text(), "PARTITION_SETTING_COMPLETED[155] must be set to 1 !");
    // An empty plan is NothingToDo: no question, no write, byte 155 still 0.
    ASSERT_TRUE(configurePartitions(d.s, PartitionPlan{}, done).isOk());
    EXPECT_EQ(done, StepOutcome::NothingToDo);
    EXPECT_TRUE(d.sink.questions.empty());
    EXPECT_EQ(d.rig.dev->extCsd()[155], 0);
}

TEST(EmmcWriteProtect, TemporaryGroupsBlockWritesAndClearPermanentOnesStay) {
    Device d;
    std::vector<GroupRange> groups;
    ASSERT_TRUE(parseGroupList("1, 3-4", groups, 1).isOk());
    // false asks for temporary protection; the permanent calls below pass true.
    ASSERT_TRUE(setGroupProtection(d.s, Area::User, false, groups).isOk()) << d.sink.all();
    std::vector<uint8_t> types;
    ASSERT_TRUE(readGroupProtection(d.s, Area::User, types).isOk());
    // 64 MiB in 8 MiB groups gives 8 entries; type 1 marks the temporary groups 1, 3 and 4.
    EXPECT_EQ(types, (std::vector<uint8_t>{0, 1, 0, 1, 1, 0, 0, 0}));
    std::vector<uint8_t> data(512, 7);
    // Address 8 MiB lies in protected group 1, 16 MiB in unprotected group 2.
    EXPECT_FALSE(d.rig.dev->write(1 * 8 * MiB, data));
    EXPECT_TRUE(d.rig.dev->write(2 * 8 * MiB, data));
    (void)d.rig.dev->command(13, 0);  // the refused write's status bit, taken behind the host's back

    // Permanent protection asks; the groups then survive power-up and clearing.
    d.sink.answer = false;
    // The No to the permanent question makes the call fail with nothing set.
    EXPECT_FALSE(setGroupProtection(d.s, Area::User, true, {{6, 6}}).isOk());
    d.sink.answer = true;
    const Status permanent = setGroupProtection(d.s, Area::User, true, {{6, 6}});
    ASSERT_TRUE(permanent.isOk()) << permanent.text() << "\n" << d.sink.all();
    ASSERT_TRUE(d.s.initialise().isOk());
    ASSERT_TRUE(clearTemporaryGroups(d.s, Area::User).isOk());
    // The three temporary groups are cleared out of 8 checked; group 6 keeps type 3 through the
    // power-up and the clearing.
    EXPECT_TRUE(d.sink.has("Unprotect Temporary Write Protection Groups / Checked Total Groups : 3 / 8"));
    ASSERT_TRUE(readGroupProtection(d.s, Area::User, types).isOk());
    EXPECT_EQ(types, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 3, 0}));
    // A group past the area is refused before anything is sent.
    EXPECT_FALSE(setGroupProtection(d.s, Area::User, false, {{8, 8}}).isOk());
}

TEST(EmmcWriteProtect, AddressListShowsRangesAndTheListError) {
    // The list at index 4 is printed as USER: groups 2-3 of 8 MiB span 0x01000000 (16 MiB) to
    // 0x01FFFFFF (32 MiB minus one).
    std::array<std::string, kWpAreas> temp{"", "", "", "", "0, 2-3"}, perm{};
    bool ok = false;
    auto lines = writeProtectAddressList(temp, perm, 8 * MiB, 1, ok);
    EXPECT_TRUE(ok);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_NE(all.find("USER          0002-0003     00_01000000        00_01FFFFFF       Temporary"), std::string::npos) << all;
    EXPECT_NE(all.find("No Permanent write protection groups assigned"), std::string::npos);
    perm[0] = "5-1";
    // A descending range in a permanent list sets ok to false.
    lines = writeProtectAddressList(temp, perm, 8 * MiB, 1, ok);
    EXPECT_FALSE(ok);
}

TEST(EmmcRpmb, KeyOnceThenAuthenticatedWriteReadAndTheCounterAdvances) {
    Device d;
    const RpmbKey key = keyOf(0x21);
    uint32_t counter = 99;
    bool programmed = true;
    // counter and programmed start with other values, so the call itself must set programmed to
    // false.
    ASSERT_TRUE(rpmbReadCounter(d.s, nullptr, counter, programmed).isOk()) << d.sink.all();
    EXPECT_FALSE(programmed);
    EXPECT_TRUE(d.sink.has("Authentication Key not yet programmed, RPMB not used"));

    // The key is one-time: No sends nothing.
    d.sink.answer = false;
    // A No fails with no key written to the device.
    EXPECT_FALSE(rpmbProgramKey(d.s, key).isOk());
    EXPECT_FALSE(d.rig.dev->rpmbKeyProgrammed());
    d.sink.answer = true;
    ASSERT_TRUE(rpmbProgramKey(d.s, key).isOk()) << d.sink.all();
    EXPECT_TRUE(d.sink.has("Programming of the Authentication Key ... Succeeded"));
    // The same key again is accepted with nothing to do; a different key is refused.
    ASSERT_TRUE(rpmbProgramKey(d.s, key).isOk());  // the same key again: nothing to do
    EXPECT_FALSE(rpmbProgramKey(d.s, keyOf(0x22)).isOk());

    // Three full blocks plus a 17-byte tail make 4 blocks, and the counter reads 4 after the
    // write.
    std::vector<uint8_t> data(3 * kRpmbBlock + 17);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 5 + 1);
    ASSERT_TRUE(rpmbWriteData(d.s, key, data).isOk()) << d.sink.all();
    ASSERT_TRUE(rpmbReadCounter(d.s, &key, counter, programmed).isOk());
    EXPECT_EQ(counter, 4u);
    ASSERT_TRUE(rpmbVerifyData(d.s, key, data).isOk()) << d.sink.all();
    std::vector<uint8_t> back;
    // Reads 4 blocks from address 0; the callback appends each block and returns true.
    ASSERT_TRUE(rpmbReadData(d.s, key, 0, 4, [&](uint16_t, std::span<const uint8_t, kRpmbBlock> b) {
                    back.insert(back.end(), b.begin(), b.end());
                    return true;
                }).isOk());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    // The 17-byte tail comes back padded with 0x00 up to a full block.
    EXPECT_EQ(back.back(), 0x00);  // the last block padded with the erased value

    // A wrong key: the device refuses the write with its authentication result.
    const Status wrong = rpmbWriteData(d.s, keyOf(0x22), data);
    EXPECT_FALSE(wrong.isOk());
    EXPECT_NE(wrong.text().find("Authentication failure"), std::string::npos) << wrong.text();
    // The refused write leaves the counter at 4.
    EXPECT_EQ(d.rig.dev->rpmbCounter(), 4u);

    // The key never reached the trace or the log.
    const std::string keyHex = test::traceHex({key.begin(), key.end()});
    EXPECT_EQ(d.rig.traceText().find(keyHex), std::string::npos);
    EXPECT_EQ(d.sink.all().find(keyHex), std::string::npos);
    for (const auto& q : d.sink.questions) EXPECT_EQ(q.find(keyHex), std::string::npos);
}

TEST(EmmcRpmb, FrameMacIsHmacSha256OverTheFrameTail) {
    auto hex = [](const std::array<uint8_t, 32>& m) { return hexBytes(m.data(), m.size(), ""); };
    // Known answers, computed independently: HMAC-SHA256 over frame bytes 228..511.
    RpmbFrame f{};
    EXPECT_EQ(hex(rpmbMac(RpmbKey{}, f)), "A426E192D75D4A9205FB705AC91D3DBF5D34FFDE5392FED4392D7F38C4DBBB01");
    // Byte 511 lies inside bytes 228..511, so it changes the MAC; byte 100 lies outside them, so
    // changing it does not.
    f[511] = 3;      // the request type is covered
    f[100] = 0xAA;   // the stuff bytes are not
    EXPECT_EQ(hex(rpmbMac(keyOf(0x21), f)), "6AB52443746FBADA1A729DF5F4EA9E64972105806CF3BF8CAD30CB0A4211740D");
}
