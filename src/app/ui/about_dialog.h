#pragma once
// The About box: product, contact, programmer model and versions.
#include <QDialog>

#include "app/programmer_info.h"

namespace brenvo::app::ui {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(const ProgrammerSummary& programmer, int language, QWidget* parent = nullptr);
};

}  // namespace brenvo::app::ui
