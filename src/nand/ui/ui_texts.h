/*
 * Holds the captions and messages of the NAND pages as Msg pairs, grouped in the order of the map
 * and the numbered option groups. Code picks one text of a pair with pick(language). The
 * placeholders %1 and %2 are filled by the caller, and texts with leading spaces, colons or line
 * breaks are parts that are joined into longer lines or messages.
 */
#pragma once
// The captions of the NAND pages, each in Chinese and English.
#include "common/text.h"

namespace brenvo::nand::ui::txt {

// The panel and its map.
inline constexpr Msg MapTab{"坏块图", "Bad Block Map"};
// The tab captions of the two NAND pages.
inline constexpr Msg OptionsTab{"NAND 选项", "NAND Options"};
// %1 takes the block number; the status texts below start with " : " so that they read on after
// it.
inline constexpr Msg BlockNumber{"块 #%1", "Block #%1"};
inline constexpr Msg BlockBad{" : 坏块", " : bad block"};
inline constexpr Msg BlockFailed{" : 操作失败", " : failed in the last run"};
inline constexpr Msg BlockGood{" : 好块", " : good"};
// The two leading spaces set the partition number apart from the block status it follows.
inline constexpr Msg BlockInPartition{"  (分区 %1)", "  (partition %1)"};
// %1 takes the block count; this summary stands in for MapSummary while no bad block check has
// run.
inline constexpr Msg MapNotChecked{"%1 块, 尚未检查坏块 (NAND坏块检测)", "%1 blocks, bad blocks not checked yet (NAND Bad Block Check)"};
// %1 is the block count and %2 the number of bad blocks.
inline constexpr Msg MapSummary{"%1 块, 坏块 %2 个", "%1 blocks, %2 bad"};
// Starts with a comma and a space so that it can follow MapSummary; %1 takes the number of failed
// blocks.
inline constexpr Msg MapFailed{", 失败 %1 个", ", %1 failed"};
// Legend labels for the colours of the map.
inline constexpr Msg LegendGood{"好块", "good"};
inline constexpr Msg LegendBad{"坏块", "bad"};
inline constexpr Msg LegendFailed{"失败", "failed"};
inline constexpr Msg LegendPartition{"分区", "partition"};

// 1. Operation options.
inline constexpr Msg Group1{"1. 操作选项", "1. Operation Options"};
// Label for the programming speed choice, followed by its three settings.
inline constexpr Msg ProgSpeed{"编程速度:", "Prog.Speed:"};
inline constexpr Msg SpeedDefault{"默认", "Default"};
inline constexpr Msg SpeedLow{"低速", "Low Speed"};
inline constexpr Msg SpeedHigh{"高速", "High Speed"};
// Check box captions of the operation group.
inline constexpr Msg EraseBefore{"编程前擦除", "Erase Before Programming"};
inline constexpr Msg KeepMarks{"擦除时不清除坏块标记", "Not clear Bad Block Mark when Erase"};
inline constexpr Msg SkipBlank{"跳过空白块", "Skip Blank"};
inline constexpr Msg AutoVerify{"读取或编程后自动校验", "Auto Verify after reading or Programming"};
inline constexpr Msg BlankFirst{"编程前查空", "Blank Check Before Programming"};
inline constexpr Msg ReadUid{"读取器件唯一ID (UID)", "Read Device Unique ID (UID)"};
inline constexpr Msg ErasePartitions{"只擦除所选分区的块", "Only Erase blocks in Partitions selected"};

// 2. Bit flips.
inline constexpr Msg Group2{"2. 允许位翻转", "2. Bit Flip Permission"};

// 3. Custom parameters.
inline constexpr Msg Group3{"3. 自定义NAND参数", "3. Customize NAND parameters"};
// Label of the box that enables custom chip parameters; the labels after it caption the parameter
// fields.
inline constexpr Msg CustomSetting{"自定义设置", "Customize Setting"};
inline constexpr Msg PageSize{"页大小 :", "Page Size :"};
inline constexpr Msg SpareSize{"备用区大小 :", "Spare Size :"};
inline constexpr Msg PagesPerBlock{"每块页数 :", "Pages per Block :"};
inline constexpr Msg BlocksPerCe{"每CE(Die)块数:", "BlocksPer#CE(Die):"};
// The English and Chinese texts are the same here.
inline constexpr Msg CeCount{"#CEn (Die) :", "#CEn (Die) :"};
inline constexpr Msg RbPins{"#RBn 引脚  :", "#RBn Pins  :"};
inline constexpr Msg VccVoltage{"VCC 电压 :", "VCC Voltage :"};
inline constexpr Msg BusWidth{"总线宽度 :", "Bus Width :"};
inline constexpr Msg PinConfig{"引脚配置 :", "PIN CONFIGURATION :"};
inline constexpr Msg Package{"封装 :", "PACKAGE :"};
inline constexpr Msg InternalEcc{"内部ECC :", "Internal ECC :"};
inline constexpr Msg DeviceId{"器件ID :", "Device ID :"};
inline constexpr Msg AutoIdentify{"NAND 自动识别", "NAND auto Identification"};
// Label of the button that shows the configured result.
inline constexpr Msg ViewConfig{"查看配置结果", "View Config Resault"};
// Choices offered for the bus width.
inline constexpr Msg Bits8{"8 位", "8 Bits"};
inline constexpr Msg Bits16{"16 位", "16 Bits"};
// Choices offered for the pin configuration.
inline constexpr Msg OldType{"旧类型", "OLD Type"};
inline constexpr Msg OnfiStd{"ONFI 标准", "ONFI STD"};
// Choices for the internal ECC setting.
inline constexpr Msg Disable{"禁止", "Disable"};
inline constexpr Msg Enable{"使能", "Enable"};
// Labels of the voltage trim fields.
inline constexpr Msg VccTrim{"VCC 微调 :", "VCC trim :"};
inline constexpr Msg VioTrim{"VIO 微调 :", "VIO trim :"};

// 4. Files and partitions.
inline constexpr Msg Group4{"4. 文件名 / 路径 / 分区设置", "4. File name / Path / Partition Set"};
// Label of the access method, followed by its three modes; only the last one gives each partition
// its own file, which decides whether PartitionGrid shows its file and browse columns.
inline constexpr Msg AccessMethod{"数据存取方式:", "Data access method:"};
inline constexpr Msg SingleAll{"单文件模式,全部数据", "Single File Mode ,All Datas"};
inline constexpr Msg SinglePartitions{"单文件,分区模式", "Single File,Partitions Mode"};
inline constexpr Msg MultipleFiles{"多文件及分区", "Multiple Files and Partitions"};
// Label and button for the folder that holds temporary buffer files.
inline constexpr Msg BufferFolder{"临时缓冲文件夹:", "Temporary Buffer Floder:"};
inline constexpr Msg CalcCrc{"计算 CRC32", "Calcu. CRC32"};
inline constexpr Msg SetBufferFolder{"设置缓冲文件夹", "Set Buffer Floder"};
// Button captions for loading and saving the partition table.
inline constexpr Msg LoadTable{"加载分区表", "Load Partition Table"};
inline constexpr Msg SaveTable{"保存分区表", "Save Partition Table"};
// Caption of the option that keeps invalid blocks in the image.
inline constexpr Msg MemoryMap{"包含无效块(内存映射文件)", "Include invalid blocks(Memory Map file)"};
// Headers of the partition grid's first and file columns; its block column headers are not
// translated.
inline constexpr Msg ColumnPart{"分区", "Part"};
inline constexpr Msg ColumnFile{"文件", "File"};

// 5. OTP.
inline constexpr Msg Group5{"5. 设置OTP区", "5. Set OTP Area"};
// Captions of the OTP group.
inline constexpr Msg ProgramOtp{"编程 OTP 区", "Programming  OTP area"};
inline constexpr Msg LockOtp{"编程后锁定OTP", "OTP Locked After Programming"};
inline constexpr Msg SelectOtp{"选择OTP数据文件", "Select OTP data file"};
// Label of the number of OTP pages on each die.
inline constexpr Msg OtpPages{"每Die OTP页数 :", "OTP Pages Per Die :"};

// 6. Spare area.
inline constexpr Msg Group6{"6. 文件中的备用区(OOB)", "6. Spare Area in the File(OOB)"};
// Spare area choices; NoSpare keeps the spare bytes out of the file.
inline constexpr Msg IncludeSpare{"包含备用区", "Include Spare Area"};
inline constexpr Msg NoSpare{"无", "none"};

// 7. Bad blocks.
inline constexpr Msg Group7{"7. 坏块处理方式", "7. Bad Block Handle Mode"};
// The three ways of handling a bad block; ModeReplace is followed by a block number field.
inline constexpr Msg ModeSkip{"跳过坏块", "Skip Bad Block"};
inline constexpr Msg ModeHardCopy{"硬拷贝", "Hard Copy"};
inline constexpr Msg ModeReplace{"替换块   @块#", "Replace Block   @Block#"};

// 8. User functions.
inline constexpr Msg Group8{"8. 用户定义 (处理ECC. 坏块表(BBT).序列号 通过DLL函数)",
                            "8. User Define (Process ECC. Bad Block Table(BBT).S/N via DLL Function)"};
// Captions of the user function group; NoUserDll states that no algorithm module is loaded.
inline constexpr Msg BbtProgramming{"使能BBT编程到页:", "Enable BBT Programming to Page:"};
inline constexpr Msg UserDll{"使能用户算法文件:", "Enbale User Algorithm file:"};
inline constexpr Msg NoUserDll{"(本系统不加载DLL)", "(no algorithm modules can be loaded here)"};

// Messages of the page.
inline constexpr Msg PositionNotSet{"坏块位置设置不正确. \n最大值是最后一块: %1.",
                                    "Bad Block Position is not set Properly. \nMaximum Value is  the last bolck: %1."};
// PartitionGrid fills %1 with the block total for a count cell and with the total minus one for a
// start or end cell, so 1024 blocks shows 1024 or 1023. The text starts with a space and breaks
// into numbered rules.
inline constexpr Msg BlockNotSet{
    " 块号设置不正确. 正常设置为:\n1. 所有数字必须小于总块数(%1).\n2. 起始 <= 结束, 块数 <= 结束 - 起始.\n"
    "3. 每个起始块在上一个结束块之后.\n4. 下一行同样.",
    " Block number is not set Properly. Normal setting is:\n1. all number must be less than All bolcks(%1).\n"
    "2. start <= end and count <= end - start.\n3. each start after the previous end.\n4. the same for the next line."};
// Pieces of the CRC report; CrcPart takes the partition number in %1, and the leading spaces
// indent each entry under the title.
inline constexpr Msg CrcTitle{"计算文件 CRC32 :", "Calculate Files CRC32 :"};
inline constexpr Msg CrcBuffer{"  闪存数据缓冲区:", "  Flash Data Buffer:"};
inline constexpr Msg CrcPart{"  闪存数据分区 %1 :", "  Flash Data PART %1 :"};
inline constexpr Msg CrcEmpty{"   数据缓冲区为空", "   Data Buffer is empty"};
inline constexpr Msg CrcOpenError{"  打开文件错误", "  Open File Error"};

// Loading an image into the buffer file.
inline constexpr Msg LoadingFile{"正在加载文件...", "Loading File..."};
// Ends with a line break so that the file path follows on its own line.
inline constexpr Msg SourceFile{"源文件:\n", "the Source File:\n"};
// Lines of one warning, each ending with a line break; SpareSizes takes the chip's spare bytes per
// page in %1 and the file's in %2.
inline constexpr Msg SpareWarning{"警告: (OOB)备用区大小不匹配\n", "WARNING: (OOB)SpareSize does not match\n"};
inline constexpr Msg SpareSizes{"    芯片备用区: %1 字节/页, 文件备用区: %2 字节/页\n", "    Chip OOB: %1 bytes per page, File OOB: %2 bytes per page\n"};
inline constexpr Msg SpareGenerally{"    一般来说, OOB长度应与芯片完全相同, 否则可能出错\n",
                                    "    Generally, the OOB length should be exactly the same as the chip, otherwise errors may occur\n"};
// The closing question of the spare size warning.
inline constexpr Msg SpareContinue{"    请仔细设置芯片参数.\n\n    是否继续加载这个文件?\n",
                                   "    Please set the chip parameters carefully.\n\n    Do you want to continue loading this file?\n"};
// Shown while no data file has been loaded.
inline constexpr Msg PleaseLoad{"请加载 Nand flash 数据文件", "Please load the Nand flash data file"};

}  // namespace brenvo::nand::ui::txt
