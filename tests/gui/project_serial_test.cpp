// The window's project menu, auto-serial settings and user chips: a
// protected project made here numbers from its settings, refuses Load File
// while open and asks its password on reopening; the serial dialog shows the
// next values as they are typed; the add-IC dialog keeps its chips.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QMenu>
#include <QTabBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/app_core.h"
#include "app/ui/form_view.h"
#include "app/ui/startup.h"
#include "buffers/ui/hex_list_view.h"
#include "catalog/ui/add_ic_dialog.h"
#include "common/paths.h"
#include "project/ui/project_controller.h"
#include "project/ui/project_dialogs.h"
#include "serial/ui/serial_setup_dialog.h"

using namespace brenvo;
using namespace brenvo::app;

namespace {

struct Session {
    // The window is declared after the core, so it is destroyed first, while the core it was
    // started on still exists.
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    // The core is initialised before the window is built on it. Message boxes and the version
    // check are switched off so nothing modal blocks a test that nobody answers. Persisting on
    // close is also off.
    Session() {
        core.initialise();
        ui::StartOptions options;
        options.messageBoxes = false;
        options.versionCheck = false;
        window = ui::startMainWindow(core, options);
        window->setPersistOnClose(false);
    }
    // Closes the window before the members are destroyed.
    ~Session() { window->close(); }
};

// Takes the first catalogue hit for `part`. It returns false when the search is empty, and the
// short-circuit keeps refs[0] from being read then. It also returns false when chooseChip refuses.
bool choose(AppCore& core, const char* part) {
    auto refs = core.catalogue().search(part, 0, catalog::mask::VexloD, false);
    return !refs.empty() && core.chooseChip({refs[0].maker, refs[0].chip});
}

// Gives an empty string when the log has no lines, rather than indexing item(-1).
QString lastLogLine(ui::MainWindow& w) {
    QListWidget* log = w.logList();
    return log->count() ? log->item(log->count() - 1)->text() : QString();
}

// A picture for people to look at, when BRENVO_SHOTS names a folder.
void shot(QWidget* w, const char* name) {
    // With BRENVO_SHOTS unset this returns at once, so ordinary runs save nothing.
    const QByteArray dir = qgetenv("BRENVO_SHOTS");
    if (dir.isEmpty()) return;
    // The widget is shown and given 50 ms to paint before grab, so the image is not blank. For
    // example, name "password" saves to <dir>/password.png.
    w->show();
    QTest::qWait(50);
    w->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// Answers modal widgets as they open: `act` gets each one; message boxes are closed.
void onModal(std::function<bool(QWidget*)> act) {
    // The timer polls every 10 ms and keeps running until `act` returns true. A callback that
    // always returns false therefore keeps closing message boxes for the rest of the test.
    auto* poll = new QTimer(qApp);  // owned by the application: one never answered goes with it
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        QWidget* d = QApplication::activeModalWidget();
        if (!d) return;
        // Message boxes are closed without reaching `act`, so callbacks only ever see other
        // dialogs.
        if (auto* box = qobject_cast<QMessageBox*>(d)) return box->close(), void();
        if (act(d)) {
            poll->stop();
            // deleteLater rather than delete, because this runs inside the timer's own timeout
            // slot.
            poll->deleteLater();
        }
    });
    poll->start();
}

}  // namespace

class ProjectSerialTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

private slots:
    // Runs before each test: it points BRENVO_HOME at the temporary folder and empties it. The
    // Session built inside the test then starts with no files left by an earlier test.
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        for (const auto& e : std::filesystem::directory_iterator(home_.path().toStdString()))
            std::filesystem::remove_all(e.path());
    }

    void serialDialogPreviewsTestsAndSaves() {
        Session s;
        QVERIFY(choose(s.core, "W25Q80DV"));
        auto& view = s.window->view();
        // The dialog edits a copy of the numbering settings against the live buffers. The preview,
        // test and save checks below read it back.
        serial::ui::SerialSetupDialog d(s.core.numbering()->settings(), view.buffers(), view.chipName(),
                                        home_.path().toStdString(), 1, [] { return false; }, s.window.get());
        d.findChild<QLineEdit*>(QStringLiteral("start"))->setText(QStringLiteral("1000"));
        d.findChild<QSpinBox*>(QStringLiteral("length"))->setValue(4);
        for (const char* b : {"fromHigh", "enabled"}) d.findChild<QCheckBox*>(QLatin1String(b))->setChecked(true);
        for (QRadioButton* r : d.findChildren<QRadioButton*>())
            if (r->text() == QStringLiteral("ASCII") || r->text() == QStringLiteral("DEC")) r->setChecked(true);
        d.findChild<QLineEdit*>(QStringLiteral("value"))->setText(QStringLiteral("0001"));
        // Start 0x1000, length 4, ASCII, DEC, from 0001. Each value is padded to four ASCII
        // digits, so value 2 is written as the bytes 30 30 30 32 even though it is shown as "2".
        QCOMPARE(d.previewText(), QStringLiteral("Next values: 0001 [30303031], 2 [30303032], 3 [30303033]"));
        // Past the chip: the preview says so in the dialog's own words.
        d.findChild<QLineEdit*>(QStringLiteral("start"))->setText(QStringLiteral("FFFFE"));
        QVERIFY(d.previewText().startsWith(QStringLiteral("Serials  addresses over storage size!")));
        d.findChild<QLineEdit*>(QStringLiteral("start"))->setText(QStringLiteral("1000"));
        shot(&d, "serial-settings");
        // test() writes "0001" at 0x1000..0x1003 and marks those bytes highlighted, so 0x1002 is
        // inside. It also advances the value field to the next serial, "2".
        QVERIFY(d.test());
        auto code = view.buffers().area(buffers::BufferKind::Code);
        QCOMPARE(std::string(code.begin() + 0x1000, code.begin() + 0x1004), std::string("0001"));
        QCOMPARE(view.buffers().markOf(buffers::BufferKind::Code, 0x1002), buffers::mark::Highlighted);
        QCOMPARE(d.findChild<QLineEdit*>(QStringLiteral("value"))->text(), QStringLiteral("2"));
        // Only save() commits the advanced value and the enabled flag to settings().
        QVERIFY(d.save());
        QCOMPARE(d.settings().value, std::string("2"));
        QVERIFY(d.settings().enabled);

        // In the 16-bit word view the code area's start is a word address;
        // the same byte shows as a byte address in another area.
        auto* start = d.findChild<QLineEdit*>(QStringLiteral("start"));
        // In word view the byte address 0x1000 shows as word address 0x800, padded to eight
        // digits. Typing 900 stores 0x900 × 2 = 0x1200.
        d.setWordView(true);
        QCOMPARE(start->text(), QStringLiteral("00000800"));
        start->setText(QStringLiteral("900"));
        QCOMPARE(d.settings().start, 0x1200u);
    }

    void protectedProjectFromTheWindow() {
        Session s;
        QVERIFY(choose(s.core, "W25Q80DV"));
        auto* project = s.window->findChild<project::ui::ProjectController*>();
        QVERIFY(project);
        auto& view = s.window->view();
        // The first 16 code bytes are set to 0x5A so that reopening can prove the saved image came
        // back.
        std::fill(view.buffers().area(buffers::BufferKind::Code).begin(),
                  view.buffers().area(buffers::BufferKind::Code).begin() + 16, 0x5A);
        const QString file = home_.path() + QStringLiteral("/line.mpj");
        project::Outcome made = project->saveAs(file, {"line", "five chips", "pw12", "pw12", true});
        QVERIFY2(made.ok, made.message.c_str());
        QVERIFY(s.window->windowTitle().contains(QStringLiteral("[protected]")));
        auto* status = s.window->statusBar()->findChild<QLabel*>(QStringLiteral("projectStatus"));
        QVERIFY(status && status->isVisible());
        shot(s.window.get(), "protected-project");
        // The chip box names the project; what would change the image is greyed.
        auto* form = s.window->form();
        auto* info = form->findChild<QGroupBox*>(QStringLiteral("infoBox"));
        QCOMPARE(info->title(), QStringLiteral("Project Name:line"));
        // Tabs, hex list and start address are disabled while the protected project is open.
        QVERIFY(!form->tabs()->isEnabled() && !form->hexList()->isEnabled() && !form->startEdit()->isEnabled());

        // Load File is refused while the protected project is open.
        s.window->runCommand(cmd::LoadFile);
        QCOMPARE(lastLogLine(*s.window), QStringLiteral("NOTE: The project is protected, this Operation is disable!"));

        // Closing the project blanks the code area to 0xFF, which the 0xFF check below relies on.
        project->close();
        QVERIFY(!s.window->windowTitle().contains(QStringLiteral("[protected]")));
        QCOMPARE(info->title(), QStringLiteral("IC Information (No Project opened)"));
        QVERIFY(form->tabs()->isEnabled() && form->hexList()->isEnabled());
        QCOMPARE(view.buffers().area(buffers::BufferKind::Code)[0], 0xFF);
        // Reopening asks for the password: a wrong one is asked again, the right one opens.
        int asked = 0;
        // The first password dialog gets "nope" and is photographed. The second gets "pw12" and
        // returns true, which stops the polling. `asked` ending at 2 proves exactly one retry.
        onModal([&](QWidget* w) {
            auto* d = qobject_cast<project::ui::PasswordDialog*>(w);
            if (!d) return false;
            if (++asked == 1) shot(d, "password");
            d->findChild<QLineEdit*>(QStringLiteral("password"))->setText(asked == 1 ? QStringLiteral("nope")
                                                                                     : QStringLiteral("pw12"));
            d->accept();
            return asked == 2;
        });
        // open() runs the modal password dialogs, and the polling timer answers them while open()
        // waits.
        project::Outcome o = project->open(file);
        QVERIFY2(o.ok, o.message.c_str());
        QCOMPARE(asked, 2);
        QCOMPARE(view.buffers().area(buffers::BufferKind::Code)[0], 0x5A);
        QVERIFY(s.core.projectOpen());
        QVERIFY(view.protectedProject());
    }

    // A project given as a file (command line, recent files, the desktop)
    // opens with its own chip; a damaged one changes nothing.
    void projectFileOpensWithItsChip() {
        Session s;
        QVERIFY(choose(s.core, "W25Q80DV"));
        auto* project = s.window->findChild<project::ui::ProjectController*>();
        auto& view = s.window->view();
        view.buffers().area(buffers::BufferKind::Code)[0] = 0x5A;
        const QString file = home_.path() + QStringLiteral("/job.mpj");
        // An unprotected project is saved with W25Q80DV and byte 0 = 0x5A, then a different chip
        // is chosen. This lets the load prove that both the chip and the data come from the file.
        QVERIFY(project->saveAs(file, {"job", "", "", "", false}).ok);
        project->close();
        QVERIFY(choose(s.core, "AT24C02"));

        // The callback never returns true, so this timer keeps closing message boxes through the
        // rest of the test.
        onModal([](QWidget*) { return false; });  // closes the "loaded" box
        QVERIFY(s.window->loadFileFrom(file));
        // Only the prefix is compared, because the chip name carries more text after the part
        // name.
        QCOMPARE(QString::fromStdString(view.chipName()).left(8), QStringLiteral("W25Q80DV"));
        QVERIFY(s.core.projectOpen());
        QCOMPARE(view.buffers().area(buffers::BufferKind::Code)[0], 0x5A);
        auto* recent = s.window->findChild<QMenu*>(QStringLiteral("recentFiles"));
        // The newest entry is first in the recent-files menu.
        QVERIFY(recent->actions().first()->text().endsWith(QStringLiteral("job.mpj")));

        project->close();
        QVERIFY(choose(s.core, "AT24C02"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Overwriting the byte at offset 40 damages the file. The failed load must leave no
        // project open and keep AT24C02.
        f.seek(40);
        f.write("X");
        f.close();
        QVERIFY(!s.window->loadFileFrom(file));
        QVERIFY(!s.core.projectOpen());
        QCOMPARE(QString::fromStdString(view.chipName()).left(7), QStringLiteral("AT24C02"));
    }

    void addIcDialogKeepsChips() {
        Session s;
        QVERIFY(choose(s.core, "W25Q80DV"));
        const auto udc = std::filesystem::path(home_.path().toStdString()) / "user_ic.UDC";
        catalog::ui::AddIcDialog d(*s.core.currentChip(), false, udc, 1, s.window.get());
        onModal([](QWidget*) { return false; });  // closes the refusal boxes
        // A name with a space and no ID is refused. The refusal box is closed by the polling
        // timer.
        d.setFields(QStringLiteral("AB CD"), QStringLiteral("ACME"), QString(), QString(), QString());
        QVERIFY(!d.addNew());
        d.setFields(QStringLiteral("MYFLASH8"), QStringLiteral("ACME"), QStringLiteral("EF 40 14"), QStringLiteral("me"),
                    QStringLiteral("line 3"));
        QVERIFY(d.addNew());
        QCOMPARE(d.count(), 1);
        // The stored name carries the package after "@", as the expected text shows.
        QCOMPARE(d.record().chip.nameText(), std::string("MYFLASH8@ SOIC8"));
        shot(&d, "add-ic");
        // Row 0 is selected before export, since only selected rows are exported.
        d.select({0});
        QVERIFY(d.exportSelected(std::filesystem::path(home_.path().toStdString()) / "share.ULI"));
    }
};

// QTEST_MAIN builds the QApplication and runs each private slot in turn, with init() before each
// one.
QTEST_MAIN(ProjectSerialTest)
#include "project_serial_test.moc"
