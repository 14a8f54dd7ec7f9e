#pragma once
// The platform-free half of the application and its main frame: the
// start-up and exit steps in their order, the settings, the text tables, the
// catalogue library and the current chip. The Qt frame calls these steps and
// only draws what they decide.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/language_tables.h"
#include "app/main_view.h"
#include "app/menu_labels.h"
#include "app/settings.h"
#include "catalog/catalog_library.h"
#include "catalog/chip_record.h"
#include "link/programmers.h"
#include "serial/numbering.h"

namespace brenvo::app {

// A line for the main view's log, shown once.
struct Notice {
    enum class Kind { Normal, Error, Note, Highlight } kind = Kind::Normal;
    std::string text;
};

class AppCore {
public:
    AppCore(std::filesystem::path userFolder, std::filesystem::path programFolder);
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // Start-up, in order.
    // 1. Clear the project flag; language files A, B, DE, D, E and TK into columns 2..7.
    void initialise();
    // 4. Language 0, then language.dat and OtherCfg.dat; the placement rule.
    void readFrameSettings(int currentMonitors);
    // 6. The chosen language's own file for 7..11, the catalogue, config.dat.
    void loadLanguageColumn7();
    catalog::LoadStatus loadCatalogue();
    void readConfig();
    // 7. The saved chip becomes current again when the catalogue still has it.
    bool reselectSavedChip();

    // Switching language: column 7 reloaded for 7..11, language.dat written.
    WriteResult switchLanguage(int language);
    // A catalogue chip becomes current; unless a project is open the recent
    // list takes it and config.dat is written. False for a pair the catalogue
    // does not have (the current chip then stays).
    bool applyChip(ChipPair pair, WriteResult* written = nullptr);
    // The main view's model, when there is one: every chip that becomes
    // current here is applied to it too, and a chip it cannot take (no
    // memory for the buffers) does not become current.
    void attachView(MainView* view) { view_ = view; }
    MainView* view() const { return view_; }
    // What the last chip applied to the view gave (start testing, the
    // algorithm title, a buffer error).
    const ApplyResult& lastApply() const { return lastApply_; }
    // A choice of the selection dialog or of the recent-chip pop-up: any open
    // project is closed without a prompt, then the chip is applied.
    bool chooseChip(ChipPair pair, WriteResult* written = nullptr);
    // A user-defined chip: any open project is closed and the chip is
    // applied from its own record with programming allowed (option bit 7
    // cleared). It has no catalogue pair, so the recent list keeps its entries.
    bool chooseUserChip(catalog::ChipRecord record);

    // The auto-serial numbering every Program run draws from; its counter
    // goes to config.dat unless an open project takes it (setStore).
    const std::shared_ptr<serial::Numbering>& numbering() const { return numbering_; }
    // The counter goes to config.dat again (no project takes it).
    void storeSerialInConfig();
    // Whether the auto-serial settings are on and were saved for the current
    // chip: the gate of the main view's auto-serial box.
    bool serialReady();

    // Exit: the window's rectangle and the monitor count into OtherCfg.dat.
    WriteResult saveOnExit(const WindowRect& rect, int currentMonitors);
    void unloadCatalogue() { catalogue_.unload(); }

    // State.
    int language() const { return settings_.language(); }
    Settings& settings() { return settings_; }
    const MenuTable& menuTable() const { return menu_; }
    const CaptionTable& captionTable() const { return captions_; }
    std::vector<MenuLabel> menuLabels() const;
    const WindowRect& placement() const { return placement_; }
    const catalog::CatalogLibrary& catalogue() const { return catalogue_; }
    const std::optional<catalog::ChipRecord>& currentChip() const { return chip_; }
    // The view's chip while it is being applied (its listeners run before
    // the chip becomes current here), otherwise the current one.
    uint32_t currentProtocol() const {
        return view_ && view_->hasChip() ? view_->chip().protocol : chip_ ? chip_->protocol : 0;
    }
    uint8_t currentDeviceClass() const {
        return view_ && view_->hasChip() ? uint8_t(view_->chip().deviceClass())
               : chip_                   ? uint8_t(chip_->deviceClass())
                                         : 0;
    }
    const std::filesystem::path& programFolder() const { return programFolder_; }
    bool projectOpen() const { return projectOpen_; }
    void setProjectOpen(bool open) { projectOpen_ = open; }
    uint32_t checksum() const { return checksum_; }
    void setChecksum(uint32_t v) { checksum_ = v; }
    // Programmer 0 as the link last read it; empty without a programmer.
    const std::optional<link::DeviceInfoRecord>& programmer() const { return programmer_; }
    void setProgrammer(std::optional<link::DeviceInfoRecord> p) { programmer_ = std::move(p); }
    // What the view's gates and menu rules know of programmer 0.
    ProgrammerFacts programmerFacts() const {
        ProgrammerFacts f;
        if (!programmer_) return f;
        f.open = true;
        f.runMode = programmer_->runMode;
        f.firmware = programmer_->firmwareVersion();
        f.expected = link::modelInfo(programmer_->model).expectedFirmware;
        f.model = programmer_->model;
        return f;
    }

    // Creating the view opens the programmers: those `e` finds fill the
    // four-slot table, the listing (or the no-programmer and demonstration
    // texts) goes to `rep`, and programmer 0's record becomes the one the
    // About box shows. A null enumerator (no USB support) finds nothing.
    int openProgrammers(std::unique_ptr<link::Enumerator> e, link::Reporter& rep);
    link::ProgrammerTable& programmers() { return programmers_; }
    // The enumerator the programmers came from (null before openProgrammers):
    // its hot-plug handler tells the frame about arrivals and removals.
    link::Enumerator* enumerator() { return enumerator_.get(); }
    // A programmer arrived or left: the table is rebuilt and listed again
    // (deferred while an operation runs) and programmer 0's record is taken
    // anew. The caller waits out the settling time after an arrival, off the
    // user-interface thread's critical path (a timer), before calling this.
    void deviceChanged(bool arrived, link::Reporter& rep);
    // The answer to the distributor request: status 0 and the text, or the status.
    void setDistributor(int status, std::string text) {
        distributorStatus_ = status;
        distributor_ = std::move(text);
    }
    link::AboutData aboutData() const {
        return link::aboutData(programmer_ ? &*programmer_ : nullptr, distributorStatus_, distributor_, language());
    }

    // Messages gathered since the last call (lost language files, the
    // catalogue's error): the frame shows each once.
    std::vector<Notice> takeNotices();

    // Where language files are looked for: the user folder first, so users can
    // add or replace a language without touching the installed program.
    std::vector<std::filesystem::path> languageFolders() const;

private:
    void takeProgrammerRecord();
    void loadLanguage(const LanguageInfo& l);

    Settings settings_;
    std::filesystem::path programFolder_;
    MenuTable menu_;
    CaptionTable captions_;
    WindowRect placement_;
    catalog::CatalogLibrary catalogue_;
    std::optional<catalog::ChipRecord> chip_;
    MainView* view_ = nullptr;
    ApplyResult lastApply_;
    bool projectOpen_ = false;
    std::shared_ptr<serial::Numbering> numbering_;
    uint32_t checksum_ = 0;
    std::optional<link::DeviceInfoRecord> programmer_;
    int distributorStatus_ = 0;
    std::string distributor_;
    std::vector<Notice> notices_;
    // The enumerator outlives the table: its transports may belong to it.
    std::unique_ptr<link::Enumerator> enumerator_;
    // The frame waits for an arrival to settle with a timer, so the table
    // itself never sleeps on the user-interface thread.
    link::ProgrammerTable programmers_{link::DiscoveryTimeouts{link::Millis{0}, link::Millis{0}, {}}};
};

}  // namespace brenvo::app
