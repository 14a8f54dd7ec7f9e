#pragma once
// brenvo-cli program --all: the same image on every connected programmer at
// once, one result line per programmer.
#include <cstdint>
#include <string>

#include "app/main_view.h"
#include "cli/cli_context.h"
#include "cli/virtual_socket.h"
#include "engine/setup.h"

namespace brenvo::cli {

struct MultiProgramArgs {
    int virtualCount = 0;          // 0: the USB bus
    uint64_t linkBytesPerSecond = 0;
    std::string trace;
    std::string unplug;            // virtual: "SLOT:PACKET"
    VirtualSocketArgs socketArgs;
    bool json = false;
};

// "SLOT:PACKET" of --unplug, SLOT 1..count; false when it is not that.
bool parseUnplug(const std::string& text, int count, int& slot, size_t& packet);

// `setup` is the Program snapshot the view gave (its programmer is ignored).
int runMultiProgram(CliContext& ctx, const app::MainView& view, engine::OperationSetup setup,
                    const MultiProgramArgs& a);

}  // namespace brenvo::cli
