#pragma once
// The process's auto-serial numbering: the live settings block, the one lock
// that every programmer's run takes to draw a serial, append its record and
// save the counter, and the record file. A run's worker calls next() before
// it programs and finish() after; nothing here waits on the user interface.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "engine/serial_source.h"
#include "serial/generate.h"
#include "serial/serial_settings.h"

namespace brenvo::serial {

// Retrying a record file that cannot be opened: three attempts this far apart.
inline constexpr std::chrono::milliseconds kRecordRetry{200};
inline constexpr int kRecordAttempts = 3;

// Appends one line; the failure says why (after the last attempt).
// Symbolic links and anything but a regular file are refused.
Status appendRecord(const std::filesystem::path& file, const std::string& line,
                         std::chrono::milliseconds retry = kRecordRetry);

// One value a run would write.
struct SerialPreview {
    std::vector<uint8_t> bytes;
    std::string text;
};
// The next `count` values of the built-in algorithms, from a copy: nothing
// changes. Random values are examples only.
std::vector<SerialPreview> previewSerials(const SerialSettings& s, int count, const LocalTime& now);

class Numbering : public engine::SerialSource {
public:
    // Saves the block where it lives (config.dat, or the open project).
    // Called with the lock held.
    using Store = std::function<Status(const SettingsBytes&)>;

    // `block` is the live settings block and `lock` guards it.
    Numbering(std::mutex& lock, SettingsBytes& block, std::filesystem::path libraryFolder);

    // Set while no run is going (on the user-interface thread).
    void setStore(Store store) { store_ = std::move(store); }
    std::function<LocalTime()> clock = localNow;
    std::chrono::milliseconds recordRetry = kRecordRetry;
    std::chrono::milliseconds libraryTimeout{5000};

    SerialSettings settings() const;
    void replace(const SerialSettings& s);

    engine::SerialDraw next(const engine::SerialAreaSizes& sizes, const std::string& chipName, int language) override;
    std::vector<std::string> finish(const std::string& text, bool failed, int language) override;

private:
    engine::SerialDraw nextLocked(const engine::SerialAreaSizes& sizes, const std::string& chipName, int language);
    engine::SerialDraw fromLibrary(SerialSettings& s, const engine::SerialAreaSizes& sizes,
                                   const std::string& chipName, int language);

    std::mutex& lock_;
    SettingsBytes& block_;
    std::filesystem::path libraryFolder_;
    Store store_;
    RandomWords random_;
    std::set<std::string> issued_;  // random values handed out by this process
};

}  // namespace brenvo::serial
