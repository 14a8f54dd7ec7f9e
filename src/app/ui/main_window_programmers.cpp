// The main window's commands for the programmers themselves: the same
// image on every programmer at once, the firmware refresh and the self-check.
#include <QMessageBox>

#include "app/ui/main_window.h"
#include "app/app_version.h"
#include "app/ui/window_reporter.h"
#include "common/paths.h"
#include "maintenance/ui/boot_load_flash.h"
#include "maintenance/ui/self_check_dialog.h"
#include "multi/multi_programming.h"
#include "multi/ui/multi_prog_dialog.h"

namespace brenvo::app::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void MainWindow::multiProgramming() {
    if (!needChip()) return;
    const int lang = core_.language();
    auto refuse = [&](const std::string& text) {
        logLine(qs(text), Notice::Kind::Error);
        warn(text);
    };
    if (auto refused = multi::multiRefusal(view_->chip(), lang)) return refuse(*refused);
    if (!passFirmwareGate(view_->startMultiProgramming(core_.programmerFacts()))) return;
    // The programmers keep their links while the dialog is open: one
    // plugged in or out meanwhile is listed when it closes.
    core_.programmers().operationStarted();
    {
        multi::ui::CDialogMultiProg dialog({core_, *view_, remembered_, successCounter_}, this);
        dialog.exec();
    }
    programmersSettled();
    // Serial numbers were written into the slots' copies only; the counter
    // and the configuration panel may have moved on.
    view_->refreshChecksum();
    view_->refreshConfigPanel();
}

bool MainWindow::passFirmwareGate(const StartDecision& d) {
    const int lang = core_.language();
    if (d.kind == StartDecision::Kind::Refused) {
        logLine(qs(d.message.pick(lang)), Notice::Kind::Error);
        warn(d.message.pick(lang));
        return false;
    }
    if (d.kind == StartDecision::Kind::AskFirmwareRefresh) {
        const auto answer = QMessageBox::question(this, QString::fromLatin1(kWindowTitle), qs(d.message.pick(lang)),
                                                  QMessageBox::Ok | QMessageBox::Cancel);
        if (answer == QMessageBox::Ok) runCommand(int(cmd::FirmwareRefresh));
        return false;
    }
    return true;
}

void MainWindow::firmwareRefresh() {
    // The programmer leaves the bus and comes back during the refresh: the
    // window's own handling of device notices must run meanwhile, so the
    // table is not held as it is for an operation.
    maintenance::ui::CBootLoadFlash dialog(core_.programmers(), core_.programFolder() / "UpdateD.Dat",
                                           core_.language(), this);
    dialog.exec();
    updateCommands();
}

void MainWindow::selfCheck() {
    if (!passFirmwareGate(view_->firmwareGate(core_.programmerFacts()))) return;
    maintenance::ui::CDialogSelfChk_VexloC dialog(core_.programmers(), core_.programFolder(), core_.language(), this);
    core_.programmers().operationStarted();
    dialog.exec();
    programmersSettled();
}

}  // namespace brenvo::app::ui
