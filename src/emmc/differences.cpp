/*
 * Reports verify mismatches. An equal block is settled by one memcmp; otherwise each differing
 * byte gets a red line, counted in a total that the caller carries across blocks, so one limit
 * covers the whole area.
 */
#include "emmc/differences.h"

#include <fmt/format.h>

#include <cstring>

namespace brenvo::emmc {

namespace {
constexpr Msg MoreThan32{"错误数据的数量大于 32 。", "The number of incorrect data is greater than 32 ."};
}

// Keeps bits 39..32 and 31..0: 0x1_2345_6789 prints as 0x01_23456789, and any higher bits are
// dropped.
std::string address5(uint64_t a) { return fmt::format("0x{:02X}_{:08X}", (a >> 32) & 0xFF, a & 0xFFFFFFFF); }

bool reportDifferences(RunSink& sink, std::span<const uint8_t> want, std::span<const uint8_t> got, uint64_t at,
                       size_t& differences) {
    if (std::memcmp(want.data(), got.data(), got.size()) == 0) return true;
    for (size_t i = 0; i < got.size(); ++i) {
        if (want[i] == got[i]) continue;
        sink.red(fmt::format("Verify Error at Address {}:  Source data: 0x{:02X}  -- Target data: 0x{:02X}",
                             address5(at + i), want[i], got[i]));
        if (++differences >= kMaxDifferences) {
            sink.red(sink.t(MoreThan32));
            return false;
        }
    }
    return true;
}

}  // namespace brenvo::emmc
