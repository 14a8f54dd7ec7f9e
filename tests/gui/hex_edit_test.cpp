// Editing in the main view's hex list and loading and saving data files from
// the main window: in-place edits with their marks, the checksum and undo;
// the clipboard block; a damaged file that leaves the buffer as it was; the
// protected project that refuses them all.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/app_core.h"
#include "app/ui/form_view.h"
#include "app/ui/main_window.h"
#include "app/ui/startup.h"
#include "buffers/checksum.h"
#include "buffers/hex_editor.h"
#include "buffers/ui/fill_dialog.h"
#include "buffers/ui/hex_list_view.h"
#include "buffers/ui/load_dialog.h"
#include "buffers/ui/save_dialog.h"
#include "common/paths.h"

using namespace brenvo;
using namespace brenvo::app;
using buffers::BufferKind;
using Bytes = std::vector<uint8_t>;

namespace {

// Fixture that brings up the real application for one test: it initialises the core, opens the
// main window with message boxes and the version check turned off, and gives short access to the
// form, the hex list, the buffers and the log. Each test builds its own Session, so no window or
// buffer state carries over between tests.
struct Session {
    // Members are initialised in declaration order, so core exists before the constructor body
    // runs initialise() and startMainWindow().
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    Session() {
        core.initialise();
        ui::StartOptions options;
        options.messageBoxes = false;
        options.versionCheck = false;
        window = ui::startMainWindow(core, options);
        // Set before any close, so the close() in the destructor does not persist anything from
        // the test's window.
        window->setPersistOnClose(false);
    }
    // Closing here runs the window's own close handling while core is still alive; members are
    // destroyed after this body.
    ~Session() { window->close(); }
    ui::FormView* form() const { return window->form(); }
    buffers::ui::HexListView* list() const { return window->form()->hexList(); }
    buffers::BufferSet& set() const { return window->view().buffers(); }
    // Copies n bytes of the code area starting at from. The caller keeps from + n within the area;
    // nothing here checks it.
    Bytes code(size_t from, size_t n) const {
        auto a = set().area(BufferKind::Code);
        return Bytes(a.begin() + long(from), a.begin() + long(from + n));
    }
    // The form's label named "checksumText" holds the checksum as the window shows it; tests
    // compare it with checksumText() below.
    QString checksumShown() const { return form()->findChild<QLabel*>(QStringLiteral("checksumText"))->text(); }
    // Returns the newest log line, or an empty string when the log has no lines yet.
    QString lastLog() const {
        QListWidget* log = window->logList();
        return log->count() ? log->item(log->count() - 1)->text() : QString();
    }
};

// Searches the catalogue for the part text under the VexloD mask and selects the first match.
// Returns false when nothing matches or when chooseChip refuses it.
bool choose(AppCore& core, const char* part) {
    auto refs = core.catalogue().search(part, 0, catalog::mask::VexloD, false);
    return !refs.empty() && core.chooseChip({refs[0].maker, refs[0].chip});
}

QString checksumText(uint32_t sum) {
    // Formats the sum as the checksum label does, in two zero-padded groups of four hex digits.
    // For example, 0x0012ABCD gives "0x0012 ABCD": toUpper() turns the prefix into "0X", and
    // replace() puts the lowercase x back.
    return QStringLiteral("0x%1 %2")
        .arg(sum >> 16, 4, 16, QLatin1Char('0'))
        .arg(sum & 0xFFFF, 4, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

// Runs `act` on the next modal dialog once it is open (exec() returns after).
// A dialog the act leaves open is cancelled so a failure cannot hang.
void onDialog(std::function<void(QDialog*)> act) {
    // The timer is heap-allocated and deletes itself once it has found a dialog. It keeps polling
    // inside the event loop that exec() starts, so it must be armed before the call that opens the
    // dialog.
    auto* poll = new QTimer;
    poll->setInterval(10);
    // act is captured by value, so the lambda stays valid after onDialog returns. Calling onDialog
    // again from inside act arms a second poll for a box that act itself opens.
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        poll->stop();
        poll->deleteLater();
        act(d);
        // Rejecting an act that left the dialog open ends exec(), so the command that opened it
        // returns and the test goes on.
        if (d->isVisible()) d->reject();
    });
    poll->start();
}

// Runs srec_cat with `args`; false when it fails.
bool srecCat(const QStringList& args) {
    // Runs srec_cat as an external process, found through PATH.
    QProcess p;
    p.start(QStringLiteral("srec_cat"), args);
    // Waits up to 60 seconds. Success needs a normal exit and exit code 0, so a crash or a timeout
    // both count as failure.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Reads the whole file as raw bytes, with no newline translation.
Bytes fileBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes the text as given, without a terminator; binary mode keeps the "\r\n" endings exactly as
// written in the tests.
void writeText(const QString& path, const char* text) {
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

// Closes the error boxes the main window left open.
void closeBoxes() {
    // Only visible QMessageBox top-level widgets are closed; all other windows stay open.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->close();
}

}  // namespace

// home_ is one temporary folder shared by every test in this class. init() empties it before each
// test.
class HexEditTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

private slots:
    // Runs before each test slot. It points BRENVO_HOME at the temporary folder and deletes
    // everything in it, so no test sees files or settings left by an earlier one.
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        // Removes each entry, folders included, but keeps the folder itself.
        for (const auto& e : std::filesystem::directory_iterator(home_.path().toStdString()))
            std::filesystem::remove_all(e.path());
    }

    void typingInCellsAndAsciiEditsMarksSumsAndUndoes() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        // Taken before any edit, while the chip's buffer is still blank, so the undo steps below
        // can be checked against it.
        const QString blankSum = s.checksumShown();
        auto* list = s.list();

        // openEditor(address, false) opens the hex column and true opens the ASCII column. It
        // returns false when editing is refused.
        QVERIFY(list->openEditor(0, false));
        QTest::keyClicks(list->cellEditor(), QStringLiteral("a5"));
        QCOMPARE(s.code(0, 1), Bytes{0xA5});
        QVERIFY(s.set().markOf(BufferKind::Code, 0) & buffers::mark::Changed);
        // The full cell moved the editor on to the next one.
        QVERIFY(list->cellEditor());
        // The next cell of the blank buffer shows FF. Typing a single digit and pressing Return
        // stores it as 0x05, the low nibble.
        QCOMPARE(list->cellEditor()->text(), QStringLiteral("FF"));
        QTest::keyClicks(list->cellEditor(), QStringLiteral("5"));
        QTest::keyClick(list->cellEditor(), Qt::Key_Return);
        QCOMPARE(s.code(0, 2), (Bytes{0xA5, 0x05}));
        // A character typed in the ASCII column stores its code, so 'Z' lands at address 2.
        QVERIFY(list->openEditor(2, true));
        QTest::keyClicks(list->cellEditor(), QStringLiteral("Z"));
        QCOMPARE(s.code(0, 4), (Bytes{0xA5, 0x05, 'Z', 0xFF}));
        QCOMPARE(s.checksumShown(), checksumText(buffers::sum32(s.set().area(BufferKind::Code))));
        QVERIFY(s.checksumShown() != blankSum);

        // Each committed cell is one undo step. This first undo removes only the 'Z'; the two
        // further undos below remove 0x05 and 0xA5.
        list->undo();
        QCOMPARE(s.code(0, 4), (Bytes{0xA5, 0x05, 0xFF, 0xFF}));
        list->undo();
        list->undo();
        QCOMPARE(s.code(0, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
        // With every edit undone, the Changed mark on address 0 is cleared as well, and the
        // checksum returns to the blank value.
        QCOMPARE(s.set().markOf(BufferKind::Code, 0), 0);
        QCOMPARE(s.checksumShown(), blankSum);
        list->redo();
        QCOMPARE(s.code(0, 1), Bytes{0xA5});

        // A chip read changes the buffers behind the list: nothing to undo.
        s.set().area(BufferKind::Code)[0] = 0x42;
        // This write goes past the editor and is followed by refreshChecksum. Afterwards the
        // editor has no undo step, even though the redo just before had given it one.
        s.window->view().refreshChecksum();
        QVERIFY(!s.form()->editor().canUndo());
        QCOMPARE(s.checksumShown(), checksumText(buffers::sum32(s.set().area(BufferKind::Code))));
    }

    // A chip whose buffer is shown in words: one cell holds two bytes.
    void wordViewCellTakesHighByteFirst() {
        Session s;
        QVERIFY(choose(s.core, "AM27C1024"));
        QVERIFY(s.set().wordView());
        QVERIFY(s.list()->openEditor(0, false));
        QTest::keyClicks(s.list()->cellEditor(), QStringLiteral("12AB"));
        // The four digits "12AB" are stored low byte first, so address 0 gets 0xAB and address 1
        // gets 0x12. The layout's cellText reads the same bytes back as "12AB".
        QCOMPARE(s.code(0, 2), (Bytes{0xAB, 0x12}));
        QCOMPARE(s.list()->layout().cellText(s.set().area(BufferKind::Code), 0, 0), std::string("12AB"));
    }

    void clickOpensTheEditorAndDraggingDefinesTheBlock() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        auto* list = s.list();
        // The list is given a size so that cellCentre can find on-screen points for the addresses
        // used; it returns an optional point, dereferenced here.
        list->resize(900, 400);
        QWidget* port = list->viewport();
        // A click in the hex column opens the editor and also moves the editor's current address
        // to the clicked cell.
        QTest::mouseClick(port, Qt::LeftButton, {}, *list->cellCentre(0x23, false));
        QVERIFY(list->cellEditor());
        QCOMPARE(s.form()->editor().current(), 0x23u);
        QTest::mouseClick(port, Qt::LeftButton, {}, *list->cellCentre(0x25, true));
        QVERIFY(list->cellEditor());
        QTest::keyClicks(list->cellEditor(), QStringLiteral("k"));
        QCOMPARE(s.code(0x25, 1), Bytes{'k'});

        // Dragging from 0x20 back to 0x10.
        QTest::mousePress(port, Qt::LeftButton, {}, *list->cellCentre(0x20, false));
        // QTest::mouseMove sends no held button, so the move events are built by hand with the
        // left button in buttons(). Without that, the list would not treat them as a drag.
        QMouseEvent first(QEvent::MouseMove, *list->cellCentre(0x20, false), port->mapToGlobal(*list->cellCentre(0x20, false)),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port, &first);
        QMouseEvent second(QEvent::MouseMove, *list->cellCentre(0x10, false), port->mapToGlobal(*list->cellCentre(0x10, false)),
                           Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port, &second);
        QTest::mouseRelease(port, Qt::LeftButton, {}, *list->cellCentre(0x10, false));
        // The drag ran backwards, from 0x20 to 0x10, yet block() reports the lower address first.
        QCOMPARE(s.form()->editor().block(), std::make_pair(size_t(0x10), size_t(0x20)));
        // Every address inside the block, such as 0x18, carries the Highlighted mark.
        QVERIFY(s.set().markOf(BufferKind::Code, 0x18) & buffers::mark::Highlighted);
        s.window->updateCommands();
        // Command states are only re-read by updateCommands(), so it is called before checking
        // Copy.
        QVERIFY(s.window->commandAction(int(cmd::Copy))->isEnabled());

        // The context menu: copy and block save need the block, which is there.
        QMenu menu;
        // The menu text is checked as fillContextMenu builds it, padding and shortcut included.
        // Disabled entries get " [off]" added so one join can show whether any of them is off.
        list->fillContextMenu(&menu);
        QStringList texts;
        for (QAction* a : menu.actions())
            if (!a->isSeparator()) texts << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" [off]"));
        QCOMPARE(texts.first(), QStringLiteral("Copy     \tCtrl+C"));
        QCOMPARE(texts.last(), QStringLiteral("Goto(&G)  \tCtrl+G"));
        QVERIFY(!texts.join(QLatin1Char('|')).contains(QStringLiteral("[off]")));
        // A left click drops the block; copy and block save grey out.
        QTest::mouseClick(port, Qt::LeftButton, {}, *list->cellCentre(0x40, false));
        QMenu again;
        list->fillContextMenu(&again);
        // Without a block, the first and third entries are disabled and the second stays enabled.
        QVERIFY(!again.actions().at(0)->isEnabled() && !again.actions().at(2)->isEnabled());
        QVERIFY(again.actions().at(1)->isEnabled());
        s.window->updateCommands();
        QVERIFY(!s.window->commandAction(int(cmd::Copy))->isEnabled());
    }

    void copyAndPasteGoThroughTheClipboardFormat() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        auto a = s.set().area(BufferKind::Code);
        // Puts 0x10..0x13 at addresses 0..3 directly, so the copied block has known contents.
        for (size_t i = 0; i < 4; ++i) a[i] = uint8_t(0x10 + i);
        buffers::HexEditor& e = s.form()->editor();
        // Start and end are given as hex text. The block 0..3 includes both ends, which makes four
        // bytes.
        QVERIFY(e.defineBlock(BufferKind::Code, "0", "3", false).ok());
        s.list()->copy();
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        QVERIFY(mime && mime->hasFormat(QStringLiteral("MY_CUSTOM_FORMAT")));
        // The custom clipboard format holds a four-byte count, here 4 in little-endian order,
        // followed by the block's bytes.
        QCOMPARE(mime->data(QStringLiteral("MY_CUSTOM_FORMAT")), QByteArray("\x04\0\0\0\x10\x11\x12\x13", 8));
        // Paste writes at the current address. At 0xFFFE only two bytes are left before the end of
        // this 64 KiB chip.
        e.setCurrent(0xFFFE);
        s.list()->paste();
        // Only 0x10 and 0x11 land, at 0xFFFE and 0xFFFF. The other two pasted bytes fall past the
        // end, and the bytes before 0xFFFE stay blank.
        QCOMPARE(s.code(0xFFFC, 4), (Bytes{0xFF, 0xFF, 0x10, 0x11}));
        QCOMPARE(s.checksumShown(), checksumText(buffers::sum32(s.set().area(BufferKind::Code))));
    }

    void loadAndSaveFilesFromTheMainWindow() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        const QString folder = home_.path();
        const QString good = folder + QStringLiteral("/good.hex");
        // One Intel HEX data record with four bytes 01 02 03 04 at address 0x0010, then the
        // end-of-file record.
        writeText(good, ":0400100001020304E2\r\n:00000001FF\r\n");
        // On failure, the last log line is printed as the reason.
        QVERIFY2(s.window->loadFileFrom(good), qPrintable(s.lastLog()));
        QCOMPARE(s.code(0x10, 4), (Bytes{1, 2, 3, 4}));
        QCOMPARE(s.checksumShown(), checksumText(buffers::sum32(s.set().area(BufferKind::Code))));
        // A successful load logs the path, shows it in the source-file field and stores it in the
        // settings as bufferFilePath.
        QCOMPARE(s.lastLog(), QStringLiteral("load File: ") + good);
        QCOMPARE(s.form()->sourceFile()->text(), good);
        QCOMPARE(QString::fromStdString(s.core.settings().other().bufferFilePath), good);

        // A damaged record on line 2: named, and the buffer stays as it was.
        const Bytes before = s.code(0, 0x10000);
        const QString bad = folder + QStringLiteral("/bad.hex");
        // Three records, of which the second is damaged. The first record is valid, so a good
        // result must come from the load refusing the whole file, not from stopping after a partly
        // applied load.
        writeText(bad, ":040000001122334452\r\n:0400040055667788FF\r\n:00000001FF\r\n");
        // The failed load must leave the stored path on the last good file.
        QVERIFY(!s.window->loadFileFrom(bad));
        QVERIFY2(s.lastLog().contains(QStringLiteral("line 2")), qPrintable(s.lastLog()));
        QCOMPARE(s.code(0, 0x10000), before);
        QCOMPARE(QString::fromStdString(s.core.settings().other().bufferFilePath), good);

        // Saved as HEX and as S-record, each loads back to the same bytes.
        for (const char* name : {"/out.hex", "/out.s19"}) {
            const QString out = folder + QString::fromLatin1(name);
            QVERIFY(s.window->saveFileTo(out));
            QCOMPARE(s.form()->targetFile()->text(), out);
            // ClearAll resets the buffer, so the reload has to bring the bytes back from the file
            // just saved. The check after it proves the clear really changed 0x10..0x13.
            s.window->runCommand(int(cmd::ClearAll));
            QVERIFY(s.code(0x10, 4) != (Bytes{1, 2, 3, 4}));
            QVERIFY(s.window->loadFileFrom(out));
            QCOMPARE(s.code(0, 0x10000), before);
        }
    }

    void findDialogStaysOpenOnBadHexThenFinds() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        const char text[] = "Hello";
        std::copy(text, text + 5, s.set().area(BufferKind::Code).begin() + 0x2000);
        bool stayedOpen = false;
        // The act first tries "12G", which is not valid hex. The dialog must stay open, and that
        // state is recorded before the pattern is corrected.
        onDialog([&](QDialog* d) {
            auto* pattern = d->findChild<QLineEdit*>();
            auto* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            pattern->setText(QStringLiteral("12G"));
            ok->click();
            stayedOpen = d->isVisible();
            // The second radio button switches the pattern to ASCII text, as the comment at the
            // end of the line says.
            d->findChildren<QRadioButton*>().at(1)->setChecked(true);  // ASCII
            pattern->setText(QStringLiteral("Hello"));
            ok->click();
        });
        QStringList statusTexts;
        // Collects every status text the form emits during the search. The expected order is
        // "Searching..." and then an empty text when it ends.
        QObject::connect(s.form(), &ui::FormView::status, [&](const QString& t) { statusTexts << t; });
        s.window->runCommand(int(cmd::Find));
        QVERIFY(stayedOpen);
        QCOMPARE(statusTexts, (QStringList{QStringLiteral("Searching..."), QString()}));
        QCOMPARE(s.form()->editor().current(), 0x2000u);
        // The five matched bytes, 0x2000..0x2004, are highlighted, and the list scrolls so that
        // its first visible row starts at 0x2000.
        QVERIFY(s.set().markOf(BufferKind::Code, 0x2004) & buffers::mark::Highlighted);
        QCOMPARE(s.list()->visibleAddress(0), QStringLiteral("00002000:"));
        // Find next wraps round to the same place; a missing text is reported.
        s.window->runCommand(int(cmd::FindNext));
        // There is only one "Hello" in the buffer, so Find Next wraps round and lands on the same
        // address.
        QCOMPARE(s.form()->editor().current(), 0x2000u);
        // setFind stores the pattern without opening the dialog, and false takes it as text, not
        // hex. Find Next then runs with "Bye".
        QVERIFY(s.form()->editor().setFind("Bye", false).ok());
        s.window->runCommand(int(cmd::FindNext));
        QCOMPARE(s.lastLog(), QStringLiteral("The characters can't be found : Bye"));
    }

    void gotoAndBlockDialogsCheckTheirAddresses() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        QString opened;
        bool stayedOpen = false;
        // The first address, "10000", is one past the last byte of the 64 KiB chip. It must be
        // refused with the dialog kept open; then "00 00008000" is accepted.
        onDialog([&](QDialog* d) {
            auto* address = d->findChild<QLineEdit*>();
            opened = address->text();
            address->setText(QStringLiteral("10000"));
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            stayedOpen = d->isVisible();
            address->setText(QStringLiteral("00 00008000"));
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        s.window->runCommand(int(cmd::GoTo));
        // The dialog opens with the current address in its two-part form, a high group and then
        // eight digits.
        QCOMPARE(opened, QStringLiteral("00 00000000"));
        QVERIFY(stayedOpen);
        QCOMPARE(s.lastLog(), QStringLiteral("Out of Address of the device!"));
        QCOMPARE(s.form()->editor().current(), 0x8000u);
        QCOMPARE(s.list()->visibleAddress(0), QStringLiteral("00008000:"));

        // The block dialog first gets an end address, 0x10, below its start, 0x20, which must be
        // refused. An end of 0x2F is then accepted.
        onDialog([&](QDialog* d) {
            auto edits = d->findChildren<QLineEdit*>();
            edits[0]->setText(QStringLiteral("20"));
            edits[1]->setText(QStringLiteral("10"));
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            stayedOpen = d->isVisible();
            edits[1]->setText(QStringLiteral("2F"));
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        s.window->runCommand(int(cmd::DefineBlock));
        QVERIFY(stayedOpen);
        // After the block is set, the list scrolls to show its start at the top.
        QCOMPARE(s.form()->editor().block(), std::make_pair(size_t(0x20), size_t(0x2F)));
        QCOMPARE(s.list()->visibleAddress(0), QStringLiteral("00000020:"));
    }

    void fillDialogFillsAndSwapsTheBlock() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        buffers::HexEditor& e = s.form()->editor();
        QVERIFY(e.defineBlock(BufferKind::Code, "10", "13", false).ok());
        // The fill dialog opens on the current block. Its fields show eight-digit addresses and
        // the default value FF.
        buffers::ui::FillDialog d(s.set(), e.block(), 1);
        QCOMPARE(d.startEdit()->text(), QStringLiteral("00000010"));
        QCOMPARE(d.endEdit()->text(), QStringLiteral("00000013"));
        QCOMPARE(d.valueEdit()->text(), QStringLiteral("FF"));
        QVERIFY(d.regionButton(BufferKind::Code)->isChecked());
        // With the TwoBytes mode, "1234" is written low byte first, as 34 12, repeated over
        // 0x10..0x13.
        d.valueEdit()->setText(QStringLiteral("1234"));
        d.modeBox()->setCurrentIndex(int(buffers::FillMode::TwoBytes));
        // fillNow and swapNow return nothing on success and the refusal message otherwise. The
        // bytes just outside the block, 0x0F and 0x14, stay at FF.
        QVERIFY(!d.fillNow());
        QCOMPARE(s.code(0x0F, 6), (Bytes{0xFF, 0x34, 0x12, 0x34, 0x12, 0xFF}));
        // swapNow exchanges the bytes of each pair in the block, turning 34 12 34 12 into 12 34 12
        // 34.
        QVERIFY(!d.swapNow());
        QCOMPARE(s.code(0x10, 4), (Bytes{0x12, 0x34, 0x12, 0x34}));
        // The checksum the buffer set keeps has followed both changes.
        QCOMPARE(s.set().checksum(), buffers::sum32(s.set().area(BufferKind::Code)));
        d.startEdit()->setText(QStringLiteral("20"));
        // A start of 0x20 after the end of 0x13 is refused.
        QCOMPARE(d.fillNow(), QStringLiteral("The end address is less than start address!"));
        d.startEdit()->setText(QStringLiteral("0"));
        d.endEdit()->setText(QStringLiteral("10000"));
        // An end of 0x10000 is past the chip and is refused. The buffer keeps the swapped bytes,
        // so a refused fill writes nothing.
        QCOMPARE(d.fillNow(), QStringLiteral("Out of Address of the device!"));
        QCOMPARE(s.code(0x10, 4), (Bytes{0x12, 0x34, 0x12, 0x34}));
    }

    // A file made by another tool: load, see, edit, undo, search, save as
    // HEX and S-record, and the other tool reads both back the same.
    void fileFromAnotherToolRoundTripsThroughTheEditor() {
        // The test is skipped, not failed, on machines without srec_cat.
        if (QStandardPaths::findExecutable(QStringLiteral("srec_cat")).isEmpty()) QSKIP("srec_cat is not installed");
        const QString dir = home_.path();
        Bytes image(0x10000);
        // A pattern that differs across the whole 64 KiB. For example, i = 0x101 gives 0x707 + 1,
        // which keeps 0x08 after the uint8_t cast.
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + (i >> 8));
        const char marker[] = "VexloD";
        std::copy(marker, marker + 6, image.begin() + 0x1234);
        std::ofstream(dir.toStdString() + "/image.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        // srec_cat turns the raw image into Intel HEX, so the loader reads a file it did not write
        // itself.
        QVERIFY(srecCat({dir + QStringLiteral("/image.bin"), QStringLiteral("-binary"), QStringLiteral("-o"),
                         dir + QStringLiteral("/made.hex"), QStringLiteral("-intel")}));

        Session s;
        QVERIFY(choose(s.core, "27C512"));
        QVERIFY2(s.window->loadFileFrom(dir + QStringLiteral("/made.hex")), qPrintable(s.lastLog()));
        QCOMPARE(s.code(0, image.size()), image);
        const QString loadedSum = s.checksumShown();
        // The label must show the same checksum as sum32 over the original image.
        QCOMPARE(loadedSum, checksumText(buffers::sum32(image)));

        QVERIFY(s.list()->openEditor(0x100, false));
        QTest::keyClicks(s.list()->cellEditor(), QStringLiteral("00"));
        // The checksum only has to change if the byte at 0x100 was not already 0. Here
        // image[0x100] is 0x01, so it must change.
        QVERIFY(s.checksumShown() != loadedSum || image[0x100] == 0);
        s.list()->undo();
        QCOMPARE(s.code(0, image.size()), image);
        QCOMPARE(s.checksumShown(), loadedSum);

        QVERIFY(s.form()->editor().setFind("VexloD", false).ok());
        s.window->runCommand(int(cmd::FindNext));
        QCOMPARE(s.form()->editor().current(), 0x1234u);

        for (const char* name : {"saved.hex", "saved.s19"}) {
            const QString out = dir + QLatin1Char('/') + QString::fromLatin1(name);
            QVERIFY(s.window->saveFileTo(out));
            const QString back = out + QStringLiteral(".bin");
            // Each saved file is turned back into binary by srec_cat, using the reader that
            // matches its extension. -fill 0xFF 0 0x10000 fills any gap and makes the output
            // exactly 64 KiB, so it can be compared byte for byte.
            QVERIFY(srecCat({out, QString::fromLatin1(name).endsWith(QStringLiteral("hex")) ? QStringLiteral("-intel")
                                                                                             : QStringLiteral("-motorola"),
                             QStringLiteral("-fill"), QStringLiteral("0xFF"), QStringLiteral("0"),
                             QStringLiteral("0x10000"), QStringLiteral("-o"), back, QStringLiteral("-binary")}));
            QCOMPARE(fileBytes(back), image);
        }
    }

    void protectedProjectRefusesEditingAndFiles() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        const QString good = home_.path() + QStringLiteral("/p.hex");
        writeText(good, ":0400100001020304E2\r\n:00000001FF\r\n");
        // From here on, every operation is expected to be refused, and each refusal is checked
        // against the note text.
        s.window->view().setProtectedProject(true);
        const QString note = QStringLiteral("NOTE: The project is protected, this Operation is disable!");
        // The editor will not open, and the load neither writes to the buffer nor succeeds.
        QVERIFY(!s.list()->openEditor(0, false));
        QVERIFY(!s.window->loadFileFrom(good));
        QCOMPARE(s.lastLog(), note);
        QCOMPARE(s.code(0x10, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
        QVERIFY(!s.window->saveFileTo(home_.path() + QStringLiteral("/p2.hex")));
        s.window->runCommand(int(cmd::Find));
        QCOMPARE(s.lastLog(), note);
        // Writes 0 directly so the check below can show that ClearAll did not reset it.
        s.set().area(BufferKind::Code)[0] = 0;
        s.window->runCommand(int(cmd::ClearAll));
        QCOMPARE(s.code(0, 1), Bytes{0});
    }

    // While an operation holds the buffers, the window says so instead of
    // editing, and edits work again once it has ended.
    void runningOperationRefusesEditsWithItsMessage() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        auto* list = s.list();
        list->resize(900, 400);
        QWidget* port = list->viewport();
        const Bytes before = s.code(0, 0x40);
        // lease() marks the buffers as held by a running operation until release() is called.
        // Clicks, commands and undo must all log the in-use message while it is held.
        s.set().lease();
        const QString inUse = QStringLiteral("The buffers are in use by a running operation; wait until it ends");
        QTest::mouseClick(port, Qt::LeftButton, {}, *list->cellCentre(0x23, false));
        // A click may create the editor, but it must not be shown.
        QVERIFY(!list->cellEditor() || !list->cellEditor()->isVisible());
        QCOMPARE(s.lastLog(), inUse);
        // Clearing the log before each command makes sure the message comes from that command and
        // not from an earlier one.
        for (uint32_t c : {cmd::Find, cmd::GoTo, cmd::Paste, cmd::DefineBlock}) {
            s.window->logList()->clear();
            s.window->runCommand(int(c));
            QCOMPARE(s.lastLog(), inUse);
        }
        s.window->logList()->clear();
        // Undo is refused like the rest. The bytes captured before the lease are unchanged.
        list->undo();
        QCOMPARE(s.lastLog(), inUse);
        QCOMPARE(s.code(0, 0x40), before);
        // After release(), the same click opens the editor and typing writes again.
        s.set().release();
        QTest::mouseClick(port, Qt::LeftButton, {}, *list->cellCentre(0x23, false));
        QVERIFY(list->cellEditor() && list->cellEditor()->isVisible());
        QTest::keyClicks(list->cellEditor(), QStringLiteral("5A"));
        QCOMPARE(s.code(0x23, 1), Bytes{0x5A});
    }

    void loadOptionsDialogTakesModesAndStartsAndStaysOpenOnErrors() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        const QString bin = home_.path() + QStringLiteral("/image.bin");
        // Eight bytes 0x10..0x17 as a binary file. Its path is put in the source-file field so the
        // load dialog starts from it.
        writeText(bin, "\x10\x11\x12\x13\x14\x15\x16\x17");
        s.form()->sourceFile()->setText(bin);

        // Defaults: BIN from the name, the whole chip, no load mode, "00000".
        onDialog([&](QDialog* d) {
            // The window's load dialog is expected to be a LoadDialog; the checks below read its
            // defaults before anything is changed.
            auto* l = qobject_cast<buffers::ui::LoadDialog*>(d);
            QVERIFY(l);
            QCOMPARE(l->windowTitle(), QStringLiteral("File load Options"));
            QCOMPARE(l->fileEdit()->text(), bin);
            QVERIFY(l->formatButton(buffers::FileFormat::Bin)->isChecked());
            QVERIFY(l->targetButton(buffers::LoadTarget::Whole)->isChecked());
            QCOMPARE(l->targetButton(buffers::LoadTarget::Whole)->text(), QStringLiteral("Default"));
            // For this chip the Code target is offered and the Data target is hidden.
            QVERIFY(!l->targetButton(buffers::LoadTarget::Code)->isHidden());
            QVERIFY(l->targetButton(buffers::LoadTarget::Data)->isHidden());
            QVERIFY(!l->modeBox()->isEnabled());
            QCOMPARE(l->modeBox()->count(), buffers::kLoadModeCount);
            QCOMPARE(l->clearBox()->currentText(), QStringLiteral("Clear buffer with default"));
            QCOMPARE(l->fileStartEdit()->text(), QStringLiteral("00000"));
            QCOMPARE(l->bufferStartEdit()->text(), QStringLiteral("00000"));
            // A single target opens the load mode; any choice sets it back to "Normal".
            l->targetButton(buffers::LoadTarget::Code)->click();
            // Choosing a single target enables the mode box. Changing the format then puts the
            // mode back to index 0 and disables the box again.
            QVERIFY(l->modeBox()->isEnabled());
            l->modeBox()->setCurrentIndex(2);
            l->formatButton(buffers::FileFormat::Hex)->click();
            QCOMPARE(l->modeBox()->currentIndex(), 0);
            QVERIFY(!l->modeBox()->isEnabled());
            // A HEX name is taken as HEX.
            writeText(home_.path() + QStringLiteral("/other.HEX"), ":00000001FF\r\n");
        });
        // The act leaves the dialog open, so onDialog rejects it and nothing is loaded by this
        // first run.
        s.window->runCommand(int(cmd::LoadFile));

        // BIN into the code buffer at B = 0x100 from F = 1, cleared with 0x00 first.
        const struct {
            // Each row gives a load mode and the bytes it should store. From F = 1 the file
            // supplies 11..17. HighByteOfWord, for example, takes the pairs 11 12, 13 14 and 15 16
            // and keeps the second byte of each; 17 has no partner.
            buffers::LoadMode mode;
            Bytes stored;
        } modes[] = {
            {buffers::LoadMode::Normal, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}},
            {buffers::LoadMode::HighByteOfWord, {0x12, 0x14, 0x16}},
            {buffers::LoadMode::LowWordOfDword, {0x11, 0x12, 0x15, 0x16}},
            {buffers::LoadMode::Byte3OfDword, {0x13, 0x17}},
        };
        for (const auto& m : modes) {
            bool accepted = false;
            onDialog([&](QDialog* d) {
                auto* l = qobject_cast<buffers::ui::LoadDialog*>(d);
                l->targetButton(buffers::LoadTarget::Code)->click();
                // The mode is set after the Code target is clicked, because the box is only
                // enabled once a single target is chosen.
                l->modeBox()->setCurrentIndex(int(m.mode));
                l->clearBox()->setCurrentIndex(int(buffers::ClearMode::Zero));
                l->fileStartEdit()->setText(QStringLiteral("1"));
                l->bufferStartEdit()->setText(QStringLiteral("100"));
                d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                accepted = d->result() == QDialog::Accepted;
            });
            s.window->runCommand(int(cmd::LoadFile));
            QVERIFY2(accepted, qPrintable(s.lastLog()));
            // The clear with Zero runs before the load, so every byte outside the stored run reads
            // 0x00, not FF.
            Bytes expected(0x120, 0x00);
            for (size_t i = 0; i < m.stored.size(); ++i) expected[0x100 + i] = m.stored[i];
            QCOMPARE(s.code(0, 0x120), expected);
            QCOMPARE(s.lastLog(), QStringLiteral("load File: ") + bin);
            QCOMPARE(s.checksumShown(), checksumText(buffers::sum32(s.set().area(BufferKind::Code))));
        }

        // No name, or a buffer start past the chip: the message, the dialog
        // stays open and the buffer is as it was.
        const Bytes before = s.code(0, 0x10000);
        // Three refusals: no file name, a buffer start of 0x10000 past the chip, and a file that
        // does not exist. Each must log its message, keep the dialog open and leave the buffer
        // alone.
        const struct {
            QString file;
            QString bufferStart;
            QString message;
        } refused[] = {
            {QString(), QStringLiteral("0"), QStringLiteral("Please select a file to load")},
            {bin, QStringLiteral("10000"), QStringLiteral("Start address out of memory size!")},
            {home_.path() + QStringLiteral("/none.bin"), QStringLiteral("0"),
             QStringLiteral("File open error! or not find the file")},
        };
        for (const auto& r : refused) {
            onDialog([&](QDialog* d) {
                auto* l = qobject_cast<buffers::ui::LoadDialog*>(d);
                l->fileEdit()->setText(r.file);
                l->targetButton(buffers::LoadTarget::Code)->click();
                l->bufferStartEdit()->setText(r.bufferStart);
                d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                // A refused OK must not close the dialog. The message is checked with startsWith
                // because the log line may carry more text.
                QVERIFY(d->isVisible());
                QVERIFY2(s.lastLog().startsWith(r.message), qPrintable(s.lastLog()));
                // Message boxes left by the refusal are closed, so the only modal widget left is
                // the dialog, which onDialog then rejects.
                closeBoxes();
            });
            s.window->runCommand(int(cmd::LoadFile));
            QCOMPARE(s.code(0, 0x10000), before);
        }

        // This file was written during the first dialog's act. Its uppercase .HEX extension must
        // still select the HEX format.
        s.form()->sourceFile()->setText(home_.path() + QStringLiteral("/other.HEX"));
        onDialog([&](QDialog* d) {
            QVERIFY(qobject_cast<buffers::ui::LoadDialog*>(d)->formatButton(buffers::FileFormat::Hex)->isChecked());
        });
        // The act only checks the format and leaves the dialog open, so onDialog rejects it and
        // nothing is loaded.
        s.window->runCommand(int(cmd::LoadFile));
    }

    void saveDialogAddsTheExtensionAndAsksBeforeOverwriting() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        const QString loaded = home_.path() + QStringLiteral("/in.hex");
        writeText(loaded, ":0400100001020304E2\r\n:00000001FF\r\n");
        QVERIFY(s.window->loadFileFrom(loaded));
        const Bytes image = s.code(0, 0x10000);
        // The name has no extension; saving as Intel HEX adds ".HEX".
        const QString name = home_.path() + QStringLiteral("/saved");
        const QString saved = name + QStringLiteral(".HEX");

        auto saveAs = [&](QDialog* d) {
            auto* sd = qobject_cast<buffers::ui::SaveDialog*>(d);
            // Picks the Intel entry by its shown text, spacing included, chooses the Code source,
            // and presses the button named "saveAs".
            sd->formatBox()->setCurrentIndex(sd->formatBox()->findText(QStringLiteral("INTEL  (HEX)")));
            sd->fileEdit()->setText(name);
            sd->sourceButton(buffers::SaveSource::Code)->click();
            d->findChild<QPushButton*>(QStringLiteral("saveAs"))->click();
        };
        onDialog([&](QDialog* d) {
            auto* sd = qobject_cast<buffers::ui::SaveDialog*>(d);
            QVERIFY(sd);
            QCOMPARE(sd->windowTitle(), QStringLiteral("Save to File"));
            // The dialog opens on BIN with the whole buffer as source. The Config and Data sources
            // are hidden for this chip.
            QCOMPARE(sd->formatBox()->currentText(), QStringLiteral("Binary (BIN)"));
            QVERIFY(sd->formatBox()->isEnabled());
            QVERIFY(sd->sourceButton(buffers::SaveSource::Whole)->isChecked());
            QCOMPARE(sd->sourceButton(buffers::SaveSource::Whole)->text(), QStringLiteral("DEFAULT"));
            QVERIFY(sd->sourceButton(buffers::SaveSource::Config)->isHidden());
            QVERIFY(sd->sourceButton(buffers::SaveSource::Data)->isHidden());
            // The chip's name, in the folder of the last file.
            QCOMPARE(sd->fileEdit()->text(),
                     home_.path() + QLatin1Char('/') +
                         QString::fromStdString(buffers::proposedFileName(s.window->view().chipName())));
            saveAs(d);
            QCOMPARE(d->result(), int(QDialog::Accepted));
        });
        s.window->runCommand(int(cmd::SaveFile));
        // The log names the path with the extension that was added, and the target-file field
        // shows the same path.
        QCOMPARE(s.lastLog(), QStringLiteral("File has been saved to:") + saved);
        QCOMPARE(s.form()->targetFile()->text(), saved);
        // The bytes of this first save are kept; the overwrite case below must write the same
        // bytes again.
        const Bytes written = fileBytes(saved);
        s.window->runCommand(int(cmd::ClearAll));
        QVERIFY(s.window->loadFileFrom(saved));
        QCOMPARE(s.code(0, 0x10000), image);

        // The same name again: Cancel keeps the dialog and the file, OK overwrites.
        const struct {
            // Each row gives the answer to the overwrite question, whether the save dialog should
            // then close, and what the file must hold afterwards.
            QMessageBox::StandardButton answer;
            bool closed;
            Bytes file;
        } answers[] = {{QMessageBox::Cancel, false, Bytes{'x'}}, {QMessageBox::Ok, true, written}};
        for (const auto& a : answers) {
            // The file is replaced with "x" first, so the name already exists and a real overwrite
            // can be told from a kept file.
            writeText(saved, "x");
            onDialog([&](QDialog* d) {
                // The inner poll is armed before saveAs opens the question box. It fires in the
                // box's own event loop and clicks the chosen answer.
                onDialog([&](QDialog* box) {
                    auto* question = qobject_cast<QMessageBox*>(box);
                    QVERIFY(question);
                    QCOMPARE(question->text(),
                             QStringLiteral("The file name already exists, be sure to overwrite the current file ?"));
                    question->button(a.answer)->click();
                });
                saveAs(d);
                // With Cancel the dialog stays open and onDialog rejects it later. With OK the
                // save finishes and closes it.
                QCOMPARE(d->isVisible(), !a.closed);
            });
            s.window->runCommand(int(cmd::SaveFile));
            // After Cancel the file still holds "x". After OK it matches the first save byte for
            // byte.
            QCOMPARE(fileBytes(saved), a.file);
        }
    }

    void fileDialogsSpeakBothLanguages() {
        Session s;
        QVERIFY(choose(s.core, "27C512"));
        const struct {
            // Each row lists the texts expected for one language: row 0 for language 0 and row 1,
            // in English, for language 1.
            int language;
            const char* load;
            const char* save;
            const char* saveAs;
            const char* ok;
            const char* clear;
        } rows[] = {
            {0, "载入文件选项", "保存到文件", "保存到文件", "确定", "利用默认数据清空缓冲区"},
            {1, "File load Options", "Save to File", "Save As", "OK", "Clear buffer with default"},
        };
        for (const auto& r : rows) {
            // The dialogs are built directly with the given language, so no window command is
            // needed and their texts can be read without exec().
            buffers::ui::LoadDialog load(s.set(), {}, {}, r.language);
            QCOMPARE(load.windowTitle(), QString::fromUtf8(r.load));
            QCOMPARE(load.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->text(), QString::fromUtf8(r.ok));
            QCOMPARE(load.clearBox()->currentText(), QString::fromUtf8(r.clear));
            buffers::ui::SaveDialog save(s.set(), {}, {}, r.language);
            QCOMPARE(save.windowTitle(), QString::fromUtf8(r.save));
            QCOMPARE(save.findChild<QPushButton*>(QStringLiteral("saveAs"))->text(), QString::fromUtf8(r.saveAs));
        }
    }
};

// QTEST_MAIN creates the application and runs each private slot, with init() before every test.
QTEST_MAIN(HexEditTest)
#include "hex_edit_test.moc"
