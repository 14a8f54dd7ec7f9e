#pragma once
// What the socket picture shows after a contact check, and the user's answer
// to one or two bad contacts.
#include <cstdint>

namespace brenvo::engine {

struct PinReport {
    bool checked = false;      // a contact report came; false clears the picture
    unsigned width = 0;        // the chip's footprint in ZIF contacts, 0 when unknown
    uint64_t zifExpected = 0;  // bit k = ZIF contact k+1
    uint64_t zifSeen = 0;
    uint64_t zifBad = 0;       // expected and not seen
    uint64_t ispExpected = 0;
    uint64_t ispSeen = 0;
    uint64_t ispBad = 0;
    bool misplaced = false;    // a pin outside the chip's footprint
    int badCount = 0;
};

// The buttons of the bad-pin question, by their numbers.
enum class PinChoice : int { Ignore = 1, Retry = 1569, Cancel = 2 };

}  // namespace brenvo::engine
