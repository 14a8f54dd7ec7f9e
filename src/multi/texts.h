/*
 * Holds every fixed text of multi-programming as a Msg pair, Chinese then English, each read
 * through pick with the language number. The refusals, panel captions, chip-line labels and
 * irreversible-settings prompt live here, so the dialog and MultiProgramming share one wording per
 * message.
 */
#pragma once
// The texts of multi-programming, Chinese first.
#include "common/text.h"

namespace brenvo::multi::txt {

inline constexpr Msg NotSupported{"多机烧录不支持此类器件!", "Not Support This kind of Device for multi prog.!"};
inline constexpr Msg Unavailable{"编程器不可用或出错!", "Programmer Device is unavailable or Error!"};
inline constexpr Msg CannotClose{"正在烧录, 不能停止!", "Now is Programming,can not be stopped!"};
inline constexpr Msg OpenTempError{"打开临时缓冲文件出错!", "Open Temp buffer file Error!"};
// When the mapping error has a detail, copyFrom appends it on a new line after this text.
inline constexpr Msg CreateTempError{
    "创建临时文件时发生严重错误, 请确认安装目录有写入权限!",
    "A serious error occurred while creating the temporary file. Please ensure that the installation folder was "
    "written permission!"};
inline constexpr Msg CreatingFiles{"正在创建临时缓冲文件...", "creating temporary buffer files..."};
// Ours: a copy that does not match its source keeps its slot disabled.
inline constexpr Msg CopyMismatch{"临时缓冲文件校验不符, 此编程器不能使用!",
                                  "The temporary buffer copy does not match the buffer; this programmer cannot be used!"};
inline constexpr Msg NoImage{"此编程器的缓冲数据尚未准备好!", "This programmer's buffer copy is not ready yet!"};
inline constexpr Msg Caption{"多机烧录", "Multi Programming"};
inline constexpr Msg Hint{"多机烧录, 请使用带电源的 HUB", "Multi.Prog. Please use HUB with Power"};
inline constexpr Msg OptionGroup{"烧录选项", "Programming Option"};
// Indexed by slot; the dialog appends " -- " and the programmer's model name to a present slot's
// title.
inline constexpr Msg Device[4] = {{"编程器 1", "Device 1"}, {"编程器 2", "Device 2"}, {"编程器 3", "Device 3"},
                                  {"编程器 4", "Device 4"}};
// The bracketed letters are the same Z, X, C and V as kStartKeys, in slot order.
inline constexpr Msg Start[4] = {{"烧录[ Z ]", "Prog.[ Z ]"}, {"烧录[ X ]", "Prog.[ X ]"},
                                 {"烧录[ C ]", "Prog.[ C ]"}, {"烧录[ V ]", "Prog.[ V ]"}};
inline constexpr Msg ChipLabel{"芯片: ", "IC: "};
inline constexpr Msg IcspInterface{"接口: ICSP", "Interface: ICSP"};
inline constexpr Msg AdapterLabel{"适配器: ", "Adapter: "};
// Ours: the panel's own result, counter and the start of every idle panel.
inline constexpr Msg StartAll{"全部烧录", "Prog. All"};
inline constexpr Msg Passed{"成功", "PASS"};
inline constexpr Msg Failed{"失败", "FAIL"};
inline constexpr Msg Running{"烧录中...", "Programming..."};
// %1 is a placeholder for the count.
inline constexpr Msg SlotCount{"成功: %1", "OK: %1"};
// confirmIrreversible puts this text first, then one bullet line per setting, then
// IrreversibleAsk, whose leading newlines set it apart from the list.
inline constexpr Msg Irreversible{"编程将做出下列不能撤销的设置:\n", "Programming makes these settings, which cannot be undone:\n"};
inline constexpr Msg IrreversibleAsk{"\n\n确定要在每个编程器上编程吗?", "\n\nProgram them on every programmer?"};

}  // namespace brenvo::multi::txt
