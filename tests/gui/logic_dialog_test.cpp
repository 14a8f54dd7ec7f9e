// The logic IC tester dialog and the vector editor against a virtual
// programmer: red cells and the pin diagram after a failed run, Auto Find's
// table, and an entry written with the editor.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "common/paths.h"
#include "link/algo_name.h"
#include "logic/texts.h"
#include "logic/ui/logic_test_dialog.h"
#include "logic/ui/pin_diagram.h"
#include "logic/ui/vector_editor_dialog.h"
#include "vprog/chip_logic.h"
#include "vprog/virtual_transport.h"

using namespace brenvo;
using namespace brenvo::logictest;

namespace {

// Per-test fixture. The temporary folder stands in for the user's home, so each test starts with
// an empty user list. The virtual programmer is shared with the link, so chips inserted through vp
// are what the dialog's runs see.
struct Bench {
    QTemporaryDir home;
    std::shared_ptr<vprog::VirtualProgrammer> vp = std::make_shared<vprog::VirtualProgrammer>();
    std::shared_ptr<link::Link> link = std::make_shared<link::Link>(std::make_shared<vprog::VirtualTransport>(vp, "virtual:1"));
    // The built-in list comes from the program folder and the user list from the temporary folder;
    // the editor test reads and writes the same user list path.
    ui::LogicDialogContext context() const {
        return {link, programFolder() / kBuiltInFile, std::filesystem::path(home.path().toStdString()) / kUserFile,
                link::algorithmFolder(programFolder()), 1};
    }
};

// A null item counts as not red, so a missing cell fails the check instead of crashing. Only the
// exact colour (255, 0, 0) counts as red.
bool red(const QTableWidgetItem* it) { return it && it->foreground().color() == QColor(255, 0, 0); }

}  // namespace

class LogicDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Output 3 of the 74HC00 is stuck at 1, so only vectors that expect a different level on pin 3
    // can fail. The checks below show that row 3 fails and row 0 passes.
    void failedRunMarksCellsAndPins() {
        Bench b;
        // makeLogicChip returns a pointer; insertChip takes the chip itself, so the stuck output
        // is set before insertion.
        auto chip = vprog::makeLogicChip("74HC00");
        chip->stuckOutputs[3] = 1;
        b.vp->insertChip(*chip);
        ui::LogicTestDialog d(b.context());
        d.search(QStringLiteral("74HC00"));
        QCOMPARE(d.chipList()->currentItem()->text(), QStringLiteral("74HC00"));
        QVERIFY(d.notFoundLabel()->text().isEmpty());
        d.startTest();
        d.waitForRun();
        // The run finishes asynchronously, and the test button is enabled again only when it ends,
        // so the table is read after that point.
        QTRY_VERIFY(d.testButton()->isEnabled());
        QTableWidget* t = d.vectorTable();
        // The last row holds the overall verdict, and the rows above it hold one vector each.
        const int summary = t->rowCount() - 1;
        QCOMPARE(t->item(summary, 0)->text(), QStringLiteral("Vector Testing Failed"));
        QCOMPARE(t->item(3, 0)->text(), QStringLiteral("Test Failed"));
        QVERIFY(red(t->item(3, 0)));
        QVERIFY(red(t->item(3, 3 + 1)));    // pin 3's column
        QVERIFY(!red(t->item(3, 1 + 1)));   // pin 1 passed
        QCOMPARE(t->item(0, 0)->text(), QStringLiteral("Normal"));
        QVERIFY(!red(t->item(0, 0)));
        // The diagram's failure mask holds only pin 3's bit, so pin 1, which passed, is not marked
        // there either.
        QCOMPARE(d.pinDiagram()->failed(), pinBit(3));
        d.search(QStringLiteral("no such chip"));
        QCOMPARE(d.notFoundLabel()->text(), QStringLiteral("Not Found"));
    }

    // Only a 74HC04 is in the socket, so Auto Find must list it as a match and must not list the
    // 74HC00.
    void autoFindListsCandidatesAndWaitsForAPick() {
        Bench b;
        b.vp->insertChip(*vprog::makeLogicChip("74HC04"));
        ui::LogicTestDialog d(b.context());
        d.startFind();
        d.waitForRun();
        QTRY_VERIFY(d.findButton()->isEnabled());
        QTableWidget* t = d.vectorTable();
        // In find mode the table has two columns, a status and a chip name, unlike the per-pin
        // layout of a test run.
        QCOMPARE(t->columnCount(), 2);
        QStringList found;
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->text() == QStringLiteral("logic matched")) found << t->item(r, 1)->text();
        QVERIFY(found.contains(QStringLiteral("74HC04")));
        QVERIFY(!found.contains(QStringLiteral("74HC00")));
        QVERIFY(t->item(t->rowCount() - 1, 0)->text().startsWith(QStringLiteral("Found ")));
        // After a find the test stays off until a candidate is picked; select(0) is enough to
        // enable it.
        QVERIFY(!d.testButton()->isEnabled());
        d.select(0);
        QVERIFY(d.testButton()->isEnabled());
    }

    void editorWritesAUserEntry() {
        Bench b;
        // The editor starts from an empty VectorEditor and offers 16 pins by default.
        ui::VectorEditorDialog e(VectorEditor(), b.context().userList, 1);
        QCOMPARE(e.pinsList()->currentText(), QStringLiteral("16"));
        // Changing the combo box updates the model at once, with no separate apply step.
        e.pinsList()->setCurrentText(QStringLiteral("4"));
        QCOMPARE(e.model().item().pins, 4);
        e.pinBox(1)->setCurrentIndex(1);
        e.pinBox(2)->setCurrentIndex(int(Sym::OutH));
        e.pinBox(3)->setCurrentIndex(int(Sym::Gnd));
        e.pinBox(4)->setCurrentIndex(int(Sym::Vcc));
        // newLine copies the current pin choices into a table row. Column 2 shows pin 2's symbol,
        // which was set to OutH and is shown as "H".
        e.newLine();
        QCOMPARE(e.table()->rowCount(), 1);
        QCOMPARE(e.table()->item(0, 2)->text(), QStringLiteral("H"));
        e.nameField()->setText(QStringLiteral("MYBUF"));
        // Saving accepts the dialog and writes the user list. Reading it back with the user CRC
        // proves the file was written and has one entry. Its first line, read over 4 pins, is
        // "1HGV", one character per pin in pin order.
        e.save();
        QCOMPARE(e.result(), int(QDialog::Accepted));
        ListRead r = readList(b.context().userList, txt::UserCrc);
        QVERIFY(r.list);
        QCOMPARE(r.list->items.size(), size_t(1));
        QCOMPARE(QString::fromStdString(r.list->items[0].lines[0].text(4)), QStringLiteral("1HGV"));
    }
};

QTEST_MAIN(LogicDialogTest)
#include "logic_dialog_test.moc"
