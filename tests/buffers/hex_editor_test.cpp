/*
 * Drives HexEditor over a BufferSet sized for a 256-byte memory chip. It covers typing, undo and
 * redo, refusals, block selection, find, goto, and copy and paste. Untouched bytes read 0xFF.
 * After each change the set's running checksum is compared with a fresh sum of the code area. Two
 * things gate every change: the editor's locked gate, which reads the fixture's flag on each call,
 * and a lease on the set. In the word view, addresses count 16-bit words, so word n is bytes 2n
 * and 2n+1.
 */
#include "buffers/hex_editor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "buffers/checksum.h"
#include "temp_home.h"

namespace brenvo::buffers {
namespace {

using Bytes = std::vector<uint8_t>;

// Only protocol, code size and class are set; every other field keeps its default, so the chip has
// just a 256-byte code area.
catalog::ChipRecord memoryChip(uint32_t codeSize) {
    catalog::ChipRecord r;
    r.protocol = 2;
    r.codeSize = codeSize;
    r.classWord = uint32_t(catalog::DeviceClass::Memory);
    return r;
}

class HexEditorTest : public testing::Test {
protected:
    // BRENVO_HOME is saved here and restored in the destructor, so the test's temporary folder
    // does not leak into later tests.
    HexEditorTest() {
        if (const char* old = std::getenv("BRENVO_HOME")) oldHome_ = old;
        setenv("BRENVO_HOME", home_.path().c_str(), 1);
        // An empty optional means the allocation succeeded. The checksum is then recomputed so
        // that later comparisons with summed() start from agreement.
        EXPECT_FALSE(set_.allocateForChip(memoryChip(256)).has_value());
        set_.recomputeChecksum();
        // The gate is a lambda that reads locked_ on every call, so a test can protect the project
        // just by setting the flag.
        edit_.setLockedGate([this] { return locked_; });
    }
    ~HexEditorTest() override { setenv("BRENVO_HOME", oldHome_.c_str(), 1); }

    // Copies n bytes starting at offset from. The caller must keep from + n within the 256-byte
    // area.
    Bytes code(size_t from, size_t n) const {
        auto a = set_.area(BufferKind::Code);
        return Bytes(a.begin() + long(from), a.begin() + long(from + n));
    }
    // An independent sum of the area, used to check the checksum that the set keeps up to date
    // after each edit.
    uint32_t summed() const { return sum32(set_.area(BufferKind::Code)); }

    test::TempDir home_;
    std::string oldHome_;
    BufferSet set_{home_.path() / "Temp"};
    // Declared after set_, so the set already exists when the editor is constructed with a
    // reference to it.
    HexEditor edit_{set_};
    bool locked_ = false;
};

TEST_F(HexEditorTest, TypedCellTextBecomesBytesWithMarkAndChecksum) {
    struct Row {
        const char* text;
        CellKind cell;
        Bytes stored;  // from offset 0
    };
    // A Byte cell writes one byte and leaves the next at 0xFF. A Word cell stores "12AB" low byte
    // first, as AB 12. A fuse cell takes "1" as 1 and "x" as 0.
    const Row rows[] = {
        {"5", CellKind::Byte, {0x05, 0xFF}},
        {"A7", CellKind::Byte, {0xA7, 0xFF}},
        {"12AB", CellKind::Word, {0xAB, 0x12}},  // high byte first in the cell
        {"1", CellKind::Fuse, {0x01, 0xFF}},
        {"x", CellKind::Fuse, {0x00, 0xFF}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Each row starts from a cleared area with a matching checksum, so bytes written by one
        // row cannot show up in the next.
        set_.clearAll();
        set_.recomputeChecksum();
        ASSERT_TRUE(edit_.typeCell(BufferKind::Code, 0, r.text, r.cell).ok());
        EXPECT_EQ(code(0, 2), r.stored);
        EXPECT_TRUE(set_.markOf(BufferKind::Code, 0) & mark::Changed);
        EXPECT_EQ(set_.checksum(), summed());
        // Closes the typing step so that the next row's edit does not merge into it.
        edit_.endTyping();
    }
    // typeChar stores the character's code itself, as in the ASCII column of the view.
    ASSERT_TRUE(edit_.typeChar(BufferKind::Code, 3, 'Q').ok());
    EXPECT_EQ(code(3, 1), Bytes{'Q'});
    EXPECT_EQ(set_.checksum(), summed());
}

TEST_F(HexEditorTest, UndoRestoresBytesMarksAndChecksumAndRedoReapplies) {
    const uint32_t before = set_.checksum();
    // Typing one cell digit by digit is a single step.
    edit_.typeCell(BufferKind::Code, 4, "1", CellKind::Byte);
    // Both calls edit the same cell before endTyping, so they merge into one undo step ending with
    // 0x12.
    edit_.typeCell(BufferKind::Code, 4, "12", CellKind::Byte);
    edit_.endTyping();
    edit_.typeChar(BufferKind::Code, 5, 'A');
    edit_.endTyping();
    EXPECT_EQ(code(4, 2), (Bytes{0x12, 'A'}));

    // undo returns the address of the step it reverted, and nothing once the history is empty. The
    // step at 5 comes off first, and its mark goes back to 0.
    EXPECT_EQ(edit_.undo(), 5u);
    EXPECT_EQ(code(4, 2), (Bytes{0x12, 0xFF}));
    EXPECT_EQ(set_.markOf(BufferKind::Code, 5), 0);
    EXPECT_EQ(edit_.undo(), 4u);
    EXPECT_EQ(code(4, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(set_.markOf(BufferKind::Code, 4), 0);
    EXPECT_EQ(set_.checksum(), before);
    // The two steps are spent, so a third undo has nothing to return.
    EXPECT_FALSE(edit_.undo());

    EXPECT_EQ(edit_.redo(), 4u);
    EXPECT_EQ(edit_.redo(), 5u);
    EXPECT_EQ(code(4, 2), (Bytes{0x12, 'A'}));
    EXPECT_TRUE(set_.markOf(BufferKind::Code, 5) & mark::Changed);
    EXPECT_EQ(set_.checksum(), summed());
    // A new edit drops what could be redone.
    edit_.undo();
    // A new edit after an undo drops the redo history, so the undone step at 5 can no longer come
    // back.
    edit_.typeChar(BufferKind::Code, 9, 'B');
    EXPECT_FALSE(edit_.canRedo());
}

// A protected project and a running operation (the buffers leased to its
// worker) refuse every change with their own text and leave bytes, marks,
// checksum and history as they were.
TEST_F(HexEditorTest, ProtectedProjectAndRunningOperationRefuseEveryChange) {
    // Each case's gate switches its refusal on or off: either the locked_ flag the editor's gate
    // reads, or a lease and release on the buffer set.
    struct Case {
        const char* name;
        Msg text;
        std::function<void(bool)> gate;
    } cases[] = {
        {"protected project", msg::ProjectProtected, [this](bool on) { locked_ = on; }},
        {"running operation", msg::BuffersInUse, [this](bool on) { on ? set_.lease() : set_.release(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes one undoable step and a defined block before the refusal starts, so the test can
        // show both survive it.
        edit_.typeChar(BufferKind::Code, 0, 'A');
        edit_.endTyping();
        ASSERT_TRUE(edit_.defineBlock(BufferKind::Code, "20", "21", false).ok());
        c.gate(true);
        // Snapshot of bytes, marks and checksum, taken after the gate is on. Every refused call
        // below must leave all three equal to this snapshot.
        const Bytes image = code(0, 256);
        const auto marks = set_.marks(BufferKind::Code);
        const Bytes markImage(marks.begin(), marks.end());
        const uint32_t checksum = set_.checksum();
        const std::string text = c.text.en;
        ASSERT_TRUE(edit_.refusal());
        EXPECT_EQ(edit_.refusal()->en, text);
        // Every editing entry point returns the gate's message, including the ones that only move
        // the view, such as define, drag, goto and find.
        EXPECT_EQ(edit_.typeCell(BufferKind::Code, 0, "00", CellKind::Byte).message->en, text);
        EXPECT_EQ(edit_.typeChar(BufferKind::Code, 1, 'x').message->en, text);
        EXPECT_EQ(edit_.defineBlock(BufferKind::Code, "0", "10", false).message->en, text);
        EXPECT_EQ(edit_.dragBlock(BufferKind::Code, 0, 10, false).message->en, text);
        EXPECT_EQ(edit_.gotoAddress(BufferKind::Code, "10", false).message->en, text);
        EXPECT_EQ(edit_.setFind("FF", true).message->en, text);
        // findNext reports through a plain string rather than a message pair, so it is compared
        // with the English text directly.
        EXPECT_EQ(edit_.findNext(BufferKind::Code, 1, false, {}).message, text);
        const Bytes some{1, 2, 3};
        EditResult why;
        // paste returns no count and reports its reason through the optional out-parameter.
        EXPECT_FALSE(edit_.paste(BufferKind::Code, some, false, &why));
        EXPECT_EQ(why.message->en, text);
        // Undo is refused too, without changing the history.
        EXPECT_FALSE(edit_.undo());
        EXPECT_EQ(code(0, 256), image);
        EXPECT_EQ(Bytes(marks.begin(), marks.end()), markImage);
        EXPECT_EQ(set_.checksum(), checksum);
        c.gate(false);
        EXPECT_FALSE(edit_.refusal());
        // The step made before the refusal can still be undone once the gate is off.
        EXPECT_TRUE(edit_.undo());  // the history survived the refusals
        // The block from this case is dropped so the next case starts without one.
        edit_.clearBlock();
    }
}

TEST_F(HexEditorTest, BlockFromDialogAndDrag) {
    struct Row {
        const char* start;
        const char* end;
        bool words;
        const char* error;  // null: accepted
        size_t low, high;
    };
    // Addresses are hex text. With words, "2" to "3" covers bytes 4 to 7. "100" is byte 256, just
    // past the area. Word "80" is byte 0x100. A non-hex digit is reported as out of range, not as
    // bad hex.
    const Row rows[] = {
        {"10", "1F", false, nullptr, 0x10, 0x1F},
        {"0", "0", false, nullptr, 0, 0},
        {"2", "3", true, nullptr, 4, 7},
        {"20", "10", false, msg::EndBeforeStart.en, 0, 0},
        {"100", "100", false, msg::OutOfAddress.en, 0, 0},
        {"0", "80", true, msg::OutOfAddress.en, 0, 0},
        {"G", "1", false, msg::OutOfAddress.en, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.start) + "-" + r.end);
        // Cleared before each row, so a refused row can be checked for having no block at all.
        edit_.clearBlock();
        const EditResult e = edit_.defineBlock(BufferKind::Code, r.start, r.end, r.words);
        if (r.error) {
            EXPECT_EQ(e.message->en, std::string(r.error));
            EXPECT_FALSE(edit_.blockDefined());
            continue;
        }
        ASSERT_TRUE(e.ok());
        EXPECT_EQ(edit_.block(), std::make_pair(r.low, r.high));
        // The Highlighted mark must cover exactly the block's bytes, from low to high inclusive,
        // and nothing else.
        for (size_t i = 0; i < 256; ++i)
            EXPECT_EQ(bool(set_.markOf(BufferKind::Code, i) & mark::Highlighted), i >= r.low && i <= r.high) << i;
    }
    // Dragging from 0x20 back to 0x10, and past the end.
    ASSERT_TRUE(edit_.dragBlock(BufferKind::Code, 0x20, 0x10, false).ok());
    // Dragging backwards orders the two ends, giving 0x10 to 0x20.
    EXPECT_EQ(edit_.block(), std::make_pair(size_t(0x10), size_t(0x20)));
    // In the word view, word 0x7E is byte 0xFC. The far end, word 0x300, is past the area and is
    // clamped to the last byte, 0xFF.
    ASSERT_TRUE(edit_.dragBlock(BufferKind::Code, 0x7E, 0x300, true).ok());
    EXPECT_EQ(edit_.block(), std::make_pair(size_t(0xFC), size_t(0xFF)));
}

TEST_F(HexEditorTest, FindNextWrapsAndReportsWhatItDoesNotFind) {
    auto a = set_.area(BufferKind::Code);
    a[0] = 0xAB;
    a[1] = 0xCD;
    a[0x40] = 0x0A;
    a[0x41] = 0xBC;
    const char text[] = "Hello";
    std::copy(text, text + 5, a.begin() + 0x80);

    // At offset 0 with the current address 0: found after wrapping.
    ASSERT_TRUE(edit_.setFind("abcd", true).ok());
    // The second argument picks the language of the report; 1 gives the English texts checked
    // here. The search starts after the current address 0, so the match at 0 is reached only by
    // wrapping around.
    auto f = edit_.findNext(BufferKind::Code, 1);
    EXPECT_EQ(f.at, 0u);
    EXPECT_EQ(edit_.current(), 0u);
    // Both bytes of the match are highlighted, and the current address moves to its start.
    EXPECT_TRUE(set_.markOf(BufferKind::Code, 1) & mark::Highlighted);
    // An odd-length pattern gets a leading 0.
    ASSERT_TRUE(edit_.setFind("ABC", true).ok());
    // "ABC" becomes 0A BC, which matches at 0x40. The earlier match loses its highlight.
    EXPECT_EQ(edit_.findNext(BufferKind::Code, 1).at, 0x40u);
    EXPECT_FALSE(set_.markOf(BufferKind::Code, 1) & mark::Highlighted);
    ASSERT_TRUE(edit_.setFind("Hello", false).ok());
    // With false, the text is searched as characters rather than hex digits.
    EXPECT_EQ(edit_.findNext(BufferKind::Code, 1).at, 0x80u);

    // A rejected pattern leaves the previous find text in place.
    EXPECT_EQ(edit_.setFind("12G", true).message->en, std::string(msg::InvalidHex.en));
    EXPECT_EQ(edit_.findText(), "Hello");
    ASSERT_TRUE(edit_.setFind("nope", false).ok());
    // A miss returns no address, and the report quotes the pattern.
    f = edit_.findNext(BufferKind::Code, 1);
    EXPECT_FALSE(f.at);
    EXPECT_EQ(f.message, "The characters can't be found : nope");
    ASSERT_TRUE(edit_.setFind("1234", true).ok());
    // With 0 the same miss is reported in the other language's text, with the same pattern
    // appended.
    EXPECT_EQ(edit_.findNext(BufferKind::Code, 0).message, "没有找到HEX码字符串:1234");

    // In the word view the current address counts words: from word 0 the
    // search starts at byte 1 and what it finds at byte 0x80 is word 0x40.
    ASSERT_TRUE(edit_.setFind("Hello", false).ok());
    edit_.setCurrent(0);
    // Word 0 is byte 0, so the search begins at byte 1. The hit at byte 0x80 sets the current
    // address to word 0x40.
    EXPECT_EQ(edit_.findNext(BufferKind::Code, 1, true).at, 0x80u);
    EXPECT_EQ(edit_.current(), 0x40u);
}

TEST_F(HexEditorTest, GotoChecksTheAddressAndHighlights) {
    // The goto text shows the current address as two hex digits, a space and eight hex digits.
    EXPECT_EQ(edit_.gotoText(), "00 00000000");
    // Spaces in the typed address are ignored, so this parses as 0x10. It is then shown again in
    // the fixed layout.
    ASSERT_TRUE(edit_.gotoAddress(BufferKind::Code, "00 0000 0010", false).ok());
    EXPECT_EQ(edit_.current(), 0x10u);
    EXPECT_EQ(edit_.gotoText(), "00 00000010");
    EXPECT_TRUE(set_.markOf(BufferKind::Code, 0x10) & mark::Highlighted);
    // Word 0x7F covers bytes 0xFE and 0xFF. Moving there clears the highlight at 0x10.
    ASSERT_TRUE(edit_.gotoAddress(BufferKind::Code, "7F", true).ok());
    EXPECT_TRUE(set_.markOf(BufferKind::Code, 0xFF) & mark::Highlighted);
    EXPECT_FALSE(set_.markOf(BufferKind::Code, 0x10) & mark::Highlighted);
    // Word 0x80 starts at byte 0x100 and byte 0x100 is 256; both are past the 256-byte area.
    EXPECT_EQ(edit_.gotoAddress(BufferKind::Code, "80", true).message->en, std::string(msg::OutOfAddress.en));
    EXPECT_EQ(edit_.gotoAddress(BufferKind::Code, "100", false).message->en, std::string(msg::OutOfAddress.en));
}

TEST_F(HexEditorTest, CopyPasteThroughTheClipboardFormat) {
    auto a = set_.area(BufferKind::Code);
    for (size_t i = 0; i < 10; ++i) a[i] = uint8_t(i);
    ASSERT_TRUE(edit_.defineBlock(BufferKind::Code, "0", "9", false).ok());
    // copyBlock returns the block's bytes, here offsets 0 through 9.
    const Bytes copied = edit_.copyBlock(BufferKind::Code, false);
    EXPECT_EQ(copied, code(0, 10));
    const Bytes packed = packClipboard(copied);
    // The packed form starts with the byte count as four bytes, low byte first: 10 is 0A 00 00 00.
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 4), (Bytes{10, 0, 0, 0}));
    EXPECT_EQ(unpackClipboard(packed), copied);
    // A header that claims 11 bytes with only one following is rejected.
    EXPECT_FALSE(unpackClipboard(Bytes{11, 0, 0, 0, 1}));

    // Ten bytes pasted four bytes before the end: four are written.
    edit_.setCurrent(252);
    // 256 - 252 leaves room for 4 of the 10 bytes. The rest is dropped, and the return value
    // counts only what was written.
    EXPECT_EQ(edit_.paste(BufferKind::Code, copied, false), 4u);
    EXPECT_EQ(code(248, 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3}));
    // The byte pasted at 252 carries no mark afterwards.
    EXPECT_EQ(set_.markOf(BufferKind::Code, 252), 0);
    // In the word view the current address counts words.
    edit_.setCurrent(0x10);
    // Word 0x10 is byte 0x20, so the two bytes land at 0x20 and 0x21.
    EXPECT_EQ(edit_.paste(BufferKind::Code, Bytes{7, 8}, true), 2u);
    EXPECT_EQ(code(0x20, 2), (Bytes{7, 8}));
}

}  // namespace
}  // namespace brenvo::buffers
