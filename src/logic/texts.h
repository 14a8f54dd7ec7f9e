/*
 * Holds the logic tester's fixed message pairs, each a Msg of Chinese then English text picked by
 * the language index, grouped by the part of the tester that shows them. They are compile-time
 * constants, so one definition serves every file that includes this one.
 */
#pragma once
// The logic IC tester's user-visible texts (Chinese, English).
#include "common/text.h"

namespace brenvo::logictest::txt {

// Lists.
inline constexpr Msg ListMissing{" 逻辑测试文件未找到 !", " logic file not found !"};
// The damage text for the built-in list, and below it for the user list; decodeList gives its
// crcError text for any damage, not only a CRC mismatch.
inline constexpr Msg BuiltInCrc{" 逻辑测试文件CRC错误 !", " logic Test file CRC Error !"};
inline constexpr Msg UserCrc{" 用户逻辑测试文件CRC错误 !", " logicUser Test file CRC Error !"};
inline constexpr Msg TempOpen{" 临时文件打开错误 !", " TempFile Open error !"};
inline constexpr Msg CreateError{" 逻辑文件创建错误 !", " logic file Create error !"};
inline constexpr Msg UserOpenError{" logicUser.lst 打开错误 !", " logicUser.lst Open error !"};
inline constexpr Msg ExportCreate{"创建导出逻辑文件错误", "Error to Creat Export logic file"};
inline constexpr Msg ExportNone{"请选择要导出的芯片（仅限用户自定义芯片）。\n请在列表中选择一个或多个芯片（CTRL+左键）导出",
                                "select chips to export,(Only for IC by user_defined) .\nPlease select one or more chips(CTRL+Left Click) to export from the list"};
// The dialog writes the count before this text and the file path after it.
inline constexpr Msg Exported{"个芯片，已经导出到文件", "chips were exported to File"};
inline constexpr Msg ImportOpen{"打开逻辑文件错误", "error to open  logic Files"};
inline constexpr Msg NotListFirst{"此文件不是逻辑列表文件！", "This File is not a Logic ist files！"};
inline constexpr Msg NotList{"此文件不是逻辑列表文件！", "This File is not a Logic list files！"};
inline constexpr Msg UserListOpen{"用户列表文件打开失败！", "User list File Open Failed！"};
// The dialog appends a colon and the count of imported chips.
inline constexpr Msg Imported{"成攻导入芯片数量", "Import chips from the File"};
inline constexpr Msg DeleteAsk{"确定删除当前逻辑芯片？", "Delete the current logic device?"};
// The user list already holds 512 chips (the offset table has no room).
inline constexpr Msg ListFull{"用户逻辑列表已满（最多512个芯片）", "The user logic list is full (512 chips at most)"};
// An import would give two user chips the same name.
inline constexpr Msg ImportDuplicate{"导入的芯片型号与已有用户芯片重复：", "An imported chip repeats a user chip model: "};

// Vector editor.
inline constexpr Msg MaxLines{"向量行数必须小于512！", "MAX Vector Line must be less than 512!"};
// Matches kMinNameLength.
inline constexpr Msg NameShort{"芯片名称不能少于3个字符", "The chip name cannot be less than 3 characters"};
// 31 bytes leave room for the terminator in the 32-byte name field.
inline constexpr Msg NameLong{"芯片名称不能多于31个字节", "The chip name cannot be longer than 31 bytes"};
inline constexpr Msg NoLines{"测试向量不能少于1行!", "Test Vector cannot be less than 1 line!"};
inline constexpr Msg FileCreateFailed{"文件创建失败！", "File Create Failed！"};
inline constexpr Msg FolderName{"文件夹名称不正确", "Floder Name is not correct"};
inline constexpr Msg FileOpenFailed{"文件打开失败！", "File Open Failed！"};
inline constexpr Msg UserFileError{"用户逻辑文件错误！", "logicUser File Error！"};
inline constexpr Msg NameRepeated{"芯片型号不可以重复", "The chip model cannot be repeated"};
inline constexpr Msg NewCaption{"新增逻辑芯片", "New logic Device"};
inline constexpr Msg EditCaption{"编辑逻辑向量", "Edit logic Vector"};
inline constexpr Msg SaveNew{"保存新增", "Save New"};
inline constexpr Msg SaveEdit{"保存修改", "Save Edit"};

// Test run.
inline constexpr Msg Unavailable{"没有发现编程器或编程器错误!", "Programmer Device is unavailable or Error!"};
// Also logged when the end-of-transaction packet fails after a run.
inline constexpr Msg LinkError{"USB读写错误", "USB write or Read Error"};
inline constexpr Msg OverCurrent{"测试错误，过流保护", "Test Failed: over Current Protection"};
// Row texts; a line shows LineFailed when either pass marked it.
inline constexpr Msg LineFailed{"测试错误", "Test Failed"};
inline constexpr Msg LineNormal{"测试正常", "Normal"};
// Summary row when both passes finished: AllNormal when no line failed, else VectorsFailed.
inline constexpr Msg AllNormal{"全部向量测试正常", "All Vector Testing Normal"};
inline constexpr Msg VectorsFailed{"向量测试出现错误", "Vector Testing Failed"};
// The programmer refused a test algorithm: nothing was tested.
inline constexpr Msg DownloadFailed{"下载测试算法错误，未进行测试", "Download of the test algorithm failed: nothing was tested"};
// Used both as the TEST summary and as the Auto Find closing row.
inline constexpr Msg Stopped{"测试已停止", "Test stopped"};

// Auto find.
inline constexpr Msg Matched{"逻辑匹配", "logic matched"};
// The Auto Find closing row for any link error, a refused download or a failed pin count.
inline constexpr Msg FindError{"测试时发生未知错误", "unkown Error when testing"};
// "%d" is replaced by plain text substitution in autoFind, not by a printf call, so both texts
// must keep it exactly once.
inline constexpr Msg FoundCount{"识别出 %d 个逻辑匹配的芯片", "Found %d logic chips matched"};
// Shown when the contact map counted no pins.
inline constexpr Msg NoChip{"无芯片插入", "None chip one the socket"};
// Followed by the two hints below as their own rows.
inline constexpr Msg NotRecognised{"无法识别，不在列表中的芯片不可识别", "Chips not in the list are not recognized"};
inline constexpr Msg CheckPosition{"1.检查芯片放置是否正确?", "1.Check that the chip is put in the correct position?"};
inline constexpr Msg CheckContact{"2.芯片引脚接触是否良好?", "2.Is the chip pin in good contact?"};

}  // namespace brenvo::logictest::txt
