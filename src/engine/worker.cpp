#include "engine/worker.h"

#include "engine/run_context.h"

namespace brenvo::engine {

OperationResult runOperation(const OperationSetup& setup, OperationLog& log, OperationView& view, RunFlags& flags) {
    RunContext c(setup, log, view, flags);
    c.fail(txt::NotYetForChip);
    c.result.op = setup.op;
    c.result.message = c.message;
    view.status(c.message, true);
    view.finished(c.result);
    return c.result;
}

OperationRunner::~OperationRunner() { wait(); }

bool OperationRunner::start(OperationSetup setup, OperationView& view) {
    if (running()) return false;
    wait();
    busy_ = true;
    log_.clear();
    flags_.cancel = false;
    flags_.error = false;
    thread_ = std::thread([this, s = std::move(setup), &view]() {
        result_ = runOperation(s, log_, view, flags_);
        busy_ = false;
    });
    return true;
}

void OperationRunner::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace brenvo::engine
