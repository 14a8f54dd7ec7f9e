#pragma once
// The registers of an eMMC: CID, CSD and EXT_CSD decoded in tables with
// their raw bytes beside them, the values worked out from them, and the
// layout of the device.
#include <array>

#include <QDialog>

#include "emmc/options.h"
#include "emmc/registers.h"

class QTableWidget;

namespace brenvo::emmc::ui {

class RegisterDialog : public QDialog {
    Q_OBJECT
public:
    RegisterDialog(const Registers& r, const std::array<bool, kAreaCount>& inFileSet, QWidget* parent = nullptr);
};

}  // namespace brenvo::emmc::ui
