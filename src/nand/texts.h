/*
 * Holds the NAND subsystem's messages as compile-time Msg pairs, Chinese first and English second.
 * Callers choose one half with pick(language). Where a text has {} fields, callers fill it with
 * fmt::format under fmt::runtime, as the controller does with ImageTooBig. The table is opened in
 * three blocks of the same namespace, which merge into one, so every name must be unique across
 * all three. Both halves of a pair must keep the same count and order of {} fields, because one
 * argument list is formatted into whichever half is picked.
 */
#pragma once
// The texts of the NAND subsystem, each in Chinese and English.
#include "common/text.h"

namespace brenvo::nand::txt {

// Identification.
inline constexpr Msg AutoId{" NAND 自动识别", " NAND auto Identification"};
// Ends in a colon and a space with no field, so anything shown with it must be appended to the
// text rather than formatted into it.
inline constexpr Msg CheckDeviceId{"检查器件ID : ", "Check Device ID : "};
// NoOnfi1 to NoOnfi3 are one refusal split into three texts. Each can stand as a line of its own,
// and the two-space indent matches the other identification details.
inline constexpr Msg NoOnfi1{"  芯片不支持ONFI标准", "  The chip does not support the ONFI standard"};
inline constexpr Msg NoOnfi2{"  参数无法自动识别.", "  the parameters cannot be automatically identified."};
inline constexpr Msg NoOnfi3{"  请手动选择芯片.", "  Please select the chip manually."};
// A failed CRC16 has its own text, apart from OnfiStructureError, so the two causes of a rejected
// parameter page can be told apart.
inline constexpr Msg OnfiCrcError{"  CRC16 错误 : 参数页数据结构.", "  CRC16 error : Parameter Page Data Structure."};
inline constexpr Msg OnfiStructureError{"  参数页数据结构错误.", "  Error Parameter Page Data Structure."};
inline constexpr Msg EnterParameterPage{"  进入读参数页.", "  Enter Read Parameter Page ."};
inline constexpr Msg ReadParameterPage{"  读参数页数据结构错误.", "  Error Read Parameter Page Data Structure."};
inline constexpr Msg ExitParameterPage{"  退出参数页错误", "  Error exit Parameter Page"};
inline constexpr Msg ParametersSet{"  器件已设置为当前参数.", "  The device has been set to the current parameters."};

// Geometry refusals (our own: the wire carries 16-bit block numbers).
inline constexpr Msg GeometryEmpty{"NAND 参数无效: 页大小, 块页数或块数为 0.",
                                   "NAND geometry is not usable: page size, pages per block or block count is 0."};
// Two fields, in the same order in both halves: the chip's block count first, then the number of
// blocks the programmer can address.
inline constexpr Msg TooManyBlocks{"该芯片有 {} 块, 超过编程器可寻址的 {} 块, 不能操作.",
                                   "The chip has {} blocks, more than the {} blocks the programmer can address: refused."};

// Device primitives.
inline constexpr Msg DisableWpError{"解除写保护错误!", "Disable Write Protected error!"};
// A failed switch of the chip's internal ECC, kept apart from the write-protect failure above.
inline constexpr Msg SetEccError{"设置内部ECC错误!", "Set Internal ECC error!"};
inline constexpr Msg BlockUnlock{"块解锁...", "Block Unlock..."};

// Partitions and bad blocks.
inline constexpr Msg EndBeforeStart{"分区设置错误: END_BLK 必须 >=  ST_BLK", "Partion Set Error: END_BLK must >=  ST_BLK"};
// The rule behind this text, with ST_BLK 10 and END_BLK 19: the range holds 10 blocks, so CNT_BLK
// may be at most 10.
inline constexpr Msg CountTooBig{"分区设置错误:CNT_BLK 必须 <= END_BLK - ST_BLK + 1",
                                 "Partion Set Error:CNT_BLK must be <= END_BLK - ST_BLK + 1"};
// Partitions must come in ascending order without overlap. If the previous END_BLK is 19, the next
// ST_BLK must be 20 or more.
inline constexpr Msg StartNotAfterEnd{"分区设置错误:ST_BLK 必须 > 上一个  END_BLK",
                                      "Partion Set Error:ST_BLK must > last  END_BLK"};
// One field, the chip's total block count. Valid block numbers run from 0 to one less than that
// count.
inline constexpr Msg PastChipEnd{"分区设置错误: 块号必须小于总块数 {}", "Partion Set Error: block numbers must be below the {} blocks of the chip"};
inline constexpr Msg AutoSkipped{" 自动跳过坏块", " Auto Skipped Bad Block"};
inline constexpr Msg FoundReplaced{"发现坏块并替换", "Found Bad Block and Replaced"};
inline constexpr Msg FoundVerifyReplaced{"发现坏块并校验替换块", "Found Bad Block and Verify Replaced"};
// The field is the partition's number.
inline constexpr Msg PartitionOutOfSize{"分区 #{} 超出范围 ", "Partition #{} out of size "};
inline constexpr Msg ReadBlockFlag{"读块标志错误 Block#{}", "Read Block Flag at Block#{}"};
// The field is the bad block that found no replacement.
inline constexpr Msg ReplaceExhausted{"替换区已用完: 坏块 #{} 没有可用的替换块",
                                      "No replacement block left for bad block #{}"};
// The field is the first block of the replacement area.
inline constexpr Msg ReplaceOverlaps{"替换区 (从块 #{} 起) 与数据块重叠", "The replacement area (from block #{}) overlaps the data blocks"};
// The field counts image blocks, not bytes.
inline constexpr Msg ImageDoesNotFit{"坏块太多: 映像还有 {} 块未能写入芯片", "Too many bad blocks: {} blocks of the image did not fit on the chip"};
inline constexpr Msg TableSaved{"分区文件保存成功!", "The Partition file Saved OK!"};
inline constexpr Msg TableCreateFailed{"文件创建失败!", "The file Create failed!"};
inline constexpr Msg TableOpenFailed{"文件打开失败!", "The file Open failed!"};
inline constexpr Msg BadBlockCheck{"坏块检查:", "Bad Block Check:"};
inline constexpr Msg CheckingBlock{"正在检查块...", "Checking Block..."};
// The two-space indent puts each bad block under the BadBlockCheck heading line.
inline constexpr Msg BadBlockLine{"  坏块 #{} ", "  Bad Block #{} "};
inline constexpr Msg NoBadBlock{"没有发现坏块.", "No Bad Block Found."};
// Zero has its own text rather than BadBlocksFound with a 0, so the plural form is not used for
// none.
inline constexpr Msg ZeroBadBlocks{" 0 个坏块.", " 0 Bad Block Found."};
inline constexpr Msg BadBlocksFound{" {} 个坏块.", " {} Bad Blocks Found."};
inline constexpr Msg BadMarkSpecial{"坏块标记可能特殊. 坏块不一定正确.", "Bad Block Mark maybe special. Not correct about bad blocks."};
// The field is a duration in milliseconds.
inline constexpr Msg CheckBlockTime{"检查块时间: {} ms", "Check Block Time: {} ms"};

}  // namespace brenvo::nand::txt

namespace brenvo::nand::txt {

// Runs.
inline constexpr Msg WordRead{"读取 ", "Reading "};
// The Word texts end in a space so a following text, such as one of the NandFlash texts, can be
// appended directly.
inline constexpr Msg WordProgram{"编程 ", "Programming "};
inline constexpr Msg WordErase{"擦除 ", "Erase "};
inline constexpr Msg WordBlank{"查空 ", "Check Blank "};
inline constexpr Msg WordVerify{"校验 ", "Verifying "};
inline constexpr Msg NandFlashDots{"Nand Flash ...", "Nand Flash ..."};
inline constexpr Msg NandFlashColon{"Nand Flash : ", "Nand Flash : "};
// The erase forms of the two NandFlash texts, separate from the ones above.
inline constexpr Msg NandFlashEraseDots{"NAND FLash ...", "NAND FLash ..."};
inline constexpr Msg NandFlashEraseColon{"NAND FLash : ", "NAND FLash : "};
inline constexpr Msg SucceededTime{"成功. 时间 : ", "Succeeded. Time : "};
inline constexpr Msg Succeeded{"成功 ", "Succeeded "};
inline constexpr Msg Failed{"失败 ", "Failed "};
inline constexpr Msg StoppedByUser{"用户停止", "Stopped by User"};
// The field is the block number; WriteBlockError takes the same field.
inline constexpr Msg ReadBlockError{"读块错误 Block#{}", "Read Block Errro at Block#{}"};
inline constexpr Msg WriteBlockError{"写错误  Block#{}", "Write error  at Block#{}"};
// Ends in a colon and a space with no field, so the count is appended rather than formatted.
inline constexpr Msg VerifyErrorBytes{"校验错误字节: ", "Verify error Bytes: "};
inline constexpr Msg VerifyErrorBlocks{"校验错误块:", "Verify Error Blocks:"};
inline constexpr Msg ReduceSpeed{"请在选项中降低速度或改变VCC电压后重新操作",
                                 "In options, reduce the speed or change VCC voltage to operate again"};
inline constexpr Msg SkippedBadErasing{"擦除时跳过坏块", "Skipped Bad Block when Erasing"};
inline constexpr Msg FoundBadErasing{"擦除时发现坏块", "Found Bad Block when erasing"};
// The field holds the blocks that did not erase.
inline constexpr Msg EraseFailedBlocks{"擦除失败的块: {}", "Blocks that did not erase: {}"};
// Three texts, one for each erase step that can fail.
inline constexpr Msg EraseStep1{"擦除错误 step 1", "Error when Erasing step 1"};
inline constexpr Msg EraseStep2{"擦除错误 step 2", "Error when Erasing step 2"};
inline constexpr Msg EraseStep3{"擦除错误 step 3", "Error when Erasing step 3"};
// Three fields, in this order: the partition number, its first block, then its last block.
inline constexpr Msg ErasePartition{"擦除分区 {} : ( 块 {} 到 {} )", "Erase Partition {} : ( Block from {} to {} )"};
inline constexpr Msg BlankStep1{"查空错误 step 1", "Error when Check Blank step 1"};
inline constexpr Msg BlankBadBlock{"坏块", "Bad Block"};
// Two fields, in this order: the block first, then the page.
inline constexpr Msg NotEmpty{"块 #{} 不空, 页: {}", "Block #{} is not empty at page: {}"};
inline constexpr Msg CheckBlankFailed{"查空 失败 ", "Check Blank Failed "};
inline constexpr Msg BufferEmpty{"缓冲区为空 : 请加载源文件 .", "The Buffer  is empty  : Please load Source file ."};
inline constexpr Msg BufferError{"缓冲区错误 .", "Buffer Error ."};
// Unlike OtpFileMissing, this text has no field, so the path must be appended after the colon.
inline constexpr Msg FileMissing{"文件不存在 : ", "The File no exist : "};
inline constexpr Msg BufferCreate{"错误: 创建临时磁盘缓冲区!", "Error: creating Temporary disk buffer!"};
inline constexpr Msg FileWriteError{"写文件错误: {}", "Error writing file: {}"};
// Ends in a colon and a space with no field, so the capacity is appended.
inline constexpr Msg DiskCapacity{"计算可用磁盘容量: ", "Calcu.available disk capacity: "};
inline constexpr Msg DiskShort{"临时磁盘空间不足, 请在<操作选项>中重新选择数据文件夹",
                               "Insufficient Temporary disk capacity, reselect the data folder in <Operation Options>"};
inline constexpr Msg ReadUid{"读取唯一ID (UID): OK", "READ UNIQUE ID (UID): OK"};
inline constexpr Msg NoUid{"没有唯一ID! 跳过", "NO Unique ID! Skipped"};
inline constexpr Msg ReadUidFailed{"读取UID失败", "Read UID failed"};
inline constexpr Msg EnterOtpError{"进入OTP错误!", "Enter OTP error!"};
inline constexpr Msg ExitOtpError{"退出OTP错误!", "Exit OTP error!"};
// The field is the OTP page number, as it is in WriteOtpError.
inline constexpr Msg ReadOtpError{"读OTP错误 Page#{}", "Read OTP  Errro at Page#{}"};
inline constexpr Msg WriteOtpError{"写OTP错误 Page #{}", "Write error  at OTP Page #{}"};
inline constexpr Msg LockOtpError{"锁定OTP错误!", "Locked OTP error!"};
inline constexpr Msg NandOtpDots{"Nand OTP ...", "Nand OTP ..."};
inline constexpr Msg NandOtpColon{"Nand OTP : ", "Nand OTP : "};
// The field is the missing OTP file's path.
inline constexpr Msg OtpFileMissing{"OTP 文件不存在: {}", "The OTP file does not exist: {}"};
inline constexpr Msg Unavailable{"编程器不可用", "The programmer is not available"};
inline constexpr Msg BlockUnlockFailed{"块解锁错误", "Block Unlock error"};

}  // namespace brenvo::nand::txt

namespace brenvo::nand::txt {
inline constexpr Msg SameFile{"源文件与目标文件是同一个文件", "The source and the destination are the same file"};
inline constexpr Msg OpenError{"打开错误!", "Open Error!"};
inline constexpr Msg LoadToNand{"加载文件到 Nand 主闪存:", "Load File To Nand Main Flash:"};
inline constexpr Msg SaveTo{"保存到:", "Save To:"};
// loadImage formats this text with CopyResult::leftOut, which is the excess in bytes.
inline constexpr Msg ImageTooBig{"映像比芯片大 {} 字节, 多出的部分不能编程", "The image is {} bytes larger than the chip: that part cannot be programmed"};
}  // namespace brenvo::nand::txt
