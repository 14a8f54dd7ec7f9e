// eMMC runs from the window: a virtual 8 GB device read into a file set (the
// folder chosen in "Save to Folder" and kept), a second device programmed
// from that set and verified, a CRC error mid-read, and the options page.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QDir>
#include <QTimer>
#include <filesystem>

#include "app/app_core.h"
#include "app/ui/form_view.h"
#include "app/ui/startup.h"
#include "app/virtual_chip.h"
#include "common/paths.h"
#include "emmc/ui/options_page.h"
#include "emmc/ui/save_folder_dialog.h"
#include "emmc/wire.h"
#include "engine/ui/operation_dialog.h"
#include "project/emmc_project.h"
#include "vprog/emmc_device.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;
using brenvo::engine::OperationCode;
using brenvo::engine::ui::OperationDialog;
namespace fs = std::filesystem;

namespace {

// The part chosen for every eMMC test in this file, found through the catalogue search in
// Session::choose.
constexpr const char* kChip = "KLM8G1GETF@BGA153";  // an "8 GB" part
constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;
// kUser is 0, the same value areaBytes and putBytes switch back to after each access.
constexpr unsigned kBoot1 = 1, kUser = 0;  // PARTITION_ACCESS values

// Starts the main window over a pool of one virtual programmer. It reaches the socketed device
// through vp() and device(), and opens operation dialogs the way the window would.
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
    // The enumerator is cast to VirtualPool, which holds only when the pool from the start options
    // is in use. programmer(0) is its only programmer.
    vprog::VirtualProgrammer& vp() { return *dynamic_cast<vprog::VirtualPool*>(core.enumerator())->programmer(0); }
    std::shared_ptr<vprog::EmmcDevice> device() {
        return vp().withSocket([](vprog::Socket& s) { return s.chip() ? s.chip()->emmc : nullptr; });
    }
    // A fresh device of the selected part in the socket: the "second eMMC".
    void insertFresh() {
        std::string error;
        // Replaces the socket's device with a new blank one of the same part, so device()
        // afterwards returns a different object than before.
        QVERIFY2(insertVirtualEmmc(vp(), window->view().chip(), {}, error), error.c_str());
    }
    bool choose(const char* name) {
        auto refs = core.catalogue().search(name, 0, catalog::mask::VexloD, false);
        // The first search hit is chosen, and the remembered areas are then reset for the view's
        // new chip.
        if (refs.empty() || !core.chooseChip({refs[0].maker, refs[0].chip})) return false;
        remembered.resetForChip(window->view().chip());
        return true;
    }
    std::unique_ptr<OperationDialog> open(OperationCode op) {
        // The view decides the start and end of the run from the operation and the programmer's
        // facts, and the dialog is built from that decision.
        const StartDecision d = window->view().startOperation(Operation(op), core.programmerFacts());
        auto dialog = std::make_unique<OperationDialog>(
            engine::ui::DialogContext{core, window->view(), remembered, counter}, op, d.start, d.end, window.get());
        // The dialog is shown but not started. runToEnd calls start() on it.
        dialog->show();
        return dialog;
    }
};

// Answers the next modal boxes: "Save to Folder" gets `folder` and OK, a
// question gets OK (overwrite the existing folder's files).
QPointer<QTimer> gAnswering;  // one answerer at a time: a test's leftover must not answer the next one's boxes
void stopAnswering() {
    // deleteLater, not delete, because this can be called while the timer's own slot may still be
    // queued.
    if (gAnswering) gAnswering->deleteLater();
    gAnswering = nullptr;
}
// Only one poll runs at a time, since an earlier one is stopped first. A Save to Folder dialog
// gets the folder and OK, and the poll goes on; the first message box is recorded and answered
// with OK, and then the poll ends.
void answerModals(const QString& folder, QStringList* asked = nullptr) {
    stopAnswering();
    auto* poll = new QTimer;
    gAnswering = poll;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, folder, asked] {
        QWidget* w = QApplication::activeModalWidget();
        if (auto* d = qobject_cast<emmc::ui::SaveFolderDialog*>(w)) {
            d->folderEdit()->setText(folder);
            d->okButton()->click();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            if (asked) *asked << box->text();
            // Boxes without an OK button are accepted instead, so a box of another kind does not
            // stall the run.
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
    // If no message box ever comes, the poll deletes itself after 20 s. The single shot is tied to
    // the poll, so it is dropped when the poll goes sooner.
    QTimer::singleShot(20000, poll, [poll] { poll->deleteLater(); });
}

// The dialog's log list joined one item per line, used both for the checks and as the failure
// text.
QString logText(const OperationDialog& d) {
    QString t;
    for (int i = 0; i < d.logList()->count(); ++i) t += d.logList()->item(i)->text() + QLatin1Char('\n');
    return t;
}

// Bytes of an area, straight from a device.
std::vector<uint8_t> areaBytes(vprog::EmmcDevice& dev, unsigned access, uint64_t at, size_t n) {
    // Switches the device's area with command 6 on byte 179 before reading, then switches back to
    // 0, the User area, so later direct access starts from User.
    dev.command(6, emmc::wire::switchWriteByte(179, uint8_t(access)));
    std::vector<uint8_t> b(n);
    dev.read(at, b);
    dev.command(6, emmc::wire::switchWriteByte(179, 0));
    return b;
}
// Writes to the device directly, switching areas the same way areaBytes does. The window's runs
// are not involved.
void putBytes(vprog::EmmcDevice& dev, unsigned access, uint64_t at, const std::vector<uint8_t>& b) {
    dev.command(6, emmc::wire::switchWriteByte(179, uint8_t(access)));
    dev.write(at, b);
    dev.command(6, emmc::wire::switchWriteByte(179, 0));
}
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // The i>>12 term adds one for every 4 KiB, so data that is off by a multiple of 256 bytes
    // still differs. For example, bytes 0 and 4096 get seed and seed+1.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + seed + (i >> 12));
    return v;
}

// Runs `d` to its end; true when it succeeded.
bool runToEnd(OperationDialog& d) {
    // Same rule as the other GUI tests: false unless the run started, ended and did not fail. A
    // failure seen before running still counts as not succeeded.
    d.start();
    if (!QTest::qWaitFor([&] { return d.running(); }, 5000) && !d.statusFailed()) return false;
    // Up to 120 s, since a run here moves 64 MiB of User data plus the boot areas.
    if (!QTest::qWaitFor([&] { return !d.running(); }, 120000)) return false;
    return !d.statusFailed();
}

}  // namespace

class EmmcGuiTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

private slots:
    // Stops any answerer a test left behind, so it cannot answer boxes in the next test.
    void cleanup() { stopAnswering(); }
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        // The home folder is emptied before each test, so no settings or data folder from an
        // earlier test carry over.
        for (const auto& e : fs::directory_iterator(home_.path().toStdString())) fs::remove_all(e.path());
    }

    void readProgramAndVerifyThroughTheWindow() {
        QTemporaryDir tmp;
        Session s;
        QVERIFY(s.choose(kChip));
        auto a = s.device();
        QVERIFY(a);
        // 300 KiB in BOOT1 at 0 and 2 MiB in User at 40 MiB, both inside the first 64 MiB that
        // readRange 1 covers.
        const auto boot = pattern(300 * KiB, 1), user = pattern(2 * MiB, 9);
        putBytes(*a, kBoot1, 0, boot);
        putBytes(*a, kUser, 40 * MiB, user);
        // The first 64 MiB of the User area keep the test short on an 8 GB part.
        s.window->view().emmcOptions().readRange = 1;

        const QString set = tmp.filePath(QStringLiteral("set"));
        {
            auto d = s.open(OperationCode::Read);
            answerModals(set);
            // The poll is started after open() but before start(), so it is ready for the Save to
            // Folder dialog the Read run opens.
            QVERIFY2(runToEnd(*d), qPrintable(logText(*d)));
            const QString log = logText(*d);
            QVERIFY2(log.contains(QStringLiteral("Reading +Verifying Succeeded")), qPrintable(log));
            QVERIFY2(log.contains(QStringLiteral("Saved ONE_KEY_GHOST project to file:")), qPrintable(log));
            // The speed label shows something after a run.
            QVERIFY(!d->speedText()->text().isEmpty());
        }
        // The chosen folder is the set's from now on, and is kept for the next start.
        QCOMPARE(QString::fromStdString(s.window->view().emmcFiles().folder.string()), set);
        // The folder is stored in the settings' other section as well as the view, so a new start
        // would open the same set.
        QCOMPARE(QString::fromStdString(s.core.settings().other().emmcDataFolder), set);
        const fs::path dir = set.toStdString();
        // User is cut to 64 MiB by readRange 1, while BOOT1 is saved whole at 4 MiB.
        QCOMPARE(fs::file_size(dir / "UserData.BIN"), 64 * MiB);
        QCOMPARE(fs::file_size(dir / "BOOT1.BIN"), 4 * MiB);
        QCOMPARE(fs::file_size(dir / "ECSD_CSD.BIN"), uint64_t(544));

        s.insertFresh();
        auto b = s.device();
        // insertFresh put a new device in the socket, so b is a different object from a, though it
        // is the same part.
        QVERIFY(b && b != a);
        {
            auto d = s.open(OperationCode::Program);
            QVERIFY2(runToEnd(*d), qPrintable(logText(*d)));
            const QString log = logText(*d);
            QVERIFY2(log.contains(QStringLiteral("Programming +Verifying Succeeded")), qPrintable(log));
            // The checksum line sums what went to the device, not a zero.
            QVERIFY2(!log.contains(QStringLiteral("32Bit CheckSum:  0x00000000")), qPrintable(log));
        }
        // The second device holds both patterns at their addresses, so the set carried BOOT1 and
        // User.
        QVERIFY(areaBytes(*b, kBoot1, 0, boot.size()) == boot);
        QVERIFY(areaBytes(*b, kUser, 40 * MiB, user.size()) == user);
        {
            auto d = s.open(OperationCode::Verify);
            QVERIFY2(runToEnd(*d), qPrintable(logText(*d)));
        }
        // A byte changed on the device is found.
        putBytes(*b, kUser, 41 * MiB + 5, {0x5A});
        {
            auto d = s.open(OperationCode::Verify);
            QVERIFY(!runToEnd(*d));
            // The address is 41 × 1048576 + 5 = 0x2900000 + 5, printed as 0x00_02900005.
            QVERIFY2(logText(*d).contains(QStringLiteral("Verify Error at Address 0x00_02900005")), qPrintable(logText(*d)));
        }
    }

    void crcErrorMidReadNamesAreaAndAddressAndLeavesNoHalfFile() {
        QTemporaryDir tmp;
        Session s;
        QVERIFY(s.choose(kChip));
        s.window->view().emmcOptions().readRange = 1;
        // The packet timeout is short, so the read that the injected fault breaks ends quickly.
        s.window->view().emmcTimeouts().packet = link::Millis(200);
        auto f = s.vp().faults();
        // A CRC fault on read unit 3. The expected failure address is 0x00_00030000, that is 3 ×
        // 0x10000, in BOOT1.
        f.emmcReadCrcAtUnit = 3;
        s.vp().setFaults(f);
        // An existing folder is used only after the overwrite question.
        const QString set = tmp.filePath(QStringLiteral("set"));
        // The folder exists before the run, so picking it must bring the overwrite question, which
        // answerModals records in asked.
        QVERIFY(QDir().mkpath(set));
        QStringList asked;
        auto d = s.open(OperationCode::Read);
        answerModals(set, &asked);
        QVERIFY(!runToEnd(*d));
        QVERIFY2(!asked.isEmpty(), qPrintable(logText(*d)));
        // Exactly one box was seen: the overwrite question, and no other message box.
        QCOMPARE(asked, QStringList{QStringLiteral(
                            "The folder already exists, whether to overwrite the data of the same filenames?")});
        const QString log = logText(*d);
        QVERIFY2(log.contains(QStringLiteral("DataBus CRC")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("BOOT1: failed at address 0x00_00030000")), qPrintable(log));
        QVERIFY(d->statusFailed());
        // After the failed read, only ECSD_CSD.BIN is left in the folder. No part-written
        // BOOT1.BIN or User file stays.
        for (const auto& e : fs::directory_iterator(set.toStdString()))
            QVERIFY2(e.path().filename() == "ECSD_CSD.BIN", e.path().c_str());
    }

    void optionsPageHoldsTheBoxesAndTheFileSet() {
        Session s;
        QVERIFY(s.choose(kChip));
        auto* form = s.window->findChild<ui::FormView*>();
        QVERIFY(form);
        int optionsTab = -1;
        for (int i = 0; i < form->tabs()->count(); ++i)
            if (form->tabs()->tabText(i) == QStringLiteral("Options")) optionsTab = i;
        QVERIFY(optionsTab >= 0);
        form->tabs()->setCurrentIndex(optionsTab);
        auto* page = qobject_cast<emmc::ui::OptionsPage*>(form->emmcOptionsPage());
        QVERIFY(page && page->isVisibleTo(form));
        // Group 4 is found by index and checked by its title.
        QCOMPARE(page->group(4)->title(), QStringLiteral("4. File name / Path / Address Assigned"));
        // Each box as the defaults have it; the reserved ones have no box.
        const emmc::Options defaults = emmc::defaultOptions(false);
        int boxes = 0;
        // Box indexes with no box on the page are skipped. Each present box must match the
        // defaults, and 43 boxes are present.
        for (size_t b = 0; b < emmc::box::kCount; ++b) {
            if (!page->box(b)) continue;
            ++boxes;
            QCOMPARE(page->box(b)->isChecked(), defaults.on(b));
        }
        QCOMPARE(boxes, 43);
        QCOMPARE(page->box(emmc::box::OneKeyGhost)->text(), QStringLiteral("Read all and Save to ONE_KEY_GHOST project"));
        // A click changes what the next run copies.
        page->box(emmc::box::AreasFirst + size_t(emmc::Area::Boot2))->click();
        QVERIFY(!s.window->view().emmcOptions().dataArea(emmc::Area::Boot2));
        // The part size lays the sixteen parts out back to back.
        page->multipleMode()->click();
        page->partSizeChoice()->setCurrentIndex(1);
        // setCurrentIndex alone does not emit activated, so the signal is sent by hand, as a user
        // pick would send it.
        emit page->partSizeChoice()->activated(1);
        const auto& parts = s.window->view().emmcOptions().parts;
        QCOMPARE(s.window->view().emmcOptions().userMode, emmc::UserMode::MultiplePart);
        QCOMPARE(parts[1].start, uint64_t(0x40000000));
        QCOMPARE(parts[1].end, uint64_t(0x7FFFFFFF));
        QCOMPARE(page->partEnd(1)->text(), QStringLiteral("0x07FFFFFFF"));
        // An edited end keeps to 64 KiB.
        page->partEnd(0)->setText(QStringLiteral("0x12345"));
        emit page->partEnd(0)->editingFinished();
        // An end of 0x12345 is taken up to the last byte of its 64 KiB block: 0x12345 becomes
        // 0x1FFFF.
        QCOMPARE(parts[0].end, uint64_t(0x1FFFF));
        // A name with a folder in it is refused and the old one kept.
        page->nameEdit(1)->setText(QStringLiteral("../BOOT1.BIN"));
        // The refusal shows a modal box. The zero-time shot accepts it from the event loop the box
        // runs.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
        emit page->nameEdit(1)->editingFinished();
        // Name edit 1 maps to file area 0, which keeps BOOT1.BIN after the refused name.
        QCOMPARE(s.window->view().emmcFiles().areas[0], std::string("BOOT1.BIN"));
        page->nameEdit(1)->setText(QStringLiteral("B1.BIN"));
        emit page->nameEdit(1)->editingFinished();
        QCOMPARE(s.window->view().emmcFiles().areas[0], std::string("B1.BIN"));
        // A new selection starts from the defaults again.
        QVERIFY(s.choose(kChip));
        QVERIFY(s.window->view().emmcOptions().dataArea(emmc::Area::Boot2));
        QCOMPARE(s.window->view().emmcFiles().areas[0], std::string("BOOT1.BIN"));
    }

    // An SD card: analysed from the window ("Analysys SD"), read into a set,
    // a second card programmed from it, and both verified.
    void sdCardAnalysedReadProgrammedAndVerified() {
        QTemporaryDir tmp;
        Session s;
        QVERIFY(s.choose("SDHC-CARD@SD"));
        auto a = s.device();
        QVERIFY(a && a->isSd());
        const auto data = pattern(3 * MiB, 5);
        // Written straight to the card at 10 MiB, inside the 64 MiB that readRange 1 reads.
        QVERIFY(a->write(10 * MiB, data));
        auto* form = s.window->findChild<ui::FormView*>();
        QVERIFY(form);
        form->logList()->clear();
        auto* analyse = form->findChild<QPushButton*>(QStringLiteral("analyseButton"));
        QVERIFY(analyse && analyse->isVisibleTo(form));
        QCOMPARE(analyse->text(), QStringLiteral("Analysys SD"));
        // The analysis writes into the form's log list, which was cleared before the click, so the
        // text checked here comes from this analysis only.
        analyse->click();
        QString log;
        for (int i = 0; i < form->logList()->count(); ++i) log += form->logList()->item(i)->text() + QLatin1Char('\n');
        QVERIFY2(log.contains(QStringLiteral("Card Type:   HIGH_CAPACITY_SD")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("CARD Capacity:   7580MB")), qPrintable(log));
        // An SD card starts with erase and skip-blank off and no boot areas.
        const emmc::Options& o = s.window->view().emmcOptions();
        // Checked before the run: on an SD card, erase, skip-blank and the BOOT1 area start off.
        QVERIFY(!o.on(emmc::box::EraseBefore) && !o.on(emmc::box::SkipBlank) && !o.dataArea(emmc::Area::Boot1));
        s.window->view().emmcOptions().readRange = 1;

        const QString set = tmp.filePath(QStringLiteral("sdset"));
        {
            auto d = s.open(OperationCode::Read);
            answerModals(set);
            QVERIFY2(runToEnd(*d), qPrintable(logText(*d)));
            // The SD read's success line has two spaces before Succeeded, unlike the eMMC line.
            QVERIFY2(logText(*d).contains(QStringLiteral("Reading +Verifying  Succeeded")), qPrintable(logText(*d)));
        }
        QCOMPARE(fs::file_size(fs::path(set.toStdString()) / "UserData.BIN"), 64 * MiB);
        s.insertFresh();
        auto b = s.device();
        QVERIFY(b && b != a && b->isSd());
        {
            auto d = s.open(OperationCode::Program);
            QVERIFY2(runToEnd(*d), qPrintable(logText(*d)));
            QVERIFY2(logText(*d).contains(QStringLiteral("Programming Successful! ")), qPrintable(logText(*d)));
        }
        std::vector<uint8_t> back(data.size());
        QVERIFY(b->read(10 * MiB, back));
        // The card programmed from the set holds the 3 MiB written to the first card, at the same
        // address.
        QVERIFY(back == data);
        {
            auto d = s.open(OperationCode::Verify);
            QVERIFY2(runToEnd(*d), qPrintable(logText(*d)));
        }
    }

    // Project > Open of an eMMC project: its options, names and folder.
    void openingAnEmmcProjectTakesItsOptionsAndFolder() {
        QTemporaryDir tmp;
        Session s;
        QVERIFY(s.choose(kChip));
        project::EmmcProject p;
        p.header.name = project::kEmmcProjectName;
        p.header.chipName = kChip;
        p.options = emmc::defaultOptions(false);
        // Values set to differ from the defaults, so each check below can only pass if it was
        // taken from the project: readRange 3, Boot2 off and a User file named Whole.BIN.
        p.options.readRange = 3;
        p.options.setDataArea(emmc::Area::Boot2, false);
        p.files.areas[size_t(emmc::Area::User)] = "Whole.BIN";
        const fs::path folder = tmp.filePath(QStringLiteral("proj")).toStdString();
        fs::create_directories(folder);
        QVERIFY(project::writeEmmcProject(folder / project::kEmmcProjectName, p).isOk());
        // openProjectFrom is given the project file's path. Its folder becomes the view's data
        // folder and is stored in the settings.
        QVERIFY(s.window->openProjectFrom(QString::fromStdString((folder / project::kEmmcProjectName).string())));
        const auto& o = s.window->view().emmcOptions();
        QCOMPARE(o.readRange, uint8_t(3));
        QVERIFY(!o.dataArea(emmc::Area::Boot2));
        QCOMPARE(s.window->view().emmcFiles().areas[size_t(emmc::Area::User)], std::string("Whole.BIN"));
        QVERIFY(s.window->view().emmcFiles().folder == folder);
        QCOMPARE(s.core.settings().other().emmcDataFolder, folder.string());
        // The Options tab shows what the project brought.
        auto* form = s.window->findChild<ui::FormView*>();
        for (int i = 0; i < form->tabs()->count(); ++i)
            if (form->tabs()->tabText(i) == QStringLiteral("Options")) form->tabs()->setCurrentIndex(i);
        auto* page = qobject_cast<emmc::ui::OptionsPage*>(form->emmcOptionsPage());
        QVERIFY(page);
        // The Options page shows the project's values: Boot2 unticked and the project folder in
        // the folder field.
        QVERIFY(!page->box(emmc::box::AreasFirst + size_t(emmc::Area::Boot2))->isChecked());
        QCOMPARE(page->folderEdit()->text(), QString::fromStdString(folder.string()));
    }
};

QTEST_MAIN(EmmcGuiTest)
#include "emmc_gui_test.moc"
