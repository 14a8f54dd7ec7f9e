/*
 * Adds the virtual programmer's socket options to a subcommand and applies them to a
 * VirtualProgrammer. addVirtualSocketOptions needs --virtual to be on the subcommand already,
 * because each new option depends on it. prepareVirtualSocket runs after parsing: it first places
 * the chosen catalogue chip in the socket and then seats it.
 */
#include "cli/virtual_socket.h"

#include <iostream>

#include "app/virtual_chip.h"
#include "catalog/selection.h"
#include "cli/chip_name.h"

namespace brenvo::cli {

void addVirtualSocketOptions(CLI::App* sub, VirtualSocketArgs& a) {
    // CLI11's get_option throws if --virtual has not been added to this subcommand.
    auto* v = sub->get_option("--virtual");
    sub->add_option("--socket-chip", a.socketChip, "Virtual programmer: put this catalogue chip in the socket")
        ->needs(v);
    sub->add_option("--seat", a.seats,
                    "Virtual programmer: how the chip sits: good, low:ROWS, shifted:ROWS, reversed, dirty:CONTACT "
                    "(repeatable)")
        ->needs(v);
    sub->add_option("--adapter", a.adapter, "Virtual programmer: the adapter type its identification chip answers")
        ->check(CLI::Range(0, 255))
        ->needs(v);
    sub->add_flag("--shielded", a.shielded, "Virtual programmer: the socket is an anti-EMI one")->needs(v);
}

int prepareVirtualSocket(CliContext& ctx, vprog::VirtualProgrammer& programmer, const VirtualSocketArgs& a,
                         const std::string& socketFile) {
    if (!a.socketChip.empty()) {
        int code = ExitCode::Failed;
        const auto ref = resolveChipName(ctx, a.socketChip, {}, code);
        if (!ref) return code;
        const auto record = ctx.cat().chip(*ref);
        if (!record) return ExitCode::Failed;
        // The part as its own selection would describe it (pins, adapter).
        programmer.insertChip(vprog::makeChip(app::virtualChipFacts(catalog::adjustForSelection(*record))));
        (void)socketFile;
    }
    // With no seat, adapter or shield option, the socket is left as it is; adapter 0 counts as not
    // given.
    if (a.seats.empty() && a.adapter == 0 && !a.shielded) return ExitCode::Ok;
    // seatChip reports a problem as text, and any non-empty text is treated as a usage error.
    if (std::string why = app::seatChip(programmer, a.seats, a.adapter, a.shielded); !why.empty()) {
        std::cerr << why << "\n";
        return ExitCode::Usage;
    }
    return ExitCode::Ok;
}

}  // namespace brenvo::cli
