#pragma once
// The routines of the configuration area: fuse, lock, configuration-word and
// status-register bytes, and the sector and register protection of the NOR
// families. Each returns 0 on success and another value after a failure it
// has logged; verify fails on any mismatch. Internal to the engine.
#include "engine/operation_context.h"

namespace brenvo::engine::routine {

[[nodiscard]] int readConfig(OperationContext& c);
[[nodiscard]] int programConfig(OperationContext& c);
[[nodiscard]] int verifyConfig(OperationContext& c);

}  // namespace brenvo::engine::routine
