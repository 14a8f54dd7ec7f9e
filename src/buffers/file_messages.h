#pragma once
// The texts of loading and saving data files, in both languages, and the
// error a load or save returns.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr Msg NothingInChip{"文件中没有任何数据落在器件范围内", "No byte of the file lies inside the chip"};
inline constexpr Msg CutShort{"文件不完整(可能被截断),未载入", "The file looks cut short and was not loaded"};
inline constexpr Msg NoHexEnd{"文件没有结束记录(:00000001FF),可能被截断", "no end record (:00000001FF): the file may have been cut short"};
inline constexpr Msg NoSrecEnd{"文件没有结束记录(S7/S8/S9),可能被截断", "no end record (S7, S8 or S9): the file may have been cut short"};
inline constexpr Msg SrecCountDiffers{"记录数(S5/S6)为 %llu, 文件中有 %llu 条数据记录,可能被截断",
                                      "the record count (S5/S6) says %llu, the file holds %llu data records: it may have been cut short"};
inline constexpr Msg NotARecord{"此行不是记录,已跳过", "not a record; the line was skipped"};
inline constexpr Msg AfterEnd{"结束记录之后的内容未读取", "what follows the end record was not read"};
inline constexpr Msg MoreNotes{"另有 %llu 行同样的问题", "%llu more lines like these"};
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


// A message text with each "%llu" replaced by the next number.
inline std::string withNumbers(std::string_view text, std::initializer_list<unsigned long long> numbers) {
    std::string s;
    auto next = numbers.begin();
    for (size_t at = 0; at < text.size();) {
        const size_t p = text.find("%llu", at);
        s.append(text.substr(at, p == std::string_view::npos ? std::string_view::npos : p - at));
        if (p == std::string_view::npos) break;
        s += next != numbers.end() ? std::to_string(*next++) : std::string();
        at = p + 4;
    }
    return s;
}

// Something a text file reader passed over that the user must hear about:
// the signs of a file that was cut short, and lines that are not records.
struct TextNote {
    enum class Kind { CutShort, NotARecord, AfterEnd };
    Kind kind = Kind::NotARecord;
    size_t line = 0;  // 1-based
    Msg text{nullptr, nullptr};
    unsigned long long said = 0, found = 0;  // the S5/S6 count and the data records

    bool cutShort() const { return kind == Kind::CutShort; }
    // "line 12: not a record; the line was skipped"
    std::string message(int language) const {
        return (language == 0 ? "第 " + std::to_string(line) + " 行: " : "line " + std::to_string(line) + ": ") +
               withNumbers(text.pick(language), {said, found});
    }
};

// The notes of one read. Only the first few lines that are not records are
// kept; `more` counts the rest.
struct TextNotes {
    static constexpr size_t kKept = 8;
    std::vector<TextNote> notes;
    unsigned long long more = 0;

    void add(const TextNote& n) {
        if (n.kind == TextNote::Kind::CutShort || notes.size() < kKept) notes.push_back(n);
        else ++more;
    }
    bool cutShort() const {
        for (const auto& n : notes)
            if (n.cutShort()) return true;
        return false;
    }
    bool empty() const { return notes.empty(); }
};

// Why a file did not load or save. Format errors carry the record error
// number of the format ("(7)") and the line of the file (1-based) where they
// were found; `detail` holds the path and what the system said, if anything.
struct FileError {
    Msg text;
    int code = 0;
    size_t line = 0;
    std::string detail;
    // A further line in the reader's language (what was left out, the note
    // that refused a cut-short file).
    std::function<std::string(int language)> more = {};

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
        if (more) {
            s += '\n';
            s += more(language);
        }
        return s;
    }
};

using FileFailure = std::optional<FileError>;

}  // namespace brenvo::buffers
