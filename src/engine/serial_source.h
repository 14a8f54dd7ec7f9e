#pragma once
// Where a Program run gets its serial number from and gives its outcome
// back. The numbering lives outside the engine (it owns the settings, the
// record file and the lock that several programmers share); a run only asks.
#include <cstdint>
#include <string>
#include <vector>

namespace brenvo::engine {

// Bytes for one area of this run's image: 0 code, 1 data, 2 third area,
// 3 the user-ID bytes (configuration buffer 32..39).
struct SerialPatch {
    uint8_t area = 0;
    uint32_t start = 0;
    std::vector<uint8_t> bytes;
};

struct SerialDraw {
    std::vector<SerialPatch> patches;
    std::string text;   // what the record keeps
    std::string error;  // not empty: no serial, the run fails with it
};

struct SerialAreaSizes {
    uint64_t code = 0, data = 0, third = 0;
};

class SerialSource {
public:
    virtual ~SerialSource() = default;
    // The next serial; the counter has moved on when it returns.
    virtual SerialDraw next(const SerialAreaSizes& sizes, const std::string& chipName, int language) = 0;
    // After the run, whatever its outcome: the record line and the counter
    // saved. The lines to show in the log (a record or a save that failed).
    virtual std::vector<std::string> finish(const std::string& text, bool failed, int language) = 0;
};

}  // namespace brenvo::engine
