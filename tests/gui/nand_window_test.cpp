// NAND chips in the window: a virtual 1 Gbit part with three factory bad
// blocks, the bad-block check drawing them in the map, and a skip-mode
// program of an image of what the good blocks hold, run from the window and
// verified, with the data on the good blocks in order.
#include <QApplication>
#include <QDockWidget>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "app/app_core.h"
#include "app/command_routes.h"
#include "app/ui/main_window.h"
#include "app/ui/startup.h"
#include "common/paths.h"
#include "engine/ui/operation_dialog.h"
#include "nand/ui/block_map_widget.h"
#include "nand/ui/nand_controller.h"
#include "vprog/chip_nand.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;
using brenvo::engine::ui::OperationDialog;

namespace {

constexpr uint32_t kPages = 64, kPage = 2048;
constexpr uint64_t kMainBlock = uint64_t(kPages) * kPage;
const std::set<uint32_t> kFactoryBad{3, 77, 1000};

struct Session {
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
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
    vprog::VirtualProgrammer& vp() { return *dynamic_cast<vprog::VirtualPool*>(core.enumerator())->programmer(0); }
    bool choose(const char* name) {
        auto refs = core.catalogue().search(name, 0, catalog::mask::VexloD, false);
        if (refs.empty() || !core.chooseChip({refs[0].maker, refs[0].chip})) return false;
        window->showChip();
        return true;
    }
    nand::ui::NandController& nand() { return *window->nand(); }
};

// Runs the command, presses the operation button of the dialog it opens,
// waits for the run's end and leaves; the dialog's log comes back.
QStringList runFromWindow(Session& s, uint32_t command) {
    QStringList log;
    bool ok = false;
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, &log, &ok] {
        auto* d = qobject_cast<OperationDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        poll->stop();
        poll->deleteLater();
        d->start();
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 120000);
        for (int i = 0; i < d->logList()->count(); ++i) log << d->logList()->item(i)->text();
        ok = !d->statusFailed();
        d->backButton()->click();
    });
    poll->start();
    s.window->runCommand(int(command));
    if (!ok) log << QStringLiteral("(the run failed)");
    return log;
}

std::string join(const QStringList& l) { return l.join(QLatin1Char('\n')).toStdString(); }

}  // namespace

class NandWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

private slots:
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        for (const auto& e : std::filesystem::directory_iterator(home_.path().toStdString()))
            std::filesystem::remove_all(e.path());
    }

    void badBlocksMapAndSkipModeProgram() {
        Session s;
        QVERIFY(s.choose("K9F1G08U0E"));
        QVERIFY(s.nand().active());
        QVERIFY(s.window->findChild<QDockWidget*>(QStringLiteral("nandDock"))->isVisibleTo(s.window.get()));
        s.vp().withSocket([](vprog::Socket& sk) {
            for (uint32_t b : kFactoryBad) vprog::nandcell::markFactoryBad(*sk.chip(), b);
        });
        nand::ui::BlockMapWidget* map = s.nand().map();
        QCOMPARE(map->total(), uint64_t(1024));
        QVERIFY(!map->checked());

        const QStringList check = runFromWindow(s, cmd::NandBadBlockCheck);
        QVERIFY2(check.contains(QStringLiteral(" 3 Bad Blocks Found.")), join(check).c_str());
        QVERIFY(map->checked());
        QCOMPARE(map->badBlocks(), kFactoryBad);
        QVERIFY(map->blockText(77).contains(QStringLiteral("Block #77")));

        // What the 1021 good blocks hold: each block starts with its number.
        s.nand().options().badBlockMode = nand::BadBlockMode::Skip;
        s.nand().options().spareInFile = false;
        const auto image = std::filesystem::path(home_.path().toStdString()) / "image.bin";
        {
            std::ofstream out(image, std::ios::binary);
            std::vector<char> block(kMainBlock, char(0xFF));
            for (uint32_t b = 0; b < 1021; ++b) {
                std::memcpy(block.data(), &b, sizeof b);
                out.write(block.data(), std::streamsize(block.size()));
            }
        }
        QVERIFY(s.window->loadFileFrom(QString::fromStdString(image.string())));
        const QStringList program = runFromWindow(s, cmd::Program);
        const std::string text = join(program);
        QVERIFY2(!program.contains(QStringLiteral("(the run failed)")), text.c_str());
        QVERIFY2(program.filter(QStringLiteral("Verifying Nand Flash : Succeeded")).size() == 1, text.c_str());
        if (qEnvironmentVariableIsSet("NAND_LOG")) qWarning("%s", text.c_str());
        QCOMPARE(map->badBlocks(), kFactoryBad);

        // File block n sits on the n-th good block.
        uint32_t file = 0;
        s.vp().withSocket([&](vprog::Socket& sk) {
            std::vector<uint8_t> page(kPage + 64);
            for (uint32_t chip = 0; chip < 1024; ++chip) {
                if (kFactoryBad.count(chip)) continue;
                vprog::nandcell::readPage(*sk.chip(), uint64_t(chip) * kPages, page);
                uint32_t held = 0;
                std::memcpy(&held, page.data(), sizeof held);
                if (held != file) QFAIL(qPrintable(QStringLiteral("block %1 holds %2, not %3").arg(chip).arg(held).arg(file)));
                ++file;
            }
        });
        QCOMPARE(file, 1021u);
    }
};

QTEST_MAIN(NandWindowTest)
#include "nand_window_test.moc"
