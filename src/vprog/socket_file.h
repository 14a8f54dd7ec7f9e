#pragma once
// The socket file: a chip taken out of one virtual programmer and put into
// another, so that the CLI can program in one run and read back in the next.
//
// Layout (all text lines end in '\n'):
//   BRENVO-SOCKET 1
//   key=value lines: name, family, kind, code, data (sizes), id, third,
//     userid, lock, calibration (hex), wordbus, sector, bootsize, boot, dies,
//     slave, status, sdp, protected (hex addresses, comma separated),
//     protectlocked, otplocked, reversed, badlyseated
//   pages=N
//   N times: "page code|data <hex address> <length>\n", <length> raw bytes, "\n"
//   end <CRC-32 of everything before this line, 8 hex digits>
// or, for an empty socket, the first line, "empty", and the end line.
// Only pages that hold something other than the erased value are written, so
// an empty 64 MiB chip costs a few hundred bytes. Static RAM contents are not
// kept (they would not survive the power-off between two runs).
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "vprog/socket.h"

namespace brenvo::vprog {

// The check value of a file's body (everything before its end line): the
// text and the page heads, not the page contents, so that a byte changed in
// a page is a part with different memory rather than a damaged file.
// nullopt when the page heads do not add up.
std::optional<uint32_t> socketFileCheck(std::string_view body);

// What a socket file held when it was loaded or written: its identity on
// disk, the chip's text lines and the change stamps of its memories.
struct SocketFileStamp {
    std::string path;
    struct stat file {};
    std::string state;
    uint64_t code = 0, data = 0;
    // Whether the file at `where` is still the one stamped and `chip` has
    // not changed since.
    bool holds(const std::string& where, const SocketChip* chip) const;
};

// Writes atomically (temporary file, rename); a file that already holds
// exactly this part is left as it is, and so, without reading it, is the
// file of `stamp` when neither it nor the chip changed since. `stamp`
// (optional) is then set to what the file holds now. Empty string = done,
// otherwise what went wrong; the old file is then untouched.
std::string saveSocketFile(const std::string& path, const SocketChip* chip,
                           std::optional<SocketFileStamp>* stamp = nullptr);

struct SocketFileLoad {
    std::string error;               // empty = loaded
    std::optional<SocketChip> chip;  // nullopt with no error: the socket was empty
    std::optional<SocketFileStamp> stamp;
    bool ok() const { return error.empty(); }
};
// Reads and checks the whole file before building anything; a damaged,
// truncated or oversized file is refused with a message saying why.
SocketFileLoad loadSocketFile(const std::string& path);

}  // namespace brenvo::vprog
