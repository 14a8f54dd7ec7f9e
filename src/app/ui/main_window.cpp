/*
 * Main window of the programmer application. It builds the menus from the core's menu table, fixed
 * items and the language list, then two toolbars, one for language 0 and one for the others, the
 * status bar and the central FormView. Menu, toolbar, key and form commands mostly meet in
 * runCommand, which picks a handler through routeOf. The window also keeps the document state that
 * the title shows: document_ and modified_, which loads, saves, reads and clears update. It stores
 * a recent-file list in the user folder. AppCore supplies settings, language, catalogue and
 * programmers, and the view object holds the chip and its buffers. The constructor's order
 * matters, because later steps look up actions, menus and form_ made by earlier ones.
 */
#include "app/ui/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QSaveFile>
#include <QTextBrowser>
#include <QUrl>
#include <QLineEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/app_version.h"
#include "app/helper_programs.h"
#include "app/status_texts.h"
#include "app/ui/about_dialog.h"
#include "app/ui/form_view.h"
#include "app/ui/toolbar_icons.h"
#include "app/ui/tooltips.h"
#include "app/ui/window_reporter.h"
#include "app/view_texts.h"
#include "app/virtual_chip.h"
#include "buffers/file_load.h"
#include "buffers/file_save.h"
#include "buffers/hex_editor.h"
#include "buffers/ui/file_checks.h"
#include "buffers/ui/hex_list_view.h"
#include "buffers/ui/load_dialog.h"
#include "buffers/ui/save_dialog.h"
#include "catalog/selection.h"
#include "catalog/ui/recent_chip_menu.h"
#include "catalog/ui/select_device_dialog.h"
#include "common/paths.h"
#include "common/text.h"
#include "engine/ui/operation_dialog.h"
#include "project/emmc_project.h"
#include "project/project_file.h"
#include "project/texts.h"
#include "project/ui/project_controller.h"
#include "vprog/virtual_pool.h"

namespace brenvo::app::ui {

namespace {

// Command numbers that runCommand handles itself before any route lookup. hideUnbuilt always keeps
// them visible, except that the calculator is hidden when none was found.
constexpr int kExit = 57665, kAbout = 57664, kCalculator = 32772;
// Position of the language menu among the top-level menus. buildMenus creates this menu itself and
// appends any language the table lacks.
constexpr int kLanguageMenu = 6;
// Each Msg carries the texts for the languages. pick(language) chooses one at run time, and
// buildMenus uses .en directly until relabel sets the real language.
constexpr Msg kLanguageTitle{"语言(&L)", "Language(&L)"};
constexpr Msg kNotAvailable{"尚未提供：", "Not available yet: "};
constexpr Msg kTestLater{"此芯片由逻辑测试处理，逻辑测试将在以后提供。",
                         "This chip is handled by the logic IC test, which arrives later."};
constexpr Msg kTestFromMenu{"此芯片用 器件 > 测试 进行存储器测试。",
                            "This chip is checked with the memory test: Device > Testing."};
constexpr Msg kUpgrade{"有新版本可用", "Upgrade is avaliable"};
constexpr Msg kCalculatorFailed{"无法启动计算器：", "The calculator could not be started: "};
constexpr Msg kEditTitle{"编辑(&E)", "Edit(&E)"};
constexpr Msg kUndo{"撤销(&U)", "Undo(&U)"};
constexpr Msg kRedo{"重做(&R)", "Redo(&R)"};
constexpr Msg kRecentFilesTitle{"最近的文件(&I)", "Recent Files(&I)"};
constexpr Msg kNoRecentFiles{"（无）", "(none)"};
constexpr Msg kSelectChipFirst{"请先选择芯片", "Select a chip first"};
constexpr Msg kUnsavedClear{"缓冲区有未保存的修改。仍然清空吗？",
                            "The buffers hold changes that were not saved. Clear them anyway?"};
constexpr Msg kUnsavedRead{"缓冲区有未保存的修改，读取芯片会替换它们。仍然读取吗？",
                           "The buffers hold changes that were not saved; reading the chip replaces them. Read anyway?"};
constexpr Msg kNoFile{"（无文件）", "(no file)"};
constexpr Msg kGuideTitle{"使用说明", "User Guide"};
constexpr Msg kGuideMissing{"找不到使用说明：", "The user guide is missing: "};
constexpr Msg kOpenFailed{"无法打开：", "Could not open: "};
constexpr Msg kRecentNotSaved{"最近文件列表无法保存：", "The recent-file list could not be saved: "};
// The upgrade label blinks kBlinks times at kBlinkMs per half-cycle, so 10 toggles make about five
// seconds before it stays shown.
constexpr int kBlinks = 5;
constexpr int kBlinkMs = 500;

// Both overloads turn text into QString as UTF-8, which is how the Msg literals and the
// std::string texts are written.
QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

// The user guide in the program folder; the download page address and the
// recent data files in the user folder.
constexpr const char* kGuideFile = "user-guide.md";
// Used only for language 0, and only when the file exists in the program folder.
constexpr const char* kChineseGuideFile = "user-guide.zh.md";
// Holds a single address line, read by downloadPage. When the file is missing or invalid, the
// Download Page command stays hidden.
constexpr const char* kDownloadPageFile = "DownloadPage.url";
// One absolute path per line, newest first, read by buildRecentFiles and rewritten by
// rememberFile.
constexpr const char* kRecentFilesFile = "RecentFiles.txt";
// Applies both when the list is read from disk and when a file is remembered, so the list never
// exceeds eight entries.
constexpr int kRecentFilesMax = 8;
// Room left around the window for its frame and title bar, which are not
// known before the window is shown.
constexpr QMargins kFrameAllowance(8, 32, 8, 8);

// The window-wide keys of the commands. Those of the hex list work wherever
// the focus is, except that a text box keeps its own copy and paste.
struct CommandKey {
    // Command number as used for the keys of actions_. An entry whose command has no action gets
    // no key.
    uint32_t command;
    // The key combination given to that action by setShortcuts.
    QKeyCombination key;
};
// The last entry's number equals kExit, so Ctrl+Q closes the window through runCommand.
// Ctrl+Shift+V (Verify) sits beside Ctrl+V (Paste) without a clash because the modifiers differ.
const CommandKey kCommandKeys[] = {
    {cmd::LoadFile, Qt::CTRL | Qt::Key_O},         {cmd::SaveFile, Qt::CTRL | Qt::Key_S},
    {cmd::Copy, Qt::CTRL | Qt::Key_C},             {cmd::Paste, Qt::CTRL | Qt::Key_V},
    {cmd::DefineBlock, Qt::CTRL | Qt::Key_B},      {cmd::Find, Qt::CTRL | Qt::Key_F},
    {cmd::FindNext, QKeyCombination(Qt::Key_F3)},  {cmd::GoTo, Qt::CTRL | Qt::Key_G},
    {cmd::SelectChip, Qt::CTRL | Qt::Key_I},       {cmd::Read, Qt::CTRL | Qt::Key_R},
    {cmd::Program, Qt::CTRL | Qt::Key_P},          {cmd::Verify, Qt::CTRL | Qt::SHIFT | Qt::Key_V},
    {cmd::Erase, Qt::CTRL | Qt::SHIFT | Qt::Key_E}, {cmd::BlankCheck, Qt::CTRL | Qt::SHIFT | Qt::Key_B},
    {cmd::Testing, Qt::CTRL | Qt::Key_T},          {cmd::UserGuide, QKeyCombination(Qt::Key_F1)},
    {57665, Qt::CTRL | Qt::Key_Q},
};

// The handlers this window runs; commands of the others are not shown.
bool built(Handler h) {
    // Any handler not listed falls to the default and returns false, so hideUnbuilt hides every
    // menu item and toolbar button routed to it.
    switch (h) {
        case Handler::StartOperation:
        case Handler::ReadId:
        case Handler::AnalyseDevice:
        case Handler::SerialFlashDetect:
        case Handler::SelectChip:
        case Handler::RecentPopup:
        case Handler::RecentItem:
        case Handler::ClearLog:
        case Handler::SaveLog:
        case Handler::LoadFile:
        case Handler::SaveFile:
        case Handler::Copy:
        case Handler::Paste:
        case Handler::DefineBlock:
        case Handler::Find:
        case Handler::FindNext:
        case Handler::GoTo:
        case Handler::FillSwap:
        case Handler::BlockSave:
        case Handler::ClearCurrent:
        case Handler::ClearAll:
        case Handler::OpenProject:
        case Handler::SaveProject:
        case Handler::SaveProjectAs:
        case Handler::CloseProject:
        case Handler::ProjectAttributes:
        case Handler::ChangePassword:
        case Handler::AutoSerialSettings:
        case Handler::AddUserChip:
        case Handler::UserGuide:
        case Handler::DownloadPage:
        case Handler::LogicTester:
        case Handler::MultiProgramming:
        case Handler::FirmwareRefresh:
        case Handler::SelfCheck:
        case Handler::NandBadBlockCheck:
        case Handler::Language: return true;
        default: return false;
    }
}

// The handlers that work on the selected chip or its buffers.
bool needsChip(Handler h) {
    // updateCommands disables these commands while no chip is selected. The handlers also call
    // needChip themselves, because keys and form signals can reach them too.
    switch (h) {
        case Handler::StartOperation:
        case Handler::NandBadBlockCheck:
        case Handler::ReadId:
        case Handler::AnalyseDevice:
        case Handler::LoadFile:
        case Handler::SaveFile:
        case Handler::BlockSave:
        case Handler::Copy:
        case Handler::Paste:
        case Handler::DefineBlock:
        case Handler::Find:
        case Handler::FindNext:
        case Handler::GoTo:
        case Handler::FillSwap:
        case Handler::ClearCurrent:
        case Handler::ClearAll: return true;
        default: return false;
    }
}

// The download page address kept in the user folder: one http(s) address.
QUrl downloadPage() {
    // The file lives in the user folder, not the program folder, so each user can carry their own
    // address.
    QFile f(QString::fromStdString((userFolder() / kDownloadPageFile).string()));
    // An unreadable or missing file yields an empty QUrl, which hideUnbuilt and openDownloadPage
    // treat as no page.
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Only the first line counts, read up to 2048 bytes and trimmed of its newline and spaces.
    // StrictMode makes a malformed address invalid instead of repairing it.
    const QUrl url(QString::fromUtf8(f.readLine(2048)).trimmed(), QUrl::StrictMode);
    // Any scheme other than http or https also gives an empty URL, so the desktop is never asked
    // to open a local file or another handler.
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) ? url
                                                                                                           : QUrl();
}

// Passed to saveOnExit together with the window rectangle when the window closes.
int monitorCount() { return int(QGuiApplication::screens().size()); }

// Fixed-pitch text of the status bar.
QFont statusFont() {
    // Pixel size 16 is fixed. The label widths in buildStatusBar are scaled by logical DPI, but
    // this font is not.
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(16);
    return f;
}

}  // namespace

// Builds the whole window. Each step relies on the ones before it, as the comments below note.
MainWindow::MainWindow(AppCore& core, std::unique_ptr<MainView> view, QWidget* parent)
    : QMainWindow(parent), core_(core), view_(std::move(view)) {
    // The core reports to this view from now on. The destructor detaches it again if the core
    // still holds it.
    core_.attachView(view_.get());
    // The eMMC data folder the user chose last time.
    view_->emmcFiles().folder = core_.settings().other().emmcDataFolder;
    // The view calls this later, whenever it needs to know whether the core's auto-serial setting
    // is ready.
    view_->setAutoSerialReady([this] { return core_.serialReady(); });
    setWindowTitle(kWindowTitle);
    setAcceptDrops(true);
    // confirm() asks through this function. Yes gives true; No, or closing the box, gives false.
    confirm_ = [this](const QString& question) {
        return QMessageBox::question(this, QString::fromLatin1(kWindowTitle), question,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // An empty path means no calculator was found. buildMenus and hideUnbuilt then hide its item.
    calculator_ = findCalculator();
    buildMenus();
    // Both toolbars are built up front. applyToolbarLanguage shows only the one matching the
    // current language.
    toolbar128_ = buildToolbar(kChineseToolbar, true);
    toolbar174_ = buildToolbar(kEnglishToolbar, false);
    toolbar174_->hide();
    buildStatusBar();
    buildView();
    // Created after buildView because its changed signal redraws through form_.
    project_ = new project::ui::ProjectController(core_, *view_, this);
    connect(project_, &project::ui::ProjectController::changed, this, [this] {
        const project::ProjectSession& s = project_->session();
        // An open project fills the form's project panel with its title, description and modified
        // text; std::nullopt removes the panel.
        if (s.open())
            form_->setProjectPanel(FormView::ProjectPanel{project_->panelTitle(), qs(s.header().description),
                                                          qs(s.header().modified)});
        else
            form_->setProjectPanel(std::nullopt);
        // A project open or close may have replaced the buffers, so the list, checksum, title and
        // enabling are all refreshed.
        form_->buffersReplaced();
        refreshChecksum();
        showTitle();
        updateCommands();
    });
    // Project files go into the same recent-file list as data files.
    connect(project_, &project::ui::ProjectController::fileUsed, this, &MainWindow::rememberFile);
    connect(project_, &project::ui::ProjectController::message, this,
            [this](const QString& text, bool error) { logLine(text, error ? Notice::Kind::Error : Notice::Kind::Normal); });
    // Needs the top-level menus from buildMenus, for its place beside menu 1, and form_'s hex
    // list.
    buildEditMenu();
    // Needs the File menu (position 0) and the Exit action to place the submenu.
    buildRecentFiles();
    // Runs after every action exists: an entry whose command has no action yet would get no key.
    setShortcuts();
    // Runs last among the builders, because it checks toolbar buttons and leaves a menu hidden
    // when none of its items are visible.
    hideUnbuilt();
    applyToolbarLanguage();
}

// Tears down in a fixed order so that nothing outlives what it depends on.
MainWindow::~MainWindow() {
    // The form listens to the view and draws its buffers: it must go while the
    // view still exists, not later with the other child widgets.
    delete form_;
    // Nulled so that any call reaching updateCommands during the rest of teardown skips the form.
    form_ = nullptr;
    // Detaches only when the core still points at this window's view, leaving any later view
    // attached alone.
    if (core_.view() == view_.get()) core_.attachView(nullptr);
}

// ---- building ---------------------------------------------------------

void MainWindow::buildMenus() {
    // Actions are keyed by command number in actions_. Top-level menus are keyed by their position
    // in menus_.
    const MenuTable& table = core_.menuTable();
    // Each submenu collects its items by position first: gaps in the
    // numbering become separators.
    std::map<int, std::map<int, QAction*>> items;
    // Creates an action that runs its command through runCommand, stores it under its command in
    // actions_, and files it under its menu and position for the layout loop below.
    auto makeAction = [&](int top, int sub, int command, const QString& text) {
        auto* a = new QAction(text, this);
        a->setData(command);
        // command is captured by value, so each action keeps its own number after the loop.
        connect(a, &QAction::triggered, this, [this, command] { runCommand(command); });
        actions_[command] = a;
        items[top][sub] = a;
        return a;
    };
    for (const MenuRow& row : table) {
        if (row.kind == MenuKind::TopLevel) {
            // text[1] is only a first label. relabel replaces it with the text for the current
            // language.
            menus_[row.topPosition] = new QMenu(qs(row.text[1]), this);
            continue;
        }
        // Language items take the language list's own text (each language names itself), not the
        // table's.
        const LanguageInfo* lang = languageByCommand(row.command);
        makeAction(row.topPosition, row.subPosition, row.command, lang ? qs(lang->menuText) : qs(row.text[1]));
    }
    // Fixed items get their English text here. relabel later sets their label where the core's
    // menu labels cover them.
    for (const auto& f : fixedMenuItems()) makeAction(f.topPosition, f.subPosition, f.command, qs(f.en));
    // Languages beyond the table's rows keep the texts of the language list.
    int next = 0;
    // next becomes one past the highest position of the table's language items. Items at 0, 1 and
    // 2 give next = 3; with none, next stays 0.
    for (const auto& row : table)
        if (row.topPosition == kLanguageMenu && row.kind == MenuKind::Item) next = std::max(next, row.subPosition + 1);
    for (const auto& l : languages())
        if (!actions_.count(l.command)) makeAction(kLanguageMenu, next++, l.command, qs(l.menuText));
    // Created after the table loop, so it replaces any top-level menu the table put at this
    // position.
    menus_[kLanguageMenu] = new QMenu(qs(kLanguageTitle.en), this);

    // Exclusive, so checking the current language in relabel unchecks the others.
    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
    for (const auto& l : languages()) {
        // at() cannot miss here: the loop above gave every language an action.
        QAction* a = actions_.at(l.command);
        a->setCheckable(true);
        languageGroup_->addAction(a);
    }

    // Items are laid out in sub-position order. A jump, such as 0, 1, 3, puts a separator before
    // 3, and a first item at 2 gets a separator above it.
    for (auto& [top, menu] : menus_) {
        int expected = 0;
        for (auto& [sub, action] : items[top]) {
            if (sub != expected) menu->addSeparator();
            menu->addAction(action);
            expected = sub + 1;
        }
        menuBar()->addMenu(menu);
        // The enabling rules are asked each time a menu opens.
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::updateCommands);
    }
    // hideUnbuilt hides it again, since it first hides by route and the calculator has none.
    if (calculator_.empty()) actions_.at(kCalculator)->setVisible(false);
}

// The Edit menu is built outside the menu table, so its texts come from the Msg constants and are
// set in relabel.
void MainWindow::buildEditMenu() {
    // Undo and redo of the hex list's edits, between File and Select IC.
    editMenu_ = new QMenu(this);
    editMenu_->setObjectName(QStringLiteral("editMenu"));
    // The lambdas read form_ when triggered, so the menu can be built before the actions are first
    // used.
    undoAction_ = editMenu_->addAction(QString(), this, [this] { form_->hexList()->undo(); });
    redoAction_ = editMenu_->addAction(QString(), this, [this] { form_->hexList()->redo(); });
    undoAction_->setShortcut(QKeySequence::Undo);
    // Redo answers to both Ctrl+Y and Ctrl+Shift+Z.
    redoAction_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    // Inserted in front of menu 1, which places it right after the File menu. When there is no
    // menu 1, the null position leaves it to insertMenu's default placement.
    QMenu* after = menus_.count(1) ? menus_.at(1) : nullptr;
    menuBar()->insertMenu(after ? after->menuAction() : nullptr, editMenu_);
    connect(editMenu_, &QMenu::aboutToShow, this, &MainWindow::updateCommands);
    // The window holds the keys now: the list's own would make them ambiguous.
    form_->hexList()->setOwnShortcuts(false);
}

void MainWindow::setShortcuts() {
    // commandAction returns null for a command that has no action, so such a key is skipped.
    for (const CommandKey& k : kCommandKeys)
        if (QAction* a = commandAction(int(k.command))) a->setShortcut(QKeySequence(k.key));
}

void MainWindow::setTooltips() {
    // Tooltips follow the language, so relabel calls this after each switch.
    const int lang = core_.language();
    // tooltipOf looks up the explanation by the action's command number. An action without one
    // keeps its current tooltip.
    auto tip = [lang](QAction* a) {
        if (const Msg* m = tooltipOf(a->data().toInt())) a->setToolTip(qs(m->pick(lang)));
    };
    for (auto& [command, action] : actions_) tip(action);
    // A toolbar tip gains the key of the menu action with the same command, for example "...
    // (Ctrl+O)", written in the platform's own key names.
    for (QAction* a : toolbarActions_) {
        tip(a);
        // The toolbar shows its key beside the explanation.
        if (QAction* menu = commandAction(a->data().toInt()); menu && !menu->shortcut().isEmpty())
            a->setToolTip(a->toolTip() + QStringLiteral(" (") + menu->shortcut().toString(QKeySequence::NativeText) +
                          QLatin1Char(')'));
    }
    // QMenu hides its items' tooltips unless told otherwise.
    for (auto& [top, menu] : menus_) menu->setToolTipsVisible(true);
}

void MainWindow::hideUnbuilt() {
    auto shown = [this](int command) {
        // These three have no route, so they are judged here. Every other command needs a route
        // whose handler this window runs.
        if (command == kExit || command == kAbout || command == kCalculator) return true;
        const std::optional<Route> route = routeOf(uint32_t(command));
        if (!route || !built(route->handler)) return false;
        // The download page item shows only while a valid address file exists, read at this
        // moment.
        if (route->handler == Handler::DownloadPage) return !downloadPage().isEmpty();
        return true;
    };
    // This only hides. Nothing here makes a hidden action visible again.
    for (auto& [command, action] : actions_)
        if (!shown(command)) action->setVisible(false);
    for (QAction* a : toolbarActions_)
        if (!shown(a->data().toInt())) a->setVisible(false);
    // Repeated because the route test above would otherwise keep it shown.
    if (calculator_.empty()) actions_.at(kCalculator)->setVisible(false);
    // A menu left with nothing to offer goes too.
    for (auto& [top, menu] : menus_) {
        bool any = false;
        // Separators do not count. A submenu, such as Recent Files in the File menu, counts as a
        // visible action.
        for (QAction* a : menu->actions()) any |= !a->isSeparator() && a->isVisible();
        menu->menuAction()->setVisible(any);
    }
}

// resource numbers the toolbar and names it, so toolbar() can find it and Qt can tell the two
// apart in saved window state.
QToolBar* MainWindow::buildToolbar(int resource, bool chinese) {
    auto* tb = new QToolBar(chinese ? QStringLiteral("工具栏") : QStringLiteral("Toolbar"), this);
    tb->setObjectName(QStringLiteral("toolbar%1").arg(resource));
    tb->setAllowedAreas(Qt::AllToolBarAreas);
    tb->setIconSize(QSize(48, 24));
    tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Icons are drawn at least at twice the size, so they stay sharp on high-density screens.
    const qreal ratio = std::max<qreal>(2.0, devicePixelRatioF());
    for (const ToolbarButton& b : toolbarButtons()) {
        // A command of 0 in the button list marks a separator.
        if (b.command == 0) {
            tb->addSeparator();
            continue;
        }
        // The same word serves as the icon's text and as the action's label, in Chinese or English
        // by toolbar.
        QString word = qs(chinese ? b.zh : b.en);
        QAction* a = tb->addAction(toolbarIcon(style(), b.picture, word, ratio), word);
        a->setData(b.command);
        toolbarActions_.push_back(a);
        int command = b.command;
        // Toolbar buttons run the same commands as the menus but are separate actions.
        // updateCommands and hideUnbuilt handle them through toolbarActions_.
        connect(a, &QAction::triggered, this, [this, command] { runCommand(command); });
    }
    addToolBar(Qt::TopToolBarArea, tb);
    return tb;
}

void MainWindow::buildStatusBar() {
    // Widths are given at 96 DPI and scaled. At 144 DPI the scale is 1.5, so the interface label
    // gets at least 555 px and the checksum pane 240 px.
    const double scale = logicalDpiX() / 96.0;
    interfaceLabel_ = new QLabel(QStringLiteral("Interface Ver:"), this);
    interfaceLabel_->setObjectName(QStringLiteral("interfaceVer"));
    interfaceLabel_->setFont(statusFont());
    interfaceLabel_->setMinimumWidth(int(370 * scale));
    checksumPane_ = new QLabel(this);
    checksumPane_->setObjectName(QStringLiteral("checksumPane"));
    checksumPane_->setFont(statusFont());
    checksumPane_->setFixedWidth(int(160 * scale));
    upgradeLabel_ = new QLabel(this);
    upgradeLabel_->setObjectName(QStringLiteral("upgrade"));
    upgradeLabel_->setStyleSheet(QStringLiteral("color: red"));
    // Stays hidden until blinkUpgradeLabel is called.
    upgradeLabel_->hide();
    // The interface label stretches. The permanent panes sit at the right, with the upgrade notice
    // left of the checksum.
    statusBar()->addWidget(interfaceLabel_, 1);
    statusBar()->addPermanentWidget(upgradeLabel_);
    statusBar()->addPermanentWidget(checksumPane_);
    // The checksum pane has text from the start, even before any chip is chosen.
    refreshChecksum();
}

void MainWindow::buildView() {
    // form_ must exist before the edit menu, the project controller and the NAND panel, which all
    // reach it.
    form_ = new FormView(core_, *view_, this);
    connect(form_, &FormView::command, this, &MainWindow::runCommand);
    connect(form_, &FormView::chipShown, this, &MainWindow::chipShown);
    connect(form_, &FormView::checksumShown, this, &MainWindow::refreshChecksum);
    // Both run on the same signal: the checksum text first, then the enabling that depends on the
    // buffers.
    connect(form_, &FormView::checksumShown, this, &MainWindow::updateCommands);
    // An edit in the hex list (typing, paste, fill, undo) leaves the buffers
    // unlike their file.
    connect(form_->hexList(), &buffers::ui::HexListView::changed, this, [this] { setModified(true); });
    // Files the form offers for loading take the same path as a drop or a recent-file entry.
    connect(form_, &FormView::loadRequested, this, [this](const QString& path) { loadFileFrom(path); });
    connect(form_, &FormView::tabShown, this, &MainWindow::updateCommands);
    // An empty text clears the message. The repaint shows it at once, even while a long step keeps
    // the event loop busy.
    connect(form_, &FormView::status, this, [this](const QString& text) {
        if (text.isEmpty()) statusBar()->clearMessage();
        else statusBar()->showMessage(text);
        statusBar()->repaint();
    });
    // A notice goes to the log and also to a non-blocking warning box.
    connect(form_, &FormView::notice, this, [this](const QString& text, Notice::Kind kind) {
        logLine(text, kind);
        warn(text.toStdString());
    });
    // The main window takes ownership, but the destructor deletes the form itself, before the
    // view.
    setCentralWidget(form_);
    buildNandPanel();
    // The first enabling pass, now that form_ exists.
    updateCommands();
}

// ---- labels and language ------------------------------------------------

void MainWindow::relabel() {
    // Labels come from the core in the current language. Top-level entries rename menus; the
    // others rename actions by command.
    const int lang = core_.language();
    for (const MenuLabel& l : core_.menuLabels()) {
        if (l.kind == MenuKind::TopLevel) {
            if (auto it = menus_.find(l.topPosition); it != menus_.end()) it->second->setTitle(qs(l.text));
        } else if (auto it = actions_.find(l.command); it != actions_.end()) {
            it->second->setText(qs(l.text));
        }
    }
    // The language menu and the Edit menu are not in the core's labels, so their titles come from
    // the Msg constants.
    menus_.at(kLanguageMenu)->setTitle(qs(kLanguageTitle.pick(lang)));
    // The language number doubles as the index into languages(). The exclusive group unchecks the
    // previous language.
    if (QAction* current = actions_.at(languages()[size_t(lang)].command)) current->setChecked(true);

    upgradeLabel_->setText(qs(kUpgrade.pick(lang)));
    editMenu_->setTitle(qs(kEditTitle.pick(lang)));
    undoAction_->setText(qs(kUndo.pick(lang)));
    redoAction_->setText(qs(kRedo.pick(lang)));
    recentMenu_->setTitle(qs(kRecentFilesTitle.pick(lang)));
    // Rebuilt so that the "(none)" entry also takes the new language.
    showRecentFiles();
    setTooltips();
    showTitle();
    form_->relabel();
    refreshChecksum();
    menuBar()->update();
}

void MainWindow::applyToolbarLanguage() {
    // Language 0 uses the Chinese toolbar; every other language uses the English one.
    bool chinese = core_.language() == 0;
    toolbar128_->setVisible(chinese);
    toolbar174_->setVisible(!chinese);
}

void MainWindow::switchLanguage(int language) {
    // The core switches the language and writes the setting. A failed write is reported last,
    // after the window has been relabelled.
    WriteResult written = core_.switchLanguage(language);
    applyToolbarLanguage();
    relabel();
    nandRelabel();
    // The new texts may need other widths, so the central widget's layout is recomputed.
    if (QWidget* c = centralWidget()) c->updateGeometry();
    // A language file that is missing was asked for just now: say so.
    for (const Notice& n : core_.takeNotices()) {
        logLine(qs(n.text), n.kind);
        warn(n.text);
    }
    if (!written) warn(written.message);
}

// ---- state shown -------------------------------------------------------

void MainWindow::showChip() {
    // The form redraws the chip, then the checksum pane follows.
    form_->showChip();
    refreshChecksum();
}

// Runs whenever the form shows a new chip, from selection, a recent entry or a project.
void MainWindow::chipShown() {
    // A new chip starts its own count and forgets the areas ticked for the last
    // one; its buffers are blank, and belong to no file.
    successCounter_ = 0;
    document_.clear();
    setModified(false);
    remembered_.resetForChip(view_->chip());
    // project_ is null while the constructor is still running, which can happen if the form shows
    // a chip before the controller exists.
    if (project_) project_->chipChanged();
    nandChipShown();
    // Virtual programmers get a fresh part of the chosen chip in their
    // sockets, as a user would put one in: every operation then works on it.
    if (auto* pool = dynamic_cast<vprog::VirtualPool*>(core_.enumerator())) {
        for (size_t i = 0; i < pool->size(); ++i) {
            std::string error;
            // Empty options are passed. A failure is logged per programmer and the loop goes on to
            // the next one.
            if (auto p = pool->programmer(i); p && !insertVirtualChip(*p, view_->chip(), {}, error))
                logLine(qs(error), Notice::Kind::Error);
        }
    }
    // The menus follow the chip (an eMMC chip changes Load and Save).
    for (const MenuLabel& l : core_.menuLabels())
        if (l.kind != MenuKind::TopLevel)
            if (auto it = actions_.find(l.command); it != actions_.end()) it->second->setText(qs(l.text));
    // The relabelled items may change what is enabled, so the checksum and enabling come last.
    refreshChecksum();
    updateCommands();
}

// userChoice tells a chip chosen just now from one brought back at start-up. Only the first opens
// the memory test by itself.
void MainWindow::reportApply(bool userChoice) {
    // The notices from applying the chip go to the log without boxes.
    showNotices(false);
    const ApplyResult& r = core_.lastApply();
    const int lang = core_.language();
    // An error ends the report. The test logic below then does not run.
    if (!r.error.empty()) {
        logLine(qs(r.error), Notice::Kind::Error);
        warn(r.error);
        return;
    }
    if (!r.applied || !r.startTesting) return;
    // The logic IC test is not built yet.
    if (view_->chip().deviceClass() == catalog::DeviceClass::LogicIc)
        return logLine(qs(kTestLater.pick(lang)), Notice::Kind::Note);
    // A static RAM the user has just chosen opens its memory test by itself,
    // once the selection has finished; one brought back at start-up does not.
    if (userChoice)
        QTimer::singleShot(0, this, [this] { runCommand(int(cmd::Testing)); });
    else
        logLine(qs(kTestFromMenu.pick(lang)), Notice::Kind::Note);
}

// Recomputes the enabled state of every menu action, toolbar button and undo/redo item.
void MainWindow::updateCommands() {
    const ProgrammerFacts p0 = core_.programmerFacts();
    const bool project = core_.projectOpen();
    // Copy follows the hex list's block.
    if (form_) view_->setBlockDefined(form_->editor().blockDefined());
    // Commands that work on a chip wait for one.
    const bool chip = view_->hasChip();
    auto enabled = [&](int command) {
        const std::optional<Route> route = routeOf(uint32_t(command));
        // The chip rule comes first. Without a chip, such commands are off whatever the view says.
        if (route && needsChip(route->handler) && !chip) return false;
        // The view decides the rest from the programmer facts and whether a project is open.
        return view_->commandEnabled(uint32_t(command), p0, project);
    };
    for (auto& [command, action] : actions_) action->setEnabled(enabled(command));
    for (QAction* a : toolbarActions_) a->setEnabled(enabled(a->data().toInt()));
    // Undo and redo need a chip and entries in the editor's history.
    if (undoAction_ && form_) {
        undoAction_->setEnabled(chip && form_->editor().canUndo());
        redoAction_->setEnabled(chip && form_->editor().canRedo());
    }
}

void MainWindow::refreshChecksum() {
    // With a chip, the view's buffers give the sum; otherwise the core's stored value is shown.
    // Either way, it is stored back in the core.
    const uint32_t sum = view_->hasChip() ? view_->checksum() : core_.checksum();
    core_.setChecksum(sum);
    // The pane's text depends on the device class as well as the sum.
    checksumPane_->setText(qs(checksumPaneText(core_.currentDeviceClass(), sum)));
}

void MainWindow::setInterfaceText(const QString& text) { interfaceLabel_->setText(text); }

void MainWindow::blinkUpgradeLabel() {
    // Five times shown and hidden, half a second each, then it stays.
    auto* timer = new QTimer(this);
    timer->setInterval(kBlinkMs);
    // The step counter is shared by the lambda's copies and lives as long as the connection.
    auto steps = std::make_shared<int>(0);
    upgradeLabel_->show();
    // Trace: the label shows at start, step 1 hides, step 2 shows, and so on; step 9 hides and
    // step 10 shows it for good and stops the timer.
    connect(timer, &QTimer::timeout, this, [this, timer, steps] {
        ++*steps;
        if (*steps >= 2 * kBlinks) {
            upgradeLabel_->show();
            timer->stop();
            // deleteLater, not delete, because the timer's own timeout signal is running this
            // lambda.
            timer->deleteLater();
            return;
        }
        upgradeLabel_->setVisible(*steps % 2 == 0);
    });
    timer->start();
}

QListWidget* MainWindow::logList() const { return form_->logList(); }

void MainWindow::logLine(const QString& text, Notice::Kind kind) { form_->logLine(text, kind); }

// Every notice is logged. Only the catalogue's error text also opens a box, and only when boxes is
// true.
void MainWindow::showNotices(bool boxes) {
    for (const Notice& n : core_.takeNotices()) {
        logLine(qs(n.text), n.kind);
        if (boxes && n.text == core_.catalogue().errorText()) warn(n.text);
    }
}

void MainWindow::warn(const std::string& text) {
    // Not modal to the program: a message never holds up start-up or a worker.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kWindowTitle), qs(text), QMessageBox::Ok, this);
    // The box frees itself on close. open() returns at once instead of running a local event loop.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// ---- placement --------------------------------------------------------------

void MainWindow::placeAtSavedRect() {
    // Puts the window at the rectangle saved by closeEvent, adjusted to fit what the screens offer
    // now.
    const WindowRect saved = core_.placement();
    QRect r(saved.left, saved.top, saved.width(), saved.height());
    // The screen showing most of the rectangle; none for a first start (the
    // default rectangle) or a rectangle no screen shows.
    QScreen* screen = nullptr;
    // The screen sharing the largest area with the rectangle wins. Ties keep the earlier screen;
    // no overlap at all leaves screen null.
    qint64 best = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect common = s->availableGeometry().intersected(r);
        const qint64 area = qint64(common.width()) * common.height();
        if (area > best) {
            best = area;
            screen = s;
        }
    }
    // A default rectangle, or one no screen shows, counts as a first start and is centred.
    const bool first = saved == WindowRect{} || !screen;
    if (!screen) screen = QGuiApplication::primaryScreen();
    // With no screen at all, the saved rectangle is used as it stands.
    if (!screen) return setGeometry(r);
    const QRect room = screen->availableGeometry().marginsRemoved(kFrameAllowance);
    // Never below what the window can shrink to: the placement must hold
    // for the size it will really take.
    r.setSize(r.size().expandedTo(minimumSizeHint()).boundedTo(room.size()));
    if (first) {
        r.moveCenter(room.center());
    } else {
        // Kept where it was, but wholly on its screen.
        r.moveLeft(std::clamp(r.left(), room.left(), room.right() + 1 - r.width()));
        r.moveTop(std::clamp(r.top(), room.top(), room.bottom() + 1 - r.height()));
    }
    setGeometry(r);
}

void MainWindow::bringToFront() {
    // showNormal also brings back a minimised window before it is raised and focused.
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Exit, view side: remember where the window was and write OtherCfg.dat.
    if (persistOnClose_) {
        // A maximised or full-screen window saves its normal geometry, so the next start restores
        // a usable size.
        QRect g = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
        // Given as left, right, top and bottom edges, which placeAtSavedRect reads back as left,
        // top, width and height.
        WindowRect rect{g.left(), g.left() + g.width(), g.top(), g.top() + g.height()};
        WriteResult written = core_.saveOnExit(rect, monitorCount());
        if (!written)
            QMessageBox::warning(this, QString::fromLatin1(kWindowTitle), qs(written.message));
    }
    // The close goes ahead even when writing the settings failed; the user has already been told.
    event->accept();
}

// ---- commands ----------------------------------------------------------------

QAction* MainWindow::commandAction(int command) const {
    // Returns null for a command with no action, which setShortcuts and setTooltips rely on.
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

QMenu* MainWindow::topMenu(int position) const {
    auto it = menus_.find(position);
    return it == menus_.end() ? nullptr : it->second;
}

QToolBar* MainWindow::toolbar(int resource) const {
    // Any number other than the two toolbar resources gives null.
    return resource == kChineseToolbar ? toolbar128_ : resource == kEnglishToolbar ? toolbar174_ : nullptr;
}

// Central dispatch for menus, toolbars, keys and the form. Language commands are checked first,
// then the three fixed commands, then the route.
void MainWindow::runCommand(int command) {
    if (const LanguageInfo* l = languageByCommand(command)) return switchLanguage(l->number);
    switch (command) {
        case kExit: close(); return;
        case kAbout: showAbout(); return;
        case kCalculator: startCalculator(); return;
        default: break;
    }
    const std::optional<Route> route = routeOf(uint32_t(command));
    // A command with no route is reported as not available rather than ignored.
    if (!route) return notAvailable(command);
    switch (route->handler) {
        case Handler::StartOperation: return startOperation(route->operation);
        // The NAND bad-block check runs as an ordinary operation with its own code.
        case Handler::NandBadBlockCheck: return startOperation(uint8_t(engine::OperationCode::BadBlockCheck));
        case Handler::SelectChip: return selectChip();
        case Handler::ReadId: return readChipId();
        case Handler::AnalyseDevice: return analyseDevice();
        case Handler::SerialFlashDetect: return autoSearchFlash();
        case Handler::LogicTester: return logicTester();
        case Handler::MultiProgramming: return multiProgramming();
        case Handler::FirmwareRefresh: return firmwareRefresh();
        case Handler::SelfCheck: return selfCheck();
        case Handler::RecentPopup: return showRecentChips();
        // Recent items are numbered from cmd::RecentFirst. RecentFirst + 2 chooses position 2, and
        // chooseRecentChip drops positions outside the list.
        case Handler::RecentItem: return chooseRecentChip(command - int(cmd::RecentFirst));
        case Handler::ClearLog: return clearLog();
        case Handler::SaveLog: return form_->saveLog();
        case Handler::LoadFile: return loadFile();
        case Handler::SaveFile: return saveFile();
        case Handler::Copy: return form_->hexList()->copy();
        case Handler::Paste: return form_->hexList()->paste();
        case Handler::DefineBlock: return form_->hexList()->defineBlockDialog();
        case Handler::Find: return form_->hexList()->findDialog();
        case Handler::FindNext: return form_->hexList()->findNext();
        case Handler::GoTo: return form_->hexList()->gotoDialog();
        case Handler::FillSwap: return form_->hexList()->fillSwapDialog();
        case Handler::BlockSave: return saveBlock();
        case Handler::ClearCurrent:
        case Handler::ClearAll: {
            // Clearing needs a chip, an unprotected project, and the user's consent when edits are
            // unsaved.
            if (!needChip() || refusedWhileProtected()) return;
            if (!discardEdits(qs(kUnsavedClear.pick(core_.language())))) return;
            const bool all = route->handler == Handler::ClearAll;
            // 0 clears every buffer and 1 only the current one, as the view's clearBuffers takes
            // them.
            view_->clearBuffers(all ? 0 : 1);
            form_->buffersReplaced();
            // Blank buffers belong to no file; after clearing one buffer the
            // others may still hold edits.
            if (all) {
                document_.clear();
                setModified(false);
            }
            return;
        }
        case Handler::OpenProject:
        case Handler::SaveProject:
        case Handler::SaveProjectAs:
        case Handler::CloseProject:
        case Handler::ProjectAttributes:
        case Handler::ChangePassword:
            // The NAND and eMMC projects get the first try. Only when neither takes the command
            // does the project controller run it.
            if (nandProjectCommand(command) || emmcProjectCommand(command)) return;
            return project_->run(command);
        case Handler::AutoSerialSettings: return serialSettings();
        case Handler::AddUserChip: return addUserChip();
        case Handler::UserGuide: return showUserGuide();
        case Handler::DownloadPage: return openDownloadPage();
        default: return notAvailable(command);
    }
}

void MainWindow::notAvailable(int command) {
    // Without a label, the bare command number is shown.
    std::string label = labelOf(core_.menuLabels(), command);
    QString text = qs(kNotAvailable.pick(core_.language())) +
                   (label.empty() ? QString::number(command) : qs(plainMenuText(label)));
    logLine(text, Notice::Kind::Note);
    // The status bar message disappears after five seconds; the log line stays.
    statusBar()->showMessage(text, 5000);
}


// Runs one chip operation in the modal OperationDialog, after the checks that can refuse it or
// turn it into a firmware refresh.
void MainWindow::startOperation(uint8_t operation) {
    if (!needChip()) return;
    const int lang = core_.language();
    // Only a read replaces the buffers, so only a read asks about unsaved edits.
    if (Operation(operation) == Operation::Read && !discardEdits(qs(kUnsavedRead.pick(lang)))) return;
    const StartDecision d = view_->startOperation(Operation(operation), core_.programmerFacts());
    // A refusal is logged as an error and shown in a box; nothing starts.
    if (d.kind == StartDecision::Kind::Refused) {
        const QString text = qs(d.message.pick(lang));
        logLine(text, Notice::Kind::Error);
        return warn(text.toStdString());
    }
    // OK runs the firmware refresh command instead of the operation; Cancel does neither.
    if (d.kind == StartDecision::Kind::AskFirmwareRefresh) {
        const auto answer = QMessageBox::question(this, QString::fromLatin1(kWindowTitle), qs(d.message.pick(lang)),
                                                  QMessageBox::Ok | QMessageBox::Cancel);
        if (answer == QMessageBox::Ok) runCommand(int(cmd::FirmwareRefresh));
        return;
    }
    // The dialog lives on the stack and exec blocks until it closes, so the references handed to
    // it stay valid for the whole run.
    engine::ui::OperationDialog dialog({core_, *view_, remembered_, successCounter_, nandPrepare()},
                                       engine::OperationCode(operation), d.start, d.end, this);
    // Runs when the worker finishes, while the dialog is still open.
    connect(&dialog, &engine::ui::OperationDialog::runFinished, this, [this, operation](const engine::OperationResult& r) {
        nandRunFinished(engine::OperationCode(operation));
        // What the worker changed: a read replaces buffers (the list shows
        // them anew, the old edit history no longer applies); every run may
        // have changed the configuration bytes and the checksum.
        if (r.codeRead || r.dataRead || r.thirdRead || r.configRead) {
            form_->buffersReplaced();
            // The buffers hold the chip now, no file.
            document_.clear();
            setModified(false);
        }
        if (r.configRead) view_->buffers().noteConfigValuesSet();
        // The read protection state is copied into the view's configuration area.
        if (r.protectionRead) view_->configArea().protection = r.protection;
        view_->refreshChecksum();
        view_->refreshConfigPanel();
    });
    // A programmer plugged in or out meanwhile is listed once the dialog is
    // gone: its link must not change under the worker.
    core_.programmers().operationStarted();
    dialog.exec();
    programmersSettled();
}

void MainWindow::programmersSettled() {
    // When nothing changed during the operation, the device list is left as it was.
    if (!core_.programmers().operationFinished()) return;
    WindowReporter reporter(*this, true);
    // The device change is reported through a WindowReporter made for this window.
    core_.deviceChanged(false, reporter);
    updateCommands();
}

void MainWindow::showAbout() {
    // The about box is non-blocking and frees itself on close.
    auto* about = new AboutDialog(core_.aboutData(), core_.language(), this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}

void MainWindow::startCalculator() {
    if (calculator_.empty()) return;
    // Started directly, never through a shell.
    if (!QProcess::startDetached(QString::fromStdString(calculator_.string()), {}))
        logLine(qs(kCalculatorFailed.pick(core_.language())) + QString::fromStdString(calculator_.string()),
                Notice::Kind::Error);
}

// ---- chip selection -----------------------------------------------------------

uint32_t MainWindow::catalogueMask() const {
    // A connected programmer's own nonzero mask limits the catalogue; otherwise the VexloD mask
    // applies.
    const auto& p = core_.programmer();
    return p && p->catalogueMask ? p->catalogueMask : catalog::mask::VexloD;
}

void MainWindow::selectChip() {
    // The dialog starts from the category, text and list positions kept in the settings.
    const ChipSearchState& saved = core_.settings().config().search;
    catalog::ui::SearchMemory memory{saved.category, saved.text, {saved.makerPosition, saved.chipPosition}};
    catalog::ui::SelectDeviceDialog dialog(core_.catalogue(), catalogueMask(),
                                           userFolder() / catalog::kUserChipFileName, memory, core_.language(), this);
    // Cancel, or OK without a choice, changes nothing.
    if (dialog.exec() != QDialog::Accepted || !dialog.choice()) return;
    const catalog::DeviceChoice& choice = *dialog.choice();
    // A user-defined chip is applied from its record and reported at once. The remembered search
    // is not written.
    if (choice.userDefined) {
        // Its own record, with no catalogue pair: the recent list stays.
        core_.chooseUserChip(choice.record);
        return reportApply(true);
    }
    {
        // Only a catalogue chip changes the remembered search; applying the
        // chip writes config.dat with it.
        std::lock_guard lock(core_.settings().serialLock());
        ChipSearchState& s = core_.settings().config().search;
        const catalog::ui::SearchMemory m = dialog.memory();
        s.category = uint8_t(m.category);
        s.text = m.text;
        s.makerPosition = m.positions.maker;
        s.chipPosition = m.positions.chip;
        s.makerIndex = choice.ref.maker;
        s.chipIndex = choice.ref.chip;
    }
    WriteResult written;
    // Applying the chip writes the settings and reports the write's outcome in written. The chip
    // is reported before any write failure is shown.
    core_.chooseChip({choice.ref.maker, choice.ref.chip}, &written);
    reportApply(true);
    if (!written) warn(written.message);
}

void MainWindow::showRecentChips() {
    std::vector<catalog::ChipRef> recent;
    // The recent chips are copied as catalogue references, in the order the settings keep them.
    for (const ChipPair& p : core_.settings().config().recent.entries()) recent.push_back({p.maker, p.chip});
    QMenu* menu = catalog::ui::makeRecentChipMenu(core_.catalogue(), recent, core_.language(), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Each menu item's data is a command number that runCommand routes as a recent item.
    connect(menu, &QMenu::triggered, this, [this](QAction* a) { runCommand(a->data().toInt()); });
    // Right-aligned at 300, 140 from the window's top-left corner.
    const QPoint corner = mapToGlobal(QPoint(300, 140));
    // The menu's right edge lines up with x 300 in window coordinates, using the menu's own width.
    menu->popup(QPoint(corner.x() - menu->sizeHint().width(), corner.y()));
}

void MainWindow::chooseRecentChip(int position) {
    const auto entries = core_.settings().config().recent.entries();
    // A negative position, or one past the end, such as a stale item, does nothing.
    if (position < 0 || size_t(position) >= entries.size()) return;
    WriteResult written;
    core_.chooseChip(entries[size_t(position)], &written);
    reportApply(true);
    if (!written) warn(written.message);
}

}  // namespace brenvo::app::ui

namespace brenvo::app::ui {

// ---- data files ----------------------------------------------------------------

bool MainWindow::refusedWhileProtected() {
    // A true result means the caller must stop. The refusal has already been logged and shown.
    if (!view_->protectedProject()) return false;
    const QString text = qs(viewtext::ProjectProtected.pick(core_.language()));
    logLine(text, Notice::Kind::Error);
    warn(text.toStdString());
    return true;
}

QString MainWindow::fileFilter() const {
    // Without a chip, every file is offered. Programmable logic offers JEDEC files only.
    if (!view_->hasChip()) return QStringLiteral("All_Files(*.*)");
    if (view_->chip().deviceClass() == catalog::DeviceClass::Pld) return QStringLiteral("JED Files(*.JED *.jed)");
    return QStringLiteral(
        "All_Files(*.*);;BIN Files(*.BIN *.bin);;INTEL_HEX_Files(*.HEX *.hex);;"
        "S-record Files(*.S19 *.S28 *.S37 *.SREC *.s19 *.s28 *.s37 *.srec)");
}

// The folder of the file last loaded or saved, else UserData in the user folder.
QString MainWindow::startFolder() const {
    // The folder of the last buffer file, as saved by fileLoaded and fileSaved.
    const std::string& last = core_.settings().other().bufferFilePath;
    if (!last.empty()) return QString::fromStdString(std::filesystem::path(last).parent_path().string());
    return QString::fromStdString((userFolder() / "UserData").string());
}

// Shared failure report for load and save: a log line and a warning box.
void MainWindow::fileFailed(const QString& text) {
    logLine(text, Notice::Kind::Error);
    warn(text.toStdString());
}

// Programmable logic opens a JEDEC file directly; every other chip goes
// through the load-options dialog, which loads on OK.
void MainWindow::loadFile() {
    if (!needChip() || refusedWhileProtected()) return;
    // The dialogs start from the path in the form's source-file box, when it has one.
    QString start = form_->sourceFile()->text();
    // A NAND image goes straight into the buffer file: no load options apply.
    if (view_->chip().deviceClass() == catalog::DeviceClass::Pld || nandActive()) {
        if (start.isEmpty()) start = startFolder();
        const QString path = QFileDialog::getOpenFileName(this, QString(), start, fileFilter());
        if (!path.isEmpty()) loadFileFrom(path);
        return;
    }
    // The dialog loads into the buffers itself on OK, asking its questions through confirm. This
    // window only records the result.
    buffers::ui::LoadDialog dialog(view_->buffers(), start, fileFilter(), core_.language(), this);
    dialog.setConfirm([this](const QString& question) { return confirm(question); });
    connect(&dialog, &buffers::ui::LoadDialog::message, this, &MainWindow::fileFailed);
    if (dialog.exec() == QDialog::Accepted) fileLoaded(dialog.path(), dialog.report());
}

// Opens a project, choosing the matching chip first when the one shown differs by name.
bool MainWindow::openProjectFrom(const QString& path) {
    // NAND and eMMC projects have their own openers and are checked before the common project
    // format.
    if (nandProjectFile(path)) return openNandProject(path);
    if (project::isEmmcProject(path.toStdString())) return openEmmcProject(path);
    const int lang = core_.language();
    const project::HeaderResult h = project::readProjectHeader(path.toStdString());
    // An unreadable header fails with its own message and the chip is not changed.
    if (!h.header) {
        fileFailed(qs(h.error.message(path.toStdString(), lang)));
        return false;
    }
    const std::string& name = h.header->chipName;
    // The chip already shown is kept when its name matches the project's.
    if (!view_->hasChip() || view_->chip().nameText() != name) {
        std::optional<catalog::ChipRef> ref;
        const catalog::ChipRef stored{h.header->maker, h.header->chip};
        // The stored maker and chip pair is preferred when its name still matches. Otherwise the
        // first name match within the programmer's mask is used.
        if (const auto c = core_.catalogue().chip(stored); c && c->nameText() == name) ref = stored;
        for (const catalog::ChipRef& r : core_.catalogue().findByName(name, catalogueMask()))
            if (!ref && core_.catalogue().chip(r)->nameText() == name) ref = r;
        // When no catalogue chip carries the name, the user is told to select the right IC and
        // nothing opens.
        if (!ref) {
            fileFailed(qs(project::txt::SelectCorrectIc.pick(lang)) + qs(name));
            return false;
        }
        WriteResult written;
        core_.chooseChip({ref->maker, ref->chip}, &written);
        reportApply(true);
        if (!written) warn(written.message);
    }
    // The result is whatever the project controller reports after opening.
    return bool(project_->openAndReport(path));
}

bool MainWindow::loadFileFrom(const QString& path) {
    // A project file is no data image: it opens as a project.
    if (path.endsWith(QStringLiteral(".mpj"), Qt::CaseInsensitive)) return openProjectFrom(path);
    if (!needChip() || refusedWhileProtected()) return false;
    if (nandActive()) return loadNandImage(path);
    const int lang = core_.language();
    const std::filesystem::path file = path.toStdString();
    buffers::LoadOptions options;
    // The format the name gives, else the one the content shows, else BIN;
    // a name that disagrees with the content asks first, as the dialog does.
    if (view_->chip().deviceClass() == catalog::DeviceClass::Pld) options.format = buffers::FileFormat::Jedec;
    else
        options.format = buffers::formatFromPath(file).value_or(
            buffers::ui::formatFromContent(path).value_or(buffers::FileFormat::Bin));
    // An empty question means the name and content agree; otherwise a No stops the load.
    if (const QString q = buffers::ui::formatQuestion(path, options.format, lang); !q.isEmpty() && !confirm(q))
        return false;
    // declined tells the user's No apart from a real failure, so a refusal shows no error box.
    bool declined = false;
    options.acceptCutShort = [&](const buffers::TextNotes& notes) {
        declined = !confirm(buffers::ui::cutShortQuestion(notes, lang));
        return !declined;
    };
    options.confirm = [&](const buffers::LoadReport& r) {
        const QString q = buffers::ui::outsideQuestion(r, lang);
        declined = !q.isEmpty() && !confirm(q);
        return !declined;
    };
    buffers::LoadReport report;
    // A failure result is returned; on success the report holds what the loader noted.
    if (buffers::FileFailure failed = buffers::loadFile(view_->buffers(), file, options, &report)) {
        if (!declined) fileFailed(QString::fromStdString(failed->message(lang)));
        return false;
    }
    fileLoaded(path, report);
    return true;
}

void MainWindow::fileLoaded(const QString& path, const buffers::LoadReport& report) {
    const int lang = core_.language();
    // A JEDEC file's G field sets "Encrypt chip".
    if (report.security) {
        view_->setCheck(&ControlState::encryptChip, *report.security);
        form_->showChip();
    }
    form_->buffersReplaced();
    form_->sourceFile()->setText(path);
    // Stored so that startFolder opens the next file dialog in this folder.
    core_.settings().other().bufferFilePath = path.toStdString();
    QString line = qs(buffers::msg::LoadedFile.pick(lang));
    // The message holds a %s, which is replaced by the path.
    logLine(line.replace(QStringLiteral("%s"), path));
    if (report.outside) logLine(qs(buffers::outsideText(report, lang)), Notice::Kind::Note);
    // What the reader passed over (lines that are no records, a file cut short the user accepted).
    for (const buffers::TextNote& n : report.notes.notes) logLine(qs(n.message(lang)), Notice::Kind::Note);
    // more counts the notes that were not listed one by one.
    if (report.notes.more)
        logLine(qs(buffers::withNumbers(buffers::msg::MoreNotes.pick(lang), {report.notes.more})), Notice::Kind::Note);
    // The loaded file becomes the document, unmodified, and heads the recent list.
    document_ = path;
    setModified(false);
    rememberFile(path);
}

void MainWindow::saveBlock() {
    if (!needChip() || refusedWhileProtected()) return;
    const int lang = core_.language();
    const auto block = form_->editor().block();
    // Without a defined block nothing is asked; the user is told to define one first.
    if (!block) {
        const QString text = qs(buffers::msg::DefineBlockFirst.pick(lang));
        logLine(text, Notice::Kind::Error);
        return warn(text.toStdString());
    }
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save as"), startFolder(), QStringLiteral("Text Files(*.txt)"));
    if (path.isEmpty()) return;
    const buffers::BufferSet& set = view_->buffers();
    const buffers::BufferKind kind = set.currentKind();
    // The code buffer is written as words only when the list shows it as words. Other buffers are
    // always written as bytes.
    const bool words = kind == buffers::BufferKind::Code && set.wordView();
    if (buffers::FileFailure failed =
            buffers::saveBlockText(set, kind, block->first, block->second, words, path.toStdString())) {
        const QString text = QString::fromStdString(failed->message(lang));
        logLine(text, Notice::Kind::Error);
        return warn(text.toStdString());
    }
    // Saving a block does not change the document or the recent list.
    logLine(qs(buffers::msg::Saved.pick(lang)) + path);
}

void MainWindow::saveFile() {
    if (!needChip() || refusedWhileProtected()) return;
    QString start = form_->targetFile()->text();
    // A NAND image uses a plain file dialog and saveFileTo, not the save-options dialog.
    if (nandActive()) {
        const QString path = QFileDialog::getSaveFileName(this, QString(), start.isEmpty() ? startFolder() : start,
                                                          fileFilter());
        if (!path.isEmpty()) saveFileTo(path);
        return;
    }
    // Without a target path, the name proposed for the chip is offered in the start folder.
    if (start.isEmpty())
        start = startFolder() + QLatin1Char('/') + QString::fromStdString(buffers::proposedFileName(view_->chipName()));
    buffers::ui::SaveDialog dialog(view_->buffers(), start, fileFilter(), core_.language(), this);
    // The dialog starts with the Encrypt chip state, which is used for JEDEC output.
    dialog.setSecurity(view_->controls().encryptChip.checked);
    connect(&dialog, &buffers::ui::SaveDialog::message, this, &MainWindow::fileFailed);
    // The dialog saves on OK; this window records the path afterwards.
    if (dialog.exec() == QDialog::Accepted) fileSaved(dialog.path());
}

bool MainWindow::saveFileTo(const QString& path) {
    if (!needChip() || refusedWhileProtected()) return false;
    if (nandActive()) return saveNandImage(path);
    const int lang = core_.language();
    std::filesystem::path file = path.toStdString();
    buffers::SaveOptions options;
    // Programmable logic always saves as JEDEC with the security flag from Encrypt chip.
    if (view_->chip().deviceClass() == catalog::DeviceClass::Pld) {
        options.format = buffers::FileFormat::Jedec;
        options.security = view_->controls().encryptChip.checked;
    } else {
        // Other chips take the format named by the extension, else BIN.
        options.format = buffers::formatFromPath(file).value_or(buffers::FileFormat::Bin);
    }
    // The extension is adjusted to the format, so the file written, and the one recorded, may
    // differ from the path asked for.
    file = buffers::withFormatExtension(file, options.format);
    if (buffers::FileFailure failed = buffers::saveFile(view_->buffers(), file, options)) {
        fileFailed(QString::fromStdString(failed->message(lang)));
        return false;
    }
    fileSaved(QString::fromStdString(file.string()));
    return true;
}

void MainWindow::fileSaved(const QString& path) {
    form_->targetFile()->setText(path);
    core_.settings().other().bufferFilePath = path.toStdString();
    logLine(qs(buffers::msg::Saved.pick(core_.language())) + path);
    document_ = path;
    setModified(false);
    rememberFile(path);
}

// ---- questions, title, recent files, drops ------------------------------------------

bool MainWindow::confirm(const QString& question) { return confirm_ ? confirm_(question) : false; }

// The message goes to the log and for five seconds to the status bar; no box opens.
bool MainWindow::needChip() {
    if (view_->hasChip()) return true;
    const QString text = qs(kSelectChipFirst.pick(core_.language()));
    logLine(text, Notice::Kind::Note);
    statusBar()->showMessage(text, 5000);
    return false;
}

// With no unsaved edits the user is not asked and true is returned.
bool MainWindow::discardEdits(const QString& question) { return !modified_ || confirm(question); }

void MainWindow::setModified(bool modified) {
    modified_ = modified;
    showTitle();
}

// A document a.bin with edits gives "a.bin* - " before the program title. Edits with no document
// give "(no file)*". The project controller may append its mark.
void MainWindow::showTitle() {
    QString title = QString::fromLatin1(kWindowTitle);
    if (!document_.isEmpty() || modified_) {
        const QString name = document_.isEmpty() ? qs(kNoFile.pick(core_.language())) : QFileInfo(document_).fileName();
        title = name + (modified_ ? QStringLiteral("*") : QString()) + QStringLiteral(" - ") + title;
    }
    if (project_) title += project_->titleMark();
    setWindowTitle(title);
    // The window's modified flag is set too, for platforms that show it themselves.
    setWindowModified(modified_);
}

void MainWindow::buildRecentFiles() {
    recentMenu_ = new QMenu(this);
    recentMenu_->setObjectName(QStringLiteral("recentFiles"));
    QFile f(QString::fromStdString((userFolder() / kRecentFilesFile).string()));
    if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Reading stops at eight entries. Later lines of the file are ignored.
        while (!f.atEnd() && recentFiles_.size() < kRecentFilesMax) {
            // Each line is read up to 4096 bytes, and blank lines and repeats are skipped.
            const QString line = QString::fromUtf8(f.readLine(4096)).trimmed();
            if (!line.isEmpty() && !recentFiles_.contains(line)) recentFiles_ << line;
        }
    }
    // Above Exit in the File menu.
    if (QMenu* file = topMenu(0)) {
        QAction* exit = commandAction(kExit);
        file->insertMenu(exit, recentMenu_);
        file->insertSeparator(exit);
    }
    showRecentFiles();
}

void MainWindow::showRecentFiles() {
    if (!recentMenu_) return;
    recentMenu_->clear();
    // Rebuilt from scratch each time, since entries move to the top when reused.
    for (int i = 0; i < recentFiles_.size(); ++i) {
        const QString path = recentFiles_[i];
        // The number after & makes digits 1 to 8 the menu accelerators.
        QAction* a = recentMenu_->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(path));
        // The path is captured by value, so the entry keeps its file after the list changes.
        connect(a, &QAction::triggered, this, [this, path] { loadFileFrom(path); });
    }
    if (recentFiles_.isEmpty()) recentMenu_->addAction(qs(kNoRecentFiles.pick(core_.language())))->setEnabled(false);
}

void MainWindow::rememberFile(const QString& path) {
    // Kept as an absolute path, so the same file reached by a different relative path appears
    // once.
    const QString full = QFileInfo(path).absoluteFilePath();
    // Remembering b in [a, b, c] gives [b, a, c]. A new file goes first and pushes the ninth entry
    // out.
    recentFiles_.removeAll(full);
    recentFiles_.prepend(full);
    while (recentFiles_.size() > kRecentFilesMax) recentFiles_.removeLast();
    showRecentFiles();
    // Written whole and renamed into place, like every list we keep.
    QSaveFile out(QString::fromStdString((userFolder() / kRecentFilesFile).string()));
    // Once a write fails, ok stays false and the later lines are not written.
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Text);
    for (const QString& f : recentFiles_) ok = ok && out.write((f + QLatin1Char('\n')).toUtf8()) >= 0;
    // Without a commit, QSaveFile leaves the old list file in place. The failure is only logged.
    if (!ok || !out.commit())
        logLine(qs(kRecentNotSaved.pick(core_.language())) + out.errorString(), Notice::Kind::Error);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* m = event->mimeData();
    // Only a drag of exactly one local file is accepted. Anything else shows as not droppable.
    if (m->hasUrls() && m->urls().size() == 1 && m->urls().first().isLocalFile()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // The same rule as dragEnterEvent is checked again, since a drop can carry other data.
    if (urls.size() != 1 || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    // Loaded once the drop is over: its questions must not run inside the
    // drag's own event loop.
    const QString path = urls.first().toLocalFile();
    // The path is captured by value and loaded from the event loop, after the drop has returned.
    QTimer::singleShot(0, this, [this, path] { loadFileFrom(path); });
}

// ---- help, log ------------------------------------------------------------------------

void MainWindow::showUserGuide() {
    // The guide is re-read from disk on every request.
    const int lang = core_.language();
    // The Chinese guide for language 0 when it ships, else the English one.
    std::filesystem::path file = programFolder() / kGuideFile;
    // The Chinese guide is used for language 0 when it exists; otherwise the English file is used.
    if (lang == 0 && std::filesystem::exists(programFolder() / kChineseGuideFile))
        file = programFolder() / kChineseGuideFile;
    QFile in(QString::fromStdString(file.string()));
    // A guide that cannot be opened is logged and shown as missing with its full path.
    if (!in.open(QIODevice::ReadOnly)) {
        const QString text = qs(kGuideMissing.pick(lang)) + QString::fromStdString(file.string());
        logLine(text, Notice::Kind::Error);
        return warn(text.toStdString());
    }
    // One guide window, shown again when asked again.
    auto* guide = findChild<QDialog*>(QStringLiteral("userGuide"));
    if (!guide) {
        // Qt::Window makes it a separate top-level window that stays open beside the main one.
        guide = new QDialog(this, Qt::Window);
        guide->setObjectName(QStringLiteral("userGuide"));
        auto* browser = new QTextBrowser(guide);
        browser->setObjectName(QStringLiteral("guideText"));
        browser->setOpenExternalLinks(true);
        auto* layout = new QVBoxLayout(guide);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser);
        const QRect room = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
        // On a 1920x1040 work area this gives 900 by 832: three quarters of the width up to 900,
        // and four fifths of the height.
        guide->resize(std::min(room.width() * 3 / 4, 900), room.height() * 4 / 5);
    }
    guide->setWindowTitle(qs(kGuideTitle.pick(lang)) + QStringLiteral(" - ") + QString::fromLatin1(kWindowTitle));
    // The Markdown is set each time, so a changed file or the other language's guide shows at
    // once.
    guide->findChild<QTextBrowser*>()->setMarkdown(QString::fromUtf8(in.readAll()));
    guide->show();
    guide->raise();
    guide->activateWindow();
}

void MainWindow::openDownloadPage() {
    const QUrl url = downloadPage();
    // Nothing happens without a valid address; hideUnbuilt normally hides the item in that case.
    if (url.isEmpty()) return;
    // A refusal from the desktop is only logged, with the address that was tried.
    if (!QDesktopServices::openUrl(url))
        logLine(qs(kOpenFailed.pick(core_.language())) + url.toString(), Notice::Kind::Error);
}

void MainWindow::clearLog() {
    // The listing of the programmers comes back at once: the log never
    // loses which programmers are connected.
    logList()->clear();
    // The reporter writes the listing into the cleared log in the current language.
    WindowReporter reporter(*this, false);
    reporter.language = core_.language();
    core_.programmers().writeListing(reporter);
}

}  // namespace brenvo::app::ui
