// The main window after start-up: title, menus in both languages, language
// and placement kept over a restart, a second start raising the first, and
// the screenshot option of the program.
#include <QAction>
#include <QDialog>
#include <QImage>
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
#include "app/ui/instance_guard.h"
#include "app/ui/startup.h"
#include "common/paths.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;

namespace {

std::vector<uint8_t> fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One start of the program: core steps 1, then the window's.
struct Session {
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    explicit Session(int virtualProgrammers = 0) {
        core.initialise();
        ui::StartOptions options;
        if (virtualProgrammers > 0)
            options.programmers = [virtualProgrammers] { return std::make_unique<brenvo::vprog::VirtualPool>(virtualProgrammers); };
        options.arrivalSettle = brenvo::link::Millis{0};
        options.messageBoxes = false;
        options.versionCheck = false;
        window = ui::startMainWindow(core, options);
    }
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

class MainWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

    std::filesystem::path home() const { return home_.path().toStdString(); }
    void clearHome() {
        for (const auto& e : std::filesystem::directory_iterator(home())) std::filesystem::remove_all(e.path());
    }

private slots:
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        clearHome();
    }

    void titleAndEnglishMenus() {
        Session s;
        QCOMPARE(s.window->windowTitle(), QStringLiteral("Brenvo VexloD v13.03"));
        QCOMPARE(s.menuTitles(), QStringList({"File(&F)", "Select IC(&S)", "Project(&P)", "Device(&D)", "Tools(&V)",
                                              "Help(&H)", "Language(&L)"}));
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

    void languageAndPlacementPersistAcrossARestart() {
        QRect placed(60, 70, 900, 640);
        {
            Session s;
            s.window->commandAction(32834)->trigger();  // 简体中文
            QCOMPARE(fileBytes(home() / "language.dat"), std::vector<uint8_t>({0, 0, 0, 0}));
            QCOMPARE(s.menuTitles().first(), QStringLiteral("文件(&F)"));
            s.window->commandAction(32835)->trigger();  // English
            s.window->commandAction(32834)->trigger();  // and back
            s.window->setGeometry(placed);
            s.window->close();
            s.window.reset();
        }
        auto other = decodeOtherConfig(fileBytes(home() / "OtherCfg.dat"));
        QCOMPARE(other.rect.left, placed.left());
        QCOMPARE(other.rect.right, placed.left() + placed.width());
        Session again;
        QCOMPARE(again.core.language(), 0);
        QCOMPARE(again.menuTitles().first(), QStringLiteral("文件(&F)"));
        QCOMPARE(again.window->geometry(), placed);
    }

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
        auto* pool = dynamic_cast<brenvo::vprog::VirtualPool*>(s.core.enumerator());
        QVERIFY(pool);
        s.window->logList()->clear();
        pool->unplug(0);
        QTRY_COMPARE(s.core.programmers().count(), 1);
        QTRY_VERIFY(!s.window->logList()->findItems(QStringLiteral(" 1 Programmer Connected."), Qt::MatchExactly).isEmpty());
        pool->unplug(1);
        QTRY_COMPARE(s.core.programmers().count(), 0);
        QVERIFY(!s.core.programmer().has_value());
        QTRY_VERIFY(!s.window->logList()->findItems(QStringLiteral(" No Programmer Found."), Qt::MatchExactly).isEmpty());
        pool->plug(1);
        QTRY_COMPARE(s.core.programmers().count(), 1);
        QVERIFY(s.core.programmer().has_value());
    }

    void laterCommandsSayTheyAreNotAvailable() {
        Session s;
        // Program is offered once a programmable chip is selected.
        QVERIFY(!s.window->commandAction(1003)->isEnabled());
        auto refs = s.core.catalogue().search("24C02", 0, catalog::mask::VexloD, false);
        QVERIFY(!refs.empty());
        QVERIFY(s.core.chooseChip({refs[0].maker, refs[0].chip}));
        QVERIFY(s.window->commandAction(1003)->isEnabled());
        s.window->logList()->clear();
        // Program opens the operation dialog (modal: it is closed once seen).
        bool opened = false;
        QTimer::singleShot(0, [&opened] {
            QWidget* d = QApplication::activeModalWidget();
            opened = d && d->objectName() == QStringLiteral("operationDialog");
            if (d) d->close();
        });
        s.window->commandAction(1003)->trigger();
        QVERIFY(opened);
        QCOMPARE(s.window->logList()->count(), 0);
        // A command whose subsystem is not built yet says so.
        s.window->commandAction(32826)->trigger();  // Open Project
        QCOMPARE(s.window->logList()->count(), 1);
        QCOMPARE(s.window->logList()->item(0)->text(), QStringLiteral("Not available yet: Open Project"));
    }

    void aboutBoxWithoutAProgrammer() {
        Session s;
        s.window->commandAction(57664)->trigger();
        auto* about = s.window->findChild<QDialog*>(QStringLiteral("about"));
        QVERIFY(about);
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("model"))->text(), QStringLiteral("MODEL: No Device"));
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("version"))->text(),
                 QStringLiteral("App Software Ver: 13.03       "));
        about->close();
    }

    void savedChipComesBackAndItsLoadItemIsRelabelled() {
        // An eMMC chip saved as the current one: it is re-selected at start-up
        // and Load/Save carry the key prefix.
        Session first;
        auto found = first.core.catalogue().search("", 7, 0, false);  // EMMC/EMCP
        if (found.empty()) QSKIP("the catalogue has no eMMC chip");
        ConfigFile cfg;
        cfg.recent.selectedMaker = found[0].maker;
        cfg.recent.selectedChip = found[0].chip;
        auto b = encodeConfig(cfg);
        first.window->close();
        first.window.reset();
        std::ofstream(home() / "config.dat", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
        Session s;
        QVERIFY(s.core.currentChip());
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
        const std::string held = pool->programmer(0)->withSocket(
            [](brenvo::vprog::Socket& socket) { return socket.chip() ? socket.chip()->name : std::string(); });
        QCOMPARE(QString::fromStdString(held), QString::fromStdString(name));
        QCOMPARE(s.window->logList()->item(0)->text(), QStringLiteral("USB Device Info:"));
    }

    void secondStartRaisesTheFirst() {
        ui::InstanceGuard first(home());
        QVERIFY(first.isFirst());
        QSignalSpy raised(&first, &ui::InstanceGuard::raiseRequested);
        ui::InstanceGuard second(home());
        QVERIFY(!second.isFirst());
        // The running instance answers from its event loop; ask from a helper
        // process as a real second start would.
        QProcess p;
        p.setProgram(QStringLiteral(BRENVO_TEST_BIN_DIR "/brenvo"));
        p.start();
        QVERIFY(raised.wait(10000));
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
    }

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
