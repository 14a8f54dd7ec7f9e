#pragma once
// What the cells of a NAND part do (docs/device-protocol.md, "NAND"): pages
// programmed once between erases and only from 1 to 0, block erase, factory
// bad-block markers in the spare area, the OTP pages and the ONFI parameter
// page. The firmware's NAND commands (firmware_nand.cpp) are built on these.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vprog/socket.h"

namespace brenvo::vprog::nandcell {

// Byte of a block's first page that carries the factory marker.
uint32_t markerOffset(const NandPart& n);
void markFactoryBad(SocketChip& c, uint32_t block);
bool markedBad(const SocketChip& c, uint32_t block);

// Page `row` (page + spare bytes) into `out`.
void readPage(const SocketChip& c, uint64_t row, std::span<uint8_t> out);
// Programs a page; false when the page does not take it (bad or failing
// block, a second program since the erase, a locked block).
bool programPage(SocketChip& c, uint64_t row, std::span<const uint8_t> data);
// Erases a block; false when it does not erase (bad or failing or locked).
bool eraseBlock(SocketChip& c, uint32_t block);
// The first page of a block holding something else than 0xFF.
std::optional<uint32_t> firstUsedPage(const SocketChip& c, uint32_t block);

// OTP rows (serial parts: row 0 the unique ID, row 1 the parameter page).
void readOtp(const SocketChip& c, uint64_t row, std::span<uint8_t> out);
bool writeOtp(SocketChip& c, uint64_t row, std::span<const uint8_t> data);

// The unique ID: 16 bytes and their complement.
std::vector<uint8_t> uniqueId(const SocketChip& c);
// The parameter page in three copies (768 bytes), with the part's switches.
std::vector<uint8_t> parameterPages(const SocketChip& c);

// The known pattern of page `row`: main bytes from the row number, spare
// bytes 0xFF (so no block looks marked bad). A part with the pattern store
// keeps a page programmed with exactly this pattern as one bit.
void patternPage(uint64_t row, uint32_t pageSize, std::span<uint8_t> out);
void usePatternStore(SocketChip& c);

// Sizes the chip's memories for its NAND part and clears the state.
void shape(SocketChip& c);

// Socket-file lines of the part ("nand", "nandbad", "nandfail", "nandprog")
// and their reading; the reader returns an error text or empty.
std::vector<std::pair<std::string, std::string>> fileLines(const SocketChip& c);
std::string readFileLines(SocketChip& c, const std::string& nand, const std::string& fail, const std::string& prog);

}  // namespace brenvo::vprog::nandcell
