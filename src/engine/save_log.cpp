#include "engine/save_log.h"

#include <fmt/format.h>

#include <fstream>

#include "common/version.h"
#include "common/text.h"

namespace brenvo::engine {

namespace {
constexpr Msg kSaved{"日志已保存到: ", "Saved log to: "};
constexpr Msg kFailed{"保存失败: ", "Failed save: "};
constexpr const char* kCrLf = "\r\n";

// A log line may carry tabs or line breaks of its own (a pasted note, a
// device text); in the file every entry must stay on one line.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}
}  // namespace

std::string logFileText(const std::vector<OperationLog::Line>& lines, const LogFileHeader& header) {
    std::string out = kCrLf;
    out += fmt::format("APP Version : {}.{:02d}   Model : VexloD  MFG:{}", kVersionMajor, kVersionMinor,
                       oneLine(header.manufacturing));
    out += kCrLf;
    out += "     Device : " + oneLine(header.chip) + kCrLf;
    for (const auto& l : lines) out += oneLine(l.text) + kCrLf;
    return out;
}

bool saveLog(OperationLog& log, const std::filesystem::path& file, const LogFileHeader& header, int language) {
    const std::string text = logFileText(log.lines(), header);
    bool ok = false;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(text.data(), std::streamsize(text.size()));
            out.close();
            ok = !out.fail();
        }
    }
    log.append((ok ? kSaved : kFailed).pick(language) + file.string(), ok ? Colour::Black : Colour::Red);
    return ok;
}

}  // namespace brenvo::engine
