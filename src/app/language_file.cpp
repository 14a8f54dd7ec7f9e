/*
 * Loads a translation file into one column of the menu and caption tables. loadLanguageFile tries
 * each folder in turn. decodeLanguageText passes valid UTF-8 through and converts anything else
 * from GB18030 with iconv. applyLanguageText walks the lines: a header naming the language, then
 * menu-bar rows, then caption rows, each stored through cellText, which bounds a cell to
 * kTextBytes without splitting a UTF-8 sequence.
 */
#include "app/language_file.h"

#include <iconv.h>

#include <cerrno>

#include "app/settings_files.h"

namespace brenvo::app {

namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(kSpace);
    return s.substr(b, e - b + 1);
}

bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = uint8_t(s[i]);
        // The lead byte gives the number of continuation bytes; a stray continuation byte or a
        // lead of 0xF8 or above gives 4, which is rejected.
        size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        // A sequence that would run past the end makes the text invalid, so truncated UTF-8 goes
        // through the GB18030 path.
        if (n == 4 || i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

std::string cellText(std::string_view text) {
    if (text.size() <= kTextBytes) return std::string(text);
    size_t n = kTextBytes;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

std::string decodeLanguageText(std::string_view raw) {
    if (validUtf8(raw)) return std::string(raw);
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == iconv_t(-1)) return std::string(raw);
    // Twice the input plus slack is enough for GB18030 to UTF-8.
    std::string out(raw.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(raw.data());
    size_t inLeft = raw.size();
    char* o = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // A successful call has consumed all input; only an error lands in the skip below.
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != size_t(-1)) break;
        if (errno == E2BIG) break;  // cannot happen: GB18030 never more than doubles
        // An invalid byte: show a replacement mark and go on.
        ++in;
        --inLeft;
        // A replacement needs three bytes; with less room the conversion stops early.
        if (outLeft < 3) break;
        *o++ = char(0xEF);
        *o++ = char(0xBF);
        *o++ = char(0xBD);
        outLeft -= 3;
    }
    iconv_close(cd);
    // Trims the buffer to the bytes actually written.
    out.resize(out.size() - outLeft);
    return out;
}

void applyLanguageText(std::string_view content, int column, MenuTable& menu, CaptionTable& captions) {
    // An out-of-range column leaves both tables untouched.
    if (column < 0 || column >= kColumns) return;
    const auto col = size_t(column);
    bool header = false;
    int menuRow = 0, captionRow = 0;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t eol = content.find('\n', pos);
        std::string_view line = content.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? content.size() : eol + 1;

        // Text from the first ';' on is a comment, so a line that is only a comment is skipped.
        line = trim(line.substr(0, line.find(';')));
        if (line.empty()) continue;
        if (!header) {
            // Lines before the first one holding both '<' and '>' are ignored.
            if (line.find('<') == std::string_view::npos || line.find('>') == std::string_view::npos) continue;
            header = true;
            std::string name(line);
            std::erase(name, '<');
            std::erase(name, '>');
            // The language's name fills every column of its own menu row, so it reads the same
            // whatever language is active.
            for (auto& cell : menu[size_t(kLanguageMenuFirstRow + column)].text) cell = cellText(name);
            continue;
        }
        if (menuRow < kMenuBarRows) {
            std::string text(line);
            for (char& c : text)
                if (c == '#') c = '\t';
            menu[size_t(menuRow++)].text[col] = cellText(text);
        } else if (captionRow < kCaptionRows) {
            captions[size_t(captionRow++)].text[col] = cellText(line);
        } else {
            // Lines beyond the menu and caption rows are ignored.
            break;
        }
    }
}

std::optional<std::string> loadLanguageFile(const std::vector<std::filesystem::path>& folders, const char* name,
                                            int column, MenuTable& menu, CaptionTable& captions) {
    for (const auto& folder : folders) {
        // A folder where readSmallFile gives nothing is skipped and the next one tried.
        auto bytes = readSmallFile(folder / name, kLanguageFileLimit);
        if (!bytes) continue;
        std::string text = decodeLanguageText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        applyLanguageText(text, column, menu, captions);
        return std::nullopt;
    }
    // Returned as the notice text when no folder has the file.
    return std::string(name) + " File Lost.";
}

}  // namespace brenvo::app
