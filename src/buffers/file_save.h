#pragma once
// Saving the buffers to a data file, and the hex view's block as text.
//
// Files are written to a temporary file beside the target and renamed over
// it only when every byte was written and the file closed, so a full disk or
// a failing device is reported and never leaves a half file behind.
//
// Whole-chip files follow the chip's layout (chip_layout.h), the same the
// loader reads, with 0xFF in the gaps of BIN files; chips without one report
// msg::LayoutLater.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>

#include "buffers/buffer_set.h"
#include "buffers/data_io.h"
#include "buffers/file_format.h"
#include "buffers/file_messages.h"
#include "buffers/jedec_format.h"

namespace brenvo::buffers {

enum class SaveSource { Code, Data, UserRow, Config, Whole };

// What the "Created By:" line of JEDEC files names.
inline constexpr const char* kCreatedBy = "Brenvo";
inline constexpr size_t kConfigSaveBytes = 32;

struct SaveOptions {
    FileFormat format = FileFormat::Bin;
    SaveSource source = SaveSource::Whole;
    int srecAddressBytes = 0;  // 2, 3 or 4 (S19, S28, S37); 0 or too few: the smallest that fits
    std::string date = {};     // JEDEC "Date" line; empty: now, local time
    // Only this part of the code area, first and last byte offset: what a
    // read of a part range holds. HEX and S-record files keep its real
    // addresses (and the other areas of a whole-chip save); a BIN file holds
    // just these bytes.
    std::optional<std::pair<uint32_t, uint32_t>> codeRange = {};
    std::optional<bool> security = {};  // JEDEC G field: the "Encrypt chip" choice; G0 when not given
};

// Writes the file. Programmable logic (device class 3) saves JEDEC only.
[[nodiscard]] FileFailure saveFile(const BufferSet& buffers, const std::filesystem::path& path, const SaveOptions& options);
// The same into any output (a failing output is the caller's to report).
[[nodiscard]] FileFailure writeBuffers(const BufferSet& buffers, Output& out, const SaveOptions& options);

// A plain image at `base` in one of the formats (the conversion command).
// JEDEC writes the image as a fuse map, one byte per fuse, with the header
// given (the date is filled in when empty).
void writeImage(Output& out, FileFormat format, std::span<const uint8_t> bytes, uint32_t base = 0,
                int srecAddressBytes = 0, const jedec::WriteHeader& jedecHeader = {});
// The segments of a HEX or S-record file at their own addresses, gaps kept,
// as HEX or S-record.
void writeSegments(Output& out, FileFormat format, const SparseImage& image, int srecAddressBytes = 0);

// The block [low, high] of a buffer as text: 16 bytes a line ("XX "), or, in
// the word view, 8 words a line ("XXXX ", high byte first) with the block
// grown by a byte to finish its last word. Lines end in CR LF.
[[nodiscard]] FileFailure saveBlockText(const BufferSet& buffers, BufferKind kind, size_t low, size_t high,
                                        bool wordView, const std::filesystem::path& path);
void writeBlockText(Output& out, std::span<const uint8_t> buffer, size_t low, size_t high, bool wordView);

// The file name a save proposes for a chip: its name without the characters
// a file name cannot hold (space * ? " : | < > / \) and without leading dots.
std::string proposedFileName(std::string_view chipName);
// Appends ".BIN", ".HEX", ".S19"/".S28"/".S37" or ".JED" unless the name
// already contains it in either case.
std::filesystem::path withFormatExtension(const std::filesystem::path& path, FileFormat format, int srecAddressBytes = 0);

}  // namespace brenvo::buffers
