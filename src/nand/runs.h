#pragma once
// The NAND runs of the operation engine: read, program, verify, erase,
// blank check and the bad-block check, with the image kept in files on disk
// and streamed a block at a time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/setup.h"
#include "nand/geometry.h"
#include "nand/onfi.h"
#include "nand/options.h"

namespace brenvo::nand {

// What a run found, for the front ends: the bad blocks it met and the
// blocks that failed. Filled by the worker, read once the run is over.
struct NandRunReport {
    std::set<uint32_t> badBlocks;     // marked bad on the chip
    std::set<uint32_t> failedBlocks;  // did not program, erase or verify
    uint64_t blocksWritten = 0;
    uint64_t blocksRead = 0;
    std::vector<uint8_t> uniqueId;
    // Auto identification: the ID read, the parameter page's fields and the
    // geometry they give.
    std::vector<uint8_t> id;
    std::optional<OnfiParameters> onfi;
    std::optional<NandGeometry> identified;
};

struct NandRunSetup {
    NandGeometry geometry;
    NandOptions options;
    uint32_t clockIndex = 0;
    bool identify = false;  // the body is the auto identification, whatever the operation
    std::shared_ptr<NandRunReport> report = std::make_shared<NandRunReport>();
};

// Fills what the engine needs to run a NAND chip: the geometry packet, the
// begin block's NAND words and supply code, the chip state, and the body.
void prepareNandRun(engine::OperationSetup& s, std::shared_ptr<const NandRunSetup> nand);

// The bit-flip compare of one page range: the number of differing bytes at
// which their sector's flipped bits exceed what `bitFlipLevel` allows.
uint64_t pageErrors(std::span<const uint8_t> want, std::span<const uint8_t> got, uint32_t bitFlipLevel);

}  // namespace brenvo::nand
