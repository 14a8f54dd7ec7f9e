#pragma once
// NAND runs of brenvo-cli: the operation commands on a NAND chip, and
// `nand identify` / `nand bad-blocks`.
#include <string>

#include "app/main_view.h"
#include "cli/cli_context.h"
#include "engine/operation.h"

namespace brenvo::cli {

struct NandCliArgs {
    std::string input, output;
    bool useVirtual = false;
    std::string socket, trace;
    bool noVerify = false, noErase = false, blankCheck = false, noSkipBlank = false;
    bool noPinCheck = false, noIdCheck = false;
    std::string mode = "skip";     // skip | replace | ignore
    uint32_t replaceStart = 0;
    bool spareInFile = false;
    bool keepMarks = false;
    std::string partitions;        // a partition-table file
    std::string badBlocks, failProgram, failErase;  // the virtual part's blocks
    bool map = false;              // bad-blocks: draw the block map
};

// Runs `op` (or identification, or the bad-block check) on the NAND chip the
// view has selected; the exit status.
int runNandCommand(CliContext& ctx, engine::OperationCode op, const NandCliArgs& a, app::MainView& view,
                   bool identify = false);

// The NAND options of the operation commands.
void addNandOptions(CLI::App* sub, NandCliArgs& a);

}  // namespace brenvo::cli
