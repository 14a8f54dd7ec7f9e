#pragma once
// The partition table of the options page: rows 1..31 with their enabled
// box, ST_BLK, END_BLK, CNT_BLK and file, each edit checked against the
// chip's block count as it is made.
#include <QTableWidget>

#include "nand/options.h"

namespace brenvo::nand::ui {

class PartitionGrid : public QTableWidget {
    Q_OBJECT
public:
    enum Column { Enabled = 0, Start, End, Count, File, Browse, ColumnCount };

    PartitionGrid(NandOptions& options, QWidget* parent = nullptr);
    void setTotalBlocks(uint64_t total) { total_ = total; }
    void setLanguage(int language);
    // The rows from the options, and which columns the access method shows.
    void refresh();

signals:
    void changed();
    void message(const QString& text);

private:
    void cellEdited(int row, int column);
    void browse(int row);

    NandOptions& o_;
    uint64_t total_ = 0;
    int language_ = 1;
    bool filling_ = false;
};

}  // namespace brenvo::nand::ui
