/*
 * Builds the questions shown around loading a data file, each in the chosen language.
 * formatFromContent looks at the first 256 bytes of a file for an Intel HEX or S-record line, and
 * formatQuestion uses it only when binary was chosen. The other two questions are built from what
 * a completed read reported, its cut-short notes or its count of bytes outside the buffers.
 */
#include "buffers/ui/file_checks.h"

#include <QFile>

#include "common/text.h"

namespace brenvo::buffers::ui {

namespace {

constexpr Msg kLooksLike{"此文件的内容看起来是 %1 文本，但选择的格式是 %2：文件的文字将作为字节载入缓冲区。仍然按 %2 载入吗？",
                         "This file's content looks like %1 text, but the format chosen is %2: its text would go "
                         "into the buffer as bytes. Load it as %2 anyway?"};
constexpr Msg kCutShort{"此文件似乎被截断：", "This file looks cut short:"};
constexpr Msg kLoadAnyway{"仍然载入吗？", "Load it anyway?"};
constexpr Msg kOutside{"文件中有 %1 字节不在缓冲区范围内，不会被载入。载入其余部分吗？",
                       "%1 bytes of the file do not fit into the buffers and would not be loaded. Load the rest?"};

// The first 256 bytes are plenty to recognise a record line.
constexpr qint64 kHead = 256;
// A record line needs at least this many hex digits after its mark, so ":10000000" qualifies.
constexpr int kDigitsNeeded = 8;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

const char* nameOf(FileFormat f) {
    switch (f) {
        case FileFormat::Bin: return "BINARY";
        case FileFormat::Hex: return "INTEL HEX";
        case FileFormat::Srec: return "S-RECORD";
        case FileFormat::Jedec: return "JEDEC";
    }
    return "";
}

}  // namespace

std::optional<FileFormat> formatFromContent(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = f.read(kHead);
    // White space and blank lines before the first record are passed over.
    qsizetype i = 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    auto digitsFrom = [&](qsizetype at) {
        int n = 0;
        while (at + n < head.size() && isHexDigit(head[at + n])) ++n;
        // A record line ends its digits with the line (or the part read).
        const bool lineEnds = at + n == head.size() || head[at + n] == '\r' || head[at + n] == '\n';
        // Digits followed by anything but a line end count as none, so prose that starts with ':'
        // or 'S1' is not taken for records.
        return lineEnds ? n : 0;
    };
    if (i < head.size() && head[i] == ':' && digitsFrom(i + 1) >= kDigitsNeeded) return FileFormat::Hex;
    // A lower-case 's' is accepted as well as 'S'.
    if (i + 1 < head.size() && (head[i] == 'S' || head[i] == 's') && head[i + 1] >= '0' && head[i + 1] <= '9' &&
        digitsFrom(i + 2) >= kDigitsNeeded)
        return FileFormat::Srec;
    return std::nullopt;
}

QString formatQuestion(const QString& path, FileFormat chosen, int language) {
    // Only a binary choice is questioned: the text formats are not second-guessed here.
    if (chosen != FileFormat::Bin) return {};
    const std::optional<FileFormat> seen = formatFromContent(path);
    if (!seen) return {};
    return QString::fromUtf8(kLooksLike.pick(language))
        .arg(QString::fromLatin1(nameOf(*seen)), QString::fromLatin1(nameOf(chosen)));
}

QString cutShortQuestion(const TextNotes& notes, int language) {
    QString q = QString::fromUtf8(kCutShort.pick(language));
    for (const TextNote& n : notes.notes)
        if (n.cutShort()) q += QLatin1Char('\n') + QString::fromStdString(n.message(language));
    return q + QStringLiteral("\n\n") + QString::fromUtf8(kLoadAnyway.pick(language));
}

QString outsideQuestion(const LoadReport& report, int language) {
    if (report.outside == 0) return {};
    // %1 is the count of bytes that found no place in the buffers.
    return QString::fromUtf8(kOutside.pick(language)).arg(report.outside);
}

}  // namespace brenvo::buffers::ui
