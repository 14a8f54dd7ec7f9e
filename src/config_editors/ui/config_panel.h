#pragma once
// The configuration panel (CDialogConfig): the page of the chip's family,
// drawn from the page model, under the buffer tabs when the configuration
// tab is chosen. Every change is written back at once.
#include <QWidget>

#include "app/main_view.h"

class QVBoxLayout;

namespace brenvo::config_editors::ui {

class ConfigPanel : public QWidget {
    Q_OBJECT
public:
    ConfigPanel(app::MainView& view, QWidget* parent = nullptr);
    // Builds the page anew from the buffer and protection state (after a
    // chip change, a Read, a load or a clear).
    void refresh(int language);

signals:
    // A value changed: the checksum and the hex view may show it.
    void changed();
    void message(const QString& text);

private:
    void apply(int id, bool checked, const QString& text);
    app::MainView& view_;
    QWidget* page_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    int language_ = 1;
};

}  // namespace brenvo::config_editors::ui
