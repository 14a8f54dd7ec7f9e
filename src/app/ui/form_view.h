#pragma once
// The main view's form: chip and interface box, options, address range,
// buffer tabs with the hex list, the configuration-panel place, the log and
// the file boxes. It draws the current chip and the buffer set; the main
// window routes the commands.
#include <QWidget>
#include <map>

#include "app/app_core.h"
#include "buffers/buffer_set.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabBar;

namespace brenvo::buffers::ui {
class HexListView;
}

namespace brenvo::app::ui {

class FormView : public QWidget {
    Q_OBJECT
public:
    FormView(AppCore& core, buffers::BufferSet& buffers, QWidget* parent = nullptr);

    // Captions from the caption table and the fixed texts, in the current language.
    void relabel();
    // The current chip, its buffers, tabs and range as they are now.
    void showChip();
    void showChecksum();

    QListWidget* logList() const { return log_; }
    void logLine(const QString& text, Notice::Kind kind);
    buffers::ui::HexListView* hexList() const { return hex_; }
    QTabBar* tabs() const { return tabs_; }
    QPushButton* chipButton() const { return chipButton_; }
    QPushButton* recentButton() const { return recentButton_; }
    QLineEdit* startEdit() const { return start_; }
    QLineEdit* endEdit() const { return end_; }

signals:
    void command(int command);

private:
    QWidget* buildChipBox();
    QWidget* buildInterfaceBox();
    QWidget* buildOptionsBox();
    QWidget* buildRangeBox();
    QWidget* buildBufferArea();
    QWidget* buildLogArea();
    QWidget* buildFileBoxes();
    QCheckBox* check(int control, QWidget* parent);
    QString caption(int control) const;
    void showTabs();
    void tabChosen(int index);
    void showRange();
    void setWholeRange(bool whole);
    void setWordView(bool words);
    void saveLog();
    void chooseFile(QLineEdit* edit);

    AppCore& core_;
    buffers::BufferSet& buffers_;
    // Every control labelled from the caption table, by its control number.
    std::map<int, QWidget*> captioned_;

    QGroupBox* chipBox_ = nullptr;
    QPushButton* chipButton_ = nullptr;
    QPushButton* recentButton_ = nullptr;
    QLabel* typeText_ = nullptr;
    QLabel* sizeText_ = nullptr;
    QLabel* checksumText_ = nullptr;
    QLabel* timeText_ = nullptr;
    QRadioButton* zif_ = nullptr;
    QRadioButton* icsp_ = nullptr;
    QCheckBox* icspVcc_ = nullptr;
    QRadioButton* bits8_ = nullptr;
    QRadioButton* bits16_ = nullptr;
    QLabel* vccLabel_ = nullptr;
    QComboBox* vccLimit_ = nullptr;
    QRadioButton* whole_ = nullptr;
    QRadioButton* part_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* end_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    buffers::ui::HexListView* hex_ = nullptr;
    QLabel* pageText_ = nullptr;
    QListWidget* log_ = nullptr;
    QPushButton* clearLog_ = nullptr;
    QPushButton* saveLog_ = nullptr;
    QLineEdit* sourceFile_ = nullptr;
    QLineEdit* targetFile_ = nullptr;
    QLabel* protected_ = nullptr;
};

}  // namespace brenvo::app::ui
