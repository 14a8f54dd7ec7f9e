/*
 * Shows the partition rows of the shared NandOptions as an editable table. refresh copies each
 * partition into cells, and cellEdited writes each user edit straight back into the same
 * partition, then emits changed. The filling_ flag marks refresh's own writes so that cellEdited
 * ignores them. Number cells are checked against the block total given by setTotalBlocks, so that
 * total has to be set before edits are judged. Text that does not fit is reset to 0 and message
 * names the limit. Each row's browse button sends the chosen path through the File cell, so a
 * picked file takes the same route as a typed one.
 */
#include "nand/ui/partition_grid.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>

#include "nand/ui/ui_texts.h"

namespace brenvo::nand::ui {

namespace {
// Captions are held as UTF-8 char strings; this turns one into a QString.
QString qs(const char* s) { return QString::fromUtf8(s); }
}  // namespace

PartitionGrid::PartitionGrid(NandOptions& options, QWidget* parent)
    : QTableWidget(int(kPartitionRows), ColumnCount, parent), o_(options) {
    setObjectName(QStringLiteral("partitionGrid"));
    verticalHeader()->setVisible(false);
    // Each row is one text line plus 6 pixels.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(File, QHeaderView::Stretch);
    for (int row = 0; row < int(kPartitionRows); ++row) {
        auto* browse = new QPushButton(QStringLiteral("..."), this);
        browse->setObjectName(QStringLiteral("partitionBrowse%1").arg(row + 1));
        // The button is as wide as four dots plus 12 pixels of padding.
        browse->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("....")) + 12);
        // row is captured by value, so each button opens the dialog for its own row.
        connect(browse, &QPushButton::clicked, this, [this, row] { this->browse(row); });
        setCellWidget(row, Browse, browse);
    }
    // About ten rows at once; the rest scroll.
    setMinimumHeight(verticalHeader()->defaultSectionSize() * 10 + horizontalHeader()->sizeHint().height());
    connect(this, &QTableWidget::cellChanged, this, &PartitionGrid::cellEdited);
}

void PartitionGrid::setLanguage(int language) {
    language_ = language;
    // Only the part and file headers are translated; the block column names stay fixed, and the
    // browse column has no title.
    setHorizontalHeaderLabels({qs(txt::ColumnPart.pick(language)), QStringLiteral("ST_BLK"), QStringLiteral("END_BLK"),
                               QStringLiteral("CNT_BLK"), qs(txt::ColumnFile.pick(language)), QString()});
}

void PartitionGrid::refresh() {
    // Each cellChanged raised while the items are replaced is ignored, so the values are not
    // stored again and changed is not emitted once per cell.
    filling_ = true;
    for (int row = 0; row < int(kPartitionRows); ++row) {
        const NandPartition& p = o_.partitions[size_t(row)];
        // The enabled cell shows the 1-based row number and can be checked but not edited as text,
        // so only its check state reaches cellEdited.
        auto* on = new QTableWidgetItem(QString::number(row + 1));
        on->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        on->setCheckState(p.enabled ? Qt::Checked : Qt::Unchecked);
        setItem(row, Enabled, on);
        setItem(row, Start, new QTableWidgetItem(QString::number(p.start)));
        setItem(row, End, new QTableWidgetItem(QString::number(p.end)));
        setItem(row, Count, new QTableWidgetItem(QString::number(p.count)));
        setItem(row, File, new QTableWidgetItem(QString::fromStdString(p.file)));
    }
    filling_ = false;
    // Files are named only where each partition has its own; the whole
    // table rests while the single file holds the whole chip.
    const bool files = o_.multipleFiles();
    // File names and browse buttons show only when each partition has its own file.
    setColumnHidden(File, !files);
    setColumnHidden(Browse, !files);
    setEnabled(o_.usesPartitions());
}

void PartitionGrid::cellEdited(int row, int column) {
    // Set only by refresh while it rebuilds the items.
    if (filling_) return;
    NandPartition& p = o_.partitions[size_t(row)];
    QTableWidgetItem* it = item(row, column);
    // A cell with no item has nothing to store.
    if (!it) return;
    if (column == Enabled) {
        p.enabled = it->checkState() == Qt::Checked;
        emit changed();
        return;
    }
    if (column == File) {
        p.file = it->text().trimmed().toStdString();
        emit changed();
        return;
    }
    bool ok = false;
    // Non-digits, a sign or empty text leave ok false, and the value then counts as not fitting.
    const qulonglong v = it->text().trimmed().toULongLong(&ok);
    // Start and end name blocks of the chip; a count may take the whole chip.
    const bool fits = ok && (column == Count ? v <= total_ : v < total_);
    if (!fits) {
        {
            // Without the blocker, setText would re-enter cellEdited for the reset.
            const QSignalBlocker block(this);  // the reset is no edit
            it->setText(QStringLiteral("0"));
        }
        // The limit shown in the message: 1024 for a count with 1024 blocks, 1023 otherwise, and 0
        // rather than a wrapped value when total_ is 0.
        const qulonglong shown = column == Count ? total_ : (total_ ? total_ - 1 : 0);
        emit message(qs(txt::BlockNotSet.pick(language_)).arg(shown));
    }
    // A rejected value is stored as 0, matching the reset cell, and changed is still emitted.
    const uint32_t value = fits ? uint32_t(v) : 0;
    if (column == Start) p.start = value;
    if (column == End) p.end = value;
    if (column == Count) p.count = value;
    emit changed();
}

void PartitionGrid::browse(int row) {
    NandPartition& p = o_.partitions[size_t(row)];
    // DontConfirmOverwrite lets an existing file be picked without a prompt; the current file name
    // opens as the dialog's start.
    const QString path = QFileDialog::getSaveFileName(this, QString(), QString::fromStdString(p.file),
                                                      QStringLiteral("All_Files(*.*);;BIN Files(*.BIN *.bin)"),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    // A cancelled dialog returns an empty path and leaves the row as it was.
    if (path.isEmpty()) return;
    item(row, File)->setText(path);  // cellEdited stores it
}

}  // namespace brenvo::nand::ui
