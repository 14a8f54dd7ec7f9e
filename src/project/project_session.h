#pragma once
// The open project of the main view: open, save, save as, attributes,
// password, close, and the protected-mode gate. Opening reads the file into
// a staging image and checks it whole (kind, size, chip, both CRCs,
// password) before the view's buffers, options and serial settings take
// anything from it, so a refused file changes nothing.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "project/project_file.h"
#include "serial/serial_settings.h"

namespace brenvo::project {

// Asks for the password; nothing = Cancel. `again` after a wrong entry.
using PasswordAsk = std::function<std::optional<std::string>(bool again)>;

struct Outcome {
    bool ok = false;
    bool cancelled = false;
    std::string message;  // what to show: the refusal, or the success text
    explicit operator bool() const { return ok; }
};

// The header fields the attributes dialog of a new project sets.
struct NewProjectAttributes {
    std::string name;         // empty: the file's title
    std::string description;
    std::string password;
    std::string confirm;
    bool protectedMode = false;
};

class ProjectSession {
public:
    // `serialBlock` is the live auto-serial block and `serialLock` its lock.
    ProjectSession(app::MainView& view, std::mutex& serialLock, serial::SettingsBytes& serialBlock);

    bool open() const { return open_; }
    bool protectedMode() const { return open_ && header_.protectedMode; }
    const ProjectHeader& header() const { return header_; }
    const std::filesystem::path& path() const { return path_; }
    // The gate every buffer-changing, file, option and serial command asks.
    bool isProtectedLocked() const { return protectedMode(); }

    // Opens a project for the current chip (`current` is its catalogue pair,
    // which the header and the serial block take).
    Outcome openProject(const std::filesystem::path& file, app::ChipPair current, const PasswordAsk& ask, int language);
    // Save as: a new header from the view and `a`, then the file.
    Outcome saveProjectAs(const std::filesystem::path& file, app::ChipPair current, const NewProjectAttributes& a,
                          int language);
    // Save: refused while protected; the password first when there is one.
    Outcome saveProject(const PasswordAsk& ask, int language);
    // The attributes dialog in edit mode: description and protection.
    Outcome editAttributes(const std::string& description, bool protectedMode, const PasswordAsk& ask, int language);
    Outcome changePassword(const std::string& oldPassword, const std::string& newPassword, const std::string& confirm,
                           int language);
    // Never refused: the flag goes, the buffers are cleared.
    void closeProject();
    // Forgets the project without touching the buffers (another chip was chosen).
    void forget();

    // Where a run's counter goes while the project is open (called with the
    // serial lock held).
    Status storeSerial(const serial::SettingsBytes& block) const;
    // The record path of the serial block the project brought, to be shown
    // before the first write; empty when none.
    std::string recordPathToShow() const { return recordPath_; }

    // The buffer CRC of the view's buffers now.
    uint32_t currentBufferCrc() const;

private:
    void takeViewOptions(ProjectHeader& h) const;
    void giveViewOptions(const ProjectHeader& h);
    ProjectContent content(const serial::SettingsBytes& block) const;
    Outcome rewrite(int language);
    bool askPassword(const PasswordAsk& ask, bool* cancelled) const;

    app::MainView& view_;
    std::mutex& serialLock_;
    serial::SettingsBytes& serialBlock_;
    bool open_ = false;
    ProjectHeader header_;
    std::filesystem::path path_;
    std::vector<uint8_t> family_;
    std::string recordPath_;
};

}  // namespace brenvo::project
