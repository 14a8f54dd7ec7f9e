#pragma once
// The worker of one operation: the common prologue (model check, algorithm,
// begin transaction, IO mode, calibration), the body of the operation, and
// the epilogue that always ends the transaction and gives the buttons back.
#include <memory>
#include <thread>

#include "engine/op_log.h"
#include "engine/op_view.h"
#include "engine/setup.h"

namespace brenvo::engine {

// Runs the operation on the calling thread. Never throws; the result says
// how it ended and `view.finished` has been called with it.
OperationResult runOperation(const OperationSetup& setup, OperationLog& log, OperationView& view, RunFlags& flags);

// One worker thread per dialog (or per programmer in multi-programming).
class OperationRunner {
public:
    OperationRunner() = default;
    ~OperationRunner();
    OperationRunner(const OperationRunner&) = delete;
    OperationRunner& operator=(const OperationRunner&) = delete;

    // Starts the worker; false while the previous one still runs. The view
    // must outlive the run.
    bool start(OperationSetup setup, OperationView& view);
    // STOP: honoured between packets of a streamed phase.
    void requestStop() { flags_.cancel = true; }
    bool running() const { return flags_.running || busy_; }
    // Waits for the worker to end (never call it from a view callback).
    void wait();
    OperationLog& log() { return log_; }
    const RunFlags& flags() const { return flags_; }
    const OperationResult& result() const { return result_; }

private:
    OperationLog log_;
    RunFlags flags_;
    OperationResult result_;
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

}  // namespace brenvo::engine
