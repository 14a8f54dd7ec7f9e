/*
 * Holds the operation dialog's fixed texts as Chinese–English pairs, and the dialog takes one of
 * each pair with `pick` and the language it was opened with.
 */
#pragma once
// The operation dialog's own texts, each in Chinese and English.
#include "common/text.h"

namespace brenvo::engine::ui::txt {

inline constexpr Msg Chip{"芯片", "Chip "};
// The window title is built as Chip, the operation word, this text, "major.minor", DeviceModel and
// the programmer's model name, so the leading spaces are what separate those parts.
inline constexpr Msg AppVersion{"    软件版本: ", "    APP Version: "};
inline constexpr Msg DeviceModel{" 设备型号: ", " Device Model: "};
inline constexpr Msg Range{"范围", " Range"};
inline constexpr Msg Result{"结果", " Result"};
// ClickOpen and ClickClose wrap the operation word at the end of the status hint, e.g. "Click-<" +
// word + ">-Button".
inline constexpr Msg ClickOpen{"点击<", "Click-<"};
inline constexpr Msg ClickClose{">按钮", ">-Button"};
inline constexpr Msg StartAdr{"起始地址:", "Start Adr:"};
inline constexpr Msg EndAdr{"结束地址:", "  End Adr:"};
// Shown instead of StartAdr when the area boxes say no range is shown.
inline constexpr Msg Model{"型号:", "MODEL:"};
inline constexpr Msg PlugZif{"请将芯片放入锁紧座,", "Plug IC into ZIF socket,"};
inline constexpr Msg ConnectIcsp{"请将<ICSP>连接到目标板,", "Connect <ICSP> to target board,"};
inline constexpr Msg Back{"返回", "BACK"};
inline constexpr Msg Stop{"停止", "STOP"};
inline constexpr Msg SaveLog{"保存日志", "Save Log"};
inline constexpr Msg BeepOn{"提示音开", "Beep Sound ON"};
inline constexpr Msg BadBlockTitle{"坏块检查", "Check Bad Block"};
inline constexpr Msg BadBlockStatus{"请点击<检查>按钮开始", "Please click <CHECK> Button to Start"};
inline constexpr Msg WholeChip{"整个芯片", "Whole Chip"};
inline constexpr Msg Successes{"成功次数:", "Successful:"};
inline constexpr Msg RunFailed{" 失败", " FAILED"};
// %1 is the operation word and %2 is the start shortcut in native text.
inline constexpr Msg StartTip{"开始%1（%2）。只有此按钮或其快捷键会开始操作。",
                              "Start %1 (%2). Only this button or its shortcut starts a run."};
inline constexpr Msg BackTip{"关闭此对话框（Esc）；操作进行中时停止操作。",
                             "Close this dialog (Esc); while a run can be stopped, stop it."};
inline constexpr Msg SaveLogTip{"把此对话框的日志保存到文本文件。", "Write this dialog's log to a text file."};
inline constexpr Msg BeepTip{"操作成功结束时发出提示音；此设置在下次启动时保留。",
                             "Sound a tone when a run ends successfully; kept for the next start."};
// %1 is whole minutes and %2 is the seconds padded to two digits, so 125 s reads "2:05 left".
inline constexpr Msg TimeLeft{"剩余 %1:%2", "%1:%2 left"};
inline constexpr Msg EraseEmmcNote{"请在<选项>中选择要擦除的分区", "Please Select Erase Partition at <Options>"};

}  // namespace brenvo::engine::ui::txt
