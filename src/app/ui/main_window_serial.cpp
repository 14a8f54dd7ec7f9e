// The main window's auto-serial settings (32807) and user-defined chips (32858).
#include <QMessageBox>

#include "app/ui/form_view.h"
#include "app/ui/main_window.h"
#include "catalog/ui/add_ic_dialog.h"
#include "common/paths.h"
#include "project/ui/project_controller.h"
#include "serial/ui/serial_setup_dialog.h"
#include "serial/user_library.h"

namespace brenvo::app::ui {

void MainWindow::serialSettings() {
    if (!needChip()) return;
    const int lang = core_.language();
    // Without a project the box is unticked first: the settings may change under it.
    if (!core_.projectOpen()) {
        (void)view_->setAutoSerial(false);
        form_->showChip();
    }
    serial::ui::SerialSetupDialog dialog(core_.numbering()->settings(), view_->buffers(), view_->chipName(),
                                         serial::libraryFolder(core_.settings().folder()), lang,
                                         [this] { return view_->protectedProject(); }, this);
    dialog.setWordView(view_->wordMode());
    connect(&dialog, &serial::ui::SerialSetupDialog::tested, this, [this](int area, uint32_t) {
        if (area <= 2) view_->switchTab(area);
        form_->buffersReplaced();
        refreshChecksum();
    });
    if (dialog.exec() != QDialog::Accepted) return;
    serial::SerialSettings s = dialog.settings();
    const auto& recent = core_.settings().config().recent;
    s.maker = recent.selectedMaker;
    s.chip = recent.selectedChip;
    core_.numbering()->replace(s);
    // The block goes where it lives: the open project, else config.dat.
    std::string why;
    if (core_.projectOpen()) {
        std::lock_guard lock(core_.settings().serialLock());
        const Status st = project_->session().storeSerial(core_.settings().config().serial);
        why = st.text();
    } else {
        why = core_.settings().writeConfig().message;
    }
    if (!why.empty()) warn(why);
}

void MainWindow::addUserChip() {
    if (!needChip()) return;
    const catalog::ChipRecord& from = core_.currentChip() ? *core_.currentChip() : view_->chip();
    catalog::ui::AddIcDialog dialog(from, view_->interfaceByte() & 0x80, userFolder() / catalog::kUserChipFileName,
                                    core_.language(), this);
    connect(&dialog, &catalog::ui::AddIcDialog::shown, this, [this](const QString& text, bool error) {
        logLine(text, error ? Notice::Kind::Error : Notice::Kind::Normal);
    });
    if (dialog.exec() != QDialog::Accepted) return;
    // Like a user chip chosen in the selection dialog: no catalogue pair,
    // any open project closed, programming allowed.
    core_.chooseUserChip(dialog.record().chip);
    reportApply(true);
}

}  // namespace brenvo::app::ui
