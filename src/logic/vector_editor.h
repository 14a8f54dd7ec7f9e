#pragma once
// The vector editor's model: one item being written or changed, in new mode
// (empty, or a copy of another item without its name) or edit mode (a user
// item, whose name stays). Nothing reaches a file before save().
#include <filesystem>
#include <optional>

#include "logic/logic_list.h"
#include "logic/user_list.h"

namespace brenvo::logictest {

class VectorEditor {
public:
    enum class Mode { New, Edit };
    inline static constexpr uint8_t kDefaultPins = 16;

    // New mode, empty: 16 pins, 5.0 V, no lines.
    VectorEditor();
    // New mode pre-filled (COPY): the item's pins, supply and lines, no name.
    static VectorEditor copyOf(const LogicItem& item);
    // Edit mode on user item `index`.
    static VectorEditor edit(const LogicItem& item, size_t userIndex);

    Mode mode() const { return mode_; }
    const LogicItem& item() const { return item_; }
    // The pin count can be chosen only for a new, empty item.
    bool pinsChangeable() const { return mode_ == Mode::New && !prefilled_; }
    bool nameChangeable() const { return mode_ == Mode::New; }

    void setName(const std::string& name) { item_.name = name; }
    // Clears the lines; refused when the pin count is fixed or not even 4..48.
    bool setPins(unsigned pins);
    void setSupply(uint8_t code);

    // The line the pin drop-downs start from: the first line, or all "X".
    VectorLine templateLine() const;
    // New Line: refused (with its message) at 512 lines.
    std::optional<Msg> addLine(const VectorLine& line);
    bool modifyLine(size_t index, const VectorLine& line);
    bool deleteLine(size_t index);

    // Save: the name and line checks, then the user list changes (appended in
    // new mode, replaced in edit mode).
    ListResult save(const std::filesystem::path& userList) const;

private:
    Mode mode_ = Mode::New;
    bool prefilled_ = false;
    size_t userIndex_ = 0;
    LogicItem item_;
};

}  // namespace brenvo::logictest
