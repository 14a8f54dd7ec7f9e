#pragma once
// The program's settings as it holds them from start-up to exit, with the
// serial lock that every writer of config.dat takes. Reads never fail (a
// missing or damaged file gives the defaults); writes are atomic and report
// their failure in the user's language, naming the folder that refused.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "app/settings_files.h"

namespace brenvo::app {

struct WriteResult {
    bool ok = true;
    std::string message;  // empty when ok
    std::string note;     // a line for the log: a read-only file left as it was
    explicit operator bool() const { return ok; }
};

class Settings {
public:
    explicit Settings(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path pathOf(const char* name) const { return folder_ / name; }

    // The lock of the worker threads: held while a serial number is made, the
    // serial record appended, config.dat written or an eMMC status file made.
    // Every settings write takes it, so no two writers ever meet in the folder.
    std::mutex& serialLock() { return serialLock_; }

    int32_t language() const { return language_; }
    void setLanguage(int32_t language);
    OtherConfig& other() { return other_; }
    const OtherConfig& other() const { return other_; }
    // Guarded by serialLock() when workers may run.
    ConfigFile& config() { return config_; }
    const ConfigFile& config() const { return config_; }

    void readLanguage();
    void readOtherConfig();
    void readConfig();

    WriteResult writeLanguage(int language) const;
    WriteResult writeOtherConfig() const;
    // Takes the serial lock for the write.
    WriteResult writeConfig();
    // For callers that already hold the serial lock.
    WriteResult writeConfigLocked() const;

private:
    WriteResult write(const char* name, std::span<const uint8_t> bytes, int language) const;

    std::filesystem::path folder_;
    mutable std::set<std::string> readOnlyNoted_;  // files whose note was given
    mutable std::mutex serialLock_;
    int32_t language_ = 0;
    OtherConfig other_;
    ConfigFile config_;
};

// The failure text of a settings write.
std::string writeErrorText(int language, const std::filesystem::path& folder, const std::string& reason);

}  // namespace brenvo::app
