#pragma once
// The main view's form: chip and interface box, options, address range,
// buffer tabs with the hex list, the configuration-panel place, the log and
// the file boxes. It draws the main view's model and hands every control
// event to it; the main window routes the commands.
#include <QWidget>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "app/app_core.h"
#include "app/main_view.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTabBar;

namespace brenvo::buffers {
class HexEditor;
}
namespace brenvo::buffers::ui {
class HexListView;
}
namespace brenvo::emmc::ui {
class ConfigPage;
class OptionsPage;
}

namespace brenvo::app::ui {

class FormView : public QWidget, public MainViewListener {
    Q_OBJECT
public:
    // The form listens to `view` for as long as it lives.
    FormView(AppCore& core, MainView& view, QWidget* parent = nullptr);
    ~FormView() override;

    // Captions from the caption table and the fixed texts, in the current language.
    void relabel();
    // Everything the model holds, as it is now.
    void showChip();
    // The open project as the chip-information box shows it (title already
    // "Project Name: NAME"); none restores the plain chip information.
    struct ProjectPanel {
        QString title;
        QString description;
        QString modified;
    };
    void setProjectPanel(std::optional<ProjectPanel> panel);
    void showChecksum();
    void saveLog();
    // Writes every log line to `path`; a failure goes to the log and a box.
    bool saveLogTo(const QString& path);

    QListWidget* logList() const { return log_; }
    void logLine(const QString& text, Notice::Kind kind);
    buffers::ui::HexListView* hexList() const { return hex_; }
    buffers::HexEditor& editor() const { return *editor_; }
    QLineEdit* sourceFile() const { return sourceFile_; }
    QLineEdit* targetFile() const { return targetFile_; }
    // The buffers changed as a whole (load, clear, fill): the list shows
    // them again, the edit history and the block are gone, the checksum is
    // recomputed and shown.
    void buffersReplaced();
    QTabBar* tabs() const { return tabs_; }
    // The eMMC options page while it is made (it is shown on the Options tab).
    QWidget* emmcOptionsPage() const;
    // The eMMC configuration page (beside the options, on the Options tab).
    QWidget* emmcConfigPage() const;
    QPushButton* chipButton() const { return chipButton_; }
    QPushButton* recentButton() const { return recentButton_; }
    QLineEdit* startEdit() const { return start_; }
    QLineEdit* endEdit() const { return end_; }

signals:
    void command(int command);
    // A chip was applied to the model and is shown (the menus follow it).
    void chipShown();
    void checksumShown();
    void tabShown();
    // A text the model wants seen: into the log, and in a box.
    void notice(const QString& text, brenvo::app::Notice::Kind kind);
    // A passing status-line text; empty restores the line.
    void status(const QString& text);
    // "Select File" beside Source File chose a file to load.
    void loadRequested(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the model tells.
    void chipApplied() override;
    void controlsChanged() override;
    void rangeChanged() override;
    void checksumChanged() override;
    void tabChanged() override;
    void listReload() override;
    void optionPanelChanged() override;
    void scrollList(int lines) override;
    void message(const std::string& text) override;
    void configPanelRefresh() override;

    QWidget* buildChipBox();
    QWidget* buildInterfaceBox();
    QWidget* buildOptionsBox();
    QWidget* buildOptionPanel();
    QWidget* buildRangeBox();
    QWidget* buildBufferArea();
    QWidget* buildLogArea();
    QWidget* buildFileBoxes();
    QCheckBox* check(int control, QWidget* parent, Toggle ControlState::*toggle);
    QComboBox* choice(QGridLayout* grid, int row, const char* name, void (MainView::*choose)(int));
    QString caption(int control) const;
    void showControls();
    void showOptionPanel();
    void fitControls();
    void showTabs();
    void showCurrentTab();
    QWidget* emmcPage();
    void dropEmmcPage();
    void tabChosen(int index);
    void showRange();
    // A protected project greys what would change its buffers or options.
    void showProtection();
    void checked(int control, bool on);
    void rangeMessage(const RangeCheck& check);
    void chooseSourceFile();
    void chooseTargetFile();
    QString chooserStart(QLineEdit* edit) const;

    AppCore& core_;
    MainView& view_;
    // Every control labelled from the caption table, by its control number.
    std::map<int, QWidget*> captioned_;
    // Every button the model's control state drives.
    std::vector<std::pair<QAbstractButton*, Toggle ControlState::*>> toggles_;

    QWidget* controls_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QSplitter* columns_ = nullptr;
    bool columnsSized_ = false;
    QGroupBox* chipBox_ = nullptr;
    QPushButton* chipButton_ = nullptr;
    QPushButton* recentButton_ = nullptr;
    QLabel* typeText_ = nullptr;
    QLabel* sizeText_ = nullptr;
    QLabel* checksumText_ = nullptr;
    QLabel* timeText_ = nullptr;
    QGroupBox* infoBox_ = nullptr;
    QLabel* sizeCaption_ = nullptr;
    std::optional<ProjectPanel> project_;
    QRadioButton* zif_ = nullptr;
    QRadioButton* icsp_ = nullptr;
    QCheckBox* icspVcc_ = nullptr;
    QRadioButton* bits8_ = nullptr;
    QRadioButton* bits16_ = nullptr;
    QLabel* vccLabel_ = nullptr;
    QComboBox* vccLimit_ = nullptr;
    QWidget* optionPanel_ = nullptr;
    // The option panel's lists: label and box, shown when the model has the list.
    struct PanelList {
        std::optional<ChoiceList> OptionPanel::*list;
        QLabel* label;
        QComboBox* box;
    };
    std::vector<PanelList> panelLists_;
    QLabel* slaveLabel_ = nullptr;
    QLineEdit* slaveAddress_ = nullptr;
    QPushButton* analyse_ = nullptr;  // the eMMC / SD analysis (8924)
    QLabel* hint_ = nullptr;
    QRadioButton* whole_ = nullptr;
    QRadioButton* part_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* end_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    buffers::ui::HexListView* hex_ = nullptr;
    std::unique_ptr<buffers::HexEditor> editor_;
    QLabel* pageText_ = nullptr;
    QWidget* configPage_ = nullptr;  // the configuration panel
    emmc::ui::OptionsPage* emmcPage_ = nullptr;
    emmc::ui::ConfigPage* emmcConfig_ = nullptr;
    QTabWidget* emmcHolder_ = nullptr;  // the options and the configuration page
    QListWidget* log_ = nullptr;
    QPushButton* clearLog_ = nullptr;
    QPushButton* saveLog_ = nullptr;
    QLineEdit* sourceFile_ = nullptr;
    QLineEdit* targetFile_ = nullptr;
    QLabel* protected_ = nullptr;
};

}  // namespace brenvo::app::ui
