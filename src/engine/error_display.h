#pragma once
// Turns the programmer's raw answers into the lines the user reads: a byte
// that differs, a failed write, a memory-test failure, a fuse bit, an eMMC
// status. The routines only make text; callers decide where it goes and
// whether the run fails.
#include <cstdint>
#include <span>
#include <string>

#include "catalog/chip_record.h"
#include "link/link.h"

namespace brenvo::engine::errordisplay {

enum class Area : int { Code = 0, Data = 1, Third = 2, Config = 3, Lock = 4, UserId = 5 };

// The verify-error line of an area. Word-buffer code lines show 16-bit values.
std::string verifyErrorLine(Area area, const catalog::ChipRecord& chip, uint32_t address, uint16_t chipValue,
                            uint16_t bufferValue, int language);

struct CompareInput {
    std::span<const uint8_t> buffer;
    std::span<const uint8_t> chipBytes;
    Area area = Area::Code;
    uint32_t start = 0;
    std::span<const uint8_t> configMask;  // configuration: one mask byte per byte (empty = all bits)
    uint8_t lockMask = 0xFF;              // lock bits (configuration byte 239)
    bool skipFirst16 = false;             // third area of 24-series parts with the family flag
};
// True when the areas are equal; otherwise `message` holds the first
// difference's line.
bool compareArea(const CompareInput& in, const catalog::ChipRecord& chip, std::string& message, int language);

// READ_ERROR_INFO after programming: true when the programmer saw no error;
// otherwise `message` says what it saw (empty for NAND chips, whose engine
// reports its own).
bool errorInfoAfterProgramming(link::Link& link, const catalog::ChipRecord& chip, std::string& message,
                               int language);

// The memory-test failure of a 64-byte test reply (empty for codes it does not know).
std::string memoryTestError(std::span<const uint8_t> reply, int language);

std::string fuseNotEmpty(unsigned bit, int language);
std::string fuseVerifyError(unsigned bit, unsigned bufferValue, unsigned chipValue, int language);

}  // namespace brenvo::engine::errordisplay
