/*
 * Holds the paired Chinese and English texts of the adapter, contact and chip-ID checks as Msg
 * constants, with fillIn to put already formatted values into a text's printf-style fields. A
 * caller picks one language of a Msg at run time. Where that text has fields such as "%d" or "%s",
 * it passes the text and its values, in order, to fillIn.
 */
#pragma once
// The texts of the pre-run checks (adapter, contacts, chip ID) and of the
// error formatting, each in Chinese and English.
#include <cctype>
#include <initializer_list>
#include <string>

#include "common/text.h"

namespace brenvo::engine::txt {

// A text with printf-style fields ("%d", "%.2X", "%s") filled in order with
// values the caller has already formatted: the texts are chosen at run time,
// so they never reach printf as its format.
inline std::string fillIn(const std::string& pattern, std::initializer_list<std::string> values) {
    std::string out;
    // next walks the values in order. A field past the last value is dropped with nothing in its
    // place, and values left over are ignored.
    auto next = values.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A '%' starts a field only when a character follows it; a '%' at the very end is copied
        // as it stands.
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        // "%%" gives one literal '%' and consumes both characters.
        if (pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Skips the width and precision characters (digits, '.' and '-'), so for "%.2X" j moves
        // past ".2" onto the 'X'.
        size_t j = i + 1;
        while (j < pattern.size() && (std::isdigit(static_cast<unsigned char>(pattern[j])) || pattern[j] == '.' ||
                                      pattern[j] == '-'))
            ++j;
        // With no letter after those characters, as in "50% off", the '%' is copied literally and
        // the scan resumes right after it, so what followed is copied too.
        if (j >= pattern.size() || !std::isalpha(static_cast<unsigned char>(pattern[j]))) {
            out += pattern[i];
            continue;
        }
        // The whole field, "%.2X" included, becomes the next value exactly as given. i = j lands
        // on the letter and the loop's ++i steps past it. Example: fillIn(IspBad's English text,
        // {"Bad Pin", "3"}) gives "Bad Pin: ISP#3 - to IC PIN connection of the adapter".
        if (next != values.end()) out += *next++;
        i = j;
    }
    return out;
}

// Adapter identification.
inline constexpr Msg AdapterFound{"发现原装 OSTREL 适配器", "Original OSTREL Adapter Found"};
inline constexpr Msg AdapterWrong{"此适配器不能用于当前芯片", "This adapter cannot be used with the current chip"};
inline constexpr Msg AdapterSelect{"请选择正确的适配器(芯片封装)!", "Please select the correct adapter (IC package)!"};
inline constexpr Msg ReadLenError{"读取错误 Len<0", "Read error Len<0"};
inline constexpr Msg AdapterUnreadable{"适配器识别芯片无应答, 按无适配器处理",
                                       "The adapter's identification chip did not answer; taken as no adapter"};
inline constexpr Msg AdapterPowerDown{"适配器识别芯片断电失败", "The adapter's identification chip could not be powered down"};
inline constexpr Msg UseAdapter{"使用适配器:", "Use Adapter:"};
inline constexpr Msg ViewAdapter{"查看适配器", "View Adapter"};

// Contact check.
inline constexpr Msg PinsLength{"读取引脚数据长度错误! ", "Read Pins rec data Length error! "};
// PinsStatus and IspBad carry fields and go through fillIn; the other texts are used as they are.
inline constexpr Msg PinsStatus{"读取引脚状态错误 代码: %d", "Read Pins Status error Code: %d"};
inline constexpr Msg PinMisplaced{"引脚位置不正确! ", "Pin in incorrect postion! "};
inline constexpr Msg PlacementMark{"请按编程器外壳上的放置标记放置芯片", "Placement mark on the programmer shell"};
inline constexpr Msg BadPin{"接触不良", "Bad Pin"};
// The two fields take their values in order: the %s text first, then the %d number.
inline constexpr Msg IspBad{"%s: ISP#%d - 适配器到芯片引脚的连接", "%s: ISP#%d - to IC PIN connection of the adapter"};
inline constexpr Msg OrdinaryAdapter{"提示: 普通适配器电磁干扰较大", "Reminder: Ordinary adapters have high EMI"};
inline constexpr Msg ShieldAdvice{"         此类芯片建议使用带电磁屏蔽的座子!",
                                  "         This type of chip is recommended to use a socket with Electromagnetic Shielding!"};
inline constexpr Msg ShieldFound{"好! 发现抗电磁干扰适配器!", "Good! an ANTI-EMI adapter Found!"};
inline constexpr Msg EmmcAdapter{"请根据芯片信息选择正确的BGA适配器",
                                 "Select the correct BGA adapter according to the IC information"};
inline constexpr Msg PinPassed{"引脚检测通过.", "Pin Detected Passed."};
inline constexpr Msg BadConnection{"引脚接触不良./ 方向", "Bad PINs Connection./ Direction"};
inline constexpr Msg PinError{"引脚检测错误!", "Pin Detected ERROR!"};
inline constexpr Msg BadPinsAsk{"发现接触不良引脚, 取消 / 重试 / 忽略继续编程 ?",
                                "Bad Pins Found, Cancel / Retry / ignore to Continue Programming ?"};
inline constexpr Msg MindDirection{"注意芯片的放置方向", "Pay attention to the chip placement direction"};

// Chip ID.
inline constexpr Msg CheckIdErrorLine{"检查ID错误!", "Check ID Error!"};
inline constexpr Msg CheckedId{"读到的ID是:", "Checked ID is:"};
inline constexpr Msg CancelCheckId{"如要继续编程, 请取消 [检查器件ID] 选项!",
                                   "Wish to continue programming , please cancel [Check device ID] option!"};
inline constexpr Msg DeviceNoAck{"器件无应答", "Device No Ack"};
inline constexpr Msg NewPageSize{"请选择新的页大小, 当前设置: ", "Please select new Page Size, Current set: "};
inline constexpr Msg PowerOf2{"已编程为2的幂, 页大小: ", "Power of 2 was programmed, Page Size: "};
inline constexpr Msg ReadDeviceId{"读取器件ID: ", "Read Device ID: "};
inline constexpr Msg ReadDeviceCid{"读取器件CID: ", "Read Device CID: "};
inline constexpr Msg EmmcNoReadId{"EMMC... 不使用此功能", "EMMC... not use this function"};
inline constexpr Msg DownloadAlgoError{"下载算法错误", "Download algo. error"};

}  // namespace brenvo::engine::txt
