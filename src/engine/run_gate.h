#pragma once
// The runs that cannot do what they were asked, found before the programmer
// is touched: a ticked area no routine of this run can handle, lock bits
// from values nobody set, sizes the wire cannot carry, a memory test of a
// chip that is not a static RAM. A run succeeds only when it did every
// ticked area, so these end it at once with the reason.
#include <optional>
#include <string>

#include "engine/setup.h"

namespace brenvo::engine {

// The reason in the run's language, or nothing when the run may start.
std::optional<std::string> runRefusal(const OperationSetup& setup);

}  // namespace brenvo::engine
