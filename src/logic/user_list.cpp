/*
 * Gives the tester its two chip lists and makes every change to the user list. Each change goes
 * through readUserForChange, which turns a missing file into an empty list and a folder or damaged
 * file into a refusal. The change is then made in memory and the list goes to store, which picks
 * the failure message. Built-in and user items share one position range in Lists, built-in first
 * and user after. Import reads its source as raw bytes and, when no user list exists yet, writes
 * those bytes unchanged as the new list.
 */
#include "logic/user_list.h"

#include <fstream>
#include <iterator>
#include <set>

#include "common/le.h"
#include "common/paths.h"
#include "logic/texts.h"

namespace brenvo::logictest {

namespace fs = std::filesystem;

namespace {
// Builds a failed result that carries the message and an optional detail, such as a path or a
// write error; count stays 0.
ListResult refused(const Msg& text, std::string detail = {}) {
    ListResult r;
    r.error = ListError{text, std::move(detail)};
    return r;
}

// The user list for a change: missing is empty; a folder of that name or a
// damaged file refuses the change.
struct UserRead {
    LogicList list;
    ListError error;  // set when the change must not go on
    bool existed = false;
    ListResult refusal() const { return ListResult{error, 0}; }
};
// Order matters: a folder with the user file's name is refused before any read. A missing file
// yields an empty list with existed false and no error, which add and import treat as a fresh list
// and replace and delete treat as no such chip.
UserRead readUserForChange(const fs::path& user) {
    UserRead u;
    std::error_code ec;
    if (fs::is_directory(user, ec)) {
        u.error = ListError{txt::FolderName, ": " + user.string()};
        return u;
    }
    ListRead r = readList(user, txt::UserFileError);
    if (r.missing) return u;
    u.existed = true;
    if (!r.list) {
        u.error = r.error;
        return u;
    }
    u.list = std::move(*r.list);
    return u;
}

// writeList reports a failure as a non-empty reason, which is shown after the chosen message and a
// colon; an empty reason means success and gives an ok result.
ListResult store(const fs::path& user, const LogicList& list, const Msg& failure) {
    const std::string why = writeList(user, list);
    if (!why.empty()) return refused(failure, ": " + why);
    return {};
}

// ok is false when the file cannot be opened or a read fails; the bytes read so far are returned
// either way.
std::vector<uint8_t> readBytes(const fs::path& file, bool& ok) {
    std::ifstream in(file, std::ios::binary);
    ok = bool(in);
    if (!ok) return {};
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = !in.bad();
    return bytes;
}
}  // namespace

fs::path builtInListPath() { return programFolder() / kBuiltInFile; }
fs::path userListPath() { return userFolder() / kUserFile; }

// Position i counts the built-in items first: for i = 3 with 2 built-in items this names user item
// 1. Positions past the end throw from at().
std::string Lists::entryText(size_t i) const {
    if (i < builtIn.items.size()) return builtIn.items[i].name;
    return std::string(kUserPrefix) + user.items.at(i - builtIn.items.size()).name;
}

const LogicItem& Lists::item(size_t i) const {
    if (i < builtIn.items.size()) return builtIn.items[i];
    return user.items.at(i - builtIn.items.size());
}

// A missing built-in list is an error, but a missing user list just leaves no user chips and no
// message.
Lists loadLists(const fs::path& builtIn, const fs::path& user) {
    Lists lists;
    ListRead b = readList(builtIn, txt::BuiltInCrc);
    if (b.missing) lists.builtInError = ListError{txt::ListMissing, ""};
    else if (!b.list) lists.builtInError = b.error;
    else lists.builtIn = std::move(*b.list);
    ListRead u = readList(user, txt::UserCrc);
    if (!u.missing && !u.list) lists.userError = u.error;
    else if (u.list) lists.user = std::move(*u.list);
    return lists;
}

// Empty text matches the first position whenever there is one.
long searchLists(const Lists& lists, const std::string& text) {
    for (size_t i = 0; i < lists.size(); ++i)
        if (lists.entryText(i).find(text) != std::string::npos) return long(i);
    return -1;
}

// The checks run in this order and the first failure wins. A name must be at least kMinNameLength
// long and shorter than kNameField, and the pin count must be even and within the limits.
ListError checkNewItem(const LogicItem& item) {
    if (item.name.size() < kMinNameLength) return ListError{txt::NameShort, ""};
    if (item.name.size() >= kNameField) return ListError{txt::NameLong, ""};
    if (item.lines.empty()) return ListError{txt::NoLines, ""};
    if (item.lines.size() > kMaxLines) return ListError{txt::MaxLines, ""};
    if (item.pins % 2 || item.pins < kMinPins || item.pins > kMaxPins || item.supply >= kSupplyCount)
        return ListError{txt::UserFileError, " (pin count or supply out of range)"};
    return {};
}

ListResult addUserItem(const fs::path& user, const LogicItem& item) {
    // The item is checked before the file is read, so a bad item is refused even when the user
    // list is damaged.
    if (ListError e = checkNewItem(item)) return ListResult{e, 0};
    UserRead u = readUserForChange(user);
    if (u.error) return u.refusal();
    // Names compare exactly, so names that differ only in case count as different.
    for (const LogicItem& old : u.list.items)
        if (old.name == item.name) return refused(txt::NameRepeated);
    if (u.list.items.size() >= kMaxItems) return refused(txt::ListFull);
    LogicItem fresh = item;
    fresh.storedLineCount = 0;  // a new item's header tells its real count
    u.list.items.push_back(std::move(fresh));
    // The failure message depends on whether an existing file was rewritten or a new one was
    // created.
    return store(user, u.list, u.existed ? txt::FileOpenFailed : txt::FileCreateFailed);
}

ListResult replaceUserItem(const fs::path& user, size_t index, const LogicItem& item) {
    UserRead u = readUserForChange(user);
    if (u.error) return u.refusal();
    if (!u.existed || index >= u.list.items.size()) return refused(txt::TempOpen, " (no such user chip)");
    LogicItem edited = item;
    // The stored name overrides any name the editor carries, and the checks then run on the final
    // item.
    edited.name = u.list.items[index].name;  // the editor does not rename
    edited.storedLineCount = 0;
    if (ListError e = checkNewItem(edited)) return ListResult{e, 0};
    u.list.items[index] = std::move(edited);
    return store(user, u.list, txt::CreateError);
}

ListResult deleteUserItem(const fs::path& user, size_t index) {
    UserRead u = readUserForChange(user);
    if (u.error) return u.refusal();
    if (!u.existed || index >= u.list.items.size()) return refused(txt::TempOpen, " (no such user chip)");
    // Later items move down one position, so their list positions shift by one.
    u.list.items.erase(u.list.items.begin() + long(index));
    return store(user, u.list, txt::CreateError);
}

// Only the last four characters are compared, in lower case: "chips.LGC" is kept, "chips.txt"
// becomes "chips.txt.lgc", and a name shorter than four characters always gets the suffix.
fs::path exportFileName(const fs::path& chosen) {
    std::string name = chosen.string();
    if (name.size() >= 4) {
        std::string tail = name.substr(name.size() - 4);
        for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".lgc") return chosen;
    }
    return fs::path(name + ".lgc");
}

// Unlike the changes, a missing user list refuses the export instead of counting as empty.
ListResult exportUserItems(const fs::path& user, const std::vector<size_t>& indices, const fs::path& target) {
    if (indices.empty()) return refused(txt::ExportNone);
    ListRead r = readList(user, txt::UserCrc);
    if (r.missing) return refused(txt::UserOpenError);
    if (!r.list) return ListResult{r.error, 0};
    LogicList out;
    // Every index is checked before anything is written, so one bad index writes no file; a
    // repeated index copies its item twice.
    for (size_t i : indices) {
        if (i >= r.list->items.size()) return refused(txt::ExportNone);
        out.items.push_back(r.list->items[i]);
    }
    const std::string why = writeList(target, out);
    if (!why.empty()) return refused(txt::ExportCreate, ": " + why);
    ListResult ok;
    ok.count = out.items.size();
    return ok;
}

ListResult importFile(const fs::path& user, const fs::path& source) {
    bool opened = false;
    const std::vector<uint8_t> bytes = readBytes(source, opened);
    if (!opened) return refused(txt::ImportOpen, ": " + source.string());
    UserRead u = readUserForChange(user);
    if (u.error) return u.refusal();
    const Msg& notList = u.existed ? txt::NotList : txt::NotListFirst;
    // A short file, or one without the format mark at byte offset 4, is refused before the full
    // decode; the message differs when there is no user list yet.
    if (bytes.size() < kHeaderSize || le::get32(bytes, 4) != kFormatMark) return refused(notList);
    ListRead in = decodeList(bytes, notList);
    if (!in.list) return ListResult{in.error, 0};

    // Seeding the set with the user names lets one pass catch both a clash with a user chip and a
    // repeat inside the file; the first offending name becomes the detail.
    std::set<std::string> names;
    for (const LogicItem& old : u.list.items) names.insert(old.name);
    for (const LogicItem& item : in.list->items)
        if (!names.insert(item.name).second) return refused(txt::ImportDuplicate, item.name);
    if (u.list.items.size() + in.list->items.size() > kMaxItems) return refused(txt::ListFull);

    ListResult ok;
    ok.count = in.list->items.size();
    if (!u.existed) {
        // The first import makes the file the user list as it came.
        const std::string why = writeBytes(user, bytes);
        if (!why.empty()) return refused(txt::FileCreateFailed, ": " + why);
        return ok;
    }
    // Items are appended after the existing user chips, in file order.
    for (LogicItem& item : in.list->items) u.list.items.push_back(std::move(item));
    ListResult st = store(user, u.list, txt::UserListOpen);
    if (!st) return st;
    return ok;
}

}  // namespace brenvo::logictest
