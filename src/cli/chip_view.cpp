/*
 * Builds the main view for one named chip by resolving the name, then creating the view over a
 * private temporary folder and applying the chip. code_ keeps the resolver's code, turns Failed
 * once the name resolves and becomes Ok only after the chip is applied.
 */
#include "cli/chip_view.h"

#include <iostream>

#include "cli/chip_name.h"
#include "common/paths.h"

namespace brenvo::cli {

ChipView::ChipView(CliContext& ctx, const std::string& name, const std::string& maker) : own_(userFolder() / "Temp") {
    const auto ref = resolveChipName(ctx, name, maker, code_);
    if (!ref) return;
    code_ = ExitCode::Failed;
    auto record = ctx.cat().chip(*ref);
    if (!record) return;
    if (own_.path().empty()) {
        std::cerr << "Cannot make a folder for the buffers: " << own_.error() << "\n";
        return;
    }
    view_.emplace(own_.path(), programFolder());
    view_->setLanguage(1);
    auto applied = view_->applyChip(*record, true);
    if (!applied.applied) {
        std::cerr << applied.error << "\n";
        // Dropping the view makes view() return null, which is how callers see the failure.
        view_.reset();
        return;
    }
    code_ = ExitCode::Ok;
}

}  // namespace brenvo::cli
