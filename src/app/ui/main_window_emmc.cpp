// The device analysis of an eMMC (command 8924): the registers read, the
// report in the log, and the register view with the device's layout.
#include <filesystem>

#include "app/operation_setup.h"
#include "app/ui/main_window.h"
#include "app/ui/window_reporter.h"
#include "catalog/emmc_traits.h"
#include "common/paths.h"
#include "emmc/fileset.h"
#include "emmc/report.h"
#include "emmc/run_sink.h"
#include "emmc/ui/register_dialog.h"
#include "engine/emmc_body.h"
#include "engine/texts.h"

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
    if (!catalog::emmcTraitsOf(view_->chip()).device) {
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

}  // namespace brenvo::app::ui
