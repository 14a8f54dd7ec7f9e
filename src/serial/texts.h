/*
 * Holds each message the serial numbering shows, as a Chinese text followed by an English one in
 * one Msg. Callers choose a text with pick(language). Several callers append a detail to the
 * chosen text, which is why some texts begin with a space or end with ": ".
 */
#pragma once
// The messages of the auto-serial numbering, Chinese and English.
#include "common/text.h"

namespace brenvo::serial::txt {

// The user-library path also shows this text, after the library's name and ": ".
inline constexpr Msg AddressOverSize{"编号地址超出存储区大小!\n请重新设置起始地址或编号长度。",
                                     "Serials  addresses over storage size!\nPlease reset  start address or serails length."};
inline constexpr Msg ValueTooLong{"初始值长度不能大于编号最大长度! ",
                                  "The length of Original  can not greater than the max serials length! "};
inline constexpr Msg DecimalDigitsOnly{"十进制格式: 初始值只能是0-9字符!",
                                       "The decimal format: the Original value can be 0-9 characters only!"};
inline constexpr Msg HexDigitsOnly{"十六进制格式: 初始值只能是0-9和A-F字符!",
                                   "The hexadecimal format: the Original value can be 0-9 and A-F characters only!"};
inline constexpr Msg TimeFormat1Length{"时间格式1: 初始值长度最多5字节! ",
                                       "Time Format 1: the Original value length up to 5 bytes! "};
inline constexpr Msg TimeFormat2Length{"时间格式2: 初始值长度最多8字节! ",
                                       "Time Format 2: the Original value length up to 8 bytes! "};
inline constexpr Msg LibraryNotForChip{"当前自定义算法程序不适合该芯片!",
                                       "The current DLL custom algorithm does not comply with the chip !"};
// Starts with a space; nextLocked's library path appends a space and the library's error, and the
// dialog does the same.
inline constexpr Msg LibraryNotFound{" 自定义算法文件没有找到!", " DLL custom algorithm file not found!"};
inline constexpr Msg OverChipSize{"超出芯片容量!", "Over the chip size!"};
inline constexpr Msg LengthOver32{"编号长度最大为32字节 !", "Restrict the length of the maximum value is 32 bytes !"};
inline constexpr Msg ValueOverLength{"初始值长度超出设定的编号长度!",
                                     "Length of Original serials  is not exceeded the configured!"};
inline constexpr Msg FormatError{"格式错误!", "Format Error!"};
inline constexpr Msg TimeFormatError{"时间格式错误!", "Time Format Error!"};
inline constexpr Msg AutoSerialsError{"生成自动序列号出现错误", "Auto Serials Error"};
inline constexpr Msg CreatingAtFile{"错误：序列号操作！", "ERROR:SN creating at file!"};
// Callers append a space, the record path, ": " and the reason appendRecord gave.
inline constexpr Msg RecordFileError{"序列号记录文件错误!", "Serials Record file Error!"};
// Ends with ": " because the store's failure text is appended directly.
inline constexpr Msg CounterNotSaved{"自动编号计数器没有保存: ", "The serial counter was not saved: "};
// The library's error text, or its name with AddressOverSize, is appended directly after this
// text.
inline constexpr Msg LibraryFailed{"自定义序列号程序出错: ", "The serial number program failed: "};

}  // namespace brenvo::serial::txt
