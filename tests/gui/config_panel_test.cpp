// The configuration panel as the user meets it: the page of the chosen chip
// under the configuration tab, changes written back at once and carried by
// Program to the virtual programmer, read back into the page, and the
// question before a setting that cannot be undone.
// BRENVO_SHOT_DIR keeps a picture of each page at 1366x768.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/app_core.h"
#include "app/ui/form_view.h"
#include "app/ui/startup.h"
#include "common/paths.h"
#include "config_editors/config_page.h"
#include "engine/ui/operation_dialog.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;
using brenvo::engine::ui::OperationDialog;
namespace cid = brenvo::config_editors::id;

namespace {

constexpr int kCodeBox = 1401, kConfigBox = 1070, kLockBox = 1432;
constexpr int kRead = 1002, kProgram = 1003, kVerify = 1005;

struct Session {
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    engine::RememberedAreas remembered;
    int counter = 0;
    Session() {
        core.initialise();
        ui::StartOptions options;
        options.programmers = [] { return std::make_unique<vprog::VirtualPool>(1); };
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
        remembered.resetForChip(window->view().chip());
        return true;
    }
    std::span<uint8_t> config() { return window->view().buffers().buffer(buffers::BufferKind::Config); }
    const engine::ProtectionState& protection() { return window->view().configArea().protection; }

    // The configuration tab chosen, as a click on it would.
    void showConfigTab() {
        const auto& tabs = window->view().tabs();
        for (size_t i = 0; i < tabs.size(); ++i)
            if (tabs[i].kind == buffers::BufferKind::Config) window->form()->tabs()->setCurrentIndex(int(i));
    }
    template <typename W>
    W* control(int id) {
        return window->form()->findChild<W*>(QStringLiteral("cfg%1").arg(id));
    }
    void typeInto(int id, const QString& text) {
        auto* e = control<QLineEdit>(id);
        QVERIFY(e);
        e->setText(text);
        emit e->editingFinished();
        QApplication::processEvents();
    }

    // One run from the menu, as the user starts it, with the given area
    // boxes ticked (the others as they were): its log. A question asked
    // first and answered No leaves it empty.
    QStringList run(int command, std::initializer_list<std::pair<int, bool>> boxes) {
        QStringList log;
        std::vector<std::pair<int, bool>> wanted(boxes);
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [poll, wanted, &log] {
            auto* d = qobject_cast<OperationDialog*>(QApplication::activeModalWidget());
            if (!d) return;
            poll->stop();
            poll->deleteLater();
            for (auto [control, on] : wanted)
                if (d->areaBox(control)->isVisibleTo(d) && d->areaBox(control)->isChecked() != on)
                    d->areaBox(control)->click();
            d->start();
            [&] { QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 30000); }();
            for (int i = 0; i < d->logList()->count(); ++i) log << d->logList()->item(i)->text();
            d->backButton()->click();
        });
        poll->start();
        window->runCommand(command);
        return log;
    }

    void shoot(const QString& name) {
        const QString dir = QString::fromUtf8(qgetenv("BRENVO_SHOT_DIR"));
        if (dir.isEmpty()) return;
        window->resize(1366, 768);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QApplication::processEvents();
        QVERIFY(window->grab().save(dir + QStringLiteral("/config_%1.png").arg(name)));
    }
};

// Answers the next message box with `button` and keeps its text.
void answerNextQuestion(QMessageBox::StandardButton button, QString* text) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        poll->stop();
        poll->deleteLater();
        *text = box->text();
        box->button(button)->click();
    });
    poll->start();
}

// A run that went through: its closing line, and no line that failed.
bool succeeded(const QStringList& log, const char* closing) {
    const QRegularExpression failed(QStringLiteral("fail|error"), QRegularExpression::CaseInsensitiveOption);
    return !log.filter(QString::fromLatin1(closing)).isEmpty() && log.filter(failed).isEmpty();
}

}  // namespace

class ConfigPanelTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

private slots:
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        for (const auto& e : std::filesystem::directory_iterator(home_.path().toStdString()))
            std::filesystem::remove_all(e.path());
    }

    // An ATmega328P: the datasheet's defaults after selection; a fuse changed
    // in the panel is programmed, read back into the page and verified.
    void avrFusesChangedInThePanelRoundTrip() {
        Session s;
        QVERIFY(s.choose("ATmega328P@DIP28"));
        QCOMPARE(s.config()[0], uint8_t(0x62));
        QCOMPARE(s.config()[1], uint8_t(0xD9));
        QCOMPARE(s.config()[2], uint8_t(0xFF));
        QCOMPARE(s.config()[64], uint8_t(0xFF));
        s.showConfigTab();
        auto* ckdiv8 = s.control<QCheckBox>(cid::FuseBits);  // low byte bit 7, programmed (ticked) by default
        QVERIFY(ckdiv8 && ckdiv8->isChecked());
        ckdiv8->click();
        QCOMPARE(s.config()[0], uint8_t(0xE2));
        s.shoot(QStringLiteral("avr"));

        QStringList log = s.run(kProgram, {{kCodeBox, false}, {kConfigBox, true}, {kLockBox, false}});
        QVERIFY2(succeeded(log, "Chip Programming Finished!"), qPrintable(log.join('\n')));
        s.window->view().clearBuffers(0);
        QCOMPARE(s.config()[0], uint8_t(0x62));
        log = s.run(kRead, {{kCodeBox, false}, {kConfigBox, true}});
        QVERIFY2(succeeded(log, "SUCCESSFUL"), qPrintable(log.join('\n')));
        QCOMPARE(s.config()[0], uint8_t(0xE2));
        QApplication::processEvents();
        QVERIFY(!s.control<QCheckBox>(cid::FuseBits)->isChecked());  // the page shows what was read
        log = s.run(kVerify, {{kCodeBox, false}, {kConfigBox, true}});
        QVERIFY2(succeeded(log, "Verif"), qPrintable(log.join('\n')));
    }

    // Lock bits that only a chip erase clears: the question names them; No
    // programs nothing, Yes programs them.
    void aLockThatCannotBeUndoneAsksFirst() {
        Session s;
        QVERIFY(s.choose("ATmega328P@DIP28"));
        s.showConfigTab();
        auto* both = s.control<QRadioButton>(cid::AvrLockRadios + 2);
        QVERIFY(both);
        both->click();
        QCOMPARE(s.config()[64], uint8_t(0xFC));
        QString question;
        answerNextQuestion(QMessageBox::No, &question);
        QStringList log = s.run(kProgram, {{kCodeBox, false}, {kConfigBox, false}, {kLockBox, true}});
        QVERIFY2(question.contains(QStringLiteral("Lock bits")) && question.contains(QStringLiteral("cannot be undone")),
                 qPrintable(question));
        QVERIFY2(log.isEmpty(), qPrintable(log.join('\n')));
        answerNextQuestion(QMessageBox::Yes, &question);
        log = s.run(kProgram, {{kCodeBox, false}, {kConfigBox, false}, {kLockBox, true}});
        QVERIFY2(succeeded(log, "Chip Programming Finished!"), qPrintable(log.join('\n')));
    }

    // A NOR flash with sector groups: two sectors protected in the page,
    // programmed, and read back into it.
    void norSectorsProtectedInThePanelAreReadBack() {
        Session s;
        QVERIFY(s.choose("S29GL128P"));
        s.showConfigTab();
        s.typeInto(cid::SectorGroups, QStringLiteral("0003"));
        QCOMPARE(s.protection().protectedCount(), size_t(2));
        s.typeInto(cid::SectorGroups, QString());  // an empty edit is no value: nothing changes
        QCOMPARE(s.protection().words[0], uint16_t(0x0003));
        s.shoot(QStringLiteral("nor"));
        QStringList log = s.run(kProgram, {{kCodeBox, false}, {kConfigBox, true}});
        QVERIFY2(succeeded(log, "Chip Programming Finished!"), qPrintable(log.join('\n')));
        s.typeInto(cid::SectorGroups, QStringLiteral("0000"));
        QCOMPARE(s.protection().protectedCount(), size_t(0));
        log = s.run(kRead, {{kCodeBox, false}, {kConfigBox, true}});
        QVERIFY2(succeeded(log, "SUCCESSFUL"), qPrintable(log.join('\n')));
        QCOMPARE(s.protection().words[0], uint16_t(0x0003));
        QApplication::processEvents();
        QCOMPARE(s.control<QLineEdit>(cid::SectorGroups)->text(), QStringLiteral("0003"));
    }

    // A family the catalogue has no part of, reached as a user chip: the
    // supervisor's choices are radios that write their bits at once, and the
    // status register goes to the part and comes back.
    void aUserChipOfAChoicesFamilyRoundTrips() {
        Session s;
        auto refs = s.core.catalogue().search("AT24C02", 0, catalog::mask::VexloD, false);
        QVERIFY(!refs.empty());
        catalog::ChipRecord record = *s.core.catalogue().chip({refs[0].maker, refs[0].chip});
        record.variant = 139;
        record.param104 = 1;  // X5323/X5325: with WPEN
        record.options |= catalog::opt::ConfigBits;
        QVERIFY(s.core.chooseUserChip(record));
        s.showConfigTab();
        auto* disabled = s.control<QRadioButton>(7314 + 3);  // watchdog disabled
        auto* half = s.control<QRadioButton>(7284 + 2);     // upper half locked
        QVERIFY(disabled && half);
        QVERIFY(s.control<QRadioButton>(7284)->isChecked());  // nothing locked on a new part
        disabled->click();
        half->click();
        QCOMPARE(s.config()[0], uint8_t(0x38));
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the page before the refresh
        QVERIFY(s.control<QCheckBox>(7324 + 4)->isChecked());  // the BL1 box follows the radio
        s.shoot(QStringLiteral("supervisor"));
        QStringList log = s.run(kProgram, {{kCodeBox, false}, {kConfigBox, true}});
        QVERIFY2(succeeded(log, "Chip Programming Finished!"), qPrintable(log.join('\n')));
        s.window->view().clearBuffers(0);
        QCOMPARE(s.config()[0], uint8_t(0x00));
        log = s.run(kRead, {{kCodeBox, false}, {kConfigBox, true}});
        QVERIFY2(succeeded(log, "SUCCESSFUL"), qPrintable(log.join('\n')));
        QCOMPARE(s.config()[0], uint8_t(0x38));
    }

    // The other pages the pictures show: a PIC's configuration word and a
    // serial flash's status registers.
    void picAndSerialFlashPages() {
        Session s;
        QVERIFY(s.choose("PIC16F628A"));
        s.showConfigTab();
        auto* cp = s.control<QCheckBox>(cid::FuseBits + 2);  // 14-bit word: bit 13 (CP) is the first box
        QVERIFY(cp && !cp->isChecked());
        s.shoot(QStringLiteral("pic"));
        QVERIFY(s.choose("W25Q64"));
        s.showConfigTab();
        auto* bp0 = s.control<QCheckBox>(cid::FuseBits + 5);
        QVERIFY(bp0 && !bp0->isChecked());
        bp0->click();
        QCOMPARE(s.config()[0], uint8_t(0x04));
        s.shoot(QStringLiteral("spi"));
    }
};

QTEST_MAIN(ConfigPanelTest)
#include "config_panel_test.moc"
