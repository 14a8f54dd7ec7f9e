// The main window's commands for the programmers themselves: the same
// image on every programmer at once.
#include <QMessageBox>

#include "app/ui/main_window.h"
#include "app/app_version.h"
#include "app/ui/window_reporter.h"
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
    const StartDecision d = view_->startMultiProgramming(core_.programmerFacts());
    if (d.kind == StartDecision::Kind::Refused) return refuse(d.message.pick(lang));
    if (d.kind == StartDecision::Kind::AskFirmwareRefresh) {
        const auto answer = QMessageBox::question(this, QString::fromLatin1(kWindowTitle), qs(d.message.pick(lang)),
                                                  QMessageBox::Ok | QMessageBox::Cancel);
        if (answer == QMessageBox::Ok) runCommand(int(cmd::FirmwareRefresh));
        return;
    }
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

}  // namespace brenvo::app::ui
