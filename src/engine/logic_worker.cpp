// The bodies of the workers for programmable logic: each reads the ID first
// when the device asks for it, then runs its fuse-map routine. They run
// inside the common frame, so every run ends its transaction and reloads
// the pin algorithm like any other.
#include "engine/logic_routines.h"
#include "engine/logic_texts.h"

namespace brenvo::engine::logic {

using catalog::LogicDevice;

namespace {

// A failed step: its own lines are in the log. The run fails with the
// worker's text (also a line), unless the step gave its own.
Status failed(OperationContext& c, const Status& st, const Msg& text) {
    c.red(text);
    return st.text().empty() ? c.fail(text) : st;
}
Status failed(OperationContext& c, const Msg& text) { return failed(c, Status::failure(""), text); }

// The run's text for a failed step without a line of its own.
Status worded(OperationContext& c, const Status& st, const Msg& text) {
    return st.text().empty() ? c.fail(text) : st;
}

Status idFirst(OperationContext& c, const LogicDevice& d, const Msg& text) {
    if (!d.idCheck) return Status::ok();
    if (Status st = readId(c, d); !st) return failed(c, st, text);
    return Status::ok();
}

}  // namespace

Status runBody(OperationContext& c) {
    const LogicDevice* d = catalog::logicDeviceOf(c.chip);
    if (!d || !d->hasRows()) return failed(c, ltxt::NoRows);
    switch (c.setup.op) {
        case OperationCode::Read: {
            if (Status st = idFirst(c, *d, ltxt::CpldReadIdError); !st) return st;
            if (!c.opts.areaCode || c.traits.fuseMapUnreadable) return Status::ok();
            if (Status st = read(c, *d); !st) return failed(c, st, ltxt::CpldReadAllError);
            return Status::ok();
        }
        case OperationCode::Program:
            // The security fuse needs both the lock-bits box and "Encrypt chip".
            if (Status st = program(c, *d, c.opts.areaCode, c.opts.areaLock && c.opts.encryptChip); !st)
                return worded(c, st, ltxt::ProgrammingError);
            return Status::ok();
        case OperationCode::Verify:
            if (Status st = idFirst(c, *d, ltxt::VerifyReadIdError); !st) return st;
            if (Status st = verify(c, *d); !st) return failed(c, st, ltxt::VerifyFailed);
            return Status::ok();
        case OperationCode::BlankCheck:
            if (Status st = idFirst(c, *d, txt::CheckIdError); !st) return st;
            if (Status st = blankCheck(c, *d); !st) return worded(c, st, txt::NotEmpty);
            return Status::ok();
        case OperationCode::Erase:
            if (Status st = idFirst(c, *d, ltxt::EraseReadIdError); !st) return st;
            if (Status st = erase(c, *d); !st) return failed(c, st, ltxt::EraseError);
            return Status::ok();
        default: return failed(c, txt::NotYetForChip);
    }
}

std::string programResult(OperationContext& c, const Status& st) {
    if (!st) {
        c.red(ltxt::ProgrammingStopped);
        c.view.beep(false);
        return c.t(ltxt::ProgrammingError);
    }
    c.line(ltxt::ProgrammingSuccessful);
    c.view.beep(true);
    return c.t(ltxt::ProgrammingSuccessful);
}

}  // namespace brenvo::engine::logic
