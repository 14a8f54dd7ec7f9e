#pragma once
// eMMC runs inside the operation worker: the prologue is the usual one, the
// body is the eMMC subsystem's run over this programmer's link.
#include <string>

#include "common/status.h"
#include "engine/setup.h"

namespace brenvo::engine {

struct OperationContext;

// Whether this worker runs the operation for an eMMC: it needs the run's
// options and file set.
bool emmcHandled(const OperationSetup& s);
// Why the run may not start (missing files, parts out of order ...), checked
// before the device is touched; empty when it may.
std::string emmcRefusal(const OperationSetup& s, int language);
Status emmcBody(OperationContext& c);

}  // namespace brenvo::engine
