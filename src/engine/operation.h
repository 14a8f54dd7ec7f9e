#pragma once
// The operations a user starts on a chip, the options a run reads, and the
// small formatting rules every operation shares.
#include <cstdint>
#include <string>

#include "common/text.h"

namespace brenvo::engine {

enum class OperationCode : uint32_t {
    None = 0,
    Read = 1,
    Program = 2,
    BlankCheck = 3,
    Verify = 4,
    Erase = 5,
    Test = 6,           // memory test of static RAM chips
    BadBlockCheck = 7,  // NAND
};

// What a run reads of the main view's boxes and the dialog's area boxes,
// rewritten at every start and copied into the run.
struct OperationOptions {
    bool english = true;
    bool pinDetect = false;         // 1422
    bool eraseBefore = false;       // 1400
    bool unprotectBefore = false;   // 1092
    bool protectAfter = false;      // 1093
    bool verifyAfter = false;       // 1405 (also: verify after reading)
    bool skipBlank = false;         // 1423
    bool blankCheckBefore = false;  // 1434
    bool autoSerial = false;        // 1436
    bool partialRange = false;      // radio 1023
    bool checkId = false;           // 1443
    bool encryptChip = false;       // 7274, programmable logic: the security fuse (with the lock-bits box)
    bool calibrationFirst = false;  // dialog 1435
    uint32_t rangeStart = 0;
    uint32_t rangeEnd = 0;          // inclusive, in the view's addressing
    bool areaCode = true;           // 1401
    bool areaData = false;          // 1031
    bool areaThird = false;         // 1406
    bool areaConfig = false;        // 1070
    bool areaUserId = false;        // 1430
    bool areaLock = false;          // 1432
    int language() const { return english ? 1 : 0; }
};

// "12.34%": done × 10000 / total, capped at 100.00%; a total of 0 gives "0.00%".
std::string formatPercent(uint64_t done, uint64_t total);

// "%d.%.3d MB/S" above 999 KB/s, else "%d KB/S"; bytes over milliseconds,
// where a span shorter than a millisecond counts as one.
std::string speedText(uint64_t bytes, uint64_t milliseconds);

// "%d.%.3d" seconds and milliseconds.
std::string secondsText(uint64_t milliseconds);

// The operation word: "Read", "Program", "Erase", "Verify", "Blank", "Test".
const Msg& operationWord(OperationCode op);

}  // namespace brenvo::engine
