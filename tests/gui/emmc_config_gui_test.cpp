// The eMMC configuration page on a virtual device: a GP partition typed on
// the page is created by a program run only after the Yes to the question
// that names it, then shows in the register view's layout picture.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/app_core.h"
#include "app/ui/form_view.h"
#include "app/ui/main_window.h"
#include "app/ui/startup.h"
#include "common/paths.h"
#include "emmc/ui/config_page.h"
#include "emmc/ui/layout_picture.h"
#include "emmc/ui/register_dialog.h"
#include "engine/ui/operation_dialog.h"
#include "vprog/emmc_device.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;
using brenvo::engine::OperationCode;
using brenvo::engine::ui::OperationDialog;

namespace {

constexpr const char* kChip = "KLM8G1GETF@BGA153";
constexpr uint64_t MiB = 1024 * 1024;

struct Window {
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    engine::RememberedAreas remembered;
    int counter = 0;
    Window() {
        core.initialise();
        ui::StartOptions options;
        options.programmers = [] { return std::make_unique<vprog::VirtualPool>(1); };
        options.arrivalSettle = link::Millis{0};
        options.messageBoxes = false;
        options.versionCheck = false;
        window = ui::startMainWindow(core, options);
        window->setPersistOnClose(false);
    }
    ~Window() { window->close(); }
    vprog::VirtualProgrammer& vp() { return *dynamic_cast<vprog::VirtualPool*>(core.enumerator())->programmer(0); }
    std::shared_ptr<vprog::EmmcDevice> device() {
        // Runs the lambda on the socket and hands back its eMMC device, or nullptr when the socket
        // holds no chip or the chip has no eMMC part.
        return vp().withSocket([](vprog::Socket& s) { return s.chip() ? s.chip()->emmc : nullptr; });
    }
    bool choose(const char* name) {
        // Searches the catalogue with the VexloD mask and takes the first hit, so the part name
        // should match one chip or put the wanted one first.
        auto refs = core.catalogue().search(name, 0, catalog::mask::VexloD, false);
        if (refs.empty() || !core.chooseChip({refs[0].maker, refs[0].chip})) return false;
        // The remembered areas are reset for the chip now shown in the view, so areas kept from an
        // earlier chip are not carried into this one's runs.
        remembered.resetForChip(window->view().chip());
        return true;
    }
};

// Answers every question box with `yes` and keeps its text.
QPointer<QTimer> answer(bool yes, QStringList* asked) {
    // Polls every 10 ms because the question box is modal: its exec() blocks the caller, and only
    // timer events still reach this lambda. The caller deletes the timer once the run is over.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [yes, asked] {
        // Only a QMessageBox in the modal position is answered. Any other modal widget is left
        // alone, and the timer keeps polling.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *asked << box->text();
            // A box with no Yes or No button, such as a plain notice, is accepted instead, so no
            // box the run opens can stall the poll.
            if (QAbstractButton* b = box->button(yes ? QMessageBox::Yes : QMessageBox::No)) b->click();
            else box->accept();
        }
    });
    poll->start();
    return poll;
}

// Returns true only when the dialog started, finished and was not marked failed. A run that fails
// before it is ever seen running still returns false.
bool runToEnd(OperationDialog& d) {
    d.start();
    // If the run never shows as running within 5 s, it counts as failed unless the dialog already
    // reports a failure. In that case the next wait returns at once and the final status decides.
    if (!QTest::qWaitFor([&] { return d.running(); }, 5000) && !d.statusFailed()) return false;
    // Up to 60 s for the whole Program run. A run still going after that counts as failed.
    if (!QTest::qWaitFor([&] { return !d.running(); }, 60000)) return false;
    return !d.statusFailed();
}

}  // namespace

class EmmcConfigGuiTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

private slots:
    // Each test points BRENVO_HOME at the temporary folder before its Window is made, so settings
    // go there.
    void init() { qputenv("BRENVO_HOME", home_.path().toUtf8()); }

    void partitionFromThePageAfterTheYesShowsInThePicture() {
        Window w;
        QVERIFY(w.choose(kChip));
        auto* form = w.window->findChild<ui::FormView*>();
        QVERIFY(form);
        // The eMMC configuration page lives under the Options tab, which is found by its label
        // rather than by its index.
        for (int i = 0; i < form->tabs()->count(); ++i)
            if (form->tabs()->tabText(i) == QStringLiteral("Options")) form->tabs()->setCurrentIndex(i);
        auto* page = qobject_cast<emmc::ui::ConfigPage*>(form->emmcConfigPage());
        QVERIFY(page);
        // Two levels up from the page is the tab widget that holds it, and making the page its
        // current widget is what lets isVisibleTo succeed.
        auto* holder = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget());
        QVERIFY(holder);
        holder->setCurrentWidget(page);
        QVERIFY(page->isVisibleTo(form));

        // The page: a user-defined layout with GPP1 = 16 MB, the group map, hidden passwords.
        page->fromFileBox()->setChecked(false);
        page->gpSize(0)->setText(QStringLiteral("16"));
        // Setting the text alone does not reach the settings. The editingFinished signal is what
        // copies the 16 MB into gpBytes, stored as 16 × 1048576 bytes.
        emit page->gpSize(0)->editingFinished();
        QCOMPARE(w.window->view().emmcSettings().extCsd.partitions.gpBytes[0], 16 * MiB);
        QCOMPARE(page->devicePassword()->echoMode(), QLineEdit::Password);
        // Three group ranges typed as text. The map button then lays them out, and the 7-9 range
        // appears as 0007-0009.
        QTest::keyClicks(page->temporaryGroups(4), QStringLiteral("0, 5, 7-9"));
        page->addressMapButton()->click();
        QVERIFY(page->addressMap()->toPlainText().contains(QStringLiteral("0007-0009")));

        auto& o = w.window->view().emmcOptions();
        // All data areas and the erase, blank, verify and unprotect steps are turned off, and ext
        // CSD programming is turned on. The Program run then only applies the partition settings.
        for (emmc::Area a : emmc::kAreas) o.setDataArea(a, false);
        for (size_t b : {emmc::box::EraseBefore, emmc::box::BlankBefore, emmc::box::VerifyAfter, emmc::box::UnprotectTempGroups})
            o.boxes[b] = 0;
        o.boxes[emmc::box::ExtCsdProgramming] = 1;

        // No: nothing is partitioned.
        QStringList asked;
        {
            auto poll = answer(false, &asked);
            const StartDecision d = w.window->view().startOperation(Operation(OperationCode::Program), w.core.programmerFacts());
            OperationDialog dialog(engine::ui::DialogContext{w.core, w.window->view(), w.remembered, w.counter},
                                   OperationCode::Program, d.start, d.end, w.window.get());
            dialog.show();
            // The question is answered No, so the run ends as failed and the device's ext CSD byte
            // stays 0.
            QVERIFY(!runToEnd(dialog));
            delete poll;
        }
        // The question names the partition in KB: 16 MiB / 1024 = 16384 KB. asked[0] is the first
        // box the poll saw.
        QVERIFY2(!asked.isEmpty() && asked[0].contains(QStringLiteral("GPP1: 16384 KB")), qPrintable(asked.join('\n')));
        QCOMPARE(w.device()->extCsd()[155], 0);

        // Yes: created, and the device has it after its next power-up.
        asked.clear();
        {
            // Same run again, but answered Yes this time. The run should now succeed and leave the
            // device with the partition.
            auto poll = answer(true, &asked);
            const StartDecision d = w.window->view().startOperation(Operation(OperationCode::Program), w.core.programmerFacts());
            OperationDialog dialog(engine::ui::DialogContext{w.core, w.window->view(), w.remembered, w.counter},
                                   OperationCode::Program, d.start, d.end, w.window.get());
            dialog.show();
            QVERIFY(runToEnd(dialog));
            delete poll;
        }
        QCOMPARE(w.device()->extCsd()[155], 1);
        // The device now reports a 16 MiB area, the size typed on the page.
        QCOMPARE(w.device()->areaSize(4), 16 * MiB);

        // The analysis shows GPP1 in the register view's picture.
        std::array<int, emmc::kAreaCount> widths{};
        // The register view opens as a modal dialog, so this timer reads its layout picture while
        // it is open and then rejects it. Rejecting it lets runCommand return.
        auto* look = new QTimer;
        look->setInterval(10);
        QObject::connect(look, &QTimer::timeout, [&widths, look] {
            auto* dialog = qobject_cast<emmc::ui::RegisterDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // widths(700) gives each area's width in a 700-pixel picture. The timer stops whether
            // or not a picture was found.
            if (auto* picture = dialog->findChild<emmc::ui::LayoutPicture*>()) widths = picture->widths(700);
            look->stop();
            dialog->reject();
        });
        look->start();
        w.window->runCommand(8924);  // the device analysis
        delete look;
        // A created GPP1 takes some width, while the GPP2 that was never sized takes none.
        QVERIFY(widths[size_t(emmc::Area::Gpp1)] > 0);
        QCOMPARE(widths[size_t(emmc::Area::Gpp2)], 0);
    }
};

QTEST_MAIN(EmmcConfigGuiTest)
#include "emmc_config_gui_test.moc"
