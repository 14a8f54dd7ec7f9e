#pragma once
// "Set Auto Serials": edits a copy of the auto-serial settings, shows the
// next three values as they are typed, tries them on the buffers in memory
// (Test) and hands the copy back on Save once it passes the checks.
#include <QDialog>
#include <functional>

#include "buffers/buffer_set.h"
#include "serial/generate.h"
#include "serial/serial_settings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;

namespace brenvo::serial::ui {

class SerialSetupDialog : public QDialog {
    Q_OBJECT
public:
    // `settings` is the copy to start from; `buffers` the chip's buffers for
    // Test; `locked` says a protected project refuses Test and Save.
    SerialSetupDialog(const SerialSettings& settings, buffers::BufferSet& buffers, const std::string& chipName,
                      std::filesystem::path libraryFolder, int language, std::function<bool()> locked,
                      QWidget* parent = nullptr);

    const SerialSettings& settings() const { return s_; }
    // The code area in the 16-bit word view: the start field shows and takes
    // word addresses (the stored start stays a byte address).
    void setWordView(bool on);
    // The preview line as shown ("0001, 2, 3").
    QString previewText() const;

    // Test: the value written into the buffers in memory, highlighted;
    // false with a message when refused.
    bool test();
    // Save: true when the copy passes the checks (the dialog then closes).
    bool save();

signals:
    // Test wrote bytes: the view shows `area` at `start`.
    void tested(int area, uint32_t start);
    void refused(const QString& text);

private:
    void build();
    void load();        // settings -> controls
    void read();        // controls -> settings
    void refresh();     // enabling and preview
    void chooseRecord();
    void chooseLibrary(const QString& name);
    AreaSizes sizes() const;
    bool wordAddresses() const;
    void showStart();
    bool refuse(const Msg& m);

    SerialSettings s_;
    buffers::BufferSet& buffers_;
    std::string chipName_;
    std::filesystem::path libraryFolder_;
    int lang_;
    std::function<bool()> locked_;
    RandomWords random_;
    bool loading_ = false;
    bool wordView_ = false;

    QButtonGroup* algorithm_ = nullptr;
    QButtonGroup* area_ = nullptr;
    QLineEdit *start_ = nullptr, *value_ = nullptr, *record_ = nullptr;
    QSpinBox *length_ = nullptr, *step_ = nullptr;
    QRadioButton *binary_ = nullptr, *ascii_ = nullptr, *hex_ = nullptr, *dec_ = nullptr;
    QCheckBox *fromHigh_ = nullptr, *enabled_ = nullptr;
    QComboBox *timeFormat_ = nullptr, *library_ = nullptr;
    QListWidget* libraryLines_ = nullptr;
    QLabel* preview_ = nullptr;
};

}  // namespace brenvo::serial::ui
