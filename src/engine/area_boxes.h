#pragma once
// The area boxes of the operation dialog (code, data, third area,
// configuration, user ID, lock, calibration): which are shown, enabled and
// ticked for a chip and an operation, and the selections remembered while
// the program runs.
#include <string>

#include "catalog/chip_record.h"
#include "engine/operation.h"

namespace brenvo::engine {

struct AreaBox {
    bool shown = false;
    bool enabled = true;
    bool checked = false;
    std::string caption;
    bool operator==(const AreaBox&) const = default;
};

struct AreaBoxes {
    AreaBox code;       // 1401
    AreaBox data;       // 1031 ("Data Bus" for the memory test)
    AreaBox third;      // 1406
    AreaBox config;     // 1070 ("Address Bus")
    AreaBox userId;     // 1430 ("Increase")
    AreaBox lock;       // 1432 ("Unit")
    AreaBox calibration;  // 1435 "Read RC Calibration Bytes" / "Read unique ID first"
    bool rangeShown = true;      // the end-address edit; Erase and NAND/eMMC hide it
    bool memoryTest = false;     // static RAM: the four test boxes
    bool operator==(const AreaBoxes&) const = default;
};

// Selections kept while the program runs (not saved), reset when a chip is selected.
struct RememberedAreas {
    bool code = true, data = false, third = false, config = false, userId = false, lock = false,
         calibration = false;
    void resetForChip(const catalog::ChipRecord& chip);
};

// The boxes when the dialog opens for `op`.
AreaBoxes areaBoxes(const catalog::ChipRecord& chip, OperationCode op, const RememberedAreas& remembered,
                    bool projectOpen, bool protectedProject, int language);

// Copies the ticked boxes into the options of a run.
void applyAreaBoxes(const AreaBoxes& boxes, OperationOptions& options);

}  // namespace brenvo::engine
