#pragma once
// A project as brenvo-cli uses it: the chip it was made for, opened into a
// main view with its password, and the numbering whose counter goes back
// into the project file after each run.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/main_view.h"
#include "cli/cli_context.h"
#include "project/project_session.h"
#include "serial/numbering.h"

namespace brenvo::cli {

struct ProjectRun {
    std::mutex lock;
    serial::SettingsBytes block{};
    std::unique_ptr<project::ProjectSession> session;
    std::shared_ptr<serial::Numbering> numbering;
};

// The catalogue chip a project was made for (its pair when that chip still
// bears the project's chip name, else the name); nothing with a message.
std::optional<catalog::ChipRef> projectChip(CliContext& ctx, const std::filesystem::path& file, int& exitCode);

// The password from the first line of a file; a password never travels on
// the command line, where other users could read it.
std::optional<std::string> passwordFromFile(const std::string& file, std::string& error);

// Opens the project into the view (the chip already applied): buffers,
// options, serial settings. Empty on success, else the message.
std::string openProjectForRun(ProjectRun& r, app::MainView& view, catalog::ChipRef ref,
                              const std::filesystem::path& file, const std::string& passwordFile);

}  // namespace brenvo::cli
