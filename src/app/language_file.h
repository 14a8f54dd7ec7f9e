#pragma once
// Language files (languageA.ini ... languageUser.ini): plain text that
// overwrites one text column of the menu and caption tables.
//
//   ; comment                      everything after ';' is ignored
//   <Deutsch>                      header: the language's name
//   Datei(&F)                      menu rows 0..42 in order, '#' stands for a tab
//   ...
//   IC wählen                      then caption rows 0..32
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/language_tables.h"

namespace brenvo::app {

// Largest language file read; the real ones are a few KiB.
inline constexpr size_t kLanguageFileLimit = 256 * 1024;

// Applies the text of a language file to one column. Rows the file does not
// reach keep their texts. Lines before the header are ignored.
void applyLanguageText(std::string_view content, int column, MenuTable& menu, CaptionTable& captions);

// Text as UTF-8: kept when it is valid UTF-8, otherwise read as GB18030.
std::string decodeLanguageText(std::string_view raw);

// Finds `name` in the given folders (first hit wins), reads it and applies it.
// Returns "<name> File Lost." when no folder has a readable file; the tables
// are then unchanged.
std::optional<std::string> loadLanguageFile(const std::vector<std::filesystem::path>& folders, const char* name,
                                            int column, MenuTable& menu, CaptionTable& captions);

// Copies text into a table cell: at most 47 bytes, never half a character.
std::string cellText(std::string_view text);

}  // namespace brenvo::app
