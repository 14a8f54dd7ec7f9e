#pragma once
// The hex list: the current buffer drawn line by line. Only the lines in
// sight are ever drawn, so a buffer of any size costs one screen of text.
// With an editor attached it edits in place (a hex editor over a cell, a
// one-character editor over the ASCII column), defines blocks by dragging,
// and runs the editing commands; the editing itself is the HexEditor's.
#include <QAbstractScrollArea>
#include <array>
#include <optional>

#include "buffers/hex_editor.h"

class QLineEdit;
class QMenu;
class QShortcut;

#include "buffers/buffer_set.h"
#include "buffers/ui/hex_layout.h"

namespace brenvo::buffers::ui {

class HexListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit HexListView(QWidget* parent = nullptr);

    // The editor behind the list; without one the list only shows.
    void setEditor(HexEditor* editor) { editor_ = editor; }
    HexEditor* editor() const { return editor_; }
    void setLanguage(int language) { language_ = language; }
    // Whether the current buffer may be edited (the area-name flag).
    bool editable() const;
    // The list's own keys (Ctrl+C, Ctrl+Z, ...), for a list without a window
    // that holds them; off when the window's menus carry the same keys.
    void setOwnShortcuts(bool on);

    // The commands (menu, context menu, accelerators).
    void copy();
    void paste();
    void defineBlockDialog();
    void findDialog();
    void findNext();
    void gotoDialog();
    void fillSwapDialog();
    void undo();
    void redo();
    // Scrolls so that byte `offset` is in sight.
    void showOffset(size_t offset);
    // The in-place editor, for tests: null when hidden.
    QLineEdit* cellEditor() const;
    // Opens the in-place editor over the cell of byte `offset` (or its ASCII
    // character), as a click there does. False when editing is refused.
    bool openEditor(size_t offset, bool ascii);
    // The centre of the cell of byte `offset` (or of its ASCII character) in
    // viewport coordinates, when its line is in sight.
    std::optional<QPoint> cellCentre(size_t offset, bool ascii) const;
    // The context menu's items, texts and enabling, as a right click shows them.
    void fillContextMenu(QMenu* menu);

    // The buffers to show; null shows nothing. `editable` is the area-name
    // flag of the current buffer (grey text when false).
    void setBuffers(const BufferSet* set);
    // The set switched buffer, view or chip: new layout, remembered top line.
    void reload();
    // Repaint without moving.
    void refresh() { viewport()->update(); }

    const HexLayout& layout() const { return layout_; }
    uint64_t lineCount() const { return lines_; }
    uint64_t topLine() const;
    void setTopLine(uint64_t line);
    int linesPerPage() const;
    // The address text of visible line `row` (0 = the top line); empty past the end.
    QString visibleAddress(int row) const;

    QSize sizeHint() const override;

signals:
    // Bytes changed (the checksum may have moved).
    void changed();
    // A text for the user (refusals, "not found", dialog checks).
    void message(const QString& text);
    // A passing status-line text ("Searching..."); empty restores the line.
    void status(const QString& text);
    // A context-menu command the list does not run itself (fill, clear,
    // block save), by its menu command number.
    void command(int command);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Hit {
        uint64_t line;
        int cell;          // cell of the line
        std::optional<int> asciiChar;  // set in the ASCII column
    };
    std::optional<Hit> hitTest(QPoint viewportPos) const;
    QRect cellRect(uint64_t line, int cell) const;
    QRect charRect(uint64_t line, int index) const;
    CellKind cellKind() const;
    bool wordView() const { return layout_.view == HexViewKind::Words; }
    bool fuseMapChip() const;
    void placeEditor();
    void hideEditor();
    void editorTyped(const QString& text);
    void moveEditor(int key, bool shift);
    void report(const Msg& m);
    void after(bool scrollTo, size_t offset);

    void updateScrollRange();
    int scaled(int px) const;
    // The area, with the `lines` lines from `fromLine` on sure to hold their bytes.
    std::span<const uint8_t> validBytes(uint64_t fromLine, uint64_t lines) const;
    size_t validSize() const;

    std::vector<QShortcut*> shortcuts_;
    const BufferSet* set_ = nullptr;
    HexEditor* editor_ = nullptr;
    int language_ = 1;
    QLineEdit* edit_ = nullptr;
    std::optional<size_t> editOffset_;  // first byte of the cell (or the character) edited
    bool editAscii_ = false;
    bool placing_ = false;
    std::optional<uint64_t> dragAnchor_;  // cell address (words in the word view)
    BufferKind kind_ = BufferKind::Code;
    HexLayout layout_;
    uint64_t lines_ = 0;
    // Code and data remember their own top line across tab switches.
    std::array<uint64_t, 2> remembered_{};
    int rowHeight_ = 18;
    int charWidth_ = 8;
};

}  // namespace brenvo::buffers::ui
