#pragma once
// The About box: product, contact, programmer model and versions.
#include <QDialog>

#include "link/programmers.h"

namespace brenvo::app::ui {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(const link::AboutData& text, int language, QWidget* parent = nullptr);
};

}  // namespace brenvo::app::ui
