#pragma once
// The Test operation of a 74/4000-series logic IC chosen from the catalogue:
// the tester's vectors of the list entry named like the part (SN74HC00@DIP14
// runs "74HC00"), both passes, the failing pins and lines in the log.
#include "common/status.h"
#include "engine/operation_context.h"

namespace brenvo::engine {

Status icTestBody(OperationContext& c);

}  // namespace brenvo::engine
