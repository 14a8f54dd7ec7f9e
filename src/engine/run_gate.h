#pragma once
// The runs that cannot do what they were asked, found before the programmer
// is touched: a ticked area no routine of this run can handle, lock bits
// from values nobody set, sizes the wire cannot carry, a memory test of a
// chip that is not a static RAM. A run succeeds only when it did every
// ticked area, so these end it at once with the reason.
#include <optional>
#include <string>
#include <vector>

#include "engine/setup.h"

namespace brenvo::engine {

// The reason in the run's language, or nothing when the run may start.
std::optional<std::string> runRefusal(const OperationSetup& setup);

// What a Program of this setup would do that cannot be undone, each named
// for the user (empty for other runs): the configuration area's settings
// and, where the third area is the protection registers, the one-time bits
// written there.
std::vector<std::string> irreversibleSteps(const OperationSetup& setup, int language);

}  // namespace brenvo::engine
