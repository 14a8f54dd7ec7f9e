#pragma once
// The main view of a brenvo-cli command that works on one named chip: its
// buffers in the run's own folder and the chip chosen, as the window has it
// after selecting the chip.
#include <optional>
#include <string>

#include "app/main_view.h"
#include "cli/cli_context.h"
#include "cli/private_folder.h"

namespace brenvo::cli {

class ChipView {
public:
    // On failure view() is null, a message went to stderr and exitCode()
    // says how the command ends.
    ChipView(CliContext& ctx, const std::string& name, const std::string& maker);
    ChipView(const ChipView&) = delete;
    ChipView& operator=(const ChipView&) = delete;

    app::MainView* view() { return view_ ? &*view_ : nullptr; }
    int exitCode() const { return code_; }

private:
    PrivateFolder own_;
    std::optional<app::MainView> view_;
    int code_ = ExitCode::Failed;
};

}  // namespace brenvo::cli
