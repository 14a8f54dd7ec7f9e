#include "engine/worker.h"

#include "common/le.h"
#include "engine/config_routines.h"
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
    if (traits.ownImageFiles || s.op == OperationCode::BadBlockCheck) return false;
    if (!traits.programmableLogic) return true;
    return catalog::logicMapComplete(s.chip);
}

// --- The prologue ------------------------------------------------------------------------

int modelCheck(OperationContext& c) {
    const uint32_t M = c.chip.models;
    const uint32_t D = c.setup.programmer.info.catalogueMask;
    if (M == 0 || (D & (M << 24)) == D) return 0;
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

// Where the adapter identification and the socket pin check take their
// turn; both come with the pin-detection routines.
int identifyAdapter(OperationContext&) { return 0; }
int socketPinCheck(OperationContext&) { return 0; }

int downloadAlgorithm(OperationContext& c) {
    if (c.setup.algorithmMissing || (!c.setup.algorithm && c.setup.algorithmError.empty())) {
        c.status(link::kNotSupportedYet);
        c.red(link::kNotSupportedYet);
        return c.fail(link::kNotSupportedYet);
    }
    if (!c.setup.algorithm) {
        c.red(c.setup.algorithmError);
        return c.fail(c.setup.algorithmError);
    }
    if (!link::downloadAlgorithm(*c.link, c.setup.algorithm->image, c.rep)) {
        c.status(link::kDownloadAlgoError);
        return c.fail(link::kDownloadAlgoError);
    }
    return 0;
}

int beginTransaction(OperationContext& c) {
    c.status(txt::SetIcPower);
    auto built = link::buildBeginBlock(c.chip, c.setup.run);
    if (!built.ok()) {
        c.red(built.error);
        return c.fail(built.error);
    }
    c.begin.block = built.block;
    c.rep.lastFailure.clear();
    if (link::beginTransaction(*c.link, c.begin, c.rep) == link::BeginResult::Ok) return 0;
    // The link has reported why; that text is the run's message.
    std::string text = c.rep.lastFailure.empty() ? c.t(txt::Unavailable) : c.rep.lastFailure;
    c.empty();
    c.link->endTransaction();
    return c.fail(text);
}

// The ID the chip reports against the catalogue's (n bytes, maker first).
int checkId(OperationContext& c) {
    const auto expected = c.chip.idBytes();
    if (expected.empty()) {
        c.line(txt::NoIdBytes, Colour::Magenta);
        return 0;
    }
    c.status(txt::CheckIdStatus);
    std::array<uint8_t, 8> req{link::cmd::ReadId};
    std::array<uint8_t, 32> reply{};
    int got = c.exchange(req, reply);
    bool match = got >= int(2 + expected.size());
    for (size_t i = 0; match && i < expected.size(); ++i) match = reply[2 + i] == expected[i];
    if (match) return 0;
    c.red("ID Error! Check the chip correctly? whether contact good pin?");
    c.line("The Chip's ID should be:" + hexBytes(expected.data(), expected.size()));
    if (got >= 2) c.line("Checked ID is:" + hexBytes(reply.data() + 2, std::min<size_t>(size_t(got) - 2, expected.size())));
    c.link->endTransaction();
    return c.fail(txt::CheckIdError);
}

int beginOperation(OperationContext& c) {
    c.message = c.t(txt::DefaultError);
    if (modelCheck(c)) return -1;
    linkSpeedNote(c);
    if (identifyAdapter(c) < 0) return -1;
    if (socketPinCheck(c)) return -1;
    if (downloadAlgorithm(c)) return -1;
    if (beginTransaction(c)) return -1;
    if (c.setup.ioMode.registerValue != 0 && r::switchIoMode(c, c.setup.ioMode.row, c.setup.ioMode.registerValue)) {
        c.red(txt::IoModeError);
        c.empty();
        c.link->endTransaction();
        return -1;
    }
    // Programmable logic checks its ID in its own routines.
    if (c.opts.checkId && !c.traits.emmcSd && !c.traits.programmableLogic) {
        if (checkId(c)) return -1;
        if (link::guardedBegin(*c.link, c.chip, c.begin, c.rep) != link::BeginResult::Ok) {
            c.red(txt::Unavailable);
            return c.fail(txt::Unavailable), -1;
        }
    }
    if (c.opts.calibrationFirst && r::readCalibration(c)) return -1;
    return 0;
}

// End, then begin again: some families need a fresh transaction between phases.
int restartTransaction(OperationContext& c) {
    if (c.traits.restartKeepsIoMode && c.setup.ioMode.registerValue != 0) return 0;
    c.link->endTransaction();
    if (link::beginTransaction(*c.link, c.begin, c.rep) == link::BeginResult::Ok) return 0;
    return c.fail(txt::Unavailable, 1);
}

bool isMcu(const OperationContext& c) { return c.traits.mcu; }

// --- The bodies --------------------------------------------------------------------------

int readBody(OperationContext& c) {
    const auto& o = c.opts;
    const bool verify = o.verifyAfter;
    if (o.areaCode) {
        if (r::readCode(c)) return 1;
        if (verify && ((isMcu(c) && restartTransaction(c)) || r::verifyCode(c))) return 1;
    }
    if (o.areaData) {
        if (r::readData(c)) return 1;
        if (verify && ((isMcu(c) && restartTransaction(c)) || r::verifyData(c))) return 1;
    }
    if (o.areaThird) {
        if (r::readThird(c)) return 1;
        if (verify && r::verifyThird(c)) return 1;
    }
    if (o.areaUserId && r::readUserId(c)) return 1;
    if (o.areaConfig && (r::readConfig(c) || (verify && r::verifyConfig(c)))) return 1;
    if (o.areaLock && r::readLock(c)) return 1;
    return 0;
}

int programBody(OperationContext& c) {
    const auto& o = c.opts;
    if (c.traits.calibrationProgramming && r::setupCalibration(c)) {
        c.red(txt::CalibrationSetError);
        return 1;
    }
    if (o.autoSerial && drawSerial(c)) return 1;
    if (o.eraseBefore && r::chipErase(c)) return 1;
    c.flags.running = true;
    c.view.stoppable(true);
    if (o.blankCheckBefore) {
        if (o.areaCode && (r::blankCode(c) || (isMcu(c) && restartTransaction(c)))) return 1;
        if (o.areaData && (r::blankData(c) || (isMcu(c) && restartTransaction(c)))) return 1;
    }
    if (o.unprotectBefore && r::removeProtection(c)) return 1;
    if (o.areaCode) {
        if (r::programCode(c)) return 1;
        if (o.verifyAfter && (restartTransaction(c) || r::verifyCode(c))) return 1;
    }
    if (o.areaData) {
        if (r::programData(c)) return 1;
        if (o.verifyAfter && ((isMcu(c) && restartTransaction(c)) || r::verifyData(c))) return 1;
    }
    if (o.areaThird) {
        if (r::programThird(c)) return 1;
        if (o.verifyAfter && r::verifyThird(c)) return 1;
    }
    if (o.areaUserId) {
        if (r::programUserId(c)) return 1;
        if (o.verifyAfter && r::verifyUserId(c)) return 1;
    }
    if (o.areaConfig && r::programConfig(c)) return 1;
    if (o.areaLock && r::programLock(c)) return 1;
    return 0;
}

int verifyBody(OperationContext& c) {
    const auto& o = c.opts;
    if (o.areaCode && r::verifyCode(c)) return 1;
    if (o.areaData && r::verifyData(c)) return 1;
    if (o.areaThird && r::verifyThird(c)) return 1;
    if (o.areaUserId && r::verifyUserId(c)) return 1;
    if (o.areaConfig && r::verifyConfig(c)) return 1;
    if (o.areaLock && r::verifyLock(c)) return 1;
    return 0;
}

int blankBody(OperationContext& c) {
    if (r::blankCode(c)) return 1;
    if (c.opts.areaData && r::blankData(c)) return 1;
    return 0;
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

int testBody(OperationContext& c) {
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
    int result = 0;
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
                c.message = c.t(txt::TestNormal);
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

int runBody(OperationContext& c) {
    if (c.traits.programmableLogic && c.setup.op != OperationCode::Test) return logic::runBody(c);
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

void finishOperation(OperationContext& c, bool prologueRan) {
    const auto op = c.setup.op;
    if (prologueRan && c.link) {
        c.link->endTransaction();
        if (link::requestPinAlgorithm(*c.link, c.rep) != 0) {
            c.red(link::kDownloadDefaultAlgoError);
            c.fail(link::kDownloadDefaultAlgoError);
        }
    }
    c.view.progress(0, 0);
    if (op == OperationCode::Program && c.opts.autoSerial) finishSerial(c);
    std::string resultText;
    if (c.traits.programmableLogic && op == OperationCode::Program) {
        resultText = logic::programResult(c);
    } else if (c.failed) {
        if (c.message.empty()) c.message = c.t(txt::DefaultError);
        if (op == OperationCode::Program) {
            c.red(txt::ProgrammingFailed);
            c.empty();
        }
        resultText = c.message;
        c.view.beep(false);
    } else {
        switch (op) {
            case OperationCode::Read:
                if (!c.traits.programmableLogic) c.line(fmt::format("{}  0x{:08X}", c.t(txt::CheckSum), c.checksum));
                resultText = c.t(c.opts.verifyAfter ? txt::ReadVerifyOk : txt::ReadOk);
                c.line(resultText);
                break;
            case OperationCode::Program:
                c.line(fmt::format("{}  0x{:08X}", c.t(txt::CheckSum32), c.checksum));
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
            default: resultText = c.message; break;
        }
        c.message = resultText;
        c.view.beep(true);
    }
    c.view.status(resultText, c.failed);
    c.view.percent("");
    c.view.speed("");
    c.view.progress(0, 0);
}

// Anything thrown inside a run fails it with its text; the log keeps the
// line when the log itself still works.
void failFromException(OperationContext& c) {
    std::string text = "Unexpected error";
    try {
        throw;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    c.fail(text);
    try {
        c.red(text);
    } catch (...) {
    }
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
    bool prologueRan = false;
    try {
        if (auto refusal = runRefusal(*s)) {
            c.red(*refusal);
            c.fail(*refusal);
        } else if (!s->programmer.link || !s->programmer.link->transport().connected()) {
            c.fail(txt::Unavailable);
        } else if (!handledHere(*s)) {
            c.red(txt::NotYetForChip);
            c.fail(txt::NotYetForChip);
        } else {
            c.link = s->programmer.link.get();
            c.plan = makeTransferPlan(s->chip, s->options);
            if (!c.plan.ok()) {
                c.red(c.plan.error);
                c.fail(c.plan.error);
            } else {
                // Erase keeps STOP away: an erase cannot be interrupted.
                const bool stoppable = s->op == OperationCode::Read || s->op == OperationCode::Verify ||
                                       s->op == OperationCode::BlankCheck;
                if (stoppable) {
                    flags.running = true;
                    view.stoppable(true);
                }
                prologueRan = true;
                if (beginOperation(c) == 0) runBody(c);
            }
        }
    } catch (...) {
        failFromException(c);
    }
    try {
        finishOperation(c, prologueRan);
    } catch (...) {
        failFromException(c);
    }
    flags.running = false;
    flags.error = c.failed;
    c.result.ok = !c.failed;
    c.result.message = c.message;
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
            result_ = runOperation(s, log_, view, flags_);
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
