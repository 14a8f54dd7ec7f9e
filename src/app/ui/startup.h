#pragma once
// The start-up of the GUI program in its order, shared by brenvo and the GUI tests.
#include <functional>
#include <memory>

#include "link/enumerator.h"
#include "link/link.h"
#include <memory>

#include "app/app_core.h"
#include "app/ui/main_window.h"

namespace brenvo::app::ui {

struct StartOptions {
    bool messageBoxes = true;   // show the catalogue's error in a box as well as in the log
    bool versionCheck = true;
    // Where the programmers come from (the USB bus, or virtual ones); when
    // empty no programmer is opened (tests of the frame alone).
    std::function<std::unique_ptr<link::Enumerator>()> programmers;
    // How long an arriving programmer is given before it is listed; tests shorten it.
    link::Millis arrivalSettle = link::kArrivalSettle;
};

// Steps 4 to 8: settings, frame, catalogue, config.dat, labels, saved chip,
// placement and show. Step 1 (AppCore::initialise) and the single-instance
// guard come before.
std::unique_ptr<MainWindow> startMainWindow(AppCore& core, const StartOptions& options = {});

}  // namespace brenvo::app::ui
