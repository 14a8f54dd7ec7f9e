#pragma once
// The application's name and version as the window title and the version
// checks show them.
#include "common/version.h"

namespace brenvo::app {

using brenvo::kVersionMajor;
using brenvo::kVersionMinor;
using brenvo::kVersionNumber;
using brenvo::kWindowTitle;

}  // namespace brenvo::app
