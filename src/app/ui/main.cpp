// brenvo: the desktop program.
//   brenvo [FILE]            the main window, loading the data file FILE
//   brenvo --screenshot F    starts up, renders the main window to the PNG file F and ends
//          [--menu N]        ... and menu N (0 = File) opened beside it
//          [--chip TEXT]     ... after choosing the first catalogue chip whose name has TEXT
//                            (as the Select dialog would: it stays the current chip)
//          [--operation C]   ... of the operation dialog of menu command C (1002 Read, 1003 Program, ...,
//                                32847 multi-programming, 32808 self-check, 32771 firmware refresh)
//          [--run]           ... after its operation has run (on every programmer for 32847)
//   brenvo --quit-after-start  prints "shown <monotonic ns>" once the window is shown, then ends
//                              (the start-up benchmark)
//   brenvo --report-layout     prints where the window, its log and its status bar lie on the
//                              screen, in device pixels, once shown (the screen-fit check)
#include <QApplication>
#include <QCommandLineParser>
#include <QMenu>
#include <QMenuBar>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <ctime>

#include "app/app_core.h"
#include "app/app_version.h"
#include "app/ui/instance_guard.h"
#include "app/ui/startup.h"
#include "common/paths.h"
#include "engine/ui/operation_dialog.h"
#include "maintenance/ui/boot_load_flash.h"
#include "maintenance/ui/self_check_dialog.h"
#include "multi/ui/multi_prog_dialog.h"
#include "link/usb_transport.h"
#include "vprog/link_speed.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;

namespace {
// Tells once when the window it watches becomes exposed.
class ExposeWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !done_ && static_cast<QWindow*>(watched)->isExposed()) {
            done_ = true;
            emit exposed();
        }
        return false;
    }
signals:
    void exposed();

private:
    bool done_ = false;
};
}  // namespace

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
    QCommandLineOption menu(QStringLiteral("menu"), QStringLiteral("With --screenshot: also show menu N (0 = File)."),
                            QStringLiteral("N"));
    args.addOption(menu);
    QCommandLineOption chip(QStringLiteral("chip"),
                            QStringLiteral("With --screenshot: first choose the first chip whose name has TEXT."),
                            QStringLiteral("TEXT"));
    args.addOption(chip);
    QCommandLineOption tab(QStringLiteral("tab"),
                           QStringLiteral("With --screenshot and --chip: show buffer tab N (0 = the first)."),
                           QStringLiteral("N"));
    args.addOption(tab);
    QCommandLineOption settings(QStringLiteral("set"),
                                QStringLiteral("With --screenshot and --chip: a configuration setting NAME=VALUE."),
                                QStringLiteral("NAME=VALUE"));
    args.addOption(settings);
    QCommandLineOption operation(QStringLiteral("operation"),
                                 QStringLiteral("With --screenshot: render the operation dialog of menu command C."),
                                 QStringLiteral("C"));
    args.addOption(operation);
    QCommandLineOption runOperation(QStringLiteral("run"),
                                    QStringLiteral("With --operation: run the operation before rendering."));
    args.addOption(runOperation);
    QCommandLineOption quitAfterStart(QStringLiteral("quit-after-start"),
                                      QStringLiteral("End as soon as the main window is shown."));
    quitAfterStart.setFlags(QCommandLineOption::HiddenFromHelp);
    args.addOption(quitAfterStart);
    QCommandLineOption reportLayout(QStringLiteral("report-layout"),
                                    QStringLiteral("Print the screen rectangles of the window, log and status bar."));
    reportLayout.setFlags(QCommandLineOption::HiddenFromHelp);
    args.addOption(reportLayout);
    QCommandLineOption virtualProgrammers(QStringLiteral("virtual"),
                                          QStringLiteral("Use N virtual programmers instead of the USB bus (1..4)."),
                                          QStringLiteral("N"));
    args.addOption(virtualProgrammers);
    QCommandLineOption linkSpeedOption(
        QStringLiteral("link-speed"),
        QStringLiteral("With --virtual: pace each link, bytes per second with k, M or G (53.248M is USB 2.0)."),
        QStringLiteral("B"));
    args.addOption(linkSpeedOption);
    args.addPositionalArgument(QStringLiteral("file"),
                               QStringLiteral("A data file to load into the buffer, as File > Load would."),
                               QStringLiteral("[file]"));
    args.process(qapp);
    const QStringList files = args.positionalArguments();
    const bool shot = args.isSet(screenshot);
    const bool look = shot || args.isSet(quitAfterStart);

    // 1. Project flag and language files.
    AppCore core(userFolder(), programFolder());
    core.initialise();

    // 2. One window per user folder. A screenshot is a look, not a session,
    // so it neither guards nor writes settings.
    std::unique_ptr<ui::InstanceGuard> guard;
    if (!look) {
        guard = std::make_unique<ui::InstanceGuard>(core.settings().folder());
        if (!guard->isFirst()) {
            if (!guard->raiseRunning())
                std::fprintf(stderr, "brenvo: another brenvo is running for %s but does not answer\n",
                             core.settings().folder().c_str());
            if (!files.isEmpty())
                std::fprintf(stderr, "brenvo: %s is not loaded: load it in the window that is open\n",
                             qPrintable(files.first()));
            return files.isEmpty() ? 0 : 1;
        }
    }

    // 4..8.
    ui::StartOptions options;
    options.messageBoxes = !look;
    options.versionCheck = !look;
    const int virtualCount = args.isSet(virtualProgrammers) ? args.value(virtualProgrammers).toInt() : 0;
    if (args.isSet(virtualProgrammers) && (virtualCount < 1 || virtualCount > 4)) {
        std::fprintf(stderr, "brenvo: --virtual takes 1 to 4\n");
        return 2;
    }
    const auto linkSpeed =
        vprog::parseLinkSpeed(args.isSet(linkSpeedOption) ? args.value(linkSpeedOption).toStdString() : "0");
    if (!linkSpeed || (args.isSet(linkSpeedOption) && virtualCount == 0)) {
        std::fprintf(stderr, "brenvo: --link-speed takes bytes per second (k, M or G allowed) and needs --virtual\n");
        return 2;
    }
    options.programmers = [virtualCount, pace = *linkSpeed]() -> std::unique_ptr<link::Enumerator> {
        if (virtualCount > 0) {
            auto pool = std::make_unique<vprog::VirtualPool>(virtualCount);
            for (size_t i = 0; i < size_t(virtualCount); ++i) {
                auto f = pool->programmer(i)->faults();
                f.linkBytesPerSecond = pace;
                pool->programmer(i)->setFaults(f);
            }
            return pool;
        }
        std::string error;
        return link::makeUsbEnumerator(&error);  // null when the bus cannot be listed
    };
    auto window = ui::startMainWindow(core, options);
    if (guard) QObject::connect(guard.get(), &ui::InstanceGuard::raiseRequested, window.get(), &ui::MainWindow::bringToFront);
    // A file given by the desktop's "Open With" loads once the window runs; a
    // project file opens as a project, with its own chip.
    if (!look && !files.isEmpty()) {
        const QString file = files.first();
        QTimer::singleShot(0, window.get(), [w = window.get(), file] { w->loadFileFrom(file); });
    }

    int rc = 0;
    if (look) window->setPersistOnClose(false);
    if (args.isSet(quitAfterStart)) {
        // "Shown" means the display has exposed the window and it has been
        // painted, not just that show() was called.
        auto* exposed = new ExposeWatch(window.get());
        window->windowHandle()->installEventFilter(exposed);
        QObject::connect(exposed, &ExposeWatch::exposed, window.get(), [&] {
            // The moment on the monotonic clock, for the benchmark that started us.
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("shown %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            window->close();
        }, Qt::QueuedConnection);
        if (window->windowHandle()->isExposed()) emit exposed->exposed();
    }
    if (args.isSet(reportLayout)) {
        // Once the first paint is done and the layout has settled.
        QTimer::singleShot(300, window.get(), [&window] {
            const qreal ratio = window->devicePixelRatioF();
            auto print = [ratio](const char* name, QWidget* w) {
                const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
                std::printf("%s %d %d %d %d\n", name, qRound(r.x() * ratio), qRound(r.y() * ratio),
                            qRound(r.width() * ratio), qRound(r.height() * ratio));
            };
            const QRect screen = window->screen()->geometry();
            std::printf("screen %d %d %d %d\n", qRound(screen.x() * ratio), qRound(screen.y() * ratio),
                        qRound(screen.width() * ratio), qRound(screen.height() * ratio));
            print("window", window.get());
            print("log", window->logList());
            print("status", window->statusBar());
            std::fflush(stdout);
        });
    }
    if (shot && args.isSet(chip)) {
        const std::string part = args.value(chip).toStdString();
        auto refs = core.catalogue().search(part, 0, catalog::mask::VexloD, false);
        if (refs.empty() || !core.chooseChip({refs[0].maker, refs[0].chip}))
            std::fprintf(stderr, "brenvo: no chip named like %s\n", part.c_str());
        window->reportApply();
        if (MainView* v = core.view()) {
            for (const QString& s : args.values(settings))
                if (auto e = engine::applySetting(v->chip(), v->buffers().buffer(buffers::BufferKind::Config),
                                                  v->configArea().protection, s.toStdString(), 1))
                    std::fprintf(stderr, "brenvo: %s\n", e->c_str());
            if (args.isSet(tab)) v->switchTab(args.value(tab).toInt());
        }
    }
    if (shot && args.isSet(operation)) {
        // The dialog is modal: a poll finds it once it is open, starts its
        // operation when asked, and renders it when no worker runs.
        const QString file = args.value(screenshot);
        const bool run = args.isSet(runOperation);
        auto* poll = new QTimer(window.get());
        poll->setInterval(20);
        auto started = std::make_shared<bool>(false);
        QObject::connect(poll, &QTimer::timeout, window.get(), [&rc, poll, file, run, started] {
            QWidget* modal = QApplication::activeModalWidget();
            // The programmer tools: started once when asked, rendered when idle.
            auto render = [&rc, poll, file](QDialog* tool) {
                poll->stop();
                rc = tool->grab().save(file, "PNG") ? 0 : 1;
                if (rc) std::fprintf(stderr, "brenvo: cannot write %s\n", qPrintable(file));
                tool->done(0);
            };
            auto once = [&] {
                const bool go = run && !*started;
                *started = true;
                return go;
            };
            if (auto* m = qobject_cast<multi::ui::CDialogMultiProg*>(modal)) {
                // Every panel started once its copy is made, shown when all have ended.
                if (once()) {
                    m->waitForCopies();
                    m->startAll();
                } else if (!m->anyRunning()) {
                    render(m);
                }
                return;
            }
            if (auto* c = qobject_cast<maintenance::ui::CDialogSelfChk_VexloC*>(modal)) {
                if (once()) c->start();
                else if (!c->running()) render(c);
                return;
            }
            if (auto* f = qobject_cast<maintenance::ui::CBootLoadFlash*>(modal)) {
                if (once()) f->start();
                else if (!f->running()) render(f);
                return;
            }
            auto* d = qobject_cast<engine::ui::OperationDialog*>(modal);
            if (!d) return;
            if (run && !*started) {
                *started = true;
                d->start();
                return;
            }
            if (d->running()) return;
            poll->stop();
            const bool saved = d->grab().save(file, "PNG");
            if (!saved) std::fprintf(stderr, "brenvo: cannot write %s\n", qPrintable(file));
            rc = saved ? 0 : 1;
            d->close();
        });
        const int command = args.value(operation).toInt();
        QTimer::singleShot(0, window.get(), [&, poll, command] {
            rc = 1;  // unless the dialog opened and was rendered
            poll->start();
            window->runCommand(command);
            poll->stop();
            window->close();
        });
    } else if (shot) {
        const QString file = args.value(screenshot);
        QTimer::singleShot(0, window.get(), [&] {
            QPixmap picture = window->grab();
            if (QMenu* m = args.isSet(menu) ? window->topMenu(args.value(menu).toInt()) : nullptr) {
                // The menu drawn over the window below its title in the menu bar.
                m->popup(window->mapToGlobal(QPoint(0, 0)));
                QPixmap menuPicture = m->grab();
                QPoint at = window->menuBar()->actionGeometry(m->menuAction()).bottomLeft();
                QPainter p(&picture);
                p.drawPixmap(at, menuPicture);
                p.setPen(Qt::darkGray);
                p.drawRect(QRect(at, menuPicture.size() / menuPicture.devicePixelRatio()).adjusted(0, 0, -1, -1));
                m->hide();
            }
            bool saved = picture.save(file, "PNG");
            if (!saved) std::fprintf(stderr, "brenvo: cannot write %s\n", qPrintable(file));
            rc = saved ? 0 : 1;
            window->close();
        });
    }
    int loop = qapp.exec();
    // Exit, frame side: the window (and its font) go, then the catalogue library.
    window.reset();
    core.unloadCatalogue();
    return look ? rc : loop;
}

#include "main.moc"
