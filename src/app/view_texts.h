/*
 * Bilingual message and label constants of the main view, each a Msg holding the Chinese text
 * first and the English second. Being inline constexpr values, each has one definition shared by
 * every file that includes this header. The texts with printf conversions are format strings that
 * the caller fills in before showing them.
 */
#pragma once
// The main view's own texts, in both languages.
#include "common/text.h"

namespace brenvo::app::viewtext {

// Shown when an address typed by the user lies past the selected device's size.
inline constexpr Msg OutOfAddress{"地址超出器件范围!", "Out of Address of the device!"};
// Shown when the range's start address is above its end address.
inline constexpr Msg StartAfterEnd{"设置错误: \n开始地址  > 结束地址", "Error set: \nStart Address  > End Address"};
// The %.4X takes the required alignment in bytes and prints it as at least four upper-case hex
// digits: 256 shows as 0x0100.
inline constexpr Msg EndAlignment{"结束地址+1 (总字节数) 必须是  0x%.4X 字节的整数倍",
                                  "End address+1 (Total bytes) must be integral multiple of  0x%.4X bytes"};
// Same format as EndAlignment, but for the start address of the range.
inline constexpr Msg StartAlignment{"开始地址必须是  0x%.4X 字节的整数倍",
                                    "Start address  must be integral multiple of  0x%.4X bytes"};
// Addresses are hexadecimal (decimal for chips that count in decimal); any
// other character is refused instead of being read as a neighbouring digit.
inline constexpr Msg NotHexadecimal{"地址只能包含十六进制数字 (0-9, A-F)!",
                                    "The address may only contain hexadecimal digits (0-9, A-F)!"};
// The decimal counterpart of NotHexadecimal, for chips whose addresses count in decimal.
inline constexpr Msg NotDecimal{"地址只能包含十进制数字 (0-9)!", "The address may only contain decimal digits (0-9)!"};
// A yes-or-no question put before the programmer's firmware is refreshed.
inline constexpr Msg FirmwareRefresh{"使用前需要刷新固件FLASH，\n是否现在刷新固件?",
                                     "Before starting to use, firmware FLASH refresh is required,\nDo you want to "
                                     "perform firmware refresh?"};
inline constexpr Msg SoftwareTooOld{"当前应用软件版本太旧，无法使用。 \n请下载新的应用软件。",
                                    "The current application software verion is too old  and not available. \n"
                                    "Please download the new  application software."};
// Refuses an operation while the open project is protected; ProjectProtectedText is the shorter
// standing caption.
inline constexpr Msg ProjectProtected{"注意: 工程已被保护，此操作被禁止!",
                                      "NOTE: The project is protected, this Operation is disable!"};
inline constexpr Msg MultiNotSupported{"此类器件不支持多机编程!", "Not Support This kind of Device for multi prog.!"};
// A multi-line note shown on choosing ICSP programming, listing the points to check before a run.
inline constexpr Msg IcspNote{
    "使用ICSP接口编程:\n\n注意:\n1. 可选择由编程器向目标板供VCC电源 (最大120ma) 。\n2. 请取下ZIF万能座上的芯片 !\n"
    "3. 请查看ICSP接线图 。\n4. 请确保ICSP连接正确 !",
    "Using ICSP interface programming:\n\nNote:\n1. Option VCC power (MAX120ma) to the target board .\n2. Remove IC "
    "on ZIF Socket Universal socket !\n3. View ICSP wiring diagram .\n4. Guaranteed: the ICSP connection is correct !"};
// Points the user to the menu path where the serial numbering is set up.
inline constexpr Msg SetSerialFirst{"请先设置 <自动编号>!\n操作: <主菜单>--<器件>--<自动编号>",
                                    "Please set <serials number> first!\nOpration: <main menu>--<Device>--<serials "
                                    "number>"};
// Already bracketed, so it can be appended as is after a clock label.
inline constexpr Msg ReduceClockHint{"[使用测试夹或ISP接口时请降低时钟频率]",
                                     "[Reduce clock frequency if using clip or with ISP port]"};

// Option panel labels.
inline constexpr Msg SpiClock{"SPI时钟频率:", "SPI clock frequency:"};
inline constexpr Msg Clock{"时钟频率:", "clock frequency:"};
inline constexpr Msg IoMode{"IO模式:", "IO MODE:"};
// The label ends in 0x, so the field beside it holds only the hex digits.
inline constexpr Msg SlaveAddress{"从机地址:(HEX) 0x", "SLAVE ADDR:(HEX) 0x"};
inline constexpr Msg VppVoltage{"VPP电压:", "VPP Voltage:"};
inline constexpr Msg VddWrite{"VDD写入:", "VDD Write:"};
inline constexpr Msg VccVerify{"VCC校验:", "VCC Verify:"};
inline constexpr Msg PulseDelay{"脉冲延时:", "Puls Delay:"};

// Fixed captions relabelled with the view.
inline constexpr Msg SaveLog{"保存日志", "Save Log"};
inline constexpr Msg ClearLog{"清除", "Clear"};
inline constexpr Msg VccLimit{"Vcc 限流:", "Vcc Current Imax:"};
// Caption shown when the version check reports a newer program.
inline constexpr Msg UpgradeAvailable{"有可用的升级", "Upgrade is available"};
inline constexpr Msg ProjectProtectedText{"当前工程已被保护!", "The current project is protected!"};

}  // namespace brenvo::app::viewtext
