#pragma once
// The routines of the configuration area: fuse, lock, configuration-word and
// status-register bytes, and the sector and register protection of the NOR
// families. Each logs what went wrong and returns it as its failure; verify
// fails on any mismatch. Internal to the engine.
#include "engine/operation_context.h"

namespace brenvo::engine::routine {

Status readConfig(OperationContext& c);
Status programConfig(OperationContext& c);
Status verifyConfig(OperationContext& c);

}  // namespace brenvo::engine::routine
