/*
 * Runs eMMC operations through the generic operation worker and analyses a device outside it.
 * runEmmcOperation puts the job in a thread-local pointer for the length of runOperation.
 * emmcHandled, emmcRefusal and emmcBody find the job only through that pointer, so they act only
 * on that thread inside that call. emmcBody hands the link to emmc::run through ContextSink, which
 * forwards lines, progress, speed, questions and STOP to the OperationContext. analyseEmmc
 * downloads the algorithm, begins a transaction, analyses an SD card or an eMMC, ends the
 * transaction and requests the pin algorithm.
 */
#include "engine/emmc_body.h"

#include "catalog/emmc_traits.h"
#include "emmc/runs.h"
#include "emmc/sd_card.h"
#include "engine/operation.h"
#include "engine/operation_context.h"
#include "engine/worker.h"
#include "link/algo_download.h"
#include "link/begin_block.h"
#include "link/transaction.h"

namespace brenvo::engine {

namespace {

// The job of the run on this thread, set for the length of runEmmcOperation.
thread_local EmmcJob* tCurrentJob = nullptr;

// The run's log, bar, speed and STOP as the eMMC run sees them.
class ContextSink : public emmc::RunSink {
public:
    // `yes` is the answer used when no current job has an ask callback.
    ContextSink(OperationContext& c, bool yes) : c_(c), yes_(yes) {}
    void line(const std::string& text, link::Colour colour) override { c_.line(text, colour); }
    void status(const std::string& text) override { c_.status(text); }
    void progress(uint64_t done, uint64_t total) override {
        c_.view.progress(done, total);
        // The percent text comes from the same done and total as the bar.
        c_.view.percent(formatPercent(done, total));
    }
    void speed(const std::string& text) override { c_.view.speed(text); }
    // STOP is seen only when the run polls this, through the context's cancel flag.
    bool stopRequested() override { return c_.flags.cancel; }
    int language() const override { return c_.lang; }
    // The questions of a run are answered before it starts (four workers
    // cannot each stop for a dialog).
    bool ask(const std::string& question) override {
        c_.line(question, link::Colour::Magenta);
        // The job is looked up at call time, so a question asked off the running thread falls back
        // to yes_.
        if (tCurrentJob && tCurrentJob->ask) return tCurrentJob->ask(question);
        return yes_;
    }

private:
    OperationContext& c_;
    bool yes_;
};

// Only these five codes map; any other gives nullopt, which makes emmcHandled false, emmcRefusal
// empty and emmcBody fail with NotYetForChip.
std::optional<emmc::Operation> operationOf(OperationCode op) {
    switch (op) {
        case OperationCode::Read: return emmc::Operation::Read;
        case OperationCode::Program: return emmc::Operation::Program;
        case OperationCode::Verify: return emmc::Operation::Verify;
        case OperationCode::Erase: return emmc::Operation::Erase;
        case OperationCode::BlankCheck: return emmc::Operation::BlankCheck;
        default: return std::nullopt;
    }
}

}  // namespace

OperationResult runEmmcOperation(const OperationSetup& setup, EmmcJob& job, OperationLog& log, OperationView& view,
                                 RunFlags& flags) {
    // The previous pointer is restored afterwards, so a nested call on the same thread gives the
    // outer job back.
    EmmcJob* before = tCurrentJob;
    tCurrentJob = &job;
    // Cleared first so that a run which reads no registers leaves none behind from an earlier run.
    job.registers.reset();
    OperationResult r = runOperation(setup, log, view, flags);
    tCurrentJob = before;
    return r;
}

EmmcAnalysis analyseEmmc(const OperationSetup& setup, emmc::RunSink& sink, link::Reporter& rep,
                         const std::function<Status(emmc::Session&)>& action) {
    EmmcAnalysis out;
    const int lang = setup.options.language();
    // Without a link or an algorithm nothing is sent; a specific algorithm error is preferred to
    // the generic not-supported text.
    if (!setup.programmer.link) {
        out.status = Status::failure(txt::Unavailable.pick(lang));
        return out;
    }
    if (!setup.algorithm) {
        out.status = Status::failure(setup.algorithmError.empty() ? link::kNotSupportedYet.pick(lang) : setup.algorithmError);
        return out;
    }
    link::Link& lk = *setup.programmer.link;
    if (!link::downloadAlgorithm(lk, setup.algorithm->image, rep)) {
        out.status = Status::failure(link::kDownloadAlgoError.pick(lang));
        return out;
    }
    // A build failure skips the transaction but still reaches the pin-algorithm request at the
    // end.
    auto built = link::buildBeginBlock(setup.chip, setup.run);
    if (!built.ok()) {
        out.status = Status::failure(built.error);
    } else {
        link::BeginRequest begin;
        begin.block = built.block;
        out.status = link::beginTransaction(lk, begin, rep);
        // Only an SD card gets the connection hint; a failed eMMC begin is carried by the status
        // alone.
        if (!out.status && catalog::emmcTraitsOf(setup.chip).sdCard) {
            sink.line(out.status.text(), link::Colour::Red);
            sink.line("", link::Colour::Black);
            sink.line(lang == 0 ? "      请检查 SD 卡连接 !" : "      Check SD_CARD Connection !", link::Colour::Red);
        } else if (out.status && catalog::emmcTraitsOf(setup.chip).sdCard) {
            out.sdCard = true;
            // The SD session is made with clock 0 and false; the eMMC one below takes the default
            // options' clock and supply.
            emmc::Session session(lk, sink, 0, false);
            const emmc::SdAnalysis a = emmc::analyseSd(lk, session, sink, emmc::Timeouts{});
            out.status = a.status;
            out.registers = a.registers;
            out.cardType = a.cardType;
            // A failed end transaction is folded into the status through keepFirst.
            if (!lk.endTransaction()) out.status.keepFirst(Status::failure(txt::Unavailable.pick(lang)));
        } else if (out.status) {
            sink.line("      ***************************************", link::Colour::Black);
            sink.line("      * Clock Frequence is 8.000 MHZ   *", link::Colour::Black);
            sink.line("      ***************************************", link::Colour::Black);
            const emmc::Options defaults = emmc::defaultOptions(false);
            emmc::Session session(lk, sink, defaults.clock, defaults.supply == 1);
            out.status = session.initialise();
            // The action runs only when initialisation succeeded.
            if (out.status && action) out.status = action(session);
            // Registers are copied whenever the CSD was read, even if the status is a failure, so
            // partial results reach the caller.
            if (session.registers().csd) {
                out.registers = session.registers();
                out.groups = session.groups();
            }
            // The device must not stay powered, whatever happened.
            if (!lk.endTransaction()) out.status.keepFirst(Status::failure(txt::Unavailable.pick(lang)));
        }
    }
    // Reached on every path past a successful download, including a failed begin.
    if (!link::requestPinAlgorithm(lk, rep)) out.status.keepFirst(Status::failure(link::kDownloadDefaultAlgoError.pick(lang)));
    return out;
}

bool emmcHandled(const OperationSetup& s) { return tCurrentJob && tCurrentJob->config && operationOf(s.op); }

std::string emmcRefusal(const OperationSetup& s, int language) {
    const auto op = operationOf(s.op);
    if (!op || !tCurrentJob || !tCurrentJob->config) return {};
    return emmc::preRunCheck(*op, *tCurrentJob->config, language);
}

Status emmcBody(OperationContext& c) {
    const auto op = operationOf(c.setup.op);
    // Reached without a job or config it reports the chip as not handled.
    if (!op || !tCurrentJob || !tCurrentJob->config) return c.fail(txt::NotYetForChip);
    const emmc::RunConfig& cfg = *tCurrentJob->config;
    ContextSink sink(c, cfg.yesToQuestions);
    // Marked running and stoppable before the run, so STOP can reach stopRequested.
    c.flags.running = true;
    c.view.stoppable(true);
    const emmc::RunResult r = emmc::run(*op, *c.link, sink, cfg);
    // The checksum is taken even from a failed run.
    c.checksum = r.checksum;
    if (r.registersRead) tCurrentJob->registers = r.registers;
    // A stop wins over the run's own status.
    if (r.stopped) return c.fail(c.t(emmc::stoppedText()));
    return r.status;
}

}  // namespace brenvo::engine
