#include "app/ui/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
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
#include "app/ui/window_reporter.h"
#include "app/view_texts.h"
#include "app/virtual_chip.h"
#include "buffers/file_load.h"
#include "buffers/file_save.h"
#include "buffers/hex_editor.h"
#include "buffers/ui/hex_list_view.h"
#include "buffers/ui/load_dialog.h"
#include "buffers/ui/save_dialog.h"
#include "catalog/selection.h"
#include "catalog/ui/recent_chip_menu.h"
#include "catalog/ui/select_device_dialog.h"
#include "common/paths.h"
#include "common/text.h"
#include "engine/ui/operation_dialog.h"
#include "vprog/virtual_pool.h"

namespace brenvo::app::ui {

namespace {

constexpr int kExit = 57665, kAbout = 57664, kCalculator = 32772;
constexpr int kLanguageMenu = 6;
constexpr Msg kLanguageTitle{"语言(&L)", "Language(&L)"};
constexpr Msg kNotAvailable{"尚未提供：", "Not available yet: "};
constexpr Msg kTestLater{"此芯片由逻辑测试处理，逻辑测试将在以后提供。",
                         "This chip is handled by the logic IC test, which arrives later."};
constexpr Msg kTestFromMenu{"此芯片用 器件 > 测试 进行存储器测试。",
                            "This chip is checked with the memory test: Device > Testing."};
constexpr Msg kUpgrade{"有新版本可用", "Upgrade is avaliable"};
constexpr Msg kCalculatorFailed{"无法启动计算器：", "The calculator could not be started: "};
constexpr int kBlinks = 5;
constexpr int kBlinkMs = 500;

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

int monitorCount() { return int(QGuiApplication::screens().size()); }

// Fixed-pitch text of the status bar.
QFont statusFont() {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(16);
    return f;
}

}  // namespace

MainWindow::MainWindow(AppCore& core, std::unique_ptr<MainView> view, QWidget* parent)
    : QMainWindow(parent), core_(core), view_(std::move(view)) {
    core_.attachView(view_.get());
    setWindowTitle(kWindowTitle);
    resize(1920, 960);
    calculator_ = findCalculator();
    buildMenus();
    toolbar128_ = buildToolbar(kChineseToolbar, true);
    toolbar174_ = buildToolbar(kEnglishToolbar, false);
    toolbar174_->hide();
    buildStatusBar();
    buildView();
    applyToolbarLanguage();
}

MainWindow::~MainWindow() {
    // The form listens to the view and draws its buffers: it must go while the
    // view still exists, not later with the other child widgets.
    delete form_;
    form_ = nullptr;
    if (core_.view() == view_.get()) core_.attachView(nullptr);
}

// ---- building ---------------------------------------------------------

void MainWindow::buildMenus() {
    const MenuTable& table = core_.menuTable();
    // Each submenu collects its items by position first: gaps in the
    // numbering become separators.
    std::map<int, std::map<int, QAction*>> items;
    auto makeAction = [&](int top, int sub, int command, const QString& text) {
        auto* a = new QAction(text, this);
        a->setData(command);
        connect(a, &QAction::triggered, this, [this, command] { runCommand(command); });
        actions_[command] = a;
        items[top][sub] = a;
        return a;
    };
    for (const MenuRow& row : table) {
        if (row.kind == MenuKind::TopLevel) {
            menus_[row.topPosition] = new QMenu(qs(row.text[1]), this);
            continue;
        }
        const LanguageInfo* lang = languageByCommand(row.command);
        makeAction(row.topPosition, row.subPosition, row.command, lang ? qs(lang->menuText) : qs(row.text[1]));
    }
    for (const auto& f : fixedMenuItems()) makeAction(f.topPosition, f.subPosition, f.command, qs(f.en));
    // Languages beyond the table's rows keep the texts of the language list.
    int next = 0;
    for (const auto& row : table)
        if (row.topPosition == kLanguageMenu && row.kind == MenuKind::Item) next = std::max(next, row.subPosition + 1);
    for (const auto& l : languages())
        if (!actions_.count(l.command)) makeAction(kLanguageMenu, next++, l.command, qs(l.menuText));
    menus_[kLanguageMenu] = new QMenu(qs(kLanguageTitle.en), this);

    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
    for (const auto& l : languages()) {
        QAction* a = actions_.at(l.command);
        a->setCheckable(true);
        languageGroup_->addAction(a);
    }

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
    if (calculator_.empty()) actions_.at(kCalculator)->setVisible(false);
    // The file accelerators; the hex list's own (Ctrl+C, Ctrl+B, ...) belong
    // to the list, so they never take the keys from a text box.
    if (QAction* a = commandAction(int(cmd::LoadFile))) a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    if (QAction* a = commandAction(int(cmd::SaveFile))) a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
}

QToolBar* MainWindow::buildToolbar(int resource, bool chinese) {
    auto* tb = new QToolBar(chinese ? QStringLiteral("工具栏") : QStringLiteral("Toolbar"), this);
    tb->setObjectName(QStringLiteral("toolbar%1").arg(resource));
    tb->setAllowedAreas(Qt::AllToolBarAreas);
    tb->setIconSize(QSize(48, 24));
    tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const qreal ratio = std::max<qreal>(2.0, devicePixelRatioF());
    for (const ToolbarButton& b : toolbarButtons()) {
        if (b.command == 0) {
            tb->addSeparator();
            continue;
        }
        QString word = qs(chinese ? b.zh : b.en);
        QAction* a = tb->addAction(toolbarIcon(style(), b.picture, word, ratio), word);
        a->setData(b.command);
        toolbarActions_.push_back(a);
        int command = b.command;
        connect(a, &QAction::triggered, this, [this, command] { runCommand(command); });
    }
    addToolBar(Qt::TopToolBarArea, tb);
    return tb;
}

void MainWindow::buildStatusBar() {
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
    upgradeLabel_->hide();
    statusBar()->addWidget(interfaceLabel_, 1);
    statusBar()->addPermanentWidget(upgradeLabel_);
    statusBar()->addPermanentWidget(checksumPane_);
    refreshChecksum();
}

void MainWindow::buildView() {
    form_ = new FormView(core_, *view_, this);
    connect(form_, &FormView::command, this, &MainWindow::runCommand);
    connect(form_, &FormView::chipShown, this, &MainWindow::chipShown);
    connect(form_, &FormView::checksumShown, this, &MainWindow::refreshChecksum);
    connect(form_, &FormView::tabShown, this, &MainWindow::updateCommands);
    connect(form_, &FormView::status, this, [this](const QString& text) {
        if (text.isEmpty()) statusBar()->clearMessage();
        else statusBar()->showMessage(text);
        statusBar()->repaint();
    });
    connect(form_, &FormView::notice, this, [this](const QString& text, Notice::Kind kind) {
        logLine(text, kind);
        warn(text.toStdString());
    });
    setCentralWidget(form_);
    updateCommands();
}

// ---- labels and language ------------------------------------------------

void MainWindow::relabel() {
    const int lang = core_.language();
    for (const MenuLabel& l : core_.menuLabels()) {
        if (l.kind == MenuKind::TopLevel) {
            if (auto it = menus_.find(l.topPosition); it != menus_.end()) it->second->setTitle(qs(l.text));
        } else if (auto it = actions_.find(l.command); it != actions_.end()) {
            it->second->setText(qs(l.text));
        }
    }
    menus_.at(kLanguageMenu)->setTitle(qs(kLanguageTitle.pick(lang)));
    if (QAction* current = actions_.at(languages()[size_t(lang)].command)) current->setChecked(true);

    upgradeLabel_->setText(qs(kUpgrade.pick(lang)));
    form_->relabel();
    refreshChecksum();
    menuBar()->update();
}

void MainWindow::applyToolbarLanguage() {
    bool chinese = core_.language() == 0;
    toolbar128_->setVisible(chinese);
    toolbar174_->setVisible(!chinese);
}

void MainWindow::switchLanguage(int language) {
    WriteResult written = core_.switchLanguage(language);
    applyToolbarLanguage();
    relabel();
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
    form_->showChip();
    refreshChecksum();
}

void MainWindow::chipShown() {
    // A new chip starts its own count and forgets the areas ticked for the last one.
    successCounter_ = 0;
    remembered_.resetForChip(view_->chip());
    // Virtual programmers get a fresh part of the chosen chip in their
    // sockets, as a user would put one in: every operation then works on it.
    if (auto* pool = dynamic_cast<vprog::VirtualPool*>(core_.enumerator())) {
        for (size_t i = 0; i < pool->size(); ++i) {
            std::string error;
            if (auto p = pool->programmer(i); p && !insertVirtualChip(*p, view_->chip(), {}, error))
                logLine(qs(error), Notice::Kind::Error);
        }
    }
    // The menus follow the chip (an eMMC chip changes Load and Save).
    for (const MenuLabel& l : core_.menuLabels())
        if (l.kind != MenuKind::TopLevel)
            if (auto it = actions_.find(l.command); it != actions_.end()) it->second->setText(qs(l.text));
    refreshChecksum();
    updateCommands();
}

void MainWindow::reportApply(bool userChoice) {
    showNotices(false);
    const ApplyResult& r = core_.lastApply();
    const int lang = core_.language();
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

void MainWindow::updateCommands() {
    const ProgrammerFacts p0 = core_.programmerFacts();
    const bool project = core_.projectOpen();
    // Copy follows the hex list's block.
    if (form_) view_->setBlockDefined(form_->editor().blockDefined());
    for (auto& [command, action] : actions_) action->setEnabled(view_->commandEnabled(uint32_t(command), p0, project));
    for (QAction* a : toolbarActions_) a->setEnabled(view_->commandEnabled(a->data().toUInt(), p0, project));
}

void MainWindow::refreshChecksum() {
    const uint32_t sum = view_->hasChip() ? view_->checksum() : core_.checksum();
    core_.setChecksum(sum);
    checksumPane_->setText(qs(checksumPaneText(core_.currentDeviceClass(), sum)));
}

void MainWindow::setInterfaceText(const QString& text) { interfaceLabel_->setText(text); }

void MainWindow::blinkUpgradeLabel() {
    // Five times shown and hidden, half a second each, then it stays.
    auto* timer = new QTimer(this);
    timer->setInterval(kBlinkMs);
    auto steps = std::make_shared<int>(0);
    upgradeLabel_->show();
    connect(timer, &QTimer::timeout, this, [this, timer, steps] {
        ++*steps;
        if (*steps >= 2 * kBlinks) {
            upgradeLabel_->show();
            timer->stop();
            timer->deleteLater();
            return;
        }
        upgradeLabel_->setVisible(*steps % 2 == 0);
    });
    timer->start();
}

QListWidget* MainWindow::logList() const { return form_->logList(); }

void MainWindow::logLine(const QString& text, Notice::Kind kind) { form_->logLine(text, kind); }

void MainWindow::showNotices(bool boxes) {
    for (const Notice& n : core_.takeNotices()) {
        logLine(qs(n.text), n.kind);
        if (boxes && n.text == core_.catalogue().errorText()) warn(n.text);
    }
}

void MainWindow::warn(const std::string& text) {
    // Not modal to the program: a message never holds up start-up or a worker.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kWindowTitle), qs(text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// ---- placement --------------------------------------------------------------

void MainWindow::placeAtSavedRect() {
    auto toQRect = [](const WindowRect& r) { return QRect(r.left, r.top, r.width(), r.height()); };
    QRect r = toQRect(core_.placement());
    // A rectangle no screen shows any part of would open an invisible window.
    bool visible = false;
    for (QScreen* s : QGuiApplication::screens()) visible |= s->availableGeometry().intersects(r);
    if (!visible) r = toQRect(WindowRect{});
    setGeometry(r);
}

void MainWindow::bringToFront() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Exit, view side: remember where the window was and write OtherCfg.dat.
    if (persistOnClose_) {
        QRect g = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
        WindowRect rect{g.left(), g.left() + g.width(), g.top(), g.top() + g.height()};
        WriteResult written = core_.saveOnExit(rect, monitorCount());
        if (!written)
            QMessageBox::warning(this, QString::fromLatin1(kWindowTitle), qs(written.message));
    }
    event->accept();
}

// ---- commands ----------------------------------------------------------------

QAction* MainWindow::commandAction(int command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

QMenu* MainWindow::topMenu(int position) const {
    auto it = menus_.find(position);
    return it == menus_.end() ? nullptr : it->second;
}

QToolBar* MainWindow::toolbar(int resource) const {
    return resource == kChineseToolbar ? toolbar128_ : resource == kEnglishToolbar ? toolbar174_ : nullptr;
}

void MainWindow::runCommand(int command) {
    if (const LanguageInfo* l = languageByCommand(command)) return switchLanguage(l->number);
    switch (command) {
        case kExit: close(); return;
        case kAbout: showAbout(); return;
        case kCalculator: startCalculator(); return;
        default: break;
    }
    const std::optional<Route> route = routeOf(uint32_t(command));
    if (!route) return notAvailable(command);
    switch (route->handler) {
        case Handler::StartOperation: return startOperation(route->operation);
        case Handler::SelectChip: return selectChip();
        case Handler::RecentPopup: return showRecentChips();
        case Handler::RecentItem: return chooseRecentChip(command - int(cmd::RecentFirst));
        case Handler::ClearLog: return logList()->clear();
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
        case Handler::ClearAll:
            if (refusedWhileProtected()) return;
            view_->clearBuffers(route->handler == Handler::ClearAll ? 0 : 1);
            return form_->buffersReplaced();
        default: return notAvailable(command);
    }
}

void MainWindow::notAvailable(int command) {
    std::string label = labelOf(core_.menuLabels(), command);
    QString text = qs(kNotAvailable.pick(core_.language())) +
                   (label.empty() ? QString::number(command) : qs(plainMenuText(label)));
    logLine(text, Notice::Kind::Note);
    statusBar()->showMessage(text, 5000);
}


void MainWindow::startOperation(uint8_t operation) {
    if (!view_->hasChip()) return;
    const int lang = core_.language();
    const StartDecision d = view_->startOperation(Operation(operation), core_.programmerFacts());
    if (d.kind == StartDecision::Kind::Refused) {
        const QString text = qs(d.message.pick(lang));
        logLine(text, Notice::Kind::Error);
        return warn(text.toStdString());
    }
    if (d.kind == StartDecision::Kind::AskFirmwareRefresh) {
        const auto answer = QMessageBox::question(this, QString::fromLatin1(kWindowTitle), qs(d.message.pick(lang)),
                                                  QMessageBox::Ok | QMessageBox::Cancel);
        if (answer == QMessageBox::Ok) runCommand(int(cmd::FirmwareRefresh));
        return;
    }
    engine::ui::OperationDialog dialog({core_, *view_, remembered_, successCounter_},
                                       engine::OperationCode(operation), d.start, d.end, this);
    connect(&dialog, &engine::ui::OperationDialog::runFinished, this, [this](const engine::OperationResult& r) {
        // What the worker changed: a read replaces buffers (the list shows
        // them anew, the old edit history no longer applies); every run may
        // have changed the configuration bytes and the checksum.
        if (r.codeRead || r.dataRead || r.thirdRead || r.configRead) form_->buffersReplaced();
        if (r.configRead) view_->buffers().noteConfigValuesSet();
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
    if (!core_.programmers().operationFinished()) return;
    WindowReporter reporter(*this, true);
    core_.deviceChanged(false, reporter);
    updateCommands();
}

void MainWindow::showAbout() {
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
    const auto& p = core_.programmer();
    return p && p->catalogueMask ? p->catalogueMask : catalog::mask::VexloD;
}

void MainWindow::selectChip() {
    const ChipSearchState& saved = core_.settings().config().search;
    catalog::ui::SearchMemory memory{saved.category, saved.text, {saved.makerPosition, saved.chipPosition}};
    catalog::ui::SelectDeviceDialog dialog(core_.catalogue(), catalogueMask(),
                                           userFolder() / catalog::kUserChipFileName, memory, core_.language(), this);
    if (dialog.exec() != QDialog::Accepted || !dialog.choice()) return;
    const catalog::DeviceChoice& choice = *dialog.choice();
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
    core_.chooseChip({choice.ref.maker, choice.ref.chip}, &written);
    reportApply(true);
    if (!written) warn(written.message);
}

void MainWindow::showRecentChips() {
    std::vector<catalog::ChipRef> recent;
    for (const ChipPair& p : core_.settings().config().recent.entries()) recent.push_back({p.maker, p.chip});
    QMenu* menu = catalog::ui::makeRecentChipMenu(core_.catalogue(), recent, core_.language(), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::triggered, this, [this](QAction* a) { runCommand(a->data().toInt()); });
    // Right-aligned at 300, 140 from the window's top-left corner.
    const QPoint corner = mapToGlobal(QPoint(300, 140));
    menu->popup(QPoint(corner.x() - menu->sizeHint().width(), corner.y()));
}

void MainWindow::chooseRecentChip(int position) {
    const auto entries = core_.settings().config().recent.entries();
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
    if (!view_->protectedProject()) return false;
    const QString text = qs(viewtext::ProjectProtected.pick(core_.language()));
    logLine(text, Notice::Kind::Error);
    warn(text.toStdString());
    return true;
}

QString MainWindow::fileFilter() const {
    if (!view_->hasChip()) return QStringLiteral("All_Files(*.*)");
    if (view_->chip().deviceClass() == catalog::DeviceClass::Pld) return QStringLiteral("JED Files(*.JED *.jed)");
    return QStringLiteral(
        "All_Files(*.*);;BIN Files(*.BIN *.bin);;INTEL_HEX_Files(*.HEX *.hex);;"
        "S-record Files(*.S19 *.S28 *.S37 *.SREC *.s19 *.s28 *.s37 *.srec)");
}

// The folder of the file last loaded or saved, else UserData in the user folder.
QString MainWindow::startFolder() const {
    const std::string& last = core_.settings().other().bufferFilePath;
    if (!last.empty()) return QString::fromStdString(std::filesystem::path(last).parent_path().string());
    return QString::fromStdString((userFolder() / "UserData").string());
}

void MainWindow::fileFailed(const QString& text) {
    logLine(text, Notice::Kind::Error);
    warn(text.toStdString());
}

// Programmable logic opens a JEDEC file directly; every other chip goes
// through the load-options dialog, which loads on OK.
void MainWindow::loadFile() {
    if (!view_->hasChip() || refusedWhileProtected()) return;
    QString start = form_->sourceFile()->text();
    if (view_->chip().deviceClass() == catalog::DeviceClass::Pld) {
        if (start.isEmpty()) start = startFolder();
        const QString path = QFileDialog::getOpenFileName(this, QString(), start, fileFilter());
        if (!path.isEmpty()) loadFileFrom(path);
        return;
    }
    buffers::ui::LoadDialog dialog(view_->buffers(), start, fileFilter(), core_.language(), this);
    connect(&dialog, &buffers::ui::LoadDialog::message, this, &MainWindow::fileFailed);
    if (dialog.exec() == QDialog::Accepted) fileLoaded(dialog.path(), dialog.report());
}

bool MainWindow::loadFileFrom(const QString& path) {
    if (!view_->hasChip() || refusedWhileProtected()) return false;
    const int lang = core_.language();
    const std::filesystem::path file = path.toStdString();
    buffers::LoadOptions options;
    if (view_->chip().deviceClass() == catalog::DeviceClass::Pld) options.format = buffers::FileFormat::Jedec;
    else options.format = buffers::formatFromPath(file).value_or(buffers::FileFormat::Bin);
    buffers::LoadReport report;
    if (buffers::FileFailure failed = buffers::loadFile(view_->buffers(), file, options, &report)) {
        fileFailed(QString::fromStdString(failed->message(lang)));
        return false;
    }
    fileLoaded(path, report);
    return true;
}

void MainWindow::fileLoaded(const QString& path, const buffers::LoadReport& report) {
    const int lang = core_.language();
    form_->buffersReplaced();
    form_->sourceFile()->setText(path);
    core_.settings().other().bufferFilePath = path.toStdString();
    QString line = qs(buffers::msg::LoadedFile.pick(lang));
    logLine(line.replace(QStringLiteral("%s"), path));
    if (report.outside) logLine(qs(buffers::outsideText(report, lang)), Notice::Kind::Note);
}

void MainWindow::saveBlock() {
    if (!view_->hasChip() || refusedWhileProtected()) return;
    const int lang = core_.language();
    const auto block = form_->editor().block();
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
    const bool words = kind == buffers::BufferKind::Code && set.wordView();
    if (buffers::FileFailure failed =
            buffers::saveBlockText(set, kind, block->first, block->second, words, path.toStdString())) {
        const QString text = QString::fromStdString(failed->message(lang));
        logLine(text, Notice::Kind::Error);
        return warn(text.toStdString());
    }
    logLine(qs(buffers::msg::Saved.pick(lang)) + path);
}

void MainWindow::saveFile() {
    if (!view_->hasChip() || refusedWhileProtected()) return;
    QString start = form_->targetFile()->text();
    if (start.isEmpty())
        start = startFolder() + QLatin1Char('/') + QString::fromStdString(buffers::proposedFileName(view_->chipName()));
    buffers::ui::SaveDialog dialog(view_->buffers(), start, fileFilter(), core_.language(), this);
    connect(&dialog, &buffers::ui::SaveDialog::message, this, &MainWindow::fileFailed);
    if (dialog.exec() == QDialog::Accepted) fileSaved(dialog.path());
}

bool MainWindow::saveFileTo(const QString& path) {
    if (!view_->hasChip() || refusedWhileProtected()) return false;
    const int lang = core_.language();
    std::filesystem::path file = path.toStdString();
    buffers::SaveOptions options;
    if (view_->chip().deviceClass() == catalog::DeviceClass::Pld) options.format = buffers::FileFormat::Jedec;
    else options.format = buffers::formatFromPath(file).value_or(buffers::FileFormat::Bin);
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
}

}  // namespace brenvo::app::ui
