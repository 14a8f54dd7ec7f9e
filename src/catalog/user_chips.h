#pragma once
// User-defined chips: records of user_ic.UDC and of the .ULI files users
// share, and the file operations of the "ADD NEW IC" dialog. Every record
// keeps the whole chip record it was made from (only the name, the ID and
// the fields the user typed change), so a user chip programs exactly like
// the chip it came from. Every write replaces the file atomically; a file
// whose count does not match its size is refused whole.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "catalog/chip_record.h"
#include "catalog/device_search.h"
#include "common/text.h"

namespace brenvo::catalog {

using UserChipBytes = std::array<uint8_t, kUserChipRecordSize>;

struct UserChipRecord {
    ChipRecord chip;
    std::string reference;    // " " + the model it was made from
    std::string package;      // " SOIC8"
    std::string memorySize;   // " 8 MB"
    std::string supportedBy;  // " Ostrel VexloC/VexloB/VexloD/VexloA"
    std::string model;        // the user's model name
    std::string maker;        // the user's manufacturer name
    std::array<uint8_t, 4> id{};
    std::array<uint8_t, 8> typedId{};
    uint32_t idCount = 0;
    std::string userName;
    std::string note;
    uint32_t crc = 0;         // as read

    UserChipBytes encode() const;  // with its CRC computed
    static UserChipRecord decode(std::span<const uint8_t> bytes);
    bool operator==(const UserChipRecord&) const = default;
    // "MODEL @PACKAGE" without spaces, as the chip lists show it.
    std::string line() const;
};

// The raw CRC step started at 0 over bytes 0..507.
uint32_t userChipCrc(std::span<const uint8_t> record);
bool crcMatches(std::span<const uint8_t> record);

std::string memorySizeText(const ChipRecord& chip);
std::string supportedByText(uint8_t models);

// A new user chip from the current chip, as the dialog opens pre-filled and
// the user then types: `id` as typed ("EF 40 17").
struct UserChipInput {
    std::string model, maker, id, userName, note;
    bool icsp = false;
};
UserChipRecord makeUserChip(const ChipRecord& current, const UserChipInput& input);
// Applies the typed device ID: hexadecimal digits, spaces ignored, in the
// order typed; at most 4 bytes count. False for anything but hex digits.
bool setTypedId(UserChipRecord& r, std::string_view typed);

// A refusal: the text and what it is about.
struct UserChipError {
    Msg text{nullptr, nullptr};
    std::string detail;
    explicit operator bool() const { return text.en != nullptr; }
    std::string message(int language) const { return text.pick(language) + detail; }
};

struct UserChipFileRead {
    std::vector<UserChipBytes> records;  // as stored
    UserChipError error;
};
// The whole file, checked: mark, count at most 500, size 32 + 512 × count.
// A missing file is empty (`missingIsEmpty`) or refused.
UserChipFileRead readUserChipFile(const std::filesystem::path& file, bool missingIsEmpty);
// Header and records, replacing the file atomically.
UserChipError writeUserChipFile(const std::filesystem::path& file, std::span<const UserChipBytes> records);

// The operations of the dialog on user_ic.UDC.
UserChipError addUserChip(const std::filesystem::path& udc, const UserChipRecord& r);
UserChipError modifyUserChip(const std::filesystem::path& udc, size_t index, UserChipRecord r);
UserChipError deleteUserChips(const std::filesystem::path& udc, const std::set<size_t>& indices);
// Writes the chosen records to a .ULI file; the number written.
UserChipError exportUserChips(const std::filesystem::path& udc, const std::set<size_t>& indices,
                              const std::filesystem::path& uli, size_t* written);
struct ImportReport {
    size_t imported = 0;
    size_t skipped = 0;           // a damaged record, or no room left
    std::vector<std::string> notes;
    UserChipError error;          // the file itself was refused: nothing imported
};
ImportReport importUserChips(const std::filesystem::path& udc, const std::filesystem::path& uli);

namespace usertxt {
inline constexpr Msg Limited{"自定义芯片不能超过500个", "Limited : MAX 500 custom chips"};
inline constexpr Msg MakerShort{"输入生产厂家，长度不能少于3", "Input Manufacture name , The length cannot be less than 3 bytes"};
inline constexpr Msg ModelShort{"芯片型号不能少于5个字节", "The Model length cannot be less than 5 bytes"};
inline constexpr Msg CreateError{"无法创建 UDC 文件", "error to Create  UDC Files"};
inline constexpr Msg TooLarge{"UDC 文件太大", "UDC Files is too Large"};
inline constexpr Msg UdcFormat{"UDC 文件格式错误!", "UDC Files Format Error!"};
inline constexpr Msg UliCreate{"无法创建 ULI 文件", "error to Creat  ULI Files"};
inline constexpr Msg UliOpen{"无法打开 ULI 文件", "error to open  ULI Files"};
inline constexpr Msg UliFormat{"ULI 文件格式错误!", "ULI File Format error!"};
inline constexpr Msg UliCrc{"ULI 芯片记录CRC错误 !", "ULI Item CRC error !"};
inline constexpr Msg CountMismatch{"芯片数量与文件大小不符", "The chip count does not match the file's size"};
inline constexpr Msg NoSelection{"你没有选择要导出的芯片。\n请从列表中选择一个或多个芯片",
                                 "You did not select any chips to export.\nPlease select one or more chips to export from the list"};
inline constexpr Msg OnlyOne{"你只选择了一个芯片导出。\n可以从列表中选择多个芯片导出。\n继续还是取消?",
                             "You only choose one chip to export.\nYou can select multiple chips to be exported from the list. \nContinue or cancel?"};
inline constexpr Msg Exported{"个芯片，已经导出到文件", "chips were exported to File"};
inline constexpr Msg Imported{"成攻导入芯片数量", "Input chips from the File"};
inline constexpr Msg NoIndex{"没有这个芯片", "There is no such chip"};
}  // namespace usertxt

}  // namespace brenvo::catalog
