#include "app/ui/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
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
#include "app/ui/toolbar_icons.h"
#include "common/text.h"

namespace brenvo::app::ui {

namespace {

constexpr int kExit = 57665, kAbout = 57664, kCalculator = 32772, kTvTools = 32871;
constexpr int kLanguageMenu = 6;
constexpr Msg kLanguageTitle{"语言(&L)", "Language(&L)"};
constexpr Msg kNotAvailable{"尚未提供：", "Not available yet: "};
constexpr Msg kNoChip{"（未选择芯片）", "(no chip selected)"};
constexpr Msg kUpgrade{"有新版本可用", "Upgrade is avaliable"};
constexpr Msg kCalculatorFailed{"无法启动计算器：", "The calculator could not be started: "};
constexpr int kBlinks = 5;
constexpr int kBlinkMs = 500;

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

QColor colourOf(Notice::Kind kind) {
    switch (kind) {
        case Notice::Kind::Error: return Qt::red;
        case Notice::Kind::Note: return Qt::magenta;
        case Notice::Kind::Highlight: return Qt::blue;
        case Notice::Kind::Normal: break;
    }
    return Qt::black;
}

int monitorCount() { return int(QGuiApplication::screens().size()); }

// Fixed-pitch text of the status bar.
QFont statusFont() {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(16);
    return f;
}

}  // namespace

MainWindow::MainWindow(AppCore& core, QWidget* parent) : QMainWindow(parent), core_(core) {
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

MainWindow::~MainWindow() = default;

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
    }
    actions_.at(kTvTools)->setEnabled(false);  // a tool of another programmer model
    if (calculator_.empty()) actions_.at(kCalculator)->setVisible(false);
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
    statusBar()->addWidget(interfaceLabel_, 1);
    statusBar()->addPermanentWidget(checksumPane_);
    refreshChecksum();
}

void MainWindow::buildView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("view"));
    auto* layout = new QVBoxLayout(view);
    auto* chipRow = new QHBoxLayout;
    chipCaption_ = new QLabel(view);
    chipName_ = new QLabel(view);
    QFont bold = chipName_->font();
    bold.setBold(true);
    chipName_->setFont(bold);
    upgradeLabel_ = new QLabel(view);
    upgradeLabel_->setObjectName(QStringLiteral("upgrade"));
    upgradeLabel_->setStyleSheet(QStringLiteral("color: red"));
    upgradeLabel_->hide();
    chipRow->addWidget(chipCaption_);
    chipRow->addWidget(chipName_, 1);
    chipRow->addWidget(upgradeLabel_);
    layout->addLayout(chipRow);
    infoCaption_ = new QLabel(view);
    layout->addWidget(infoCaption_);
    log_ = new QListWidget(view);
    log_->setObjectName(QStringLiteral("log"));
    layout->addWidget(log_, 1);
    setCentralWidget(view);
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

    const auto col = size_t(columnOf(lang));
    const CaptionTable& captions = core_.captionTable();
    chipCaption_->setText(qs(captions[0].text[col]) + QStringLiteral(":"));
    infoCaption_->setText(qs(captions[1].text[col]));
    upgradeLabel_->setText(qs(kUpgrade.pick(lang)));
    showChip();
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
    const auto& chip = core_.currentChip();
    chipName_->setText(chip ? qs(chip->nameText()) : qs(kNoChip.pick(core_.language())));
    refreshChecksum();
}

void MainWindow::refreshChecksum() {
    checksumPane_->setText(qs(checksumPaneText(core_.currentDeviceClass(), core_.checksum())));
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

void MainWindow::logLine(const QString& text, Notice::Kind kind) {
    auto* item = new QListWidgetItem(text, log_);
    item->setForeground(colourOf(kind));
    log_->scrollToBottom();
}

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
        default: notAvailable(command); return;
    }
}

void MainWindow::notAvailable(int command) {
    std::string label = labelOf(core_.menuLabels(), command);
    QString text = qs(kNotAvailable.pick(core_.language())) +
                   (label.empty() ? QString::number(command) : qs(plainMenuText(label)));
    logLine(text, Notice::Kind::Note);
    statusBar()->showMessage(text, 5000);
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

}  // namespace brenvo::app::ui
