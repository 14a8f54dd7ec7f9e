/*
 * Holds the tooltip sentence of each main-window command and form control in one fixed table,
 * keyed by the number that command or control goes by. tooltipOf looks a sentence up by that
 * number. The table sits in an unnamed namespace, so tooltipOf is the only way to reach it. The
 * pointer it returns points into the table itself, which has static storage and lasts for the
 * whole program.
 */
#include "app/ui/tooltips.h"

namespace brenvo::app::ui {

namespace {

// One row: the command or control number and the sentence in both languages.
struct Tip {
    int number;
    Msg text;
};

// Menu commands and form controls share one list of numbers. The lookup stops at the first match,
// so if a number appeared twice, its later row would never be shown. Any number not listed gets no
// tooltip.
constexpr Tip kTips[] = {
    // Commands (menus and toolbar).
    {57601, {"把数据文件（BIN、HEX、S-record）载入缓冲区。", "Load a data file (BIN, HEX, S-record) into the buffers."}},
    {1007, {"把缓冲区保存为数据文件。", "Save the buffers to a data file."}},
    {1030, {"按名称查找并选择要操作的芯片。", "Find the chip to work on by name and select it."}},
    {1002, {"读出芯片内容到缓冲区（替换缓冲区内容）。", "Read the chip into the buffers (replaces what they hold)."}},
    {1003, {"把缓冲区写入芯片。", "Write the buffers into the chip."}},
    {1005, {"比较芯片内容与缓冲区。", "Compare the chip with the buffers."}},
    {32796, {"擦除芯片（不能撤销）。", "Erase the chip (cannot be undone)."}},
    {32801, {"检查芯片是否为空。", "Check that the chip is blank."}},
    {32810, {"测试静态存储器或逻辑芯片。", "Test a static RAM or logic chip."}},
    {32832, {"打开本程序的使用说明。", "Open this program's user guide."}},
    {57664, {"程序版本与编程器信息。", "Program version and programmer details."}},
    {32772, {"启动桌面计算器。", "Start the desktop calculator."}},
    {32821, {"把所有缓冲区恢复为空白内容。", "Reset every buffer to blank."}},
    {32800, {"把当前缓冲区恢复为空白内容。", "Reset the buffer shown to blank."}},
    // Form controls.
    {1203, {"最近使用的十个芯片。", "The ten chips used most recently."}},
    {1290, {"芯片放在编程器的锁紧座或适配座上。", "The chip sits in the programmer's socket or an adapter."}},
    {1291, {"通过 ICSP 线在目标板上编程。", "Program the chip on its target board through the ICSP cable."}},
    {1400, {"编程前先擦除芯片。", "Erase the chip before programming it."}},
    {1405, {"编程或读取后再与缓冲区比较一次。", "After programming or reading, compare the chip with the buffers."}},
    {1423, {"编程时跳过值为 FF 的数据块，节省时间。", "Skip blocks that hold only FF while programming, to save time."}},
    {1434, {"编程前检查芯片是否为空。", "Check that the chip is blank before programming."}},
    {1443, {"操作前核对芯片 ID，防止放错芯片。", "Check the chip's ID before a run, so a wrong chip is refused."}},
    {1436, {"每次编程后自动递增序列号。", "Write an increasing serial number with each programming."}},
    {1417, {"同时擦除芯片的 OTP 区。", "Also erase the chip's one-time-programmable area."}},
    {1422, {"操作前检查每个引脚是否接触良好。", "Check every pin's contact before a run."}},
    {1092, {"编程前先解除芯片的写保护。", "Remove the chip's write protection before programming."}},
    {1093, {"编程后打开芯片的写保护。", "Turn the chip's write protection on after programming."}},
    {1024, {"操作整个芯片。", "Work on the whole chip."}},
    {1023, {"只操作下面给出的地址范围。", "Work only on the address range given below."}},
    {1263, {"选择一个数据文件并载入缓冲区。", "Choose a data file and load it into the buffers."}},
    {1271, {"选择保存文件的名称（可以输入新名称）。", "Choose the name to save to (a new name can be typed)."}},
    {1241, {"清空日志，并重新列出已连接的编程器。", "Empty the log and list the connected programmers again."}},
    {1242, {"把日志保存到文本文件。", "Write the log to a text file."}},
};

}  // namespace

// A linear search over the table. It returns null for any number not listed, such as 0, the
// command number the toolbar table gives its separators.
const Msg* tooltipOf(int number) {
    for (const Tip& t : kTips)
        if (t.number == number) return &t.text;
    return nullptr;
}

}  // namespace brenvo::app::ui
