#include "engine/worker.h"

#include "common/le.h"
#include "engine/check_texts.h"
#include "engine/chip_id.h"
#include "catalog/emmc_traits.h"
#include "engine/emmc_body.h"
#include "engine/config_routines.h"
#include "engine/pin_check.h"
#include "engine/ic_test_routine.h"
#include "engine/logic_routines.h"
#include "engine/routines.h"
#include "engine/run_gate.h"
#include "engine/serial_step.h"
#include "link/algo_download.h"
#include "link/algo_image.h"
#include "link/transaction.h"

namespace brenvo::engine {

using link::Colour;
namespace r = routine;

namespace {

constexpr uint8_t kFastLink = 3;      // the programmer's USB link speed value for SuperSpeed
constexpr uint32_t kConfigSize = 256;
constexpr uint8_t kTestPassed = 16, kTestFailed = 32;
constexpr size_t kTestReply = 64;
constexpr uint32_t kTestProgressTotal = 100;
constexpr uint32_t kMinTestPulseMs = 10;  // a tiny RAM would otherwise ask for a 0 ms timer

// Operations whose engines live elsewhere (NAND, eMMC) are refused here, and
// fuse maps whose rows we do not know.
bool handledHere(const OperationSetup& s) {
    if (s.op == OperationCode::Test) return true;
    const auto traits = catalog::traitsOf(s.chip);
    if (catalog::emmcTraitsOf(s.chip).family()) return emmcHandled(s);
    if (traits.ownImageFiles || s.op == OperationCode::BadBlockCheck) return bool(s.ownRun);
    if (!traits.programmableLogic) return true;
    return catalog::logicMapComplete(s.chip);
}

// --- The prologue ------------------------------------------------------------------------

Status modelCheck(OperationContext& c) {
    const uint32_t M = c.chip.models;
    const uint32_t D = c.setup.programmer.info.catalogueMask;
    if (M == 0 || (D & (M << 24)) == D) return Status::ok();
    const std::string text = c.setup.programmer.modelName + " " + c.t(txt::DontSupport);
    c.status(text);
    c.red(text);
    return c.fail(text);
}

void linkSpeedNote(OperationContext& c) {
    if (!c.traits.ownImageFiles || c.setup.programmer.info.linkSpeed == kFastLink) return;
    c.line(txt::Note);
    c.line(txt::Usb2, Colour::Magenta);
}

// The adapter in the socket, when the chip's family has adapters that say
// what they are; a wrong one ends the run before anything is powered.
Status identifyAdapter(OperationContext& c) {
    c.adapterCode = 0;
    const int found = engine::identifyAdapter(*c.link, c.rep, c.chip);
    if (found == kAdapterUnusable) {
        c.status(txt::AdapterWrong);
        return c.fail(txt::AdapterWrong).keepFirst(c.endTransaction());
    }
    c.adapterCode = found;
    return Status::ok();
}

// The contact check, repeated while the user asks to retry one or two bad
// contacts; more, or nobody to ask, fails the run.
Status socketPinCheck(OperationContext& c) {
    c.pins.shieldedSocket = false;
    if (c.setup.icsp || !c.opts.pinDetect) return Status::ok();
    const bool ask = c.view.asksAboutPins();
    for (;;) {
        c.view.pinReport(PinReport{});
        const int bad = checkPins(*c.link, c.rep, c.chip, c.adapterCode, c.pins);
        c.view.pinReport(c.pins.report);
        if (bad == 0) {
            c.line(txt::PinPassed);
            return Status::ok();
        }
        if (bad < 0) {
            c.status(txt::PinError);
            return c.fail(txt::PinError);
        }
        if (bad <= 2 && ask) {
            c.line(txt::BadPinsAsk, Colour::Magenta);
            c.line(txt::MindDirection, Colour::Magenta);
            c.view.beep(false);
            const PinChoice choice = c.view.askAboutPins(c.pins.report);
            if (choice == PinChoice::Retry) continue;
            if (choice == PinChoice::Ignore) return Status::ok();
        }
        c.red(txt::BadConnection);
        c.status(txt::PinError);
        return c.fail(txt::PinError);
    }
}

Status downloadAlgorithm(OperationContext& c) {
    if (c.setup.algorithmMissing || (!c.setup.algorithm && c.setup.algorithmError.empty())) {
        c.status(link::kNotSupportedYet);
        c.red(link::kNotSupportedYet);
        return c.fail(link::kNotSupportedYet);
    }
    if (!c.setup.algorithm) {
        c.red(c.setup.algorithmError);
        return c.fail(c.setup.algorithmError);
    }
    // The link has logged the detail; the run's result names the step.
    if (!link::downloadAlgorithm(*c.link, c.setup.algorithm->image, c.rep)) {
        c.status(link::kDownloadAlgoError);
        return c.fail(link::kDownloadAlgoError);
    }
    return Status::ok();
}

Status beginTransaction(OperationContext& c) {
    c.status(txt::SetIcPower);
    auto built = link::buildBeginBlock(c.chip, c.setup.run);
    if (!built.ok()) {
        c.red(built.error);
        return c.fail(built.error);
    }
    c.begin.block = built.block;
    c.begin.nandGeometry = c.setup.beginFirst;
    // The link has logged why it failed; its status carries the same text.
    Status st = link::beginTransaction(*c.link, c.begin, c.rep);
    if (st) return st;
    c.empty();
    return st.keepFirst(c.endTransaction());
}

// The ID the chip reports against the catalogue's, then the DataFlash page
// mode against the entry's.
Status checkId(OperationContext& c) {
    if (c.chip.idBytes().empty()) {
        c.line(txt::NoIdBytes, Colour::Magenta);
        return Status::ok();
    }
    c.status(txt::CheckIdStatus);
    const IdCheck id = checkChipId(*c.link, c.rep, c.chip);
    if (!id.matched) return c.fail(txt::CheckIdError).keepFirst(c.endTransaction());
    if (id.binaryPages) {
        const std::string refusal = pageSizeModeRefusal(c.setup.op, c.chip, *id.binaryPages, c.lang);
        if (!refusal.empty()) {
            c.red(refusal);
            return c.fail(refusal).keepFirst(c.endTransaction());
        }
    }
    return Status::ok();
}

Status beginOperation(OperationContext& c) {
    if (Status st = modelCheck(c); !st) return st;
    linkSpeedNote(c);
    if (Status st = Status::sequence([&] { return identifyAdapter(c); }, [&] { return socketPinCheck(c); },
                                     [&] { return downloadAlgorithm(c); }, [&] { return beginTransaction(c); });
        !st)
        return st;
    if (c.setup.ioMode.registerValue != 0) {
        if (Status st = r::switchIoMode(c, c.setup.ioMode.row, c.setup.ioMode.registerValue); !st) {
            c.red(txt::IoModeError);
            c.empty();
            return st.keepFirst(c.endTransaction());
        }
    }
    // Programmable logic checks its ID in its own routines.
    if (c.opts.checkId && !c.traits.emmcSd && !c.traits.programmableLogic) {
        if (Status st = checkId(c); !st) return st;
        if (!link::guardedBegin(*c.link, c.chip, c.begin, c.rep)) {
            c.red(txt::Unavailable);
            return c.fail(txt::Unavailable);
        }
    }
    if (c.opts.calibrationFirst) return r::readCalibration(c);
    return Status::ok();
}

// End, then begin again: some families need a fresh transaction between phases.
Status restartTransaction(OperationContext& c) {
    if (c.traits.restartKeepsIoMode && c.setup.ioMode.registerValue != 0) return Status::ok();
    if (Status st = c.endTransaction(); !st) return st;
    if (link::beginTransaction(*c.link, c.begin, c.rep)) return Status::ok();
    return c.fail(txt::Unavailable);
}

bool isMcu(const OperationContext& c) { return c.traits.mcu; }

// A microcontroller needs a fresh transaction before it verifies what it
// has just been through; other chips carry on.
Status restartIfMcu(OperationContext& c) { return isMcu(c) ? restartTransaction(c) : Status::ok(); }

// --- The bodies --------------------------------------------------------------------------

// Each body runs its areas' steps in order and stops at the first failure.
Status readBody(OperationContext& c) {
    const auto& o = c.opts;
    const bool verify = o.verifyAfter;
    auto step = [&](bool wanted, Status (*routine)(OperationContext&)) {
        return wanted ? routine(c) : Status::ok();
    };
    return Status::sequence(
        [&] { return step(o.areaCode, r::readCode); }, [&] { return step(o.areaCode && verify, restartIfMcu); },
        [&] { return step(o.areaCode && verify, r::verifyCode); }, [&] { return step(o.areaData, r::readData); },
        [&] { return step(o.areaData && verify, restartIfMcu); },
        [&] { return step(o.areaData && verify, r::verifyData); }, [&] { return step(o.areaThird, r::readThird); },
        [&] { return step(o.areaThird && verify, r::verifyThird); },
        [&] { return step(o.areaUserId, r::readUserId); },
        [&] { return step(o.areaConfig, r::readConfig); }, [&] { return step(o.areaConfig && verify, r::verifyConfig); },
        [&] { return step(o.areaLock, r::readLock); });
}

Status programBody(OperationContext& c) {
    const auto& o = c.opts;
    auto step = [&](bool wanted, Status (*routine)(OperationContext&)) {
        return wanted ? routine(c) : Status::ok();
    };
    if (c.traits.calibrationProgramming) {
        if (Status st = r::setupCalibration(c); !st) {
            c.red(txt::CalibrationSetError);
            return st;
        }
    }
    if (o.autoSerial) {
        if (Status st = drawSerial(c); !st) return st;
    }
    if (Status st = step(o.eraseBefore, r::chipErase); !st) return st;
    c.flags.running = true;
    c.view.stoppable(true);
    const bool blank = o.blankCheckBefore;
    return Status::sequence(
        [&] { return step(blank && o.areaCode, r::blankCode); },
        [&] { return step(blank && o.areaCode, restartIfMcu); },
        [&] { return step(blank && o.areaData, r::blankData); },
        [&] { return step(blank && o.areaData, restartIfMcu); },
        [&] { return step(o.unprotectBefore, r::removeProtection); }, [&] { return step(o.areaCode, r::programCode); },
        [&] { return step(o.areaCode && o.verifyAfter, restartTransaction); },
        [&] { return step(o.areaCode && o.verifyAfter, r::verifyCode); },
        [&] { return step(o.areaData, r::programData); },
        [&] { return step(o.areaData && o.verifyAfter, restartIfMcu); },
        [&] { return step(o.areaData && o.verifyAfter, r::verifyData); },
        [&] { return step(o.areaThird, r::programThird); },
        [&] { return step(o.areaThird && o.verifyAfter, r::verifyThird); },
        [&] { return step(o.areaUserId, r::programUserId); },
        [&] { return step(o.areaUserId && o.verifyAfter, r::verifyUserId); },
        [&] { return step(o.areaConfig, r::programConfig); }, [&] { return step(o.areaLock, r::programLock); });
}

Status verifyBody(OperationContext& c) {
    const auto& o = c.opts;
    auto step = [&](bool wanted, Status (*routine)(OperationContext&)) {
        return wanted ? routine(c) : Status::ok();
    };
    return Status::sequence(
        [&] { return step(o.areaCode, r::verifyCode); }, [&] { return step(o.areaData, r::verifyData); },
        [&] { return step(o.areaThird, r::verifyThird); }, [&] { return step(o.areaUserId, r::verifyUserId); },
        [&] { return step(o.areaConfig, r::verifyConfig); }, [&] { return step(o.areaLock, r::verifyLock); });
}

Status blankBody(OperationContext& c) {
    if (Status st = r::blankCode(c); !st) return st;
    if (c.opts.areaData) return r::blankData(c);
    return Status::ok();
}

// The memory test of static RAM chips: the programmer runs it and answers
// with progress replies until it passes or fails.
std::string testErrorText(OperationContext& c, std::span<const uint8_t> reply) {
    const uint32_t v = le::get32(reply, 8);
    auto fill = [&](const Msg& m, bool hex) {
        std::string s = c.t(m);
        const std::string key = hex ? "%.8X" : "%.2d";
        auto at = s.find(key);
        if (at != std::string::npos) s.replace(at, key.size(), hex ? fmt::format("{:08X}", v) : fmt::format("{:02d}", v));
        return s;
    };
    switch (reply[1]) {
        case 1: return c.t(txt::DataBusError);
        case 2: return fill(txt::AddrOpen, false);
        case 3: return fill(txt::AddrShort, false);
        case 4: return fill(txt::UnitError, true);
        case 5: return fill(txt::IncreaseError, true);
        default: return c.t(txt::TestFailed);
    }
}

Status testBody(OperationContext& c) {
    c.status(txt::TestRunning);
    std::array<uint8_t, 18> p{};
    p[0] = link::cmd::MemoryTest;
    le::put16(p, 2, 4);
    p[8] = c.opts.areaData, p[9] = c.opts.areaConfig, p[10] = c.opts.areaUserId, p[11] = c.opts.areaLock;
    c.view.progress(0, kTestProgressTotal);
    const uint32_t interval = std::max<uint32_t>(kMinTestPulseMs, uint32_t(uint64_t(c.chip.codeSize) * 20 / 65536));
    c.view.pulse(true, interval);
    const Millis before = c.link->timeouts().reply;
    c.link->setReadTimeout(c.setup.timeouts.memoryTest);
    Status result;
    if (!c.link->sendCommand(p)) {
        result = c.fail(txt::Unavailable);
    } else {
        std::array<uint8_t, kTestReply> reply{};
        for (;;) {
            if (c.link->readReply(reply) < 2) {
                result = c.fail(txt::Unavailable);
                break;
            }
            if (reply[0] == kTestPassed) {
                c.view.progress(kTestProgressTotal, kTestProgressTotal);
                c.line(txt::TestNormal);
                c.doneText = c.t(txt::TestNormal);
                break;
            }
            if (reply[0] == kTestFailed) {
                const std::string text = testErrorText(c, reply);
                c.red(text);
                result = c.fail(text);
                break;
            }
        }
    }
    c.link->setReadTimeout(before);
    c.view.pulse(false, 0);
    return result;
}

Status runBody(OperationContext& c) {
    if (c.setup.ownRun) return c.setup.ownRun(c);
    if (c.traits.programmableLogic && c.setup.op != OperationCode::Test) return logic::runBody(c);
    // A 74/4000-series part is tested with its vectors, not with the RAM test.
    if (c.traits.logicIc && c.setup.op == OperationCode::Test) return icTestBody(c);
    if (catalog::emmcTraitsOf(c.chip).family()) return emmcBody(c);
    switch (c.setup.op) {
        case OperationCode::Read: return readBody(c);
        case OperationCode::Program: return programBody(c);
        case OperationCode::Verify: return verifyBody(c);
        case OperationCode::BlankCheck: return blankBody(c);
        case OperationCode::Erase: return r::chipErase(c);
        case OperationCode::Test: return testBody(c);
        default: return c.fail(txt::NotYetForChip);
    }
}

// --- The epilogue ------------------------------------------------------------------------

// Closes the chip operation and puts the programmer back on its pin
// algorithm after a run whose prologue started. Either failing fails the
// run: the programmer may still power the chip.
Status closeOperation(OperationContext& c) {
    Status st = c.endTransaction();
    if (!link::requestPinAlgorithm(*c.link, c.rep)) {
        c.red(link::kDownloadDefaultAlgoError);
        st.keepFirst(c.fail(link::kDownloadDefaultAlgoError));
    }
    return st;
}

// The result lines, the status bar and the sound of a run that ended with `st`.
void finishOperation(OperationContext& c, const Status& st) {
    const auto op = c.setup.op;
    c.view.progress(0, 0);
    if (op == OperationCode::Program && c.opts.autoSerial) finishSerial(c, !st);
    std::string resultText;
    if (c.traits.programmableLogic && op == OperationCode::Program) {
        resultText = logic::programResult(c, st);
    } else if (!st) {
        resultText = st.text().empty() ? c.t(txt::DefaultError) : st.text();
        if (op == OperationCode::Program) {
            c.red(txt::ProgrammingFailed);
            c.empty();
        }
        c.view.beep(false);
    } else {
        switch (op) {
            case OperationCode::Read:
                if (!c.traits.programmableLogic && !c.setup.ownRun) c.line(fmt::format("{}  0x{:08X}", c.t(txt::CheckSum), c.checksum));
                resultText = c.t(c.opts.verifyAfter ? txt::ReadVerifyOk : txt::ReadOk);
                c.line(resultText);
                break;
            case OperationCode::Program:
                if (!c.setup.ownRun) c.line(fmt::format("{}  0x{:08X}", c.t(txt::CheckSum32), c.checksum));
                resultText = c.t(txt::ProgramOk);
                c.line(resultText);
                break;
            case OperationCode::BlankCheck:
                resultText = c.t(txt::BlankOk);
                c.line(resultText);
                break;
            case OperationCode::Erase:
                resultText = c.t(txt::EraseOk);
                c.line(resultText);
                break;
            case OperationCode::Verify: resultText = c.t(txt::VerifyOk); break;
            default: resultText = c.doneText; break;
        }
        c.view.beep(true);
    }
    c.result.ok = st.isOk();
    c.result.message = resultText;
    c.view.status(resultText, !st);
    c.view.percent("");
    c.view.speed("");
    c.view.progress(0, 0);
}

// Anything thrown inside a run fails it with its text; the log keeps the
// line when the log itself still works.
Status failFromException(OperationContext& c) {
    std::string text = "Unexpected error";
    try {
        throw;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    try {
        c.red(text);
    } catch (...) {
    }
    return c.fail(text);
}

// The run up to its result: the checks, the prologue, the body and the
// close, each stopping at the first failure.
Status runSteps(OperationContext& c, RunFlags& flags) {
    const OperationSetup& s = c.setup;
    if (auto refusal = runRefusal(s)) {
        c.red(*refusal);
        return c.fail(*refusal);
    }
    if (!s.programmer.link || !s.programmer.link->transport().connected()) return c.fail(txt::Unavailable);
    if (!handledHere(s)) {
        c.red(txt::NotYetForChip);
        return c.fail(txt::NotYetForChip);
    }
    if (catalog::emmcTraitsOf(s.chip).family())
        if (std::string refusal = emmcRefusal(s, c.lang); !refusal.empty()) {
            c.red(refusal);
            return c.fail(refusal);
        }
    c.link = s.programmer.link.get();
    c.plan = makeTransferPlan(s.chip, s.options);
    if (!c.plan.ok()) {
        c.red(c.plan.error);
        return c.fail(c.plan.error);
    }
    // Erase keeps STOP away: an erase cannot be interrupted.
    const bool stoppable =
        s.op == OperationCode::Read || s.op == OperationCode::Verify || s.op == OperationCode::BlankCheck;
    if (stoppable) {
        flags.running = true;
        c.view.stoppable(true);
    }
    Status st;
    try {
        st = beginOperation(c);
        if (st) st = runBody(c);
    } catch (...) {
        st = failFromException(c);
    }
    // The close runs after any failure too: the programmer must not be left
    // powering the chip.
    return st.keepFirst(closeOperation(c));
}

}  // namespace

OperationResult runOperation(const OperationSetup& setup, OperationLog& log, OperationView& view, RunFlags& flags) {
    // The routines read and write the configuration buffer at fixed offsets:
    // a caller without one gets a scratch buffer.
    OperationSetup local;
    const OperationSetup* s = &setup;
    if (setup.areas.config.size() < kConfigSize) {
        local = setup;
        static thread_local std::array<uint8_t, kConfigSize> scratch{};
        scratch.fill(0);
        local.areas.config = scratch;
        s = &local;
    }
    OperationContext c(*s, log, view, flags);
    c.result.op = s->op;
    flags.error = false;
    flags.cancel = false;
    Status st;
    try {
        st = runSteps(c, flags);
    } catch (...) {
        st = failFromException(c);
    }
    try {
        finishOperation(c, st);
    } catch (...) {
        st.keepFirst(failFromException(c));
        c.result.message = st.text();
    }
    flags.running = false;
    flags.error = !st;
    c.result.ok = st.isOk();
    if (!st && c.result.message.empty()) c.result.message = st.text();
    c.result.checksum = c.checksum;
    if (c.result.protectionRead) c.result.protection = c.protection;
    // The front end hears the end exactly once, whatever its own calls throw.
    try {
        view.stoppable(false);
    } catch (...) {
    }
    try {
        view.finished(c.result);
    } catch (...) {
    }
    return c.result;
}

OperationRunner::~OperationRunner() { wait(); }

bool OperationRunner::start(OperationSetup setup, OperationView& view) {
    if (running()) return false;
    wait();
    busy_ = true;
    log_.clear();
    thread_ = std::thread([this, s = std::move(setup), &view]() {
        // runOperation never throws; the guard keeps a broken promise from
        // ending the process all the same.
        try {
            result_ = s.emmcJob ? runEmmcOperation(s, *s.emmcJob, log_, view, flags_)
                                : runOperation(s, log_, view, flags_);
        } catch (...) {
            result_.ok = false;
        }
        flags_.running = false;
        busy_ = false;
    });
    return true;
}

void OperationRunner::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace brenvo::engine
