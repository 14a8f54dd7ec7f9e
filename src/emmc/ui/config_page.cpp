/*
 * Builds the device settings page and edits a DeviceSettings in place. The constructor lays out
 * EXT_CSD partitions, CSD bits, write-protect groups and the password and key fields inside a
 * scroll area, and each widget signal writes straight back into s_. refresh goes the other way,
 * copying s_ into the widgets with signals blocked, so loading values does not write them back.
 * Partition sizes are shown in whole MiB and stored in bytes; each combo box stores its index as
 * the field value. The RPMB key is loaded from a 32-byte file and only its fingerprint is shown.
 */
#include "emmc/ui/config_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>


#include "emmc/password.h"
#include "emmc/protection.h"
#include "emmc/rpmb.h"

namespace brenvo::emmc::ui {

namespace {

constexpr uint64_t MiB = 1024 * 1024;
// The address map is drawn without a device, so group addresses are worked out as if each group
// were 8 MiB.
constexpr uint64_t kDefaultGroupBytes = 8 * MiB;  // the map before a device was seen

// The order of each row's items matters: the combo index is stored directly as the field value.
struct CsdRow {
    const char* label;
    std::vector<const char*> items;
};
const CsdRow kCsdRows[6] = {
    {"FILE_FORMAT_GRP <OTP> :", {"0 =  as FILE_FORMAT", "1 = Reserved"}},
    {"COPY <OTP> :", {"0 = Original", "1 = Copy"}},
    {"PERM_WRITE_PROTECT <OTP> :", {"0 = Disable", "1 = Enable"}},
    {"TMP_WRITE_PROTECT :", {"0 = Disable", "1 = Enable"}},
    {"FILE_FORMAT <OTP> :",
     {"00 = Hard disk-like file system", "01 = DOS FAT", "10 = Universal File Format", "11 = Others / Unknown"}},
    {"ECC :", {"00 = Default", "01 = BCH(542,512)", "10 = Reserved", "11 = Reserved"}},
};

// Row labels of the write-protect table, in the same order as the temporaryGroups and
// permanentGroups entries.
const char* const kWpNames[kWpAreas] = {"GPP1", "GPP2", "GPP3", "GPP4", "USER"};

}  // namespace

// Language 0 picks the Chinese text and any other value the English.
QString ConfigPage::t(const char* zh, const char* en) const { return QString::fromUtf8(lang_ == 0 ? zh : en); }

ConfigPage::ConfigPage(DeviceSettings& settings, int language, QWidget* parent)
    : QWidget(parent), s_(settings), lang_(language) {
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);

    // EXT_CSD: the source file's fields, or the layout given here.
    auto* ext = new QGroupBox(t("扩展 CSD (ECSD) 与分区", "Extented CSD (ECSD) and partitions"));
    auto* eg = new QGridLayout(ext);
    fromFile_ = new QCheckBox(t("编程时从 BIN 文件载入 ECSD_CSD（否则用户定义）",
                                "Load ECSD_CSD from BIN file(else user define)when Programming"));
    eg->addWidget(fromFile_, 0, 0, 1, 4);
    for (size_t n = 0; n < 4; ++n) {
        // The GPP fields go two per row: GPP1 and GPP2 on row 1, GPP3 and GPP4 on row 2, each
        // label in column 0 or 2 with its field beside it.
        eg->addWidget(new QLabel(QStringLiteral("GPP%1 SIZE (MB) :").arg(n + 1)), 1 + int(n) / 2, int(n % 2) * 2);
        gp_[n] = new QLineEdit;
        gp_[n]->setObjectName(QStringLiteral("gpp%1").arg(n + 1));
        eg->addWidget(gp_[n], 1 + int(n) / 2, int(n % 2) * 2 + 1);
        // editingFinished fires on Enter or loss of focus, not on each keystroke, so sizes are
        // parsed only when editing ends.
        connect(gp_[n], &QLineEdit::editingFinished, this, &ConfigPage::partitionsEdited);
    }
    eg->addWidget(new QLabel(QStringLiteral("ENH SIZE (MB) :")), 3, 0);
    enh_ = new QLineEdit;
    eg->addWidget(enh_, 3, 1);
    connect(enh_, &QLineEdit::editingFinished, this, &ConfigPage::partitionsEdited);
    native_ = new QCheckBox(QStringLiteral("USE_NATIVE_SECTOR[62] (4KB)"));
    eg->addWidget(native_, 3, 2, 1, 2);
    eg->addWidget(new QLabel(QStringLiteral("ERASE_GROUP_DEF :")), 4, 0);
    eraseGroupDef_ = new QComboBox;
    eraseGroupDef_->addItem(t("0: 使用旧的擦除组和写保护组大小（默认）", "0: Use old erase group size and WPG size (default)"));
    eraseGroupDef_->addItem(t("1: 使用高容量擦除单元/擦除超时/写保护组大小",
                              "1: Use high-capacity EraseUnitSize/EraseTimeout/WPG size"));
    eg->addWidget(eraseGroupDef_, 4, 1, 1, 3);
    // Toggling the source checkbox also runs partitionsEdited, which stores the flag and enables
    // or disables the size fields.
    connect(fromFile_, &QCheckBox::toggled, this, &ConfigPage::partitionsEdited);
    connect(native_, &QCheckBox::toggled, this, &ConfigPage::partitionsEdited);
    // The index is stored as the value, so 0 and 1 match the item texts.
    connect(eraseGroupDef_, &QComboBox::currentIndexChanged, this, [this](int i) { s_.eraseGroupDef = uint8_t(i); });
    v->addWidget(ext);

    // CSD: bits 15..8.
    auto* csd = new QGroupBox(t("CSD 编程", "CSD programming"));
    auto* cf = new QFormLayout(csd);
    for (size_t i = 0; i < 6; ++i) {
        csd_[i] = new QComboBox;
        for (const char* item : kCsdRows[i].items) csd_[i]->addItem(QString::fromUtf8(item));
        cf->addRow(QString::fromUtf8(kCsdRows[i].label), csd_[i]);
        connect(csd_[i], &QComboBox::currentIndexChanged, this, &ConfigPage::csdEdited);
    }
    v->addWidget(csd);

    // Write-protect groups per area.
    auto* wp = new QGroupBox(t("写保护组", "Write Protect Groups"));
    auto* wg = new QGridLayout(wp);
    wg->addWidget(new QLabel(t("临时保护组 ( 例 0, 5, 7-9,...) :", "Temporary Protected Group(s) ( e.g. 0, 5, 7-9,...) :")), 0, 1);
    wg->addWidget(new QLabel(t("永久保护组 ( 例 1, 3, 11-20,...) :", "Permanent Protected Group(s) ( e.g. 1, 3, 11-20,...) :")), 0, 2);
    for (size_t i = 0; i < kWpAreas; ++i) {
        wg->addWidget(new QLabel(QString::fromUtf8(kWpNames[i])), 1 + int(i), 0);
        temp_[i] = new QLineEdit;
        perm_[i] = new QLineEdit;
        wg->addWidget(temp_[i], 1 + int(i), 1);
        wg->addWidget(perm_[i], 1 + int(i), 2);
        // Each keystroke in either column rewrites the group strings of all five areas; textEdited
        // fires only for user edits, not for the setText calls in refresh.
        connect(temp_[i], &QLineEdit::textEdited, this, &ConfigPage::groupsEdited);
        connect(perm_[i], &QLineEdit::textEdited, this, &ConfigPage::groupsEdited);
    }
    mapButton_ = new QPushButton(t("查看写保护组地址分布", "View Write Protect Groups Address Map"));
    wg->addWidget(mapButton_, 1 + int(kWpAreas), 0, 1, 3);
    map_ = new QPlainTextEdit;
    map_->setReadOnly(true);
    map_->setFont(QFont(QStringLiteral("Monospace")));
    map_->setMinimumHeight(120);
    wg->addWidget(map_, 2 + int(kWpAreas), 0, 1, 3);
    connect(mapButton_, &QPushButton::clicked, this, &ConfigPage::showAddressMap);
    v->addWidget(wp);

    // Passwords and the key: never shown.
    auto* sec = new QGroupBox(t("密码与 RPMB 认证密钥", "Password and RPMB Authentication Key"));
    auto* sf = new QFormLayout(sec);
    password_ = new QLineEdit;
    newPassword_ = new QLineEdit;
    // Both fields mask their text, and each edit recomputes the stored bytes of both passwords.
    for (QLineEdit* e : {password_, newPassword_}) {
        e->setEchoMode(QLineEdit::Password);
        connect(e, &QLineEdit::textEdited, this, &ConfigPage::passwordsEdited);
    }
    sf->addRow(t("器件中的密码 (ASCII) :", "Password In the Device (ASCII) :"), password_);
    sf->addRow(t("新密码 (ASCII，为空时清除密码) :", "New Password (ASCII, Reset Password when Blank) :"), newPassword_);
    sha1_ = new QCheckBox(t("使用 SHA-1 安全哈希算法", "Use SHA-1 Secure Hash Algorithm"));
    sf->addRow(QString(), sha1_);
    connect(sha1_, &QCheckBox::toggled, this, &ConfigPage::passwordsEdited);
    auto* keyRow = new QHBoxLayout;
    auto* load = new QPushButton(t("载入认证密钥...", "Load Authent.Key..."));
    keyLabel_ = new QLabel;
    keyRow->addWidget(load);
    keyRow->addWidget(keyLabel_, 1);
    sf->addRow(QStringLiteral("Authent.Key :"), keyRow);
    connect(load, &QPushButton::clicked, this, &ConfigPage::chooseKey);
    auto* warning = new QLabel(t("密码和密钥只用于本次运行，不写入日志；密钥文件以明文保存，请放在私人文件夹中。",
                                 "Passwords and the key are used for the run and never logged; a key file is stored "
                                 "in the clear: keep it in a private folder."));
    warning->setWordWrap(true);
    sf->addRow(warning);
    v->addWidget(sec);
    v->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(inner);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    // Fills the widgets from the settings once all of them exist.
    refresh();
}

void ConfigPage::refresh() {
    // The blockers stop setChecked and setCurrentIndex from firing partitionsEdited or the
    // ERASE_GROUP_DEF lambda, which would overwrite s_ with half-loaded values.
    const QSignalBlocker b0(fromFile_), b1(native_), b2(eraseGroupDef_);
    fromFile_->setChecked(s_.extCsdFromFile);
    for (size_t n = 0; n < 4; ++n) {
        const uint64_t b = s_.extCsd.partitions.gpBytes[n];
        // Sizes are shown in whole MiB, rounded down; a zero size shows as an empty field.
        gp_[n]->setText(b ? QString::number(b / MiB) : QString());
        gp_[n]->setEnabled(!s_.extCsdFromFile);
    }
    enh_->setText(s_.extCsd.partitions.enhBytes ? QString::number(s_.extCsd.partitions.enhBytes / MiB) : QString());
    enh_->setEnabled(!s_.extCsdFromFile);
    native_->setChecked(s_.extCsd.nativeSector);
    native_->setEnabled(!s_.extCsdFromFile);
    // Any nonzero stored value shows as item 1.
    eraseGroupDef_->setCurrentIndex(s_.eraseGroupDef ? 1 : 0);
    const CsdSelection& c = s_.csd;
    const uint8_t values[6] = {c.fileFormatGrp, c.copy, c.permWriteProtect, c.tmpWriteProtect, c.fileFormat, c.ecc};
    for (size_t i = 0; i < 6; ++i) {
        // Blocked so that csdEdited does not store a partly loaded selection.
        const QSignalBlocker b(csd_[i]);
        csd_[i]->setCurrentIndex(values[i]);
    }
    for (size_t i = 0; i < kWpAreas; ++i) {
        temp_[i]->setText(QString::fromStdString(s_.temporaryGroups[i]));
        perm_[i]->setText(QString::fromStdString(s_.permanentGroups[i]));
    }
    showKey();
}

void ConfigPage::partitionsEdited() {
    s_.extCsdFromFile = fromFile_->isChecked();
    PartitionPlan& p = s_.extCsd.partitions;
    // Text that is not a number, an empty field included, parses as 0, so that partition counts as
    // absent.
    for (size_t n = 0; n < 4; ++n) p.gpBytes[n] = gp_[n]->text().trimmed().toULongLong() * MiB;
    p.enhBytes = enh_->text().trimmed().toULongLong() * MiB;
    // Attribute bit 0 is set only when an enhanced size was given; present is true when any size
    // is nonzero.
    p.attributes = p.enhBytes ? 0x01 : 0x00;
    p.present = p.enhBytes || std::any_of(p.gpBytes.begin(), p.gpBytes.end(), [](uint64_t b) { return b != 0; });
    p.completed = true;  // a layout given here is always completed
    s_.extCsd.nativeSector = native_->isChecked();
    for (QLineEdit* e : gp_) e->setEnabled(!s_.extCsdFromFile);
    enh_->setEnabled(!s_.extCsdFromFile);
    native_->setEnabled(!s_.extCsdFromFile);
}

void ConfigPage::csdEdited() {
    CsdSelection& c = s_.csd;
    c.fileFormatGrp = uint8_t(csd_[0]->currentIndex());
    c.copy = uint8_t(csd_[1]->currentIndex());
    c.permWriteProtect = uint8_t(csd_[2]->currentIndex());
    c.tmpWriteProtect = uint8_t(csd_[3]->currentIndex());
    c.fileFormat = uint8_t(csd_[4]->currentIndex());
    c.ecc = uint8_t(csd_[5]->currentIndex());
}

void ConfigPage::groupsEdited() {
    for (size_t i = 0; i < kWpAreas; ++i) {
        s_.temporaryGroups[i] = temp_[i]->text().toStdString();
        s_.permanentGroups[i] = perm_[i]->text().toStdString();
    }
}

void ConfigPage::passwordsEdited() {
    // The SHA-1 checkbox also triggers this, so toggling it derives both stored passwords again
    // from the current text.
    const bool sha1 = sha1_->isChecked();
    s_.devicePassword = passwordBytes(password_->text().toStdString(), sha1);
    s_.newPassword = passwordBytes(newPassword_->text().toStdString(), sha1);
}

void ConfigPage::showAddressMap() {
    // Stores the current text first, so the map always reflects what the fields hold.
    groupsEdited();
    bool ok = true;
    const auto lines = writeProtectAddressList(s_.temporaryGroups, s_.permanentGroups, kDefaultGroupBytes, lang_, ok);
    QString text;
    // Each result line becomes one text line.
    for (const auto& l : lines) text += QString::fromStdString(l) + QLatin1Char('\n');
    map_->setPlainText(text);
}

// Returns an empty string on success and the reason otherwise. The size is checked before anything
// is read, so a file of any length other than 32 bytes is refused without touching s_.rpmbKey.
std::string ConfigPage::loadKeyFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return "Cannot read " + path;
    if (f.size() != 32)
        return "An Authentication Key file must hold exactly 32 bytes (this one holds " + std::to_string(f.size()) + ")";
    const QByteArray raw = f.readAll();
    const std::vector<uint8_t> bytes(raw.begin(), raw.end());
    std::string why;
    // rpmbKeyOf can still refuse the 32 bytes, and it then sets why.
    const auto key = rpmbKeyOf(bytes, why);
    if (!key) return why;
    s_.rpmbKey = key;
    showKey();
    return {};
}

void ConfigPage::chooseKey() {
    const QString file = QFileDialog::getOpenFileName(this, t("载入认证密钥", "Load Authent.Key"));
    if (file.isEmpty()) return;
    // A failure message replaces the key status in the label; on success loadKeyFile has already
    // refreshed it.
    if (const std::string why = loadKeyFile(file.toStdString()); !why.empty()) keyLabel_->setText(QString::fromStdString(why));
}

void ConfigPage::showKey() {
    // Only the fingerprint of a loaded key is shown, never its bytes.
    keyLabel_->setText(s_.rpmbKey ? t("已载入，指纹 ", "Loaded, fingerprint ") +
                                        QString::fromStdString(rpmbKeyFingerprint(*s_.rpmbKey))
                                  : t("未载入", "Not loaded"));
}

}  // namespace brenvo::emmc::ui
