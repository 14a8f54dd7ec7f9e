// The main window after start-up: title, menus in both languages, language
// and placement kept over a restart, a second start raising the first, and
// the screenshot option of the program.
#include <memory>
#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMimeData>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <fstream>

#include "app/app_core.h"
#include "app/settings_files.h"
#include "app/ui/form_view.h"
#include "buffers/ui/hex_list_view.h"
#include "app/ui/instance_guard.h"
#include "app/ui/startup.h"
#include "common/paths.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;

namespace {

// Reads the whole file into a byte vector. A file that cannot be opened yields an empty vector, so
// a comparison against expected bytes fails instead of throwing.
std::vector<uint8_t> fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One start of the program: core steps 1, then the window's.
struct Session {
    // Core and window are built in this order: the core is initialised first, and the window is
    // then built on top of it.
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    explicit Session(int virtualProgrammers = 0) {
        core.initialise();
        ui::StartOptions options;
        // A pool of virtual programmers is used only when a count is asked for; with 0 the default
        // programmer enumeration is left in place.
        if (virtualProgrammers > 0)
            options.programmers = [virtualProgrammers] { return std::make_unique<brenvo::vprog::VirtualPool>(virtualProgrammers); };
        // Arrival settling is zero, and message boxes and the version check are switched off, so
        // start-up neither waits nor blocks on a modal box in a test.
        options.arrivalSettle = brenvo::link::Millis{0};
        options.messageBoxes = false;
        options.versionCheck = false;
        window = ui::startMainWindow(core, options);
    }
    // Tests that restart the program reset window themselves. The destructor closes only a window
    // still present.
    ~Session() {
        if (window) window->close();
    }
    QStringList menuTitles() const {
        QStringList t;
        for (QAction* a : window->menuBar()->actions()) t << a->text();
        return t;
    }
};

}  // namespace

// Takes the addresses the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Holds the last address handed to open; it stays empty until the desktop services route a URL
    // here.
    QUrl opened;
public slots:
    // It must be a slot: QDesktopServices calls it by the name "open" passed to setUrlHandler.
    void open(const QUrl& u) { opened = u; }
};

class MainWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

    std::filesystem::path home() const { return home_.path().toStdString(); }
    // Removes every entry in the temporary home, files and folders alike, so no settings file from
    // an earlier test is read at start-up.
    void clearHome() {
        for (const auto& e : std::filesystem::directory_iterator(home())) std::filesystem::remove_all(e.path());
    }

private slots:
    // Runs before each test. BRENVO_HOME points the program and any helper process it starts at
    // the temporary folder, since QProcess passes on this environment by default.
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        clearHome();
    }

    // Menu items carry their command number in data(). commandAction looks actions up by that
    // number, which is why 1002 is checked both ways.
    void titleAndEnglishMenus() {
        Session s;
        QCOMPARE(s.window->windowTitle(), QStringLiteral("Brenvo VexloD v13.03"));
        QCOMPARE(s.menuTitles(), QStringList({"File(&F)", "Edit(&E)", "Select IC(&S)", "Project(&P)", "Device(&D)",
                                              "Tools(&V)", "Help(&H)", "Language(&L)"}));
        QAction* read = s.window->commandAction(1002);
        QVERIFY(read);
        QCOMPARE(read->text(), QStringLiteral("Read...(&R)"));
        QCOMPARE(read->data().toInt(), 1002);
        QCOMPARE(s.window->commandAction(57601)->text(), QStringLiteral("Load File(&O) \tCtrl+O"));
        QCOMPARE(s.window->commandAction(32864)->text(), QStringLiteral("Logic IC Test"));
        QVERIFY(!s.window->commandAction(32871)->isEnabled());  // another model's tool
        QVERIFY(s.window->commandAction(32835)->isChecked());
        QVERIFY(s.window->toolbar(ui::kEnglishToolbar)->isVisibleTo(s.window.get()));
        QVERIFY(!s.window->toolbar(ui::kChineseToolbar)->isVisibleTo(s.window.get()));
        // Every item of the Device menu carries its command number.
        for (QAction* a : s.window->topMenu(3)->actions())
            if (!a->isSeparator()) QVERIFY2(a->data().toInt() > 0, qPrintable(a->text()));
    }

    // Language 0 is Chinese: selecting 简体中文 later writes 0, and a restart then reports language 0.
    // Exactly 4 bytes are written, the same size the window writes.
    void chineseMenusFromTheSettingsFile() {
        auto b = encodeLanguage(0);
        std::ofstream(home() / "language.dat", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 4);
        Session s;
        QCOMPARE(s.menuTitles().first(), QStringLiteral("文件(&F)"));
        QCOMPARE(s.window->commandAction(1030)->text(), QStringLiteral("查找选择芯片（&S）"));
        QCOMPARE(s.window->commandAction(32834)->text(), QStringLiteral("简体中文(&S)"));
        QVERIFY(s.window->commandAction(32834)->isChecked());
        QVERIFY(s.window->toolbar(ui::kChineseToolbar)->isVisibleTo(s.window.get()));
        QVERIFY(!s.window->toolbar(ui::kEnglishToolbar)->isVisibleTo(s.window.get()));
    }

    // Checks that a language change and the window's placement are both saved to disk and restored
    // at the next start.
    void languageAndPlacementPersistAcrossARestart() {
        QRect placed(60, 70, 600, 400);
        {
            Session s;
            s.window->commandAction(32834)->trigger();  // 简体中文
            // The language file is written as soon as the command runs, as four zero bytes, not
            // only when the window closes.
            QCOMPARE(fileBytes(home() / "language.dat"), std::vector<uint8_t>({0, 0, 0, 0}));
            QCOMPARE(s.menuTitles().first(), QStringLiteral("文件(&F)"));
            // Switching to English and back shows that the last choice is the one kept.
            s.window->commandAction(32835)->trigger();  // English
            s.window->commandAction(32834)->trigger();  // and back
            s.window->setGeometry(placed);
            // Closing writes OtherCfg.dat. The test reads it only after the window is destroyed.
            s.window->close();
            s.window.reset();
        }
        auto other = decodeOtherConfig(fileBytes(home() / "OtherCfg.dat"));
        QCOMPARE(other.rect.left, placed.left());
        // The stored right edge is left plus width, for example 60 + 600 = 660, and not
        // QRect::right(), which would give 659.
        QCOMPARE(other.rect.right, placed.left() + placed.width());
        Session again;
        QCOMPARE(again.core.language(), 0);
        QCOMPARE(again.menuTitles().first(), QStringLiteral("文件(&F)"));
        QCOMPARE(again.window->geometry(), placed);
    }

    // With two virtual programmers, the start-up log lists the devices and their count, and one of
    // them is made current.
    void virtualProgrammersAreListedAndShownInTheAboutBox() {
        Session s(2);
        QStringList log;
        for (int i = 0; i < s.window->logList()->count(); ++i) log << s.window->logList()->item(i)->text();
        QVERIFY2(log.contains(QStringLiteral("USB Device Info:")), qPrintable(log.join('\n')));
        QVERIFY2(log.contains(QStringLiteral(" 2 Programmer Connected.")), qPrintable(log.join('\n')));
        QVERIFY(s.core.programmer().has_value());
        QCOMPARE(s.core.programmers().count(), 2);
        QVERIFY(!s.core.aboutData().modelLine.empty());
        QVERIFY(QString::fromStdString(s.core.aboutData().versionLine).contains(QStringLiteral("13")));
    }

    void unpluggingAndPluggingAProgrammerIsListedAgain() {
        Session s(2);
        // The enumerator is the virtual pool the session was given, so programmers can be
        // unplugged and plugged back in.
        auto* pool = dynamic_cast<brenvo::vprog::VirtualPool*>(s.core.enumerator());
        QVERIFY(pool);
        // The log is cleared first, so the lines found below can only come from the unplug and
        // plug events.
        s.window->logList()->clear();
        pool->unplug(0);
        // Removal is noticed asynchronously, so the count is polled.
        QTRY_COMPARE(s.core.programmers().count(), 1);
        QTRY_VERIFY(!s.window->logList()->findItems(QStringLiteral(" 1 Programmer Connected."), Qt::MatchExactly).isEmpty());
        pool->unplug(1);
        QTRY_COMPARE(s.core.programmers().count(), 0);
        QVERIFY(!s.core.programmer().has_value());
        QTRY_VERIFY(!s.window->logList()->findItems(QStringLiteral(" No Programmer Found."), Qt::MatchExactly).isEmpty());
        // Plugging one back makes it current again, so programmer() is not left empty.
        pool->plug(1);
        QTRY_COMPARE(s.core.programmers().count(), 1);
        QVERIFY(s.core.programmer().has_value());
    }

    // Without a chip, commands that need one are disabled in both the menu and the toolbar. The
    // toolbar copies are matched by the same command number in data().
    void commandsWaitForAChipAndUnbuiltOnesAreHidden() {
        Session s;
        // Without a chip every command that needs one is off, menus and toolbar alike.
        for (int command : {1002, 1003, 1005, 32796, 32801, 32810, 57601, 1007, 57634, 57637, 32818, 32822, 32824,
                            32782, 32800, 32821}) {
            QVERIFY2(!s.window->commandAction(command)->isEnabled(), qPrintable(QString::number(command)));
            for (QAction* a : s.window->toolbar(ui::kEnglishToolbar)->actions())
                if (a->data().toInt() == command) QVERIFY(!a->isEnabled());
        }
        // Select IC (1030) must stay enabled, since it is how a chip gets chosen.
        QVERIFY(s.window->commandAction(1030)->isEnabled());
        // Run anyway (a key, a script): it says what is missing.
        s.window->runCommand(1002);
        QCOMPARE(s.window->logList()->item(s.window->logList()->count() - 1)->text(),
                 QStringLiteral("Select a chip first"));
        // Commands whose feature is not built are not shown; a menu left empty goes too.
        for (int command : {32871})
            QVERIFY2(!s.window->commandAction(command)->isVisible(), qPrintable(QString::number(command)));
        // These commands must stay visible even though, without a chip, some of them are disabled.
        for (int command : {32826, 32827, 32828, 32829, 32830, 32831, 32807, 32858, 32798, 32843, 32849, 32847, 32808,
                            32771})
            QVERIFY2(s.window->commandAction(command)->isVisible(), qPrintable(QString::number(command)));
        QVERIFY(s.window->topMenu(2)->menuAction()->isVisible());  // Project
        QVERIFY(s.window->commandAction(1002)->isVisible());
        for (QAction* a : s.window->toolbar(ui::kEnglishToolbar)->actions())
            if (!a->isSeparator() && a->isVisible()) QVERIFY2(!a->toolTip().isEmpty(), qPrintable(a->text()));
        // Program is offered once a programmable chip is selected.
        QVERIFY(!s.window->commandAction(1003)->isEnabled());
        // Searches for the 24C02 in the VexloD mask. Choosing its first hit is enough for Program
        // (1003) to become enabled.
        auto refs = s.core.catalogue().search("24C02", 0, catalog::mask::VexloD, false);
        QVERIFY(!refs.empty());
        QVERIFY(s.core.chooseChip({refs[0].maker, refs[0].chip}));
        QVERIFY(s.window->commandAction(1003)->isEnabled());
        s.window->logList()->clear();
        // Program opens the operation dialog (modal: it is closed once seen).
        bool opened = false;
        // A zero timer fires inside the event loop of the modal dialog that trigger opens. That is
        // where the dialog can be seen as the active modal widget; closing it lets trigger return.
        QTimer::singleShot(0, [&opened] {
            QWidget* d = QApplication::activeModalWidget();
            opened = d && d->objectName() == QStringLiteral("operationDialog");
            if (d) d->close();
        });
        s.window->commandAction(1003)->trigger();
        QVERIFY(opened);
        // Opening the operation dialog adds no log line, since the log was cleared just before.
        QCOMPARE(s.window->logList()->count(), 0);
    }

    // Each shortcut is set on the action itself, so it works anywhere in the window and matches
    // the text the menus show.
    void shortcutsWorkWindowWideAsTheMenusShowThem() {
        Session s;
        const struct {
            int command;
            QKeySequence key;
        } keys[] = {{57601, QKeySequence("Ctrl+O")}, {1007, QKeySequence("Ctrl+S")}, {57634, QKeySequence("Ctrl+C")},
                    {57637, QKeySequence("Ctrl+V")}, {32818, QKeySequence("Ctrl+B")}, {32822, QKeySequence("Ctrl+F")},
                    {32823, QKeySequence("F3")},     {32824, QKeySequence("Ctrl+G")}, {32832, QKeySequence("F1")},
                    {1030, QKeySequence("Ctrl+I")},  {1002, QKeySequence("Ctrl+R")},  {1003, QKeySequence("Ctrl+P")}};
        for (const auto& k : keys) QCOMPARE(s.window->commandAction(k.command)->shortcut(), k.key);
        // Ctrl+G with the focus in the log, not the hex list, opens Goto.
        auto refs = s.core.catalogue().search("AT24C02", 0, catalog::mask::VexloD, false);
        QVERIFY(s.core.chooseChip({refs[0].maker, refs[0].chip}));
        // updateCommands is called so that Goto (32824), which needs a chip, is enabled before the
        // key is sent.
        s.window->updateCommands();
        // Key events reach a widget only once its window is active.
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        s.window->logList()->setFocus();
        QString title;
        QObject guard;
        // guard is the timer's context object. If the test leaves before the timer fires, the
        // lambda is dropped with guard and never touches the locals it captured by reference.
        QTimer::singleShot(0, &guard, [&] {
            if (QWidget* d = QApplication::activeModalWidget()) {
                title = d->windowTitle();
                d->close();
            }
        });
        QTest::keyClick(s.window->logList(), Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(title, QStringLiteral("Goto"));
    }

    // A first start with no saved placement must fit the available screen area and be centred. The
    // vertical tolerance of 20 is looser than the horizontal one of 1.
    void firstWindowFitsTheScreenAndARestoredOneIsClamped() {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        {
            Session s;
            const QRect g = s.window->geometry();
            QVERIFY2(screen.contains(g), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())));
            QVERIFY(qAbs(g.center().x() - screen.center().x()) <= 1);
            QVERIFY(qAbs(g.center().y() - screen.center().y()) <= 20);
        }
        // Saved half off the right edge, and larger than the screen.
        const struct {
            // WindowRect is laid out as left, right, top, bottom. Case one is 400 wide and starts
            // 100 px inside the right edge, so 300 px lie off screen. Case two is 200 px larger
            // than the screen in both directions.
            WindowRect saved;
        } cases[] = {{{screen.right() - 100, screen.right() + 300, 40, 340}},
                     {{0, screen.width() + 200, 0, screen.height() + 200}}};
        for (const auto& c : cases) {
            OtherConfig other;
            other.rect = c.saved;
            // The saved monitor count is set to the current number of screens.
            other.monitors = int(QGuiApplication::screens().size());
            auto b = encodeOtherConfig(other);
            std::ofstream(home() / "OtherCfg.dat", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
            Session s;
            QVERIFY(screen.contains(s.window->geometry()));
        }
    }

    // Dropping a file must load it just as Load does, and the file must then appear in the recent
    // list.
    void dropLoadsTheFileAsLoadDoesAndItIsRemembered() {
        Session s;
        auto refs = s.core.catalogue().search("AT24C02", 0, catalog::mask::VexloD, false);
        QVERIFY(s.core.chooseChip({refs[0].maker, refs[0].chip}));
        const QString path = home_.filePath(QStringLiteral("dropped.hex"));
        // An Intel HEX data record with four bytes, 01 02 03 04, at address 0. Its checksum is
        // 0x100 − (04+01+02+03+04 = 0x0E) = 0xF2, followed by the end record. Byte 3 of the code
        // area must therefore be 4.
        std::ofstream(path.toStdString(), std::ios::binary) << ":0400000001020304F2\r\n:00000001FF\r\n";
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = s.window->rect().center();
        // The window must accept the drag enter, or a real drop would never be delivered.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.window.get(), &drop);
        QTRY_COMPARE(s.window->buffers().area(buffers::BufferKind::Code)[3], uint8_t(4));
        QCOMPARE(s.window->form()->sourceFile()->text(), path);
        QCOMPARE(s.window->recentFiles(), QStringList{path});
        // Dropped on a text box it loads as well, rather than becoming its text.
        QVERIFY(!s.window->form()->sourceFile()->acceptDrops());
        // BRENVO_SHOT_DIR keeps a picture of the window after the drop.
        if (const QString shots = QString::fromUtf8(qgetenv("BRENVO_SHOT_DIR")); !shots.isEmpty()) {
            // Sets a fixed size, so screenshots taken on different machines are comparable.
            s.window->resize(1200, 728);
            QVERIFY(s.window->grab().save(shots + QStringLiteral("/after_drop.png")));
        }
        // Two files at once are not taken.
        QMimeData two;
        // A drag carrying two URLs is refused at the enter stage, even when both name the same
        // file.
        two.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)});
        QDragEnterEvent enterTwo(at, Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.window.get(), &enterTwo);
        QVERIFY(!enterTwo.isAccepted());
        // Resetting the window saves the recent list before the next session reads it.
        s.window.reset();
        // The recent list outlives the program and loads from the File menu.
        Session again;
        QVERIFY(again.core.chooseChip({refs[0].maker, refs[0].chip}));
        QCOMPARE(again.window->recentFiles(), QStringList{path});
        QMenu* recent = again.window->recentFilesMenu();
        QVERIFY(again.window->topMenu(0)->actions().contains(recent->menuAction()));
        // Loading from the recent menu is synchronous, so the buffer is checked without polling.
        recent->actions().first()->trigger();
        QCOMPARE(again.window->buffers().area(buffers::BufferKind::Code)[3], uint8_t(4));
    }

    // Load (chooseSource) must open the file dialog in open mode, and the target chooser
    // (chooseTarget) must open it in save mode.
    void selectFileLoadsAndTheTargetChooserSavesUnderANewName() {
        Session s;
        auto refs = s.core.catalogue().search("AT24C02", 0, catalog::mask::VexloD, false);
        QVERIFY(s.core.chooseChip({refs[0].maker, refs[0].chip}));
        const QString path = home_.filePath(QStringLiteral("chosen.hex"));
        std::ofstream(path.toStdString(), std::ios::binary) << ":0400000001020304F2\r\n:00000001FF\r\n";
        // Answers the file dialog the next click opens. selectFile leaves the
        // name field alone while it has the focus, which a dialog shown on a
        // busy machine may already have given it, so the field is filled too.
        // The poll ends with the click.
        auto answer = [](const QString& file, QFileDialog::AcceptMode* mode) {
            // Polls every 10 ms for a modal file dialog. The poll runs inside the modal loop that
            // click starts, and the returned timer is destroyed when the caller's scope ends.
            auto poll = std::make_unique<QTimer>();
            poll->setInterval(10);
            QObject::connect(poll.get(), &QTimer::timeout, [file, mode] {
                auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!fd) return;
                *mode = fd->acceptMode();
                fd->selectFile(file);
                if (auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(file);
                // accept is queued, so it runs after this timeout handler returns rather than
                // inside it.
                QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
            });
            poll->start();
            return poll;
        };
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        {
            auto poll = answer(path, &mode);
            s.window->form()->findChild<QPushButton*>(QStringLiteral("chooseSource"))->click();
        }
        // mode is written only when a dialog was answered, so an unanswered click leaves
        // AcceptOpen in place.
        QCOMPARE(mode, QFileDialog::AcceptOpen);
        QCOMPARE(s.window->buffers().area(buffers::BufferKind::Code)[3], uint8_t(4));
        const QString fresh = home_.filePath(QStringLiteral("new-name.bin"));
        {
            auto poll = answer(fresh, &mode);
            s.window->form()->findChild<QPushButton*>(QStringLiteral("chooseTarget"))->click();
        }
        // The second dialog overwrites mode. AcceptSave shows the target chooser asks for a name
        // to write rather than an existing file.
        QCOMPARE(mode, QFileDialog::AcceptSave);
        QCOMPARE(s.window->form()->targetFile()->text(), fresh);
    }

    void clearLogListsTheProgrammersAgainAndSaveLogSaysWhenItFails() {
        Session s(1);
        QStringList before;
        for (int i = 0; i < s.window->logList()->count(); ++i) before << s.window->logList()->item(i)->text();
        // Clearing the log leaves a shorter list made only of lines seen before, the programmer
        // listing.
        s.window->form()->findChild<QPushButton*>(QStringLiteral("clearLog"))->click();
        QStringList after;
        for (int i = 0; i < s.window->logList()->count(); ++i) after << s.window->logList()->item(i)->text();
        QVERIFY2(!after.isEmpty() && after.size() < before.size(), qPrintable(after.join('\n')));
        for (const QString& line : after) QVERIFY2(before.contains(line), qPrintable(line));

        const QString good = home_.filePath(QStringLiteral("log.txt"));
        QVERIFY(s.window->form()->saveLogTo(good));
        QVERIFY(QFile::exists(good));
        const QString bad = home_.filePath(QStringLiteral("no-such-folder/log.txt"));
        // A path inside a folder that does not exist makes saveLogTo return false and append a red
        // log line naming the path.
        QVERIFY(!s.window->form()->saveLogTo(bad));
        QListWidgetItem* last = s.window->logList()->item(s.window->logList()->count() - 1);
        QVERIFY2(last->text().startsWith(QStringLiteral("The log could not be saved: ") + bad), qPrintable(last->text()));
        QCOMPARE(last->foreground().color(), QColor(Qt::red));
    }

    // The help command must open the guide that ships with the program, and the download page
    // command must follow the DownloadPage.url setting.
    void helpOpensTheGuideThatShipsAndTheDownloadPageFollowsItsSetting() {
        Session s;
        QAction* help = s.window->commandAction(32832);
        QVERIFY(help->isVisible() && help->isEnabled());
        help->trigger();
        // The guide is found by its object name. The same dialog is reused after the language
        // switch.
        auto* guide = s.window->findChild<QDialog*>(QStringLiteral("userGuide"));
        QVERIFY(guide && guide->isVisible());
        const QString text = guide->findChild<QTextBrowser*>()->toPlainText();
        for (const char* part : {"virtual programmer", "udev", "brenvo-cli", "Troubleshooting"})
            QVERIFY2(text.contains(QString::fromLatin1(part)), qPrintable(text.right(300)));
        // In Chinese, the Chinese guide.
        s.window->switchLanguage(0);
        help->trigger();
        QVERIFY(guide->findChild<QTextBrowser*>()->toPlainText().startsWith(QStringLiteral("Brenvo 使用说明")));
        // The language is switched back to English before the download page checks.
        s.window->switchLanguage(1);
        // No address kept: the download-page command is not shown.
        QVERIFY(!s.window->commandAction(32833)->isVisible());
        s.window.reset();
        // The download address is read only at start-up, so the file is written between two
        // sessions.
        std::ofstream(home() / "DownloadPage.url") << "https://example.org/downloads\n";
        Session again;
        QAction* page = again.window->commandAction(32833);
        QVERIFY(page->isVisible());
        UrlCatcher catcher;
        // The https handler routes the URL to catcher instead of the desktop, and is removed
        // straight after the trigger.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        page->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.opened, QUrl(QStringLiteral("https://example.org/downloads")));
    }

    void aboutBoxWithoutAProgrammer() {
        Session s;
        s.window->commandAction(57664)->trigger();
        auto* about = s.window->findChild<QDialog*>(QStringLiteral("about"));
        QVERIFY(about);
        // Without a programmer the model label reads "No Device". The version label is compared
        // with its trailing spaces included.
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("model"))->text(), QStringLiteral("MODEL: No Device"));
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("version"))->text(),
                 QStringLiteral("App Software Ver: 13.03       "));
        about->close();
    }

    void savedChipComesBackAndItsLoadItemIsRelabelled() {
        // An eMMC chip saved as the current one: it is re-selected at start-up
        // and Load/Save carry the key prefix.
        Session first;
        // Category 7 is searched with no mask. The test is skipped when no chip of that category
        // exists.
        auto found = first.core.catalogue().search("", 7, 0, false);  // EMMC/EMCP
        if (found.empty()) QSKIP("the catalogue has no eMMC chip");
        ConfigFile cfg;
        cfg.recent.selectedMaker = found[0].maker;
        cfg.recent.selectedChip = found[0].chip;
        auto b = encodeConfig(cfg);
        // config.dat is written only after the first window is gone, so the next session reads it
        // at start-up.
        first.window->close();
        first.window.reset();
        std::ofstream(home() / "config.dat", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
        Session s;
        QVERIFY(s.core.currentChip());
        // The restored chip uses protocol 49, and its Load and Save items get the "Auth.KEY "
        // prefix.
        QCOMPARE(s.core.currentProtocol(), 49u);
        QVERIFY(s.window->commandAction(57601)->text().startsWith(QStringLiteral("Auth.KEY ")));
        QVERIFY(s.window->commandAction(1007)->text().startsWith(QStringLiteral("Auth.KEY ")));
    }

    void savedChipComesBackAfterTheProgrammersAreOpened() {
        // The programmers are opened first: a virtual programmer then holds a
        // part of the remembered chip in its socket, and the listing starts the log.
        Session first;
        auto found = first.core.catalogue().search("W25Q64", 0, catalog::mask::VexloD, false);
        QVERIFY(!found.empty());
        // The catalogue's name for the chip is what the virtual programmer's socket must hold
        // after the restart.
        const std::string name = first.core.catalogue().chip(found[0])->nameText();
        ConfigFile cfg;
        cfg.recent.selectedMaker = found[0].maker;
        cfg.recent.selectedChip = found[0].chip;
        auto b = encodeConfig(cfg);
        first.window->close();
        first.window.reset();
        std::ofstream(home() / "config.dat", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
        Session s(1);
        QVERIFY(s.core.currentChip());
        auto* pool = dynamic_cast<brenvo::vprog::VirtualPool*>(s.core.enumerator());
        QVERIFY(pool);
        // withSocket passes the socket to the lambda. An empty socket gives an empty name, which
        // fails the comparison.
        const std::string held = pool->programmer(0)->withSocket(
            [](brenvo::vprog::Socket& socket) { return socket.chip() ? socket.chip()->name : std::string(); });
        QCOMPARE(QString::fromStdString(held), QString::fromStdString(name));
        // The first log line is the device listing, which shows that the programmers were opened
        // before the chip was restored.
        QCOMPARE(s.window->logList()->item(0)->text(), QStringLiteral("USB Device Info:"));
    }

    void secondStartRaisesTheFirst() {
        // Both guards use the same home folder, so the second one must find the first already
        // running.
        ui::InstanceGuard first(home());
        QVERIFY(first.isFirst());
        QSignalSpy raised(&first, &ui::InstanceGuard::raiseRequested);
        ui::InstanceGuard second(home());
        QVERIFY(!second.isFirst());
        // The running instance answers from its event loop; ask from a helper
        // process as a real second start would.
        QProcess p;
        // The helper process inherits BRENVO_HOME, so it finds the first instance. raised.wait
        // runs the event loop so the first guard can answer it.
        p.setProgram(QStringLiteral(BRENVO_TEST_BIN_DIR "/brenvo"));
        p.start();
        QVERIFY(raised.wait(10000));
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
    }

    // Runs the program with --screenshot and checks that it writes an image of at least 400×300
    // and exits with 0.
    void screenshotOption() {
        const QString file = home_.filePath(QStringLiteral("shot.png"));
        QProcess p;
        p.start(QStringLiteral(BRENVO_TEST_BIN_DIR "/brenvo"), {QStringLiteral("--screenshot"), file});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QImage shot(file);
        QVERIFY(!shot.isNull());
        QVERIFY(shot.width() >= 400 && shot.height() >= 300);
        // A look only: no settings were written.
        QVERIFY(!std::filesystem::exists(home() / "OtherCfg.dat"));
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
