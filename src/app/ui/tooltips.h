#pragma once
// What each command and control of the main window does, for its tooltip:
// a sentence about the effect, not the label again.
#include "common/text.h"

namespace brenvo::app::ui {

// The tooltip of a menu or toolbar command, or of a form control, by its
// number; null when it has none.
const Msg* tooltipOf(int number);

}  // namespace brenvo::app::ui
