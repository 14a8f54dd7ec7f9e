/*
 * Builds the lines the user reads from compare results and programmer replies; language 0 gives
 * Chinese, any other value English. compareArea walks a buffer against the chip's bytes and passes
 * the first difference to verifyErrorLine. errorInfoAfterProgramming sends READ_ERROR_INFO and
 * turns its status reply into a line. memoryTestError and the two fuse helpers fill fixed
 * templates.
 */
#include "engine/error_display.h"

#include <array>

#include <fmt/format.h>

#include "buffers/area_names.h"
#include "catalog/chip_traits.h"
#include "common/le.h"
#include "engine/check_texts.h"
#include "link/packets.h"
#include "link/transaction.h"

namespace brenvo::engine::errordisplay {

namespace {

// The %-fields of these templates get text already formatted here, handed to txt::fillIn.
constexpr Msg kUndefined{"未定义错误!", "Undefine Error!"};
constexpr Msg kWriteInfoCmd{"发送 READ_ERROR_INFO 命令错误", "Write cmd READ_ERROR_INFO error"};
constexpr Msg kUnavailable{"编程器不可用或出错!", "Programmer Device is unavailable or Error!"};
constexpr Msg kDataBus{"数据总线测试错误!", "Data Bus Test Error!"};
constexpr Msg kOpen{"%.2d# 地址总线开路测试错误!", "%.2d# Addr.Bus Open Circuit Test Error!"};
constexpr Msg kShort{"%.2d# 地址总线短路测试错误!", "%.2d# Addr.Bus Short Circuit Test Error!"};
constexpr Msg kUnit{"地址: 0x%.8X  单元测试错误!", "Address: 0x%.8X  Unit Test Error!"};
constexpr Msg kIncrease{"地址: 0x%.8X  递增测试错误!", "Address: 0x%.8X  Increase Test Error!"};
constexpr Msg kFuseNotEmpty{"非空! 熔丝位: %d ", "Not Empty! FUSE Bits: %d "};
constexpr Msg kFuseVerify{"校验错误!    熔丝位:%d     缓冲区值: %.1d     芯片值: %.1d",
                          "Verify Error!    FUSE bit:%d     Buff_val: %.1d     IC_val: %.1d"};
// Leading bytes of the third area left out when skipFirst16 is set.
constexpr size_t kThirdSkip = 16;

// Zero-padded upper-case hex: hex(0x1A, 6) gives "00001A".
std::string hex(unsigned v, int digits) { return fmt::format("{:0{}X}", v, digits); }

}  // namespace

std::string verifyErrorLine(Area area, const catalog::ChipRecord& chip, uint32_t address, uint16_t chipValue,
                            uint16_t bufferValue, int language) {
    const auto& names = buffers::areaNames(chip.protocol);
    // Byte areas show only the low byte: a buffer value 0x01AB prints as "AB".
    const std::string a = hex(address, 6), b2 = hex(bufferValue & 0xFF, 2), c2 = hex(chipValue & 0xFF, 2);
    // The word layout only changes Code lines; Data and the other areas stay two-digit.
    const bool words = chip.bufferOrganisation() == catalog::BufferOrganisation::Words16;
    if (language == 0) {
        // The Chinese twins name the same fields in the same order.
        std::string what;
        switch (area) {
            case Area::Code: what = std::string(names.code) + " 地址"; break;
            case Area::Data: what = std::string(names.data) + " 地址"; break;
            case Area::Third: what = "用户行"; break;
            case Area::Config: what = "配置"; break;
            case Area::Lock: what = "加密位"; break;
            case Area::UserId: what = "用户ID"; break;
            // An unknown area gives the Undefined text; the English path reaches the same text
            // after its switch.
            default: return kUndefined.zh;
        }
        const bool w = area == Area::Code && words;
        return fmt::format("错误! {}:0x{}    缓冲区:0x{}    芯片:0x{} ", what, a, w ? hex(bufferValue, 4) : b2,
                           w ? hex(chipValue, 4) : c2);
    }
    switch (area) {
        case Area::Code:
            if (words)
                return fmt::format("ERROR! {} Address:0x{}   Buf_Val:0x{}   IC_Val:0x{} ", names.code, a,
                                   hex(bufferValue, 4), hex(chipValue, 4));
            return fmt::format("ERROR!   {} Address:0x{}    Buf_Val:0x{}    IC_Val:0x{} ", names.code, a, b2, c2);
        case Area::Data:
            return fmt::format("ERROR! {} Address:0x{}    Buf_Val:0x{}    IC_Val:0x{} ", names.data, a, b2, c2);
        case Area::Third: return fmt::format("ERROR! USER ROW:0x{}    Buf_Val:0x{}    IC_Val:0x{} ", a, b2, c2);
        case Area::Config: return fmt::format("ERROR! CONFIG:0x{}    Buf_Val:0x{}    IC_Val:0x{} ", a, b2, c2);
        case Area::Lock: return fmt::format("ERROR! Lock Bits:0x{}    Buf_Val:0x{}    IC_Val:0x{} ", a, b2, c2);
        case Area::UserId: return fmt::format("ERROR! USER ID:0x{}    Buf_Val:0x{}    IC_Val:0x{} ", a, b2, c2);
    }
    return kUndefined.en;
}

bool compareArea(const CompareInput& in, const catalog::ChipRecord& chip, std::string& message, int language) {
    // Only the shorter span's length is compared, so extra bytes in the longer one never count.
    size_t length = std::min(in.buffer.size(), in.chipBytes.size());
    size_t first = 0;
    if (in.area == Area::Third) {
        // The third area is clipped to thirdSize; when it holds fewer than 16 bytes the skip
        // reaches its end and nothing is compared.
        length = std::min<size_t>(length, chip.thirdSize);
        if (in.skipFirst16) first = std::min(kThirdSkip, length);
    }
    const bool words = in.area == Area::Code && chip.bufferOrganisation() == catalog::BufferOrganisation::Words16;
    // Word code compares byte pairs, and a trailing odd byte is never compared: with length 5 the
    // pairs at 0 and 2 are checked and byte 4 is not.
    const size_t step = words ? 2 : 1;
    for (size_t i = first; i + step <= length; i += step) {
        uint8_t mask = 0xFF;
        // Configuration bytes past the mask span compare all bits; masks are not used by the word
        // comparison.
        if (in.area == Area::Config && i < in.configMask.size()) mask = in.configMask[i];
        if (in.area == Area::Lock) mask = in.lockMask;
        const bool same = words ? le::get16(in.buffer, i) == le::get16(in.chipBytes, i)
                                : ((in.buffer[i] ^ in.chipBytes[i]) & mask) == 0;
        if (same) continue;
        if (words)
            message = verifyErrorLine(in.area, chip, uint32_t(in.start + i / 2), le::get16(in.chipBytes, i),
                                      le::get16(in.buffer, i), language);
        else
            message = verifyErrorLine(in.area, chip, uint32_t(in.start + i), in.chipBytes[i], in.buffer[i], language);
        return false;
    }
    return true;
}

bool errorInfoAfterProgramming(link::Link& link, const catalog::ChipRecord& chip, std::string& message,
                               int language) {
    // Command byte first, the rest zero.
    std::array<uint8_t, link::kCommandSize> req{link::cmd::ReadErrorInfo};
    if (!link.sendCommand(req)) {
        message = kWriteInfoCmd.pick(language);
        return false;
    }
    link::StatusReply s;
    // A reply shorter than the status size counts as the programmer being unavailable.
    if (link.readReply(s.bytes) < int(link::status::kSize)) {
        message = kUnavailable.pick(language);
        return false;
    }
    // An over-current is a failure whatever the result byte says.
    if (s.overCurrent()) {
        message = link::overCurrentText(s, language);
        return false;
    }
    // On success the message is left untouched.
    if (s.bytes[link::status::Result] == link::status::ResultOk) return true;
    if (catalog::traitsOf(chip).nand) {
        message.clear();
        return false;
    }
    const auto& b = s.bytes;
    const bool words = chip.bufferOrganisation() == catalog::BufferOrganisation::Words16;
    const int digits = words ? 4 : 2;
    // Both values are 16-bit little-endian; byte chips print only the low byte, so 0x12AB shows as
    // "AB". This line is English whatever the language.
    const unsigned wanted = le::get16(b, link::status::Wanted), readBack = le::get16(b, link::status::ReadBack);
    message = fmt::format("ERROR!  Address:0x{}   Buffer Data:0x{}   Verify:0x{}", hex(le::get32(b, link::status::FailAddress), 6),
                          hex(words ? wanted : wanted & 0xFF, digits), hex(words ? readBack : readBack & 0xFF, digits));
    return false;
}

std::string memoryTestError(std::span<const uint8_t> reply, int language) {
    // The failure code is byte 1 and its value a little-endian 32-bit word at offset 8, so the
    // reply needs at least 12 bytes.
    const uint32_t v = le::get32(reply, 8);
    switch (reply[1]) {
        case 1: return kDataBus.pick(language);
        // Bus-test values print as two decimal digits (3 becomes "03"); the unit and increase
        // tests print eight hex digits.
        case 2: return txt::fillIn(kOpen.pick(language), {fmt::format("{:02d}", v)});
        case 3: return txt::fillIn(kShort.pick(language), {fmt::format("{:02d}", v)});
        case 4: return txt::fillIn(kUnit.pick(language), {hex(v, 8)});
        case 5: return txt::fillIn(kIncrease.pick(language), {hex(v, 8)});
        // Code 0 and any unknown code give an empty text.
        default: return {};
    }
}

// The bit number is printed in decimal.
std::string fuseNotEmpty(unsigned bit, int language) {
    return txt::fillIn(kFuseNotEmpty.pick(language), {std::to_string(bit)});
}

// All three numbers are printed in decimal.
std::string fuseVerifyError(unsigned bit, unsigned bufferValue, unsigned chipValue, int language) {
    return txt::fillIn(kFuseVerify.pick(language),
                       {std::to_string(bit), std::to_string(bufferValue), std::to_string(chipValue)});
}

}  // namespace brenvo::engine::errordisplay
