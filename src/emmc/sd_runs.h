#pragma once
// The SD card runs: read, program, verify, blank check and erase of the
// User area, between the card and the file set's User-area file (or its
// parts). Every SD run starts with the SD initialisation.
#include "emmc/runs.h"

namespace brenvo::emmc {

RunResult runSd(Operation op, link::Link& link, RunSink& sink, const RunConfig& cfg);

// The erase packets of `units` 512-byte units: 128 per packet, one per
// packet below that and for what is left after the last whole step.
std::vector<uint64_t> sdEraseSteps(uint64_t units);

}  // namespace brenvo::emmc
