/*
 * Turns a status class from the programmer and the card's status word into a log line in the run's
 * language. A set bit 25 with class 7 or 10 overrides the class and gives the locked-by-password
 * text. Classes 1 to 7 show the whole word, 8 to 10 only its low 16 bits plus the second word, and
 * 225 to 238 fixed texts. Unknown classes print both words.
 */
#include "emmc/status_text.h"

#include <fmt/format.h>

#include "common/text.h"

namespace brenvo::emmc {

namespace {
constexpr Msg kFailed{"失败 ", "Failed "};
constexpr Msg kLocked{"已被密码锁定，没有密码无法操作", "Locked by Password， Can't be Oprated without the Password"};
constexpr uint32_t kLockedBit = 1u << 25;
}  // namespace

std::string statusText(unsigned code, uint32_t response, uint32_t second, int language) {
    const std::string f = kFailed.pick(language);
    const std::string r = fmt::format("{:08X}", response), s = fmt::format("{:08X}", second);
    // The lock test runs before the switch, so class 7 or 10 with bit 25 set never reaches its own
    // text.
    if ((code == 7 || code == 10) && (response & kLockedBit)) return kLocked.pick(language);
    switch (code) {
        case 1: return fmt::format("{} -- Status : {}", f, r);
        case 2: return fmt::format("{} -- CRC error Status: {}", f, r);
        case 3: return fmt::format("{} -- CMD1 Respond error Status: {}", f, r);
        case 4: return fmt::format("{} -- CMD1 No Responed Status: {}", f, r);
        case 5: return fmt::format("{} -- CMD No Responed Status:  {} -{}", f, r, s);
        case 6: return fmt::format("{} -- Emmc Busy  Status: {}", f, r);
        case 7: return fmt::format("{} -- No Data respond Status: {}", f, r);
        case 8:
            return fmt::format("{} --DataBus CRC {} {:04X}__{}", f,
                               "ERROR: Reduce the CLK or switch VCCQ 1.8V<->3.3V for testing", response & 0xFFFF, s);
        case 9: return fmt::format("write CRC error {:04X}__{}", response & 0xFFFF, s);
        case 10: return fmt::format("Emmc Data DAT0 busy {:04X}__{}", response & 0xFFFF, s);
        case 225: return "EMMC stops responding 1";
        case 226: return "EMMC stops responding 2";
        case 227: return "EMMC stops responding 3";
        case 238: return "EMMC stops responding 0";
        default: return fmt::format("{} -- Status :{} {}", f, r, s);
    }
}

}  // namespace brenvo::emmc
