/*
 * Holds the fixed texts a run shows in its log and status line, each a Msg with the Chinese text
 * first and the English second. Most are plain constants; some carry fmt-style {} holes, which
 * take their arguments in order, while the memory-test lines carry printf-style % holes instead,
 * so each group must go through the matching formatter. operationWordLower is the one function: it
 * picks the word a refusal uses for an operation.
 */
#pragma once
// The texts of the operations, each in Chinese and English.
#include "common/text.h"
#include "engine/operation.h"

namespace brenvo::engine::txt {

// Phases and their lines.
inline constexpr Msg Reading{"正在读取 ", "Reading "};
// Reading, CheckBlank and Verifying end in a space so the area's name can follow directly.
inline constexpr Msg CheckBlank{"查空 ", "Check Blank "};
inline constexpr Msg Verifying{"正在校验 ", "Verifying "};
inline constexpr Msg Read{"读取", "Read"};
inline constexpr Msg Verify{"校验", "Verify"};
inline constexpr Msg CheckBlankWord{"查空", "Check Blank"};
// The same Chinese text as CheckBlankWord; only the English differs.
inline constexpr Msg BlankChecking{"查空", "Blank checking"};
inline constexpr Msg Programming{"编程", "Programming"};
inline constexpr Msg EraseWord{"擦除", "Erase"};
// Ends in a space so the elapsed time can follow.
inline constexpr Msg Finished{"完成. 时间: ", "Finished. Time: "};
inline constexpr Msg ElapsedTime{"耗时", "Elapsed time"};

// Streamed transfers.
inline constexpr Msg NoTempFile{"创建临时缓冲区文件出错!", "Error creating temporary buffer file!"};
inline constexpr Msg TempFileRead{"读取临时缓冲区文件出错!", "Error Reading temporary buffer file!"};
inline constexpr Msg SendReadCommandError{"发送读命令错误", "Send Read Command Error"};
inline constexpr Msg ErrorSendReadCommand{"错误: 发送读命令!", "Error: Send Read Command!"};
inline constexpr Msg UserStopped{"用户停止!", "User Stopped!"};
inline constexpr Msg TimeOut{"错误: 超时", "Error: Time out"};
inline constexpr Msg ReadError{"读错误 !", "Read error !"};
inline constexpr Msg WriteError{"写错误 !", "Write error !"};
inline constexpr Msg ErrorAtAddress{"错误地址", "ERROR at Address"};
inline constexpr Msg BufferData{"缓冲区数据", "Buffer data"};
inline constexpr Msg ChipData{"芯片数据", "Chip data"};
// Both counter texts end in a space so a count can follow; the 64 and 32 limits are separate
// texts.
inline constexpr Msg ErrorCounter64{"错误数>64 ", "ERROR Counter>64 "};
inline constexpr Msg ErrorCounter32{"错误数>32 ", "ERROR Counter>32 "};
inline constexpr Msg VerifyErrorCounter{"校验错误数", "Verify Error Counter"};
// The Chinese text spans three lines split by \n and says more than the English one, so the two
// languages do not show the same content and a display must allow several lines.
inline constexpr Msg ClipWarning{
    "警告: 如果使用夹子/探针线, 不能保证数据的准确性!\n请降低时钟频率后重新测试;\n请将芯片从夹子或多路座中取出!",
    "Warning: If using a clip/probe cable, Cannot guarantee the accuracy of the data.!"};
inline constexpr Msg VerifyFlashError{"校验FLASH错误!", "Error when verify FLASH!"};
inline constexpr Msg DataAtAddress{"数据地址", "Data at Address"};
inline constexpr Msg DataColon{"数据:", "data:"};
// Starts with a space so it reads on directly after a count.
inline constexpr Msg Only32{" 只列出32项", " Only 32 items list"};
inline constexpr Msg NonEmptyPositions{"非空位置数", "Number of non empty positions"};
inline constexpr Msg NotEmpty{"芯片非空, 查空完成!", "Chip not empty, check completed!"};

// Block areas.
inline constexpr Msg ReadErrorCounter{"读错误代码:", "Read Error Counter:"};
inline constexpr Msg ErrorAddress{"错误地址", "Error Address"};
inline constexpr Msg AllErrorBytes{"所有错误字节数", "All error byte Counter"};
inline constexpr Msg ErrorBytesCounter{"错误字节数:", "Error Bytes Counter:"};
inline constexpr Msg ReadUserIdOk{"读取用户ID .....OK.", "Read USER ID .....OK."};
inline constexpr Msg UserIdLength{"用户ID错误 ...接收长度错误", "Error USER ID ...rx Length error"};
inline constexpr Msg VerifyUserIdOk{"校验用户ID .....OK.", "Verify USER ID .....OK."};
inline constexpr Msg ReadLockStatus{"读取加密位...", "Read lock bits..."};
inline constexpr Msg ReadLockLine{"读取加密位...", "Read Lock bits..."};
inline constexpr Msg CalibrationShort{"读取校准字节错误", "Read calibration bytes error"};

// Programming.
inline constexpr Msg WriteCmdError{"写命令错误 !", "Write CMD error !"};
inline constexpr Msg Unavailable{"编程器不可用或出错!", "Programmer Device is unavailable or Error!"};
inline constexpr Msg EedataCmdError{"写WRITE_EEDATA命令错误 !", "Write WRITE_EEDATA CMD error !"};
inline constexpr Msg EedataDataError{"写WRITE_EEDATA数据错误 !", "Write WRITE_EEDATA data error !"};
inline constexpr Msg ProgramUserIdOk{"编程用户ID .....OK.", "Programming USER ID .....OK."};
inline constexpr Msg ProgramLockStatus{"编程加密位...", "Programming Read lock bits..."};
inline constexpr Msg ProgramLockLine{"编程加密位......", "Programming Lock bits......"};
inline constexpr Msg VerifyLockStatus{"校验加密位...", "Verifying Read lock bits..."};
inline constexpr Msg VerifyLockLine{"校验加密位...", "Verify Lock bits..."};
inline constexpr Msg LockDiffers{"加密位不一致", "Lock bits differ"};
inline constexpr Msg ProtectDisableOk{"数据保护解除...OK!", "Data Protect Disable...OK!"};
inline constexpr Msg UnprotectSectorsOk{"解除扇区保护......OK!", "Unprotect Sectors......OK!"};
inline constexpr Msg CalibrationTooBig{"校准源地址太大!", "Calibration source Address too big!"};
inline constexpr Msg CalibrationOutOfArea{"校准设置超出EEPROM区域!请重新配置!",
                                          "Calibration set out of EEPROM area!Please ReConfig!"};

// Erase.
inline constexpr Msg EraseDots{"擦除 ...", "Erase ..."};
inline constexpr Msg OtpLocked{"警告: OTP安全保护已锁定, OTP不能被擦除!",
                               "Warning:  OTP security Protection Locked down, OTP not be Erased!"};
inline constexpr Msg CantUnprotect{"不能解除芯片保护!", "Can't Unprotect chip!"};
inline constexpr Msg NoEraseResponse{"芯片不响应擦除命令", "Not Respond ChipErase Command"};
inline constexpr Msg EraseTimeout{"擦除超时!", "Erase Timeout!"};
inline constexpr Msg EraseErrorLine{"擦除错误!", "Erase Error!"};
// Ends in a space so what succeeded can follow.
inline constexpr Msg Succeeded{"成功 ", "Succeeded "};
inline constexpr Msg UnprotectIoError{"错误: 解除保护时切换芯片IO模式失败 !",
                                      "ERROR:UNprotect Switch IO Mode of the chip !"};

// The frame.
inline constexpr Msg DontSupport{"不支持此芯片", "don't support this chip"};
inline constexpr Msg Note{"注意:", "NOTE:"};
inline constexpr Msg Usb2{"当前为USB2.0连接, 请连接USB 3.0以获得更好的性能!",
                          "USB2.0 is Connected,Please connect USB 3.0 for better performance!"};
inline constexpr Msg SetIcPower{"设置芯片电源...", "Set IC Power..."};
inline constexpr Msg IoModeError{"错误: 切换芯片IO模式失败 !", "ERROR: Switch IO Mode of the chip !"};
inline constexpr Msg CheckIdStatus{"检查器件ID...", "Check device ID..."};
inline constexpr Msg CheckIdError{"检查ID错误", "Check ID. error"};
inline constexpr Msg DefaultError{"错误!", "ERROR!"};
inline constexpr Msg ProgrammingFailed{"编程失败", "Programming Failed"};
// Both checksum labels end in a space so the value can follow.
inline constexpr Msg CheckSum{"校验和: ", "CheckSum: "};
inline constexpr Msg CheckSum32{"32位校验和: ", "32Bit CheckSum: "};
inline constexpr Msg ReadOk{"读取成功!", "Read SUCCESSFUL!"};
inline constexpr Msg ReadVerifyOk{"读取并校验成功!", "Read and Verify SUCCESSFUL!"};
inline constexpr Msg ProgramOk{"芯片编程完成!", "Chip Programming Finished!"};
inline constexpr Msg VerifyOk{"校验成功!", "Verify SUCCESSFUL!"};
inline constexpr Msg BlankOk{"查空成功!", "Check blank SUCCESSFUL!"};
inline constexpr Msg EraseOk{"芯片擦除完成!", "Chip Erase Finished!"};
inline constexpr Msg CalibrationSetError{"ATMEL校准编程设置错误", "ATMEL_Calibration Programming set Error"};
inline constexpr Msg NotYetForChip{"此芯片的这项操作尚未提供", "This operation is not available yet for this chip"};
// Runs refused before the programmer is touched.
inline constexpr Msg TestNeedsSram{"存储器测试只适用于静态RAM芯片: {} 是{}芯片",
                                   "The memory test is for static RAM chips only: {} is a {} chip"};
// One hole: the caption of the box to untick, in quotes in both languages.
inline constexpr Msg ConfigNotYet{"此芯片的配置字还不能读写, 请取消勾选\"{}\"",
                                  "The configuration words of this chip cannot be handled yet; untick \"{}\""};
// No holes; it names the lock box by its caption text, the same words as LockBox.
inline constexpr Msg LockNotSet{
    "加密位的值未设置(缓冲区未装入或读取过加密位), 编程会锁死芯片; 请先读取或设置加密位, 或取消勾选\"加密位\"",
    "The lock bit values were never set (nothing loaded or read into the configuration buffer); programming them "
    "could lock the chip. Read or set the lock bits first, or untick \"Lock Bits\""};
// Two holes: the area's name, then the operation word, in that order in both languages; with
// operationWordLower for Verify the English ends in "no verify".
inline constexpr Msg AreaNotReadable{"此芯片的\"{}\"不能读回, 无法{}", "\"{}\" of this chip cannot be read back: no {}"};
inline constexpr Msg AreaNotBlankChecked{"查空不包括\"{}\", 请取消勾选", "Blank check does not cover \"{}\"; untick it"};
// Three holes: the area's name, its size and the command's limit, in that order.
inline constexpr Msg ThirdTooLarge{"\"{}\"有 {} 字节, 超出命令能传送的 {} 字节",
                                   "\"{}\" holds {} bytes, more than the command can carry ({} bytes)"};
// Three holes: name, size and block size; e.g. 1000 bytes with 256-byte blocks leaves 232 bytes
// over.
inline constexpr Msg DataNotWholeBlocks{"\"{}\"有 {} 字节, 不是 {} 字节数据块的整数倍, 无法完整传送",
                                        "\"{}\" holds {} bytes, not a whole number of {}-byte blocks: it cannot be "
                                        "moved whole"};
// Six holes: what was moving, packet number, packet count, address as eight upper-case hex digits
// (4096 prints 0x00001000), bytes received, bytes expected.
inline constexpr Msg PacketShort{"{}: 第 {} 包(共 {} 包, 地址 0x{:08X})只收到 {} 字节, 应为 {} 字节",
                                 "{}: packet {} of {} (address 0x{:08X}) came with {} of {} bytes"};
// Four holes, the same first four as PacketShort.
inline constexpr Msg PacketMissing{"{}: 第 {} 包(共 {} 包, 地址 0x{:08X})没有收到",
                                   "{}: packet {} of {} (address 0x{:08X}) did not come"};
// Three holes: name, bytes expected, bytes received.
inline constexpr Msg ShortReply{"{}: 应收 {} 字节, 只收到 {} 字节", "{}: {} bytes expected, {} came"};
inline constexpr Msg UserIdBox{"用户ID", "User ID"};
inline constexpr Msg LockBox{"加密位", "Lock Bits"};
// What a run of an operation does to an area, as a refusal names it.
inline const Msg& operationWordLower(OperationCode op) {
    // Function-local statics, so the returned reference outlives the call; any operation other
    // than Read and Verify gets the generic word.
    static constexpr Msg kRead{"读取", "read"}, kVerify{"校验", "verify"}, kOther{"操作", "operation"};
    return op == OperationCode::Read ? kRead : op == OperationCode::Verify ? kVerify : kOther;
}
inline constexpr Msg NoIdBytes{"此芯片没有可读的ID, 跳过ID检查", "The chip has no readable ID; ID check skipped"};

// Memory test.
inline constexpr Msg TestRunning{"测试...", "Test..."};
// Ends in a space so more can follow on the line.
inline constexpr Msg TestNormal{"测试结果: 正常! ", "Test Result: Normal! "};
inline constexpr Msg DataBusError{"数据总线测试错误!", "Data Bus Test Error!"};
// printf-style: %.2d prints the bus line number with at least two digits (5 prints 05), so these
// texts cannot go through fmt.
inline constexpr Msg AddrOpen{"%.2d# 地址总线开路测试错误!", "%.2d# Addr.Bus Open Circuit Test Error!"};
inline constexpr Msg AddrShort{"%.2d# 地址总线短路测试错误!", "%.2d# Addr.Bus Short Circuit Test Error!"};
// %.8X prints the address as eight upper-case hex digits, e.g. 0x00001A2B.
inline constexpr Msg UnitError{"地址: 0x%.8X  单元测试错误!", "Address: 0x%.8X  Unit Test Error!"};
inline constexpr Msg IncreaseError{"地址: 0x%.8X  递增测试错误!", "Address: 0x%.8X  Increase Test Error!"};
inline constexpr Msg TestFailed{"测试失败!", "Test Failed!"};

}  // namespace brenvo::engine::txt
