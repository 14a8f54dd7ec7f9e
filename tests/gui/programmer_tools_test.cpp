// The dialogs for the programmers themselves, opened from the window on
// virtual programmers: four programmers programming side by side (serials
// each in its own chip, an unplugged one failing alone), the firmware
// refresh (done and shown, a damaged update file refused before anything is
// sent), and the self-check naming a dead driver and a short in red.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <set>

#include "app/app_core.h"
#include "app/ui/form_view.h"
#include "app/ui/startup.h"
#include "common/paths.h"
#include "link/boot_loader.h"
#include "maintenance/ui/boot_load_flash.h"
#include "maintenance/ui/self_check_dialog.h"
#include "maintenance/ui/socket_pins.h"
#include "multi/ui/multi_prog_dialog.h"
#include "multi/ui/slot_panel.h"
#include "serial/numbering.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;

namespace {

constexpr uint32_t kSerialAt = 0x100;

struct Session {
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    vprog::VirtualPool* pool = nullptr;
    explicit Session(int programmers, std::function<void(vprog::VirtualPool&)> prepare = {}) {
        core.initialise();
        ui::StartOptions options;
        options.programmers = [this, programmers, prepare] {
            auto p = std::make_unique<vprog::VirtualPool>(programmers);
            for (size_t i = 0; i < size_t(programmers); ++i) {
                auto f = p->programmer(i)->faults();
                f.restartDelay = std::chrono::milliseconds(1);
                p->programmer(i)->setFaults(f);
            }
            if (prepare) prepare(*p);
            pool = p.get();
            return p;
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
        return !refs.empty() && core.chooseChip({refs[0].maker, refs[0].chip}) && (window->reportApply(true), true);
    }
    uint8_t chipByte(size_t programmer, uint64_t at) {
        return pool->programmer(programmer)->withSocket([at](vprog::Socket& s) {
            uint8_t b = 0;
            s.chip()->code.read(at, std::span<uint8_t>(&b, 1));
            return b;
        });
    }
};

// Runs `act` on the modal dialog of type D once the window has opened it;
// the dialog is closed afterwards (when it lets itself be) so a failure
// cannot hang the test.
template <class D>
void onDialog(std::function<void(D*)> act) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d) return;
        poll->stop();
        poll->deleteLater();
        act(d);
        d->done(0);
    });
    poll->start();
}

// A picture for people to look at, when BRENVO_SHOTS names a folder.
void shot(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("BRENVO_SHOTS");
    if (dir.isEmpty()) return;
    w->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

QStringList logOf(const multi::ui::SlotPanel* p) {
    QStringList t;
    for (int i = 0; i < p->logList()->count(); ++i) t << p->logList()->item(i)->text();
    return t;
}

maintenance::RefreshTimeouts quickRefresh() {
    maintenance::RefreshTimeouts t;
    t.poll = maintenance::Millis{2};
    t.polls = 1000;
    // Long enough for the window to read the records of what it found.
    t.settle = maintenance::Millis{50};
    t.eraseReply = maintenance::Millis{2000};
    return t;
}

bool sentAnyBootCommand(const vprog::VirtualProgrammer& p) {
    namespace boot = link::boot;
    for (uint8_t c : p.state().commands)
        if (c == boot::Prepare || c == boot::Reset || c == boot::Erase || c == boot::Write) return true;
    return false;
}

QString serialOf(const multi::ui::SlotPanel* p) {
    for (const QString& l : logOf(p))
        if (l.startsWith(QStringLiteral("SERIAL:"))) return l.mid(7);
    return {};
}

}  // namespace

class ProgrammerToolsTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

private slots:
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        for (const auto& e : std::filesystem::directory_iterator(home_.path().toStdString()))
            std::filesystem::remove_all(e.path());
    }

    void fourProgrammersSideBySide() {
        Session s(4);
        QVERIFY(s.choose("W25Q80DV"));
        auto& view = s.window->view();
        auto code = view.buffers().area(buffers::BufferKind::Code);
        for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 7 + (i >> 10));
        // Two-byte serials from 0001 at 0x100 of the code area.
        serial::SerialSettings serials = s.core.numbering()->settings();
        serials.enabled = true;
        serials.area = 0;
        serials.start = kSerialAt;
        serials.length = 2;
        serials.value = "0001";
        serials.maker = s.core.settings().config().recent.selectedMaker;
        serials.chip = s.core.settings().config().recent.selectedChip;
        s.core.numbering()->replace(serials);
        QVERIFY(view.setAutoSerial(true).ok());

        QVERIFY(s.window->commandAction(int(cmd::MultiProgramming))->isEnabled());
        bool ran = false;
        onDialog<multi::ui::CDialogMultiProg>([&](multi::ui::CDialogMultiProg* d) {
            ran = true;
            d->waitForCopies();
            QCOMPARE(d->windowTitle(), QStringLiteral("Multi Programming"));
            QCOMPARE(d->hintText()->text(), QStringLiteral("Multi.Prog. Please use HUB with Power"));
            QVERIFY(d->chipText()->text().startsWith(QStringLiteral("IC: W25Q80DV")));
            for (int i = 0; i < 4; ++i) {
                QCOMPARE(d->panel(i)->title(), QStringLiteral("Device %1 -- ").arg(i + 1) +
                                                   QString::fromStdString(link::modelInfo(link::kModelVexloD).name));
                QVERIFY(d->panel(i)->startButton()->isEnabled());
            }
            QCOMPARE(d->panel(0)->startButton()->text(), QStringLiteral("Prog.[ Z ]"));
            QCOMPARE(d->panel(3)->startButton()->text(), QStringLiteral("Prog.[ V ]"));

            // Round one: Z by its letter, the rest with Prog. All.
            d->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(d));
            QTest::keyClick(d, Qt::Key_Z);
            QVERIFY(d->panel(0)->running());
            QVERIFY(!d->panel(0)->startButton()->isEnabled());
            // Closing is refused while a panel runs.
            d->reject();
            QVERIFY(d->isVisible());
            QCOMPARE(d->lastMessage(), QStringLiteral("Now is Programming,can not be stopped!"));
            for (auto* box : d->findChildren<QMessageBox*>()) box->close();
            QCOMPARE(d->startAll(), 3);
            QTRY_VERIFY_WITH_TIMEOUT(!d->anyRunning(), 30000);
            std::set<QString> seen;
            for (int i = 0; i < 4; ++i) {
                const auto* p = d->panel(i);
                QCOMPARE(p->resultText()->text(), QStringLiteral("PASS"));
                // The chip in programmer i holds the serial its own panel names.
                const QString serial = serialOf(p);
                const unsigned value = serial.toUInt(nullptr, 16);
                QCOMPARE(s.chipByte(size_t(i), kSerialAt), uint8_t(value));
                QCOMPARE(s.chipByte(size_t(i), kSerialAt + 1), uint8_t(value >> 8));
                QCOMPARE(s.chipByte(size_t(i), 0x4321), uint8_t(0x4321 * 7 + (0x4321 >> 10)));
                seen.insert(QString::number(value));
            }
            QCOMPARE(seen, (std::set<QString>{"1", "2", "3", "4"}));
            QCOMPARE(d->counterText()->text(), QStringLiteral("4"));

            // Round two: programmer 2 is pulled out midway; it fails alone.
            auto f = s.pool->programmer(1)->faults();
            f.unplugAtPacket = 3;
            s.pool->programmer(1)->setFaults(f);
            QCOMPARE(d->startAll(), 4);
            QTRY_VERIFY_WITH_TIMEOUT(!d->anyRunning(), 30000);
            for (int i : {0, 2, 3}) {
                QCOMPARE(d->panel(i)->resultText()->text(), QStringLiteral("PASS"));
                QCOMPARE(d->panel(i)->countText()->text(), QStringLiteral("OK: 2"));
                QVERIFY(!d->panel(i)->failed());
            }
            const auto* gone = d->panel(1);
            QCOMPARE(gone->resultText()->text(), QStringLiteral("FAIL"));
            QVERIFY(gone->failed());
            QCOMPARE(gone->logList()->item(0)->foreground().color(), QColor(255, 0, 0));
            QCOMPARE(d->counterText()->text(), QStringLiteral("7"));
            // Its letter again: the programmer is gone, and its panel alone says so.
            d->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(d));
            QTest::keyClick(d, Qt::Key_X);
            QVERIFY(logOf(gone).contains(QStringLiteral("Programmer Device is unavailable or Error!")));
            for (int i : {0, 2, 3})
                QVERIFY(!logOf(d->panel(i)).contains(QStringLiteral("Programmer Device is unavailable or Error!")));
            shot(d, "multi-programming");
        });
        s.window->runCommand(int(cmd::MultiProgramming));
        QVERIFY(ran);
        QCOMPARE(s.window->successCounter(), 7);
        // The window's own buffer never got a slot's serial.
        QCOMPARE(view.buffers().area(buffers::BufferKind::Code)[kSerialAt], uint8_t(kSerialAt * 7));
    }

    void firmwareRefresh() {
        Session s(1, [](vprog::VirtualPool& p) { p.programmer(0)->setFirmware(0x010C, false); });
        QVERIFY(s.window->commandAction(int(cmd::FirmwareRefresh))->isEnabled());

        // A damaged update file is refused before the programmer is told anything.
        std::ifstream in(programFolder() / "UpdateD.Dat", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        QVERIFY(bytes.size() > 600);
        bytes[600] = char(bytes[600] ^ 0x5A);
        const auto damaged = std::filesystem::path(home_.path().toStdString()) / "UpdateD.Dat";
        std::ofstream(damaged, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        {
            maintenance::ui::CBootLoadFlash d(s.core.programmers(), damaged, 1, s.window.get());
            d.setTimeouts(quickRefresh());
            QCOMPARE(d.firmwareText()->text(), QStringLiteral("V .1.12"));
            d.start();
            QTRY_VERIFY_WITH_TIMEOUT(!d.running(), 10000);
            QCOMPARE(d.result().end, maintenance::RefreshEnd::Refused);
            QVERIFY(d.lastMessage().startsWith(
                QStringLiteral("Upgrade file data error,please download new application software!\n")));
            QVERIFY(d.reflashButton()->isEnabled());
            QVERIFY(!sentAnyBootCommand(*s.pool->programmer(0)));
            QCOMPARE(d.firmwareText()->text(), QStringLiteral("V .1.12"));
            shot(&d, "refresh-refused");
        }

        // The shipped file, from the Tools menu: the programmer goes through its
        // boot loader and comes back with the new version, which is shown.
        bool ran = false;
        onDialog<maintenance::ui::CBootLoadFlash>([&](maintenance::ui::CBootLoadFlash* d) {
            ran = true;
            QCOMPARE(d->windowTitle(), QStringLiteral("Reflash Firmware"));
            QCOMPARE(d->statusLine()->text(), QStringLiteral("Click <Reflash> to upgrade..."));
            d->setTimeouts(quickRefresh());
            d->reflashButton()->click();
            QVERIFY(!d->backButton()->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
            QCOMPARE(d->result().end, maintenance::RefreshEnd::Done);
            QCOMPARE(d->statusLine()->text(), QStringLiteral("Reflash firmware successful!"));
            QCOMPARE(d->newVersionText()->text(), QStringLiteral("New firmware version: V .1.13"));
            QCOMPARE(d->firmwareText()->text(), QStringLiteral("V .1.13"));
            QVERIFY(!d->reflashButton()->isEnabled());
            QVERIFY(d->backButton()->isEnabled());
            shot(d, "refresh-done");
        });
        s.window->runCommand(int(cmd::FirmwareRefresh));
        QVERIFY(ran);
        QCOMPARE(s.core.programmerFacts().firmware, uint16_t(0x010D));
        QVERIFY(!s.window->commandAction(int(cmd::FirmwareRefresh))->isEnabled());
    }

    void selfCheckNamesTheFaultsInRed() {
        // Pin 17's driver is dead; pins 21 and 31 are shorted together.
        Session s(1, [](vprog::VirtualPool& p) {
            auto f = p.programmer(0)->faults();
            f.deadDriver = 16;
            f.shortedPins = vprog::Faults::PinPair{20, 30};
            p.programmer(0)->setFaults(f);
        });
        bool ran = false;
        onDialog<maintenance::ui::CDialogSelfChk_VexloC>([&](maintenance::ui::CDialogSelfChk_VexloC* d) {
            ran = true;
            QCOMPARE(d->windowTitle(), QStringLiteral("Self-diagnosis"));
            QCOMPARE(d->resultText()->text(), QStringLiteral("Remove chip and Check..."));
            maintenance::SelfCheckTimeouts t;
            t.vccProtection = t.vppProtection = std::chrono::milliseconds(1);
            d->setTimeouts(t);
            d->checkButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 20000);
            QCOMPARE(d->resultText()->text(), QStringLiteral("Error"));
            QVERIFY(!d->verdict());
            // The dead driver: its pin fails in red; a healthy pin beside it passes in black.
            QCOMPARE(d->cellText(16, 0), QStringLiteral("x"));
            QVERIFY(d->cellRed(16, 0));
            QCOMPARE(d->cellText(15, 0), QStringLiteral("v"));
            QVERIFY(!d->cellRed(15, 0));
            // The short, named from both ends, in red.
            QVERIFY(d->cellText(20, 4).contains(QStringLiteral(" -31")));
            QVERIFY(d->cellText(30, 4).contains(QStringLiteral(" -21")));
            QVERIFY(d->cellRed(20, 4) && d->cellRed(30, 4));
            QVERIFY(!d->cellRed(15, 4));
            // J1 passes its IO test as "G".
            QCOMPARE(d->cellText(48, 3), QStringLiteral("G"));
            // The supplies were read into column 1.
            QVERIFY(d->summaryCell(0, 0)->text() != QStringLiteral("-"));
            QCOMPARE(d->summaryCell(0, 1)->text(), QStringLiteral("-"));
            // The picture marks exactly the failing pins.
            using Mark = maintenance::ui::SocketPins::Mark;
            for (int pin = 0; pin < 48; ++pin)
                QCOMPARE(d->socketPicture()->mark(pin), pin == 16 || pin == 20 || pin == 30 ? Mark::Failed : Mark::Passed);
            shot(d, "self-check");
        });
        s.window->runCommand(int(cmd::SelfCheck));
        QVERIFY(ran);

        // Without a programmer the check says so and sends nothing.
        link::ProgrammerTable none;
        maintenance::ui::CDialogSelfChk_VexloC d(none, programFolder(), 1);
        d.start();
        QTRY_COMPARE(d.resultText()->text(), QStringLiteral("Programmer Device is unavailable or Error!"));
        QVERIFY(!d.verdict());
    }
};

QTEST_MAIN(ProgrammerToolsTest)
#include "programmer_tools_test.moc"
