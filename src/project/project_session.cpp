/*
 * ProjectSession links the view's buffers, chip and controls to one project file on disk.
 * openProject checks a file into a staging image through readProject and asks for its password.
 * Only after both pass does it copy the buffers, replace the shared serial block under serialLock_
 * and push the header's options into the view. The save paths (saveProjectAs, saveProject,
 * editAttributes, changePassword) fill or update header_ and write through writeProject. header_,
 * path_, open_, family_ and recordPath_ describe the open project until forget resets them.
 */
#include "project/project_session.h"

#include <algorithm>

#include <fmt/format.h>

#include "project/texts.h"

namespace brenvo::project {

using buffers::BufferKind;

namespace {

// The detail is appended straight after the message text, so callers supply their own leading
// space or parenthesis. The second Outcome field is set only by cancelled(), which separates a
// declined password prompt from a refusal.
Outcome refused(const Msg& m, int language, std::string detail = {}) {
    return {false, false, m.pick(language) + detail};
}
Outcome cancelled() { return {false, true, {}}; }

// The stem without folder or extension: "C:/work/board.mpj" gives "board", used as the project
// name when none is given.
std::string fileTitle(const std::filesystem::path& file) { return file.stem().string(); }

}  // namespace

ProjectSession::ProjectSession(app::MainView& view, std::mutex& serialLock, serial::SettingsBytes& serialBlock)
    : view_(view), serialLock_(serialLock), serialBlock_(serialBlock) {}

// Covers the same four areas, in the same order, that content() hands to writeProject.
uint32_t ProjectSession::currentBufferCrc() const {
    const auto& b = view_.buffers();
    return bufferCrc(b.area(BufferKind::Code), b.area(BufferKind::Data), b.area(BufferKind::UserRow),
                     b.buffer(BufferKind::Config));
}

// The spans point into the view's buffers and into family_ without copying, so the result must be
// used before either changes.
ProjectContent ProjectSession::content(const serial::SettingsBytes& block) const {
    const auto& b = view_.buffers();
    ProjectContent c;
    c.serial = block;
    c.chip = chipState(view_.chip());
    c.code = b.area(BufferKind::Code);
    c.data = b.area(BufferKind::Data);
    c.third = b.area(BufferKind::UserRow);
    c.config = b.buffer(BufferKind::Config);
    c.family = family_;
    return c;
}

void ProjectSession::takeViewOptions(ProjectHeader& h) const {
    const auto& c = view_.controls();
    // An option counts as set only when its control is shown, enabled and checked, so a checked
    // but hidden box is saved as 0.
    auto on = [](const app::Toggle& t) { return uint8_t(t.shown && t.enabled && t.checked ? 1 : 0); };
    // The seventh byte is 1 for a partial range. Start and end are saved in every case.
    h.options = {on(c.eraseBefore), on(c.verifyAfter), on(c.skipBlank), on(c.blankCheckBefore),
                 on(c.checkId),     on(c.autoSerial),  uint8_t(view_.range().whole ? 0 : 1)};
    h.rangeStart = view_.range().start;
    h.rangeEnd = view_.range().end;
    h.interface = view_.interfaceByte();
    h.unprotect = on(c.unprotectBefore);
    h.protectAfter = on(c.protectAfter);
}

void ProjectSession::giveViewOptions(const ProjectHeader& h) {
    using app::ControlState;
    view_.setCheck(&ControlState::eraseBefore, h.options[option::EraseBefore]);
    view_.setCheck(&ControlState::verifyAfter, h.options[option::VerifyAfter]);
    view_.setCheck(&ControlState::skipBlank, h.options[option::SkipBlank]);
    view_.setCheck(&ControlState::blankCheckBefore, h.options[option::BlankCheckBefore]);
    view_.setCheck(&ControlState::checkId, h.options[option::CheckId]);
    (void)view_.setAutoSerial(h.options[option::AutoSerial]);
    // Bit 7 chooses ICSP, and only then does bit 0 decide whether ICSP supplies VCC. For ZIF, bit
    // 0 is ignored.
    if (h.interface & 0x80) {
        view_.chooseIcsp();
        view_.setIcspVcc(h.interface & 0x01);
    } else {
        view_.chooseZif();
    }
    view_.setUnprotect(h.unprotect & 1);
    view_.setCheck(&ControlState::protectAfter, h.protectAfter & 1);
    // A saved partial range is applied only if this chip's range control is enabled; otherwise the
    // whole range is chosen. The bounds are entered as hex text (4096 becomes "1000") and then
    // committed by leaving both fields.
    if (h.options[option::PartialRange] && view_.controls().partRange.enabled) {
        view_.choosePartRange();
        (void)view_.editStart(fmt::format("{:X}", h.rangeStart));
        (void)view_.editEnd(fmt::format("{:X}", h.rangeEnd));
        (void)view_.leaveStart();
        (void)view_.leaveEnd();
    } else {
        view_.chooseWholeRange();
    }
}

// An empty stored password passes without asking. Otherwise ask is first called with false and,
// after each wrong entry, with true. The loop ends only on a match or when ask is empty or returns
// nullopt, and there is no limit on attempts.
bool ProjectSession::askPassword(const PasswordAsk& ask, bool* wasCancelled) const {
    *wasCancelled = false;
    if (header_.password.empty()) return true;
    for (bool again = false;; again = true) {
        auto entered = ask ? ask(again) : std::nullopt;
        if (!entered) {
            *wasCancelled = true;
            return false;
        }
        if (passwordMatches(header_.password, *entered)) return true;
    }
}

Outcome ProjectSession::openProject(const std::filesystem::path& file, app::ChipPair current, const PasswordAsk& ask,
                                    int language) {
    if (!view_.hasChip()) return refused(txt::SelectCorrectIc, language);
    // Buffers on lease mean an operation is running, so loading would overwrite data in use.
    if (view_.buffers().leased()) return refused(txt::NotFound, language, " (an operation is running)");
    // Passing the current chip makes readProject reject a project for another chip. On any failure
    // the view and session are untouched.
    ReadResult r = readProject(file, &view_.chip());
    if (!r.image) return {false, false, r.error.message(file, language)};
    ProjectImage& img = *r.image;
    // The password before anything changes.
    if (!img.header.password.empty()) {
        // Checks the image's password, not header_'s, which still belongs to the previous project.
        for (bool again = false;; again = true) {
            auto entered = ask ? ask(again) : std::nullopt;
            if (!entered) return cancelled();
            if (passwordMatches(img.header.password, *entered)) break;
        }
    }
    // Everything checked: the project becomes the view's.
    auto& b = view_.buffers();
    // Safe to copy blindly because readProject required all three sizes to equal the current
    // chip's.
    std::copy(img.code.begin(), img.code.end(), b.area(BufferKind::Code).begin());
    std::copy(img.data.begin(), img.data.end(), b.area(BufferKind::Data).begin());
    std::copy(img.third.begin(), img.third.end(), b.area(BufferKind::UserRow).begin());
    std::copy(img.config.begin(), img.config.end(), b.buffer(BufferKind::Config).begin());
    b.noteConfigValuesSet();
    for (BufferKind k : {BufferKind::Code, BufferKind::Data, BufferKind::UserRow}) b.clearMarks(k);
    family_ = std::move(img.family);
    // The maker and chip numbers from the file are replaced by the current pair in both header and
    // serial settings, so later saves record the chip in use.
    img.header.maker = current.maker;
    img.header.chip = current.chip;
    serial::SerialSettings s = serial::decodeSettings(img.serial);
    s.maker = current.maker;
    s.chip = current.chip;
    recordPath_ = s.recordPath;
    {
        // The serial block is shared with other users of serialLock_, so it is replaced only under
        // the lock.
        std::lock_guard g(serialLock_);
        serialBlock_ = serial::encodeSettings(s);
    }
    header_ = img.header;
    path_ = file;
    open_ = true;
    view_.setProtectedProject(false);  // the options may be set while loading
    giveViewOptions(header_);
    view_.setProtectedProject(header_.protectedMode);
    view_.refreshChecksum();
    return {true, false, fmt::format("{}{}", txt::Loaded.pick(language), file.string())};
}

Outcome ProjectSession::saveProjectAs(const std::filesystem::path& file, app::ChipPair current,
                                      const NewProjectAttributes& a, int language) {
    // A protected project can't be saved under another name.
    if (protectedMode()) return refused(txt::Protected, language);
    if (!view_.hasChip()) return refused(txt::SelectCorrectIc, language);
    if (a.password != a.confirm) return refused(txt::PasswordsDiffer, language);
    if (a.protectedMode && a.password.empty()) return refused(txt::PasswordNeeded, language);
    // An over-long password is reported with the same message as a mismatch.
    if (a.password.size() > kPasswordMax) return refused(txt::PasswordsDiffer, language);
    ProjectHeader h;
    h.kind = kKindOrdinary;
    // Cut to kNameMax by utf8Prefix; an empty name falls back to the file stem.
    h.name = std::string(utf8Prefix(a.name.empty() ? fileTitle(file) : a.name, kNameMax));
    h.description = std::string(utf8Prefix(a.description, kDescriptionMax));
    h.chipName = view_.chip().nameText();
    h.maker = current.maker;
    h.chip = current.chip;
    h.protectedMode = a.protectedMode;
    h.password = a.password;
    h.created = h.modified = nowText();
    takeViewOptions(h);
    // Zero-fills the family area to 8704 bytes when it isn't exactly that size, as after forget().
    if (family_.size() != kFamilyAreaSize) family_.assign(kFamilyAreaSize, 0);
    serial::SettingsBytes block;
    {
        // Copied under the lock so the possibly slow write runs without holding it.
        std::lock_guard g(serialLock_);
        block = serialBlock_;
    }
    // Session state changes only after the write succeeds.
    if (Status st = writeProject(file, h, content(block)); !st)
        return refused(txt::SaveError, language, fmt::format(" {}: {}", file.string(), st.text()));
    header_ = h;
    path_ = file;
    open_ = true;
    // The record path came from the previous project's serial settings, so it is dropped.
    recordPath_.clear();
    view_.setProtectedProject(h.protectedMode);
    return {true, false, fmt::format("{}{}", txt::Saved.pick(language), file.string())};
}

// The write works on a copy because writeProject sets the CRCs in it; header_ takes them only on
// success. The new modified time and kind stay in header_ even if the write fails.
Outcome ProjectSession::rewrite(int language) {
    header_.modified = nowText();
    // For example, a project opened with kKindOlder is rewritten as kKindOrdinary.
    header_.kind = kKindOrdinary;  // an older kind is saved as the current one
    serial::SettingsBytes block;
    {
        std::lock_guard g(serialLock_);
        block = serialBlock_;
    }
    ProjectHeader h = header_;
    if (Status st = writeProject(path_, h, content(block)); !st)
        return refused(txt::SaveError, language, fmt::format(" {}: {}", path_.string(), st.text()));
    header_ = h;
    return {true, false, fmt::format("{}{}", txt::Saved.pick(language), path_.string())};
}

// The view's options go into header_ before the write and stay there if it fails.
Outcome ProjectSession::saveProject(const PasswordAsk& ask, int language) {
    if (!open_) return refused(txt::NotFound, language);
    if (protectedMode()) return refused(txt::ProtectedSave, language);
    bool wasCancelled = false;
    if (!askPassword(ask, &wasCancelled)) return cancelled();
    takeViewOptions(header_);
    return rewrite(language);
}

Outcome ProjectSession::editAttributes(const std::string& description, bool protectedMode, const PasswordAsk& ask,
                                       int language) {
    if (!open_) return refused(txt::NotFound, language);
    // Protection needs an existing password, since changePassword refuses to clear it later.
    if (protectedMode && header_.password.empty()) return refused(txt::PasswordNeededEdit, language);
    bool wasCancelled = false;
    if (!askPassword(ask, &wasCancelled)) return cancelled();
    // The snapshot restores description, options and protection together if the write fails.
    const ProjectHeader before = header_;
    header_.description = std::string(utf8Prefix(description, kDescriptionMax));
    // The options are taken while the view still lets them be read as set.
    takeViewOptions(header_);
    header_.protectedMode = protectedMode;
    Outcome o = rewrite(language);
    if (!o) {
        header_ = before;
        return o;
    }
    view_.setProtectedProject(header_.protectedMode);
    return o;
}

Outcome ProjectSession::changePassword(const std::string& oldPassword, const std::string& newPassword,
                                       const std::string& confirm, int language) {
    if (!open_) return refused(txt::NotFound, language);
    // The old password is checked first, so a wrong one refuses before any length or confirmation
    // check.
    if (!passwordMatches(header_.password, oldPassword)) return refused(txt::OldPasswordWrong, language);
    if (newPassword != confirm || newPassword.size() > kPasswordMax) return refused(txt::PasswordsDiffer, language);
    // A protected project must keep a non-empty password.
    if (header_.protectedMode && newPassword.empty()) return refused(txt::PasswordNeeded, language);
    const std::string before = header_.password;
    header_.password = newPassword;
    Outcome o = rewrite(language);
    if (!o) {
        header_.password = before;
        return o;
    }
    return {true, false, txt::PasswordChanged.pick(language)};
}

// Unlike forget(), this also clears the view's buffers, to 0.
void ProjectSession::closeProject() {
    forget();
    view_.clearBuffers(0);
}

// Leaves the buffers as they are and lifts the view's protection, so controls are editable again.
void ProjectSession::forget() {
    open_ = false;
    header_ = {};
    path_.clear();
    family_.clear();
    recordPath_.clear();
    view_.setProtectedProject(false);
}

// Writes only the serial block into the file at path_; header_ and buffers on disk stay as last
// saved.
Status ProjectSession::storeSerial(const serial::SettingsBytes& block) const {
    if (!open_) return Status::failure("no project is open");
    return writeSerialBlock(path_, block);
}

}  // namespace brenvo::project
