#pragma once
// Taking the snapshot of a chip operation from the main view: its chip, its option
// boxes, its range and buffers, programmer 0 and the chip's algorithm.
#include <filesystem>

#include "app/main_view.h"
#include "engine/area_boxes.h"
#include "engine/setup.h"

namespace brenvo::app {

// The view's option boxes (1400, 1405, ...) and range into `options`; the
// area fields are left as they are.
void readViewOptions(const MainView& view, engine::OperationOptions& options);

// A complete run for `op`: view options, the dialog's area boxes, the
// buffers, the programmer and the algorithm loaded from `programFolder`.
engine::OperationSetup makeSetup(MainView& view, engine::OperationCode op, const engine::AreaBoxes& boxes,
                                 engine::ProgrammerRef programmer,
                         const std::filesystem::path& programFolder, bool projectOpen);

}  // namespace brenvo::app
