#pragma once
// The tester's lists as the user sees them (built-in chips, then the user's
// own as "User-NAME") and every change to the user list: add, edit, delete,
// export and import. Each change reads the user list whole and checked,
// makes the change in memory and replaces the file atomically, so a crash or
// a full disk leaves the old list; a refused change writes nothing.
#include <filesystem>
#include <string>
#include <vector>

#include "logic/logic_list.h"

namespace brenvo::logictest {

inline constexpr const char* kBuiltInFile = "logic.lst";
inline constexpr const char* kUserFile = "logicUser.lst";
inline constexpr const char* kUserPrefix = "User-";

std::filesystem::path builtInListPath();  // in the program folder
std::filesystem::path userListPath();     // in the user folder

// What a change reports: ok, or the text to show.
struct ListResult {
    ListError error;
    size_t count = 0;  // items exported or imported
    explicit operator bool() const { return !error; }
    std::string message(int language) const { return error.message(language); }
};

// Both lists as the tester lists them. A missing or damaged built-in list
// lists no built-in chips; a damaged user list lists no user chips; each
// keeps its message.
struct Lists {
    LogicList builtIn;
    LogicList user;
    ListError builtInError;
    ListError userError;
    size_t size() const { return builtIn.items.size() + user.items.size(); }
    // The list text of position i: built-in names, then "User-" + name.
    std::string entryText(size_t i) const;
    bool isUser(size_t i) const { return i >= builtIn.items.size(); }
    const LogicItem& item(size_t i) const;
};
Lists loadLists(const std::filesystem::path& builtIn, const std::filesystem::path& user);

// The first position whose list text contains `text` (case-sensitive),
// built-in entries first; -1 when none does.
long searchLists(const Lists& lists, const std::string& text);

// Checks of an item before it is saved (name length, line count, header).
ListError checkNewItem(const LogicItem& item);

// Editor "Save" in new mode: appends to the user list (created when missing).
ListResult addUserItem(const std::filesystem::path& user, const LogicItem& item);
// Editor "Save" in edit mode: the user item `index` gets the edited header
// and lines (its name stays).
ListResult replaceUserItem(const std::filesystem::path& user, size_t index, const LogicItem& item);
ListResult deleteUserItem(const std::filesystem::path& user, size_t index);

// The file name an export is written to: ".lgc" appended unless the name
// already ends in it (any case).
std::filesystem::path exportFileName(const std::filesystem::path& chosen);
// Writes the user items `indices` (in that order) to `target`.
ListResult exportUserItems(const std::filesystem::path& user, const std::vector<size_t>& indices,
                           const std::filesystem::path& target);
// Appends every item of `source` to the user list; with no user list yet the
// file becomes the user list as it is. The whole file is checked first, and
// names that repeat a user chip (or each other) refuse the import.
ListResult importFile(const std::filesystem::path& user, const std::filesystem::path& source);

}  // namespace brenvo::logictest
