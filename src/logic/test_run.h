#pragma once
// Running a vector list item against the chip in the socket (TEST: every
// line in a pull-up pass and then a pull-down pass) and identifying an
// unmarked chip (Auto Find: every listed chip of the socket's pin count, in
// the pull-up pass, until its first failing line). Both are synchronous; the
// front ends run them on a worker thread and get the results through a
// RunObserver. Every run ends with the end-of-transaction packet.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/reporter.h"
#include "logic/logic_list.h"
#include "logic/user_list.h"

namespace brenvo::logictest {

// Result masks: bit 0 = the line failed, bit p + 1 = pin p failed (the
// vector table's column numbers: 0 "Result", 1 "LINE", p + 1 pin p).
inline constexpr uint64_t kLineFailed = 1;
constexpr uint64_t pinBit(unsigned pin) { return uint64_t(1) << (pin + 1); }

// What a run tells its front end while it goes.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void progress(uint32_t /*position*/, uint32_t /*total*/) {}
    // A vector row's result: its mask and its "Result" text.
    virtual void row(size_t /*line*/, uint64_t /*mask*/, const std::string& /*text*/) {}
    // Auto Find: one more row of its two-column table.
    virtual void findRow(const std::string& /*result*/, const std::string& /*item*/) {}
};

struct PinFailure {
    size_t line = 0;   // from 0
    unsigned pin = 0;  // from 1
    uint8_t expected = 0;
    uint8_t read = 0;
    bool pullDown = false;
};

struct TestResult {
    std::vector<uint64_t> masks;      // one per vector line
    std::vector<std::string> rows;    // each line's "Result" text; empty when it did not run
    uint64_t summaryMask = 0;
    std::string summary;              // the summary row's text
    bool passed = false;
    bool linkError = false, overCurrent = false, downloadFailed = false, stopped = false;
    std::vector<PinFailure> failures;  // every failing pin, in the order found
};

struct RunOptions {
    int language = 1;
    std::filesystem::path algorithmFolder;      // holds TestLgcPull.alg and TestLgcDown.alg
    const std::atomic<bool>* stop = nullptr;    // STOP: the run ends after the line in hand
};

// TEST on `item` (its supply code is the one used).
TestResult runTest(link::Link& link, const LogicItem& item, const RunOptions& o, RunObserver& obs,
                   link::Reporter& rep);

// The pin count a ZIF contact map shows (bit k = contact k + 1): twice the
// larger of the rows' lengths counted from the socket's bottom end.
unsigned pinsFromZifMap(uint64_t map);
// Asks the programmer (0x3E); nullopt on a link error or a refused reply.
std::optional<unsigned> countSocketPins(link::Link& link);

struct FindResult {
    unsigned pins = 0;
    std::vector<std::string> matches;  // list texts of the matching entries ("USER-%s" for user chips)
    std::vector<std::string> closing;  // the closing rows
    bool linkError = false, downloadFailed = false, stopped = false;
    size_t tried = 0;                  // entries of the pin count that were run
};

// Auto Find over both lists. `pinsGiven` replaces the socket's count when set.
FindResult autoFind(link::Link& link, const Lists& lists, std::optional<unsigned> pinsGiven, const RunOptions& o,
                    RunObserver& obs, link::Reporter& rep);

// "Line 0003 Test Failed: pin 3 expected L, read high (pull-up pass)".
std::string failureText(const PinFailure& f, int language);

}  // namespace brenvo::logictest
