/*
 * The run picks one wording of each Msg by its language: OperationOptions::language gives 0 for
 * Chinese, the first string, and 1 for English, the second. The upper group is what the fuse-map
 * routines log as they go. The lower group is what runBody and programResult turn into run
 * results.
 */
#pragma once
// The texts of the fuse-map routines, each in Chinese and English. The
// security, power-down and protection-key lines are English in both.
#include "common/text.h"

namespace brenvo::engine::ltxt {

inline constexpr Msg UsbWrite{"USB写命令错误 1", "writting USB reply error 1"};
inline constexpr Msg ReadIdError{"读取器件ID错误 ", "Read device ID error "};
inline constexpr Msg ReadId{"读取器件ID: ", "Read Device ID: "};
inline constexpr Msg IdNotMatched{"器件ID不匹配 ", "device ID not matched "};
inline constexpr Msg BlankStatus{"芯片查空....", "Chip Blank Check...."};
// Both wordings of a Msg carry the same number of {} fields, so either pick formats with the same
// arguments. NotEmpty takes one.
inline constexpr Msg NotEmpty{"非空! 熔丝位: {} ", "Not Empty! FUSE Bits: {} "};
// The "Done" texts end in a separator so that the caller can put the elapsed time after it.
inline constexpr Msg BlankDone{"查空完成....时间 : ", "Blank Check Completed....Timer : "};
inline constexpr Msg EraseStatus{"擦除芯片....", "Erase Chip...."};
inline constexpr Msg EraseReplyError{"读取擦除信息错误 ", "Read Erase information error "};
inline constexpr Msg EraseDone{"擦除芯片....时间 : ", "Erase Chip....Timer : "};
inline constexpr Msg StartProgramming{"开始编程....", "Start Programming...."};
inline constexpr Msg ProgrammingFuses{"编程熔丝位....", "Programming Fuse bits...."};
inline constexpr Msg ProgrammingDone{"编程熔丝位完成 ....时间 :", "Programing Fuse Bits completed ....Timer :"};
inline constexpr Msg SecurityStatus{"SECURITY BIT locked...", "SECURITY BIT locked..."};
inline constexpr Msg SecurityDone{"Programming SECURITY bit Timer :", "Programming SECURITY bit Timer :"};
inline constexpr Msg ReadingRows{"读取熔丝行 ", "Reading FUSE Rows "};
inline constexpr Msg ReadDone{"读取熔丝位 ......时间:", "Read Fuse bits ......Timer:"};
inline constexpr Msg VerifyStatus{"芯片校验....", "Chip Verify...."};
// Three fields in the same order in both wordings: the fuse, then the buffer value, then the chip
// value.
inline constexpr Msg VerifyError{"校验错误!    熔丝位:{}     缓冲区值: {}     芯片值: {}",
                                 "Verify Error!    FUSE bit:{}     Buff_val: {}     IC_val: {}"};
inline constexpr Msg VerifyDone{"校验完成....时间 : ", "Verify Completed....Timer : "};
inline constexpr Msg PdError{"PD bit( Fuse:{} ) error", "PD bit( Fuse:{} ) error"};
inline constexpr Msg PpkError{"PPK bit( Fuse:{} ) Error", "PPK bit( Fuse:{} ) Error"};
// Three fields: the fuse, then the two values the text names.
inline constexpr Msg PdWarning{"WARNNING: PD Bits(Fuse:{}) on {}: Must be Programmed as {}",
                               "WARNNING: PD Bits(Fuse:{}) on {}: Must be Programmed as {}"};
// A secured part reads zeros where its fuses are: say so instead of
// handing back an all-zero map as if it were the design.
inline constexpr Msg Secured{"芯片已加密(安全熔丝已编程), 熔丝图无法读出",
                             "The chip is secured (its security fuse is programmed): the fuse map cannot be read"};
// runBody fails with this before any routine runs when the chip has no logic-catalog entry or that
// entry has no rows.
inline constexpr Msg NoRows{"此器件的熔丝行未知, 无法操作", "The fuse rows of this device are not known: nothing can be done"};

// The workers' failure and result texts.
inline constexpr Msg CpldReadIdError{"读取ID错误", "CPLD_Read_ID  error"};
inline constexpr Msg CpldReadAllError{"读取熔丝错误", "CPLD_Read_All  error"};
inline constexpr Msg EraseReadIdError{"读ID错误", "ReadID Error"};
inline constexpr Msg EraseError{"擦除错误", "Erase Error"};
inline constexpr Msg VerifyReadIdError{"读ID错误!", "Read ID ERROR!"};
inline constexpr Msg VerifyFailed{"校验错误!", "Verify ERROR!"};
// runBody uses this when program fails without a text of its own. programResult also returns it as
// the failure result.
inline constexpr Msg ProgrammingError{"编程错误!", "Programming Error!"};
// programResult logs this in red on every failure, whether or not STOP was pressed.
inline constexpr Msg ProgrammingStopped{"编程中止!", "Programming Stopped!"};
inline constexpr Msg ProgrammingSuccessful{"编程成功", "Programming Successful"};

}  // namespace brenvo::engine::ltxt
