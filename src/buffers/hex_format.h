#pragma once
// Intel HEX: the record reader and the writer.
//
// Reading. Lines end in LF or CR LF. A UTF-8 byte-order mark at the start of
// the file, blank lines and comments (from ';' on) are passed over, as is
// white space around a record. A line that does not start with ':' is
// skipped and noted with its number. A file without its end record (type 1)
// is noted as cut short. Every record's checksum is compared. Types 0 (data), 1 (end of
// file: the rest of the file is not read), 2 (extended segment address) and
// 4 (extended linear address) are used, 3 and 5 (start addresses) skipped.
// Errors carry the line and a number:
//   (2) byte count digits   (3) address high byte  (4) address low byte
//   (5) type digits         (6) type above 5       (7) byte count above 128
//   (8) data digits, or the record is shorter than its count says
//   (9) checksum digits, or characters after the checksum
//   (10) wrong checksum     (11) bad type-2 record (12) bad type-4 record
// A file without a single data record is an error too.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "buffers/data_io.h"

namespace brenvo::buffers::hex {

inline constexpr size_t kMaxRecordBytes = 128;
inline constexpr size_t kRecordBytes = 16;  // per data record written

struct ReadStats {
    uint64_t dataRecords = 0;
    uint64_t dataBytes = 0;
    uint64_t highestEnd = 0;  // one past the highest address stored
    TextNotes notes;
};

// Parses `text` and hands every data record to `sink`. On an error the sink
// has seen the records before it; callers stage what they store.
[[nodiscard]] FileFailure read(std::string_view text, ByteSink& sink, ReadStats* stats = nullptr);

// Writes data records of 16 bytes. An extended linear address record goes
// before every record whose address starts a 64 KiB page and before any
// record whose upper address differs from the one in force, and records are
// split where they would cross a 64 KiB boundary, so blocks may start
// anywhere. Lines end in CR LF, digits are upper case.
class Writer {
public:
    explicit Writer(Output& out);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void data(uint32_t address, std::span<const uint8_t> bytes);
    // Each byte as a 16-bit little-endian word (byte, 0x00): 8 words a record;
    // a short last record carries the rest.
    void words(uint32_t address, std::span<const uint8_t> bytes);
    // Only an extended linear address record for `address`.
    void upperAddress(uint32_t address);
    // ":00000001FF" and everything pending out.
    void end();

private:
    void record(uint32_t address, const uint8_t* bytes, size_t count);
    void extended(uint16_t upper);
    void reserve(size_t n);
    void flush();

    Output& out_;
    int64_t upper_ = -1;  // none in force yet
    std::unique_ptr<char[]> buf_;
    size_t used_ = 0;
};

}  // namespace brenvo::buffers::hex
