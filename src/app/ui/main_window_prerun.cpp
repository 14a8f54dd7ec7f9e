// The main window's chip checks outside an operation: Read ID, with the
// socket picture over the tabs after a failed contact check, and the
// serial-flash auto-identification dialog.
#include <QTimer>

#include "app/operation_setup.h"
#include "app/ui/form_view.h"
#include "app/ui/main_window.h"
#include "app/ui/window_reporter.h"
#include "common/paths.h"
#include "engine/read_id.h"
#include "engine/texts.h"
#include "engine/ui/operation_dialog.h"
#include "engine/ui/socket_picture.h"
#include "flashid/ui/flash_detect_dialog.h"
#include "link/algo_name.h"
#include "link/programmers.h"
#include "logic/ui/logic_test_dialog.h"
#include "logic/user_list.h"

namespace brenvo::app::ui {

namespace {
constexpr int kSocketShownMs = 2000;  // the main view's timer 2
}

// The setup is built as for a Read on programmer 0. The engine only reads the chip's ID and checks
// the contacts.
void MainWindow::readChipId() {
    if (!view_->hasChip()) return;
    const std::shared_ptr<link::Link> link = core_.programmers().link(0);
    // This reporter shows message boxes, so the missing-programmer notice below appears as a box.
    WindowReporter reporter(*this, true);
    reporter.language = core_.language();
    if (!link) {
        reporter.messageBox(engine::txt::Unavailable.pick(core_.language()));
        return;
    }
    const link::ProgrammerSlot slot = core_.programmers().slot(0);
    engine::RememberedAreas remembered;
    remembered.resetForChip(view_->chip());
    const auto boxes = engine::areaBoxes(view_->chip(), engine::OperationCode::Read, remembered, false, false, 1);
    const auto setup = makeSetup(*view_, engine::OperationCode::Read, boxes,
                                 {link, slot.info, link::modelInfo(slot.info.model).name}, core_.programFolder(),
                                 core_.projectOpen());
    // The programmers are marked busy for the call, and programmersSettled afterwards lets queued
    // device changes be handled.
    core_.programmers().operationStarted();
    const auto result = engine::readChipId(setup, reporter);
    programmersSettled();
    if (!result.messageBox.empty()) warn(result.messageBox);
    // The socket picture appears only when the contact check failed.
    if (!result.pinsFailed) return;
    // The contacts, over the buffer tabs, for two seconds.
    auto* picture = new engine::ui::SocketPicture(this);
    picture->setObjectName(QStringLiteral("readIdSocket"));
    picture->setFootprint(engine::ui::socketFootprint(view_->chip()));
    picture->setReport(result.pins);
    // The picture is placed at the form's top-left corner, mapped into window coordinates, at its
    // own preferred size.
    picture->setGeometry(QRect(form_->mapTo(this, QPoint(0, 0)), picture->sizeHint()));
    picture->show();
    picture->raise();
    // The picture removes itself after kSocketShownMs; as a child of the window, it also goes with
    // the window.
    QTimer::singleShot(kSocketShownMs, picture, &QObject::deleteLater);
}

// The dialog runs with programmer 0 marked busy. Only an accepted dialog with a choice changes the
// chip, and a failed write of that choice is warned.
void MainWindow::autoSearchFlash() {
    flashid::ui::DetectContext ctx{core_.catalogue(),        core_.programmers().link(0), userFolder(),
                                   core_.programFolder(),    view_->controls().pinDetect.checked,
                                   core_.language()};
    flashid::ui::FlashDetectDialog dialog(std::move(ctx), this);
    core_.programmers().operationStarted();
    const int answer = dialog.exec();
    programmersSettled();
    if (answer != QDialog::Accepted || !dialog.choice()) return;
    WriteResult written;
    core_.chooseChip({dialog.choice()->maker, dialog.choice()->chip}, &written);
    reportApply(true);
    if (!written) warn(written.message);
}

// The built-in test list comes from the program folder, and the user's list from the user folder.
void MainWindow::logicTester() {
    logictest::ui::LogicDialogContext ctx{core_.programmers().link(0), core_.programFolder() / logictest::kBuiltInFile,
                                         userFolder() / logictest::kUserFile, link::algorithmFolder(core_.programFolder()),
                                         core_.language()};
    logictest::ui::LogicTestDialog dialog(std::move(ctx), this);
    core_.programmers().operationStarted();
    dialog.exec();
    programmersSettled();
}

}  // namespace brenvo::app::ui
