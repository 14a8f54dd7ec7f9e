// The bodies of the workers for programmable logic: each reads the ID first
// when the device asks for it, then runs its fuse-map routine. They run
// inside the common frame, so every run ends its transaction and reloads
// the pin algorithm like any other.
#include "engine/logic_routines.h"
#include "engine/logic_texts.h"

namespace brenvo::engine::logic {

using catalog::LogicDevice;

namespace {

// A failed step: its own lines are in the log; the run fails with the
// worker's text.
int failed(OperationContext& c, const Msg& text) {
    c.red(text);
    return c.fail(text);
}

int idFirst(OperationContext& c, const LogicDevice& d, const Msg& text) {
    if (d.idCheck && !readId(c, d)) return failed(c, text);
    return 0;
}

}  // namespace

int runBody(OperationContext& c) {
    const LogicDevice* d = catalog::logicDeviceOf(c.chip);
    if (!d || !d->hasRows()) return failed(c, ltxt::NoRows);
    switch (c.setup.op) {
        case OperationCode::Read:
            if (idFirst(c, *d, ltxt::CpldReadIdError)) return 1;
            if (c.opts.areaCode && !c.traits.fuseMapUnreadable && !read(c, *d))
                return failed(c, ltxt::CpldReadAllError);
            return 0;
        case OperationCode::Program:
            // The security fuse needs both the lock-bits box and "Encrypt chip".
            if (!program(c, *d, c.opts.areaCode, c.opts.areaLock && c.opts.encryptChip)) {
                c.fail(ltxt::ProgrammingError);
                return 1;
            }
            return 0;
        case OperationCode::Verify:
            if (idFirst(c, *d, ltxt::VerifyReadIdError)) return 1;
            if (!verify(c, *d)) return failed(c, ltxt::VerifyFailed);
            return 0;
        case OperationCode::BlankCheck:
            if (idFirst(c, *d, txt::CheckIdError)) return 1;
            if (!blankCheck(c, *d)) return c.fail(txt::NotEmpty);
            return 0;
        case OperationCode::Erase:
            if (idFirst(c, *d, ltxt::EraseReadIdError)) return 1;
            if (!erase(c, *d)) return failed(c, ltxt::EraseError);
            return 0;
        default: return failed(c, txt::NotYetForChip);
    }
}

std::string programResult(OperationContext& c) {
    if (c.failed) {
        c.red(ltxt::ProgrammingStopped);
        c.message = c.t(ltxt::ProgrammingError);
        c.view.beep(false);
    } else {
        c.line(ltxt::ProgrammingSuccessful);
        c.message = c.t(ltxt::ProgrammingSuccessful);
        c.view.beep(true);
    }
    return c.message;
}

}  // namespace brenvo::engine::logic
