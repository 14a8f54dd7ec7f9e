/*
 * Bilingual message pairs for the project files and menus: each Msg holds a Chinese text and then
 * an English one, and callers such as the project controller and its dialogs choose one with
 * `pick` and the language number. Only the controller and dialogs below are shown using some of
 * them.
 */
#pragma once
// The messages of the project files, Chinese and English.
#include "common/text.h"

namespace brenvo::project::txt {

inline constexpr Msg NotFound{"文件没有找到或者错误!", "File not found or error!"};
inline constexpr Msg EmmcProject{"这是EMMC工程，请选择正确的芯片", "This is a EMMC project. Please select corrent IC"};
inline constexpr Msg NandProject{"这是NAND工程，请选择正确的芯片", "This is a NAND project. Please select corrent IC"};
inline constexpr Msg OldVersion{"工程文件格式不适合当前版应用程序，请重新制作工程文件!",
                                "The project is for old APP version! Please remake."};
inline constexpr Msg FormatError{"工程文件格式错误", "The project format error!"};
inline constexpr Msg CutShort{"工程文件不完整", "The project file is cut short"};
inline constexpr Msg TooLong{"工程文件长度超出", "The project file is longer than its content"};
inline constexpr Msg SelectCorrectIc{"请选择准确的IC型号:", "Please Select Correct IC type:"};
// The leading "1." and "2." are what tell the two CRC refusals apart for the user, since the rest
// of each text is the same.
inline constexpr Msg HeaderCrc{"1.CRC错误,请选择准确的IC型号!", "1.Check CRC Error! Please select correct IC type "};
inline constexpr Msg BufferCrc{"2.CRC错误,请选择准确的IC型号!", "2.Check CRC Error! Please select correct IC type "};
inline constexpr Msg SaveError{"保存文件错误!", "Save File Error!"};
// The controller returns this at once for Save as while the open project is in protected mode,
// before any file dialog appears.
inline constexpr Msg Protected{"当前工程在保护状态，此功能禁用!", "NOTE: The project is protected, this Operation is disable!"};
// The English text carries literal tab characters and a line break inside the string; it is shown
// exactly as written.
inline constexpr Msg ProtectedSave{
    "当前工程在保护状态，此功能禁用!\n如果需要更改工程，请在<主菜单>--<工程>--<工程属性>中取消<保护模式>!",
    "The roject is protected,This operation is disable!\nIf you want to modify the project, Please select "
    "menu:\t\t\t\t  \n<main_menu>--<Project>--<Project attrib>,  and disable mode <protected> !"};
inline constexpr Msg Saved{"文件已经保存到:", "File has been saved to:"};
inline constexpr Msg Loaded{"已导入工程：\n", "Completely Loading project :\n"};
// Shown in red at the top of the password dialog when it is asked again after a wrong entry.
inline constexpr Msg WrongPassword{"密码错误，请重新输入密码!", "The password is wrong, please re-enter!"};
// Used as the password dialog's window title.
inline constexpr Msg Encrypted{"该工程已被加密，设输入密码!", "Project is Encrypted!"};
inline constexpr Msg PasswordsDiffer{"两次密码输入不相同，请重新输入密码!",
                                     "Enter two passwords do not match, please re-enter password! "};
inline constexpr Msg PasswordNeeded{"工程设置为保护模式，必须设置密码!", "Project is protected, Password must be set!"};
inline constexpr Msg PasswordNeededEdit{
    "工程更改设置为保护模式，密码不能为空!\n请先在<菜单>-<工程>-<更改密码>!",
    "Project is protected, Password must be set!\n Please select <main menu>--<Project>--<modify password>"};
inline constexpr Msg OldPasswordWrong{"旧密码错误，请重新输入密码!", "Old passwords do not match, please re-enter password! "};
inline constexpr Msg PasswordChanged{"密码更改完成!", "Password modify successful!"};
// The panel title whenever the session holds no open project.
inline constexpr Msg NoProject{"芯片信息 (没有打开工程)", "IC Information (No Project opened)"};
// Prefix to which the controller appends the header's project name.
inline constexpr Msg ProjectName{"工程名称:", "Project Name:"};
inline constexpr Msg Description{"工程描述:", "Descrip.:"};
// Status bar text while protected; the controller appends two spaces and the panel title.
inline constexpr Msg ProtectedMode{"保护模式，部分功能已被禁用!", "Protected mode: some functions are disabled!"};
// Shown word-wrapped under the attributes dialog's fields, in both new and edit mode.
inline constexpr Msg PasswordNote{
    "注意: 工程密码按文件格式保存在工程文件中，只能防止误操作，不能防止有意的修改。",
    "Note: the project password is kept in the file as its format requires; it guards against mistakes, not against "
    "someone who means to change the project."};

}  // namespace brenvo::project::txt
