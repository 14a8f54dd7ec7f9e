/*
 * Works out the area check boxes of the operation dialog. areaBoxes first fills the boxes per
 * chip: the four test boxes for a static RAM test, or otherwise one box per area the chip has. It
 * then changes them per operation, lays the remembered selections over boxes that are still
 * usable, and finally applies the programmable-logic override. RememberedAreas::resetForChip sets
 * the remembered defaults when a chip is chosen. applyAreaBoxes turns the final state into run
 * options, where a box counts only if it is both shown and ticked.
 */
#include "engine/area_boxes.h"

#include "buffers/area_names.h"
#include "catalog/chip_traits.h"

namespace brenvo::engine {

namespace opt = catalog::opt;

namespace {
// Leaves enabled as it was; a hidden box is dropped by applyAreaBoxes anyway.
void hide(AreaBox& b) {
    b.shown = false;
    b.checked = false;
}
// Leaves shown as it was, so the box stays visible but greyed and empty.
void untickDisable(AreaBox& b) {
    b.checked = false;
    b.enabled = false;
}
void offer(AreaBox& b, bool has) {
    b.shown = has;
    b.checked = has;
}
// Only a box that is still visible and usable takes the remembered tick. A box that was hidden or
// disabled earlier keeps the state those steps gave it.
void remember(AreaBox& b, bool value) {
    if (b.shown && b.enabled) b.checked = value;
}

// Step 8 for the memory test of static RAM chips.
void sramBoxes(AreaBoxes& a, int language) {
    a.memoryTest = true;
    // Field order is shown, enabled, checked, caption. The FLASH box is shown and ticked but
    // cannot be unticked.
    a.code = {true, false, true, "FLASH"};
    a.data = {true, true, true, language == 0 ? "数据总线" : "Data Bus"};
    a.config = {true, true, true, language == 0 ? "地址总线" : "Address Bus"};
    a.userId = {true, true, false, language == 0 ? "递增" : "Increase"};
    a.lock = {true, true, true, language == 0 ? "单元" : "Unit"};
    // The memory test has no third box.
    a.third = {false, false, false, ""};
}

// Step 8 for every other chip: a box for each area the chip has.
void chipBoxes(AreaBoxes& a, const catalog::ChipRecord& chip, int language) {
    const auto& names = buffers::areaNames(chip.protocol);
    a.code = {true, true, true, std::string(names.code)};
    a.data.caption = std::string(names.data);
    a.third.caption = std::string(names.userRow);
    a.config.caption = std::string(language == 0 ? names.configZh : names.configEn);
    a.userId.caption = language == 0 ? "用户ID" : "User ID";
    a.lock.caption = language == 0 ? "加密位" : "Lock Bits";
    // Each optional area is shown and ticked exactly when the chip has it; for example, a chip
    // with dataSize 0 gets no data box.
    offer(a.data, chip.dataSize > 0);
    offer(a.third, chip.has(opt::ThirdArea));
    offer(a.userId, chip.has(opt::UserId));
    offer(a.config, chip.has(opt::ConfigBits));
    // Lock bits are never ticked for the user: programming them from values
    // nobody chose can lock a part for good.
    a.lock.shown = chip.has(opt::LockBits);
    a.lock.checked = false;
    // The calibration box has one of two captions depending on the chip's traits. It starts
    // unticked and is usable whenever it is shown.
    const bool rc = catalog::traitsOf(chip).rcCalibrationCaption;
    a.calibration.caption = rc ? (language == 0 ? "读取RC校准字节" : "Read RC Calibration Bytes")
                               : (language == 0 ? "先读取唯一ID" : "Read unique ID first");
    a.calibration.shown = chip.has(opt::CalibrationFirst);
    a.calibration.enabled = true;
    a.calibration.checked = false;
}

void unreadableBoxes(AreaBoxes& a, const catalog::ChipRecord& chip) {
    // An area the chip cannot read back stays visible but cannot be picked.
    if (chip.has(opt::LockUnreadable)) untickDisable(a.lock);
    if (chip.has(opt::ConfigUnreadable)) untickDisable(a.config);
    if (chip.has(opt::ThirdUnreadable)) untickDisable(a.third);
}

// A fuse map is one area; the lock-bits box of Program stands for the
// security fuse (set when "Encrypt chip" is ticked too), never ticked for the user.
void logicBoxes(AreaBoxes& a, OperationCode op) {
    // Leaves only the code box and, for Program, the lock box as they were.
    for (AreaBox* b : {&a.data, &a.third, &a.config, &a.userId, &a.calibration}) hide(*b);
    a.lock.shown = op == OperationCode::Program;
    a.lock.enabled = true;
    a.lock.checked = false;
}

void applyRemembered(AreaBoxes& a, const RememberedAreas& r) {
    remember(a.code, r.code);
    remember(a.data, r.data);
    remember(a.third, r.third);
    remember(a.config, r.config);
    remember(a.userId, r.userId);
    remember(a.lock, r.lock);
    remember(a.calibration, r.calibration);
}
}  // namespace

// Runs when a chip is selected. Code is always ticked and lock never is; the other areas follow
// the chip's traits or options.
void RememberedAreas::resetForChip(const catalog::ChipRecord& chip) {
    const auto t = catalog::traitsOf(chip);
    code = true;
    data = t.dataAreaTicked;
    third = t.thirdAreaTicked;
    config = t.configTicked;
    userId = chip.has(opt::UserId);
    calibration = chip.has(opt::CalibrationFirst);
    lock = false;
}

AreaBoxes areaBoxes(const catalog::ChipRecord& chip, OperationCode op, const RememberedAreas& remembered,
                    bool projectOpen, bool protectedProject, int language) {
    AreaBoxes a;
    const auto traits = catalog::traitsOf(chip);
    if (traits.staticRamTest)
        sramBoxes(a, language);
    else
        chipBoxes(a, chip, language);
    // The memory test skips all the operation rules below.
    if (a.memoryTest) return a;

    // These cases show no area choice and no end address, and they return before the
    // programmable-logic override.
    if (op == OperationCode::Erase || op == OperationCode::BadBlockCheck || traits.ownImageFiles) {
        for (AreaBox* b : {&a.code, &a.data, &a.third, &a.config, &a.userId, &a.lock, &a.calibration}) hide(*b);
        a.rangeShown = false;
        return a;
    }
    switch (op) {
        case OperationCode::Read:
            hide(a.calibration);
            unreadableBoxes(a, chip);
            break;
        case OperationCode::Verify:
            hide(a.calibration);
            unreadableBoxes(a, chip);
            // With a project open, its own selections stand and the remembered ones are not used.
            if (!projectOpen) {
                applyRemembered(a, remembered);
                if (chip.has(opt::LockUnreadable)) a.lock.checked = false;
                if (chip.has(opt::ConfigUnreadable)) a.config.checked = false;
                if (chip.has(opt::ThirdUnreadable)) a.third.checked = false;
            }
            break;
        case OperationCode::BlankCheck:
            // Blank check covers the code and data areas only.
            untickDisable(a.third);
            untickDisable(a.userId);
            hide(a.calibration);
            untickDisable(a.config);
            untickDisable(a.lock);
            break;
        case OperationCode::Program: {
            if (!projectOpen) applyRemembered(a, remembered);
            // The remembered ticks are applied first, so a protected project keeps them but the
            // user cannot change them.
            if (protectedProject)
                for (AreaBox* b : {&a.code, &a.data, &a.third, &a.config, &a.userId, &a.lock, &a.calibration})
                    b->enabled = false;
            // editable[0..2] cover the code, data and third areas; an area that cannot be edited
            // is never programmed from here.
            const auto& names = buffers::areaNames(chip.protocol);
            if (!names.editable[0]) untickDisable(a.code);
            if (!names.editable[1]) untickDisable(a.data);
            if (!names.editable[2]) untickDisable(a.third);
            break;
        }
        default:
            break;
    }
    // Applied last, so it overrides anything the operation cases set on the boxes it touches.
    if (traits.programmableLogic) logicBoxes(a, op);
    return a;
}

void applyAreaBoxes(const AreaBoxes& b, OperationOptions& o) {
    o.areaCode = b.code.shown && b.code.checked;
    o.areaData = b.data.shown && b.data.checked;
    o.areaThird = b.third.shown && b.third.checked;
    o.areaConfig = b.config.shown && b.config.checked;
    o.areaUserId = b.userId.shown && b.userId.checked;
    o.areaLock = b.lock.shown && b.lock.checked;
    o.calibrationFirst = b.calibration.shown && b.calibration.checked;
}

}  // namespace brenvo::engine
