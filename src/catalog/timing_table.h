#pragma once
// Extra timing entries a chip record may ask for (offset 79). Entry 0 means
// "none"; the programmer receives words 0, 1, 4, 5, 2, 3 of the chosen entry.
#include <array>
#include <cstdint>
#include <span>

namespace brenvo::catalog {

using TimingEntry = std::array<uint32_t, 8>;  // 32 bytes
std::span<const TimingEntry> timingTable();

}  // namespace brenvo::catalog
