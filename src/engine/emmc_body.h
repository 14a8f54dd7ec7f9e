#pragma once
// eMMC runs through the operation worker: the prologue and epilogue are the
// usual ones, the body is the eMMC subsystem's run over this programmer's
// link. The run's options and file set come with the job; a worker started
// without one refuses an eMMC as a chip it cannot handle.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/status.h"
#include "emmc/registers.h"
#include "link/reporter.h"
#include "engine/op_log.h"
#include "engine/op_view.h"
#include "engine/setup.h"

namespace brenvo::emmc {
struct RunConfig;
class RunSink;
class Session;
}

namespace brenvo::engine {

struct OperationContext;

struct EmmcJob {
    std::shared_ptr<const emmc::RunConfig> config;
    // Out: the registers as the run's last initialisation read them.
    std::optional<emmc::Registers> registers;
    // Puts a question of the run to the user and waits for the answer; when
    // unset, the config's answer given before the run holds.
    std::function<bool(const std::string&)> ask;
};

// runOperation for an eMMC, on the calling thread: each worker thread has
// its own job, so runs on four programmers never share device state.
OperationResult runEmmcOperation(const OperationSetup& setup, EmmcJob& job, OperationLog& log, OperationView& view,
                                 RunFlags& flags);

// The device analysis: the algorithm, the begin transaction, initialisation
// and the three registers, then the end transaction and the pin algorithm.
// Runs on the calling thread; the lines go to `sink`.
struct EmmcAnalysis {
    Status status;
    std::optional<emmc::Registers> registers;
    emmc::GroupSizes groups;
    // An SD card: its analysis printed the SD report (or, for a MultiMediaCard, the eMMC one) itself.
    bool sdCard = false;
    unsigned cardType = 0;
};
// `action`, when given, runs on the initialised device before the end
// transaction (the settings commands: partitions, write protection, RPMB,
// passwords); its failure is the analysis's failure.
EmmcAnalysis analyseEmmc(const OperationSetup& setup, emmc::RunSink& sink, link::Reporter& rep,
                         const std::function<Status(emmc::Session&)>& action = {});

// Inside the worker.
bool emmcHandled(const OperationSetup& s);
// Why the run may not start (missing files, parts out of order ...), checked
// before the device is touched; empty when it may.
std::string emmcRefusal(const OperationSetup& s, int language);
Status emmcBody(OperationContext& c);

}  // namespace brenvo::engine
