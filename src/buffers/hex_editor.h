#pragma once
// The editing behind the hex list: in-place edits with their changed marks
// and checksum, undo and redo, the block, find and find next, goto, and the
// block copy and paste. No Qt: the hex list draws and forwards here.
//
// Every command that changes the buffers or the block asks the gate first;
// while a protected project is open it refuses with msg::ProjectProtected,
// while a chip operation holds the buffers with msg::BuffersInUse, and
// changes nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/buffer_set.h"
#include "buffers/file_messages.h"
#include "common/text.h"

namespace brenvo::buffers {

namespace msg {
inline constexpr Msg ProjectProtected{"注意: 工程已被保护，此操作被禁止!",
                                      "NOTE: The project is protected, this Operation is disable!"};
inline constexpr Msg InvalidHex{"16进制格式,查找的内容含非法字符!", "these characters is invalid HEX! "};
inline constexpr Msg TextNotFound{"没有找到ASCII码字符:", "The characters can't be found : "};
inline constexpr Msg HexNotFound{"没有找到HEX码字符串:", "The HEX  can't be found : "};
inline constexpr Msg Searching{"正在查找...", "Searching..."};
}  // namespace msg

// The name of the private clipboard format: a 32-bit little-endian count N,
// then N bytes.
inline constexpr const char* kClipboardFormat = "MY_CUSTOM_FORMAT";
std::vector<uint8_t> packClipboard(std::span<const uint8_t> bytes);
// Nullopt when the data is shorter than its count says.
std::optional<std::vector<uint8_t>> unpackClipboard(std::span<const uint8_t> data);

// How the cells of the list map to bytes.
enum class CellKind { Byte, Word, Fuse };

// Empty message = done.
struct EditResult {
    std::optional<Msg> message;
    bool ok() const { return !message; }
};

class HexEditor {
public:
    explicit HexEditor(BufferSet& set);

    // True while a protected project is open.
    void setLockedGate(std::function<bool()> locked) { locked_ = std::move(locked); }
    bool locked() const { return locked_ && locked_(); }
    // Why the buffers and their marks cannot be changed now, if they cannot:
    // a protected project is open, or a chip operation holds the buffers.
    // Every changing command below refuses with this text.
    std::optional<Msg> refusal() const;
    BufferSet& buffers() { return set_; }

    // --- In-place editing ------------------------------------------------
    // The text of the hex editor over the cell at byte `offset`: hex digits,
    // missing ones count as 0; a word cell takes its high byte (offset + 1)
    // from the first two digits; a fuse cell becomes 1 for "1", else 0.
    // Each call is one undo step, except that further calls for the same
    // cell before endTyping() extend the step.
    EditResult typeCell(BufferKind kind, size_t offset, std::string_view text, CellKind cell);
    // A character typed in the ASCII column.
    EditResult typeChar(BufferKind kind, size_t offset, char c);
    // The editor left its cell: the next edit is a new undo step.
    void endTyping() { open_ = false; }

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // Puts the bytes, their changed marks and the checksum back as before the
    // step. The offset of the step, or nullopt when nothing was undone.
    std::optional<size_t> undo();
    std::optional<size_t> redo();
    // The buffers changed under the editor (load, clear, fill, chip): the
    // history no longer applies, nor does the block.
    void reset();

    // --- Current address and block -------------------------------------------
    // In words for the word view of the code buffer, else bytes.
    uint64_t current() const { return current_; }
    void setCurrent(uint64_t address) { current_ = address; }
    bool blockDefined() const { return block_.has_value(); }
    // Byte offsets, low <= high.
    std::optional<std::pair<size_t, size_t>> block() const { return block_; }
    void clearBlock() { block_.reset(); }
    // The block dialog: hexadecimal start and end (words in the word view).
    EditResult defineBlock(BufferKind kind, std::string_view startText, std::string_view endText, bool wordView);
    // Dragging from cell `anchor` to cell `to` (cell addresses: words in the
    // word view), clamped to the buffer.
    EditResult dragBlock(BufferKind kind, uint64_t anchor, uint64_t to, bool wordView);

    // --- Find, goto -----------------------------------------------------------
    // The find dialog's OK: checks and stores the pattern, then finds next.
    EditResult setFind(std::string_view text, bool hex);
    const std::string& findText() const { return findText_; }
    bool findHex() const { return findHex_; }
    struct Found {
        std::optional<size_t> at;  // byte offset
        std::string message;       // "not found" text when nothing was found
    };
    // From the current address + 1, wrapping; highlights what it finds and
    // makes it current (in words in the word view). `progress` is called
    // every 131072 bytes.
    Found findNext(BufferKind kind, int language, bool wordView = false,
                   const std::function<void(size_t)>& progress = {});
    // "Goto Address 0x: ": spaces dropped, hexadecimal.
    EditResult gotoAddress(BufferKind kind, std::string_view text, bool wordView);
    // The goto dialog's opening text: "%.2X %.8X".
    std::string gotoText() const;

    // --- Copy and paste ---------------------------------------------------------
    std::vector<uint8_t> copyBlock(BufferKind kind, bool wordView) const;
    // Writes from the current address (byte 2·A in the word view), stopping at
    // the end of the buffer. The count written. Marks and checksum untouched.
    std::optional<size_t> paste(BufferKind kind, std::span<const uint8_t> bytes, bool wordView, EditResult* refused = nullptr);

private:
    struct Step {
        BufferKind kind;
        size_t offset;
        std::vector<uint8_t> before, after;
        std::vector<uint8_t> marksBefore;  // the two mark bits of each byte
    };
    EditResult write(BufferKind kind, size_t offset, std::span<const uint8_t> bytes);
    void put(BufferKind kind, size_t offset, std::span<const uint8_t> bytes, const std::vector<uint8_t>* marks);
    void highlight(BufferKind kind, size_t low, size_t high);
    size_t cellLimit(BufferKind kind, bool wordView) const;

    BufferSet& set_;
    std::function<bool()> locked_;
    std::vector<Step> undo_, redo_;
    bool open_ = false;
    uint64_t current_ = 0;
    std::optional<std::pair<size_t, size_t>> block_;
    std::string findText_;
    bool findHex_ = true;
};

}  // namespace brenvo::buffers
