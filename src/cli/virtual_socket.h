#pragma once
// The virtual programmer's socket as a command line sets it: another chip
// than the one selected, how it is seated, and the adapter around it.
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli_context.h"
#include "vprog/firmware.h"

namespace brenvo::cli {

struct VirtualSocketArgs {
    std::string socketChip;           // --socket-chip NAME
    std::vector<std::string> seats;   // --seat good|low:ROWS|shifted:ROWS|reversed|dirty:CONTACT
    int adapter = 0;                  // --adapter TYPE
    bool shielded = false;            // --shielded
};

void addVirtualSocketOptions(CLI::App* sub, VirtualSocketArgs& args);

// Puts the --socket-chip part into the socket (a socket file given with
// --socket is then replaced) and seats it. Ok, or the exit code after a
// message on stderr.
int prepareVirtualSocket(CliContext& ctx, vprog::VirtualProgrammer& programmer, const VirtualSocketArgs& args,
                         const std::string& socketFile);

}  // namespace brenvo::cli
