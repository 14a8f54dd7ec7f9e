/*
 * Runs the platform-free application state through start-up, chip selection, language switching,
 * programmer discovery and exit. The settings object owns the config files and the serial lock.
 * Chip records come from the catalogue and become current in chip_ only after the attached view,
 * when there is one, accepts them. The serial numbering shares the settings' lock and by default
 * saves its counter by writing the whole config. openProgrammers and deviceChanged both refresh
 * programmer 0's record, and notices_ gathers lost-file and catalogue errors until takeNotices
 * hands them over.
 */
#include "app/app_core.h"

#include "serial/user_library.h"

#include "app/language_file.h"

#include <utility>

#include <fmt/format.h>

#include "catalog/record_check.h"

namespace brenvo::app {

namespace {
// Two-language message template, picked by the current language; its placeholders take the chip's
// name and the reason the check gave.
constexpr Msg kUserChipRefused{"用户芯片 \"{}\" 的记录无法使用：{}", "User chip \"{}\" cannot be used: {}"};
}  // namespace

AppCore::AppCore(std::filesystem::path userFolder, std::filesystem::path programFolder)
    : settings_(std::move(userFolder)),
      programFolder_(std::move(programFolder)),
      menu_(builtinMenuTable()),
      captions_(builtinCaptionTable()) {
    // The numbering guards the serial bytes with the same mutex the settings hand out, so config
    // reads in serialReady and reselectSavedChip cannot interleave with a counter save.
    numbering_ = std::make_shared<serial::Numbering>(settings_.serialLock(), settings_.config().serial,
                                                     serial::libraryFolder(settings_.folder()));
    // Without this call the numbering would have no store, so its counter would not reach
    // config.dat.
    storeSerialInConfig();
}

void AppCore::storeSerialInConfig() {
    // The passed bytes are ignored: the whole config, already holding the serial block, is
    // written, and a failed write becomes a failure Status carrying the write's message.
    numbering_->setStore([this](const serial::SettingsBytes&) {
        const WriteResult w = settings_.writeConfigLocked();
        return w ? Status::ok() : Status::failure(w.message);
    });
}

bool AppCore::serialReady() {
    // Held across the decode so the serial bytes and the selected pair are read as one consistent
    // snapshot.
    std::lock_guard lock(settings_.serialLock());
    const auto& c = settings_.config();
    return serial::decodeSettings(c.serial).readyFor(c.recent.selectedMaker, c.recent.selectedChip);
}

// Programmers are closed in the body, before any member is destroyed; programmers_ is declared
// after enumerator_, so the table is also destroyed first.
AppCore::~AppCore() { programmers_.closeAll(); }

namespace {
// Stands in for a bus that cannot be listed.
class NoProgrammers : public link::Enumerator {
public:
    std::vector<std::shared_ptr<link::Transport>> enumerate() override { return {}; }
};
}  // namespace

int AppCore::openProgrammers(std::unique_ptr<link::Enumerator> e, link::Reporter& rep) {
    // Afterwards enumerator_ is never null, which deviceChanged depends on to tell "not opened
    // yet" from "no USB support".
    enumerator_ = e ? std::move(e) : std::make_unique<NoProgrammers>();
    // The reporter writes its listing in the user's current language.
    rep.language = language();
    int n = programmers_.startup(*enumerator_, rep);
    if (n == 0) {
        // With nothing found, any earlier programmer record is dropped so the About box and the
        // gates see no programmer.
        setProgrammer(std::nullopt);
        return 0;
    }
    takeProgrammerRecord();
    return n;
}

void AppCore::takeProgrammerRecord() {
    // Also reached from deviceChanged after a removal, when the table may have emptied.
    if (programmers_.count() == 0) {
        setProgrammer(std::nullopt);
        return;
    }
    link::DeviceInfoRecord info = programmers_.defaultRecord();
    setProgrammer(info);
    // The distributor text is only asked of a programmer running its application.
    if (info.runMode == 1) {
        std::string text;
        auto l = programmers_.link(0);
        // A missing link 0 is reported as status -1 instead of a distributor reply.
        int status = l ? link::readDistributor(*l, text) : -1;
        setDistributor(status, text);
    }
}

void AppCore::deviceChanged(bool arrived, link::Reporter& rep) {
    // Hot-plug events arriving before openProgrammers are ignored.
    if (!enumerator_) return;
    rep.language = language();
    // The record and distributor text are re-read only when onDeviceChange reports a change.
    if (programmers_.onDeviceChange(arrived, *enumerator_, rep)) takeProgrammerRecord();
}

std::vector<std::filesystem::path> AppCore::languageFolders() const { return {settings_.folder(), programFolder_}; }

// Languages without a file are skipped; a file found in neither folder becomes an Error notice
// instead of stopping start-up.
void AppCore::loadLanguage(const LanguageInfo& l) {
    if (!l.file) return;
    if (auto lost = loadLanguageFile(languageFolders(), l.file, l.column, menu_, captions_))
        notices_.push_back({Notice::Kind::Error, *lost});
}

void AppCore::initialise() {
    // Start-up begins with no project, so the first chip applied records into the recent list.
    projectOpen_ = false;
    // Columns 2..7 from their files; column 7 starts with Turkish.
    for (const auto& l : languages())
        if (l.file && l.number <= 7) loadLanguage(l);
}

void AppCore::readFrameSettings(int currentMonitors) {
    // Set to 0 first so language 0 stays in force unless readLanguage sets another.
    settings_.setLanguage(0);
    settings_.readLanguage();
    settings_.readOtherConfig();
    placement_ = placementRect(settings_.other(), currentMonitors);
}

void AppCore::loadLanguageColumn7() {
    int lang = settings_.language();
    // Languages 7 and above share column 7, so the chosen one's file overwrites whatever
    // initialise put there; languages() is indexed by language number here.
    if (lang >= 7) loadLanguage(languages()[size_t(lang)]);
}

catalog::LoadStatus AppCore::loadCatalogue() {
    auto status = catalogue_.loadDefault();
    // Any status other than Loaded queues the catalogue's own error text for the frame.
    if (status != catalog::LoadStatus::Loaded) notices_.push_back({Notice::Kind::Error, catalogue_.errorText()});
    return status;
}

void AppCore::readConfig() { settings_.readConfig(); }

bool AppCore::reselectSavedChip() {
    ChipPair saved;
    {
        // The lock is held only to copy the pair, then released before the catalogue lookup and
        // the view apply.
        std::lock_guard lock(settings_.serialLock());
        saved = {settings_.config().recent.selectedMaker, settings_.config().recent.selectedChip};
    }
    auto rec = catalogue_.chip({saved.maker, saved.chip});
    // A pair the catalogue no longer has leaves no chip current and nothing written.
    if (!rec) return false;
    if (view_) {
        lastApply_ = view_->applyChip(*rec, projectOpen_);
        // A chip the view refuses does not become current; lastApply_ still keeps the view's
        // answer.
        if (!lastApply_.applied) return false;
    }
    chip_ = *rec;
    return true;
}

std::vector<MenuLabel> AppCore::menuLabels() const {
    return app::menuLabels(menu_, settings_.language(), currentProtocol());
}

WriteResult AppCore::switchLanguage(int language) {
    // An out-of-range number changes nothing and returns a default WriteResult.
    if (language < 0 || language >= kLanguageCount) return {};
    settings_.setLanguage(language);
    if (language >= 7) loadLanguage(languages()[size_t(language)]);
    WriteResult r = settings_.writeLanguage(language);
    if (!r.note.empty()) notices_.push_back({Notice::Kind::Note, r.note});
    return r;
}

bool AppCore::applyChip(ChipPair pair, WriteResult* written) {
    auto rec = catalogue_.chip({pair.maker, pair.chip});
    if (!rec) return false;
    WriteResult result;
    // Sets the selected pair, moves it into the recent list and writes config.dat, all under the
    // serial lock, keeping the write's result for the caller.
    auto recordRecent = [&] {
        std::lock_guard lock(settings_.serialLock());
        auto& recent = settings_.config().recent;
        recent.selectedMaker = pair.maker;
        recent.selectedChip = pair.chip;
        recent.push(pair);
        result = settings_.writeConfigLocked();
        return result;
    };
    if (view_) {
        // The view writes the list at its step of applying the chip.
        lastApply_ = view_->applyChip(*rec, projectOpen_, recordRecent);
        if (!lastApply_.applied) return false;
    } else if (!projectOpen_) {
        // Without a view, an open project keeps the recent list and config.dat untouched.
        recordRecent();
    }
    chip_ = *rec;
    // A note from the write, such as a fallback location, is shown once through the notices.
    if (!result.note.empty()) notices_.push_back({Notice::Kind::Note, result.note});
    if (written) *written = result;
    return true;
}

bool AppCore::chooseChip(ChipPair pair, WriteResult* written) {
    // Checked before the project flag is cleared, so an unknown pair leaves any open project
    // alone.
    if (!catalogue_.chip({pair.maker, pair.chip})) return false;
    projectOpen_ = false;
    return applyChip(pair, written);
}

bool AppCore::chooseUserChip(catalog::ChipRecord record) {
    // A user chip comes from a file anyone can write: it passes the same
    // check as a catalogue chip before it sizes buffers or mirror files.
    if (auto why = catalog::checkRecord(record)) {
        // Cleared first so the view's answer to an earlier chip is not shown with this refusal.
        lastApply_ = ApplyResult{};
        lastApply_.error = fmt::format(fmt::runtime(kUserChipRefused.pick(language())), record.nameText(), *why);
        return false;
    }
    projectOpen_ = false;
    // The record is a copy, so only this chip's options lose the no-program bit, and Program
    // becomes allowed.
    record.options &= ~catalog::opt::NoProgram;
    if (view_) {
        lastApply_ = view_->applyChip(record, projectOpen_);
        if (!lastApply_.applied) return false;
    }
    // Nothing is written to the recent list or config.dat, since a user chip has no catalogue
    // pair.
    chip_ = record;
    return true;
}

WriteResult AppCore::saveOnExit(const WindowRect& rect, int currentMonitors) {
    settings_.other().rect = rect;
    settings_.other().monitors = currentMonitors;
    // Only OtherCfg.dat is written here; config.dat and language.dat are saved when they change.
    return settings_.writeOtherConfig();
}

// Swaps in an empty list, so each notice is handed out once.
std::vector<Notice> AppCore::takeNotices() { return std::exchange(notices_, {}); }

}  // namespace brenvo::app
