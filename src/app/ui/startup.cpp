#include "app/ui/startup.h"
#include "app/ui/window_reporter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include "app/status_texts.h"
#ifdef BRENVO_HAVE_NAND
#include "nand/geometry.h"
#endif
#include "app/ui/version_check.h"

namespace brenvo::app::ui {

namespace {
constexpr Msg kVirtualHint{"未连接编程器：用 brenvo --virtual 1 启动即可在虚拟编程器上操作全部功能。",
                           "No programmer attached: start brenvo --virtual 1 to work with a virtual programmer."};

// Arrivals and removals are reported from the bus's own thread: they are
// carried to the user-interface thread, an arrival is given time to settle on
// a timer, and then the table is rebuilt and listed again.
void watchProgrammers(AppCore& core, MainWindow& window, bool boxes, link::Millis arrivalSettle) {
    link::Enumerator* e = core.enumerator();
    if (!e) return;
    QPointer<MainWindow> w(&window);
    const int settle = int(arrivalSettle.count());
    e->setHotplugHandler([&core, w, boxes, settle](bool arrived) {
        // The application object outlives the window: posting to it is safe
        // even when the window has gone; the guard below then drops the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&core, w, boxes, arrived, settle] {
                if (!w) return;
                QTimer::singleShot(arrived ? settle : 0, w.data(), [&core, w, boxes, arrived] {
                    if (!w) return;
                    WindowReporter reporter(*w, boxes);
                    core.deviceChanged(arrived, reporter);
                    w->updateCommands();
                });
            },
            Qt::QueuedConnection);
    });
}
}  // namespace

std::unique_ptr<MainWindow> startMainWindow(AppCore& core, const StartOptions& options) {
    // 4. The frame's settings and the placement rule.
    core.readFrameSettings(int(QGuiApplication::screens().size()));
    // 5, 6. The frame with its toolbars (swapped by language) and status bar.
    // The main view's model is made with the frame and attached to the core:
    // every chip chosen from here on is applied to it.
    auto view = std::make_unique<MainView>(core.settings().folder(), core.programFolder());
    view->setLanguage(core.language());
#ifdef BRENVO_HAVE_NAND
    // The NAND clock list follows the chip's serial and unlock-variant bits.
    view->setNandClockBits(nand::clockBits);
#endif
    auto window = std::make_unique<MainWindow>(core, std::move(view));
    core.loadLanguageColumn7();
    core.loadCatalogue();
    core.readConfig();
    window->relabel();
    // 7. Creating the view opens the programmers and lists them in its log,
    // with the firmware check of programmer 0; only then does the saved chip
    // come back (if the catalogue still has it), so a programmer already
    // knows the chip it is applied for. Applying it relabels the menus again
    // (an eMMC chip changes Load and Save).
    if (options.programmers) {
        WindowReporter reporter(*window, options.messageBoxes);
        if (core.openProgrammers(options.programmers(), reporter) == 0)
            reporter.log(reporter.pick(kVirtualHint), link::Colour::Magenta);
    }
    if (core.reselectSavedChip()) window->reportApply();
    window->updateCommands();  // the rules look at programmer 0 and the chip
    // 8. Placement, show.
    window->placeAtSavedRect();
    window->show();
    window->showNotices(options.messageBoxes);
    if (options.programmers) watchProgrammers(core, *window, options.messageBoxes, options.arrivalSettle);
    if (options.versionCheck) {
        auto* check = new VersionCheck(window.get());
        QObject::connect(check, &VersionCheck::newerVersionAvailable, window.get(), &MainWindow::blinkUpgradeLabel);
        check->start(QString::fromStdString(versionEndpoint(core.settings().folder())));
    }
    return window;
}

}  // namespace brenvo::app::ui
