/*
 * Holds the item being written in the editor and every edit to it, all in memory. The constructor
 * and the two factories fix the mode and whether the item came pre-filled, which later decides
 * whether the pin count and name may change. save hands the item to addUserItem or
 * replaceUserItem, and their checks decide what is stored.
 */
#include "logic/vector_editor.h"

#include "logic/texts.h"

namespace brenvo::logictest {

VectorEditor::VectorEditor() {
    item_.pins = kDefaultPins;
    item_.supply = 0;
}

// The name is cleared, so a copy must be named before it can save; prefilled_ locks the pin count
// to the copied lines.
VectorEditor VectorEditor::copyOf(const LogicItem& item) {
    VectorEditor e;
    e.item_ = item;
    e.item_.name.clear();
    e.item_.storedLineCount = 0;
    e.prefilled_ = true;
    return e;
}

// Unlike copyOf, this keeps the name; replaceUserItem restores it from the file in any case.
VectorEditor VectorEditor::edit(const LogicItem& item, size_t userIndex) {
    VectorEditor e;
    e.mode_ = Mode::Edit;
    e.item_ = item;
    e.prefilled_ = true;
    e.userIndex_ = userIndex;
    return e;
}

bool VectorEditor::setPins(unsigned pins) {
    if (!pinsChangeable() || pins % 2 || pins < kMinPins || pins > kMaxPins) return false;
    // A new pin count starts the vectors afresh. The supply stays what the
    // supply list shows: resetting it behind the list's back would test a
    // 1.8 V part at 5 V.
    item_.pins = uint8_t(pins);
    item_.lines.clear();
    return true;
}

void VectorEditor::setSupply(uint8_t code) {
    if (code < kSupplyCount) item_.supply = code;
}

// Returns the first line as it stands, so the drop-downs start from it; with no lines, every pin
// from 1 to the pin count is X.
VectorLine VectorEditor::templateLine() const {
    if (!item_.lines.empty()) return item_.lines.front();
    VectorLine l;
    for (unsigned p = 1; p <= item_.pins; ++p) l.set(p, Sym::Ignore);
    return l;
}

std::optional<Msg> VectorEditor::addLine(const VectorLine& line) {
    if (item_.lines.size() >= kMaxLines) return txt::MaxLines;
    item_.lines.push_back(line);
    return std::nullopt;
}

bool VectorEditor::modifyLine(size_t index, const VectorLine& line) {
    if (index >= item_.lines.size()) return false;
    item_.lines[index] = line;
    return true;
}

bool VectorEditor::deleteLine(size_t index) {
    if (index >= item_.lines.size()) return false;
    item_.lines.erase(item_.lines.begin() + long(index));
    return true;
}

ListResult VectorEditor::save(const std::filesystem::path& userList) const {
    if (mode_ == Mode::Edit) return replaceUserItem(userList, userIndex_, item_);
    return addUserItem(userList, item_);
}

}  // namespace brenvo::logictest
