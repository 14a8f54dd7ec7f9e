#pragma once
// Everything a run reads, copied when Start is pressed. A worker touches
// nothing else of the program's state, so four of them can run at once on
// four programmers without stepping on each other.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "catalog/chip_record.h"
#include "common/status.h"
#include "engine/config_area.h"
#include "engine/operation.h"
#include "link/algo_image.h"
#include "link/begin_block.h"
#include "link/link.h"
#include "link/programmers.h"
#include "engine/serial_source.h"

namespace brenvo::engine {

struct OperationContext;
struct EmmcJob;

using Millis = std::chrono::milliseconds;

// Every wait of an operation, named so tests can shorten them.
struct EngineTimeouts {
    Millis packet{5000};        // each packet, each reply
    Millis erase{1200000};      // a chip erase
    Millis memoryTest{25000};   // each reply of the memory test
    Millis erasePulse{100};     // the erase bar's step
    Millis stopPoll{200};       // how often a long wait looks at STOP
};

// The buffers a run moves data between. A Read worker writes them, but only
// when an area was read completely, and Verify writes the marks; every other
// worker only reads them.
struct AreaSpans {
    std::span<uint8_t> code;    // the chip's code size
    std::span<uint8_t> data;    // the data size
    std::span<uint8_t> third;   // the third-area size
    std::span<uint8_t> config;  // 256 bytes: user ID at 32, lock at 64, calibration at 96..171, 237, 238
    std::span<uint8_t> codeMarks, dataMarks, thirdMarks;  // two bits per byte, see buffers::mark
    // Held while the worker writes bytes or marks: the user interface holds
    // it too while it reads them to draw. None when nobody else looks.
    std::mutex* writeLock = nullptr;
};

// The serial-flash IO mode chosen in the main view (0 = no switch).
struct IoModeTarget {
    uint8_t registerValue = 0;
    uint8_t rowMask = 0;        // bit i: table row i may be tried
    uint8_t row = 0;            // the row to end in
    std::array<uint8_t, 8> registerImage{};  // bytes 3, 4, 6, 7 go to registers 3, 4, 6, 7
};

// Erase flags of the main view.
namespace eraseflag {
inline constexpr uint8_t Unprotect = 1u << 0;
inline constexpr uint8_t EraseOtp = 1u << 1;
}  // namespace eraseflag

struct ProgrammerRef {
    std::shared_ptr<link::Link> link;  // null: the programmer is not connected
    link::DeviceInfoRecord info;
    std::string modelName;             // "Ostrel VexloD"
};

struct OperationSetup {
    OperationCode op = OperationCode::None;
    catalog::ChipRecord chip;           // as selection left it
    OperationOptions options;
    link::RunSettings run;              // the begin block's run-time settings
    uint8_t eraseFlags = 0;
    IoModeTarget ioMode;
    bool icsp = false;                  // interface byte bit 7
    bool projectOpen = false;
    // The configuration buffer holds values someone chose (see BufferSet);
    // without them the lock bits are never programmed.
    bool configValuesSet = false;
    // The configuration area as chip selection and the panel left it.
    ConfigGeometry configGeometry;
    ProtectionState protection;
    // The user said yes to the settings that cannot be undone (locks, OTP
    // bits, permanent protection); without it such a Program is refused.
    bool irreversibleConfirmed = false;
    // The chip's algorithm, loaded at Start; a missing file leaves it null.
    std::shared_ptr<const link::AlgoImage> algorithm;
    bool algorithmMissing = false;      // " This device not supported yet,..."
    std::string algorithmError;         // a damaged file: its message
    ProgrammerRef programmer;
    AreaSpans areas;
    int deviceNumber = 1;               // 1 from the dialog, 1..4 in multi-programming
    // Where Program takes its serial number from when the auto-serial box is ticked.
    std::shared_ptr<SerialSource> serial;
    EngineTimeouts timeouts;
    // Chips whose images live in files of their own bring their body, run
    // after the common prologue, and what the begin step sends before its
    // block (the NAND geometry).
    std::function<Status(OperationContext&)> ownRun;
    std::optional<std::array<uint8_t, link::kNandGeometrySize>> beginFirst;
    // An eMMC run's options and file set (and, afterwards, the registers it
    // read); the worker runs it with runEmmcOperation.
    std::shared_ptr<EmmcJob> emmcJob;
};

struct OperationResult {
    OperationCode op = OperationCode::None;
    bool ok = false;
    std::string message;      // the first failure's text, or the result text
    uint32_t checksum = 0;
    bool codeRead = false;    // the code buffer was replaced by what the chip holds
    bool dataRead = false;
    bool thirdRead = false;
    bool configRead = false;
    bool protectionRead = false;  // `protection` holds what the chip reported
    ProtectionState protection;
};

// Flags shared between a worker and its dialog.
struct RunFlags {
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
    std::atomic<bool> error{false};
};

}  // namespace brenvo::engine
