// brenvo: the desktop program.
//   brenvo                   the main window
//   brenvo --screenshot F    starts up, renders the main window to the PNG file F and ends
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "app/app_core.h"
#include "app/app_version.h"
#include "app/ui/instance_guard.h"
#include "app/ui/startup.h"
#include "common/paths.h"

using namespace brenvo;
using namespace brenvo::app;

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("brenvo"));
    QApplication::setApplicationVersion(QStringLiteral("13.03"));
    QApplication::setDesktopFileName(QStringLiteral("brenvo"));

    QCommandLineParser args;
    args.setApplicationDescription(QString::fromLatin1(kWindowTitle));
    args.addHelpOption();
    args.addVersionOption();
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Render the main window after start-up to a PNG file and exit."),
                                  QStringLiteral("file"));
    args.addOption(screenshot);
    args.process(qapp);
    const bool shot = args.isSet(screenshot);

    // 1. Project flag and language files.
    AppCore core(userFolder(), programFolder());
    core.initialise();

    // 2. One window per user folder. A screenshot is a look, not a session,
    // so it neither guards nor writes settings.
    std::unique_ptr<ui::InstanceGuard> guard;
    if (!shot) {
        guard = std::make_unique<ui::InstanceGuard>(core.settings().folder());
        if (!guard->isFirst()) {
            if (!guard->raiseRunning())
                std::fprintf(stderr, "brenvo: another brenvo is running for %s but does not answer\n",
                             core.settings().folder().c_str());
            return 0;
        }
    }

    // 4..8.
    ui::StartOptions options;
    options.messageBoxes = !shot;
    options.versionCheck = !shot;
    auto window = ui::startMainWindow(core, options);
    if (guard) QObject::connect(guard.get(), &ui::InstanceGuard::raiseRequested, window.get(), &ui::MainWindow::bringToFront);

    int rc = 0;
    if (shot) {
        window->setPersistOnClose(false);
        const QString file = args.value(screenshot);
        QTimer::singleShot(0, window.get(), [&] {
            bool saved = window->grab().save(file, "PNG");
            if (!saved) std::fprintf(stderr, "brenvo: cannot write %s\n", qPrintable(file));
            rc = saved ? 0 : 1;
            window->close();
        });
    }
    int loop = qapp.exec();
    // Exit, frame side: the window (and its font) go, then the catalogue library.
    window.reset();
    core.unloadCatalogue();
    return shot ? rc : loop;
}
