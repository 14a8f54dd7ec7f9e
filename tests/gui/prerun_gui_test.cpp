// The pre-run checks on screen: the operation dialog's socket picture and
// bad-pin question, Read ID, and the Auto Search 25 Flash dialog.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/app_core.h"
#include "app/ui/main_window.h"
#include "app/ui/startup.h"
#include "app/virtual_chip.h"
#include "common/paths.h"
#include "engine/ui/operation_dialog.h"
#include "engine/ui/socket_picture.h"
#include "flashid/ui/flash_detect_dialog.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;
using brenvo::engine::OperationCode;
using brenvo::engine::PinChoice;
using brenvo::engine::ui::OperationDialog;

namespace {

// Gives each test its own core and main window with one virtual programmer, no device settle
// delay, no message boxes and no version check; the window is not saved on close, and the
// remembered areas and counter are handed to every dialog opened here.
struct Session {
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    engine::RememberedAreas remembered;
    int counter = 0;
    Session() {
        core.initialise();
        ui::StartOptions options;
        // The pool has a single programmer, which is why vp() below always takes programmer 0 of
        // the enumerator.
        options.programmers = [] { return std::make_unique<vprog::VirtualPool>(1); };
        options.arrivalSettle = link::Millis{0};
        options.messageBoxes = false;
        options.versionCheck = false;
        window = ui::startMainWindow(core, options);
        window->setPersistOnClose(false);
    }
    ~Session() { window->close(); }
    vprog::VirtualProgrammer& vp() { return *dynamic_cast<vprog::VirtualPool*>(core.enumerator())->programmer(0); }
    bool choose(const char* name) {
        auto refs = core.catalogue().search(name, 0, catalog::mask::VexloD, false);
        // Only the first search hit is used; false comes back when nothing matches or the core
        // refuses the chip, and the remembered areas are reset only after a successful choice.
        if (refs.empty() || !core.chooseChip({refs[0].maker, refs[0].chip})) return false;
        remembered.resetForChip(window->view().chip());
        return true;
    }
    std::unique_ptr<OperationDialog> open(OperationCode op) {
        // The view decides the address range for the operation; the dialog is shown but not
        // started, so each test calls start() itself.
        const StartDecision d = window->view().startOperation(Operation(op), core.programmerFacts());
        auto dialog = std::make_unique<OperationDialog>(
            engine::ui::DialogContext{core, window->view(), remembered, counter}, op, d.start, d.end, window.get());
        dialog->show();
        return dialog;
    }
};

// Item texts in list order, so tests can look for a whole log line.
QStringList texts(const QListWidget* list) {
    QStringList t;
    for (int i = 0; i < list->count(); ++i) t << list->item(i)->text();
    return t;
}

}  // namespace

class PreRunGuiTest : public QObject {
    Q_OBJECT
private slots:
    void badContactsAreMarkedAndAskedAbout() {
        Session s;
        QVERIFY(s.choose("W25Q64JV@SOIC8"));
        // seatChip reports success as an empty string; contact 22 made dirty shows up below as bit
        // 21 of zifBad, so the report counts ZIF contacts from zero.
        QCOMPARE(app::seatChip(s.vp(), {"dirty:22"}, 0), std::string());
        auto d = s.open(OperationCode::Read);
        QVERIFY(d->adapterText());
        QCOMPARE(d->adapterText()->text(), QStringLiteral("Use Adapter:SOIC8 <-> DIP8"));
        d->start();
        auto* socket = d->socketPicture();
        // The pin check runs asynchronously, so the test waits up to ten seconds for the picture
        // to put its question.
        QTRY_VERIFY_WITH_TIMEOUT(socket->asking(), 10000);
        QCOMPARE(socket->report().badCount, 1);
        QCOMPARE(socket->report().zifBad, uint64_t(1) << 21);
        // Cleaned and retried: the run goes on.
        s.vp().withSocket([](vprog::Socket& sk) {
            // Clearing the dirty contacts before Retry lets the second pin check pass and the read
            // go on.
            if (auto* chip = sk.chip()) chip->dirtyContacts.clear();
        });
        socket->choiceButton(PinChoice::Retry)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
        QVERIFY(!d->statusFailed());
        QVERIFY(texts(d->logList()).contains(QStringLiteral("Pin Detected Passed.")));
    }

    void aChipOneRowLowIsRefusedWithItsContactsMarked() {
        Session s;
        QVERIFY(s.choose("W25Q64JV@SOIC8"));
        QCOMPARE(app::seatChip(s.vp(), {"low:1"}, 0), std::string());
        auto d = s.open(OperationCode::Read);
        d->start();
        auto* socket = d->socketPicture();
        QTRY_VERIFY_WITH_TIMEOUT(socket->asking(), 10000);
        // A chip seated one row low fails at bits 20 and 27, which the log names ZIF21 and ZIF28,
        // IC pins 1 and 8.
        QCOMPARE(socket->report().zifBad, (uint64_t(1) << 20) | (uint64_t(1) << 27));
        socket->choiceButton(PinChoice::Cancel)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
        QVERIFY(d->statusFailed());
        QVERIFY2(d->statusLine()->text().endsWith(QStringLiteral("Pin Detected ERROR!")),
                 qPrintable(d->statusLine()->text()));
        const QStringList log = texts(d->logList());
        QVERIFY(log.contains(QStringLiteral("Bad Pin: ZIF21 - IC PIN#1")));
        QVERIFY(log.contains(QStringLiteral("Bad Pin: ZIF28 - IC PIN#8")));
        QCOMPARE(socket->report().badCount, 2);  // still shown after the run
        const auto c = s.vp().state().commands;
        // Cancelling at the pin check means the programmer was never sent BeginTransaction.
        QVERIFY(std::find(c.begin(), c.end(), link::cmd::BeginTransaction) == c.end());
    }

    void readIdLogsTheIdLine() {
        Session s;
        QVERIFY(s.choose("W25Q64JV@SOIC8"));
        // The same command runs twice, first with a well-seated chip, then with one row low, and
        // the log must show the ID line and then the pin error.
        s.window->runCommand(32798);
        QVERIFY(texts(s.window->logList()).contains(QStringLiteral("Read Device ID: EF 40 17 ")));
        QCOMPARE(app::seatChip(s.vp(), {"low:1"}, 0), std::string());
        s.window->runCommand(32798);
        QVERIFY(texts(s.window->logList()).contains(QStringLiteral("Pin Detected ERROR!")));
        // The socket picture for this check is looked up by its object name on the window.
        QVERIFY(s.window->findChild<engine::ui::SocketPicture*>(QStringLiteral("readIdSocket")));
    }

    void autoSearchFindsTheChipAndSelectsIt() {
        Session s;
        QVERIFY(s.choose("AT24C02"));
        // The selected chip stays AT24C02 while a different part is put in the socket, so the chip
        // can only become W25Q64JV if detection finds it.
        s.vp().insertChip(vprog::makeChip(app::virtualChipFacts(catalog::adjustForSelection([&] {
            auto refs = s.core.catalogue().findByName("W25Q64JV@SOIC8", catalog::mask::VexloD);
            return *s.core.catalogue().chip(refs.at(0));
        }()))));
        // runCommand blocks in the modal dialog, so a 10 ms timer looks for it, stops and deletes
        // itself once found, then drives the dialog from inside.
        auto* poll = new QTimer;
        poll->setInterval(10);
        bool seen = false;
        QString log;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            auto* d = qobject_cast<flashid::ui::FlashDetectDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            poll->stop();
            poll->deleteLater();
            d->detect();
            // Every part with that ID is listed; the user picks the one in hand.
            const int at = d->chipList()->findText(QStringLiteral("W25Q64JV@SOIC8"), Qt::MatchEndsWith);
            // seen needs both a matching list entry and an enabled select button; the joined log
            // is kept to explain a failure.
            seen = at >= 0 && d->selectButton()->isEnabled();
            log = texts(d->logList()).join('|');
            d->chipList()->hidePopup();
            d->chipList()->setCurrentIndex(at);
            d->selectButton()->click();
        });
        poll->start();
        s.window->runCommand(32843);
        QVERIFY2(seen, qPrintable(log));
        // Selecting in the dialog must switch the window's chip to the detected part.
        QCOMPARE(QString::fromStdString(s.window->view().chip().nameText()), QStringLiteral("W25Q64JV@SOIC8"));
    }
};

QTEST_MAIN(PreRunGuiTest)
#include "prerun_gui_test.moc"
