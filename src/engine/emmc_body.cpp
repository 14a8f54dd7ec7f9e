#include "engine/emmc_body.h"

#include "emmc/runs.h"
#include "engine/operation_context.h"

namespace brenvo::engine {

namespace {

// The run's log, bar, speed and STOP as the eMMC run sees them.
class ContextSink : public emmc::RunSink {
public:
    explicit ContextSink(OperationContext& c) : c_(c) {}
    void line(const std::string& text, link::Colour colour) override { c_.line(text, colour); }
    void status(const std::string& text) override { c_.status(text); }
    void progress(uint64_t done, uint64_t total) override { c_.view.progress(done, total); }
    void speed(const std::string& text) override { c_.view.speed(text); }
    bool stopRequested() override { return c_.flags.cancel; }
    int language() const override { return c_.lang; }
    bool ask(const std::string& question) override { return c_.view.askYesNo(question); }

private:
    OperationContext& c_;
};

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

bool emmcHandled(const OperationSetup& s) { return s.emmc && operationOf(s.op); }

std::string emmcRefusal(const OperationSetup& s, int language) {
    const auto op = operationOf(s.op);
    if (!op || !s.emmc) return {};
    return emmc::preRunCheck(*op, *s.emmc, language);
}

Status emmcBody(OperationContext& c) {
    const auto op = operationOf(c.setup.op);
    if (!op || !c.setup.emmc) return c.fail(txt::NotYetForChip);
    ContextSink sink(c);
    c.flags.running = true;
    c.view.stoppable(true);
    const emmc::RunResult r = emmc::run(*op, *c.link, sink, *c.setup.emmc);
    c.checksum = r.checksum;
    if (r.registersRead) c.result.emmcRegisters = r.registers;
    if (r.stopped) return c.fail(c.t(emmc::stoppedText()));
    return r.status;
}

}  // namespace brenvo::engine
