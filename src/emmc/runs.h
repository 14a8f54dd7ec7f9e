#pragma once
// The eMMC runs: read, program, verify, erase and blank check, area by
// area, between the device and the file set. Each streams: an area is never
// held in memory.
#include <cstdint>
#include <optional>
#include <string>

#include "common/status.h"
#include "emmc/device_settings.h"
#include "emmc/fileset.h"
#include "emmc/options.h"
#include "emmc/run_sink.h"
#include "emmc/session.h"
#include "link/link.h"

namespace brenvo::emmc {

enum class Operation : uint8_t { Read, Program, Verify, Erase, BlankCheck };

struct RunConfig {
    Options options;
    FileSet files;
    Timeouts timeouts;
    // The free space a read must leave on the data folder's disk.
    uint64_t diskMargin = 64ull << 20;
    // The answer to the run's Yes/No questions (a smaller or older target
    // than the source device), given before the run starts.
    bool yesToQuestions = false;
    // The configuration page's inputs (partitions, CSD, groups, passwords, key).
    DeviceSettings settings;
    // An SD card (sd_runs.h): its own initialisation, the User area only.
    bool sdCard = false;
};

struct RunResult {
    Status status;
    bool stopped = false;
    uint32_t checksum = 0;  // 32-bit sum of the bytes read (Read) or sent to the device (Program)
    Registers registers;    // as the last initialisation read them
    bool registersRead = false;
    std::optional<uint32_t> rpmbCounter;  // read by a read run (ONE_KEY_GHOST)
};

// The checks before a run touches the device: parts in order, files there
// to program or verify from, names and paths allowed. Empty when the run may start.
std::string preRunCheck(Operation op, const RunConfig& cfg, int language);

// The whole run on an open transaction with the eMMC algorithm loaded.
RunResult run(Operation op, link::Link& link, RunSink& sink, const RunConfig& cfg);

}  // namespace brenvo::emmc
