/*
 * Holds the three settings files in memory and moves them between memory and the folder given at
 * construction. Each read decodes whatever readSmallFile returns, or takes the defaults when the
 * file cannot be read. Each write encodes the current values under the serial lock and goes
 * through write. write turns the result of writeFileAtomic into a WriteResult carrying either a
 * message in the user's language or a one-time note about a read-only file.
 */
#include "app/settings.h"

#include "common/text.h"

namespace brenvo::app {

namespace {
// The first lines are the text users know; the folder and reason follow,
// because the files live in the user folder, not where the program is installed.
constexpr Msg kWriteError{
    "配置文件写入错误！\n安装目录没有写入权限。\n请修改安装目录属性，允许写入。",
    "Config file writing error! \nInstallation directory does not have write permission.\nPlease Modify the "
    "installation directory attribute to allow to be written."};
constexpr Msg kFolder{"\n文件夹：", "\nFolder: "};
constexpr Msg kKeptReadOnly{"设置文件 %s 为只读,未被替换", "The settings file %s is read-only and was not replaced"};
}  // namespace

std::string writeErrorText(int language, const std::filesystem::path& folder, const std::string& reason) {
    // The result reads as the fixed error text, then the folder, then the system's reason in
    // parentheses.
    return std::string(kWriteError.pick(language)) + kFolder.pick(language) + folder.string() + " (" + reason + ")";
}

Settings::Settings(std::filesystem::path folder) : folder_(std::move(folder)) {}

void Settings::setLanguage(int32_t language) {
    // An out-of-range value falls back to English instead of being kept, so language() stays
    // within 0..11.
    language_ = (language >= 0 && language < kLanguageCount) ? language : kDefaultLanguage;
}

void Settings::readLanguage() {
    auto bytes = readSmallFile(pathOf(kLanguageFile), kLanguageFileSize);
    language_ = bytes ? decodeLanguage(*bytes) : kDefaultLanguage;
}

void Settings::readOtherConfig() {
    auto bytes = readSmallFile(pathOf(kOtherConfigFile), kOtherConfigSize);
    other_ = bytes ? decodeOtherConfig(*bytes) : OtherConfig{};
}

void Settings::readConfig() {
    auto bytes = readSmallFile(pathOf(kConfigFile), kConfigSize);
    // The file is read before the lock is taken, and only the assignment to config_ is done under
    // it.
    std::lock_guard lock(serialLock_);
    config_ = bytes ? decodeConfig(*bytes) : ConfigFile{};
}

WriteResult Settings::write(const char* name, std::span<const uint8_t> bytes, int language) const {
    // A settings file the user made read-only stays as it is; the log says
    // so once.
    bool kept = false;
    // A kept read-only file returns success. The note is filled only on the first such write for
    // that file name, because readOnlyNoted_ remembers names across calls.
    std::string reason = writeFileAtomic(pathOf(name), bytes, &kept);
    if (kept) {
        WriteResult r;
        if (readOnlyNoted_.insert(name).second) {
            r.note = kKeptReadOnly.pick(language);
            // The single %s in the template is replaced by the full path of the file.
            r.note.replace(r.note.find("%s"), 2, pathOf(name).string());
        }
        return r;
    }
    if (reason.empty()) return {};
    return {false, writeErrorText(language, folder_, reason), {}};
}

WriteResult Settings::writeLanguage(int language) const {
    std::lock_guard lock(serialLock_);
    auto b = encodeLanguage(language);
    // The failure message uses the language being written, not language_.
    return write(kLanguageFile, b, language);
}

WriteResult Settings::writeOtherConfig() const {
    std::lock_guard lock(serialLock_);
    auto b = encodeOtherConfig(other_);
    return write(kOtherConfigFile, b, language_);
}

WriteResult Settings::writeConfig() {
    std::lock_guard lock(serialLock_);
    // std::mutex is not recursive, so a caller that already holds serialLock() must call
    // writeConfigLocked instead of this method.
    return writeConfigLocked();
}

WriteResult Settings::writeConfigLocked() const {
    auto b = encodeConfig(config_);
    return write(kConfigFile, b, language_);
}

}  // namespace brenvo::app
