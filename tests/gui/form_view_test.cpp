// The main view's form and the chip selection: choosing a chip by part of its
// name, the recent list and the search memory, relabelling, and the hex list
// over a buffer far larger than anything it could hold as rows.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <cstring>
#include <fstream>

#include "app/app_core.h"
#include "app/ui/form_view.h"
#include "app/ui/startup.h"
#include "buffers/ui/hex_list_view.h"
#include "catalog/device_search.h"
#include "catalog/ui/select_device_dialog.h"
#include "common/paths.h"

using namespace brenvo;
using namespace brenvo::app;

namespace {

// Starts the main window with no programmer pool given, no message boxes and no version check. A
// second Session in the same test reads what the first left in the home folder.
struct Session {
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    Session() {
        core.initialise();
        ui::StartOptions options;
        options.messageBoxes = false;
        options.versionCheck = false;
        window = ui::startMainWindow(core, options);
        window->setPersistOnClose(false);
    }
    ~Session() { window->close(); }
};

// Runs `act` on the dialog once it is open (it is modal: exec() returns
// after). A dialog the act leaves open is cancelled so a failure cannot hang.
void onDialog(std::function<void(catalog::ui::SelectDeviceDialog*)> act) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* d = QApplication::activeModalWidget()
                      ? qobject_cast<catalog::ui::SelectDeviceDialog*>(QApplication::activeModalWidget())
                      : nullptr;
        // Polls until the Select Device dialog is the modal widget. Any other modal widget is
        // ignored.
        if (!d) return;
        poll->stop();
        poll->deleteLater();
        act(d);
        if (d->isVisible()) d->reject();
    });
    poll->start();
}

// The first catalogue chip whose name has `part`, chosen as the dialog would.
bool choose(AppCore& core, const char* part) {
    // The first hit of the VexloD search is chosen through AppCore. The result is false when
    // nothing matches or the choice fails.
    auto refs = core.catalogue().search(part, 0, catalog::mask::VexloD, false);
    return !refs.empty() && core.chooseChip({refs[0].maker, refs[0].chip});
}

QString lastLogLine(ui::MainWindow& w) {
    QListWidget* log = w.logList();
    // An empty log gives an empty string rather than an item lookup.
    return log->count() ? log->item(log->count() - 1)->text() : QString();
}

QString chipOf(catalog::ui::SelectDeviceDialog* d) {
    auto* item = d->chipList()->currentItem();
    // The chip list's current row as text, or empty when no row is current.
    return item ? item->text() : QString();
}

}  // namespace

class FormViewTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;
    std::filesystem::path home() const { return home_.path().toStdString(); }

private slots:
    // BRENVO_HOME is set and emptied per test, but not per Session, so two Sessions in one test
    // share config.dat.
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        for (const auto& e : std::filesystem::directory_iterator(home())) std::filesystem::remove_all(e.path());
    }

    void typingPartOfANameSelectsAndAppliesTheChip() {
        QString picked;
        {
            Session s;
            onDialog([&](catalog::ui::SelectDeviceDialog* d) {
                QTest::keyClicks(d->searchEdit(), QStringLiteral("24c02"));
                QVERIFY(d->makerList()->count() >= 2);
                // Row 0 of the maker list is the user chips. The search should land on a real
                // maker at row 1 or later.
                QVERIFY(d->makerList()->currentRow() >= 1);  // a real maker, not the user chips
                picked = chipOf(d);
                QVERIFY2(picked.contains(QStringLiteral("24C02")), qPrintable(picked));
                QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("select")), Qt::LeftButton);
            });
            // The command opens the Select Device dialog modally, and onDialog's poll acts on it
            // before runCommand returns.
            s.window->runCommand(1030);
            QVERIFY(s.core.currentChip());
            QCOMPARE(QString::fromStdString(s.core.currentChip()->nameText()), picked);
            ui::FormView* f = s.window->form();
            QCOMPARE(f->chipButton()->text(), picked);
            // 2 Kbit is 256 bytes, so the range ends at 0xFF. The list has 256/16 = 16 lines, and
            // the last one starts at 0xF0.
            QCOMPARE(f->endEdit()->text(), QStringLiteral("000000FF"));  // 2 Kbit
            QCOMPARE(f->findChild<QLabel*>(QStringLiteral("sizeText"))->text(), QStringLiteral("256 B"));
            // The buffer is all 0xFF bytes: 256 × 0xFF = 0xFF00.
            QCOMPARE(f->findChild<QLabel*>(QStringLiteral("checksumText"))->text(), QStringLiteral("0x0000 FF00"));
            QCOMPARE(f->tabs()->tabText(0), QStringLiteral("FLASH"));
            QCOMPARE(f->tabs()->tabText(f->tabs()->count() - 1), QStringLiteral("Device.Info"));
            QCOMPARE(f->hexList()->lineCount(), 16u);
            QCOMPARE(f->hexList()->visibleAddress(15), QStringLiteral("000000F0:"));
            QVERIFY(!f->findChild<QRadioButton*>(QStringLiteral("bits16"))->isEnabled() ||
                    s.core.currentChip()->deviceClass() == catalog::DeviceClass::Memory);
        }
        // Restarted: the chip is back, in the recent list, and the search remembered.
        Session again;
        QCOMPARE(again.window->form()->chipButton()->text(), picked);
        const ConfigFile& cfg = again.core.settings().config();
        QCOMPARE(cfg.recent.count, 1);
        QCOMPARE(cfg.search.text, std::string("24c02"));
        onDialog([&](catalog::ui::SelectDeviceDialog* d) {
            QCOMPARE(d->searchEdit()->text(), QStringLiteral("24c02"));
            QCOMPARE(chipOf(d), picked);
            d->reject();
        });
        // The reopened dialog starts on the remembered search text and chip. The dialog is
        // rejected, and the chip stays.
        again.window->runCommand(1030);
        QCOMPARE(again.window->form()->chipButton()->text(), picked);  // Cancel changes nothing
    }

    void recentPopupListsChipsAndChoosingOneAppliesIt() {
        Session s;
        auto refs = s.core.catalogue().search("24C02", 0, catalog::mask::VexloD, false);
        QVERIFY(refs.size() >= 2);
        // Two chips applied one after the other, so the popup lists the newer one first and the
        // older one second.
        s.core.applyChip({refs[0].maker, refs[0].chip});
        s.core.applyChip({refs[1].maker, refs[1].chip});
        s.window->runCommand(1203);
        auto* menu = s.window->findChild<QMenu*>(QStringLiteral("recentChips"));
        QVERIFY(menu);
        const auto actions = menu->actions();
        // Two chip entries plus a disabled label entry at the end.
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0]->data().toInt(), 2524);
        QVERIFY(actions[0]->text().contains(QStringLiteral(" \t")));
        QCOMPARE(actions[2]->text(), QStringLiteral(" \t--Recent 10 --"));
        QVERIFY(!actions[2]->isEnabled());
        // Triggering the older entry applies it again, and the chip button follows.
        actions[1]->trigger();  // the older one
        QCOMPARE(s.core.currentChip()->nameText(), s.core.catalogue().chip(refs[0])->nameText());
        QCOMPARE(s.window->form()->chipButton()->text(), QString::fromStdString(s.core.currentChip()->nameText()));
        menu->close();
    }

    void searchDropsStaleRememberedPositions() {
        Session s;
        catalog::DeviceSearch search(s.core.catalogue(), catalog::mask::VexloD, home() / catalog::kUserChipFileName);
        search.setText(" 24 c0 2 ");  // spaces anywhere are ignored
        struct Case {
            catalog::ListPositions remembered;
            int maker;
            int chip;
        };
        // Each case gives remembered maker and chip positions and the expected ones. A chip index
        // past the end goes back to 0. A maker out of range, or negative, lands on maker 0 with
        // chip -1, and maker 0 has no chips because there is no user chip file in home.
        const Case cases[] = {{{0, 0}, 1, 0}, {{1, 999}, 1, 0}, {{999, 0}, 0, -1}, {{-3, -1}, 0, -1}};
        for (const Case& c : cases) {
            search.run(c.remembered);
            QCOMPARE(search.makerPosition(), c.maker);
            QCOMPARE(search.chipPosition(), c.chip);  // maker 0: user chips, no file here
        }
        search.run({1, 0});
        QVERIFY(search.chipNames().front().find("24C02") != std::string::npos);
        Msg error{};
        // Confirm succeeds with a chip current, and fails once the text matches no chip.
        QVERIFY(search.confirm(&error).has_value());
        search.setText("NO-SUCH-PART");
        search.run({1, 0});
        // With no match, at most the user-chip maker entry is left.
        QVERIFY(search.makerNames().size() <= 1);
        QVERIFY(!search.confirm(&error));
    }

    void userChipsListFromTheirFile() {
        // Two user chips in user_ic.UDC: listed at maker position 0 and read
        // back from the file on confirmation.
        std::vector<uint8_t> file(32 + 2 * 512, 0);
        // Writes v as four little-endian bytes at `at`.
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        put32(0, catalog::kUserChipFileMark);
        // The file starts with a 32-byte header holding the mark and the count 2, followed by one
        // 512-byte record per chip. In each record, the model name is at offsets 12 and 252 and
        // the package at 156.
        put32(4, 2);
        const char* models[] = {"MY PART", "OTHER"};
        for (size_t i = 0; i < 2; ++i) {
            std::memcpy(&file[32 + 512 * i + 12], models[i], std::strlen(models[i]));
            std::memcpy(&file[32 + 512 * i + 252], models[i], std::strlen(models[i]));
            std::memcpy(&file[32 + 512 * i + 156], " SOIC8", 6);
        }
        const auto path = home() / catalog::kUserChipFileName;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
        auto list = catalog::readUserChips(path);
        QVERIFY(!list.error);
        QCOMPARE(list.chips.size(), 2u);
        // The list line drops the space inside the model name and joins the package with @: "MY
        // PART" and " SOIC8" become "MYPART @SOIC8".
        QCOMPARE(list.chips[0].line, std::string("MYPART @SOIC8"));

        Session s;
        catalog::DeviceSearch search(s.core.catalogue(), catalog::mask::VexloD, path);
        search.run({0, 0});
        search.selectMaker(0);
        QCOMPARE(search.chipNames().size(), 2u);
        search.setText("other");
        search.selectMaker(0);
        // Searching "other" at maker 0 lands on the second record, position 1.
        QCOMPARE(search.chipPosition(), 1);
        Msg error{};
        auto choice = search.confirm(&error);
        QVERIFY(choice && choice->userDefined);
        QCOMPARE(choice->record.nameText(), std::string("OTHER"));
        std::filesystem::remove(path);
        // The file is read again at confirm time, so once it is removed, confirm fails with the
        // UDC open error.
        QVERIFY(!search.confirm(&error));
        QCOMPARE(std::string(error.en), std::string("error to open  UDC Files"));
    }

    void languageSwitchRelabelsTheView() {
        Session s;
        ui::FormView* f = s.window->form();
        QCOMPARE(f->findChild<QPushButton*>(QStringLiteral("clearLog"))->text(), QStringLiteral("Clear"));
        QCOMPARE(f->findChild<QRadioButton*>(QStringLiteral("wholeRange"))->text(), QStringLiteral("ALL"));
        // Command 32834 switches the view's labels without a restart: the same widgets are checked
        // again and now show the Chinese text.
        s.window->commandAction(32834)->trigger();  // 简体中文
        QCOMPARE(f->findChild<QPushButton*>(QStringLiteral("clearLog"))->text(), QStringLiteral("清除"));
        QCOMPARE(f->findChild<QRadioButton*>(QStringLiteral("wholeRange"))->text(), QStringLiteral("全部"));
        QCOMPARE(f->findChild<QGroupBox*>(QStringLiteral("chipBox"))->title(), QStringLiteral("选择芯片"));
        QCOMPARE(f->chipButton()->text(), QStringLiteral("（未选择芯片）"));
    }

    void addressRangeErrorsShowTheirMessage() {
        struct Case {
            const char* chip;
            const char* edit;
            const char* typed;
            // When leave is set, Return is pressed after typing, since the alignment checks run
            // only then. Without it, the message comes while typing.
            bool leave;          // Return after typing: the order and alignment checks
            const char* message;
            const char* shown;   // the edit's text afterwards
        };
        // 24C02 ends at 0xFF, so 7G is not hex and 0x100 is out of range, and the field goes back
        // to 000000FF. On W25Q64BV, the start 0x1A0 is cut down to 0x100. The end 0x1FE is raised
        // to 0x1FF, because end+1 must be a multiple of 0x100.
        const Case cases[] = {
            {"24C02", "endAddress", "7G", false, "The address may only contain hexadecimal digits (0-9, A-F)!",
             "000000FF"},
            {"24C02", "endAddress", "100", false, "Out of Address of the device!", "000000FF"},
            {"W25Q64BV", "startAddress", "1A0", true,
             "Start address  must be integral multiple of  0x0100 bytes", "00000100"},
            {"W25Q64BV", "endAddress", "1FE", true,
             "End address+1 (Total bytes) must be integral multiple of  0x0100 bytes", "000001FF"},
        };
        for (const Case& c : cases) {
            // A new Session per case, so each case starts from a window with no earlier message
            // box or log line.
            Session s;
            QVERIFY2(choose(s.core, c.chip), c.chip);
            ui::FormView* f = s.window->form();
            f->findChild<QRadioButton*>(QStringLiteral("partRange"))->click();
            auto* edit = f->findChild<QLineEdit*>(QString::fromLatin1(c.edit));
            QVERIFY2(edit->isEnabled(), c.edit);
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromLatin1(c.typed));
            if (c.leave) QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(lastLogLine(*s.window), QString::fromLatin1(c.message));
            QCOMPARE(edit->text(), QString::fromLatin1(c.shown));
            // The last QMessageBox under the window carries the same text as the log line.
            auto boxes = s.window->findChildren<QMessageBox*>();
            QVERIFY(!boxes.isEmpty());
            QCOMPARE(boxes.last()->text(), QString::fromLatin1(c.message));
        }
    }

    void sixteenBitEpromOffersEightAndSixteenBits() {
        Session s;
        QVERIFY(choose(s.core, "AM27C1024"));
        ui::FormView* f = s.window->form();
        auto* bits8 = f->findChild<QRadioButton*>(QStringLiteral("bits8"));
        auto* bits16 = f->findChild<QRadioButton*>(QStringLiteral("bits16"));
        QCOMPARE(f->chipButton()->text(), QStringLiteral("AM27C1024@DIP40"));
        QVERIFY(bits8->isEnabled() && bits16->isEnabled());
        // The 16-bit EPROM starts in word mode: 128 KB is 64 K words, so the end is 0xFFFF and
        // each list line holds 8 words.
        QVERIFY(bits16->isChecked() && !bits8->isChecked());
        // 128 KB as 64 K words: the range and the list count in words.
        QCOMPARE(f->endEdit()->text(), QStringLiteral("0000FFFF"));
        QCOMPARE(f->hexList()->visibleAddress(1), QStringLiteral("00000008:"));
        QCOMPARE(f->findChild<QLabel*>(QStringLiteral("sizeText"))->text(), QStringLiteral("128 KB"));
        // Its voltage panel comes with it.
        auto* vpp = f->findChild<QComboBox*>(QStringLiteral("vpp"));
        QVERIFY(vpp->isVisibleTo(s.window.get()));
        QCOMPARE(vpp->currentText(), QStringLiteral("12.75V"));

        bits8->click();
        QVERIFY(bits8->isChecked() && !bits16->isChecked());
        QVERIFY(!s.window->view().wordMode());
        QCOMPARE(f->endEdit()->text(), QStringLiteral("0001FFFF"));
        QCOMPARE(f->hexList()->visibleAddress(1), QStringLiteral("00000010:"));
        bits16->click();
        QCOMPARE(f->endEdit()->text(), QStringLiteral("0000FFFF"));

        // Back to a byte-wide chip: bytes again, no voltage panel.
        QVERIFY(choose(s.core, "24C02"));
        // A byte-wide chip goes back to 8 bits and hides the voltage panel, even though 16 bits
        // was last chosen.
        QVERIFY(bits8->isChecked() && !s.window->view().wordMode());
        QCOMPARE(f->endEdit()->text(), QStringLiteral("000000FF"));
        QVERIFY(!vpp->isVisibleTo(s.window.get()));
    }

    void menusAndToolbarFollowTheChip() {
        struct Case {
            const char* chip;
            bool erase;
            bool readId;
        };
        // A serial flash that has erase and Read ID, and an EPROM that has neither. Read stays
        // enabled for both.
        const Case cases[] = {{"W25Q64BV", true, true}, {"AM27C1024", false, false}};
        Session s;
        // Finds the English toolbar's action whose data holds the command number, or nullptr when
        // there is none.
        auto toolbarAction = [&](int command) -> QAction* {
            for (QAction* a : s.window->toolbar(ui::kEnglishToolbar)->actions())
                if (a->data().toInt() == command) return a;
            return nullptr;
        };
        for (const Case& c : cases) {
            QVERIFY2(choose(s.core, c.chip), c.chip);
            QCOMPARE(s.window->commandAction(cmd::Erase)->isEnabled(), c.erase);
            QCOMPARE(toolbarAction(cmd::Erase)->isEnabled(), c.erase);
            // Read ID follows the chip.
            QCOMPARE(s.window->view().commandEnabled(cmd::ReadId, s.core.programmerFacts(), false), c.readId);
            QVERIFY(s.window->commandAction(cmd::ReadId)->isVisible());
            QCOMPARE(s.window->commandAction(cmd::ReadId)->isEnabled(), c.readId);
            QVERIFY(s.window->commandAction(cmd::Read)->isEnabled());
        }
    }

    void interfaceChoiceGoesToTheModelAndShowsTheIcspNote() {
        Session s;
        QVERIFY(choose(s.core, "W25Q64BV"));
        ui::FormView* f = s.window->form();
        auto* icsp = f->findChild<QRadioButton*>(QStringLiteral("icsp"));
        auto* vcc = f->findChild<QCheckBox*>(QStringLiteral("icspVcc"));
        // ICSP can be chosen on this chip, but its Vcc box is only enabled once ICSP is chosen.
        QVERIFY(icsp->isEnabled() && !vcc->isEnabled());
        icsp->click();
        QCOMPARE(s.window->view().interfaceByte(), link::iface::IcspProgrammerPower);
        // Picking ICSP turns the Vcc box on, so the programmer powers the target, and logs the
        // ICSP note.
        QVERIFY(vcc->isEnabled() && vcc->isChecked());
        QVERIFY(lastLogLine(*s.window).startsWith(QStringLiteral("Using ICSP interface programming:")));
        vcc->click();
        // Unticking Vcc switches the interface byte to target power.
        QCOMPARE(s.window->view().interfaceByte(), link::iface::IcspTargetPower);
        f->findChild<QRadioButton*>(QStringLiteral("zif"))->click();
        QCOMPARE(s.window->view().interfaceByte(), link::iface::Zif);
        // Going back to ZIF both disables and unticks the Vcc box.
        QVERIFY(!vcc->isEnabled() && !vcc->isChecked());
    }

    void selectDeviceDialogInBothLanguages() {
        // Rendered as the user sees it, then used to choose a 16-bit EPROM.
        // BRENVO_SHOT_DIR keeps the pictures and the config.dat it leaves.
        Session s;
        const QString shots = QString::fromUtf8(qgetenv("BRENVO_SHOT_DIR"));
        // Runs in language 1 and then 0, with the same search each time. The chip must be found
        // and applied in either language.
        for (int language : {1, 0}) {
            s.window->switchLanguage(language);
            onDialog([&](catalog::ui::SelectDeviceDialog* d) {
                QTest::keyClicks(d->searchEdit(), QStringLiteral("am27c1024"));
                // The dialog is made at least 900×560 before grab(), so the picture shows the
                // whole layout.
                d->resize(d->sizeHint().expandedTo(QSize(900, 560)));
                const QPixmap picture = d->grab();
                QVERIFY(!picture.isNull());
                // Pictures are saved only when BRENVO_SHOT_DIR is set. Without it, only a non-null
                // grab is checked.
                if (!shots.isEmpty()) QVERIFY(picture.save(shots + QStringLiteral("/select_device_%1.png").arg(language)));
                QCOMPARE(chipOf(d), QStringLiteral("AM27C1024@DIP40"));
                QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("select")), Qt::LeftButton);
            });
            s.window->runCommand(1030);
            QCOMPARE(s.window->form()->chipButton()->text(), QStringLiteral("AM27C1024@DIP40"));
        }
        if (!shots.isEmpty()) {
            const auto kept = std::filesystem::path(shots.toStdString()) / "config.dat";
            // Copies the config.dat the runs left in home, and overwrites any earlier copy.
            std::filesystem::copy_file(home() / "config.dat", kept, std::filesystem::copy_options::overwrite_existing);
        }
    }

    void leftColumnNeverClipsAndKeepsItsWidthAcrossChips() {
        Session s;
        s.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.window.get()));
        auto* columns = s.window->form()->findChild<QSplitter*>(QStringLiteral("columns"));
        QVERIFY(columns);
        auto* scroller = qobject_cast<QScrollArea*>(columns->widget(0));
        QVERIFY(scroller);
        int widest = 0;
        // AT24C02 comes again at the end, so returning to a narrow chip must not shrink the
        // column.
        for (const char* chip : {"AT24C02", "W25Q64", "AM27C1024", "ATmega48", "AT24C02"}) {
            QVERIFY2(choose(s.core, chip), chip);
            // Events are processed so the splitter sizes reflect the new chip's form before they
            // are read.
            QCoreApplication::processEvents();
            const int width = columns->sizes().at(0);
            // Never narrower than before: the hex view does not shift.
            QVERIFY2(width >= widest, chip);
            widest = width;
            // Every control fits: nothing is cut at the right.
            QVERIFY2(scroller->widget()->sizeHint().width() <= scroller->viewport()->width(), chip);
        }
        // The user's own width stays through a chip change.
        columns->setSizes({widest + 40, columns->width() - widest - 40});
        QVERIFY(choose(s.core, "W25Q64"));
        QCoreApplication::processEvents();
        QCOMPARE(columns->sizes().at(0), widest + 40);
    }

    void selectDialogCountsMatchesAndDownGoesIntoTheList() {
        Session s;
        onDialog([&](catalog::ui::SelectDeviceDialog* d) {
            QTest::keyClicks(d->searchEdit(), QStringLiteral("24c0"));
            // The count the dialog shows is compared with a catalogue search of the same text with
            // its last argument true.
            const size_t n = s.core.catalogue().search(catalog::searchText("24c0"), 0, catalog::mask::VexloD, true).size();
            QVERIFY(n > 1);
            QCOMPARE(d->matchCount()->text(), QStringLiteral("%1 matches").arg(n));
            QVERIFY(d->chipList()->count() > 1);
            // With no current row, Down in the search field moves into the list at row 0 and gives
            // the list focus. A second Down moves to row 1.
            d->chipList()->setCurrentRow(-1);
            QTest::keyClick(d->searchEdit(), Qt::Key_Down);
            QCOMPARE(d->chipList()->currentRow(), 0);
            QCOMPARE(d->focusWidget(), static_cast<QWidget*>(d->chipList()));
            QTest::keyClick(d->chipList(), Qt::Key_Down);
            QCOMPARE(d->chipList()->currentRow(), 1);
            d->reject();
        });
        // The dialog is rejected inside the act, so runCommand returns with no chip change.
        s.window->runCommand(1030);
    }

    void hexListDrawsOnlyWhatIsInSightOfAHugeBuffer() {
        buffers::BufferSet set{brenvo::userFolder() / "Temp"};
        catalog::ChipRecord chip;
        chip.protocol = 3;
        chip.classWord = 1;
        // A 512 MiB code area at 16 bytes a line gives 32 Mi lines, far more than any widget per
        // row could hold.
        chip.codeSize = 512u << 20;
        // allocateForChip returns something that tests false on success, hence the negation.
        QVERIFY(!set.allocateForChip(chip));
        buffers::ui::HexListView view;
        view.resize(900, 400);
        view.setBuffers(&set);
        view.show();
        QCOMPARE(view.lineCount(), uint64_t(32u << 20));
        // Asking for a top line past the end still leaves the final lines in view. last is then
        // the index of the final line among the visible rows, whose address is 512 MiB − 16 =
        // 0x1FFFFFF0.
        view.setTopLine(view.lineCount());
        const int last = int(view.lineCount() - view.topLine()) - 1;
        QCOMPARE(view.visibleAddress(last), QStringLiteral("1FFFFFF0:"));
        // One row below the final line is past the buffer and has no address.
        QVERIFY(view.visibleAddress(last + 1).isEmpty());
        QVERIFY(view.findChildren<QWidget*>().size() < 10);  // no widget per row
        QVERIFY(!view.grab().isNull());                      // painting the end works

        // Word view of the same buffer: word addresses, four digits a cell.
        set.setWordView(true);
        view.reload();
        QCOMPARE(view.layout().cells, 8);
        view.setTopLine(0);
        QCOMPARE(view.visibleAddress(1), QStringLiteral("00000008:"));
        QCOMPARE(view.layout().cellText(set.area(buffers::BufferKind::Code), 0, 0), std::string("FFFF"));
    }

    void fuseMapLayout() {
        catalog::ChipRecord chip;
        chip.classWord = 3;
        chip.codeSize = 100;
        // The fuse-map option on a 100-fuse chip gives 32 cells per line, and 100 fuses need 4
        // lines, since 3 lines hold only 96.
        chip.options = 0x02000000;  // fuse map
        buffers::BufferSet set{brenvo::userFolder() / "Temp"};
        QVERIFY(!set.allocateForChip(chip));
        auto l = buffers::ui::hexLayoutFor(set, buffers::BufferKind::Code);
        QCOMPARE(l.cells, 32);
        QCOMPARE(l.lineCount(100), 4u);
        QCOMPARE(l.addressText(1), std::string("000032:"));
        QCOMPARE(l.cellHeader(31), std::string("1"));
        QCOMPARE(l.cellText(set.area(buffers::BufferKind::Code), 3, 3), std::string("1"));
        QCOMPARE(l.cellText(set.area(buffers::BufferKind::Code), 3, 4), std::string());  // beyond the fuses
    }
};

QTEST_MAIN(FormViewTest)
#include "form_view_test.moc"
