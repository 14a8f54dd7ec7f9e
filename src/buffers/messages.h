#pragma once
// The texts the buffers show the user, in both languages.
#include <optional>
#include <string>

#include "common/text.h"

namespace brenvo::buffers {

namespace msg {
inline constexpr Msg EndBeforeStart{"结束地址不可小于开始地址!", "The end address is less than start address!"};
inline constexpr Msg OutOfAddress{"地址超出范围!", "Out of Address of the device!"};
inline constexpr Msg ErrorRegion{"错误的区域!", "an error region!"};
inline constexpr Msg ErrorMode{"错误的模式!", "Error Mode!"};
inline constexpr Msg BuffersInUse{"缓冲区正被运行中的操作使用, 请等待操作结束",
                                  "The buffers are in use by a running operation; wait until it ends"};
inline constexpr Msg CreateTempFile{
    "建立临时缓冲区文件时，出现严重错误！请确保安装文件夹有写入权限!",
    "A serious error occurred while creating the temporary file. Please ensure that the "
    "installation folder was written permission!"};
inline constexpr Msg OpenTempFile{
    "临时缓冲区文件，打开时出现严重错误！请确保安装文件夹有写入权限!",
    "A serious error occurred while open the temporary file. Please ensure that the "
    "installation folder was written permission!"};
inline constexpr Msg DiskFull{
    "磁盘空间不足，无法建立临时缓冲区文件！仍使用之前选择的器件。",
    "Not enough disk space for the temporary buffer files! The previous chip stays selected."};
inline constexpr Msg NoMemory{
    "内存不足，无法分配缓冲区！仍使用之前选择的器件。",
    "Not enough memory for the buffers! The previous chip stays selected."};
inline constexpr Msg NotUsed{"未使用", "Not Used"};
}  // namespace msg

// Why a buffer operation did not happen. Nothing has changed when one is
// returned.
struct BufferError {
    Msg text;
    std::string detail;  // the file and what the system said, when there is one

    std::string message(int language) const {
        std::string s = text.pick(language);
        if (!detail.empty()) s += "\n" + detail;
        return s;
    }
};

// Empty on success.
using Failure = std::optional<BufferError>;

}  // namespace brenvo::buffers
