#pragma once
// The main view's model: everything the form view of the main window shows
// and decides, without a widget. The Qt view draws it and forwards its
// controls' events here; the CLI prints it; the operation code reads the run
// settings it holds. All calls are made on the user-interface thread; workers
// reach it through the calls of "Messages from workers" below, which the
// front end delivers on that thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_routes.h"
#include "app/settings.h"
#include "app/settings_files.h"
#include "buffers/buffer_set.h"
#include "catalog/chip_record.h"
#include "link/io_modes.h"
#include "catalog/selection.h"
#include "emmc/device_settings.h"
#include "emmc/fileset.h"
#include "emmc/options.h"
#include "emmc/session.h"
#include "engine/config_area.h"
#include "engine/setup.h"
#include "common/text.h"
#include "link/algo_image.h"
#include "link/begin_block.h"

namespace brenvo::app {

// Operation codes handed to the operation dialog.
enum class Operation : uint8_t { None = 0, Read = 1, Program = 2, BlankCheck = 3, Verify = 4, Erase = 5, Testing = 6 };

// Option bits of the view (the erase flags of the operations).
namespace optbit {
inline constexpr uint8_t Unprotect = 1u << 0;  // remove write protection before programming (1092)
inline constexpr uint8_t EraseOtp = 1u << 1;   // erase the OTP area too (1417)
}  // namespace optbit

inline constexpr uint32_t kWordMode = 0x1000000;

// One check box, radio button or edit as the view shows it.
struct Toggle {
    bool shown = true;
    bool enabled = true;
    bool checked = false;
    bool operator==(const Toggle&) const = default;
};

// The computed state of the view's controls for the current chip.
struct ControlState {
    Toggle zif, icsp, icspVcc;            // 1290, 1291, 1145
    Toggle bits8, bits16;                 // 1258, 1259
    Toggle eraseBefore;                   // 1400
    Toggle verifyAfter;                   // 1405
    Toggle skipBlank;                     // 1423
    Toggle blankCheckBefore;              // 1434
    Toggle checkId;                       // 1443
    Toggle autoSerial;                    // 1436
    Toggle eraseOtp;                      // 1417
    Toggle pinDetect;                     // 1422
    Toggle unprotectBefore;               // 1092
    Toggle protectAfter;                  // 1093
    Toggle wholeRange, partRange;         // 1024, 1023
    Toggle startEdit, endEdit;            // 1081, 1082 (checked unused)
    Toggle nandBlock;                     // 1548/1552/1549, shown for NAND only
    Toggle encryptChip{false, false, false};  // 7274, programmable logic: the security fuse
    int startMaxChars = 9;
    int endMaxChars = 8;
    bool operator==(const ControlState&) const = default;
};

// A drop-down list of the chip option panel.
struct ChoiceList {
    int control = 0;          // control id (8446 clock, 8449 IO mode, ...)
    std::string label;        // "SPI clock frequency:" ...
    std::vector<std::string> items;
    int selected = 0;
    bool enabled = true;
    bool operator==(const ChoiceList&) const = default;
};

// A row of the IO-mode table: register value, name, two transfer parameters.
using IoModeRow = link::IoModeRow;
std::span<const IoModeRow> ioModeTable();

// The chip option panel beside the option check boxes.
struct OptionPanel {
    std::optional<ChoiceList> clock;      // SPI clock (8446) or NAND clock
    std::optional<ChoiceList> ioMode;     // "IO MODE:" (8449), offered rows only
    std::vector<int> ioModeRows;          // table row of each ioMode item
    std::string hint;                     // "[Reduce clock frequency ...]"
    bool slaveAddressShown = false;       // "SLAVE ADDR:(HEX) 0x"
    std::string slaveAddress;             // two hex characters, "A0"
    std::optional<ChoiceList> vpp, vddWrite, vccVerify, pulse;  // variant 6
    bool configSummary = false;           // other variants: family summary (later issue)
    bool emmcAnalyse = false;             // variants 161 and 163
};

// The lists of the option panel, as data.
namespace lists {
std::span<const char* const> vccLimits();      // "Default", "120mA", ... "400mA"
std::span<const char* const> spiFastClocks();  // " 4  MHZ" .. "60  MHZ"
std::span<const char* const> spiSlowClocks();  // "512 KHz" .. "4.0 MHz"
std::span<const char* const> nandClocks(bool fast);  // "10  MHZ" .. ("60  MHZ")
std::span<const uint32_t> pulseMicros();       // 25, 50, 100, 200, 500, 1000
}  // namespace lists

// The address range and its edits.
struct AddressRange {
    bool whole = true;
    std::string startText = "00000000";
    std::string endText = "00000000";
    uint32_t start = 0;
    uint32_t end = 0;
};

// What applying a chip gives besides the state (for the log and the caller).
struct ApplyResult {
    bool applied = false;
    std::string error;                 // the buffers could not be made; nothing changed
    WriteResult configWrite;           // config.dat, when written
    bool configWritten = false;
    bool startTesting = false;         // device class 5 or protocols 39..41
    std::string algorithmTitle;        // header title, "Building!" when missing
    bool algorithmPresent = false;
};

// Result of a range check: empty message = accepted.
struct RangeCheck {
    Msg message{nullptr, nullptr};
    uint32_t pageSize = 0;             // for the alignment messages ("0x%.4X")
    bool ok() const { return message.en == nullptr; }
    std::string text(int language) const;
};

// Reads an address edit: hexadecimal digits only (decimal digits for chips
// that count in decimal); an empty edit is 0. Any other character, or a
// value beyond 32 bits, gives nullopt.
std::optional<uint32_t> parseAddress(std::string_view text, bool decimal = false);

// What starting an operation decides.
struct StartDecision {
    enum class Kind { Start, AskFirmwareRefresh, Refused } kind = Kind::Start;
    Operation op = Operation::None;
    Msg message{nullptr, nullptr};
    uint32_t start = 0, end = 0;
};

// The programmer 0 facts the gates need.
struct ProgrammerFacts {
    bool open = false;
    uint8_t runMode = 0;
    uint16_t firmware = 0;
    uint16_t expected = 0;  // 0 = the model has no expected version
    uint8_t model = 0;
};

// Told when the model changed something the view shows.
class MainViewListener {
public:
    virtual ~MainViewListener() = default;
    virtual void chipApplied() {}
    virtual void controlsChanged() {}
    virtual void rangeChanged() {}
    virtual void checksumChanged() {}
    virtual void tabChanged() {}
    virtual void listReload() {}
    virtual void optionPanelChanged() {}
    virtual void configPanelRefresh() {}  // 8029
    virtual void nandViewsReload() {}     // 8022
    virtual void showConfigSummary() {}   // 8039
    virtual void scrollList(int /*lines*/) {}  // 8023
    virtual void message(const std::string& /*text*/) {}  // a message box
};

class AppCore;

class MainView {
public:
    explicit MainView(std::filesystem::path userFolder, std::filesystem::path programFolder);
    ~MainView();
    MainView(const MainView&) = delete;
    MainView& operator=(const MainView&) = delete;

    void setListener(MainViewListener* l) { listener_ = l; }
    // The option panel's labels follow the language; its choices stay.
    void setLanguage(int language);
    int language() const { return language_; }

    // --- Applying a chip ---------------------------------------------------
    // The record as the catalogue (or a project, or a user chip file) gives
    // it. Unless a project is open, `recordRecent` is called at the step
    // where the recent list and config.dat are written (AppCore does that).
    ApplyResult applyChip(const catalog::ChipRecord& record, bool projectOpen,
                          const std::function<WriteResult()>& recordRecent = {});
    bool hasChip() const { return chip_.has_value(); }
    const catalog::ChipRecord& chip() const { return *chip_; }
    std::string chipName() const;

    // --- State --------------------------------------------------------------
    Operation operation() const { return operation_; }
    uint8_t interfaceByte() const { return run_.interfaceByte; }
    // The option bits a run gets: the remembered unprotect choice counts only
    // for a chip that offers it.
    uint8_t optionBits() const {
        return controls_.unprotectBefore.shown ? optionBits_ : uint8_t(optionBits_ & ~optbit::Unprotect);
    }
    int vccLimit() const { return run_.vccLimit; }
    bool wordMode() const { return wordMode_; }
    uint32_t wordModeFlag() const { return wordMode_ ? kWordMode : 0; }
    const ControlState& controls() const { return controls_; }
    const OptionPanel& optionPanel() const { return panel_; }
    const AddressRange& range() const { return range_; }
    const link::RunSettings& runSettings() const { return run_; }
    // The IO-mode switch the next run's prologue makes (value 0: none).
    const engine::IoModeTarget& ioModeTarget() const { return ioMode_; }
    link::RunSettings& runSettings() { return run_; }
    // The configuration geometry, family defaults and protection state of
    // the chip (set on selection; the panel and Read change them).
    engine::ConfigArea& configArea() { return config_; }
    const engine::ConfigArea& configArea() const { return config_; }
    // A configuration note of the selection (a record whose sectors make no layout).
    const std::string& configNote() const { return configNote_; }
    buffers::BufferSet& buffers() { return buffers_; }
    const buffers::BufferSet& buffers() const { return buffers_; }
    const std::vector<buffers::BufferTab>& tabs() const { return buffers_.tabs(); }
    uint32_t checksum() const { return buffers_.checksum(); }
    std::string checksumText() const { return buffers_.checksumText(language_); }
    uint64_t listRows() const;
    const link::SelectionHeader& algorithmHeader() const { return header_; }
    bool protectedProject() const { return protected_; }
    void setProtectedProject(bool p) { protected_ = p; }
    bool blockDefined() const { return blockDefined_; }
    void setBlockDefined(bool b) { blockDefined_ = b; }
    // Whether the auto-serial settings are enabled for the current chip.
    void setAutoSerialReady(std::function<bool()> ready) { autoSerialReady_ = std::move(ready); }
    // The family's IO-mode offer of a serial-flash chip: a mask of table rows
    // (the serial-flash family table unless a test sets another).
    void setIoModeOffer(std::function<uint8_t(const catalog::ChipRecord&)> offer) { ioModeOffer_ = std::move(offer); }
    // The NAND option bits the clock list looks at (bit 0 fast clocks, bit 1
    // fixed clock); they come with the NAND geometry of the selected chip.
    void setNandClockBits(std::function<uint8_t(const catalog::ChipRecord&)> bits) { nandClockBits_ = std::move(bits); }
    // Serial-flash families that handle their own adapter and ICSP offer
    // (the serial-flash family table unless a test sets another).
    void setSerialFlashFamilyMarked(catalog::SerialFlashFamilyMarked marked) { familyMarked_ = std::move(marked); }
    // NAND block number (1548) and the hex list's first visible row.
    uint32_t nandBlock() const { return nandBlock_; }
    void setNandBlock(uint32_t block) { nandBlock_ = block; }
    uint64_t listTop() const { return listTop_; }
    void setListTop(uint64_t row);

    // --- Control handlers ---------------------------------------------------
    void chooseZif();                              // 1290
    std::string chooseIcsp();                      // 1291: returns the note to show
    void setIcspVcc(bool on);                      // 1145
    void setWordMode(bool on);                     // 1258 / 1259
    void setVccLimit(int index);                   // 1455
    void setCheck(Toggle ControlState::*box, bool on);  // plain check boxes
    void setUnprotect(bool on);                    // 1092
    void setEraseOtp(bool on);                     // 1417
    RangeCheck setAutoSerial(bool on);             // 1436
    void chooseWholeRange();                       // 1024
    void choosePartRange();                        // 1023
    // Typing in an edit (1081 / 1082): checked against the chip's size.
    RangeCheck editStart(std::string text);
    RangeCheck editEnd(std::string text);
    // Leaving an edit: order and page alignment.
    RangeCheck leaveStart();
    RangeCheck leaveEnd();
    std::string lastAddressText() const;

    // Option panel choices.
    void chooseClock(int index);
    void chooseIoMode(int item);
    bool setSlaveAddress(std::string_view hex);
    void chooseVpp(int index);
    void chooseVddWrite(int index);
    void chooseVccVerify(int index);
    void choosePulse(int index);

    // --- Starting operations -------------------------------------------------
    StartDecision startOperation(Operation op, const ProgrammerFacts& p0);
    // Multi-programming (32847): the class check, then as an operation start.
    StartDecision startMultiProgramming(const ProgrammerFacts& p0);
    // The firmware gate alone (the self-check runs after it): programmer 0
    // with an older firmware asks for the refresh, a newer one is refused.
    StartDecision firmwareGate(const ProgrammerFacts& p0) const;

    // --- Messages from workers (delivered on the UI thread) -------------------
    void nandReload();                 // 8022
    void wheel(int lines);             // 8023
    void refreshChecksum();            // 8027
    void refreshConfigPanel();         // 8029
    void configSummary();              // 8039
    bool switchTab(int tab);           // 8072: false while protected
    void clearBuffers(int what);       // 8075
    // 8076: the auto-serial block into an open project's file at offset 428.
    std::string writeSerialToProject(const std::filesystem::path& project,
                                     std::span<const uint8_t, kSerialBlockSize> block);

    // --- Menus -------------------------------------------------------------
    bool commandEnabled(uint32_t command, const ProgrammerFacts& p0, bool projectOpen) const;

    // --- eMMC ----------------------------------------------------------------
    // The options of the selected eMMC or SD card (reset on each such
    // selection) and its file set. The file names follow the selection; the
    // data folder is the user's and outlives it (empty: the default folder).
    emmc::Options& emmcOptions() { return emmcOptions_; }
    const emmc::Options& emmcOptions() const { return emmcOptions_; }
    emmc::FileSet& emmcFiles() { return emmcFiles_; }
    // The configuration page's inputs; passwords and key go with the selection.
    emmc::DeviceSettings& emmcSettings() { return emmcSettings_; }
    const emmc::DeviceSettings& emmcSettings() const { return emmcSettings_; }
    const emmc::FileSet& emmcFiles() const { return emmcFiles_; }
    // The file set a run uses: the chosen folder, else the default one.
    emmc::FileSet emmcRunFiles() const;
    // The waits of eMMC runs (tests shorten them).
    emmc::Timeouts& emmcTimeouts() { return emmcTimeouts_; }
    const emmc::Timeouts& emmcTimeouts() const { return emmcTimeouts_; }

private:
    engine::ConfigArea config_;
    std::string configNote_;
    // The steps of applying a chip, in their order.
    void resetVccLimit();
    void takeChip(const catalog::ChipRecord& current);
    void resetEmmcOptions();
    void resetRange();
    void setInterfaceDefaults();
    void setOptionDefaults();
    void restrictByProtocol();
    void setBusWidth();
    void showNandControls();
    void buildOptionPanel();
    void labelOptionPanel();
    void readAlgorithmHeader();

    uint32_t lastAddress() const;
    std::string addressText(uint32_t v) const;
    std::optional<uint32_t> readEdit(const std::string& text) const;
    uint32_t alignmentPage() const;
    RangeCheck parseRangeFor(StartDecision& d);
    void notify(void (MainViewListener::*what)());

    std::optional<catalog::ChipRecord> chip_;
    int language_ = 1;
    Operation operation_ = Operation::None;
    uint8_t optionBits_ = 0;
    bool wordMode_ = false;
    bool protected_ = false;
    bool blockDefined_ = false;
    ControlState controls_;
    OptionPanel panel_;
    AddressRange range_;
    link::RunSettings run_;
    engine::IoModeTarget ioMode_;
    buffers::BufferSet buffers_;
    link::SelectionHeader header_;
    std::filesystem::path userFolder_;
    std::filesystem::path programFolder_;
    MainViewListener* listener_ = nullptr;
    std::function<bool()> autoSerialReady_;
    std::function<uint8_t(const catalog::ChipRecord&)> ioModeOffer_;
    std::function<uint8_t(const catalog::ChipRecord&)> nandClockBits_;
    emmc::Options emmcOptions_ = emmc::defaultOptions(false);
    emmc::FileSet emmcFiles_;
    emmc::DeviceSettings emmcSettings_;
    emmc::Timeouts emmcTimeouts_;
    catalog::SerialFlashFamilyMarked familyMarked_;
    uint32_t nandBlock_ = 0;
    uint64_t listTop_ = 0;
    // What the voltage-panel lists stand for: a VPP nibble (or a whole
    // voltage byte), a VCC nibble, a pulse width.
    std::vector<uint16_t> vppValues_;
    std::vector<uint8_t> vccCodes_;
};

}  // namespace brenvo::app
