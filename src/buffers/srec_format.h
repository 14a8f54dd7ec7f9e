#pragma once
// Motorola S-records (S19, S28, S37): the reader and the writer.
//
// Reading. Lines end in LF or CR LF; a UTF-8 byte-order mark at the start,
// blank lines and white space around a record are passed over, and lines
// that do not start with 'S' are skipped and noted with their number. S0
// (header) is checked and skipped; S1, S2 and S3 carry data with 16-, 24-
// and 32-bit addresses; S7, S8 and S9 end the file. An S5/S6 count that is
// not the number of data records before it, and a file that ends with
// neither an end record nor a count of all its data records, are noted as
// cut short. Every checksum is compared. Errors use the numbers of the Intel HEX reader where they mean
// the same: (2) count digits, (3) address digits, (5) type, (6) unknown type
// (S4), (7) count too small for the address, (8) data digits or a record
// shorter than its count, (9) checksum digits or characters after it,
// (10) wrong checksum. A file without data records is an error.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "buffers/data_io.h"

namespace brenvo::buffers::srec {

struct ReadStats {
    uint64_t dataRecords = 0;
    uint64_t dataBytes = 0;
    uint64_t highestEnd = 0;
    TextNotes notes;
};

[[nodiscard]] FileFailure read(std::string_view text, ByteSink& sink, ReadStats* stats = nullptr);

// 2, 3 or 4 address bytes (S19, S28, S37): the smallest that holds `end`,
// one past the highest address written.
int addressBytesFor(uint64_t end);

// Writes an S0 header, data records of 16 bytes, an S5 (or S6) count record
// when the count fits, and the S9/S8/S7 end record. Lines end in CR LF.
class Writer {
public:
    Writer(Output& out, int addressBytes, std::string_view header = {});
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void data(uint32_t address, std::span<const uint8_t> bytes);
    void end();

private:
    void record(char type, uint32_t address, int addressBytes, const uint8_t* bytes, size_t count);
    void flush();

    Output& out_;
    int addressBytes_;
    uint64_t records_ = 0;
    std::unique_ptr<char[]> buf_;
    size_t used_ = 0;
};

}  // namespace brenvo::buffers::srec
