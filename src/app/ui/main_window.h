#pragma once
// The main frame: menus from the menu text table, the two toolbars, the
// status bar and the form view. Commands are routed by their menu command
// numbers.
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <map>

#include "app/app_core.h"
#include "app/main_view.h"
#include "engine/area_boxes.h"
#include "engine/setup.h"

class QActionGroup;
class QLabel;
class QListWidget;
class QMenu;
class QToolBar;

namespace brenvo::buffers {
struct LoadReport;
}
namespace brenvo::project::ui {
class ProjectController;
}
namespace brenvo::nand::ui {
class NandController;
}

namespace brenvo::app::ui {

class FormView;

inline constexpr int kChineseToolbar = 128;
inline constexpr int kEnglishToolbar = 174;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The window owns the main view's model and attaches it to `core` for
    // its lifetime: every chip applied through `core` is drawn by the form.
    MainWindow(AppCore& core, std::unique_ptr<MainView> view, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Menu and caption texts in the current language and for the current chip.
    void relabel();
    void switchLanguage(int language);
    // The window at the saved rectangle, moved and shrunk onto the screen it
    // mostly lies on; the first window (no rectangle saved) centred on the
    // primary screen at the default size or less.
    void placeAtSavedRect();
    // A second start asked for us: normal placement, on top, focused.
    void bringToFront();
    // When false (screenshots, tests) closing writes no settings.
    void setPersistOnClose(bool persist) { persistOnClose_ = persist; }
    // Start-up notices into the log; `boxes` also shows the catalogue's error in a box.
    void showNotices(bool boxes);
    void showChip();
    // What applying the last chip gave, into the log (a buffer error), and
    // the Test operation for static RAMs the user has just chosen.
    void reportApply(bool userChoice = false);
    // Menu and toolbar commands enabled by the model's rules.
    void updateCommands();
    void blinkUpgradeLabel();
    void setInterfaceText(const QString& text);
    void refreshChecksum();
    // A warning box that does not block: start-up and workers go on.
    void warn(const std::string& text);

    // How the window asks a yes/no question (a message box unless set; tests
    // answer here).
    using Confirm = std::function<bool(const QString& question)>;
    void setConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
    bool confirm(const QString& question);
    // The buffers hold edits that were not saved since the last load, save or read.
    bool modified() const { return modified_; }
    // The data files loaded or saved, newest first (File > Recent Files).
    const QStringList& recentFiles() const { return recentFiles_; }
    QMenu* recentFilesMenu() const { return recentMenu_; }
    // Edit > Undo and Redo.
    QAction* undoAction() const { return undoAction_; }
    QAction* redoAction() const { return redoAction_; }

    // For tests and the command routing.
    QAction* commandAction(int command) const;
    QMenu* topMenu(int position) const;
    QToolBar* toolbar(int resource) const;
    QListWidget* logList() const;
    FormView* form() const { return form_; }
    MainView& view() const { return *view_; }
    const buffers::BufferSet& buffers() const { return view_->buffers(); }
    void logLine(const QString& text, Notice::Kind kind = Notice::Kind::Normal);
    void runCommand(int command);
    // File > Load File and Save without their file dialogs: the file box
    // and the remembered path follow, errors go to the log and a box.
    bool loadFileFrom(const QString& path);
    // Project > Open without its file dialog: the project's own chip is
    // chosen first when another one is current.
    bool openProjectFrom(const QString& path);
    bool saveFileTo(const QString& path);
    // A NAND project without its file dialogs: the files it names are shown
    // and used only after a yes.
    bool openNandProject(const QString& path);
    // An eMMC project (main_window_emmc.cpp): its chip, options, file names
    // and registers; its folder becomes the data folder.
    bool openEmmcProject(const QString& path);
    bool saveNandProjectTo(const QString& path);
    // Successful Program runs since the chip was selected, as the operation dialog counts them.
    int successCounter() const { return successCounter_; }
    const engine::RememberedAreas& rememberedAreas() const { return remembered_; }
    // The NAND side (records, map, options page); null when NAND is not built.
    nand::ui::NandController* nand() const { return nand_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // A data file dropped on the window loads as File > Load would.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void buildEditMenu();
    void buildRecentFiles();
    void showRecentFiles();
    void rememberFile(const QString& path);
    // Window-wide keys for the commands, and the tooltips.
    void setShortcuts();
    void setTooltips();
    // Commands whose feature is not built are not shown.
    void hideUnbuilt();
    void showUserGuide();
    void openDownloadPage();
    void clearLog();
    // The title: the data file's name, a mark for unsaved edits, the program.
    void showTitle();
    void setModified(bool modified);
    // Asks before unsaved edits are replaced; true to go on.
    bool discardEdits(const QString& question);
    // The hint for a command that needs a chip, when none is selected.
    bool needChip();
    QToolBar* buildToolbar(int resource, bool chinese);
    void buildStatusBar();
    void buildView();
    void applyToolbarLanguage();
    void notAvailable(int command);
    // Read, Program, Verify, Blank, Erase and Test: the view's gates, then
    // the operation dialog, modal.
    void startOperation(uint8_t operation);
    void programmersSettled();
    // NAND chips (main_window_nand.cpp): the panel beside the view, the
    // records rebuilt on selection, the run set-up, and images loaded into
    // and saved from the buffer file.
    void buildNandPanel();
    void nandChipShown();
    bool nandActive() const;
    void nandIdentify();
    // Block `block` of the NAND image file into the hex view.
    void nandShowBlock(uint32_t block);
    void nandRelabel();
    std::function<void(engine::OperationSetup&)> nandPrepare();
    void nandRunFinished(engine::OperationCode op);
    bool loadNandImage(const QString& path);
    bool saveNandImage(const QString& path);
    // NAND projects: Open, Save and Save As on a NAND chip; true when the
    // command was taken.
    bool nandProjectCommand(int command);
    bool nandProjectFile(const QString& path) const;
    void showAbout();
    void startCalculator();
    void selectChip();
    // Device > Read ID, and Select IC > Auto Search 25 Flash.
    void readChipId();
    void analyseDevice();  // main_window_emmc.cpp
    bool emmcProjectCommand(int command);
    void autoSearchFlash();
    // Device > LOGIC TEST: the logic IC tester.
    void logicTester();
    // The programmer commands of main_window_programmers.cpp: programming on
    // every programmer at once, the firmware refresh and the self-check.
    void multiProgramming();
    void firmwareRefresh();
    void selfCheck();
    // The firmware gate's question or refusal; true when the command may go on.
    bool passFirmwareGate(const StartDecision& d);
    void showRecentChips();
    void chooseRecentChip(int position);
    void chipShown();
    // The auto-serial settings (32807) and the user chips (32858).
    void serialSettings();
    void addUserChip();
    uint32_t catalogueMask() const;
    void loadFile();
    void saveFile();
    void saveBlock();
    // After a load or save: the view, the file box, the remembered path and the log.
    void fileLoaded(const QString& path, const buffers::LoadReport& report);
    void fileSaved(const QString& path);
    void fileFailed(const QString& text);
    // Buffer commands are refused under a protected project (with the note).
    bool refusedWhileProtected();
    QString fileFilter() const;
    QString startFolder() const;

    AppCore& core_;
    std::map<int, QAction*> actions_;
    std::map<int, QMenu*> menus_;
    QActionGroup* languageGroup_ = nullptr;
    QToolBar* toolbar128_ = nullptr;
    QToolBar* toolbar174_ = nullptr;
    QLabel* checksumPane_ = nullptr;
    QLabel* interfaceLabel_ = nullptr;
    QLabel* upgradeLabel_ = nullptr;
    std::unique_ptr<MainView> view_;
    FormView* form_ = nullptr;
    project::ui::ProjectController* project_ = nullptr;
    std::vector<QAction*> toolbarActions_;
    std::filesystem::path calculator_;
    bool persistOnClose_ = true;
    Confirm confirm_;
    bool modified_ = false;
    QString document_;  // the data file the buffers were last loaded from or saved to
    QStringList recentFiles_;
    QMenu* recentMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QAction* undoAction_ = nullptr;
    QAction* redoAction_ = nullptr;
    // Kept while the program runs and reset whenever a chip is selected.
    engine::RememberedAreas remembered_;
    int successCounter_ = 0;
    nand::ui::NandController* nand_ = nullptr;
    class QDockWidget* nandDock_ = nullptr;
    QString nandProjectPath_;  // the NAND project last opened or saved
};

}  // namespace brenvo::app::ui
