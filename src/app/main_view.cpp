/*
 * Keeps the main window's state for the selected chip: its buffers, a working copy of the chip
 * record, the states of the controls, the option panel, the address range and the run settings
 * passed on for an operation. applyChip is the entry point: it allocates buffers first and only
 * then takes the chip and runs a fixed chain of setup steps, where later steps override control
 * states that earlier ones set. The range editors and control handlers then change controls_, run_
 * and the chip copy, report changes to one listener through notify, and return RangeCheck refusals
 * whose text is picked for the current language. startOperation and startMultiProgramming gate an
 * operation on firmware version, project protection and the address range.
 */
#include "app/main_view.h"

#include "catalog/emmc_traits.h"
#include "engine/serial_flash_families.h"

#include "catalog/chip_traits.h"
#include "link/io_modes.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "app/view_texts.h"
#include "catalog/record_check.h"
#include "link/algo_name.h"

namespace brenvo::app {

using catalog::ChipRecord;
using catalog::DeviceClass;
namespace opt = catalog::opt;

namespace {

// setVccLimit stores an index into this list in run_.vccLimit; index 0 is "Default".
constexpr const char* kVccLimits[] = {"Default", "120mA", "150mA", "180mA", "200mA",
                                      "220mA",   "250mA", "300mA", "350mA", "400mA"};
// Fast SPI clock list; buildOptionPanel and chooseClock store the chosen index in
// run_.clockChoice.
constexpr const char* kSpiFast[] = {" 4  MHZ", " 8  MHZ", "16  MHZ", "24  MHZ",
                                    "30  MHZ", "40  MHZ", "50  MHZ", "60  MHZ"};
constexpr const char* kSpiSlow[] = {"512 KHz", "1.0 MHz", "2.0 MHz", "3.0 MHz", "4.0 MHz"};
// nandClocks(false) offers only the first kNandSlowCount entries, 10 to 40 MHz; nandClocks(true)
// offers all seven.
constexpr const char* kNandClocks[] = {"10  MHZ", "16  MHZ", "20  MHZ", "30  MHZ", "40  MHZ", "50  MHZ", "60  MHZ"};
constexpr size_t kNandSlowCount = 5;
// Pulse delays in microseconds; choosePulse writes the chosen value into the chip copy's param88.
constexpr uint32_t kPulses[] = {25, 50, 100, 200, 500, 1000};

using link::kIoModes;

constexpr uint32_t kMiB = 1024 * 1024;
// setListTop uses this to keep the last page of rows full.
constexpr size_t kListLines = 16;  // rows the hex list shows at once
constexpr size_t kBytesPerRow = 16;

catalog::ChipTraits traits(const ChipRecord& c) { return catalog::traitsOf(c); }

// Only the first "%.4X" is replaced; a text without it is returned as it is. With value 0x200 the
// hex text is "0200"; precision is a minimum, so 0x12345 gives "12345".
std::string withHex4(const char* format, uint32_t value) {
    // The texts carry a "%.4X" for the page size; it is filled in here so
    // that no text from a table is ever used as a format string.
    std::string s = format;
    auto at = s.find("%.4X");
    if (at == std::string::npos) return s;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%.4X", value);
    return s.replace(at, 4, hex);
}

}  // namespace

std::span<const IoModeRow> ioModeTable() { return link::ioModeTable(); }

namespace lists {
std::span<const char* const> vccLimits() { return kVccLimits; }
std::span<const char* const> spiFastClocks() { return kSpiFast; }
std::span<const char* const> spiSlowClocks() { return kSpiSlow; }
std::span<const char* const> nandClocks(bool fast) {
    return std::span<const char* const>(kNandClocks).first(fast ? std::size(kNandClocks) : kNandSlowCount);
}
std::span<const uint32_t> pulseMicros() { return kPulses; }
}  // namespace lists

// An accepted check has no text; a refusal picks its message for the language and fills in
// pageSize.
std::string RangeCheck::text(int language) const {
    if (ok()) return {};
    return withHex4(message.pick(language), pageSize);
}

// Digits are accumulated left to right, e.g. hex "1A" gives 26 and decimal "99" gives 99. Empty
// text runs no digit and yields 0; signs, spaces and prefixes such as "0x" are refused.
std::optional<uint32_t> parseAddress(std::string_view text, bool decimal) {
    const uint64_t base = decimal ? 10 : 16;
    uint64_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (!decimal && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (!decimal && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * base + uint64_t(d);
        // Checking after each digit keeps v below 2^32 before the next multiply, so the 64-bit
        // product cannot wrap; hex "100000000" is refused at its ninth digit.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return uint32_t(v);
}

// The config-reset hook captures this, so it runs with whatever chip is selected when the buffers
// are cleared. The IO-mode offer and family-mark hooks start as the engine's functions.
MainView::MainView(std::filesystem::path userFolder, std::filesystem::path programFolder)
    : buffers_(userFolder / "Temp"), userFolder_(std::move(userFolder)), programFolder_(std::move(programFolder)) {
    // Clearing the buffers (and closing a project) puts the family defaults back.
    buffers_.setConfigReset([this](std::span<uint8_t, buffers::kConfigSize> config) {
        return config_.reset(buffers_.chip(), config);
    });
    ioModeOffer_ = engine::ioModeOffer;
    familyMarked_ = engine::serialFlashFamilyMarked;
}

MainView::~MainView() = default;

// Without a chip only the language is remembered; with one the panel is relabelled, not rebuilt,
// so its selections survive.
void MainView::setLanguage(int language) {
    if (language == language_) return;
    language_ = language;
    if (!chip_) return;
    labelOptionPanel();
    notify(&MainViewListener::optionPanelChanged);
}

std::string MainView::chipName() const { return chip_ ? chip_->nameText() : std::string(); }

// Calls one listener member through a pointer-to-member; with no listener set, nothing happens.
void MainView::notify(void (MainViewListener::*what)()) {
    if (listener_) (listener_->*what)();
}

// --- Applying a chip ----------------------------------------------------------

ApplyResult MainView::applyChip(const ChipRecord& record, bool projectOpen,
                                const std::function<WriteResult()>& recordRecent) {
    // The steps after the buffers run in a fixed order: lastAddress needs the chip and word mode
    // from takeChip, restrictByProtocol overrides the defaults set before it, and
    // readAlgorithmHeader needs the interface byte from setInterfaceDefaults.
    ApplyResult result;
    // The buffers are made first: when memory or disk space is missing the
    // previous chip stays selected with all its settings, rather than a view
    // that shows a chip it has no buffers for.
    const ChipRecord current = catalog::adjustForSelection(record, familyMarked_);
    // On failure only the error text is filled; applied stays as constructed and the view is not
    // touched.
    if (auto failure = buffers_.allocateForChip(current)) {
        result.error = failure->message(language_);
        return result;
    }
    resetVccLimit();
    takeChip(current);
    resetEmmcOptions();
    // The config buffer's first kConfigSize bytes are set up for the chip; a missing note becomes
    // an empty string.
    configNote_ = config_.setUp(current, buffers_.buffer(buffers::BufferKind::Config).first<buffers::kConfigSize>(),
                                language_).value_or(std::string());
    // The caller's recent-list write runs only when no project is open and a callable is given;
    // configWritten tells the caller that configWrite holds its result.
    if (!projectOpen && recordRecent) {
        result.configWrite = recordRecent();
        result.configWritten = true;
    }
    // The tabs were rebuilt with the buffers; the chip name follows the chip.
    resetRange();
    setInterfaceDefaults();
    setOptionDefaults();
    restrictByProtocol();
    setBusWidth();
    showNandControls();
    buildOptionPanel();
    readAlgorithmHeader();

    result.applied = true;
    result.algorithmPresent = header_.present;
    result.algorithmTitle = header_.title;
    // Logic ICs and static RAM test chips ask the caller to start testing at once.
    result.startTesting = traits(*chip_).logicIc || traits(*chip_).staticRamTest;
    notify(&MainViewListener::chipApplied);
    return result;
}

// Resets every run setting, not only the VCC limit; the interface byte, clock choice and runtime
// bytes are set again by later steps of applyChip.
void MainView::resetVccLimit() { run_ = link::RunSettings{}; }

// Chips that are neither eMMC nor SD keep whatever eMMC options, settings and file names were
// there.
void MainView::resetEmmcOptions() {
    const catalog::EmmcTraits t = catalog::emmcTraitsOf(*chip_);
    if (!t.device && !t.sdCard) return;
    emmcOptions_ = emmc::defaultOptions(t.sdCard);
    emmcSettings_ = emmc::DeviceSettings{};
    // The names start afresh with the selection; the folder is the user's.
    const std::filesystem::path folder = emmcFiles_.folder;
    emmcFiles_ = emmc::FileSet{};
    emmcFiles_.folder = folder;
}

// Works on a copy: an empty folder becomes the default data folder under the user folder, and the
// stored set keeps its empty folder.
emmc::FileSet MainView::emmcRunFiles() const {
    emmc::FileSet set = emmcFiles_;
    if (set.folder.empty()) set.folder = emmc::defaultDataFolder(userFolder_);
    return set;
}

// Besides the skip-blank tick and the unprotect bit, every control state and per-chip position
// starts afresh.
void MainView::takeChip(const ChipRecord& current) {
    chip_ = current;
    // The 8/16-bit choice comes with the buffers (16 bits for word-organised
    // chips), so the range below is already shown in the right unit.
    wordMode_ = buffers_.wordView();
    operation_ = Operation::None;
    // The unprotect choice is the view's own and outlives the chip; erasing
    // the OTP area is offered afresh with each chip.
    optionBits_ &= optbit::Unprotect;
    listTop_ = 0;
    nandBlock_ = 0;
    // Protocol 4 keeps the skip-blank choice the user last made.
    const bool skipBlank = controls_.skipBlank.checked;
    controls_ = ControlState{};
    controls_.skipBlank.checked = skipBlank;
}

// The end is the last address in the current unit, e.g. a 64 KiB chip in byte mode gives 0xFFFF,
// shown as "0000FFFF".
void MainView::resetRange() {
    range_ = AddressRange{};
    range_.end = lastAddress();
    range_.endText = addressText(range_.end);
    controls_.wholeRange.checked = true;
    controls_.partRange.checked = false;
    controls_.startEdit.enabled = false;
    controls_.endEdit.enabled = false;
    controls_.startMaxChars = 9;
    controls_.endMaxChars = 8;
}

// ICSP-only chips start on ICSP with programmer power; all others start on ZIF, with ICSP
// selectable only when the chip has the Icsp option.
void MainView::setInterfaceDefaults() {
    if (chip_->has(opt::IcspOnly)) {
        controls_.icsp = {true, true, true};
        controls_.icspVcc = {true, true, true};
        controls_.zif = {true, false, false};
        run_.interfaceByte = link::iface::IcspProgrammerPower;
    } else {
        controls_.zif = {true, true, true};
        controls_.icsp = {true, chip_->has(opt::Icsp), false};
        controls_.icspVcc = {true, false, false};
        run_.interfaceByte = link::iface::Zif;
    }
}

// Each toggle is filled as shown, enabled, checked, matching the fields setCheck tests.
void MainView::setOptionDefaults() {
    const ChipRecord& c = *chip_;
    const auto t = traits(c);
    const bool otp = t.otpEraseOffered;
    controls_.eraseOtp = {otp, otp, false};
    controls_.verifyAfter.checked = true;
    controls_.eraseBefore.checked = c.has(opt::Erasable);
    controls_.eraseBefore.enabled = c.has(opt::Erasable) || t.ownImageFiles;

    const bool keep = controls_.skipBlank.checked;
    controls_.skipBlank.enabled = c.has(opt::SkipBlank);
    if (c.has(opt::SkipBlank)) {
        // Three cases: erasable chips tick skip-blank, or keep the previous tick when their traits
        // say so; non-erasable chips take the trait's default; chips without the option never tick
        // it.
        if (c.has(opt::Erasable)) controls_.skipBlank.checked = t.skipBlankKeepsChoice ? keep : true;
        else controls_.skipBlank.checked = t.skipBlankWhenNotErasable;
    } else {
        controls_.skipBlank.checked = false;
    }

    // Pin detect is both offered and ticked exactly when the chip has a pin map.
    controls_.pinDetect.checked = controls_.pinDetect.enabled = c.pinMap != 0;
    // rfind at position 0 is a prefix test on the chip name.
    const bool fs35nd = c.nameText().rfind("FS35ND", 0) == 0;
    // Check ID is ticked only for chips with ID bytes, whose name does not start with FS35ND and
    // whose low 16 ID bits are not 0xA0A5.
    controls_.checkId.checked = c.idLength != 0 && !fs35nd && (c.deviceId & 0xFFFF) != 0xA0A5;

    const bool unprotect = c.has(opt::UnprotectOffered);
    // The tick comes from the unprotect bit that takeChip kept, so the choice carries over to the
    // next chip that offers it.
    controls_.unprotectBefore = {unprotect, unprotect, unprotect && (optionBits_ & optbit::Unprotect) != 0};
    const bool protect = c.has(opt::ProtectOffered);
    controls_.protectAfter = {protect, protect, protect && t.protectAfterTicked};
}

// Runs after setOptionDefaults and only ever disables or unticks what that step set.
void MainView::restrictByProtocol() {
    const auto t = traits(*chip_);
    controls_.encryptChip = {t.programmableLogic, t.programmableLogic, false};
    if (t.staticRamTest || t.nand || t.programmableLogic) {
        controls_.autoSerial.enabled = false;
        controls_.partRange.enabled = false;
    }
    // Chips with their own image files get no range, verify, skip-blank, blank-check or
    // auto-serial control.
    if (t.ownImageFiles) {
        controls_.eraseBefore.checked = false;
        controls_.skipBlank.checked = false;
        controls_.verifyAfter.checked = false;
        controls_.wholeRange.enabled = controls_.partRange.enabled = false;
        controls_.startEdit.enabled = controls_.endEdit.enabled = false;
        controls_.skipBlank.enabled = false;
        controls_.autoSerial.enabled = false;
        controls_.verifyAfter.enabled = false;
        controls_.blankCheckBefore.enabled = false;
    }
}

// Both width buttons are shown; they can be switched only when the buffers allow it, and the tick
// follows wordMode_.
void MainView::setBusWidth() {
    const bool offered = buffers_.wordViewSelectable();
    controls_.bits8 = {true, offered, !wordMode_};
    controls_.bits16 = {true, offered, wordMode_};
}

// The NAND block control is shown and enabled only for NAND chips, starting at block 0.
void MainView::showNandControls() {
    const bool nand = traits(*chip_).nand;
    controls_.nandBlock = {nand, nand, false};
    nandBlock_ = 0;
    if (nand) notify(&MainViewListener::nandViewsReload);
}

// Everything is rebuilt from empty. At most one of the SPI clock, NAND clock and I2C slave address
// branches applies, then the chip gets either the voltage lists or the config summary.
void MainView::buildOptionPanel() {
    panel_ = OptionPanel{};
    ioMode_ = engine::IoModeTarget{};
    vppValues_.clear();
    vccCodes_.clear();
    const ChipRecord& c = *chip_;
    const int lang = language_;
    const auto t = traits(c);

    if (t.spiClockChoice) {
        const bool fast = t.fastSpiClock;
        ChoiceList clock{8446, viewtext::SpiClock.pick(lang), {}, 0, true};
        if (fast) {
            clock.items.assign(std::begin(kSpiFast), std::end(kSpiFast));
            // runtimeA is 0 for the fast clock list and 1 for the slow one.
            run_.runtimeA = 0;
            // The first matching rule wins. E.g. a chip with ID bytes, voltages neither 6 nor 9
            // and a 4 MiB code size gets index 4, "30  MHZ"; at 16 MiB with a package top byte
            // other than 0x90 it gets index 5, "40  MHZ".
            if (t.spiClockDefaultMid) clock.selected = 2;
            else if (c.idLength == 0) clock.selected = 1;
            else if (c.voltages == 6) clock.selected = 3;
            else if (c.voltages == 9) clock.selected = 2;
            else if (c.codeSize < 2 * kMiB) clock.selected = 2;
            else if (c.codeSize < 8 * kMiB) clock.selected = 4;
            else clock.selected = (c.package >> 24) == 0x90 ? 4 : 5;
            // The offer is a bit mask over kIoModes rows; without a hook no mode is offered.
            const uint8_t offer = ioModeOffer_ ? ioModeOffer_(c) : 0;
            // Two or more offered modes show the IO mode list and force index 5 on the clock; one
            // or none shows the clock hint instead.
            if (std::popcount(offer) >= 2) {
                clock.selected = 5;
                ChoiceList modes{8449, viewtext::IoMode.pick(lang), {}, 0, true};
                // For an offer of 0b101 the list holds rows 0 and 2, and ioModeRows {0, 2} maps
                // each list item back to its table row for chooseIoMode.
                for (int row = 0; row < int(std::size(kIoModes)); ++row) {
                    if (!(offer & (1u << row))) continue;
                    modes.items.emplace_back(kIoModes[row].name);
                    panel_.ioModeRows.push_back(row);
                }
                panel_.ioMode = modes;
                // No switch until a mode is chosen; a switch tries every
                // offered mode to find the one the chip is in.
                ioMode_.rowMask = offer;
                if (const auto* family = engine::serialFlashFamily(c)) ioMode_.registerImage = family->registerImage;
            } else {
                panel_.hint = viewtext::ReduceClockHint.pick(lang);
            }
        } else {
            clock.items.assign(std::begin(kSpiSlow), std::end(kSpiSlow));
            clock.selected = 1;
            run_.runtimeA = 1;
        }
        run_.clockChoice = uint8_t(clock.selected);
        panel_.clock = clock;
    } else if (t.nand) {
        // Bit 0 of the hook's result selects the full seven-entry list and index 4; bit 1 fixes
        // the clock at index 4 and disables the list. Otherwise pages under 2048 bytes get index
        // 1, "16  MHZ", and larger ones index 3, "30  MHZ".
        const uint8_t bits = nandClockBits_ ? nandClockBits_(c) : 0;
        auto items = lists::nandClocks(bits & 1);
        ChoiceList clock{8446, viewtext::Clock.pick(lang), {items.begin(), items.end()}, 0, true};
        if (bits & 2) {
            clock.selected = 4;
            clock.enabled = false;
        } else if (bits & 1) {
            clock.selected = 4;
        } else {
            clock.selected = c.pageSize < 2048 ? 1 : 3;
        }
        run_.clockChoice = uint8_t(clock.selected);
        panel_.clock = clock;
    } else if (t.i2cEeprom) {
        // I2C EEPROMs start with 0xA0 as runtimeA; the slave address edit is shown only when
        // param53 is 0, and it starts at the same value.
        run_.runtimeA = 0xA0;
        if (c.param53 == 0) {
            panel_.slaveAddressShown = true;
            panel_.slaveAddress = "A0";
        }
    }

    // vppValues_ runs parallel to the Vpp list items: a plain entry holds a code whose voltage is
    // at least 9 V, a whole-byte entry holds 0x100 plus the byte.
    if (t.voltagePanel) {
        ChoiceList vpp{0, viewtext::VppVoltage.pick(lang), {}, -1, true};
        std::vector<uint8_t> vppCodes;
        for (uint8_t code = 0; code < 16; ++code)
            if (auto v = catalog::vppVolts(code); v && *v >= 9.0) vppCodes.push_back(code);
        std::sort(vppCodes.begin(), vppCodes.end(),
                  [](uint8_t a, uint8_t b) { return *catalog::vppVolts(a) < *catalog::vppVolts(b); });
        for (uint8_t code : vppCodes) {
            vpp.items.push_back(catalog::voltsText(*catalog::vppVolts(code)));
            vppValues_.push_back(code);
        }
        // The whole-byte values (12.75 V, 21 V, 25 V) take their place by voltage.
        auto voltsOf = [](uint16_t v) {
            if (!(v & 0x100)) return *catalog::vppVolts(uint8_t(v));
            for (const auto& w : catalog::wholeVppBytes())
                if (w.byte == uint8_t(v)) return w.volts;
            return 0.0;
        };
        // Each whole-byte value is inserted before the first entry whose voltage is not lower, so
        // the list stays sorted by voltage.
        for (const auto& w : catalog::wholeVppBytes()) {
            size_t at = 0;
            while (at < vppValues_.size() && voltsOf(vppValues_[at]) < w.volts) ++at;
            vpp.items.insert(vpp.items.begin() + long(at), catalog::voltsText(w.volts));
            vppValues_.insert(vppValues_.begin() + long(at), uint16_t(0x100 | w.byte));
        }
        for (size_t i = 0; i < vppValues_.size(); ++i) {
            const uint16_t v = vppValues_[i];
            // The last matching entry wins; with no match selected stays -1. A code entry can
            // match only when the chip's byte is not a whole-byte value.
            const bool match = (v & 0x100) ? c.voltages == uint8_t(v)
                                           : (!catalog::isWholeVppByte(c.voltages) && c.vppCode() == v);
            if (match) vpp.selected = int(i);
        }
        panel_.vpp = vpp;

        // VCC choices are the codes from 1.2 V to 6.5 V, sorted by voltage; vccCodes_ maps list
        // indices back to codes.
        for (uint8_t code = 0; code < 16; ++code)
            if (auto v = catalog::vccVolts(code); v && *v >= 1.2 && *v <= 6.5) vccCodes_.push_back(code);
        std::sort(vccCodes_.begin(), vccCodes_.end(),
                  [](uint8_t a, uint8_t b) { return *catalog::vccVolts(a) < *catalog::vccVolts(b); });
        auto vccList = [&](const Msg& label, uint8_t current) {
            ChoiceList l{0, label.pick(lang), {}, -1, true};
            for (size_t i = 0; i < vccCodes_.size(); ++i) {
                l.items.push_back(catalog::voltsText(*catalog::vccVolts(vccCodes_[i])));
                if (vccCodes_[i] == current) l.selected = int(i);
            }
            return l;
        };
        // The high nibble of the family flags' low byte is the VDD write code and the low nibble
        // the VCC verify code; chooseVddWrite and chooseVccVerify write them back there.
        const uint8_t family = uint8_t(c.familyFlags);
        panel_.vddWrite = vccList(viewtext::VddWrite, family >> 4);
        panel_.vccVerify = vccList(viewtext::VccVerify, family & 0x0F);

        // Selection stays -1 when param88 matches none of the listed delays.
        ChoiceList pulse{0, viewtext::PulseDelay.pick(lang), {}, -1, true};
        for (size_t i = 0; i < std::size(kPulses); ++i) {
            pulse.items.push_back(std::to_string(kPulses[i]) + "us");
            if (c.param88 == kPulses[i]) pulse.selected = int(i);
        }
        panel_.pulse = pulse;
    } else {
        panel_.configSummary = true;
        panel_.emmcAnalyse = t.emmcAnalyse;
    }
}

// Replaces only labels and the hint; items and selections stay.
void MainView::labelOptionPanel() {
    const int lang = language_;
    if (panel_.clock)
        panel_.clock->label = (traits(*chip_).nand ? viewtext::Clock : viewtext::SpiClock).pick(lang);
    if (panel_.ioMode) panel_.ioMode->label = viewtext::IoMode.pick(lang);
    if (!panel_.hint.empty()) panel_.hint = viewtext::ReduceClockHint.pick(lang);
    if (panel_.vpp) panel_.vpp->label = viewtext::VppVoltage.pick(lang);
    if (panel_.vddWrite) panel_.vddWrite->label = viewtext::VddWrite.pick(lang);
    if (panel_.vccVerify) panel_.vccVerify->label = viewtext::VccVerify.pick(lang);
    if (panel_.pulse) panel_.pulse->label = viewtext::PulseDelay.pick(lang);
}

// Without an algorithm file name the header is emptied and only carries the building title;
// otherwise it is read from the algorithm folder under the program folder.
void MainView::readAlgorithmHeader() {
    auto name = link::algorithmFileName(*chip_, run_.interfaceByte);
    if (!name) {
        header_ = link::SelectionHeader{};
        header_.title = link::kBuildingTitle;
        return;
    }
    header_ = link::readHeaderForSelection(programFolder_ / link::kAlgoFolder / *name);
}

// Ceiling division: 1000 bytes give 63 rows of 16 in byte mode and 32 rows of 32 bytes in word
// mode.
uint64_t MainView::listRows() const {
    if (!chip_) return 0;
    const uint64_t perRow = kBytesPerRow * (wordMode_ ? 2 : 1);
    return (uint64_t(chip_->codeSize) + perRow - 1) / perRow;
}

// With 100 rows the top stops at row 84 so the last 16 rows fill the list; with 16 rows or fewer
// it is 0.
void MainView::setListTop(uint64_t row) {
    const uint64_t rows = listRows();
    const uint64_t lastTop = rows > kListLines ? rows - kListLines : 0;
    listTop_ = std::min(row, lastTop);
}

// --- Addresses ------------------------------------------------------------------

uint32_t MainView::lastAddress() const {
    // NAND chips and a missing chip give 0, as does a size of 0. Word mode halves the size, e.g.
    // 0x20000 bytes give 0xFFFF.
    if (!chip_ || traits(*chip_).nand) return 0;
    const uint32_t size = wordMode_ ? chip_->codeSize / 2 : chip_->codeSize;
    return size == 0 ? 0 : size - 1;
}

std::string MainView::lastAddressText() const { return addressText(lastAddress()); }

std::string MainView::addressText(uint32_t v) const {
    char buf[16];
    // Both forms are zero-padded to at least eight digits; the 16-byte buffer holds the ten
    // decimal digits of the largest value.
    if (chip_ && chip_->has(opt::DecimalAddress)) std::snprintf(buf, sizeof buf, "%.8u", v);
    else std::snprintf(buf, sizeof buf, "%.8X", v);
    return buf;
}

std::optional<uint32_t> MainView::readEdit(const std::string& text) const {
    return parseAddress(text, chip_ && chip_->has(opt::DecimalAddress));
}

namespace {
// The message for an edit that does not read as an address: a foreign
// character, or a number beyond what any chip can hold.
Msg unreadable(std::string_view text, bool decimal) {
    // A character that is no digit of the base picks the base's message; text that is all valid
    // digits failed parsing only by being too large.
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || (!decimal && std::isxdigit(static_cast<unsigned char>(c)))))
            return decimal ? viewtext::NotDecimal : viewtext::NotHexadecimal;
    return viewtext::OutOfAddress;
}
}  // namespace

// E.g. a 256-byte page in word mode gives 128.
uint32_t MainView::alignmentPage() const {
    if (!chip_) return 1;
    // A page size of 0 or 1 (or 1 halved in word mode) puts no condition on
    // the range; dividing by it would fault.
    const uint32_t page = wordMode_ ? chip_->pageSize / 2u : chip_->pageSize;
    return std::max<uint32_t>(page, 1);
}

namespace {
// The page size is kept for RangeCheck::text to fill into the message.
RangeCheck refused(const Msg& m, uint32_t page = 0) {
    RangeCheck r;
    r.message = m;
    r.pageSize = page;
    return r;
}
}  // namespace

// Runs on each change of the start edit. Values are in the current unit, so word mode doubles them
// before comparing with the byte size: with 0x10000 bytes, start 0x8000 becomes 0x10000 and is
// refused. A size of 0 skips the bound.
RangeCheck MainView::editStart(std::string text) {
    if (!chip_) return {};
    range_.startText = std::move(text);
    // The entered text is kept for the message because a refusal overwrites startText.
    const std::string bad = range_.startText;
    auto v = readEdit(range_.startText);
    const uint64_t size = chip_->codeSize;
    if (!v || (size != 0 && uint64_t(*v) * (wordMode_ ? 2 : 1) > size - 1)) {
        range_.start = 0;
        range_.startText = "00000000";
        notify(&MainViewListener::rangeChanged);
        // The listener is told only on refusal, when the edit must show the reset text.
        return refused(v ? viewtext::OutOfAddress : unreadable(bad, chip_->has(opt::DecimalAddress)));
    }
    range_.start = *v;
    return {};
}

// The size bound applies only to chips that are neither NAND nor decimal; for those any text that
// parses is accepted. A refusal puts the end back to the last address.
RangeCheck MainView::editEnd(std::string text) {
    if (!chip_) return {};
    range_.endText = std::move(text);
    const std::string bad = range_.endText;
    auto v = readEdit(range_.endText);
    const bool decimal = chip_->has(opt::DecimalAddress);
    const bool checked = !traits(*chip_).nand && !decimal;
    const uint64_t size = chip_->codeSize;
    const bool beyond = v && checked && size != 0 && uint64_t(*v) * (wordMode_ ? 2 : 1) > size - 1;
    if (!v || beyond) {
        range_.end = lastAddress();
        range_.endText = addressText(range_.end);
        notify(&MainViewListener::rangeChanged);
        return refused(v ? viewtext::OutOfAddress : unreadable(bad, decimal));
    }
    range_.end = *v;
    return {};
}

// Runs when the end edit is left. end + 1 must be a multiple of the page; otherwise the end moves
// up to the next page boundary minus one, capped at the last address. E.g. page 0x100 and end
// 0x1234 give 0x12FF. The sum is 64-bit so an end of 0xFFFFFFFF does not wrap.
RangeCheck MainView::leaveEnd() {
    if (!chip_) return {};
    if (range_.start > range_.end) {
        range_.end = lastAddress();
        range_.endText = addressText(range_.end);
        notify(&MainViewListener::rangeChanged);
        return refused(viewtext::StartAfterEnd);
    }
    const uint32_t page = alignmentPage();
    const uint64_t total = uint64_t(range_.end) + 1;
    if (total % page == 0) return {};
    const uint64_t moved = (total / page + 1) * page - 1;
    range_.end = uint32_t(std::min<uint64_t>(moved, lastAddress()));
    range_.endText = addressText(range_.end);
    notify(&MainViewListener::rangeChanged);
    return refused(viewtext::EndAlignment, page);
}

// A start off a page boundary is rounded down, e.g. 0x1234 with page 0x100 becomes 0x1200.
RangeCheck MainView::leaveStart() {
    if (!chip_) return {};
    if (range_.start > range_.end) {
        range_.start = 0;
        range_.startText = addressText(0);
        notify(&MainViewListener::rangeChanged);
        return refused(viewtext::StartAfterEnd);
    }
    const uint32_t page = alignmentPage();
    if (range_.start % page == 0) return {};
    range_.start -= range_.start % page;
    range_.startText = addressText(range_.start);
    notify(&MainViewListener::rangeChanged);
    return refused(viewtext::StartAlignment, page);
}

// Ignored without a chip or while the whole-range choice is disabled; both edits are disabled
// again.
void MainView::chooseWholeRange() {
    if (!chip_ || !controls_.wholeRange.enabled) return;
    range_.whole = true;
    range_.start = 0;
    range_.startText = "00000000";
    range_.end = lastAddress();
    range_.endText = addressText(range_.end);
    controls_.wholeRange.checked = true;
    controls_.partRange.checked = false;
    controls_.startEdit.enabled = controls_.endEdit.enabled = false;
    notify(&MainViewListener::rangeChanged);
}

// Only the controls change; range_.start and range_.end keep their values. The start edit opens
// only for chips with the StartEditable option.
void MainView::choosePartRange() {
    if (!chip_ || !controls_.partRange.enabled) return;
    range_.whole = false;
    controls_.wholeRange.checked = false;
    controls_.partRange.checked = true;
    controls_.endEdit.enabled = true;
    controls_.startEdit.enabled = chip_->has(opt::StartEditable);
    notify(&MainViewListener::controlsChanged);
}

// --- Control handlers -------------------------------------------------------------

void MainView::chooseZif() {
    if (!controls_.zif.enabled) return;
    run_.interfaceByte = link::iface::Zif;
    controls_.zif.checked = true;
    controls_.icsp.checked = false;
    controls_.icspVcc.checked = false;
    controls_.icspVcc.enabled = false;
    notify(&MainViewListener::controlsChanged);
}

// Returns the ICSP note for the caller to show, or an empty string when ICSP cannot be chosen.
std::string MainView::chooseIcsp() {
    if (!controls_.icsp.enabled) return {};
    controls_.icsp.checked = true;
    controls_.zif.checked = false;
    controls_.icspVcc.enabled = controls_.icspVcc.checked = true;
    run_.interfaceByte = link::iface::IcspProgrammerPower;
    notify(&MainViewListener::controlsChanged);
    return viewtext::IcspNote.pick(language_);
}

// On stores IcspTargetPower + 1, off stores IcspTargetPower.
void MainView::setIcspVcc(bool on) {
    if (!controls_.icspVcc.enabled) return;
    controls_.icspVcc.checked = on;
    run_.interfaceByte = uint8_t(link::iface::IcspTargetPower + (on ? 1 : 0));
    notify(&MainViewListener::controlsChanged);
}

// Gated on the 8-bit button being enabled, which setBusWidth ties to the buffers allowing the
// switch. The end is reset to the last address in the new unit and the list top clamped to the new
// row count; the start is left as it is.
void MainView::setWordMode(bool on) {
    if (!chip_ || !controls_.bits8.enabled) return;
    wordMode_ = on;
    buffers_.setWordView(on);
    controls_.bits8.checked = !on;
    controls_.bits16.checked = on;
    range_.end = lastAddress();
    range_.endText = addressText(range_.end);
    setListTop(listTop_);
    notify(&MainViewListener::rangeChanged);
    notify(&MainViewListener::listReload);
}

// Indices outside kVccLimits are ignored.
void MainView::setVccLimit(int index) {
    if (index < 0 || index >= int(std::size(kVccLimits))) return;
    run_.vccLimit = uint16_t(index);
}

// The box is picked by pointer-to-member. Unprotect and OTP erase go to their own setters because
// those also keep optionBits_; other boxes only change their tick.
void MainView::setCheck(Toggle ControlState::*box, bool on) {
    Toggle& t = controls_.*box;
    if (!t.shown || !t.enabled) return;
    if (box == &ControlState::unprotectBefore) return setUnprotect(on);
    if (box == &ControlState::eraseOtp) return setEraseOtp(on);
    t.checked = on;
}

void MainView::setUnprotect(bool on) {
    if (!chip_ || !controls_.unprotectBefore.enabled) return;
    // The families 226..228 remove protection their own way.
    if (on && (!chip_->has(opt::UnprotectOffered) || traits(*chip_).writeProtectionFixed)) return;
    controls_.unprotectBefore.checked = on;
    optionBits_ = uint8_t(on ? optionBits_ | optbit::Unprotect : optionBits_ & ~optbit::Unprotect);
}

void MainView::setEraseOtp(bool on) {
    if (!controls_.eraseOtp.shown || !controls_.eraseOtp.enabled) return;
    controls_.eraseOtp.checked = on;
    optionBits_ = uint8_t(on ? optionBits_ | optbit::EraseOtp : optionBits_ & ~optbit::EraseOtp);
}

// Turning on needs the ready hook to report true; with no hook it is refused and the box unticked.
RangeCheck MainView::setAutoSerial(bool on) {
    if (!controls_.autoSerial.enabled) return {};
    if (on && !(autoSerialReady_ && autoSerialReady_())) {
        controls_.autoSerial.checked = false;
        return refused(viewtext::SetSerialFirst);
    }
    controls_.autoSerial.checked = on;
    return {};
}

// --- Option panel -------------------------------------------------------------------

void MainView::chooseClock(int index) {
    // Ignored while no clock list exists, the list is disabled or the index is outside its items.
    if (!panel_.clock || !panel_.clock->enabled) return;
    if (index < 0 || index >= int(panel_.clock->items.size())) return;
    panel_.clock->selected = index;
    run_.clockChoice = uint8_t(index);
}

// The list item is mapped to its kIoModes row; the row's value and two parameters, a zero and the
// row number become the five runtime bytes.
void MainView::chooseIoMode(int item) {
    if (!panel_.ioMode || item < 0 || item >= int(panel_.ioModeRows.size())) return;
    panel_.ioMode->selected = item;
    const int row = panel_.ioModeRows[size_t(item)];
    const IoModeRow& m = kIoModes[row];
    run_.runtimeBytes = {m.value, m.p1, m.p2, 0, uint8_t(row)};
    ioMode_.row = uint8_t(row);
    ioMode_.registerValue = m.value;
}

// Accepted only while the slave address is shown and the text has one or two characters that
// parse; a refusal leaves both the text and runtimeA unchanged.
bool MainView::setSlaveAddress(std::string_view hex) {
    if (!panel_.slaveAddressShown || hex.empty() || hex.size() > 2) return false;
    auto v = parseAddress(hex);
    if (!v) return false;
    panel_.slaveAddress = std::string(hex);
    run_.runtimeA = *v;
    return true;
}

// Writes into the chip copy. A whole-byte entry replaces the whole voltages byte; a code goes into
// the high nibble and keeps the VCC code in the low nibble, e.g. code 0xC on byte 0x35 gives 0xC5.
void MainView::chooseVpp(int index) {
    if (!panel_.vpp || index < 0 || index >= int(vppValues_.size())) return;
    const uint16_t v = vppValues_[size_t(index)];
    uint8_t& byte = chip_->voltages;
    if (v & 0x100) {
        byte = uint8_t(v);
    } else {
        // Leaving 21 V or 25 V: those bytes carry no VCC code, the part is a 5 V one.
        const uint8_t vcc = catalog::isWholeVppByte(byte) ? 0 : (byte & 0x0F);
        byte = uint8_t((v << 4) | vcc);
    }
    panel_.vpp->selected = index;
}

void MainView::chooseVddWrite(int index) {
    if (!panel_.vddWrite || index < 0 || index >= int(vccCodes_.size())) return;
    // Only bits 4..7 change, e.g. low byte 0x34 with code 5 becomes 0x54.
    chip_->familyFlags = (chip_->familyFlags & ~0xF0u) | (uint32_t(vccCodes_[size_t(index)]) << 4);
    panel_.vddWrite->selected = index;
}

void MainView::chooseVccVerify(int index) {
    if (!panel_.vccVerify || index < 0 || index >= int(vccCodes_.size())) return;
    chip_->familyFlags = (chip_->familyFlags & ~0x0Fu) | vccCodes_[size_t(index)];
    panel_.vccVerify->selected = index;
}

void MainView::choosePulse(int index) {
    if (!panel_.pulse || index < 0 || index >= int(std::size(kPulses))) return;
    // The pulse value goes into the chip copy's param88, which buildOptionPanel matches against on
    // the next rebuild.
    chip_->param88 = kPulses[index];
    panel_.pulse->selected = index;
}

// --- Starting operations ---------------------------------------------------------------

StartDecision MainView::firmwareGate(const ProgrammerFacts& p0) const {
    // The check applies only with the programmer open, run mode 1 or 2 and a nonzero expected
    // version; otherwise, and on equal versions, the decision is returned as constructed. Older
    // firmware asks for a refresh, newer firmware refuses.
    StartDecision d;
    if (!p0.open || (p0.runMode != 1 && p0.runMode != 2) || p0.expected == 0) return d;
    if (p0.firmware < p0.expected) {
        d.kind = StartDecision::Kind::AskFirmwareRefresh;
        d.message = viewtext::FirmwareRefresh;
    } else if (p0.firmware > p0.expected) {
        d.kind = StartDecision::Kind::Refused;
        d.message = viewtext::SoftwareTooOld;
    }
    return d;
}

// A partial range is read again from the edit texts, since a text may have changed without being
// checked on leaving.
RangeCheck MainView::parseRangeFor(StartDecision& d) {
    if (range_.whole) {
        d.start = 0;
        d.end = lastAddress();
        return {};
    }
    auto s = readEdit(range_.startText);
    auto e = readEdit(range_.endText);
    const bool decimal = chip_->has(opt::DecimalAddress);
    if (!s) return refused(unreadable(range_.startText, decimal));
    if (!e) return refused(unreadable(range_.endText, decimal));
    // An edit changed without leaving it skipped the order check; a start
    // past the end would make a negative length.
    if (*s > *e) return refused(viewtext::StartAfterEnd);
    d.start = *s;
    d.end = *e;
    return {};
}

// Checks run in order: firmware, then reading a protected project, then the range, which erase and
// a missing chip skip. operation_ is set only when every check passes.
StartDecision MainView::startOperation(Operation op, const ProgrammerFacts& p0) {
    StartDecision d = firmwareGate(p0);
    d.op = op;
    if (d.kind != StartDecision::Kind::Start) return d;
    if (op == Operation::Read && protected_) {
        d.kind = StartDecision::Kind::Refused;
        d.message = viewtext::ProjectProtected;
        return d;
    }
    if (op != Operation::Erase && chip_) {
        if (RangeCheck r = parseRangeFor(d); !r.ok()) {
            d.kind = StartDecision::Kind::Refused;
            d.message = r.message;
            return d;
        }
    }
    operation_ = op;
    return d;
}

// Logic ICs, programmable logic and static RAM tests are refused before the firmware check.
// Without a chip only the firmware decision is returned. Unlike startOperation, operation_ is not
// set.
StartDecision MainView::startMultiProgramming(const ProgrammerFacts& p0) {
    StartDecision d;
    if (chip_) {
        const auto t = traits(*chip_);
        if (t.logicIc || t.programmableLogic || t.staticRamTest) {
            d.kind = StartDecision::Kind::Refused;
            d.message = viewtext::MultiNotSupported;
            return d;
        }
    }
    d = firmwareGate(p0);
    if (d.kind != StartDecision::Kind::Start || !chip_) return d;
    if (RangeCheck r = parseRangeFor(d); !r.ok()) {
        d.kind = StartDecision::Kind::Refused;
        d.message = r.message;
    }
    return d;
}

// --- Messages from workers -----------------------------------------------------------------

void MainView::nandReload() {
    nandBlock_ = 0;
    notify(&MainViewListener::nandViewsReload);
    refreshChecksum();
}

// The top is clamped to 0 and the last full page, while the listener gets the unclamped line
// count.
void MainView::wheel(int lines) {
    const int64_t top = int64_t(listTop_) + lines;
    setListTop(top < 0 ? 0 : uint64_t(top));
    if (listener_) listener_->scrollList(lines);
}

void MainView::refreshChecksum() {
    buffers_.recomputeChecksum();
    notify(&MainViewListener::checksumChanged);
}

void MainView::refreshConfigPanel() { notify(&MainViewListener::configPanelRefresh); }

void MainView::configSummary() { notify(&MainViewListener::showConfigSummary); }

// A protected project cannot change tabs; the index is a position in the buffers' tab list.
bool MainView::switchTab(int tab) {
    if (protected_) return false;
    const auto& tabs = buffers_.tabs();
    if (tab < 0 || tab >= int(tabs.size())) return false;
    buffers_.showKind(tabs[size_t(tab)].kind);
    notify(&MainViewListener::tabChanged);
    notify(&MainViewListener::listReload);
    return true;
}

// 0 clears every buffer, 1 the current one, 128 and 129 only reload the list; every value, known
// or not, ends with a checksum recount.
void MainView::clearBuffers(int what) {
    switch (what) {
        case 0:
            buffers_.clearAll();
            if (chip_ && traits(*chip_).nand) {
                nandBlock_ = 0;
                notify(&MainViewListener::nandViewsReload);
            }
            notify(&MainViewListener::listReload);
            break;
        case 1:
            buffers_.clearCurrent();
            notify(&MainViewListener::listReload);
            break;
        case 128:
        case 129:
            notify(&MainViewListener::listReload);
            break;
        default:
            break;
    }
    refreshChecksum();
}

// Reads the whole file, overwrites kSerialBlockSize bytes at offset 428 and writes it back through
// writeFileAtomic, whose result is returned. Failures before the write come back as "<path>:
// reason".
std::string MainView::writeSerialToProject(const std::filesystem::path& project,
                                           std::span<const uint8_t, kSerialBlockSize> block) {
    constexpr size_t kOffset = 428;
    // Project files hold whole chip images; the bound only keeps a wrong
    // path from pulling an unrelated huge file into memory.
    constexpr uintmax_t kProjectLimit = uintmax_t(2) << 30;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(project, ec);
    if (ec) return project.string() + ": " + ec.message();
    if (size > kProjectLimit) return project.string() + ": not a project file (too large)";
    // The block must fit entirely inside the file.
    if (size < kOffset + kSerialBlockSize) return project.string() + ": not a project file (too short)";
    std::vector<uint8_t> bytes(size);
    std::ifstream in(project, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
        return project.string() + ": cannot be read";
    std::copy(block.begin(), block.end(), bytes.begin() + kOffset);
    return writeFileAtomic(project, bytes);
}

// --- Menus ---------------------------------------------------------------------------------------

bool MainView::commandEnabled(uint32_t command, const ProgrammerFacts& p0, bool projectOpen) const {
    // Without a chip the chip fields keep their defaults. firmwareOlder uses the same condition as
    // firmwareGate's refresh case, and the model reads 0 while the programmer is closed.
    MenuFacts f;
    if (chip_) {
        f.protocol = chip_->protocol;
        f.deviceClass = uint8_t(chip_->deviceClass());
        f.options = chip_->options;
    }
    f.configTabCurrent = buffers_.currentKind() == buffers::BufferKind::Config;
    f.blockDefined = blockDefined_;
    f.projectOpen = projectOpen;
    f.firmwareOlder = p0.open && (p0.runMode == 1 || p0.runMode == 2) && p0.expected != 0 && p0.firmware < p0.expected;
    f.programmerModel = p0.open ? p0.model : 0;
    return app::commandEnabled(command, f);
}

}  // namespace brenvo::app
