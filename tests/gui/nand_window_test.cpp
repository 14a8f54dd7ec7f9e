// NAND chips in the window: a virtual 1 Gbit part with three factory bad
// blocks, the bad-block check drawing them in the map, and a skip-mode
// program of an image of what the good blocks hold, run from the window and
// verified, with the data on the good blocks in order.
#include <QApplication>
#include <QDockWidget>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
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
#include "nand/ui/options_page.h"
#include "nand/ui/partition_grid.h"
#include "vprog/chip_nand.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;
using brenvo::engine::ui::OperationDialog;

namespace {

// Each block has 64 pages of 2048 main bytes, so a block's main area is 64 × 2048 = 131072 bytes.
// The 64 spare bytes of each page are not counted here, and the page reads further down add them
// separately.
constexpr uint32_t kPages = 64, kPage = 2048;
constexpr uint64_t kMainBlock = uint64_t(kPages) * kPage;
// These are the blocks the test marks bad on the virtual chip. Of its 1024 blocks, 1024 − 3 = 1021
// stay good, which is the block count of the image and the count checked at the end.
const std::set<uint32_t> kFactoryBad{3, 77, 1000};

// Builds a core and a main window for one test, with a pool of a single virtual programmer. Device
// arrival has no settle delay, and there are no message boxes and no version check. Persistence on
// close is off.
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
    // Reaches programmer 0 of the pool that the constructor's factory put in place, so the test
    // can work on the virtual chip's socket directly, behind the window's back.
    vprog::VirtualProgrammer& vp() { return *dynamic_cast<vprog::VirtualPool*>(core.enumerator())->programmer(0); }
    // Takes the first catalogue match for the name. It returns false when nothing matches or the
    // core refuses the chip. showChip then brings the window's chip-dependent panels, such as the
    // NAND dock, up to date.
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
    // The timer is started before runCommand because the command opens a modal dialog and only
    // returns once it closes. The 10 ms polls run inside that dialog's event loop and find it as
    // the active modal widget.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, &log, &ok] {
        auto* d = qobject_cast<OperationDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        // Stopping the timer and deleting it later makes the body run once, even though
        // QTRY_VERIFY below keeps processing events.
        poll->stop();
        poll->deleteLater();
        d->start();
        // This allows up to 120 s, enough for a whole-chip program and verify on the 1 Gbit part.
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), 120000);
        for (int i = 0; i < d->logList()->count(); ++i) log << d->logList()->item(i)->text();
        // The log and the status are read before BACK is clicked, while the dialog still exists.
        ok = !d->statusFailed();
        d->backButton()->click();
    });
    poll->start();
    // This returns only after the modal dialog has closed. If no dialog ever appeared, ok is still
    // false and the failure marker is appended as well.
    s.window->runCommand(int(command));
    if (!ok) log << QStringLiteral("(the run failed)");
    return log;
}

// Joins the log into one newline-separated text for failure messages.
std::string join(const QStringList& l) { return l.join(QLatin1Char('\n')).toStdString(); }

}  // namespace

// Drives NAND chips through the main window against a virtual programmer.
class NandWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

private slots:
    // Runs before each test function. It points BRENVO_HOME at the temporary folder and empties
    // it, so no settings or files carry over from an earlier test.
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        for (const auto& e : std::filesystem::directory_iterator(home_.path().toStdString()))
            std::filesystem::remove_all(e.path());
    }

    void badBlocksMapAndSkipModeProgram() {
        Session s;
        // K9F1G08U0E is a NAND part, so choosing it activates the NAND controller and shows its
        // dock.
        QVERIFY(s.choose("K9F1G08U0E"));
        QVERIFY(s.nand().active());
        QVERIFY(s.window->findChild<QDockWidget*>(QStringLiteral("nandDock"))->isVisibleTo(s.window.get()));
        // The bad marks are written straight into the virtual chip after the chip is chosen. The
        // window learns of them only through the bad-block check below.
        s.vp().withSocket([](vprog::Socket& sk) {
            for (uint32_t b : kFactoryBad) vprog::nandcell::markFactoryBad(*sk.chip(), b);
        });
        nand::ui::BlockMapWidget* map = s.nand().map();
        // 1024 blocks × 131072 bytes = 134217728 bytes, which is 1 Gbit of main area.
        QCOMPARE(map->total(), uint64_t(1024));
        // Before any check has run, the map has no bad-block knowledge.
        QVERIFY(!map->checked());

        // The check's log must report exactly the three marked blocks, and the map must then hold
        // the same set.
        const QStringList check = runFromWindow(s, cmd::NandBadBlockCheck);
        QVERIFY2(check.contains(QStringLiteral(" 3 Bad Blocks Found.")), join(check).c_str());
        QVERIFY(map->checked());
        QCOMPARE(map->badBlocks(), kFactoryBad);
        QVERIFY(map->blockText(77).contains(QStringLiteral("Block #77")));

        // What the 1021 good blocks hold: each block starts with its number.
        s.nand().options().badBlockMode = nand::BadBlockMode::Skip;
        // With no spare bytes in the file, each file block is exactly kMainBlock bytes. In Skip
        // mode, file blocks go to good blocks in order and bad ones are passed over.
        s.nand().options().spareInFile = false;
        const auto image = std::filesystem::path(home_.path().toStdString()) / "image.bin";
        {
            std::ofstream out(image, std::ios::binary);
            // Each block is 0xFF except its first four bytes, which hold the block number in host
            // byte order. The file ends up 1021 × 131072 = 133824512 bytes long.
            std::vector<char> block(kMainBlock, char(0xFF));
            for (uint32_t b = 0; b < 1021; ++b) {
                std::memcpy(block.data(), &b, sizeof b);
                out.write(block.data(), std::streamsize(block.size()));
            }
        }
        // Loading the image fills the code buffer, which the hex view shows.
        QVERIFY(s.window->loadFileFrom(QString::fromStdString(image.string())));
        // The hex view shows a block of the image: block 0 after the load, a clicked one after a click.
        auto shownBlock = [&] {
            uint32_t held = 0;
            // Reads the first four bytes of the code buffer, which hold the number of the image
            // block shown.
            std::memcpy(&held, s.window->buffers().area(buffers::BufferKind::Code).data(), sizeof held);
            return held;
        };
        QCOMPARE(shownBlock(), 0u);
        // Emitting the map's signal stands for a user click on block 5.
        emit map->blockClicked(5);
        QCOMPARE(shownBlock(), 5u);
        const QStringList program = runFromWindow(s, cmd::Program);
        const std::string text = join(program);
        QVERIFY2(!program.contains(QStringLiteral("(the run failed)")), text.c_str());
        // Exactly one verify success line must appear in the program run's log.
        QVERIFY2(program.filter(QStringLiteral("Verifying Nand Flash : Succeeded")).size() == 1, text.c_str());
        // Setting NAND_LOG prints the whole program log, even when the test passes.
        if (qEnvironmentVariableIsSet("NAND_LOG")) qWarning("%s", text.c_str());
        // Programming must leave the bad-block map as the check left it.
        QCOMPARE(map->badBlocks(), kFactoryBad);

        // File block n sits on the n-th good block.
        uint32_t file = 0;
        // Reads the first page of every good chip block and expects the file block numbers in
        // order. For example, chip block 4 holds file block 3, because block 3 is skipped. Chip
        // block 78 holds 76, because 3 and 77 are skipped below it.
        s.vp().withSocket([&](vprog::Socket& sk) {
            // The page buffer holds the 2048 main bytes plus 64 spare bytes.
            std::vector<uint8_t> page(kPage + 64);
            for (uint32_t chip = 0; chip < 1024; ++chip) {
                if (kFactoryBad.count(chip)) continue;
                // A block's first page has the index block × 64.
                vprog::nandcell::readPage(*sk.chip(), uint64_t(chip) * kPages, page);
                uint32_t held = 0;
                std::memcpy(&held, page.data(), sizeof held);
                // QFAIL returns only from this lambda. A mismatch then also leaves the count
                // short, so the comparison after the loop fails too.
                if (held != file) QFAIL(qPrintable(QStringLiteral("block %1 holds %2, not %3").arg(chip).arg(held).arg(file)));
                ++file;
            }
        });
        // Every one of the 1021 good blocks must have been read.
        QCOMPARE(file, 1021u);
    }

    void optionsPageEditsTheRecords() {
        Session s;
        QVERIFY(s.choose("K9F1G08U0E"));
        nand::ui::OptionsPage* page = s.nand().optionsPage();
        nand::NandOptions& o = s.nand().options();
        // Counts the page's message signals. Each refused entry is expected to emit one.
        QSignalSpy messages(page, &nand::ui::OptionsPage::message);

        // The second bad-block-mode button selects Replace.
        page->findChild<QRadioButton*>(QStringLiteral("nandMode2"))->click();
        QCOMPARE(o.badBlockMode, nand::BadBlockMode::Replace);
        // Block fields: a block of the chip is taken, one past its end is refused and reset.
        auto* replace = page->findChild<QLineEdit*>(QStringLiteral("nandReplaceStart"));
        struct Case {
            const char* typed;
            uint32_t stored;
            const char* shown;
        } cases[] = {{"1000", 1000, "1000"}, {"1024", 0, "0"}, {"x", 0, "0"}};
        for (const Case& c : cases) {
            replace->setText(QString::fromLatin1(c.typed));
            emit replace->editingFinished();
            QCOMPARE(o.replaceStart, c.stored);
            QCOMPARE(replace->text(), QString::fromLatin1(c.shown));
        }
        QCOMPARE(messages.size(), 2);
        // The refusal message names the chip's last block.
        QVERIFY(messages.last().at(0).toString().contains(QStringLiteral("the last bolck: 1023.")));

        // The grid rests in the whole-chip mode, shows files only with one file per partition.
        nand::ui::PartitionGrid* grid = page->grid();
        // The grid stays disabled until the access mode leaves whole-chip.
        QVERIFY(!grid->isEnabled());
        // The second access button turns single-file mode off and partitions-in-single-file on.
        // This enables the grid and shows its File column.
        page->findChild<QRadioButton*>(QStringLiteral("nandAccess2"))->click();
        QVERIFY(!o.singleFileMode && o.partitionsInSingleFile);
        QVERIFY(grid->isEnabled());
        QVERIFY(!grid->isColumnHidden(nand::ui::PartitionGrid::File));
        // 2000 lies beyond the chip, so row 0's end stays 0 and the message gives the block limit.
        grid->item(0, nand::ui::PartitionGrid::End)->setText(QStringLiteral("2000"));
        QCOMPARE(o.partitions[0].end, 0u);
        QVERIFY(messages.last().at(0).toString().contains(QStringLiteral("All bolcks(1023)")));
        // In-range edits land in the records. Row 0's end becomes 9, and row 3 becomes enabled
        // with blocks 300–400 and a count of 50.
        grid->item(0, nand::ui::PartitionGrid::End)->setText(QStringLiteral("9"));
        grid->item(3, nand::ui::PartitionGrid::Enabled)->setCheckState(Qt::Checked);
        grid->item(3, nand::ui::PartitionGrid::Start)->setText(QStringLiteral("300"));
        grid->item(3, nand::ui::PartitionGrid::End)->setText(QStringLiteral("400"));
        grid->item(3, nand::ui::PartitionGrid::Count)->setText(QStringLiteral("50"));
        QCOMPARE(o.partitions[0].end, 9u);
        QVERIFY(o.partitions[3].enabled);

        // The table file round-trips through the page's buttons.
        const QString table = home_.filePath(QStringLiteral("parts.bin"));
        // After the table is saved, rows 0 and 3 are altered in memory. Loading the table must
        // bring back both the records and the grid text.
        QVERIFY(page->saveTableTo(table));
        o.partitions[3] = {};
        o.partitions[0].end = 7;
        QVERIFY(page->loadTableFrom(table));
        QCOMPARE(o.partitions[0].end, 9u);
        QCOMPARE(o.partitions[3].count, 50u);
        QCOMPARE(grid->item(3, nand::ui::PartitionGrid::Start)->text(), QStringLiteral("300"));

        // The buffer folder chosen is kept for the next selection and the next start.
        page->setBufferFolder(home_.filePath(QStringLiteral("big")));
        const std::string chosen = home_.filePath(QStringLiteral("big/Flash_data.bin")).toStdString();
        QCOMPARE(s.core.settings().other().nandFilePath, chosen);
        // Choosing the chip again keeps that buffer path but resets the other options, for example
        // the bad-block mode back to HardCopy.
        QVERIFY(s.choose("K9F1G08U0E"));
        QCOMPARE(o.bufferFilePath, chosen);
        QCOMPARE(o.badBlockMode, nand::BadBlockMode::HardCopy);  // the rest back at its defaults
    }

    // "NAND auto Identification" on the options page: the parameter page's
    // geometry becomes the chip's and the log tells it.
    void identificationFromTheOptionsPage() {
        Session s;
        QVERIFY(s.choose("MT29F1G08ABAEA"));
        // Setting blocksPerCe to 7 before identification shows that identification replaces a
        // custom value.
        s.nand().geometry().blocksPerCe = 7;  // a custom value the identification replaces
        s.nand().optionsPage()->findChild<QPushButton*>(QStringLiteral("nandIdentify"))->click();
        QStringList log;
        // The identification reports into the main window's log list, not into an operation
        // dialog.
        for (int i = 0; i < s.window->logList()->count(); ++i) log << s.window->logList()->item(i)->text();
        QVERIFY2(log.contains(QStringLiteral("  Device model : MT29F1G08ABAEA")), join(log).c_str());
        QVERIFY(log.contains(QStringLiteral("  The device has been set to the current parameters.")));
        // After identification, both the geometry and the map show the part's 1024 blocks. The
        // name gets the package suffix.
        QCOMPARE(s.nand().geometry().totalBlocks(), uint64_t(1024));
        QCOMPARE(s.nand().geometry().name, std::string("MT29F1G08ABAEA@TSOP48"));
        QCOMPARE(s.nand().map()->total(), uint64_t(1024));
    }

    // An image with 128 spare bytes a page for a part with 64 asks first; No loads nothing.
    void spareSizeMismatchAsksBeforeLoading() {
        Session s;
        QVERIFY(s.choose("K9F1G08U0E"));
        // By default the image is expected to carry spare bytes.
        QVERIFY(s.nand().options().spareInFile);
        const QString image = home_.filePath(QStringLiteral("oob128.bin"));
        { std::ofstream(image.toStdString(), std::ios::binary); }
        // 1024 blocks × 64 pages × (2048 + 128) bytes = 142606336 bytes. With the part's 64 spare
        // bytes, the file would be 138412032 bytes. Resizing sets the length without writing any
        // data.
        std::filesystem::resize_file(image.toStdString(), uint64_t(1024) * kPages * (kPage + 128));  // sparse
        QStringList asked;
        // The confirm hook records each question and answers No.
        s.window->setConfirm([&](const QString& q) {
            asked << q;
            return false;
        });
        QVERIFY(!s.window->loadFileFrom(image));
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].contains(QStringLiteral("WARNING: (OOB)SpareSize does not match")));
        // Answering No leaves no buffer file behind.
        QVERIFY(!std::filesystem::exists(s.nand().options().bufferFilePath));
    }

    void nandProjectRoundTrips() {
        Session s;
        QVERIFY(s.choose("K9F1G08U0E"));
        const QString image = home_.filePath(QStringLiteral("small.bin"));
        {
            // The image is one block of main data, 131072 bytes of 0x5A.
            std::ofstream out(image.toStdString(), std::ios::binary);
            std::vector<char> block(kMainBlock, char(0x5A));
            out.write(block.data(), std::streamsize(block.size()));
        }
        s.nand().options().spareInFile = false;
        QVERIFY(s.window->loadFileFrom(image));
        s.nand().options().badBlockMode = nand::BadBlockMode::Replace;
        s.nand().options().replaceStart = 1000;
        // The fields are enabled, start 600, end 700, count 20, and the file path. The path lies
        // outside the test folder on purpose, so the reopen question below must name it.
        s.nand().options().partitions[5] = {true, 600, 700, 20, "/tmp/elsewhere/Part_6.bin"};
        const QString project = home_.filePath(QStringLiteral("nand.mpj"));
        QVERIFY(s.window->saveNandProjectTo(project));
        // The saved project has a fixed size of 35276 bytes.
        QCOMPARE(std::filesystem::file_size(project.toStdString()), uint64_t(35276));

        // Another chip, then the project: its chip comes back, its files are
        // shown first, and a No changes nothing.
        QVERIFY(s.choose("W25Q64JV"));
        QVERIFY(!s.nand().active());
        QStringList asked;
        s.window->setConfirm([&](const QString& q) {
            asked << q;
            return false;
        });
        // With No, the open fails and the question is asked once, naming the partition file and
        // the source image. The NAND chip comes back, but replaceStart is still at its default of
        // 0.
        QVERIFY(!s.window->openProjectFrom(project));
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].contains(QStringLiteral("/tmp/elsewhere/Part_6.bin")));
        QVERIFY(asked[0].contains(image));
        QVERIFY(s.nand().active());
        QCOMPARE(s.nand().options().replaceStart, 0u);

        s.window->setConfirm([](const QString&) { return true; });
        // The buffer file is removed, so its size check below proves that opening the project
        // wrote it again from the source image.
        std::filesystem::remove(s.nand().options().bufferFilePath);
        QVERIFY(s.window->openProjectFrom(project));
        const nand::NandOptions& o = s.nand().options();
        QCOMPARE(o.badBlockMode, nand::BadBlockMode::Replace);
        QCOMPARE(o.replaceStart, 1000u);
        QCOMPARE(o.partitions[5].file, std::string("/tmp/elsewhere/Part_6.bin"));
        QCOMPARE(o.sourceImagePath, image.toStdString());
        QCOMPARE(s.nand().geometry().totalBlocks(), uint64_t(1024));
        // The image named by the project is back in the buffer file.
        QCOMPARE(std::filesystem::file_size(o.bufferFilePath), uint64_t(kMainBlock));

        // A damaged file is refused whole.
        {
            // Byte 35266, ten bytes before the end of the project file, is changed to 0x01. The
            // open must then fail.
            std::fstream f(project.toStdString(), std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(35276 - 10);
            f.put('\x01');
        }
        QVERIFY(!s.window->openProjectFrom(project));
    }
};

QTEST_MAIN(NandWindowTest)
#include "nand_window_test.moc"
