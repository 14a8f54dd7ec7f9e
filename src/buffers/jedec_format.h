#pragma once
// JEDEC fuse-map files for programmable logic: one buffer byte per fuse,
// value 0 or 1.
//
// Reading. Text before the first '*' (the design header, after an optional
// STX) is ignored; every '*' starts a field and white space between and
// inside fields is allowed. F0/F1 sets every fuse; "L<number> <digits>" sets
// fuses from <number> on; G0/G1 is the security fuse; QF gives the fuse
// count and QP the pin count; C<hex> is the fuse checksum, compared once the
// fuses are set; ETX ends the fields and the four hexadecimal digits after
// it, unless "0000", are compared with the sum of the bytes from STX to ETX.
// Other field letters (N, D, V, X, J, P, S, R, T, A, E, ...) are skipped.
// A fuse number at or past the fuse count, a field that does not fit these
// rules, a wrong checksum, or a file that sets no fuse at all is an error.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "buffers/data_io.h"

namespace brenvo::buffers::jedec {

struct ReadInfo {
    std::optional<bool> security;   // the G field: the "Encrypt chip" choice
    std::optional<uint32_t> fuseCount;  // QF
    std::optional<uint32_t> pinCount;   // QP
    bool fuseCountDiffers = false;  // QF is not the device's fuse count
    std::string device;             // the header's "Device:" line, if any
};

// Parses `text` into `fuses` (the device's fuse count entries). Fuses no
// field mentions keep their value.
[[nodiscard]] FileFailure read(std::string_view text, std::span<uint8_t> fuses, ReadInfo* info = nullptr);

// The JEDEC fuse checksum: the 16-bit sum of bytes made of 8 fuses each,
// fuse 8n+k giving bit k.
uint16_t fuseChecksum(std::span<const uint8_t> fuses);

// Fuse and pin count of a programmable-logic device type (the organisation
// byte of its chip record); nullopt for unknown types.
struct LogicDevice {
    uint32_t fuses;
    uint32_t pins;
};
std::optional<LogicDevice> logicDevice(uint8_t type);

struct WriteHeader {
    std::string device;     // the chip name
    std::string createdBy;  // who wrote the file
    std::string date;       // "2026-12-14 13:58"
    uint32_t pins = 0;      // QP; 0 leaves the field out
    uint32_t fuses = 0;     // QF; 0 writes the fuse map's length
    std::optional<bool> security;  // G1 when true, else G0
};

// The fuse count a file's QF field gives, without reading the fuses.
std::optional<uint64_t> fuseCountField(std::string_view text);

// STX, the header lines, *QP, *QF, *G0 (or *G1), *F0, an L field for every group of 32
// fuses holding a 1 (and the last, shorter group always), *C, '*', ETX and
// the transmission checksum. Lines end in CR LF.
void write(Output& out, std::span<const uint8_t> fuses, const WriteHeader& header);

}  // namespace brenvo::buffers::jedec
