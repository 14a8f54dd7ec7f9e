// The main view's model: applying chips of each kind, the address range,
// starting operations and the option panel.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_core.h"
#include "app/main_view.h"
#include "app/view_texts.h"
#include "link/algo_name.h"
#include "temp_home.h"

namespace brenvo::app {
namespace {

using catalog::ChipRecord;
namespace opt = catalog::opt;

// pageSize and pinMap start at 1 so that every chip has a usable page and pin map. Tests override
// them: OptionExceptions sets pinMap to 0 to show pin detection disabled.
ChipRecord chip(const char* name, uint32_t protocol, uint8_t cls, uint32_t size, uint32_t options = 0) {
    ChipRecord r;
    r.setName(name);
    r.protocol = protocol;
    r.classWord = cls;
    r.codeSize = size;
    r.options = options;
    r.pageSize = 1;
    r.pinMap = 1;
    return r;
}

// Most tests use this as their base record. 8u << 20 is 0x800000 bytes, so the whole range ends at
// 0x7FFFFF.
ChipRecord spiFlash() {
    ChipRecord r = chip("W25Q64JV@SOIC8", 3, 1, 8u << 20, opt::Erasable | opt::ReadId);
    r.organisation = 2;
    r.pageSize = 256;
    r.idLength = 3;
    r.deviceId = 0x1740EF;
    return r;
}

// The Words16 buffer organisation is placed in the top byte of options (shifted by 24). That is
// what makes the view offer and default to 16-bit mode.
ChipRecord eprom16(const char* name, uint32_t size) {
    return chip(name, 7, 1, size, opt::SkipBlank | (uint32_t(catalog::BufferOrganisation::Words16) << 24));
}

// Members initialise in declaration order, so both temporary folders exist before MainView is
// built from their paths. Each View gets fresh folders, so no file or state carries from one test
// or case to the next.
struct View {
    test::TempDir user, program;
    MainView view{user.path(), program.path()};
    ApplyResult apply(const ChipRecord& r, bool projectOpen = false) { return view.applyChip(r, projectOpen); }
};

TEST(MainViewApply, SerialFlashGetsItsDefaults) {
    View v;
    ApplyResult r = v.apply(spiFlash());
    ASSERT_TRUE(r.applied) << r.error;
    const MainView& m = v.view;
    EXPECT_EQ("W25Q64JV@SOIC8", m.chipName());
    // Protocol 3 gains skip-blank, an editable start and ICSP on selection.
    EXPECT_TRUE(m.chip().has(opt::SkipBlank | opt::StartEditable | opt::Icsp));
    // The end is codeSize minus 1 in eight hex digits: 0x800000 − 1 = 0x7FFFFF, shown as
    // "007FFFFF".
    EXPECT_EQ("007FFFFF", m.range().endText);
    EXPECT_EQ("00000000", m.range().startText);
    EXPECT_TRUE(m.range().whole);
    EXPECT_FALSE(m.controls().startEdit.enabled);
    EXPECT_FALSE(m.controls().endEdit.enabled);
    // 0 is the ZIF interface. InterfaceChoices shows ICSP as 0x81 with VCC and 0x80 without.
    EXPECT_EQ(0, m.interfaceByte());
    EXPECT_TRUE(m.controls().zif.checked);
    EXPECT_TRUE(m.controls().icsp.enabled);
    EXPECT_FALSE(m.controls().icspVcc.enabled);
    EXPECT_TRUE(m.controls().eraseBefore.checked);
    EXPECT_TRUE(m.controls().verifyAfter.checked);
    EXPECT_TRUE(m.controls().skipBlank.checked);
    EXPECT_TRUE(m.controls().checkId.checked);
    EXPECT_TRUE(m.controls().pinDetect.checked);
    EXPECT_TRUE(m.controls().bits8.enabled);  // a memory (class 1) may be viewed as words
    EXPECT_TRUE(m.controls().bits8.checked);
    EXPECT_FALSE(m.wordMode());
    EXPECT_EQ(0, m.vccLimit());
    ASSERT_EQ(2u, m.tabs().size());  // the main area and Device.Info
    EXPECT_EQ(buffers::BufferKind::DeviceInfo, m.tabs().back().kind);
    // In byte mode each list row shows 16 bytes, so 8 MiB gives 0x800000 / 16 = 524288 rows.
    EXPECT_EQ((8u << 20) / 16, m.listRows());
    // The SPI clock list: 8 MiB in an ordinary package opens on 50 MHz.
    ASSERT_TRUE(m.optionPanel().clock);
    EXPECT_EQ(8u, m.optionPanel().clock->items.size());
    EXPECT_EQ(5, m.optionPanel().clock->selected);
    // The run settings take the panel's default choice, so the clock index sent to an operation
    // matches the list's selection.
    EXPECT_EQ(5, m.runSettings().clockChoice);
    EXPECT_EQ(0u, m.runSettings().runtimeA);
    EXPECT_EQ("[Reduce clock frequency if using clip or with ISP port]", m.optionPanel().hint);
    EXPECT_FALSE(r.startTesting);
    // No algorithm file in the program folder: the chip is not built yet.
    EXPECT_FALSE(r.algorithmPresent);
    EXPECT_EQ("Building!", r.algorithmTitle);
}

// Each case changes a few fields of spiFlash. The expected list size and selection can be compared
// with spiFlash's own 8 items with index 5 selected. Only the slow organisation (1) shortens the
// list to 5 and sets runtimeA to 1.
TEST(MainViewApply, SpiClockDefaults) {
    struct Case {
        const char* what;
        uint32_t protocol;
        uint8_t organisation;
        uint32_t idLength, size, package;
        uint8_t voltages;
        size_t items;
        int selected;
        uint32_t runtimeA;
    } cases[] = {
        {"DataFlash", 4, 0, 3, 8u << 20, 0, 0, 8, 2, 0},
        {"no ID", 3, 2, 0, 8u << 20, 0, 0, 8, 1, 0},
        {"1.8 V", 3, 3, 3, 8u << 20, 0, 6, 8, 3, 0},
        {"1.2 V", 3, 3, 3, 8u << 20, 0, 9, 8, 2, 0},
        {"1 MiB", 3, 2, 3, 1u << 20, 0, 0, 8, 2, 0},
        {"4 MiB", 3, 2, 3, 4u << 20, 0, 0, 8, 4, 0},
        {"16 MiB SOP16", 3, 2, 3, 16u << 20, 0x90000000, 0, 8, 4, 0},
        {"slow organisation", 3, 1, 3, 8u << 20, 0, 0, 5, 1, 1},
    };
    // A new View per case keeps one case's selection from carrying into the next apply.
    for (const Case& c : cases) {
        View v;
        ChipRecord r = spiFlash();
        r.protocol = c.protocol;
        r.organisation = c.organisation;
        r.idLength = c.idLength;
        r.codeSize = c.size;
        r.package = c.package;
        r.voltages = c.voltages;
        ASSERT_TRUE(v.apply(r).applied) << c.what;
        const auto& clock = v.view.optionPanel().clock;
        ASSERT_TRUE(clock) << c.what;
        EXPECT_EQ(c.items, clock->items.size()) << c.what;
        EXPECT_EQ(c.selected, clock->selected) << c.what;
        EXPECT_EQ(c.runtimeA, v.view.runSettings().runtimeA) << c.what;
    }
}

// The callback returns a bit mask of I/O modes. 0b1001 has bits 0 and 3 set, which gives exactly
// two entries in bit order, 1-wire first and 8-wire second. When modes are offered the hint is
// empty, while the clock default stays at index 5.
TEST(MainViewApply, IoModesOfferedByTheFamily) {
    View v;
    v.view.setIoModeOffer([](const ChipRecord&) { return uint8_t(0b1001); });
    ASSERT_TRUE(v.apply(spiFlash()).applied);
    const OptionPanel& p = v.view.optionPanel();
    ASSERT_TRUE(p.ioMode);
    EXPECT_EQ((std::vector<std::string>{"SPI   STR -1 wire", "Octal STR -8 wire"}), p.ioMode->items);
    EXPECT_EQ(5, p.clock->selected);
    EXPECT_TRUE(p.hint.empty());
    // Choosing the second mode writes the five runtime bytes shown, which replace the bytes sent
    // with the operation.
    v.view.chooseIoMode(1);
    EXPECT_EQ((std::array<uint8_t, 5>{0x97, 8, 8, 0, 3}), v.view.runSettings().runtimeBytes);
}

// A 256-byte chip ends at 0xFF. The default slave address 0xA0 goes both to runtimeA and, as the
// text "A0", to the panel.
TEST(MainViewApply, I2cEepromSlaveAddress) {
    View v;
    ChipRecord r = chip("24C02@DIP8", 1, 1, 256, opt::Erasable);
    r.pageSize = 8;
    ASSERT_TRUE(v.apply(r).applied);
    EXPECT_EQ("000000FF", v.view.range().endText);
    EXPECT_TRUE(v.view.chip().has(opt::Icsp));  // family flags 0: ICSP offered
    EXPECT_EQ(0xA0u, v.view.runSettings().runtimeA);
    EXPECT_TRUE(v.view.optionPanel().slaveAddressShown);
    EXPECT_EQ("A0", v.view.optionPanel().slaveAddress);
    // The edit accepts two hex digits in either case. "G1" (not hex) and "123" (three digits) are
    // refused and leave runtimeA at 0xA2.
    EXPECT_TRUE(v.view.setSlaveAddress("a2"));
    EXPECT_EQ(0xA2u, v.view.runSettings().runtimeA);
    EXPECT_FALSE(v.view.setSlaveAddress("G1"));
    EXPECT_FALSE(v.view.setSlaveAddress("123"));
    EXPECT_EQ(0xA2u, v.view.runSettings().runtimeA);

    // With byte 53 set the address is fixed: no edit.
    r.param53 = 1;
    // A non-zero param53 hides the edit. Applying the chip again resets runtimeA from 0xA2 back to
    // 0xA0.
    ASSERT_TRUE(v.apply(r).applied);
    EXPECT_FALSE(v.view.optionPanel().slaveAddressShown);
    EXPECT_EQ(0xA0u, v.view.runSettings().runtimeA);
}

TEST(MainViewApply, SixteenBitEpromsOfferEightAndSixteenBits) {
    // In word mode the end counts 16-bit words: 128 KiB / 2 − 1 = 0xFFFF and 512 KiB / 2 − 1 =
    // 0x3FFFF. Each row then covers 32 bytes, so the list has size / 32 rows.
    for (auto [name, size, end] : {std::tuple{"27C1024@DIP40", 128u << 10, "0000FFFF"},
                                   std::tuple{"27C4096@DIP40", 512u << 10, "0003FFFF"}}) {
        View v;
        ASSERT_TRUE(v.apply(eprom16(name, size)).applied) << name;
        const MainView& m = v.view;
        EXPECT_TRUE(m.controls().bits8.enabled) << name;
        EXPECT_TRUE(m.controls().bits16.enabled) << name;
        EXPECT_TRUE(m.controls().bits16.checked) << name;
        EXPECT_TRUE(m.wordMode()) << name;
        EXPECT_EQ(kWordMode, m.wordModeFlag());
        EXPECT_EQ(end, m.range().endText) << name;
        // Protocols 7..10 tick skip-blank without erase.
        EXPECT_TRUE(m.controls().skipBlank.checked) << name;
        EXPECT_FALSE(m.controls().eraseBefore.checked) << name;
        EXPECT_EQ(uint64_t(size) / 32, m.listRows()) << name;
    }
    View v;
    ASSERT_TRUE(v.apply(eprom16("27C1024@DIP40", 128u << 10)).applied);
    // Leaving word mode shows the byte end 0x1FFFF and turns the buffer's word view off. Turning
    // it back on halves the end again.
    v.view.setWordMode(false);
    EXPECT_EQ("0001FFFF", v.view.range().endText);
    EXPECT_FALSE(v.view.buffers().wordView());
    v.view.setWordMode(true);
    EXPECT_EQ("0000FFFF", v.view.range().endText);

    // A 64 KiB chip in word mode ends at 7FFF.
    ASSERT_TRUE(v.apply(eprom16("27C512W@DIP40", 64u << 10)).applied);
    // 64 KiB is 32768 words, so the word-mode end is 32768 − 1 = 0x7FFF.
    EXPECT_EQ("00007FFF", v.view.range().endText);
}

// This NAND record carries SkipBlank, yet skip-blank, erase and verify all end up unticked. The
// range stays at "00000000", and both range radios are disabled.
TEST(MainViewApply, NandKeepsItsOwnRangeAndClock) {
    View v;
    ChipRecord r = chip("K9F1G08U0E@TSOP48", 45, 6, 128u << 10, opt::Erasable | opt::SkipBlank);
    r.pageSize = 2048;
    ApplyResult a = v.apply(r);
    ASSERT_TRUE(a.applied) << a.error;
    const MainView& m = v.view;
    EXPECT_EQ("00000000", m.range().endText);
    EXPECT_TRUE(m.controls().nandBlock.shown);
    EXPECT_FALSE(m.controls().wholeRange.enabled);
    EXPECT_FALSE(m.controls().partRange.enabled);
    EXPECT_FALSE(m.controls().verifyAfter.checked);
    EXPECT_FALSE(m.controls().verifyAfter.enabled);
    EXPECT_FALSE(m.controls().skipBlank.checked);
    EXPECT_FALSE(m.controls().eraseBefore.checked);
    EXPECT_FALSE(m.controls().autoSerial.enabled);
    EXPECT_FALSE(m.controls().blankCheckBefore.enabled);
    EXPECT_EQ("Not Used", m.checksumText());
    ASSERT_TRUE(m.optionPanel().clock);
    EXPECT_EQ(5u, m.optionPanel().clock->items.size());
    EXPECT_EQ(3, m.optionPanel().clock->selected);

    // The callback supplies the NAND clock bits. Bits 0 with 512-byte pages select index 1 of 5
    // items. Bits 1 with 2048-byte pages give 7 items with index 4 selected. Bits 2 keep 5 items
    // with index 4 selected but disable the list.
    struct Case {
        uint8_t bits;
        uint16_t page;
        size_t items;
        int selected;
        bool enabled;
    } cases[] = {{0, 512, 5, 1, true}, {1, 2048, 7, 4, true}, {2, 2048, 5, 4, false}};
    for (const Case& c : cases) {
        // The lambda is installed before each apply, and the view calls it while building the
        // clock list for that record.
        v.view.setNandClockBits([&](const ChipRecord&) { return c.bits; });
        r.pageSize = c.page;
        ASSERT_TRUE(v.apply(r).applied);
        const auto& clock = *v.view.optionPanel().clock;
        EXPECT_EQ(c.items, clock.items.size()) << int(c.bits);
        EXPECT_EQ(c.selected, clock.selected) << int(c.bits);
        EXPECT_EQ(c.enabled, clock.enabled) << int(c.bits);
    }
}

// With a third area flagged and sized, the view adds an Options tab and offers eMMC analysis. As
// for NAND, it disables the whole-range radio and leaves verify unticked.
TEST(MainViewApply, EmmcHasOptionsTabAndAnalysis) {
    View v;
    ChipRecord r = chip("KLMAG1JETD@BGA153", 49, 7, 512u << 10);
    r.variant = 161;
    r.thirdSize = 32;
    r.options |= opt::ThirdArea;
    ASSERT_TRUE(v.apply(r).applied);
    bool options = false;
    for (const auto& t : v.view.tabs()) options |= t.kind == buffers::BufferKind::Options;
    EXPECT_TRUE(options);
    EXPECT_TRUE(v.view.optionPanel().emmcAnalyse);
    EXPECT_FALSE(v.view.controls().wholeRange.enabled);
    EXPECT_FALSE(v.view.controls().verifyAfter.checked);
}

// A zero-size logic IC asks to start testing at once. With an empty ProgrammerFacts, Testing is
// enabled but Read is not, and multi-programming is refused.
TEST(MainViewApply, LogicIcsAndSramsStartTesting) {
    View v;
    ApplyResult a = v.apply(chip("SN74LS00@DIP14", 0, 5, 0));
    ASSERT_TRUE(a.applied) << a.error;
    EXPECT_TRUE(a.startTesting);
    ProgrammerFacts none;
    EXPECT_TRUE(v.view.commandEnabled(cmd::Testing, none, false));
    EXPECT_FALSE(v.view.commandEnabled(cmd::Read, none, false));
    EXPECT_EQ(StartDecision::Kind::Refused, v.view.startMultiProgramming(none).kind);

    // An SRAM also starts testing and disables auto serial and the part range. Applying the SPI
    // flash afterwards shows that startTesting does not stick.
    ApplyResult s = v.apply(chip("62256@DIP28", 40, 4, 32u << 10));
    EXPECT_TRUE(s.startTesting);
    EXPECT_FALSE(v.view.controls().autoSerial.enabled);
    EXPECT_FALSE(v.view.controls().partRange.enabled);
    EXPECT_FALSE(v.apply(spiFlash()).startTesting);
}

// The GAL gets a Config tab. Paste and multi-programming are both disabled, and trying to start
// multi-programming anyway is refused with the English message checked below.
TEST(MainViewApply, GalIsNotEditedOrMultiProgrammed) {
    View v;
    ChipRecord r = chip("GAL16V8@DIP20", 51, 3, 2194, opt::Erasable);
    r.variant = 0x80;  // configuration page
    ASSERT_TRUE(v.apply(r).applied);
    EXPECT_FALSE(v.view.controls().autoSerial.enabled);
    EXPECT_FALSE(v.view.controls().partRange.enabled);
    ProgrammerFacts none;
    EXPECT_FALSE(v.view.commandEnabled(cmd::Paste, none, false));
    EXPECT_FALSE(v.view.commandEnabled(cmd::MultiProgramming, none, false));
    StartDecision d = v.view.startMultiProgramming(none);
    EXPECT_EQ(StartDecision::Kind::Refused, d.kind);
    EXPECT_STREQ("Not Support This kind of Device for multi prog.!", d.message.en);
    bool config = false;
    for (const auto& t : v.view.tabs()) config |= t.kind == buffers::BufferKind::Config;
    EXPECT_TRUE(config);
}

TEST(MainViewApply, InterfaceChoices) {
    View v;
    ChipRecord icspOnly = chip("PIC16F1939@ICSP", 30, 2, 32u << 10, opt::IcspOnly | opt::Erasable);
    ASSERT_TRUE(v.apply(icspOnly).applied);
    // For an ICSP-only chip, ZIF is disabled. The interface is ICSP with VCC (0x81), and clearing
    // VCC clears only the low bit, giving 0x80.
    EXPECT_EQ(0x81, v.view.interfaceByte());
    EXPECT_FALSE(v.view.controls().zif.enabled);
    EXPECT_TRUE(v.view.controls().icsp.checked);
    EXPECT_TRUE(v.view.controls().icspVcc.checked);
    // A disabled radio refuses the choice, so the byte stays at 0x81.
    v.view.chooseZif();  // disabled: refused
    EXPECT_EQ(0x81, v.view.interfaceByte());
    v.view.setIcspVcc(false);
    EXPECT_EQ(0x80, v.view.interfaceByte());

    ASSERT_TRUE(v.apply(spiFlash()).applied);
    EXPECT_EQ(0, v.view.interfaceByte());
    std::string note = v.view.chooseIcsp();
    // rfind with position 0 can only match at the start, so this checks that the note begins with
    // the ICSP text.
    EXPECT_EQ(0, note.rfind("Using ICSP interface programming:", 0));
    EXPECT_EQ(0x81, v.view.interfaceByte());
    v.view.setIcspVcc(false);
    EXPECT_EQ(0x80, v.view.interfaceByte());
    // Going back to ZIF resets the byte to 0 and disables the ICSP VCC box, which only makes sense
    // with ICSP.
    v.view.chooseZif();
    EXPECT_EQ(0, v.view.interfaceByte());
    EXPECT_FALSE(v.view.controls().icspVcc.enabled);

    // A chip without ICSP leaves the ICSP radio disabled.
    ASSERT_TRUE(v.apply(eprom16("27C1024@DIP40", 128u << 10)).applied);
    EXPECT_FALSE(v.view.controls().icsp.enabled);
    // When ICSP is not enabled, chooseIcsp returns no note and leaves the interface at ZIF.
    EXPECT_TRUE(v.view.chooseIcsp().empty());
    EXPECT_EQ(0, v.view.interfaceByte());
}

TEST(MainViewApply, OptionExceptions) {
    View v;
    ChipRecord r = spiFlash();
    r.setName("FS35ND01G@WSON8");
    ASSERT_TRUE(v.apply(r).applied);
    // Check-ID is unticked for this one part name, and below for one device id, even though the
    // record offers ReadId.
    EXPECT_FALSE(v.view.controls().checkId.checked);
    r = spiFlash();
    r.deviceId = 0x12A0A5;
    ASSERT_TRUE(v.apply(r).applied);
    EXPECT_FALSE(v.view.controls().checkId.checked);

    // EraseOTP: protocol 3 with a data area and family nibble 0x10.
    r = spiFlash();
    // The EraseOTP box appears only for protocol 3 with a data area and family flags 0x10.
    // Reapplying with 0x40 hides it and also clears the bit that was set.
    r.dataSize = 768;
    r.familyFlags = 0x10;
    ASSERT_TRUE(v.apply(r).applied);
    EXPECT_TRUE(v.view.controls().eraseOtp.shown);
    v.view.setEraseOtp(true);
    EXPECT_EQ(optbit::EraseOtp, v.view.optionBits());
    r.familyFlags = 0x40;
    ASSERT_TRUE(v.apply(r).applied);
    EXPECT_FALSE(v.view.controls().eraseOtp.shown);
    EXPECT_EQ(0, v.view.optionBits());

    // Unprotect and protect-after offers; protocol 5 ticks protect-after.
    // The unprotect box shows the view's own option bit, which outlives a
    // chip change; a record's option flags do not tick it.
    ChipRecord p = chip("AT28C256@DIP28", 5, 1, 32u << 10,
                        opt::UnprotectOffered | opt::UnprotectTicked | opt::ProtectOffered);
    // UnprotectTicked in the record does not tick the box, and optionBits stays 0. Protocol 5
    // ticks protect-after.
    ASSERT_TRUE(v.apply(p).applied);
    EXPECT_TRUE(v.view.controls().unprotectBefore.shown);
    EXPECT_FALSE(v.view.controls().unprotectBefore.checked);
    EXPECT_EQ(0, v.view.optionBits());
    EXPECT_TRUE(v.view.controls().protectAfter.checked);
    v.view.setUnprotect(true);
    EXPECT_EQ(optbit::Unprotect, v.view.optionBits());
    // The next chip that offers unprotect finds the view's bit still set.
    ASSERT_TRUE(v.apply(chip("AT28C64@DIP28", 5, 1, 8u << 10, opt::UnprotectOffered)).applied);
    EXPECT_TRUE(v.view.controls().unprotectBefore.checked);
    EXPECT_EQ(optbit::Unprotect, v.view.optionBits());
    // A chip without the offer hides the box and runs without it ...
    ASSERT_TRUE(v.apply(chip("27C256@DIP28", 7, 1, 32u << 10)).applied);
    EXPECT_FALSE(v.view.controls().unprotectBefore.shown);
    EXPECT_EQ(0, v.view.optionBits());
    // ... and the next chip that offers it finds the choice as it was left.
    ASSERT_TRUE(v.apply(p).applied);
    EXPECT_TRUE(v.view.controls().unprotectBefore.checked);
    v.view.setUnprotect(false);
    EXPECT_EQ(0, v.view.optionBits());
    ASSERT_TRUE(v.apply(p).applied);
    EXPECT_FALSE(v.view.controls().unprotectBefore.checked);

    // No pin map: pin detect off and disabled; auto serial needs its settings.
    p.pinMap = 0;
    // Without a pin map, pin detection is disabled. Auto serial is refused until the readiness
    // callback reports true.
    ASSERT_TRUE(v.apply(p).applied);
    EXPECT_FALSE(v.view.controls().pinDetect.enabled);
    RangeCheck refusedSerial = v.view.setAutoSerial(true);
    // text(1) picks the English message, just as language 1 is English in setLanguage.
    EXPECT_EQ("Please set <serials number> first!\nOpration: <main menu>--<Device>--<serials number>",
              refusedSerial.text(1));
    EXPECT_FALSE(v.view.controls().autoSerial.checked);
    v.view.setAutoSerialReady([] { return true; });
    EXPECT_TRUE(v.view.setAutoSerial(true).ok());
    EXPECT_TRUE(v.view.controls().autoSerial.checked);
}

TEST(MainViewApply, VoltagePanel) {
    View v;
    ChipRecord r = chip("27C256@DIP28", 7, 1, 32u << 10, opt::SkipBlank);
    r.variant = 6;
    // Per the comments, voltages 0x60 selects 12.50 V, and the list offers 12.75 V right after it.
    r.voltages = 0x60;       // VPP 12.50 V, VCC 5.00 V
    r.familyFlags = 0x10;    // VDD write 3.30 V, VCC verify 5.00 V
    r.param88 = 100;
    ASSERT_TRUE(v.apply(r).applied);
    const OptionPanel& p = v.view.optionPanel();
    ASSERT_TRUE(p.vpp && p.vddWrite && p.vccVerify && p.pulse);
    EXPECT_EQ("9.00V", p.vpp->items.front());
    EXPECT_EQ("25.00V", p.vpp->items.back());
    EXPECT_EQ("12.50V", p.vpp->items[size_t(p.vpp->selected)]);
    EXPECT_EQ("12.75V", p.vpp->items[size_t(p.vpp->selected) + 1]);  // the whole-byte value, in voltage order
    EXPECT_EQ("1.20V", p.vddWrite->items.front());
    EXPECT_EQ("6.50V", p.vddWrite->items.back());
    EXPECT_EQ("3.30V", p.vddWrite->items[size_t(p.vddWrite->selected)]);
    EXPECT_EQ("5.00V", p.vccVerify->items[size_t(p.vccVerify->selected)]);
    EXPECT_EQ("100us", p.pulse->items[size_t(p.pulse->selected)]);

    // The second-to-last entry is 21 V, which stores kVpp21Byte in voltages. Index 0 (9 V) gives
    // 0x10.
    v.view.chooseVpp(int(p.vpp->items.size()) - 2);  // 21 V: the whole byte
    EXPECT_EQ(catalog::kVpp21Byte, v.view.chip().voltages);
    v.view.chooseVpp(0);  // 9 V, VCC back to 5 V
    EXPECT_EQ(0x10, v.view.chip().voltages);
    v.view.chooseVddWrite(0);  // 1.20 V
    // Traced through these numbers, the write-voltage choice sets the high nibble of the flags'
    // low byte (0x10 to 0x90). The verify choice sets the low nibble (0x90 to 0x95).
    EXPECT_EQ(0x90u, v.view.chip().familyFlags & 0xFF);
    v.view.chooseVccVerify(int(p.vccVerify->items.size()) - 1);  // 6.50 V
    EXPECT_EQ(0x95u, v.view.chip().familyFlags & 0xFF);
    // Index 5 stores a pulse of 1000 in param88. Index 6 lies past the list and leaves param88
    // unchanged.
    v.view.choosePulse(5);
    EXPECT_EQ(1000u, v.view.chip().param88);
    v.view.choosePulse(6);  // out of the list: nothing
    EXPECT_EQ(1000u, v.view.chip().param88);
}

TEST(MainViewApply, OptionPanelLabelsFollowTheLanguageAndKeepTheChoices) {
    struct Case {
        ChipRecord record;
        // Pointers to members let one loop check three different optional lists of the panel.
        std::optional<ChoiceList> OptionPanel::*list;
        Msg label;
    };
    ChipRecord eprom = chip("27C256@DIP28", 7, 1, 32u << 10, opt::SkipBlank);
    eprom.variant = 6;
    eprom.voltages = 0x60;
    eprom.param88 = 100;
    const Case cases[] = {{spiFlash(), &OptionPanel::clock, viewtext::SpiClock},
                          {eprom, &OptionPanel::vpp, viewtext::VppVoltage},
                          {eprom, &OptionPanel::pulse, viewtext::PulseDelay}};
    for (const Case& c : cases) {
        View v;
        ASSERT_TRUE(v.apply(c.record).applied);
        // The selection is read before the language change, to prove that relabelling in Chinese
        // (0) and then English (1) keeps the chosen index.
        const int selected = (v.view.optionPanel().*c.list)->selected;
        v.view.setLanguage(0);
        EXPECT_EQ(c.label.zh, (v.view.optionPanel().*c.list)->label);
        EXPECT_EQ(selected, (v.view.optionPanel().*c.list)->selected);
        v.view.setLanguage(1);
        EXPECT_EQ(c.label.en, (v.view.optionPanel().*c.list)->label);
    }
}

TEST(MainViewApply, AlgorithmHeaderIsReadWhenTheFileExists) {
    View v;
    ChipRecord r = spiFlash();
    // The file name comes from the record as adjustForSelection leaves it, so the file is written
    // where the view looks for the chip it applies.
    auto name = link::algorithmFileName(catalog::adjustForSelection(r), 0);
    ASSERT_TRUE(name);
    std::vector<uint8_t> image(64, 0x5A);
    auto file = link::makeAlgorithmFile(image, "SPI 25 series");
    std::filesystem::create_directories(v.program.path() / link::kAlgoFolder);
    std::ofstream(v.program.path() / link::kAlgoFolder / *name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    ApplyResult a = v.apply(r);
    EXPECT_TRUE(a.algorithmPresent);
    EXPECT_EQ("SPI 25 series", a.algorithmTitle);
    EXPECT_TRUE(v.view.algorithmHeader().present);
}

// --- The address range ---------------------------------------------------------

TEST(MainViewRange, EditsAndTheirMessages) {
    // Edit steps set the text of a field. Leave steps run the alignment and ordering checks that
    // leaving a field triggers.
    enum Step { EditStart, EditEnd, LeaveStart, LeaveEnd };
    struct Case {
        const char* what;
        uint16_t page;
        bool words;
        // All steps run in order, but only the RangeCheck of the last step is compared with the
        // case's message.
        std::vector<std::pair<Step, const char*>> steps;  // the last step's result is checked
        const char* message;                              // English, nullptr = accepted
        const char* start;
        const char* end;
    } cases[] = {
        {"end aligned up", 256, false, {{EditEnd, "1FFE"}, {LeaveEnd, ""}},
         "End address+1 (Total bytes) must be integral multiple of  0x0100 bytes", "00000000", "00001FFF"},
        {"end aligned, capped", 0x3000, false, {{EditEnd, "0FFF"}, {LeaveEnd, ""}},
         "End address+1 (Total bytes) must be integral multiple of  0x3000 bytes", "00000000", "00001FFF"},
        {"end beyond the chip", 256, false, {{EditEnd, "2000"}}, "Out of Address of the device!", "00000000",
         "00001FFF"},
        {"start beyond the chip", 256, false, {{EditStart, "2000"}}, "Out of Address of the device!", "00000000",
         "00001FFF"},
        {"foreign character", 256, false, {{EditEnd, "1G00"}},
         "The address may only contain hexadecimal digits (0-9, A-F)!", "00000000", "00001FFF"},
        {"beyond 32 bits", 256, false, {{EditStart, "100000000"}}, "Out of Address of the device!", "00000000",
         "00001FFF"},
        {"word mode does not wrap", 256, true, {{EditEnd, "80000000"}}, "Out of Address of the device!",
         "00000000", "00000FFF"},
        {"start aligned down", 256, false, {{EditStart, "0101"}, {LeaveStart, ""}},
         "Start address  must be integral multiple of  0x0100 bytes", "00000100", "00001FFF"},
        {"start after end (leaving end)", 256, false, {{EditStart, "1000"}, {EditEnd, "0FFF"}, {LeaveEnd, ""}},
         "Error set: \nStart Address  > End Address", "1000", "00001FFF"},
        {"start after end (leaving start)", 256, false, {{EditEnd, "0FFF"}, {EditStart, "1000"}, {LeaveStart, ""}},
         "Error set: \nStart Address  > End Address", "00000000", "0FFF"},
        {"page size 0", 0, false, {{EditEnd, "1FFE"}, {LeaveEnd, ""}}, nullptr, "00000000", "1FFE"},
        {"page size 1 in word mode", 1, true, {{EditEnd, "0FFE"}, {LeaveEnd, ""}}, nullptr, "00000000", "0FFE"},
        {"page halved in word mode", 256, true, {{EditEnd, "0FFE"}, {LeaveEnd, ""}},
         "End address+1 (Total bytes) must be integral multiple of  0x0080 bytes", "00000000", "00000FFF"},
        {"aligned range", 256, false, {{EditStart, "0100"}, {LeaveStart, ""}, {EditEnd, "01FF"}, {LeaveEnd, ""}},
         nullptr, "0100", "01FF"},
        {"empty edit is 0", 256, false, {{EditStart, ""}}, nullptr, "", "00001FFF"},
    };
    // Each case uses a 0x2000-byte chip. The word case uses eprom16, so it has 0x1000 words and
    // ends at 0xFFF.
    for (const Case& c : cases) {
        View v;
        // A 256-byte page is 0x80 in words, hence the halved alignment message. Page size 0 in
        // byte mode and page size 1 in word mode accept an unaligned end.
        ChipRecord r = c.words ? eprom16("X@DIP40", 0x2000) : chip("X@DIP28", 22, 1, 0x2000, opt::StartEditable);
        r.pageSize = c.page;
        ASSERT_TRUE(v.apply(r).applied) << c.what;
        // Part range enables the end edit. The start edit follows StartEditable, which the
        // byte-mode chip sets.
        v.view.choosePartRange();
        RangeCheck last;
        for (auto [step, text] : c.steps) {
            switch (step) {
                case EditStart: last = v.view.editStart(text); break;
                case EditEnd: last = v.view.editEnd(text); break;
                case LeaveStart: last = v.view.leaveStart(); break;
                case LeaveEnd: last = v.view.leaveEnd(); break;
            }
        }
        // Misaligned ends are rounded up. 0x1FFE + 1 is not a multiple of 0x100, so the end
        // becomes 0x1FFF. With a 0x3000 page the rounding would pass the chip, so the end is
        // capped at 0x1FFF.
        if (c.message) {
            EXPECT_EQ(c.message, last.text(1)) << c.what;
        } else {
            EXPECT_TRUE(last.ok()) << c.what << ": " << last.text(1);
        }
        // On an order error the texts stay as typed ("1000", "0FFF"). In word mode, "80000000"
        // words would be 0x100000000 bytes, past 32 bits, so it is refused instead of wrapping.
        EXPECT_EQ(c.start, v.view.range().startText) << c.what;
        EXPECT_EQ(c.end, v.view.range().endText) << c.what;
    }
}

TEST(MainViewRange, PartAndWholeRange) {
    View v;
    // Without StartEditable, part range opens only the end edit. Whole range then restores the 128
    // KiB end 0x1FFFF.
    ChipRecord r = chip("AT29C010A@DIP32", 22, 1, 128u << 10);  // start not editable
    ASSERT_TRUE(v.apply(r).applied);
    v.view.choosePartRange();
    EXPECT_TRUE(v.view.controls().endEdit.enabled);
    EXPECT_FALSE(v.view.controls().startEdit.enabled);
    v.view.editEnd("0FFF");
    v.view.chooseWholeRange();
    EXPECT_EQ("0001FFFF", v.view.range().endText);
    EXPECT_FALSE(v.view.controls().endEdit.enabled);

    // Decimal chips show and read the end in decimal.
    r.options |= opt::DecimalAddress;
    ASSERT_TRUE(v.apply(r).applied);
    // In decimal, 131071 (128 KiB − 1) is padded to eight digits. A hex letter is refused, and
    // "1023" is stored as the number 1023.
    EXPECT_EQ("00131071", v.view.range().endText);
    v.view.choosePartRange();
    EXPECT_EQ("The address may only contain decimal digits (0-9)!", v.view.editEnd("1A").text(1));
    EXPECT_TRUE(v.view.editEnd("1023").ok());
    EXPECT_EQ(1023u, v.view.range().end);
}

TEST(MainViewRange, ParseAddress) {
    // Up to eight hex digits are accepted in either case, and an empty string is 0. A ninth digit,
    // a space or a minus sign gives an empty optional. Decimal mode reads "0099" as 99 and refuses
    // "0A".
    EXPECT_EQ(0x1FFFu, parseAddress("1fFf"));
    EXPECT_EQ(0u, parseAddress(""));
    EXPECT_EQ(0xFFFFFFFFu, parseAddress("FFFFFFFF"));
    EXPECT_FALSE(parseAddress("100000000"));
    EXPECT_FALSE(parseAddress("12 4"));
    EXPECT_FALSE(parseAddress("-1"));
    EXPECT_EQ(99u, parseAddress("0099", true));
    EXPECT_FALSE(parseAddress("0A", true));
}

// --- Starting operations -----------------------------------------------------------

TEST(MainViewStart, GatesAndTheRange) {
    using K = StartDecision::Kind;
    struct Case {
        const char* what;
        // The facts are given by position. From the cases: when the third field equals the fourth
        // the operation starts, a lower third asks for a refresh, and a higher third refuses. A
        // second field of 0 skips that check.
        ProgrammerFacts p0;
        Operation op;
        bool protectedProject;
        K kind;
        const char* message;
    } cases[] = {
        {"no programmer", {}, Operation::Read, false, K::Start, nullptr},
        {"equal firmware", {true, 1, 0x0102, 0x0102, 8}, Operation::Program, false, K::Start, nullptr},
        {"older firmware", {true, 2, 0x0101, 0x0102, 8}, Operation::Verify, false, K::AskFirmwareRefresh,
         "Before starting to use, firmware FLASH refresh is required,\nDo you want to perform firmware refresh?"},
        {"newer firmware", {true, 1, 0x0103, 0x0102, 8}, Operation::Erase, false, K::Refused,
         "The current application software verion is too old  and not available. \nPlease download the new  "
         "application software."},
        {"boot loader mode is not gated", {true, 0, 0x0001, 0x0102, 8}, Operation::Read, false, K::Start, nullptr},
        {"protected read", {}, Operation::Read, true, K::Refused,
         "NOTE: The project is protected, this Operation is disable!"},
        {"protected program", {}, Operation::Program, true, K::Start, nullptr},
    };
    for (const Case& c : cases) {
        View v;
        ASSERT_TRUE(v.apply(spiFlash()).applied);
        v.view.setProtectedProject(c.protectedProject);
        StartDecision d = v.view.startOperation(c.op, c.p0);
        EXPECT_EQ(c.kind, d.kind) << c.what;
        if (c.message) {
            EXPECT_STREQ(c.message, d.message.en) << c.what;
        }
        // A started operation is recorded in the view. For a whole-range start the end is the
        // chip's last byte, 0x7FFFFF; erase is not checked for it.
        if (d.kind == K::Start) {
            EXPECT_EQ(c.op, v.view.operation()) << c.what;
            if (c.op != Operation::Erase) {
                EXPECT_EQ(0x7FFFFFu, d.end) << c.what;
            }
        }
    }
    // The newer-firmware case also keeps Reflash disabled; the older enables it.
    View v;
    ASSERT_TRUE(v.apply(spiFlash()).applied);
    // Reflash follows the same comparison: it is disabled when the third field is higher and
    // enabled when it is lower.
    EXPECT_FALSE(v.view.commandEnabled(cmd::FirmwareRefresh, {true, 1, 0x0103, 0x0102, 8}, false));
    EXPECT_TRUE(v.view.commandEnabled(cmd::FirmwareRefresh, {true, 1, 0x0101, 0x0102, 8}, false));

    // A part range reaches the operation parsed; a start past the end does not start.
    v.view.choosePartRange();
    v.view.editStart("00001000");
    v.view.editEnd("00001FFF");
    StartDecision d = v.view.startOperation(Operation::Read, {});
    EXPECT_EQ(0x1000u, d.start);
    EXPECT_EQ(0x1FFFu, d.end);
    v.view.editEnd("00000FFF");
    EXPECT_EQ(StartDecision::Kind::Refused, v.view.startOperation(Operation::Program, {}).kind);
}

// --- Messages from workers ------------------------------------------------------------

struct Recorder : MainViewListener {
    // Records listener calls in order, so the test can check both which updates happen and their
    // sequence.
    std::vector<std::string> calls;
    void checksumChanged() override { calls.push_back("checksum"); }
    void listReload() override { calls.push_back("list"); }
    void tabChanged() override { calls.push_back("tab"); }
    void nandViewsReload() override { calls.push_back("nand"); }
    void configPanelRefresh() override { calls.push_back("config"); }
};

TEST(MainViewMessages, ChecksumTabsAndClearing) {
    View v;
    Recorder rec;
    v.view.setListener(&rec);
    ASSERT_TRUE(v.apply(chip("24C02@DIP8", 1, 1, 256)).applied);
    // The 256 erased bytes sum to 256 × 0xFF = 0xFF00. Zeroing one byte gives 0xFF00 − 0xFF =
    // 0xFE01, and clearing refills the buffer so the sum is 0xFF00 again.
    EXPECT_EQ("0x0000 FF00", v.view.checksumText());
    v.view.buffers().area(buffers::BufferKind::Code)[0] = 0x00;
    rec.calls.clear();
    v.view.refreshChecksum();  // 8027
    EXPECT_EQ("0x0000 FE01", v.view.checksumText());
    v.view.clearBuffers(0);  // 8075
    EXPECT_EQ("0x0000 FF00", v.view.checksumText());
    // Refresh reports only the checksum. Clearing reloads the list first and then reports the
    // checksum.
    EXPECT_EQ((std::vector<std::string>{"checksum", "list", "checksum"}), rec.calls);

    // Index 5 is past the two tabs and is refused. A protected project refuses any switch and
    // keeps the current tab.
    EXPECT_TRUE(v.view.switchTab(1));  // 8072: Device.Info
    EXPECT_EQ(buffers::BufferKind::DeviceInfo, v.view.buffers().currentKind());
    EXPECT_FALSE(v.view.switchTab(5));
    v.view.setProtectedProject(true);
    EXPECT_FALSE(v.view.switchTab(0));
    EXPECT_EQ(buffers::BufferKind::DeviceInfo, v.view.buffers().currentKind());
    // rec is declared after v, so it is destroyed first. Detaching it stops the view from keeping
    // a pointer to a destroyed listener.
    v.view.setListener(nullptr);
}

TEST(MainViewMessages, WheelStaysInTheList) {
    View v;
    // 512 / 16 = 32 rows with 16 shown, so the top row can go from 0 to 16. A step of 10 from 0
    // lands on 10, and a step of 100 is clamped to 16.
    ASSERT_TRUE(v.apply(chip("24C04@DIP8", 1, 1, 512)).applied);  // 32 rows, 16 shown
    v.view.wheel(-5);
    EXPECT_EQ(0u, v.view.listTop());
    v.view.wheel(10);
    EXPECT_EQ(10u, v.view.listTop());
    v.view.wheel(100);
    EXPECT_EQ(16u, v.view.listTop());
}

TEST(MainViewMessages, SerialBlockIntoTheProject) {
    test::TempDir dir;
    View v;
    auto project = dir.path() / "p.prj";
    std::vector<uint8_t> bytes(1000, 0x11);
    std::ofstream(project, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 1000);
    std::array<uint8_t, kSerialBlockSize> block;
    block.fill(0xAB);
    // An empty string means success. The block replaces bytes 428 to 939, which is 512 bytes.
    // Bytes 427 and 940 and the 1000-byte length stay as they were.
    EXPECT_EQ("", v.view.writeSerialToProject(project, block));
    auto back = readSmallFile(project, 4096);
    ASSERT_TRUE(back);
    ASSERT_EQ(1000u, back->size());
    EXPECT_EQ(0x11, (*back)[427]);
    EXPECT_EQ(0xAB, (*back)[428]);
    EXPECT_EQ(0xAB, (*back)[939]);
    EXPECT_EQ(0x11, (*back)[940]);
    // A file too short to be a project is left alone.
    std::ofstream(dir.path() / "short", std::ios::binary) << "x";
    EXPECT_NE("", v.view.writeSerialToProject(dir.path() / "short", block));
}

// --- Through AppCore ---------------------------------------------------------------------

TEST(MainViewAppCore, CatalogueChoiceDrivesTheViewAndTheRecentList) {
    test::TempDir user;
    AppCore core(user.path(), test::binDir());
    // The test is skipped unless the catalogue library loads, because every chip below comes from
    // it.
    if (core.loadCatalogue() != catalog::LoadStatus::Loaded) GTEST_SKIP() << "no catalogue library built";
    core.readConfig();
    MainView view(user.path(), test::binDir());
    core.attachView(&view);

    auto eeprom = core.catalogue().findByName("AT24C02", 0);
    auto eprom = core.catalogue().findByName("AT27C1024", 0);
    ASSERT_FALSE(eeprom.empty());
    ASSERT_FALSE(eprom.empty());
    core.setProjectOpen(true);
    ASSERT_TRUE(core.chooseChip({eeprom[0].maker, eeprom[0].chip}));
    // Choosing a chip closes an open project, and the view shows the chosen chip.
    EXPECT_FALSE(core.projectOpen());  // choosing a chip closes the project
    EXPECT_EQ(core.currentChip()->nameText(), view.chipName());
    EXPECT_EQ("000000FF", view.range().endText);
    ASSERT_TRUE(core.chooseChip({eprom[0].maker, eprom[0].chip}));
    EXPECT_TRUE(view.controls().bits16.enabled);
    // The recent list puts the newest choice first.
    EXPECT_EQ((std::vector<ChipPair>{{eprom[0].maker, eprom[0].chip}, {eeprom[0].maker, eeprom[0].chip}}),
              core.settings().config().recent.entries());

    // Choosing the first again moves it to the top; the count stays.
    ASSERT_TRUE(core.chooseChip({eeprom[0].maker, eeprom[0].chip}));
    EXPECT_EQ(2, core.settings().config().recent.count);
    EXPECT_EQ((ChipPair{eeprom[0].maker, eeprom[0].chip}), core.settings().config().recent.entry(0));

    // A restart finds the chip selected and applied to the view again.
    AppCore next(user.path(), test::binDir());
    ASSERT_EQ(catalog::LoadStatus::Loaded, next.loadCatalogue());
    next.readConfig();
    MainView again(user.path(), test::binDir());
    next.attachView(&again);
    // The second core and view share the user folder, so they find the saved choice and apply it
    // again.
    ASSERT_TRUE(next.reselectSavedChip());
    EXPECT_EQ(view.chipName(), again.chipName());

    // A logic IC asks for the test at once.
    auto logic = core.catalogue().findByName("SN74LS00", 0);
    ASSERT_FALSE(logic.empty());
    ASSERT_TRUE(core.chooseChip({logic[0].maker, logic[0].chip}));
    EXPECT_TRUE(core.lastApply().startTesting);

    // A user chip may be programmed whatever its record said.
    ChipRecord user16 = eprom16("MY27C1024@DIP40", 128u << 10);
    user16.packetSize = 4096;
    user16.options |= opt::NoProgram;
    ASSERT_TRUE(core.chooseUserChip(user16));
    // The user chip keeps its name but drops NoProgram. As a third distinct chip, it raises the
    // recent count to 3.
    EXPECT_FALSE(view.chip().has(opt::NoProgram));
    EXPECT_EQ(3, core.settings().config().recent.count);
}

// A user chip is checked like a catalogue chip: a record that would size
// huge buffers is refused by name, and the current chip, the project and the
// mirror files stay as they were.
TEST(MainViewAppCore, UserChipRecordsAreChecked) {
    test::TempDir user;
    AppCore core(user.path(), test::binDir());
    // The error prefix checked below is the English text, so the frame language is set to 1 first.
    core.readFrameSettings(1);  // English
    MainView view(user.path(), test::binDir());
    core.attachView(&view);
    ChipRecord good = eprom16("MY27C512@DIP28", 64u << 10);
    good.packetSize = 4096;
    ASSERT_TRUE(core.chooseUserChip(good));

    struct Case {
        const char* name;
        uint32_t codeSize, thirdSize;
    } cases[] = {{"HUGE3RD@DIP8", 1024, 1u << 30}, {"HUGECODE@DIP8", 0xFFFFFFFFu, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChipRecord bad = good;
        bad.setName(c.name);
        bad.codeSize = c.codeSize;
        bad.thirdSize = c.thirdSize;
        core.setProjectOpen(true);
        // Each refused record leaves the project open and keeps the previous chip both in the core
        // and in the view.
        EXPECT_FALSE(core.chooseUserChip(bad));
        EXPECT_EQ(0u, core.lastApply().error.find(std::string("User chip \"") + c.name + "\" cannot be used: "))
            << core.lastApply().error;
        EXPECT_TRUE(core.projectOpen());
        EXPECT_EQ("MY27C512@DIP28", core.currentChip()->nameText());
        EXPECT_EQ("MY27C512@DIP28", view.chipName());
    }
    uintmax_t mirrored = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(user.path()))
        if (e.is_regular_file()) mirrored += e.file_size();
    // The total size of the files under the user folder stays below 16 MiB, so no buffer sized
    // from the refused records was written there.
    EXPECT_LT(mirrored, uintmax_t(16) << 20);
}

}  // namespace
}  // namespace brenvo::app
