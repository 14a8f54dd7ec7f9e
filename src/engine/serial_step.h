#pragma once
// The auto-serial steps of a Program run: drawing the serial into this run's
// image before anything is erased, and handing the outcome back afterwards.
#include "engine/operation_context.h"

namespace brenvo::engine {

// Fails with "Auto Serials Error" when no serial can be drawn.
Status drawSerial(OperationContext& c);
// The record line and the saved counter; problems become log lines.
void finishSerial(OperationContext& c, bool failed);

}  // namespace brenvo::engine
