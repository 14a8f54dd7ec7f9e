#pragma once
// The Read ID command of the main view: contacts, adapter, algorithm, power,
// one 0x05, and the ID line. Lines go to the view's log through `rep`.
#include <optional>
#include <string>

#include "engine/pin_check.h"
#include "engine/setup.h"

namespace brenvo::engine {

struct ReadIdResult {
    bool ok = false;
    std::optional<std::string> idLine;  // "Read Device ID: ..." (none for type 10)
    bool pinsFailed = false;            // the socket picture should show `pins`
    PinReport pins;
    std::string messageBox;             // a failure shown in a box
};

// Runs the command for `setup.chip` on `setup.programmer` (operation, areas
// and buffers are not used). Never powers a chip whose contact check failed,
// and always ends the transaction and asks for the pin algorithm after
// powering one.
ReadIdResult readChipId(const OperationSetup& setup, link::Reporter& rep);

}  // namespace brenvo::engine
