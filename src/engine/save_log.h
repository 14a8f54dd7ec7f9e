#pragma once
// Save Log of the operation dialog: the run's log as a text file that names
// the program version, the programmer's manufacturing text and the chip, so a
// log sent in by a user says what it came from.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/op_log.h"

namespace brenvo::engine {

struct LogFileHeader {
    std::string manufacturing;  // the programmer's manufacturing text ("MFG:")
    std::string chip;           // the chip name as the main view shows it
};

// The file's bytes: an empty line, the version and device lines, then every
// log line without its tabs, carriage returns and line feeds; every line ends
// in CR LF whatever the platform.
std::string logFileText(const std::vector<OperationLog::Line>& lines, const LogFileHeader& header);

// Writes `file` (created or truncated) and then appends "Saved log to: " or
// "Failed save: " with the path to `log`. True when every byte reached the file.
bool saveLog(OperationLog& log, const std::filesystem::path& file, const LogFileHeader& header, int language);

}  // namespace brenvo::engine
