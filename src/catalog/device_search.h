#pragma once
// What the "Select Device" dialog shows: the makers and chips that match the
// typed text, which of them is selected, where the lists scroll to, and the
// chip the user confirms. The dialog only draws this.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog_library.h"
#include "catalog/chip_record.h"
#include "common/text.h"

namespace brenvo::catalog {

// ---- user_ic.UDC --------------------------------------------------------

inline constexpr const char* kUserChipFileName = "user_ic.UDC";
inline constexpr uint32_t kUserChipFileMark = 0xFF6897FF;
inline constexpr size_t kUserChipHeaderSize = 32;
inline constexpr size_t kUserChipRecordSize = 512;
inline constexpr uint32_t kUserChipMax = 500;

inline constexpr Msg kUdcFormatError{"UDC 文件格式错误", "UDC File format is error"};
inline constexpr Msg kUdcOpenError{"无法打开 UDC 文件", "error to open  UDC Files"};

struct UserChip {
    std::string line;  // "MODEL @PACKAGE", as the chip list shows it
    ChipRecord record;
};

struct UserChipList {
    std::vector<UserChip> chips;
    std::optional<Msg> error;  // a damaged file; a missing one is just empty
};

// Every record of the file. Reading stops at the first short record.
UserChipList readUserChips(const std::filesystem::path& file);
// Record `position` read again from the file on confirmation.
std::optional<ChipRecord> readUserChip(const std::filesystem::path& file, size_t position, Msg* error);

// ---- type filter --------------------------------------------------------

struct DeviceCategory {
    int value;
    Msg caption;
    bool offered;  // Logic IC is in the group but never offered
};
std::span<const DeviceCategory> deviceCategories();
inline constexpr size_t kSearchTextMax = 79;

// ---- the search ---------------------------------------------------------

// The list positions the dialog remembers between openings.
struct ListPositions {
    int32_t maker = 0;
    int32_t chip = 0;
};

// The confirmed chip: a catalogue pair, or a user chip's own record.
struct DeviceChoice {
    bool userDefined = false;
    ChipRef ref;          // catalogue chips
    ChipRecord record;    // user-defined chips (option bit 7 still as stored)
    ListPositions positions;
};

class DeviceSearch {
public:
    DeviceSearch(const CatalogLibrary& catalogue, uint32_t mask, std::filesystem::path userChipFile);

    void setText(std::string_view typed) { typed_ = utf8Prefix(typed, kSearchTextMax); }
    void setExact(bool exact) { exact_ = exact; }
    void setCategory(int category) { category_ = category; }
    const std::string& text() const { return typed_; }
    bool exact() const { return exact_; }
    int category() const { return category_; }

    // The search of the dialog, with the positions it remembers; stale ones
    // are dropped, never used.
    void run(ListPositions remembered);
    // A click in the maker list.
    void selectMaker(int position);
    void selectChip(int position);

    // What the lists show.
    std::vector<std::string> makerNames() const;
    std::vector<std::string> chipNames() const;
    int makerPosition() const { return makerPos_; }  // -1 = none
    int chipPosition() const { return chipPos_; }    // -1 = none
    int makerTopLine() const;
    int chipTopLine() const;
    std::string makerFullName() const;
    int32_t total() const;
    // A message to show once (a damaged user chip file).
    std::optional<Msg> takeError() { return std::exchange(error_, std::nullopt); }

    // Select or double-click. Nothing while no maker or chip is selected; a
    // user chip whose file cannot be read gives the error and no choice.
    std::optional<DeviceChoice> confirm(Msg* error) const;

private:
    std::string prepared() const { return searchText(typed_); }
    void listUserChips();
    void listCatalogueChips(int position, int32_t rememberedChip);

    const CatalogLibrary& catalogue_;
    uint32_t mask_;
    std::filesystem::path userFile_;
    std::string typed_;
    bool exact_ = true;
    int category_ = 0;
    std::vector<int32_t> makers_;
    std::vector<std::string> makerNames_;
    std::vector<int32_t> chips_;       // catalogue chips of the selected maker
    std::vector<UserChip> userChips_;  // the user chips, when maker position 0 is selected
    int makerPos_ = -1;
    int chipPos_ = -1;
    std::optional<Msg> error_;
};

}  // namespace brenvo::catalog
