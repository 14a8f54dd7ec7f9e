#pragma once
// Loading a data file into the buffers: the load-options dialog's choices
// and the whole-chip file layouts.
//
// A file is read into a stage of each area it can reach (a second mirror
// file, see BufferSet::stageArea), touching only the bytes the file brings;
// the buffers change only when the whole file has been read without an
// error, and then the clear mode is applied, the stages swapped in, the marks
// of the loaded areas cleared and the checksum recomputed.
//
// Whole-chip loads follow the chip's layout (chip_layout.h); chips without
// one (variants 131, 132 and 148 so far) report msg::LayoutLater. For
// variants 130 and 133 a byte outside every area is an error ("Out of
// Address of the device!", with its address); for the others it is left out
// and counted.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "buffers/buffer_set.h"
#include "buffers/data_io.h"
#include "buffers/file_format.h"
#include "buffers/file_messages.h"

namespace brenvo::buffers {

enum class LoadTarget { Code, Data, UserRow, Whole };

// Which bytes of a BIN file a single-target load takes (combo "Load mode").
enum class LoadMode : int {
    Normal = 0,
    LowByteOfWord,
    HighByteOfWord,
    LowWordOfDword,
    HighWordOfDword,
    Byte1OfDword,
    Byte2OfDword,
    Byte3OfDword,
    Byte4OfDword,
};
inline constexpr int kLoadModeCount = 9;
const Msg& loadModeText(LoadMode mode);

// Clearing before the load (combo "Clear Buffer when loading the file").
enum class ClearMode : int { Disable = 0, Default = 1, Zero = 2, Ones = 3 };
inline constexpr int kClearModeCount = 4;
const Msg& clearModeText(ClearMode mode);

struct LoadReport;

struct LoadOptions {
    FileFormat format = FileFormat::Hex;
    LoadTarget target = LoadTarget::Whole;
    LoadMode mode = LoadMode::Normal;  // BIN into a single target only
    ClearMode clear = ClearMode::Default;
    uint32_t fileStart = 0;    // F: file offset (BIN) or address (HEX, S-record)
    uint32_t bufferStart = 0;  // B: single targets only
    // Asked, before anything changes, when a HEX or S-record file shows it
    // was cut short (no end record, a record count that differs); true loads
    // it anyway. Without an answer such a file is refused (msg::CutShort).
    std::function<bool(const TextNotes&)> acceptCutShort = {};
    // Asked once the whole file has been read (and a cut-short file
    // accepted) and before anything changes, with what the load would do
    // (bytes without a place, ...). False leaves the buffers as they were and
    // the load fails with msg::LoadDeclined.
    std::function<bool(const LoadReport&)> confirm = {};
};

struct LoadReport {
    uint64_t stored = 0;   // bytes (fuses) put into the buffers
    uint64_t outside = 0;  // bytes of the file that had no place
    // The lowest and highest file address (BIN: file offset) of those bytes.
    uint64_t outsideLow = UINT64_MAX, outsideHigh = 0;
    TextNotes notes;               // HEX, S-record: lines passed over, signs of a cut-short file
    std::optional<bool> security;  // JEDEC G field: the "Encrypt chip" choice
    bool fuseCountDiffers = false; // JEDEC QF is not the device's fuse count

    void leftOut(uint64_t address, uint64_t count) {
        if (!count) return;
        outside += count;
        outsideLow = std::min(outsideLow, address);
        outsideHigh = std::max(outsideHigh, address + count - 1);
    }
};

// "745 bytes of the file (0x100-0x3E8) lie outside the chip and were not
// loaded"; empty when nothing was left out.
std::string outsideText(const LoadReport& report, int language);

// Whether the dialog offers a target for the selected chip.
bool offersTarget(const BufferSet& buffers, LoadTarget target);

// Loads `path`. On an error nothing in `buffers` has changed. A file from
// which no byte lands in the chip is an error (msg::NothingInChip); one
// whose bytes partly lie outside loads the rest and says so in the report. Programmable
// logic (device class 3) takes JEDEC only, every other chip BIN, HEX or
// S-record; NAND images load through their own files.
[[nodiscard]] FileFailure loadFile(BufferSet& buffers, const std::filesystem::path& path, const LoadOptions& options,
                                   LoadReport* report = nullptr);
// The same from a file already mapped; the pages of a BIN file are let go
// as they are copied, so a large file does not stay resident.
[[nodiscard]] FileFailure loadMapped(BufferSet& buffers, const MappedFile& file, const LoadOptions& options,
                                     LoadReport* report = nullptr);
// The same from bytes already in memory.
[[nodiscard]] FileFailure loadBytes(BufferSet& buffers, std::span<const uint8_t> file, const LoadOptions& options,
                                    LoadReport* report = nullptr);

}  // namespace brenvo::buffers
