// NAND chips in the window: the panel with the bad-block map and the
// options page, docked beside the view while a NAND chip is selected; the
// NAND snapshot handed to each run; the image loaded into and saved from
// the buffer file.
#include <QDockWidget>
#include <QLineEdit>
#include <QStatusBar>

#include "app/ui/form_view.h"
#include "app/ui/main_window.h"
#include "common/paths.h"
#include "engine/setup.h"

#ifdef BRENVO_HAVE_NAND
#include "nand/ui/nand_controller.h"
#include "nand/ui/ui_texts.h"
#endif

namespace brenvo::app::ui {

#ifdef BRENVO_HAVE_NAND

namespace {
constexpr Msg kNandPanelTitle{"NAND", "NAND"};
QString qs(const char* s) { return QString::fromUtf8(s); }
}  // namespace

void MainWindow::buildNandPanel() {
    nand_ = new nand::ui::NandController(userFolder(), core_.language(), this);
    connect(nand_, &nand::ui::NandController::logLines, this, [this](const std::vector<nand::ui::NandLine>& lines) {
        for (const auto& l : lines)
            logLine(QString::fromStdString(l.text), l.error ? Notice::Kind::Error : Notice::Kind::Normal);
    });
    nandDock_ = new QDockWidget(this);
    nandDock_->setObjectName(QStringLiteral("nandDock"));
    nandDock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    nandDock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    nandDock_->setWidget(nand_->panel());
    addDockWidget(Qt::RightDockWidgetArea, nandDock_);
    nandDock_->hide();
    nandRelabel();
}

bool MainWindow::nandActive() const { return nand_ && nand_->active() && view_->hasChip(); }

void MainWindow::nandChipShown() {
    if (!nand_) return;
    if (view_->hasChip()) nand_->chipSelected(view_->chip());
    else nand_->chipSelected(catalog::ChipRecord{});
    nandDock_->setVisible(nand_->active());
}

void MainWindow::nandRelabel() {
    if (!nand_) return;
    nand_->setLanguage(core_.language());
    nandDock_->setWindowTitle(qs(kNandPanelTitle.pick(core_.language())));
}

std::function<void(engine::OperationSetup&)> MainWindow::nandPrepare() {
    if (!nandActive()) return {};
    return [this](engine::OperationSetup& setup) { nand_->prepare(setup, view_->runSettings().clockChoice); };
}

void MainWindow::nandRunFinished(engine::OperationCode op) {
    if (nandActive()) nand_->runFinished(op);
}

bool MainWindow::loadNandImage(const QString& path) {
    const int lang = core_.language();
    statusBar()->showMessage(qs(nand::ui::txt::LoadingFile.pick(lang)));
    std::vector<nand::ui::NandLine> lines;
    const bool ok = nand_->loadImage(path.toStdString(), lines);
    statusBar()->clearMessage();
    for (const auto& l : lines) logLine(QString::fromStdString(l.text), l.error ? Notice::Kind::Error : Notice::Kind::Normal);
    if (!ok) {
        warn(lines.empty() ? std::string() : lines.back().text);
        return false;
    }
    form_->sourceFile()->setText(path);
    rememberFile(path);
    return true;
}

bool MainWindow::saveNandImage(const QString& path) {
    std::vector<nand::ui::NandLine> lines;
    const bool ok = nand_->saveImage(path.toStdString(), lines);
    for (const auto& l : lines) logLine(QString::fromStdString(l.text), l.error ? Notice::Kind::Error : Notice::Kind::Normal);
    if (!ok) {
        warn(lines.empty() ? std::string() : lines.back().text);
        return false;
    }
    form_->targetFile()->setText(path);
    rememberFile(path);
    return true;
}

#else

void MainWindow::buildNandPanel() {}
void MainWindow::nandChipShown() {}
bool MainWindow::nandActive() const { return false; }
void MainWindow::nandRelabel() {}
std::function<void(engine::OperationSetup&)> MainWindow::nandPrepare() { return {}; }
void MainWindow::nandRunFinished(engine::OperationCode) {}
bool MainWindow::loadNandImage(const QString&) { return false; }
bool MainWindow::saveNandImage(const QString&) { return false; }

#endif

}  // namespace brenvo::app::ui
