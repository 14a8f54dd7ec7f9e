// The device analysis of an eMMC or SD card (command 8924): the registers
// read, the report in the log, and for an eMMC the register view with the
// device's layout. eMMC projects opened from the window.
#include <QFileDialog>
#include <filesystem>
#include <mutex>

#include "app/operation_setup.h"
#include "app/ui/main_window.h"
#include "app/command_routes.h"
#include "app/ui/form_view.h"
#include "app/ui/window_reporter.h"
#include "catalog/emmc_traits.h"
#include "common/paths.h"
#include "emmc/fileset.h"
#include "emmc/report.h"
#include "emmc/run_sink.h"
#include "emmc/ui/options_page.h"
#include "emmc/ui/register_dialog.h"
#include "engine/emmc_body.h"
#include "engine/texts.h"
#include "project/emmc_project.h"
#include "project/texts.h"

namespace brenvo::app::ui {

namespace {
// The analysis' lines into the main view's log.
class LogSink : public emmc::RunSink {
public:
    LogSink(WindowReporter& rep, int language) : rep_(rep), language_(language) {}
    void line(const std::string& text, link::Colour colour) override { rep_.log(text, colour); }
    void status(const std::string& text) override { rep_.status(text); }
    void progress(uint64_t, uint64_t) override {}
    void speed(const std::string&) override {}
    bool stopRequested() override { return false; }
    int language() const override { return language_; }

private:
    WindowReporter& rep_;
    int language_;
};
}  // namespace

void MainWindow::analyseDevice() {
    if (!view_->hasChip()) return;
    const int lang = core_.language();
    if (!catalog::emmcTraitsOf(view_->chip()).family()) {
        warn(engine::txt::NotYetForChip.pick(lang));
        return;
    }
    const std::shared_ptr<link::Link> link = core_.programmers().link(0);
    WindowReporter reporter(*this, false);
    reporter.language = lang;
    if (!link) {
        warn(engine::txt::Unavailable.pick(lang));
        return;
    }
    const link::ProgrammerSlot slot = core_.programmers().slot(0);
    engine::RememberedAreas remembered;
    remembered.resetForChip(view_->chip());
    const auto boxes = engine::areaBoxes(view_->chip(), engine::OperationCode::Read, remembered, false, false, 1);
    const auto setup = makeSetup(*view_, engine::OperationCode::Read, boxes,
                                 {link, slot.info, link::modelInfo(slot.info.model).name}, core_.programFolder(),
                                 core_.projectOpen());
    LogSink sink(reporter, lang);
    core_.programmers().operationStarted();
    const engine::EmmcAnalysis found = engine::analyseEmmc(setup, sink, reporter);
    programmersSettled();
    if (!found.status || !found.registers) {
        reporter.log(found.status.text(), link::Colour::Red);
        warn(found.status.text());
        return;
    }
    // An SD card's analysis has printed its report as it went.
    if (found.sdCard) return;
    emmc::DeviceFacts facts;
    facts.groups = found.groups;
    for (const auto& l : emmc::emmcReport(*found.registers, facts, lang)) reporter.log(l.text, l.colour);
    // Which areas the file set already holds.
    const emmc::FileSet set = view_->emmcRunFiles();
    std::array<bool, emmc::kAreaCount> held{};
    std::error_code ec;
    for (emmc::Area a : emmc::kAreas) held[size_t(a)] = std::filesystem::exists(set.path(a), ec);
    emmc::ui::RegisterDialog dialog(*found.registers, held, this);
    dialog.exec();
}

namespace {
constexpr Msg kLoadProject{"加载工程: ", "load Project: "};
QString qs(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// Project > Open with an eMMC or SD card selected: the project file is
// looked for in the data folder.
bool MainWindow::emmcProjectCommand(int command) {
    if (command != int(cmd::OpenProject) || !view_->hasChip() || !catalog::emmcTraitsOf(view_->chip()).family())
        return false;
    const QString folder = QString::fromStdString(view_->emmcRunFiles().folder.string());
    const QString path = QFileDialog::getOpenFileName(this, QString(), folder, QStringLiteral("Project files(*.mpj)"));
    if (!path.isEmpty()) openProjectFrom(path);
    return true;
}

bool MainWindow::openEmmcProject(const QString& path) {
    const int lang = core_.language();
    std::string why;
    auto p = project::readEmmcProject(path.toStdString(), why);
    if (!p) {
        fileFailed(path + QStringLiteral(": ") + QString::fromStdString(why));
        return false;
    }
    // The project's own chip first, when the catalogue has it and another is current.
    if (!view_->hasChip() || view_->chip().nameText() != p->header.chipName) {
        for (const catalog::ChipRef& r : core_.catalogue().findByName(p->header.chipName, catalogueMask()))
            if (auto c = core_.catalogue().chip(r); c && c->nameText() == p->header.chipName) {
                WriteResult written;
                core_.chooseChip({r.maker, r.chip}, &written);
                reportApply(true);
                break;
            }
    }
    if (!view_->hasChip() || !catalog::emmcTraitsOf(view_->chip()).family()) {
        fileFailed(qs(project::txt::EmmcProject.pick(lang)));
        return false;
    }
    // The options and names travel with the project; the folder it lies in
    // is the data folder from now on.
    view_->emmcOptions() = p->options;
    view_->emmcFiles() = p->files;
    core_.settings().other().emmcDataFolder = p->files.folder.string();
    {
        std::lock_guard lock(core_.settings().serialLock());
        core_.settings().config().serial = p->serial;
    }
    // The registers into their buffers: EXT_CSD the code buffer, CID and CSD the data buffer.
    auto put = [&](buffers::BufferKind kind, size_t at, std::span<const uint8_t> bytes) {
        std::span<uint8_t> area = view_->buffers().area(kind);
        if (area.size() > at) std::copy_n(bytes.begin(), std::min(area.size() - at, bytes.size()), area.begin() + long(at));
    };
    put(buffers::BufferKind::Code, 0, p->registers.ext);
    if (p->registers.cid) put(buffers::BufferKind::Data, 0, *p->registers.cid);
    if (p->registers.csd) put(buffers::BufferKind::Data, 16, *p->registers.csd);
    form_->buffersReplaced();
    if (auto* page = qobject_cast<emmc::ui::OptionsPage*>(form_->emmcOptionsPage())) page->refresh();
    logLine(qs(kLoadProject.pick(lang)) + path);
    return true;
}

}  // namespace brenvo::app::ui
