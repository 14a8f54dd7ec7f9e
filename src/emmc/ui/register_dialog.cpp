/*
 * Shows a device's registers in a dialog: the area picture on top, then tabs for CID and CSD when
 * they are present, EXT_CSD always, and the derived sizes. Each register tab puts a decoded field
 * table beside a hex dump of the raw bytes in a splitter, and the sizes tab has only a table.
 */
#include "emmc/ui/register_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "emmc/fields.h"
#include "emmc/ui/layout_picture.h"

namespace brenvo::emmc::ui {

namespace {

// One read-only row per field, with columns sized to their contents and the last column stretched
// to fill the width.
QTableWidget* fieldTable(const std::vector<Field>& fields, QWidget* parent) {
    auto* t = new QTableWidget(int(fields.size()), 3, parent);
    t->setHorizontalHeaderLabels({QObject::tr("Field"), QObject::tr("Value"), QObject::tr("Meaning")});
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int row = 0; row < int(fields.size()); ++row) {
        const Field& f = fields[size_t(row)];
        t->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(f.name)));
        t->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(f.value)));
        t->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(f.meaning)));
    }
    t->resizeColumnsToContents();
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Rows of 16 bytes with their offsets.
QPlainTextEdit* rawBytes(const uint8_t* data, size_t n, QWidget* parent) {
    QString text;
    for (size_t row = 0; row < n; row += 16) {
        // Offsets are decimal and padded to three digits, so the rows of the 512-byte EXT_CSD run
        // from "000: " to "496: ".
        text += QString("%1: ").arg(row, 3, 10, QChar('0'));
        // Each byte is printed as two upper-case hex digits; the last row stops at n when n is not
        // a multiple of 16.
        for (size_t i = row; i < std::min(n, row + 16); ++i) text += QString("%1 ").arg(data[i], 2, 16, QChar('0')).toUpper();
        text += '\n';
    }
    auto* e = new QPlainTextEdit(text, parent);
    e->setReadOnly(true);
    e->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return e;
}

QWidget* page(QTableWidget* table, QPlainTextEdit* raw, QWidget* parent) {
    auto* s = new QSplitter(parent);
    s->addWidget(table);
    s->addWidget(raw);
    // Extra width is split 3 to 2 between the table and the dump.
    s->setStretchFactor(0, 3);
    s->setStretchFactor(1, 2);
    return s;
}

}  // namespace

RegisterDialog::RegisterDialog(const Registers& r, const std::array<bool, kAreaCount>& inFileSet, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("emmcRegisters"));
    setWindowTitle(tr("eMMC registers"));
    auto* layout = new QVBoxLayout(this);
    auto* picture = new LayoutPicture(this);
    picture->setLayout(derive(r), inFileSet);
    layout->addWidget(picture);
    auto* tabs = new QTabWidget(this);
    if (r.cid) {
        // toWire gives the register's 16-byte form for the dump; the CID fields are also passed
        // the EXT_CSD revision byte.
        const Reg16 w = toWire(*r.cid);
        tabs->addTab(page(fieldTable(cidFields(*r.cid, r.ext[ext::ExtCsdRev]), this), rawBytes(w.data(), 16, this), this),
                     QStringLiteral("CID"));
    }
    if (r.csd) {
        const Reg16 w = toWire(*r.csd);
        tabs->addTab(page(fieldTable(csdFields(*r.csd), this), rawBytes(w.data(), 16, this), this), QStringLiteral("CSD"));
    }
    tabs->addTab(page(fieldTable(extCsdFields(r.ext), this), rawBytes(r.ext.data(), 512, this), this),
                 QStringLiteral("EXT_CSD"));
    tabs->addTab(fieldTable(derivedFields(r), this), tr("Sizes"));
    layout->addWidget(tabs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button emits rejected, and reject closes the dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(900, 620);
}

}  // namespace brenvo::emmc::ui
