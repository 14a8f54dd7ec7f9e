#pragma once
// The eMMC configuration page ("Config" tab): where the partition layout and
// EXT_CSD fields come from, the ERASE_GROUP_DEF choice, the CSD's writable
// values, the write-protect group lists per area, the passwords and the
// RPMB key. Every change goes straight into the settings the next program
// run copies. Passwords are typed into hidden fields and the key is shown
// only by its fingerprint.
#include <array>
#include <string>

#include <QWidget>

#include "emmc/device_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace brenvo::emmc::ui {

class ConfigPage : public QWidget {
    Q_OBJECT
public:
    ConfigPage(DeviceSettings& settings, int language, QWidget* parent = nullptr);
    void refresh();
    // Reads a 32-byte key file; empty when taken, else why not.
    std::string loadKeyFile(const std::string& path);

    QCheckBox* fromFileBox() const { return fromFile_; }
    QLineEdit* gpSize(size_t n) const { return gp_[n]; }  // MiB
    QCheckBox* nativeBox() const { return native_; }
    QComboBox* eraseGroupDef() const { return eraseGroupDef_; }
    QComboBox* csdChoice(size_t n) const { return csd_[n]; }
    QLineEdit* temporaryGroups(size_t area) const { return temp_[area]; }
    QLineEdit* permanentGroups(size_t area) const { return perm_[area]; }
    QLineEdit* devicePassword() const { return password_; }
    QLineEdit* newPassword() const { return newPassword_; }
    QCheckBox* sha1Box() const { return sha1_; }
    QPushButton* addressMapButton() const { return mapButton_; }
    QPlainTextEdit* addressMap() const { return map_; }
    QLabel* keyLabel() const { return keyLabel_; }

private:
    QString t(const char* zh, const char* en) const;
    void partitionsEdited();
    void csdEdited();
    void groupsEdited();
    void passwordsEdited();
    void showAddressMap();
    void chooseKey();
    void showKey();

    DeviceSettings& s_;
    int lang_;
    QCheckBox* fromFile_ = nullptr;
    std::array<QLineEdit*, 4> gp_{};
    QLineEdit* enh_ = nullptr;
    QCheckBox* native_ = nullptr;
    QComboBox* eraseGroupDef_ = nullptr;
    std::array<QComboBox*, 6> csd_{};
    std::array<QLineEdit*, kWpAreas> temp_{}, perm_{};
    QLineEdit* password_ = nullptr;
    QLineEdit* newPassword_ = nullptr;
    QCheckBox* sha1_ = nullptr;
    QPushButton* mapButton_ = nullptr;
    QPlainTextEdit* map_ = nullptr;
    QLabel* keyLabel_ = nullptr;
};

}  // namespace brenvo::emmc::ui
