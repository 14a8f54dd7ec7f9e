#pragma once
// The texts of the NAND subsystem, each in Chinese and English.
#include "common/text.h"

namespace brenvo::nand::txt {

// Identification.
inline constexpr Msg AutoId{" NAND 自动识别", " NAND auto Identification"};
inline constexpr Msg CheckDeviceId{"检查器件ID : ", "Check Device ID : "};
inline constexpr Msg NoOnfi1{"  芯片不支持ONFI标准", "  The chip does not support the ONFI standard"};
inline constexpr Msg NoOnfi2{"  参数无法自动识别.", "  the parameters cannot be automatically identified."};
inline constexpr Msg NoOnfi3{"  请手动选择芯片.", "  Please select the chip manually."};
inline constexpr Msg OnfiCrcError{"  CRC16 错误 : 参数页数据结构.", "  CRC16 error : Parameter Page Data Structure."};
inline constexpr Msg OnfiStructureError{"  参数页数据结构错误.", "  Error Parameter Page Data Structure."};
inline constexpr Msg EnterParameterPage{"  进入读参数页.", "  Enter Read Parameter Page ."};
inline constexpr Msg ReadParameterPage{"  读参数页数据结构错误.", "  Error Read Parameter Page Data Structure."};
inline constexpr Msg ExitParameterPage{"  退出参数页错误", "  Error exit Parameter Page"};
inline constexpr Msg ParametersSet{"  器件已设置为当前参数.", "  The device has been set to the current parameters."};

// Geometry refusals (our own: the wire carries 16-bit block numbers).
inline constexpr Msg GeometryEmpty{"NAND 参数无效: 页大小, 块页数或块数为 0.",
                                   "NAND geometry is not usable: page size, pages per block or block count is 0."};
inline constexpr Msg TooManyBlocks{"该芯片有 {} 块, 超过编程器可寻址的 {} 块, 不能操作.",
                                   "The chip has {} blocks, more than the {} blocks the programmer can address: refused."};

// Device primitives.
inline constexpr Msg DisableWpError{"解除写保护错误!", "Disable Write Protected error!"};
inline constexpr Msg SetEccError{"设置内部ECC错误!", "Set Internal ECC error!"};
inline constexpr Msg BlockUnlock{"块解锁...", "Block Unlock..."};

// Partitions and bad blocks.
inline constexpr Msg EndBeforeStart{"分区设置错误: END_BLK 必须 >=  ST_BLK", "Partion Set Error: END_BLK must >=  ST_BLK"};
inline constexpr Msg CountTooBig{"分区设置错误:CNT_BLK 必须 <= END_BLK - ST_BLK + 1",
                                 "Partion Set Error:CNT_BLK must be <= END_BLK - ST_BLK + 1"};
inline constexpr Msg StartNotAfterEnd{"分区设置错误:ST_BLK 必须 > 上一个  END_BLK",
                                      "Partion Set Error:ST_BLK must > last  END_BLK"};
inline constexpr Msg PastChipEnd{"分区设置错误: 块号必须小于总块数 {}", "Partion Set Error: block numbers must be below the {} blocks of the chip"};
inline constexpr Msg AutoSkipped{" 自动跳过坏块", " Auto Skipped Bad Block"};
inline constexpr Msg FoundReplaced{"发现坏块并替换", "Found Bad Block and Replaced"};
inline constexpr Msg FoundVerifyReplaced{"发现坏块并校验替换块", "Found Bad Block and Verify Replaced"};
inline constexpr Msg PartitionOutOfSize{"分区 #{} 超出范围 ", "Partition #{} out of size "};
inline constexpr Msg ReadBlockFlag{"读块标志错误 Block#{}", "Read Block Flag at Block#{}"};
inline constexpr Msg ReplaceExhausted{"替换区已用完: 坏块 #{} 没有可用的替换块",
                                      "No replacement block left for bad block #{}"};
inline constexpr Msg ReplaceOverlaps{"替换区 (从块 #{} 起) 与数据块重叠", "The replacement area (from block #{}) overlaps the data blocks"};
inline constexpr Msg ImageDoesNotFit{"坏块太多: 映像还有 {} 块未能写入芯片", "Too many bad blocks: {} blocks of the image did not fit on the chip"};
inline constexpr Msg TableSaved{"分区文件保存成功!", "The Partition file Saved OK!"};
inline constexpr Msg TableCreateFailed{"文件创建失败!", "The file Create failed!"};
inline constexpr Msg TableOpenFailed{"文件打开失败!", "The file Open failed!"};
inline constexpr Msg BadBlockCheck{"坏块检查:", "Bad Block Check:"};
inline constexpr Msg CheckingBlock{"正在检查块...", "Checking Block..."};
inline constexpr Msg BadBlockLine{"  坏块 #{} ", "  Bad Block #{} "};
inline constexpr Msg NoBadBlock{"没有发现坏块.", "No Bad Block Found."};
inline constexpr Msg ZeroBadBlocks{" 0 个坏块.", " 0 Bad Block Found."};
inline constexpr Msg BadBlocksFound{" {} 个坏块.", " {} Bad Blocks Found."};
inline constexpr Msg BadMarkSpecial{"坏块标记可能特殊. 坏块不一定正确.", "Bad Block Mark maybe special. Not correct about bad blocks."};
inline constexpr Msg CheckBlockTime{"检查块时间: {} ms", "Check Block Time: {} ms"};

}  // namespace brenvo::nand::txt
