#include "catalog/timing_table.h"

namespace brenvo::catalog {

namespace {
// Word meanings are the programmer's: set-up, pulse, hold and recovery counts
// in programmer clock ticks for slow parallel parts.
constexpr TimingEntry kTiming[] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {10, 100, 10, 10, 1000, 100, 0, 0},     // 100 us pulse, 28C EEPROM page write
    {10, 50, 10, 10, 500, 50, 0, 0},        // 50 us pulse
    {20, 1000, 20, 20, 10000, 1000, 0, 0},  // 1 ms pulse, NMOS EPROM
    {20, 5000, 20, 20, 50000, 5000, 0, 0},  // 50 ms pulse, 2716-era EPROM
};
}  // namespace

std::span<const TimingEntry> timingTable() { return kTiming; }

}  // namespace brenvo::catalog
