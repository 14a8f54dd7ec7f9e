/*
 * Holds every Msg the firmware refresh and the self-check show, each built with the Chinese text
 * first and the English second, and one is picked by language through pick. A few texts carry one
 * printf mark, "%d" or "%s", which the refresh's fill replaces with a status code or a version.
 * Both namespace blocks open the same txt namespace, so names must differ across them, as
 * ExitButton and ExitButton2 do.
 */
#pragma once
// The texts of the firmware refresh and the self-check, Chinese first.
// Texts the refresh dialog shows in English only carry it twice.
#include "common/text.h"

namespace brenvo::maintenance::txt {

// --- firmware refresh ---------------------------------------------------------
inline constexpr Msg Caption{"更新固件", "Reflash Firmware"};
inline constexpr Msg Warning{
    "注意: 请在可靠的电脑上进行此升级操作, 保证电脑供电, 并关闭所有其他应用软件。在升级过程中, "
    "如果电脑死机或系统断电重启, 可能损坏编程器。",
    "Attention: Please  carry on this upgrade operation on the computer reliably, and guaranteed that computer's "
    "power supply, and closes all other application software. In the hardware upgrade process , If the computer to "
    "halt or the system power failure restarts that possibly damages the programmer. "};
inline constexpr Msg AppVersionLabel{"软件版本: ", "APP Version: "};
inline constexpr Msg HardwareLabel{"硬件类型: ", "Hardware Type: "};
inline constexpr Msg FirmwareLabel{"当前固件版本: ", "Current Firmware VER: "};
inline constexpr Msg NoDevice{"无设备! ", "No Device! "};
inline constexpr Msg UnknownDevice{"未知设备! ", "Unkown Device! "};
inline constexpr Msg ClickToStart{"点击<更新>开始升级...", "Click <Reflash> to upgrade..."};
inline constexpr Msg ReflashButton{"更新", "Reflash"};
inline constexpr Msg BackButton{"返回", "Back"};
inline constexpr Msg ExitButton{"退出", "Back"};
// Shown when the programmer table lists more than one programmer at the start.
inline constexpr Msg MultipleDevices{"升级时请不要插入多个编程器", "Do not plug in multiple devices during device upgrade"};
// Used by the refresh when programmer 0 cannot be reached or identified, and by the self-check
// when it has no link.
inline constexpr Msg Unavailable{"编程器不可用或出错!", "Programmer Device is unavailable or Error!"};
inline constexpr Msg NotAvailable{"设备不可用!", "Device is inaviable!"};
inline constexpr Msg NotNeeded{"不需要更新固件", "Not need Reflashing"};
inline constexpr Msg PrepareFailed{"设备擦除页失败!", "Device erase page Failtrue!"};
// Its "%d" receives the non-zero status byte of the prepare exchange.
inline constexpr Msg PrepareFailedCode{"设备擦除页失败! 代码:%d", "Device erase page Failtrue! Code:%d"};
// Shown once the programmer has been sent into its boot loader, before the wait for it to come
// back.
inline constexpr Msg Reflashing{"正在更新固件! 大约需要15秒", "Reflashing firmware! Elapsed time about 15s"};
// Used for both timed-out waits of awaitBootLoader.
inline constexpr Msg NoResetAck{"USB 端口无复位应答! 请拔下编程器后重试",
                                "No USB Port Reset Ack! Please Remove Programmer and refresh"};
inline constexpr Msg ResetError{"编程器复位错误! 请重启电脑。", "Reset programmer error! Please restart  computer."};
// The status line after any erase, page or closing-packet failure, each of which first shows its
// own box.
inline constexpr Msg WriterFailed{"错误! 请重启电脑后再次更新固件。",
                                  "Error! Please Restart the Computer.and Retry Update Flash."};
inline constexpr Msg Successful{"固件更新成功!", "Reflash firmware successful!"};
// Used when everything was written but the programmer did not come back within the wait.
inline constexpr Msg SuccessfulRemove{"固件更新成功! 请拔下编程器。",
                                      "Reflash firmware successful! Please remove programmer."};
inline constexpr Msg FileError{"升级文件数据错误, 请下载新的应用软件!",
                               "Upgrade file data error,please download new application software!"};
inline constexpr Msg Erasing{"正在擦除.....!", "Erasing.....!"};
inline constexpr Msg EraseError{"擦除错误", "Erase Error"};
inline constexpr Msg Writing{"正在写入固件......", "Reflashing the firmware......"};
// Its "%d" receives the page exchange's status, or -1 when no reply came.
inline constexpr Msg PageError{"写入并校验数据时出错! 代码: %d", "Error when Reprogramming and Verify data! Code: %d"};
inline constexpr Msg LastPageError{"写入最后一页出错!", "Reprogramming Last Page Error!"};
inline constexpr Msg Restarting{"正在重启 VexloD......", "Restart VexloD......"};
// Ours: the checks the refresh adds.
inline constexpr Msg NotTheSame{"回来的编程器不是正在更新的那一台, 或者它不在引导程序中; 没有擦除任何内容。",
                                "The programmer that came back is not the one being refreshed, or it is not in its "
                                "boot loader; nothing was erased."};
// Its "%s" receives the version the programmer reports, or dashes when it could not be identified.
inline constexpr Msg WrongVersionBack{
    "编程器已重启, 但没有运行新固件 (版本 %s); 请重新更新。",
    "The programmer restarted but does not run the new firmware (it reports %s); refresh it again."};
inline constexpr Msg NewVersion{"新固件版本: ", "New firmware version: "};
inline constexpr Msg BootLoaderListed{"引导程序 (需要更新固件)", "boot loader (firmware refresh needed)"};

}  // namespace brenvo::maintenance::txt

namespace brenvo::maintenance::txt {

// --- self-check -----------------------------------------------------------------
inline constexpr Msg CheckCaption{"自检", "Self-diagnosis"};
inline constexpr Msg CheckButton{"检测", "CHECK"};
inline constexpr Msg RemoveChip{"请取出芯片和适配器", "Remove Chip And Adapter"};
inline constexpr Msg RemoveAndCheck{"取出芯片后检测...", "Remove chip and Check..."};
// Set as the result text when a self-check run starts, before any step.
inline constexpr Msg Diagnosis{"正在检测...", "Diagnosis..."};
inline constexpr Msg ResultLabel{"检测结果:", "Diagnosis Result:"};
inline constexpr Msg Normal{"正常", "Normal"};
inline constexpr Msg Error{"错误", "Error"};
// Shown when the voltage reply carries the ADC error flag; the readings are still filled in.
inline constexpr Msg ReadAdcError{"读取 ADC 错误", "Read ADC error"};
inline constexpr Msg ExitButton2{"退出", "EXIT"};
// Ours: the pins a test has no driver for stay "-" in its column, and say why.
inline constexpr Msg NotDriven{"以下引脚在该项测试中没有驱动器, 不检测:", "Pins these tests have no driver for (not checked):"};

}  // namespace brenvo::maintenance::txt
