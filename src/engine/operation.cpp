/*
 * Shared text formats for progress percent, transfer speed and elapsed seconds, plus the bilingual
 * word for each operation.
 */
#include "engine/operation.h"

#include <algorithm>

#include <fmt/format.h>

#include "link/link.h"

namespace brenvo::engine {

std::string formatPercent(uint64_t done, uint64_t total) {
    if (total == 0) return "0.00%";
    // Integer hundredths of a percent, truncated: done 1234 of 10000 gives p = 1234, shown as
    // "12.34%". Any done at or past total gives "100.00%".
    uint64_t p = done >= total ? 10000 : done * 10000 / total;
    if (p > 10000) p = 10000;
    // For p = 507 the output is "5", then "0", then "7", giving "5.07%".
    return fmt::format("{}.{}{}%", p / 100, (p % 100) / 10, p % 10);
}

std::string speedText(uint64_t bytes, uint64_t milliseconds) {
    // Bytes per millisecond is close enough to KB/s: 2,000,000 bytes in 1000 ms gives 2000. The
    // value is capped before narrowing to 32 bits.
    const uint64_t kbps = bytes / (milliseconds == 0 ? 1 : milliseconds);  // bytes per ms = KB/s
    return link::rateText(uint32_t(std::min<uint64_t>(kbps, UINT32_MAX)));
}

std::string secondsText(uint64_t milliseconds) {
    // 1234 ms gives "1.234" and 5 ms gives "0.005".
    return fmt::format("{}.{:03d}", milliseconds / 1000, milliseconds % 1000);
}

const Msg& operationWord(OperationCode op) {
    static const Msg kRead{"读取", "Read"}, kProgram{"编程", "Program"}, kErase{"擦除", "Erase"},
        kVerify{"校验", "Verify"}, kBlank{"查空", "Blank"}, kTest{"测试", "Test"}, kCheck{"检查", "CHECK"},
        kNone{"", ""};
    switch (op) {
        case OperationCode::Read: return kRead;
        case OperationCode::Program: return kProgram;
        case OperationCode::Erase: return kErase;
        case OperationCode::Verify: return kVerify;
        case OperationCode::BlankCheck: return kBlank;
        case OperationCode::Test: return kTest;
        case OperationCode::BadBlockCheck: return kCheck;
        // Codes without a word, None among them, get the empty pair.
        default: return kNone;
    }
}

}  // namespace brenvo::engine
