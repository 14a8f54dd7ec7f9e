#pragma once
// The texts of loading and saving data files, in both languages, and the
// error a load or save returns.
#include <cstddef>
#include <optional>
#include <string>

#include "common/text.h"

namespace brenvo::buffers {

namespace msg {
inline constexpr Msg FileOpen{"文件打开错误,或文件名错误!", "File open error! or not find the file"};
inline constexpr Msg NoFileName{"文件名不能为空", "Please select a file to load"};
inline constexpr Msg FileFormat{"文件格式错误!", "File format error!..."};
inline constexpr Msg StartOutOfMemory{"放置开始地址超出存储区!", "Start address out of memory size!"};
inline constexpr Msg NoDataRecords{"文件中没有数据记录!", "The file holds no data records!"};
inline constexpr Msg FuseOutOfRange{"熔丝编号超出器件范围!", "Fuse number beyond the fuses of the device!"};
inline constexpr Msg FuseChecksum{"熔丝校验和错误!", "Fuse checksum error!"};
inline constexpr Msg TransmissionChecksum{"传输校验和错误!", "Transmission checksum error!"};
inline constexpr Msg FuseCountDiffers{"文件的熔丝数与器件不符", "The fuse count of the file differs from the device's"};
inline constexpr Msg BytesOutside{"部分数据超出缓冲区范围,未载入", "Some bytes lie outside the buffer and were not loaded"};
inline constexpr Msg LoadDeclined{"文件未载入", "The file was not loaded"};
inline constexpr Msg SaveFile{"保存文件错误!", "Save file error!"};
inline constexpr Msg SaveFileHex{"保存文件错误!", "save file error!"};
inline constexpr Msg Saved{"已保存到文件:", "File has been saved to:"};
inline constexpr Msg LoadedFile{"载入文件: %s", "load File: %s"};
inline constexpr Msg DefineBlockFirst{"请用块定义或用鼠标按住左键移动光标定义一个要保存的一块数据!",
                                      "Please select  and define a buffer block first."};
inline constexpr Msg UnknownFormat{"无法识别的文件格式", "Unknown file format"};
inline constexpr Msg NotSupportedHere{"此器件不支持该文件格式", "This file format does not suit the chip"};
inline constexpr Msg LayoutLater{"此器件的整片文件布局尚未支持", "The whole-chip file layout of this chip is not supported yet"};
}  // namespace msg

// Why a file did not load or save. Format errors carry the record error
// number of the format ("(7)") and the line of the file (1-based) where they
// were found; `detail` holds the path and what the system said, if anything.
struct FileError {
    Msg text;
    int code = 0;
    size_t line = 0;
    std::string detail;

    std::string message(int language) const {
        std::string s = text.pick(language);
        if (code) {
            s += '(';
            s += std::to_string(code);
            s += ')';
        }
        if (line) {
            s += language == 0 ? " 第 " : " line ";
            s += std::to_string(line);
            if (language == 0) s += " 行";
        }
        if (!detail.empty()) {
            s += '\n';
            s += detail;
        }
        return s;
    }
};

using FileFailure = std::optional<FileError>;

}  // namespace brenvo::buffers
