// What keeps the user's work safe in the main window: a typed file name sets
// the format and the content is checked against it, a file too large for the
// chip asks first, undo and redo reach the buffer even from the cell editor,
// clearing and reading over unsaved edits ask first, the title shows unsaved
// edits, and a second save never stacks extensions.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "app/app_core.h"
#include "app/ui/form_view.h"
#include "app/ui/main_window.h"
#include "app/ui/startup.h"
#include "buffers/ui/hex_list_view.h"
#include "buffers/ui/load_dialog.h"
#include "buffers/ui/save_dialog.h"
#include "common/paths.h"
#include "engine/ui/operation_dialog.h"
#include "vprog/virtual_pool.h"

using namespace brenvo;
using namespace brenvo::app;
using buffers::BufferKind;
using Bytes = std::vector<uint8_t>;

namespace {

struct Session {
    AppCore core{userFolder(), programFolder()};
    std::unique_ptr<ui::MainWindow> window;
    // The questions the window asked, and the answer each one gets.
    QStringList asked;
    bool answer = false;
    explicit Session(int virtualProgrammers = 0) {
        core.initialise();
        ui::StartOptions options;
        if (virtualProgrammers > 0)
            options.programmers = [virtualProgrammers] { return std::make_unique<vprog::VirtualPool>(virtualProgrammers); };
        options.arrivalSettle = link::Millis{0};
        options.messageBoxes = false;
        options.versionCheck = false;
        window = ui::startMainWindow(core, options);
        window->setPersistOnClose(false);
        window->setConfirm([this](const QString& q) {
            asked << q;
            return answer;
        });
    }
    ~Session() { window->close(); }
    bool choose(const char* part) {
        auto refs = core.catalogue().search(part, 0, catalog::mask::VexloD, false);
        return !refs.empty() && core.chooseChip({refs[0].maker, refs[0].chip});
    }
    buffers::BufferSet& set() const { return window->view().buffers(); }
    buffers::ui::HexListView* list() const { return window->form()->hexList(); }
    uint8_t code(size_t at) const { return set().area(BufferKind::Code)[at]; }
    // Types two hex digits over byte `at`, as a user in the list would.
    void type(size_t at, const char* digits) {
        QVERIFY(list()->openEditor(at, false));
        QTest::keyClicks(list()->cellEditor(), QString::fromLatin1(digits));
    }
};

void writeFile(const QString& path, const std::string& bytes) {
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

// Runs `act` on the next modal dialog once it is open; a dialog left open is
// cancelled so a failure cannot hang.
void onDialog(std::function<void(QDialog*)> act) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        poll->stop();
        poll->deleteLater();
        act(d);
        if (d->isVisible()) d->reject();
    });
    poll->start();
}

const char* kHexText = ":0400000001020304F2\r\n:00000001FF\r\n";

}  // namespace

class WorkSafetyTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;
    QString file(const char* name) const { return home_.path() + QLatin1Char('/') + QString::fromLatin1(name); }

private slots:
    void init() {
        qputenv("BRENVO_HOME", home_.path().toUtf8());
        for (const auto& e : std::filesystem::directory_iterator(home_.path().toStdString()))
            std::filesystem::remove_all(e.path());
    }

    void typedNameSetsTheFormatAndTheContentIsChecked() {
        Session s;
        QVERIFY(s.choose("27C512"));
        const QString hexFile = file("W25Q64JV@SOIC8.HEX");
        writeFile(hexFile, kHexText);
        const QString odd = file("image.bin");  // HEX text behind a BIN name
        writeFile(odd, kHexText);

        buffers::ui::LoadDialog d(s.set(), QString(), QString(), 1);
        QStringList asked;
        bool yes = false;
        d.setConfirm([&](const QString& q) {
            asked << q;
            return yes;
        });
        // Typed, not browsed: the format follows each name.
        d.fileEdit()->setFocus();
        QTest::keyClicks(d.fileEdit(), hexFile);
        QVERIFY(d.formatButton(buffers::FileFormat::Hex)->isChecked());
        d.fileEdit()->clear();
        QTest::keyClicks(d.fileEdit(), file("x.s19"));
        QVERIFY(d.formatButton(buffers::FileFormat::Srec)->isChecked());
        d.fileEdit()->clear();
        QTest::keyClicks(d.fileEdit(), hexFile);
        QVERIFY(!d.loadNow().has_value());
        QCOMPARE(s.code(0), uint8_t(1));
        QVERIFY(asked.isEmpty());

        // HEX text about to load as BINARY: asked first; no leaves the buffer.
        d.fileEdit()->clear();
        QTest::keyClicks(d.fileEdit(), odd);
        QVERIFY(d.formatButton(buffers::FileFormat::Bin)->isChecked());
        const auto declined = d.loadNow();
        QVERIFY(declined.has_value() && declined->isEmpty());
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].contains(QStringLiteral("looks like INTEL HEX")), qPrintable(asked[0]));
        QCOMPARE(s.code(0), uint8_t(1));
        yes = true;
        QVERIFY(!d.loadNow().has_value());
        QCOMPARE(s.code(0), uint8_t(':'));

        // The window's own loads (drop, Select File, recent files) check the same.
        s.answer = false;
        QVERIFY(!s.window->loadFileFrom(odd));
        QCOMPARE(s.asked.size(), 1);
        // A name that says nothing takes the content's format.
        const QString plain = file("firmware.img");
        writeFile(plain, kHexText);
        QVERIFY(s.window->loadFileFrom(plain));
        QCOMPARE(s.code(0), uint8_t(1));
        QCOMPARE(s.asked.size(), 1);
    }

    void aFileLargerThanTheChipSaysHowManyBytesAndAsks() {
        Session s;
        QVERIFY(s.choose("AT24C02"));  // 256 bytes
        const QString big = file("big.bin");
        writeFile(big, std::string(256 + 1000, '\x5A'));
        s.answer = false;
        QVERIFY(!s.window->loadFileFrom(big));
        QCOMPARE(s.asked.size(), 1);
        QVERIFY2(s.asked[0].startsWith(QStringLiteral("1000 bytes of the file do not fit")), qPrintable(s.asked[0]));
        QCOMPARE(s.code(0), uint8_t(0xFF));
        QVERIFY(s.window->form()->sourceFile()->text().isEmpty());
        // Yes loads what fits and the log keeps the count.
        s.answer = true;
        QVERIFY(s.window->loadFileFrom(big));
        QCOMPARE(s.code(255), uint8_t(0x5A));
        QListWidget* log = s.window->logList();
        QVERIFY(log->item(log->count() - 1)->text().contains(QStringLiteral("1000 bytes")));
        // The dialog asks the same through the window.
        s.asked.clear();
        s.answer = false;
        onDialog([&](QDialog* d) {
            auto* load = qobject_cast<buffers::ui::LoadDialog*>(d);
            QVERIFY(load);
            load->fileEdit()->setText(big);
            load->formatButton(buffers::FileFormat::Bin)->click();
            const auto r = load->loadNow();
            QVERIFY(r.has_value() && r->isEmpty());
        });
        s.window->runCommand(int(cmd::LoadFile));
        QCOMPARE(s.asked.size(), 1);
    }

    void aFileCutShortAsksFirst() {
        Session s;
        QVERIFY(s.choose("27C512"));
        const QString cut = file("cut.hex");
        writeFile(cut, ":0400000001020304F2\r\n");  // no end record
        // From the window (drop, Select File, recent) and from the dialog alike.
        s.answer = false;
        QVERIFY(!s.window->loadFileFrom(cut));
        QCOMPARE(s.asked.size(), 1);
        QVERIFY2(s.asked[0].contains(QStringLiteral("no end record")), qPrintable(s.asked[0]));
        QCOMPARE(s.code(0), uint8_t(0xFF));
        buffers::ui::LoadDialog d(s.set(), cut, QString(), 1);
        d.setConfirm([&](const QString& q) {
            s.asked << q;
            return true;
        });
        QVERIFY(!d.loadNow().has_value());
        QCOMPARE(s.asked.size(), 2);
        QCOMPARE(s.code(3), uint8_t(4));
        // Yes from the window: loaded, and the log keeps the note.
        s.window->runCommand(int(cmd::ClearAll));
        s.answer = true;
        QVERIFY(s.window->loadFileFrom(cut));
        QCOMPARE(s.code(3), uint8_t(4));
        QListWidget* log = s.window->logList();
        QVERIFY(log->item(log->count() - 1)->text().contains(QStringLiteral("no end record")));
    }

    void undoAndRedoReachTheBufferFromTheCellEditorAndTheEditMenu() {
        Session s;
        QVERIFY(s.choose("AT24C02"));
        s.window->show();
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        s.type(0, "12");
        QCOMPARE(s.code(0), uint8_t(0x12));
        // The editor moved on to the next cell and still has the focus.
        QVERIFY(s.list()->cellEditor());
        QTest::keyClick(s.list()->cellEditor(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(s.code(0), uint8_t(0xFF));
        QTest::keyClick(s.list(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(s.code(0), uint8_t(0x12));
        // Edit menu, second in the bar, with its keys.
        QMenu* edit = s.window->menuBar()->actions().at(1)->menu();
        QVERIFY(edit);
        QCOMPARE(edit->title(), QStringLiteral("Edit(&E)"));
        QVERIFY(edit->actions().contains(s.window->undoAction()));
        QCOMPARE(s.window->undoAction()->shortcut(), QKeySequence(QKeySequence::Undo));
        QVERIFY(s.window->undoAction()->isEnabled());
        s.window->undoAction()->trigger();
        QCOMPARE(s.code(0), uint8_t(0xFF));
        QVERIFY(!s.window->undoAction()->isEnabled());
        QVERIFY(s.window->redoAction()->isEnabled());
        // Window-wide: the undo key works with the focus in the log too.
        s.window->redoAction()->trigger();
        s.window->logList()->setFocus();
        QTest::keyClick(s.window->logList(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(s.code(0), uint8_t(0xFF));
    }

    void clearingAndReadingOverUnsavedEditsAskFirstAndTheTitleShowsThem() {
        Session s(1);
        QVERIFY(s.choose("AT24C02"));
        QCOMPARE(s.window->windowTitle(), QStringLiteral("Brenvo VexloD v13.03"));
        const QString loaded = file("start.hex");
        writeFile(loaded, kHexText);
        QVERIFY(s.window->loadFileFrom(loaded));
        QCOMPARE(s.window->windowTitle(), QStringLiteral("start.hex - Brenvo VexloD v13.03"));
        QVERIFY(!s.window->modified());
        // Without edits nothing is asked.
        s.window->runCommand(int(cmd::ClearAll));
        QVERIFY(s.asked.isEmpty());
        QCOMPARE(s.code(0), uint8_t(0xFF));
        QCOMPARE(s.window->windowTitle(), QStringLiteral("Brenvo VexloD v13.03"));

        QVERIFY(s.window->loadFileFrom(loaded));
        s.type(1, "AB");
        QVERIFY(s.window->modified());
        QCOMPARE(s.window->windowTitle(), QStringLiteral("start.hex* - Brenvo VexloD v13.03"));
        // Clear all: asked, "no" keeps the edit.
        s.answer = false;
        s.window->runCommand(int(cmd::ClearAll));
        QCOMPARE(s.asked.size(), 1);
        QCOMPARE(s.code(1), uint8_t(0xAB));
        // Read: asked before the dialog opens; "no" opens nothing.
        bool opened = false;
        QObject guard;
        QTimer::singleShot(0, &guard, [&] {
            if (QWidget* d = QApplication::activeModalWidget()) {
                opened = true;
                d->close();
            }
        });
        s.window->runCommand(int(cmd::Read));
        QCOMPARE(s.asked.size(), 2);
        QVERIFY2(s.asked[1].contains(QStringLiteral("Read anyway")), qPrintable(s.asked[1]));
        QVERIFY(!opened);
        QCOMPARE(s.code(1), uint8_t(0xAB));
        // A save clears the mark; "yes" clears.
        QVERIFY(s.window->saveFileTo(file("kept.hex")));
        QCOMPARE(s.window->windowTitle(), QStringLiteral("kept.hex - Brenvo VexloD v13.03"));
        s.type(2, "CD");
        s.answer = true;
        s.window->runCommand(int(cmd::ClearAll));
        QCOMPARE(s.asked.size(), 3);
        QCOMPARE(s.code(2), uint8_t(0xFF));
        QVERIFY(!s.window->modified());
    }

    void aSecondSaveKeepsOneExtension() {
        Session s;
        QVERIFY(s.choose("27C512"));
        const QString first = file("W25Q64JV@SOIC8.HEX");
        // The first save as HEX, the second opens with that name.
        for (int round = 0; round < 2; ++round) {
            QString shown;
            onDialog([&](QDialog* d) {
                auto* sd = qobject_cast<buffers::ui::SaveDialog*>(d);
                QVERIFY(sd);
                if (round == 0) {
                    sd->fileEdit()->setText(first);
                    sd->formatBox()->setCurrentIndex(sd->formatBox()->findText(QStringLiteral("INTEL  (HEX)")));
                }
                shown = sd->formatBox()->currentText();
                QCOMPARE(sd->path(), first);
                // The second round overwrites the first file: yes.
                if (round == 1)
                    onDialog([](QDialog* box) {
                        if (auto* q = qobject_cast<QMessageBox*>(box)) q->button(QMessageBox::Ok)->click();
                    });
                d->findChild<QPushButton*>(QStringLiteral("saveAs"))->click();
            });
            s.window->runCommand(int(cmd::SaveFile));
            QCOMPARE(shown, QStringLiteral("INTEL  (HEX)"));
            QCOMPARE(s.window->form()->targetFile()->text(), first);
        }
        QVERIFY(!QFile::exists(first + QStringLiteral(".BIN")));
        // Another type replaces the extension rather than adding one.
        buffers::ui::SaveDialog d(s.set(), first, QString(), 1);
        // Wide enough for a path.
        QVERIFY(d.fileEdit()->minimumWidth() >= d.fileEdit()->fontMetrics().horizontalAdvance(first));
        d.formatBox()->setCurrentIndex(d.formatBox()->findText(QStringLiteral("Binary (BIN)")));
        QCOMPARE(d.path(), file("W25Q64JV@SOIC8.BIN"));
        d.fileEdit()->setText(file("dump.v2"));
        QCOMPARE(d.path(), file("dump.v2.BIN"));
    }
};

QTEST_MAIN(WorkSafetyTest)
#include "work_safety_test.moc"
