#pragma once
// The checks before a data file is loaded, and their questions: a file whose
// text says it is Intel HEX or S-records but is about to be loaded as plain
// bytes, and bytes of a file that find no place in the buffers.
#include <QString>
#include <optional>

#include "buffers/file_format.h"
#include "buffers/file_load.h"

namespace brenvo::buffers::ui {

// What the first line of a file looks like: Intel HEX (':' and hex digits)
// or S-records ('S', a record digit, hex digits); nullopt for anything else
// (and for a file that cannot be read).
std::optional<FileFormat> formatFromContent(const QString& path);

// The question before loading `path` as `chosen` when its content looks like
// a text format other than the one chosen; empty when there is nothing to ask.
QString formatQuestion(const QString& path, FileFormat chosen, int language);

// The question once a file has been read, when some of its bytes found no
// place in the buffers; empty when everything fits.
QString outsideQuestion(const LoadReport& report, int language);

// The question when a HEX or S-record file shows it was cut short: what the
// reader noticed, line by line, and whether to load it anyway.
QString cutShortQuestion(const TextNotes& notes, int language);

}  // namespace brenvo::buffers::ui
