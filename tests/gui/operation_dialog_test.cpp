// The operation dialog: what it shows for each operation, its keys, the
// missing programmer, runs on a virtual programmer (Program counts, Erase
// offers no STOP, STOP ends a read), Save Log, the remembered area boxes, and
// how the worker's reports reach the screen.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <thread>

#include "app/app_core.h"
#include "app/settings_files.h"
#include "app/ui/startup.h"
#include "common/paths.h"
#include "engine/ui/operation_dialog.h"
#include "engine/ui/queued_view.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;
using brenvo::engine::OperationCode;
using brenvo::engine::ui::OperationDialog;

namespace {

// Like the NAND test's session, but it also owns the remembered areas and the success counter.
// Dialogs built through open() use these instead of the window's own.
struct Session {
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    engine::RememberedAreas remembered;
    int counter = 0;
    // `bytesPerSecond` paces the virtual links (0: instant).
    explicit Session(int virtualProgrammers, uint64_t bytesPerSecond = 0) {
        core.initialise();
        ui::StartOptions options;
        // With zero programmers, no factory is set. The tests using Session(0) rely on a start
        // then reporting that the programmer is unavailable.
        if (virtualProgrammers > 0)
            options.programmers = [virtualProgrammers, bytesPerSecond] {
                auto pool = std::make_unique<vprog::VirtualPool>(virtualProgrammers);
                for (size_t i = 0; i < size_t(virtualProgrammers); ++i) {
                    // Copies each programmer's fault settings, changes only the link pace, and
                    // writes them back.
                    auto f = pool->programmer(i)->faults();
                    f.linkBytesPerSecond = bytesPerSecond;
                    pool->programmer(i)->setFaults(f);
                }
                return pool;
            };
        options.arrivalSettle = link::Millis{0};
        options.messageBoxes = false;
        options.versionCheck = false;
        window = ui::startMainWindow(core, options);
        window->setPersistOnClose(false);
    }
    ~Session() { window->close(); }

    bool choose(const char* name) {
        auto refs = core.catalogue().search(name, 0, catalog::mask::VexloD, false);
        if (refs.empty() || !core.chooseChip({refs[0].maker, refs[0].chip})) return false;
        // Resets the session's remembered areas for the new chip. The window keeps and resets its
        // own set separately.
        remembered.resetForChip(window->view().chip());
        return true;
    }
    // The dialog as the window opens it, but not modal, with the session's
    // own counter and remembered areas.
    std::unique_ptr<OperationDialog> open(OperationCode op) {
        // The window's view gives the start and end of the range for the operation. The dialog is
        // shown non-modal, so the test keeps control of its own flow.
        const StartDecision d = window->view().startOperation(Operation(op), core.programmerFacts());
        auto dialog = std::make_unique<OperationDialog>(engine::ui::DialogContext{core, window->view(), remembered, counter},
                                                        op, d.start, d.end, window.get());
        dialog->show();
        return dialog;
    }
};

// Runs `act` on the operation dialog once the window has opened it modally;
// a dialog left open afterwards is closed so a failure cannot hang the test.
void onDialog(std::function<void(OperationDialog*)> act) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    // Uses the same 10 ms polling as in the NAND test, because the window opens the dialog modally
    // from runCommand. BACK is clicked after act and the wait, so runCommand can return.
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* d = qobject_cast<OperationDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        poll->stop();
        poll->deleteLater();
        act(d);
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
        d->backButton()->click();
    });
    poll->start();
}

// Copies every log line's text in order.
QStringList logTexts(const OperationDialog& d) {
    QStringList t;
    for (int i = 0; i < d.logList()->count(); ++i) t << d.logList()->item(i)->text();
    return t;
}

// The shown area boxes by control number.
QList<int> shownBoxes(const OperationDialog& d) {
    QList<int> shown;
    // Checks these seven control numbers in this fixed order, so the result can be compared with a
    // case's list.
    for (int c : {1401, 1031, 1406, 1070, 1430, 1432, 1435})
        if (d.areaBox(c)->isVisibleTo(&d)) shown << c;
    return shown;
}

std::string fileText(const QString& path) {
    // Opening at the end lets tellg give the file size. The stream then seeks back and reads the
    // whole file.
    std::ifstream in(path.toStdString(), std::ios::binary | std::ios::ate);
    std::string text(size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), std::streamsize(text.size()));
    return text;
}

// Records what a QueuedView draws, in order.
class Recorder : public QObject, public engine::ui::RunDisplay {
public:
    // Each draw call is recorded as one text, for example "progress 20000/20000" or "ended 1", in
    // the order the calls arrive.
    QStringList calls;
    // Counts only the progress draws. The throttling test bounds this number.
    int progressCalls = 0;
    // Set by runEnded. The test waits on it.
    bool ended = false;
    void showLog() override { calls << "log"; }
    void showProgress(uint64_t done, uint64_t total) override {
        ++progressCalls;
        calls << QStringLiteral("progress %1/%2").arg(done).arg(total);
    }
    void showPercent(const std::string& t) override { calls << "percent " + QString::fromStdString(t); }
    void showSpeed(const std::string& t) override { calls << "speed " + QString::fromStdString(t); }
    void showStatus(const std::string& t, bool failed) override {
        calls << QStringLiteral("status %1%2").arg(QString::fromStdString(t), failed ? " (failed)" : "");
    }
    void setPulse(bool on, uint32_t ms) override { calls << QStringLiteral("pulse %1 %2").arg(on).arg(ms); }
    void setStoppable(bool on) override { calls << QStringLiteral("stoppable %1").arg(on); }
    void sound(bool tone) override { calls << QStringLiteral("sound %1").arg(tone); }
    void runEnded(const engine::OperationResult& r) override {
        ended = true;
        calls << QStringLiteral("ended %1").arg(r.ok);
    }
};

}  // namespace

class OperationDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;
    // The temporary folder as a filesystem path, for building file names.
    std::filesystem::path home() const { return home_.path().toStdString(); }

private slots:
    // Runs before each test function. It points BRENVO_HOME at the temporary folder and empties
    // it, so each test starts without settings files.
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        for (const auto& e : std::filesystem::directory_iterator(home())) std::filesystem::remove_all(e.path());
    }

    // One case per operation for ATmega48. Program shows the range 00000000–00000FFF, 0x1000 =
    // 4096 bytes, with the counter. Read and Verify show dashes. Erase hides the end field and
    // shows "MODEL:", with no area boxes.
    void textsAndBoxesFollowTheOperation() {
        Session s(1);
        QVERIFY(s.choose("ATmega48"));
        struct Case {
            OperationCode op;
            QString word, group, start, end, startLabel;
            bool endShown, counterShown;
            QList<int> boxes;
        } cases[] = {
            {OperationCode::Program, "Program", "Program Range", "00000000", "00000FFF", "Start Adr:", true, true,
             {1401, 1031, 1070, 1432, 1435}},
            {OperationCode::Read, "Read", "Read Range", "--------", "--------", "Start Adr:", true, false,
             {1401, 1031, 1070, 1432}},
            {OperationCode::Verify, "Verify", "Verify Range", "--------", "--------", "Start Adr:", true, false,
             {1401, 1031, 1070, 1432}},
            {OperationCode::Erase, "Erase", "Erase Range", "--------", "--------", "MODEL:", false, false, {}},
        };
        for (const Case& c : cases) {
            // Each dialog is destroyed at the end of its loop pass, before the next one opens.
            auto d = s.open(c.op);
            const QString what = c.word;
            QCOMPARE(d->startButton()->text(), c.word);
            QCOMPARE(d->backButton()->text(), QStringLiteral("BACK"));
            QCOMPARE(d->windowTitle(), "Chip " + c.word + "    APP Version: 13.03 Device Model: Ostrel VexloD");
            QCOMPARE(d->rangeGroup()->title(), c.group);
            QCOMPARE(d->startEdit()->text(), c.start);
            QCOMPARE(d->endEdit()->text(), c.end);
            QCOMPARE(d->startLabel()->text(), c.startLabel);
            QCOMPARE(d->endLabel()->text(), QStringLiteral("  End Adr:"));
            QVERIFY2(d->endEdit()->isVisibleTo(d.get()) == c.endShown, qPrintable(what));
            QVERIFY2(d->counterText()->isVisibleTo(d.get()) == c.counterShown, qPrintable(what));
            QCOMPARE(shownBoxes(*d), c.boxes);
            // The idle status line names the operation's word and has a grey (230, 230, 230)
            // background.
            QCOMPARE(d->statusLine()->text(), "Plug IC into ZIF socket,Click-<" + c.word + ">-Button");
            QVERIFY(!d->statusFailed());
            QCOMPARE(d->statusLine()->palette().color(QPalette::Window), QColor(230, 230, 230));
            QCOMPARE(d->modelName()->text(), QStringLiteral("ATmega48"));
            QCOMPARE(d->modelName()->palette().color(QPalette::WindowText), QColor(0, 80, 80));
            QVERIFY(d->startButton()->isEnabled());
            QVERIFY(d->backButton()->isEnabled());
        }
        // On this chip, box 1031 is captioned EEPROM and box 1432 Lock Bits.
        auto program = s.open(OperationCode::Program);
        QCOMPARE(program->areaBox(1031)->text(), QStringLiteral("EEPROM"));
        QCOMPARE(program->areaBox(1432)->text(), QStringLiteral("Lock Bits"));
    }

    // For the 62256, the Test operation shows five boxes with their own captions and default
    // ticks. Box 1401 is disabled and Save Log is hidden.
    void memoryTestOffersTheFourTests() {
        Session s(1);
        QVERIFY(s.choose("62256"));
        auto d = s.open(OperationCode::Test);
        QCOMPARE(shownBoxes(*d), QList<int>({1401, 1031, 1070, 1430, 1432}));
        const struct {
            int control;
            const char* caption;
            bool checked;
        } boxes[] = {{1031, "Data Bus", true}, {1070, "Address Bus", true}, {1430, "Increase", false}, {1432, "Unit", true}};
        for (const auto& b : boxes) {
            QCOMPARE(d->areaBox(b.control)->text(), QString::fromUtf8(b.caption));
            QCOMPARE(d->areaBox(b.control)->isChecked(), b.checked);
        }
        QVERIFY(!d->areaBox(1401)->isEnabled());
        QVERIFY(!d->saveLogButton()->isVisibleTo(d.get()));
        QCOMPARE(d->startButton()->text(), QStringLiteral("Test"));
    }

    void choosingAStaticRamOpensItsMemoryTest() {
        Session s(1);
        QVERIFY(s.choose("62256"));
        // The test's own comment makes the RAM the second recent entry, so 2524 + 1 is taken as
        // the command for that entry. The dialog it opens must be the memory test.
        QVERIFY(s.choose("AT24C02"));  // the RAM is now second in the recent list
        QStringList log;
        QString word;
        bool done = false;
        onDialog([&](OperationDialog* d) {
            word = d->startButton()->text();
            d->startButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
            log = logTexts(*d);
            done = true;
        });
        s.window->runCommand(2524 + 1);
        // Waits for the dialog body to finish before reading what it captured.
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(word, QStringLiteral("Test"));
        QVERIFY2(log.contains(QStringLiteral("Test Result: Normal! ")), qPrintable(log.join('\n')));
    }

    void chineseTexts() {
        auto b = encodeLanguage(0);
        // The four encoded bytes are written before the Session exists, so the core reads them at
        // start. The texts asserted below are the Chinese ones.
        std::ofstream(home() / "language.dat", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 4);
        Session s(1);
        QVERIFY(s.choose("AT24C02"));
        auto d = s.open(OperationCode::Program);
        QCOMPARE(d->startButton()->text(), QStringLiteral("编程"));
        QCOMPARE(d->backButton()->text(), QStringLiteral("返回"));
        QCOMPARE(d->rangeGroup()->title(), QStringLiteral("编程范围"));
        QCOMPARE(d->saveLogButton()->text(), QStringLiteral("保存日志"));
        QVERIFY(d->windowTitle().startsWith(QStringLiteral("芯片编程")));
        QVERIFY(d->statusLine()->text().endsWith(QStringLiteral("点击<编程>按钮")));
    }

    void withoutProgrammerStartSaysSoAndKeepsTheButtons() {
        // With no programmer, a start must fail at once. It must leave the status red on white,
        // both buttons enabled, no log, and the counter at 0.
        Session s(0);
        QVERIFY(s.choose("AT24C02"));
        auto d = s.open(OperationCode::Program);
        d->startButton()->click();
        QVERIFY(!d->running());
        QCOMPARE(d->statusLine()->text(), QStringLiteral("Programmer Device is unavailable or Error!"));
        QVERIFY(d->statusFailed());
        QCOMPARE(d->statusLine()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(d->statusLine()->palette().color(QPalette::Window), QColor(255, 255, 255));
        QVERIFY(d->startButton()->isEnabled());
        QVERIFY(d->backButton()->isEnabled());
        QCOMPARE(d->logList()->count(), 0);
        QCOMPARE(s.counter, 0);
    }

    void onlyTheOperationButtonOrItsKeyStartsAndEscapeClosesWhenIdle() {
        // With no programmer, every start ends in the unavailable message. The tests below use
        // that message to detect whether a key started a run.
        Session s(0);
        QVERIFY(s.choose("ATmega48"));
        auto d = s.open(OperationCode::Read);
        // Key clicks only reach the dialog once its window is active.
        QVERIFY(QTest::qWaitForWindowActive(d.get()));
        const QString unavailable = QStringLiteral("Programmer Device is unavailable or Error!");
        // Space ticks a tick box; Enter and Space start nothing from it.
        QCheckBox* eeprom = d->areaBox(1031);
        const bool ticked = eeprom->isChecked();
        eeprom->setFocus();
        QTest::keyClick(eeprom, Qt::Key_Space);
        QCOMPARE(eeprom->isChecked(), !ticked);
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            // Return and Enter go to the EEPROM box, Space to the beep box. None of them may start
            // a run.
            QTest::keyClick(key == Qt::Key_Space ? static_cast<QWidget*>(d->beepBox()) : eeprom, key);
            QVERIFY(d->statusLine()->text() != unavailable);
        }
        // The button (Space on it) and the dialog's own key start a run.
        d->startButton()->setFocus();
        QTest::keyClick(d->startButton(), Qt::Key_Space);
        QCOMPARE(d->statusLine()->text(), unavailable);
        // Clearing the status means the next comparison passes only if the start key itself
        // started a run again.
        d->statusLine()->clear();
        QTest::keySequence(eeprom, engine::ui::kStartKey);
        QCOMPARE(d->statusLine()->text(), unavailable);
        QVERIFY(d->startButton()->toolTip().contains(engine::ui::kStartKey.toString(QKeySequence::NativeText)));
        // Escape closes an idle dialog, from any control.
        QTest::keyClick(eeprom, Qt::Key_Escape);
        // An idle dialog hides on Escape, even when the focus is on a tick box.
        QVERIFY(!d->isVisible());
    }

    void escapeDoesNotCloseARunningDialog() {
        Session s(1);
        // Reading the 32 MiB W25Q256 keeps the dialog running long enough to send Escape during
        // the run.
        QVERIFY(s.choose("W25Q256"));
        auto d = s.open(OperationCode::Read);
        d->start();
        QVERIFY(d->running());
        QTest::keyClick(d.get(), Qt::Key_Escape);
        QVERIFY(d->isVisible());
        // Waits until STOP is offered or the run has ended. Pressing STOP when it is offered keeps
        // the test from waiting out the whole read.
        QTRY_VERIFY_WITH_TIMEOUT(d->backButton()->isEnabled() || !d->running(), 20000);
        if (d->running()) d->backButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
    }

    void aFailedVerifyEndsRedAndSaysItFailedAndKeepsItsProgress() {
        Session s(1);
        QVERIFY(s.choose("AT24C02"));
        // The socket holds a blank part; the buffer holds a pattern.
        auto code = s.window->view().buffers().area(buffers::BufferKind::Code);
        for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i);
        s.window->view().refreshChecksum();
        auto d = s.open(OperationCode::Verify);
        d->start();
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
        QVERIFY(d->statusFailed());
        QVERIFY2(d->statusLine()->text().startsWith(QStringLiteral("Verify FAILED")), qPrintable(d->statusLine()->text()));
        // The last log line is the red failure line. Earlier lines stay, so there is more than
        // one.
        QListWidgetItem* last = d->logList()->item(d->logList()->count() - 1);
        QCOMPARE(last->text(), QStringLiteral("Verify FAILED"));
        QCOMPARE(last->foreground().color(), QColor(255, 0, 0));
        QVERIFY2(logTexts(*d).size() > 1, qPrintable(logTexts(*d).join('\n')));
    }

    void programFromTheMenuCountsSuccessfulRunsUntilAnotherChip() {
        Session s(1);
        QVERIFY(s.choose("AT24C02"));
        QStringList log;
        QString counter;
        onDialog([&](OperationDialog* d) {
            // Command 1003 must open the Program dialog, which starts its counter at 0.
            QCOMPARE(d->operation(), OperationCode::Program);
            QCOMPARE(d->counterText()->text(), QStringLiteral("0"));
            for (int run = 0; run < 2; ++run) {
                // Each successful run raises the counter. Start stays disabled while a run is
                // going.
                d->startButton()->click();
                QVERIFY(d->running());
                QVERIFY(!d->startButton()->isEnabled());
                QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
            }
            log = logTexts(*d);
            counter = d->counterText()->text();
            QVERIFY(d->startButton()->isEnabled());
            QVERIFY(d->backButton()->isEnabled());
            QCOMPARE(d->backButton()->text(), QStringLiteral("BACK"));
            // The counter has its caption; the last progress stays shown.
            QVERIFY(d->counterCaption()->isVisibleTo(d));
            QCOMPARE(d->counterCaption()->text(), QStringLiteral("Successful:"));
            QVERIFY(d->progressBar()->value() > 0);
        });
        s.window->runCommand(1003);
        QVERIFY2(log.contains(QStringLiteral("Chip Programming Finished!")), qPrintable(log.join('\n')));
        QCOMPARE(counter, QStringLiteral("2"));
        // The window keeps the count after the dialog closes, and choosing another chip resets it
        // to 0.
        QCOMPARE(s.window->successCounter(), 2);
        QVERIFY(s.choose("AT24C04"));
        QCOMPARE(s.window->successCounter(), 0);
    }

    void readShowsWhatTheChipHolds() {
        Session s(1);
        QVERIFY(s.choose("AT24C02"));
        // A pattern is programmed, the buffer cleared, and the chip read back into it.
        auto code = s.window->view().buffers().area(buffers::BufferKind::Code);
        // The pattern is (i × 7 + 3) mod 256. Its checksum is kept to compare with what is read
        // back.
        for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 7 + 3);
        s.window->view().refreshChecksum();
        const uint32_t programmed = s.window->view().checksum();
        auto program = s.open(OperationCode::Program);
        program->start();
        QTRY_VERIFY_WITH_TIMEOUT(!program->running(), 20000);
        // Destroys the Program dialog before the window's own Read dialog is opened.
        program.reset();
        // Clearing the buffer must change the checksum, so a match after the read proves the data
        // came from the chip.
        s.window->view().clearBuffers(0);
        QVERIFY(s.window->view().checksum() != programmed);
        QStringList log;
        onDialog([&](OperationDialog* d) {
            d->startButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
            log = logTexts(*d);
        });
        // Command 1002 opens the Read dialog, and the result text depends on the view's
        // verify-after box.
        s.window->runCommand(1002);
        // The view's "verify after" box also verifies what was read.
        const QString result = s.window->view().controls().verifyAfter.checked ? QStringLiteral("Read and Verify SUCCESSFUL!")
                                                                               : QStringLiteral("Read SUCCESSFUL!");
        QVERIFY2(log.contains(result), qPrintable(log.join('\n')));
        QCOMPARE(s.window->view().checksum(), programmed);
    }

    // A GAL from the Device menu: a JEDEC map programmed, read back into the
    // fuse buffer, and saved as JEDEC with "Encrypt chip" as its G field.
    void fuseMapProgramReadAndSave() {
        Session s(1);
        QVERIFY(s.choose("GAL22V10"));
        // The JEDEC fixture is loaded into the fuse buffer. Its G0 leaves encryption unticked.
        const QString fixture = QStringLiteral(BRENVO_TEST_SOURCE_DIR "/tests/e2e/data/and2_gal22v10.jed");
        QVERIFY(s.window->loadFileFrom(fixture));
        QVERIFY(!s.window->view().controls().encryptChip.checked);  // the file says G0
        const uint32_t programmed = s.window->view().checksum();
        QStringList log;
        onDialog([&](OperationDialog* d) {
            d->startButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
            log = logTexts(*d);
        });
        // Command 1003 programs the map. After the buffer is cleared, command 1002 reads it back,
        // and the checksum must match again.
        s.window->runCommand(1003);
        QVERIFY2(log.contains(QStringLiteral("Programming Successful")), qPrintable(log.join('\n')));
        s.window->view().clearBuffers(0);
        QVERIFY(s.window->view().checksum() != programmed);
        onDialog([&](OperationDialog* d) {
            d->startButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
            log = logTexts(*d);
        });
        s.window->runCommand(1002);
        QVERIFY2(!log.filter(QStringLiteral("Read Fuse bits")).isEmpty(), qPrintable(log.join('\n')));
        QCOMPARE(s.window->view().checksum(), programmed);

        QTemporaryDir dir;
        // Ticking "Encrypt chip" before saving must turn into *G1 in the saved JEDEC. The C field
        // must be the one the test expects for this fuse map.
        s.window->view().setCheck(&ControlState::encryptChip, true);
        const QString out = dir.filePath(QStringLiteral("back.jed"));
        QVERIFY(s.window->saveFileTo(out));
        const std::string text = fileText(out);
        QVERIFY(text.find("*G1") != std::string::npos);
        QVERIFY(text.find("*C0C46") != std::string::npos);
    }

    void eraseNeverOffersStop() {
        Session s(1);
        QVERIFY(s.choose("W25Q64"));
        auto d = s.open(OperationCode::Erase);
        // Erase shows no area boxes, and its percent text starts out empty.
        QVERIFY(shownBoxes(*d).isEmpty());
        d->start();
        QCOMPARE(d->percentText()->text(), QString());
        bool stopOffered = false;
        // Polls every millisecond while the run lasts. BACK must never become enabled before the
        // run ends.
        while (d->running()) {
            stopOffered |= d->backButton()->isEnabled();
            QTest::qWait(1);
        }
        QVERIFY(!stopOffered);
        QVERIFY2(logTexts(*d).contains(QStringLiteral("Chip Erase Finished!")), qPrintable(logTexts(*d).join('\n')));
        QVERIFY(d->backButton()->isEnabled());
    }

    void stopEndsARead() {
        // At 4,000,000 bytes/s, 32 MiB (33554432 bytes) takes about 8.4 s. That leaves time to
        // press STOP.
        Session s(1, 4'000'000);  // a paced link: the 32 MiB read takes seconds on any machine
        QVERIFY(s.choose("W25Q256"));
        auto d = s.open(OperationCode::Read);
        d->start();
        QElapsedTimer waited;
        waited.start();
        while (d->running() && !d->backButton()->isEnabled() && waited.elapsed() < 20000) QTest::qWait(1);
        QVERIFY2(d->running(), "the read ended before STOP could be pressed");
        QCOMPARE(d->backButton()->text(), QStringLiteral("STOP"));
        // The dialog stays while the worker runs.
        d->close();
        QVERIFY(d->isVisible());
        d->backButton()->click();
        // After STOP, the button is disabled until the worker has ended. It then reads BACK again.
        QVERIFY(!d->backButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
        QVERIFY2(logTexts(*d).contains(QStringLiteral("User Stopped!")), qPrintable(logTexts(*d).join('\n')));
        QCOMPARE(d->backButton()->text(), QStringLiteral("BACK"));
        // How far it got stays shown.
        QVERIFY(d->percentText()->text().endsWith(QLatin1Char('%')));
        QVERIFY(d->isVisible());
    }

    void saveLogWritesWhatTheLogShows() {
        Session s(1);
        QVERIFY(s.choose("AT24C02"));
        auto d = s.open(OperationCode::Program);
        d->start();
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
        const QStringList shown = logTexts(*d);
        QVERIFY(!shown.isEmpty());
        const QString path = QString::fromStdString((home() / "P_log.txt").string());
        QVERIFY(d->saveLogTo(path));
        // The saved file starts with CRLF, a version line carrying slot 0's MFG text, and the
        // device line. After that come the log lines, each ending in CRLF.
        std::string expected = "\r\nAPP Version : 13.03   Model : VexloD  MFG:" +
                               s.core.programmers().slot(0).info.manufacturing + "\r\n     Device : AT24C02@DIP8\r\n";
        for (const QString& line : shown) expected += line.toStdString() + "\r\n";
        QCOMPARE(fileText(path), expected);
        // Saving adds its own line to the log.
        QCOMPARE(d->logList()->item(d->logList()->count() - 1)->text(), "Saved log to: " + path);

        const QString nowhere = QString::fromStdString((home() / "no-such-folder" / "P_log.txt").string());
        // A missing folder makes the save fail. The failure is logged as a red line.
        QVERIFY(!d->saveLogTo(nowhere));
        QCOMPARE(d->logList()->item(d->logList()->count() - 1)->text(), "Failed save: " + nowhere);
        QCOMPARE(d->logList()->item(d->logList()->count() - 1)->foreground().color(), QColor(255, 0, 0));
    }

    void programRemembersClickedAreasUntilAnotherChip() {
        Session s(0);
        QVERIFY(s.choose("ATmega48"));
        {
            // Clicking in a Read dialog leaves the remembered areas unchanged.
            auto read = s.open(OperationCode::Read);
            read->areaBox(1031)->click();  // a Read teaches nothing
        }
        QVERIFY(s.remembered.data);
        {
            auto program = s.open(OperationCode::Program);
            QVERIFY(program->areaBox(1031)->isChecked());
            // Unticking in Program clears the remembered flag. The next Program dialog opens
            // unticked, while box 1401 stays ticked.
            program->areaBox(1031)->click();
        }
        QVERIFY(!s.remembered.data);
        auto again = s.open(OperationCode::Program);
        QVERIFY(!again->areaBox(1031)->isChecked());
        QVERIFY(again->areaBox(1401)->isChecked());
        // The window keeps its own and resets them with the chip.
        QVERIFY(s.choose("ATmega48"));
        QVERIFY(s.window->rememberedAreas().data);
    }

    void beepChoiceComesFromAndGoesToTheSettingsFile() {
        // On without a settings file; off is kept at exit, at byte 788.
        {
            Session s(0);
            QVERIFY(s.choose("AT24C02"));
            {
                auto d = s.open(OperationCode::Program);
                // Without a settings file, beeping starts on. A change made in Program carries
                // over to the next dialog.
                QVERIFY(d->beepBox()->isChecked());
                d->beepBox()->click();
            }
            auto d = s.open(OperationCode::Verify);
            QVERIFY(!d->beepBox()->isChecked());
            d.reset();
            // Turning persistence on makes this close write OtherCfg.dat.
            s.window->setPersistOnClose(true);
            s.window->close();
        }
        std::ifstream in(home() / "OtherCfg.dat", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // The settings file is 1024 bytes long, and the beep choice sits at byte 788.
        QCOMPARE(bytes.size(), size_t(1024));
        QCOMPARE(int(bytes[788]), 0);
        // A new session reads the file back, so beeping starts off.
        Session again(0);
        QVERIFY(again.choose("AT24C02"));
        auto d = again.open(OperationCode::Program);
        QVERIFY(!d->beepBox()->isChecked());
    }

    // A fast worker reports far more than the screen can draw: only the
    // latest values are drawn, all of them before the end of the run.
    void workerReportsAreThrottledAndArriveBeforeTheEnd() {
        QObject context;
        Recorder display;
        engine::OperationLog log;
        // Reports are drawn through the recorder at most once every 30 ms.
        engine::ui::QueuedView view(&context, display, log, std::chrono::milliseconds(30));
        view.watch();
        // The worker sends 20000 progress and percent reports and one log change per 1000 steps,
        // 20 in all. It then sends speed, an empty percent, status and the end.
        std::thread worker([&] {
            view.status("Reading...", false);
            view.stoppable(true);
            for (uint64_t i = 1; i <= 20000; ++i) {
                view.progress(i, 20000);
                view.percent(engine::formatPercent(i, 20000));
                if (i % 1000 == 0) {
                    log.append("line");
                    view.logChanged();
                }
            }
            view.speed("1.234 MB/S");
            view.percent("");
            view.status("Read SUCCESSFUL!", false);
            engine::OperationResult r;
            r.ok = true;
            view.finished(r);
        });
        // After the join, every report is already posted. Drawing happens only while QTRY_VERIFY
        // below processes events.
        worker.join();
        QTRY_VERIFY(display.ended);
        // Fewer than 50 progress draws for 20000 reports shows that only the latest values were
        // drawn.
        QVERIFY2(display.progressCalls < 50, qPrintable(QString::number(display.progressCalls)));
        const int end = int(display.calls.indexOf(QStringLiteral("ended 1")));
        // The end must be the very last call, after the final progress and percent.
        QCOMPARE(end, display.calls.size() - 1);
        QVERIFY(display.calls.lastIndexOf(QStringLiteral("progress 20000/20000")) < end);
        QVERIFY(display.calls.lastIndexOf(QStringLiteral("percent ")) < end);
        // formatPercent(20000, 20000) is drawn as "100.00%" before the empty percent, which comes
        // last.
        QVERIFY(display.calls.indexOf(QStringLiteral("percent 100.00%")) < display.calls.lastIndexOf(QStringLiteral("percent ")));
        QVERIFY(display.calls.contains(QStringLiteral("log")));
        QVERIFY(display.calls.indexOf(QStringLiteral("status Reading...")) <
                display.calls.indexOf(QStringLiteral("status Read SUCCESSFUL!")));
    }
};

QTEST_MAIN(OperationDialogTest)
#include "operation_dialog_test.moc"
