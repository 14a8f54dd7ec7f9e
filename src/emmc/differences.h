#pragma once
// How an area verify reports the bytes that differ from the source file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "emmc/run_sink.h"

namespace brenvo::emmc {

inline constexpr size_t kMaxDifferences = 32;

// A device address as the verify lines print it: "0x00_00030000".
std::string address5(uint64_t a);

// Reports in red each byte where `got` (read from the device at `at`)
// differs from `want`, counting them in `differences`. False once the limit
// is reached (its line is printed then): the caller stops reading.
bool reportDifferences(RunSink& sink, std::span<const uint8_t> want, std::span<const uint8_t> got, uint64_t at,
                       size_t& differences);

}  // namespace brenvo::emmc
