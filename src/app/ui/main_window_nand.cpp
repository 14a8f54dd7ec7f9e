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
#include "app/operation_setup.h"
#include "engine/op_view.h"
#include "engine/setup.h"
#include "engine/texts.h"
#include "engine/worker.h"

#ifdef BRENVO_HAVE_NAND
#include "nand/ui/nand_controller.h"
#include "nand/ui/ui_texts.h"
#endif

namespace brenvo::app::ui {

#ifdef BRENVO_HAVE_NAND

namespace {
constexpr Msg kNandPanelTitle{"NAND", "NAND"};
constexpr Msg kBlockAtFile{"块 #%1 @文件", "Block #%1 @File"};
// Wide enough for the options page's lists; the user can widen it.
constexpr int kNandPanelWidth = 330;
QString qs(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// Creates the NAND controller as a child of the window, routes its signals into the log, warnings
// and settings, and docks its panel on the right, hidden. The other NAND hooks test nand_
// (directly or through nandActive), so before this runs they do nothing.
void MainWindow::buildNandPanel() {
    nand_ = new nand::ui::NandController(userFolder(), core_.language(), this);
    // Each line the controller reports goes into the log, and lines flagged as errors are marked
    // as errors.
    connect(nand_, &nand::ui::NandController::logLines, this, [this](const std::vector<nand::ui::NandLine>& lines) {
        for (const auto& l : lines)
            logLine(QString::fromStdString(l.text), l.error ? Notice::Kind::Error : Notice::Kind::Normal);
    });
    connect(nand_, &nand::ui::NandController::identifyRequested, this, &MainWindow::nandIdentify);
    connect(nand_, &nand::ui::NandController::showBlock, this, &MainWindow::nandShowBlock);
    // The folder chosen for the buffer file is kept in OtherCfg.dat for the next start.
    nand_->setRememberedBuffer(core_.settings().other().nandFilePath);
    connect(nand_, &nand::ui::NandController::bufferFileChosen, this,
            [this](const QString& path) { core_.settings().other().nandFilePath = path.toStdString(); });
    // A controller message is both logged as a note and shown as a warning.
    connect(nand_, &nand::ui::NandController::message, this, [this](const QString& text) {
        logLine(text, Notice::Kind::Note);
        warn(text.toStdString());
    });
    nandDock_ = new QDockWidget(this);
    nandDock_->setObjectName(QStringLiteral("nandDock"));
    // There is no close feature, so the user cannot hide the dock; only nandChipShown sets whether
    // it is visible.
    nandDock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    nandDock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    nandDock_->setWidget(nand_->panel());
    addDockWidget(Qt::RightDockWidgetArea, nandDock_);
    // The dock stays hidden until a NAND chip is shown; the minimum width holds for every later
    // appearance.
    nandDock_->hide();
    nandDock_->setMinimumWidth(kNandPanelWidth);
    nandRelabel();
}

// This gates every NAND hook. It is true only once the panel exists, the controller is active for
// the current chip, and a chip is selected.
bool MainWindow::nandActive() const { return nand_ && nand_->active() && view_->hasChip(); }

void MainWindow::nandChipShown() {
    if (!nand_) return;
    // With no chip, an empty record is passed so that the controller can become inactive and the
    // dock is hidden.
    if (view_->hasChip()) nand_->chipSelected(view_->chip());
    else nand_->chipSelected(catalog::ChipRecord{});
    // The old visibility is read before setVisible, so the width is reset only when the panel
    // appears, not on each chip change while it is already shown.
    const bool shown = nandDock_->isVisible();
    nandDock_->setVisible(nand_->active());
    // A panel that appears takes its own width, not half the window.
    if (nand_->active() && !shown) resizeDocks({nandDock_}, {kNandPanelWidth}, Qt::Horizontal);
}

void MainWindow::nandRelabel() {
    if (!nand_) return;
    nand_->setLanguage(core_.language());
    nandDock_->setWindowTitle(qs(kNandPanelTitle.pick(core_.language())));
}

// An empty function tells the caller there is nothing to add. Otherwise the closure reads the
// clock choice when each run's setup is prepared, not when this hook is called.
std::function<void(engine::OperationSetup&)> MainWindow::nandPrepare() {
    if (!nandActive()) return {};
    return [this](engine::OperationSetup& setup) { nand_->prepare(setup, view_->runSettings().clockChoice); };
}

void MainWindow::nandRunFinished(engine::OperationCode op) {
    if (!nandActive()) return;
    nand_->runFinished(op);
    if (op == engine::OperationCode::Read) nandShowBlock(0);  // the image just read
}

// Copies one block of the image file into the code buffer, at most code.size() bytes. For example,
// a 100-byte block in a 4096-byte buffer overwrites only bytes 0 to 99, and the rest keep their
// old contents. An empty result from imageBlock leaves the buffer and view untouched.
void MainWindow::nandShowBlock(uint32_t block) {
    if (!nandActive()) return;
    const std::vector<uint8_t> bytes = nand_->imageBlock(block);
    if (bytes.empty()) return;
    // The code buffer holds the block shown; the image stays in its file.
    std::span<uint8_t> code = view_->buffers().area(buffers::BufferKind::Code);
    std::copy_n(bytes.begin(), std::min(code.size(), bytes.size()), code.begin());
    view_->setNandBlock(block);
    form_->buffersReplaced();
    // The %1 in the text is replaced by the block number, and the message clears after 5000 ms.
    statusBar()->showMessage(qs(kBlockAtFile.pick(core_.language())).arg(block), 5000);
}

// "NAND auto Identification": the ID and the ONFI parameter page read
// through the engine, the geometry found made the chip's, the run's lines in
// the log. The run is short (an ID and one page), so it runs here.
void MainWindow::nandIdentify() {
    // The run happens synchronously on the user-interface thread. operationStarted and
    // programmersSettled bracket it like any other operation.
    if (!nandActive()) return;
    const int lang = core_.language();
    const std::shared_ptr<link::Link> link = core_.programmers().link(0);
    if (!link) return warn(engine::txt::Unavailable.pick(lang));
    const link::ProgrammerSlot slot = core_.programmers().slot(0);
    engine::RememberedAreas remembered;
    remembered.resetForChip(view_->chip());
    const auto boxes =
        engine::areaBoxes(view_->chip(), engine::OperationCode::BadBlockCheck, remembered, false, false, lang);
    engine::OperationSetup setup =
        makeSetup(*view_, engine::OperationCode::BadBlockCheck, boxes,
                  {link, slot.info, link::modelInfo(slot.info.model).name}, core_.programFolder(), core_.projectOpen());
    setup.options.checkId = false;  // the ID read is the identification's own first step
    nand_->prepareIdentification(setup, view_->runSettings().clockChoice);
    // The log collects the run's lines so they can be copied into the window afterwards; the quiet
    // view receives the progress and nothing shows it.
    engine::OperationLog log;
    engine::OperationView quiet;
    engine::RunFlags flags;
    core_.programmers().operationStarted();
    const engine::OperationResult r = engine::runOperation(setup, log, quiet, flags);
    programmersSettled();
    // Red lines become errors, magenta lines become notes, and every other colour is a normal
    // line.
    for (const auto& l : log.lines())
        logLine(QString::fromStdString(l.text), l.colour == link::Colour::Red       ? Notice::Kind::Error
                                                : l.colour == link::Colour::Magenta ? Notice::Kind::Note
                                                                                    : Notice::Kind::Normal);
    std::string name;
    // identified fills name. When the run succeeds but nothing is identified, the method returns
    // silently; only a failed run raises a warning.
    if (!r.ok || !nand_->identified(name)) {
        if (!r.ok) warn(r.message);
        return;
    }
    statusBar()->showMessage(QString::fromStdString(name), 5000);
}

bool MainWindow::loadNandImage(const QString& path) {
    const int lang = core_.language();
    // An empty question means nothing needs asking. If the user declines a question, the method
    // returns false before anything is read.
    if (const QString q = nand_->spareQuestion(path.toStdString()); !q.isEmpty() && !confirm(q)) return false;
    statusBar()->showMessage(qs(nand::ui::txt::LoadingFile.pick(lang)));
    std::vector<nand::ui::NandLine> lines;
    const bool ok = nand_->loadImage(path.toStdString(), lines);
    statusBar()->clearMessage();
    for (const auto& l : lines) logLine(QString::fromStdString(l.text), l.error ? Notice::Kind::Error : Notice::Kind::Normal);
    if (!ok) {
        // The warning repeats the last reported line, or is empty when the controller reported no
        // lines.
        warn(lines.empty() ? std::string() : lines.back().text);
        return false;
    }
    // Only after a successful load do the source field, the recent-file list and the block-0 view
    // change.
    form_->sourceFile()->setText(path);
    rememberFile(path);
    nandShowBlock(0);
    return true;
}

bool MainWindow::saveNandImage(const QString& path) {
    std::vector<nand::ui::NandLine> lines;
    // On failure the target field and the recent files are left as they were.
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

// Without NAND support every hook is an empty stub. Because nandActive is false, callers take
// their ordinary paths.
void MainWindow::buildNandPanel() {}
void MainWindow::nandChipShown() {}
bool MainWindow::nandActive() const { return false; }
void MainWindow::nandIdentify() {}
void MainWindow::nandShowBlock(uint32_t) {}
void MainWindow::nandRelabel() {}
std::function<void(engine::OperationSetup&)> MainWindow::nandPrepare() { return {}; }
void MainWindow::nandRunFinished(engine::OperationCode) {}
bool MainWindow::loadNandImage(const QString&) { return false; }
bool MainWindow::saveNandImage(const QString&) { return false; }

#endif

}  // namespace brenvo::app::ui

// ---- NAND projects ----------------------------------------------------------------

#ifdef BRENVO_HAVE_NAND
#include <QFileDialog>
#include <QFileInfo>
#include <mutex>

#include "app/command_routes.h"
#include "nand/project_blocks.h"
#include "project/nand_project.h"
#include "project/texts.h"

namespace brenvo::app::ui {

namespace {
constexpr Msg kProjectFiles{"这个工程使用下列文件:\n", "This project uses these files:\n"};
constexpr Msg kUseFiles{"\n\n使用这些文件打开工程吗?", "\n\nOpen the project with these files?"};
constexpr Msg kNotOpened{"工程未打开: ", "Project not opened: "};
constexpr Msg kLoadProject{"加载工程: ", "load Project: "};
constexpr Msg kDataLoadError{"数据文件加载错误, 源文件可能不对!", "Data file load error, Source file may not be right!"};
constexpr Msg kLoadFile{"加载文件:", "Load File:"};
const QString kProjectFilter = QStringLiteral("Project files(*.mpj)");
}  // namespace

// The answer comes from project::isNandProject on the path alone, whatever chip is current.
bool MainWindow::nandProjectFile(const QString& path) const { return project::isNandProject(path.toStdString()); }

// Returns true once a command is handled, even if its dialog was cancelled, and false to leave it
// to the other project handlers. With no active NAND chip, nothing is handled here.
bool MainWindow::nandProjectCommand(int command) {
    if (!nandActive()) return false;
    // The open and save dialogs start in the UserData folder under the user folder.
    const QString folder = QString::fromStdString((userFolder() / "UserData").string());
    switch (command) {
        case int(cmd::OpenProject): {
            const QString path = QFileDialog::getOpenFileName(this, QString(), folder, kProjectFilter);
            if (!path.isEmpty()) openNandProject(path);
            return true;
        }
        // Save with a known path writes there directly; with no path yet it falls through to Save
        // As.
        case int(cmd::SaveProject):
            if (!nandProjectPath_.isEmpty()) {
                saveNandProjectTo(nandProjectPath_);
                return true;
            }
            [[fallthrough]];
        case int(cmd::SaveProjectAs): {
            QString path = QFileDialog::getSaveFileName(this, QString(), folder, kProjectFilter);
            if (path.isEmpty()) return true;
            // The extension check ignores case: "board" becomes "board.mpj", while "BOARD.MPJ" is
            // kept as it is.
            if (!path.endsWith(QStringLiteral(".mpj"), Qt::CaseInsensitive)) path += QStringLiteral(".mpj");
            saveNandProjectTo(path);
            return true;
        }
        default: return false;  // attributes, password and close belong to ordinary projects
    }
}

bool MainWindow::openNandProject(const QString& path) {
    const int lang = core_.language();
    std::string why;
    auto p = project::readNandProject(path.toStdString(), why);
    if (!p) {
        fileFailed(path + QStringLiteral(": ") + QString::fromStdString(why));
        return false;
    }
    // The project's own chip first, when the catalogue has it and another is current.
    if (!view_->hasChip() || view_->chip().nameText() != p->header.chipName) {
        // findByName can return several entries, and the first whose name matches exactly is
        // chosen. If none matches, the current chip stays, and the check below decides.
        for (const catalog::ChipRef& r : core_.catalogue().findByName(p->header.chipName, catalogueMask()))
            if (auto c = core_.catalogue().chip(r); c && c->nameText() == p->header.chipName) {
                WriteResult written;
                core_.chooseChip({r.maker, r.chip}, &written);
                reportApply(true);
                break;
            }
    }
    // Fails if the chip that is now current, chosen above or kept, has no active NAND controller.
    if (!nandActive()) {
        fileFailed(qs(project::txt::NandProject.pick(lang)));
        return false;
    }
    // A project can name any file: the user sees every path before one is
    // read or written.
    QString list;
    for (const std::string& f : nand::optionPaths(p->options)) list += QStringLiteral("\n  ") + QString::fromStdString(f);
    // Declining leaves the chip change made above in place, but applies nothing from the project.
    if (!confirm(qs(kProjectFiles.pick(lang)) + list + qs(kUseFiles.pick(lang)))) {
        logLine(qs(kNotOpened.pick(lang)) + path, Notice::Kind::Note);
        return false;
    }
    // The record-only codes (adapter, algorithm, interface) stay the chip's own.
    nand::NandGeometry g = p->geometry;
    // This is a reference into the controller's own geometry, so its fields must be copied before
    // the assignment below replaces them.
    const nand::NandGeometry& was = nand_->geometry();
    g.serialInterface = was.serialInterface;
    g.adapterCode = was.adapterCode;
    g.algorithmCode = was.algorithmCode;
    g.eccRequirementBits = was.eccRequirementBits;
    // After the merge, the derived geometry values and the adapter codes are computed again from
    // the combined fields.
    nand::recompute(g);
    nand::recomputeAdapterCodes(g);
    nand_->geometry() = g;
    nand_->options() = p->options;
    nand_->recordsReplaced();
    {
        // The serial block is replaced under the settings' serial lock, which every access in
        // these files takes.
        std::lock_guard lock(core_.settings().serialLock());
        core_.settings().config().serial = p->serial;
    }
    // Each buffer receives at most its own size, starting at offset 0. Bytes beyond the project's
    // data keep their old contents.
    auto put = [&](buffers::BufferKind kind, std::span<const uint8_t> bytes) {
        std::span<uint8_t> area = view_->buffers().area(kind);
        std::copy_n(bytes.begin(), std::min(area.size(), bytes.size()), area.begin());
    };
    put(buffers::BufferKind::UserRow, p->uniqueId);
    put(buffers::BufferKind::Data, p->data);
    form_->buffersReplaced();
    // Remembered so that a later Save writes back to this file without asking.
    nandProjectPath_ = path;
    logLine(qs(kLoadProject.pick(lang)) + path);
    const nand::NandOptions& o = nand_->options();
    // In single-file mode the image named in the options is loaded. A failed load is only logged,
    // and the project still counts as opened.
    if (o.singleFileMode) {
        if (o.sourceImagePath.empty()) {
            logLine(qs(nand::ui::txt::PleaseLoad.pick(lang)), Notice::Kind::Note);
        } else {
            logLine(qs(kLoadFile.pick(lang)) + QString::fromStdString(o.sourceImagePath));
            if (!loadNandImage(QString::fromStdString(o.sourceImagePath))) logLine(qs(kDataLoadError.pick(lang)), Notice::Kind::Error);
        }
    }
    rememberFile(path);
    return true;
}

bool MainWindow::saveNandProjectTo(const QString& path) {
    const int lang = core_.language();
    project::NandProject p;
    // The stored name is the file name without its last extension, cut to kNameMax characters. For
    // example, "board.v2.mpj" gives "board.v2".
    p.header.name = QFileInfo(path).completeBaseName().left(int(project::kNameMax)).toStdString();
    p.header.chipName = view_->chip().nameText();
    p.header.created = p.header.modified = project::nowText();
    {
        // The maker and chip pair and the serial block are read together under the serial lock.
        std::lock_guard lock(core_.settings().serialLock());
        const auto& recent = core_.settings().config().recent;
        p.header.maker = recent.selectedMaker;
        p.header.chip = recent.selectedChip;
        p.serial = core_.settings().config().serial;
    }
    p.options = nand_->options();
    p.geometry = nand_->geometry();
    // Copies at most the smaller of the buffer and the project field. Field bytes beyond the
    // buffer keep their default values.
    auto take = [&](buffers::BufferKind kind, std::span<uint8_t> into) {
        std::span<const uint8_t> area = view_->buffers().area(kind);
        std::copy_n(area.begin(), std::min(area.size(), into.size()), into.begin());
    };
    take(buffers::BufferKind::UserRow, p.uniqueId);
    take(buffers::BufferKind::Data, p.data);
    // When writing fails, the project path and the recent files stay unchanged.
    if (const Status st = project::writeNandProject(path.toStdString(), p); !st) {
        fileFailed(QString::fromStdString(st.text()));
        return false;
    }
    nandProjectPath_ = path;
    logLine(qs(project::txt::Saved.pick(lang)) + path);
    rememberFile(path);
    return true;
}

}  // namespace brenvo::app::ui

#else

namespace brenvo::app::ui {
// Without NAND support no file is taken for a NAND project and no project command is handled here.
bool MainWindow::nandProjectFile(const QString&) const { return false; }
bool MainWindow::nandProjectCommand(int) { return false; }
bool MainWindow::openNandProject(const QString&) { return false; }
bool MainWindow::saveNandProjectTo(const QString&) { return false; }
}  // namespace brenvo::app::ui

#endif
