#pragma once
// eMMC runs from the operation commands (read, program, verify, erase,
// blank-check): the areas, the file set and the project of an eMMC.
#include <optional>
#include <string>

#include "app/main_view.h"
#include "cli/cli_context.h"
#include "engine/operation.h"
#include "project/emmc_project.h"

namespace brenvo::cli {

struct EmmcRunArgs {
    std::string areas;      // --areas boot1,boot2,user
    std::string fileset;    // --fileset DIR
    std::string readRange;  // --read-range 64M
    bool useVirtual = false;
    std::string socket, linkSpeed, trace;
    bool noVerify = false;
    bool erase = false;
    bool blankCheck = false;
    bool skipBlank = false;
    bool noPinCheck = false;
    bool yes = false;
    std::optional<project::EmmcProject> project;  // options and file set from an eMMC project
    // The User area in parts (UserPart_N.BIN): which parts ("1-3,5") and their size ("1G").
    std::string userParts, partSize;
};

int runEmmcOperation(CliContext& ctx, engine::OperationCode op, const EmmcRunArgs& a, app::MainView& view);

}  // namespace brenvo::cli
