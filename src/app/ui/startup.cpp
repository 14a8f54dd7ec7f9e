#include "app/ui/startup.h"

#include <QGuiApplication>

#include "app/status_texts.h"
#include "app/ui/version_check.h"

namespace brenvo::app::ui {

std::unique_ptr<MainWindow> startMainWindow(AppCore& core, const StartOptions& options) {
    // 4. The frame's settings and the placement rule.
    core.readFrameSettings(int(QGuiApplication::screens().size()));
    // 5, 6. The frame with its toolbars (swapped by language) and status bar.
    auto window = std::make_unique<MainWindow>(core);
    core.loadLanguageColumn7();
    core.loadCatalogue();
    core.readConfig();
    window->relabel();
    // 7. The view: the saved chip comes back if the catalogue still has it;
    // applying it relabels the menus again (an eMMC chip changes Load and Save).
    if (core.reselectSavedChip()) window->relabel();
    // 8. Placement, show.
    window->placeAtSavedRect();
    window->show();
    window->showNotices(options.messageBoxes);
    if (options.versionCheck) {
        auto* check = new VersionCheck(window.get());
        QObject::connect(check, &VersionCheck::newerVersionAvailable, window.get(), &MainWindow::blinkUpgradeLabel);
        check->start(QString::fromStdString(versionEndpoint(core.settings().folder())));
    }
    return window;
}

}  // namespace brenvo::app::ui
