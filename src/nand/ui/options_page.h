#pragma once
// The NAND options page: the operation options, the bit-flip permission,
// the custom parameters, files and partitions, the OTP area, the spare area
// in files, the bad-block mode and the user functions. Every change goes
// into the records at once.
#include <QWidget>
#include <vector>

#include "common/text.h"
#include "nand/geometry.h"
#include "nand/options.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace brenvo::nand::ui {

class PartitionGrid;

class OptionsPage : public QWidget {
    Q_OBJECT
public:
    OptionsPage(NandGeometry& geometry, NandOptions& options, QWidget* parent = nullptr);
    void setLanguage(int language);
    // The controls from the records (a new chip, a project, an identification).
    void refresh();
    PartitionGrid* grid() const { return grid_; }

    // The page's buttons without their file dialogs, for the window and tests.
    bool loadTableFrom(const QString& path);
    bool saveTableTo(const QString& path);
    void printGeometry();
    void calculateCrcs();
    void setBufferFolder(const QString& folder);

signals:
    // The records changed (the map's partitions and size follow).
    void changed();
    // Lines for the window's log.
    void lines(const QStringList& lines);
    // A message for the user (a refused value, a table saved or not).
    void message(const QString& text);
    // "NAND auto Identification": the window reads the chip's parameter page.
    void identifyRequested();
    // "Set Buffer Floder" chose a folder: later selections start from it.
    void bufferFileChosen(const QString& path);

private:
    struct Check {
        QCheckBox* box;
        bool NandOptions::*field;
        const Msg* caption;
    };
    struct Choice {
        QLabel* label;
        QComboBox* list;
        const Msg* caption;
    };
    QGroupBox* group(const Msg& caption);
    QGroupBox* longGroup(const Msg& caption, QLabel*& title);
    Choice choice(QWidget* parent, const Msg& caption, const QStringList& items, bool editable);
    QWidget* buildOperation();
    QWidget* buildBitFlip();
    QWidget* buildCustom();
    QWidget* buildFiles();
    QWidget* buildOtp();
    QWidget* buildSpare();
    QWidget* buildBadBlockMode();
    QWidget* buildUser();
    void customChanged(int which);
    void enableCustom();
    bool blockField(QLineEdit* edit, uint32_t& into);
    void chooseOtpFile();

    NandGeometry& g_;
    NandOptions& o_;
    int language_ = 1;
    uint32_t savedBitFlip_ = 0;
    bool filling_ = false;

    std::vector<std::pair<QGroupBox*, const Msg*>> groups_;
    std::vector<std::pair<QAbstractButton*, const Msg*>> captions_;
    std::vector<std::pair<QLabel*, const Msg*>> longTitles_;
    std::vector<Check> checks_;
    std::vector<Choice> choices_;
    QButtonGroup* speed_ = nullptr;
    QLabel* speedLabel_ = nullptr;
    QButtonGroup* bitFlip_ = nullptr;
    QCheckBox* custom_ = nullptr;
    enum CustomList { PageSize, SpareSize, PagesPerBlock, BlocksPerCe, CeCount, RbPins, Vcc, Bus, Pins, Package, Ecc,
                      VccTrim, VioTrim, CustomCount };
    QComboBox* lists_[CustomCount] = {};
    QLabel* deviceId_ = nullptr;
    QButtonGroup* access_ = nullptr;
    QLineEdit* bufferPath_ = nullptr;
    PartitionGrid* grid_ = nullptr;
    QPushButton* loadTable_ = nullptr;
    QPushButton* saveTable_ = nullptr;
    QCheckBox* memoryMap_ = nullptr;
    QGroupBox* otpGroup_ = nullptr;
    QLabel* otpPages_ = nullptr;
    QButtonGroup* spare_ = nullptr;
    QButtonGroup* mode_ = nullptr;
    QLineEdit* replaceStart_ = nullptr;
    QLineEdit* bbtPosition_ = nullptr;
    QCheckBox* userDll_ = nullptr;
    QComboBox* dllList_ = nullptr;
    QLabel* dllNote_ = nullptr;
};

}  // namespace brenvo::nand::ui
