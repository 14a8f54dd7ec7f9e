#pragma once
// The main frame: menus from the menu text table, the two toolbars, the
// status bar and the form view. Commands are routed by their menu command
// numbers.
#include <QMainWindow>
#include <map>

#include "app/app_core.h"
#include "app/main_view.h"
#include "engine/area_boxes.h"

class QActionGroup;
class QLabel;
class QListWidget;
class QMenu;
class QToolBar;

namespace brenvo::buffers {
struct LoadReport;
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
    // The window at the saved rectangle (or the default one when that is off
    // every screen).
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
    bool saveFileTo(const QString& path);
    // Successful Program runs since the chip was selected, as the operation dialog counts them.
    int successCounter() const { return successCounter_; }
    const engine::RememberedAreas& rememberedAreas() const { return remembered_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    QToolBar* buildToolbar(int resource, bool chinese);
    void buildStatusBar();
    void buildView();
    void applyToolbarLanguage();
    void notAvailable(int command);
    // Read, Program, Verify, Blank, Erase and Test: the view's gates, then
    // the operation dialog, modal.
    void startOperation(uint8_t operation);
    void programmersSettled();
    void showAbout();
    void startCalculator();
    void selectChip();
    void showRecentChips();
    void chooseRecentChip(int position);
    void chipShown();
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
    std::vector<QAction*> toolbarActions_;
    std::filesystem::path calculator_;
    bool persistOnClose_ = true;
    // Kept while the program runs and reset whenever a chip is selected.
    engine::RememberedAreas remembered_;
    int successCounter_ = 0;
};

}  // namespace brenvo::app::ui
