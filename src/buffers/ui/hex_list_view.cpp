/*
 * A scroll area draws the BufferSet's current buffer as a hex list: a header, an address column,
 * the cells and an ASCII column, laid out by a HexLayout. Only the lines in sight are fetched.
 * Reading needs only setBuffers. Editing, blocks, the clipboard, find, goto, fill and undo go
 * through editor_, and each command first asks it for a refusal, which it reports instead of
 * acting. One QLineEdit is placed over the cell or character being typed; scrolling, clicks, focus
 * loss and commands hide it. Results leave through the message, status, changed and command
 * signals.
 */
#include "buffers/ui/hex_list_view.h"
#include "catalog/chip_traits.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QShortcut>
#include <algorithm>
#include <climits>
#include <functional>

#include "buffers/area_names.h"
#include "buffers/ui/button_texts.h"
#include "buffers/ui/fill_dialog.h"

namespace brenvo::buffers::ui {

namespace {
// Upper bound of linesPerPage, which also bounds how many lines validBytes fetches for one paint.
constexpr int kMaxLinesPerPage = 100;
// A scroll-bar page step moves 16 lines whatever the window height.
constexpr int kPageLines = 16;
constexpr int kTextPad = 4;
const QColor kAddressColour(0, 128, 255);
const QColor kReadOnlyColour(100, 100, 100);

// Lines moved per wheel notch of 120 units.
constexpr int kWheelLines = 3;

// The context menu: command number and texts.
struct ContextItem {
    int command;
    const char* zh;
    const char* en;
};
// A zero command marks a separator. Commands without a local handler are emitted as command(c).
constexpr ContextItem kContextItems[] = {
    {57634, "复制 \tCtrl+C", "Copy     \tCtrl+C"},
    {57637, "粘贴 \tCtrl+V", "Paste    \tCtrl+V"},
    {32825, "块另存为(&S)\ttxt文件", "Block Save As(&S)\ttxt"},
    {32818, "块定义     \tCtrl+B", "Define Block \tCtrl+B"},
    {0, nullptr, nullptr},
    {32819, "块填充/字节交换(&F)", "Fill Block/Swap(&F)"},
    {32820, "清空当前缓存(&C)", "Clear current buffer(&C)"},
    {32821, "清空所有缓冲(&A)", "Clear all buffer(&A)"},
    {0, nullptr, nullptr},
    {32822, "查找   \tCtrl+F", "Find   \tCtrl+F"},
    {32823, "查找下一个  \tF3", "Find Next  \tF3"},
    {32824, "地址定位(&G)  \tCtrl+G", "Goto(&G)  \tCtrl+G"},
};

QString pick(const Msg& m, int language) { return QString::fromUtf8(m.pick(language)); }

// A small form of line edits (and, for find, the pattern kind) that stays
// open while `check` refuses what was typed.
class FieldsDialog : public QDialog {
public:
    struct Field {
        QString label;
        QString text;
        int maxLength;
        QString pattern;  // accepted characters, a regular expression
    };
    // Each field gets a line edit in the given order, and run hands their texts back in that
    // order, so t[0] is the first field.
    FieldsDialog(QWidget* parent, int language, const QString& title, std::vector<Field> fields)
        : QDialog(parent), language_(language) {
        setWindowTitle(title);
        form_ = new QFormLayout(this);
        for (const Field& f : fields) {
            auto* e = new QLineEdit(f.text, this);
            e->setMaxLength(f.maxLength);
            // An empty pattern leaves the edit without a validator, as the find field does.
            if (!f.pattern.isEmpty())
                e->setValidator(new QRegularExpressionValidator(QRegularExpression(f.pattern), e));
            // Preselected so the first keystroke replaces the old text.
            e->selectAll();
            form_->addRow(f.label, e);
            edits_.push_back(e);
        }
    }
    void addKinds(const QString& first, const QString& second, bool firstChecked) {
        auto* row = new QWidget(this);
        auto* box = new QHBoxLayout(row);
        box->setContentsMargins(0, 0, 0, 0);
        first_ = new QRadioButton(first, row);
        auto* other = new QRadioButton(second, row);
        (firstChecked ? first_ : other)->setChecked(true);
        box->addWidget(first_);
        box->addWidget(other);
        form_->addRow(QString(), row);
    }
    // `check` returns true to close.
    bool run(const std::function<bool(const QStringList&, bool)>& check) {
        // The buttons are added last so they sit below the fields and the kinds row, so addKinds
        // has to come before run.
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        captionButtons(buttons, language_);
        form_->addRow(buttons);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // Ok does not close by itself: the dialog stays open while check returns false, so the
        // check can report a message and let the user correct the text.
        connect(buttons, &QDialogButtonBox::accepted, this, [this, check] {
            QStringList texts;
            for (QLineEdit* e : edits_) texts << e->text();
            if (check(texts, first_ && first_->isChecked())) accept();
        });
        // Modal; true only after a check accepted the texts.
        return exec() == QDialog::Accepted;
    }

private:
    QFormLayout* form_;
    int language_;
    std::vector<QLineEdit*> edits_;
    QRadioButton* first_ = nullptr;
};

// Only Code and Data keep a scroll position across reloads; other kinds always open at the top.
std::optional<size_t> rememberedSlot(BufferKind k) {
    if (k == BufferKind::Code) return 0;
    if (k == BufferKind::Data) return 1;
    return std::nullopt;
}
}  // namespace

HexListView::HexListView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("hexList"));
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    // 15 px at 96 dpi, scaled to the screen.
    f.setPixelSize(scaled(15));
    setFont(f);
    QFontMetrics m(f);
    // The row height sets the header height and each row's y, and hitTest divides by it.
    rowHeight_ = m.height() + 3;
    charWidth_ = m.horizontalAdvance(QLatin1Char('0'));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setMouseTracking(false);

    // One line edit serves every cell and character. The event filter handles its movement keys
    // and focus loss.
    edit_ = new QLineEdit(viewport());
    edit_->setObjectName(QStringLiteral("cellEditor"));
    edit_->setFrame(false);
    edit_->setFont(font());
    edit_->hide();
    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::textEdited, this, &HexListView::editorTyped);

    // The accelerators of the list.
    struct Key {
        QKeySequence key;
        void (HexListView::*run)();
    };
    const Key keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_C), &HexListView::copy},
        {QKeySequence(Qt::CTRL | Qt::Key_V), &HexListView::paste},
        {QKeySequence(Qt::CTRL | Qt::Key_B), &HexListView::defineBlockDialog},
        {QKeySequence(Qt::CTRL | Qt::Key_F), &HexListView::findDialog},
        {QKeySequence(Qt::Key_F3), &HexListView::findNext},
        {QKeySequence(Qt::CTRL | Qt::Key_G), &HexListView::gotoDialog},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), &HexListView::undo},
        {QKeySequence(Qt::CTRL | Qt::Key_Y), &HexListView::redo},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &HexListView::redo},
    };
    for (const Key& k : keys) {
        auto* sc = new QShortcut(k.key, this);
        // The keys fire only while the list or a child such as the cell editor has focus.
        // setOwnShortcuts switches all of them together.
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, k.run);
        shortcuts_.push_back(sc);
    }
}

void HexListView::setOwnShortcuts(bool on) {
    for (QShortcut* sc : shortcuts_) sc->setEnabled(on);
}

// Integer scaling from 96 dpi: at 144 dpi, 90 becomes 135.
int HexListView::scaled(int px) const { return px * logicalDpiX() / 96; }

// A new set drops the remembered scroll positions of the old one.
void HexListView::setBuffers(const BufferSet* set) {
    set_ = set;
    remembered_ = {};
    reload();
}

// The order matters. The top line is saved under the old kind before kind_ changes. The line count
// and scroll range are rebuilt before the remembered line is restored, because setTopLine clamps
// to the scroll maximum.
void HexListView::reload() {
    hideEditor();
    if (auto slot = rememberedSlot(kind_); slot && set_) remembered_[*slot] = topLine();
    const BufferKind before = kind_;
    const HexViewKind viewBefore = layout_.view;
    kind_ = set_ ? set_->currentKind() : BufferKind::Code;
    layout_ = set_ ? hexLayoutFor(*set_, kind_) : HexLayout{};
    // The block belongs to the buffer and view it was made in.
    if (editor_ && (kind_ != before || layout_.view != viewBefore)) editor_->clearBlock();
    lines_ = set_ ? layout_.lineCount(validSize()) : 0;
    updateScrollRange();
    auto slot = rememberedSlot(kind_);
    setTopLine(slot ? remembered_[*slot] : 0);
    viewport()->update();
}

std::span<const uint8_t> HexListView::validBytes(uint64_t fromLine, uint64_t lines) const {
    if (!set_) return {};
    switch (kind_) {
        case BufferKind::Code:
        case BufferKind::Data:
        case BufferKind::UserRow: {
            // Only the lines asked for: a blank area is not written out for a look at one page of it.
            const uint64_t per = uint64_t(std::max(layout_.bytesPerLine(), 1));
            const uint64_t from = std::min<uint64_t>(fromLine * per, SIZE_MAX);
            const uint64_t n = std::min<uint64_t>(lines * per, SIZE_MAX);
            return set_->areaShowing(kind_, size_t(from), size_t(n));
        }
        default: return {};
    }
}

size_t HexListView::validSize() const {
    if (!set_) return 0;
    switch (kind_) {
        case BufferKind::Code:
        case BufferKind::Data:
        case BufferKind::UserRow: return set_->validLength(kind_);
        default: return 0;
    }
}

// The header row is subtracted: a 340 px viewport with 20 px rows gives (340 - 20) / 20 = 16
// lines, then the result is clamped to 1..100.
int HexListView::linesPerPage() const {
    return std::clamp((viewport()->height() - rowHeight_) / rowHeight_, 1, kMaxLinesPerPage);
}

void HexListView::updateScrollRange() {
    // The maximum is the last line that can be at the top with a full page below it: 1000 lines at
    // 16 per page give 984, and fewer lines than a page give 0. The result is capped at INT_MAX
    // for the scroll bar.
    const uint64_t last = lines_ > uint64_t(linesPerPage()) ? lines_ - uint64_t(linesPerPage()) : 0;
    verticalScrollBar()->setRange(0, int(std::min<uint64_t>(last, INT_MAX)));
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(kPageLines);
    // Full content width at 96 dpi, scaled. The horizontal range is whatever exceeds the viewport.
    const int width = scaled(layout_.addressWidth + layout_.cells * layout_.cellWidth + layout_.asciiWidth);
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

uint64_t HexListView::topLine() const { return uint64_t(verticalScrollBar()->value()); }

void HexListView::setTopLine(uint64_t line) {
    // Lines beyond the scroll maximum land on the last page.
    verticalScrollBar()->setValue(int(std::min<uint64_t>(line, uint64_t(verticalScrollBar()->maximum()))));
}

// Empty for rows outside the page or past the last line.
QString HexListView::visibleAddress(int row) const {
    const uint64_t line = topLine() + uint64_t(row);
    if (row < 0 || row >= linesPerPage() || line >= lines_) return {};
    return QString::fromStdString(layout_.addressText(line));
}

QSize HexListView::sizeHint() const {
    return {scaled(layout_.addressWidth + layout_.cells * layout_.cellWidth + layout_.asciiWidth) +
                verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
            rowHeight_ * 18};
}

void HexListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

// placing_ is set only while placeEditor scrolls, so its own scrolling keeps the editor open.
void HexListView::scrollContentsBy(int, int) {
    // A scroll hides the in-place editors (moving the editor scrolls too and
    // shows it again).
    if (!placing_) hideEditor();
    viewport()->update();
}

void HexListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Home: setTopLine(0); return;
        // lines_ exceeds the scroll maximum, so setTopLine clamps it to the last page.
        case Qt::Key_End: setTopLine(lines_); return;
        default: QAbstractScrollArea::keyPressEvent(event);
    }
}

void HexListView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    // Translating by the horizontal scroll value lets all drawing use content x positions.
    p.translate(-horizontalScrollBar()->value(), 0);
    const int addressW = scaled(layout_.addressWidth);
    const int cellW = scaled(layout_.cellWidth);
    const int cellsRight = addressW + layout_.cells * cellW;
    const int asciiW = scaled(layout_.asciiWidth);
    const QColor text = palette().color(QPalette::Text);

    // Header line.
    p.fillRect(QRect(0, 0, cellsRight + asciiW, rowHeight_), palette().color(QPalette::Button));
    p.setPen(palette().color(QPalette::ButtonText));
    auto drawIn = [&](QRect r, const QString& s, Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter) {
        p.drawText(r.adjusted(kTextPad, 0, 0, 0), int(a), s);
    };
    drawIn(QRect(0, 0, addressW, rowHeight_), QString::fromStdString(layout_.addressHeader()));
    for (int c = 0; c < layout_.cells; ++c)
        drawIn(QRect(addressW + c * cellW, 0, cellW, rowHeight_), QString::fromStdString(layout_.cellHeader(c)));
    drawIn(QRect(cellsRight, 0, asciiW, rowHeight_), QStringLiteral("ASCII"));
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, rowHeight_ - 1, cellsRight + asciiW, rowHeight_ - 1);

    const uint64_t top = topLine();
    const auto bytes = validBytes(top, uint64_t(linesPerPage()));
    // The header is still drawn when there are no bytes to show.
    if (!set_ || bytes.empty()) return;
    // A run may be writing bytes or marks: draw what it has finished.
    std::lock_guard lock(set_->writeLock());
    const bool editable = this->editable();
    for (int row = 0; row < linesPerPage() && top + uint64_t(row) < lines_; ++row) {
        const uint64_t line = top + uint64_t(row);
        const int y = rowHeight_ * (row + 1);
        p.setPen(kAddressColour);
        drawIn(QRect(0, y, addressW, rowHeight_), QString::fromStdString(layout_.addressText(line)));
        for (int c = 0; c < layout_.cells; ++c) {
            std::string cell = layout_.cellText(bytes, line, c);
            // An empty cell lies past the valid end, so the rest of the line stays blank.
            if (cell.empty()) break;
            uint8_t marks = 0;
            const uint64_t at = layout_.cellOffset(line, c);
            // The marks of every byte in the cell are ORed, so a word turns red if either byte
            // changed.
            for (int b = 0; b < layout_.bytesPerCell && at + uint64_t(b) < bytes.size(); ++b)
                marks |= set_->markOf(kind_, size_t(at) + size_t(b));
            const QRect r(addressW + c * cellW, y, cellW, rowHeight_);
            // Changed red wins over the editable or read-only colour.
            p.setPen(marks & mark::Changed ? QColor(Qt::red) : editable ? text : kReadOnlyColour);
            drawIn(r, QString::fromStdString(cell));
            if (marks & mark::Highlighted) {
                p.setPen(text);
                p.drawRect(r.adjusted(1, 1, -2, -2));
            }
        }
        p.setPen(kAddressColour);
        drawIn(QRect(cellsRight, y, asciiW, rowHeight_), QString::fromLatin1(layout_.asciiText(bytes, line)));
    }
}

// --- Editing -------------------------------------------------------------------

bool HexListView::editable() const {
    // Editability comes from the protocol's area names, indexed Code 0, Data 1 and user row 2.
    if (!set_) return false;
    const auto& names = areaNames(set_->chip().protocol);
    switch (kind_) {
        case BufferKind::Code: return names.editable[0];
        case BufferKind::Data: return names.editable[1];
        case BufferKind::UserRow: return names.editable[2];
        default: return false;
    }
}

// Programmable logic: the fuse map has no blocks, clipboard, find or goto.
bool HexListView::fuseMapChip() const {
    return set_ && set_->chip().deviceClass() == catalog::DeviceClass::Pld;
}

QLineEdit* HexListView::cellEditor() const { return edit_->isVisible() ? edit_ : nullptr; }

CellKind HexListView::cellKind() const {
    switch (layout_.view) {
        case HexViewKind::Words: return CellKind::Word;
        case HexViewKind::FuseMap: return CellKind::Fuse;
        default: return CellKind::Byte;
    }
}

// Gives the line and cell under a point. In the ASCII column it also gives the character index,
// whose cell is index / bytesPerCell.
std::optional<HexListView::Hit> HexListView::hitTest(QPoint pos) const {
    const int x = pos.x() + horizontalScrollBar()->value();
    // Row 0 is the header, hence the minus one.
    const int row = pos.y() / rowHeight_ - 1;
    if (pos.y() < rowHeight_ || row >= linesPerPage()) return std::nullopt;
    const uint64_t line = topLine() + uint64_t(row);
    if (line >= lines_) return std::nullopt;
    const int addressW = scaled(layout_.addressWidth);
    const int cellW = scaled(layout_.cellWidth);
    const int cellsRight = addressW + layout_.cells * cellW;
    if (x >= addressW && x < cellsRight) return Hit{line, (x - addressW) / cellW, std::nullopt};
    if (x >= cellsRight && x < cellsRight + scaled(layout_.asciiWidth)) {
        // With 9 px characters, a click 40 px into the ASCII column gives (40 - 4) / 9 = 4, which
        // is cell 2 in word view. The clamp keeps clicks past the end on the last character.
        const int c = std::clamp((x - cellsRight - kTextPad) / std::max(charWidth_, 1), 0, layout_.bytesPerLine() - 1);
        return Hit{line, c / layout_.bytesPerCell, c};
    }
    return std::nullopt;
}

QRect HexListView::cellRect(uint64_t line, int cell) const {
    // Meaningful only for lines on the current page; callers bring the line into sight first.
    const int y = rowHeight_ * (int(line - topLine()) + 1);
    return {scaled(layout_.addressWidth) + cell * scaled(layout_.cellWidth) - horizontalScrollBar()->value(), y,
            scaled(layout_.cellWidth), rowHeight_};
}

QRect HexListView::charRect(uint64_t line, int index) const {
    const int y = rowHeight_ * (int(line - topLine()) + 1);
    const int left = scaled(layout_.addressWidth) + layout_.cells * scaled(layout_.cellWidth) + kTextPad;
    return {left + index * charWidth_ - horizontalScrollBar()->value(), y, charWidth_ + 2, rowHeight_};
}

// Cell edits start at the cell's first byte, so offset 0x13 in word view opens at 0x12; ASCII
// edits keep the exact byte. The editor's current position counts words in word view, hence the
// halving.
bool HexListView::openEditor(size_t offset, bool ascii) {
    hideEditor();
    // A missing editor, a read-only buffer, a refusal or an offset past the valid end leaves the
    // line edit hidden and returns false.
    if (!editor_ || !editable() || editor_->refusal() || offset >= validSize()) return false;
    const uint64_t perCell = uint64_t(layout_.bytesPerCell);
    editOffset_ = ascii ? offset : size_t(offset / perCell * perCell);
    editAscii_ = ascii;
    editor_->endTyping();
    editor_->setCurrent(wordView() ? *editOffset_ / 2 : *editOffset_);
    placeEditor();
    edit_->setFocus();
    return true;
}

void HexListView::placeEditor() {
    if (!editOffset_) return;
    const uint64_t line = *editOffset_ / uint64_t(layout_.bytesPerLine());
    const int within = int(*editOffset_ % uint64_t(layout_.bytesPerLine()));
    // Bring the line into sight; scrolling here does not close the editor.
    placing_ = true;
    // Scrolls only when the line is off the page, either to the top or so that it becomes the last
    // visible line.
    if (line < topLine()) setTopLine(line);
    else if (line >= topLine() + uint64_t(linesPerPage())) setTopLine(line - uint64_t(linesPerPage()) + 1);
    placing_ = false;
    const auto bytes = validBytes(line, 1);
    QRegularExpression accepted;
    if (editAscii_) {
        edit_->setMaxLength(1);
        edit_->setValidator(nullptr);
        edit_->setGeometry(charRect(line, within));
        const char c = char(bytes[*editOffset_]);
        edit_->setText(c >= 0x20 && c < 0x7F ? QString(QLatin1Char(c)) : QString());
    } else {
        const int cell = within / layout_.bytesPerCell;
        // A fuse cell takes one 0 or 1. Other cells take two hex digits per byte, so a word cell
        // takes four.
        const int digits = layout_.view == HexViewKind::FuseMap ? 1 : 2 * layout_.bytesPerCell;
        edit_->setMaxLength(digits);
        auto* v = new QRegularExpressionValidator(
            QRegularExpression(layout_.view == HexViewKind::FuseMap ? QStringLiteral("[01]") : QStringLiteral("[0-9A-Fa-f]*")),
            edit_);
        edit_->setValidator(v);
        edit_->setGeometry(cellRect(line, cell));
        // The cell's current text is shown and selected, so typing overwrites it.
        edit_->setText(QString::fromStdString(layout_.cellText(bytes, line, cell)));
    }
    edit_->selectAll();
    edit_->show();
    edit_->raise();
}

void HexListView::hideEditor() {
    // Returns early when already hidden, so repeated calls neither end typing again nor take the
    // focus.
    if (!edit_ || !edit_->isVisible()) return;
    edit_->hide();
    if (editor_) editor_->endTyping();
    // Focus returns to the list so its keys and shortcuts keep working.
    setFocus();
}

void HexListView::editorTyped(const QString& text) {
    // Empty text, as after deleting everything, is not sent to the editor.
    if (!editor_ || !editOffset_ || text.isEmpty()) return;
    EditResult r;
    if (editAscii_) {
        r = editor_->typeChar(kind_, *editOffset_, char(text.at(0).toLatin1()));
    } else {
        // Hex digits are upper-cased before the editor sees them.
        r = editor_->typeCell(kind_, *editOffset_, text.toUpper().toStdString(), cellKind());
    }
    // On rejection the message is reported and the editor is closed.
    if (!r.ok()) {
        report(*r.message);
        return hideEditor();
    }
    viewport()->update();
    emit changed();
    // A full cell (or a typed character) moves on to the next one.
    if (text.size() >= edit_->maxLength()) moveEditor(Qt::Key_Right, false);
}

void HexListView::moveEditor(int key, bool shift) {
    if (!editOffset_) return;
    // Steps are one character in ASCII and one cell otherwise, and Up and Down move a whole line.
    // Return and every key held with Shift step forward.
    const int64_t step = editAscii_ ? 1 : layout_.bytesPerCell;
    int64_t delta = step;
    if (!shift) {
        if (key == Qt::Key_Left) delta = -step;
        else if (key == Qt::Key_Up) delta = -layout_.bytesPerLine();
        else if (key == Qt::Key_Down) delta = layout_.bytesPerLine();
    }
    const int64_t next = int64_t(*editOffset_) + delta;
    // A move that would leave the valid bytes does nothing, and the editor stays where it is.
    if (next < 0 || uint64_t(next) >= validSize()) return;
    // Typing ends at the old cell before the move, so the next keystroke starts a new entry.
    editor_->endTyping();
    editOffset_ = size_t(next);
    editor_->setCurrent(wordView() ? *editOffset_ / 2 : *editOffset_);
    placeEditor();
}

bool HexListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_) {
        if (event->type() == QEvent::ShortcutOverride) {
            // Undo and redo are the buffer's, not the cell text's: the line
            // edit must not claim their keys.
            auto* k = static_cast<QKeyEvent*>(event);
            if (k->matches(QKeySequence::Undo) || k->matches(QKeySequence::Redo) ||
                k->keyCombination() == QKeyCombination(Qt::CTRL | Qt::Key_Y)) {
                // Ignoring the override and swallowing it leaves Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z
                // to the list's shortcuts.
                event->ignore();
                return true;
            }
        }
        if (event->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(event);
            switch (k->key()) {
                case Qt::Key_Return:
                case Qt::Key_Enter:
                case Qt::Key_Right:
                case Qt::Key_Left:
                case Qt::Key_Up:
                case Qt::Key_Down:
                    // Enter is mapped to Return so both keys behave the same.
                    moveEditor(k->key() == Qt::Key_Enter ? Qt::Key_Return : k->key(), k->modifiers() & Qt::ShiftModifier);
                    return true;
                case Qt::Key_Escape: hideEditor(); return true;
                default: break;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Leaving the editor hides it (a context menu or a shortcut's
            // dialog leaves it for good as well).
            edit_->hide();
            // Hides directly instead of calling hideEditor, so focus is not pulled back from the
            // menu or dialog that took it.
            if (editor_) editor_->endTyping();
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void HexListView::mousePressEvent(QMouseEvent* event) {
    // Other buttons, and a list without an editor, go to the base class.
    if (event->button() != Qt::LeftButton || !editor_) return QAbstractScrollArea::mousePressEvent(event);
    // Each left press drops the block and any drag before anything else.
    editor_->clearBlock();
    dragAnchor_.reset();
    hideEditor();
    const auto hit = hitTest(event->position().toPoint());
    if (!hit || !editable() || editor_->locked()) return;
    // A run holds the buffers: say so rather than open an editor that
    // cannot store anything.
    if (auto why = editor_->refusal()) return report(*why);
    // In the ASCII column the offset is the line start plus the character index; in the cells it
    // is the cell's first byte.
    const uint64_t offset = hit->asciiChar ? hit->line * uint64_t(layout_.bytesPerLine()) + uint64_t(*hit->asciiChar)
                                           : layout_.cellOffset(hit->line, hit->cell);
    if (offset >= validSize()) return;
    editor_->buffers().clearHighlights(kind_);
    openEditor(size_t(offset), hit->asciiChar.has_value());
    viewport()->update();
}

void HexListView::mouseMoveEvent(QMouseEvent* event) {
    // Dragging needs the left button alone, and fuse maps have no blocks.
    if (!editor_ || event->buttons() != Qt::LeftButton || layout_.view == HexViewKind::FuseMap) return;
    const auto hit = hitTest(event->position().toPoint());
    if (!hit || hit->asciiChar) return;
    // A cell number counted across the whole buffer, so in word view it is a word index.
    const uint64_t cell = layout_.cellOffset(hit->line, hit->cell) / uint64_t(layout_.bytesPerCell);
    // The first move of a drag sets the anchor and checks the refusal once.
    if (!dragAnchor_) {
        if (auto why = editor_->refusal()) return report(*why);
        dragAnchor_ = cell;
        hideEditor();
    }
    // Each move rebuilds the block from the anchor to the current cell.
    if (editor_->dragBlock(kind_, *dragAnchor_, cell, wordView()).ok()) viewport()->update();
}

void HexListView::wheelEvent(QWheelEvent* event) {
    // While the editor is locked, the wheel is swallowed.
    if (editor_ && editor_->locked()) return event->accept();
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0) return QAbstractScrollArea::wheelEvent(event);
    const int64_t top = int64_t(topLine()) - int64_t(notches) * kWheelLines;
    setTopLine(uint64_t(std::max<int64_t>(top, 0)));
    event->accept();
}

void HexListView::contextMenuEvent(QContextMenuEvent* event) {
    if (!editor_ || !set_) return;
    QMenu menu(this);
    fillContextMenu(&menu);
    menu.exec(event->globalPos());
}

void HexListView::fillContextMenu(QMenu* menu) {
    if (!editor_ || !set_) return;
    const bool fuses = fuseMapChip();
    for (const ContextItem& item : kContextItems) {
        if (!item.command) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromUtf8(language_ == 0 ? item.zh : item.en));
        const int c = item.command;
        a->setData(c);
        bool enabled = true;
        // On fuse-map chips only Fill/Swap and the two Clear items stay enabled. Elsewhere Copy
        // and Block Save As need a block, and Fill/Swap is off for chips whose traits say nand.
        if (fuses) enabled = c != 57634 && c != 57637 && c != 32825 && c != 32818 && c < 32822;
        else if (c == 57634 || c == 32825) enabled = editor_->blockDefined();
        else if (c == 32819) enabled = !catalog::traitsOf(set_->chip()).nand;
        a->setEnabled(enabled);
        // Items without a case here, such as Block Save As and the Clear items, are emitted as
        // command(c).
        connect(a, &QAction::triggered, this, [this, c] {
            switch (c) {
                case 57634: return copy();
                case 57637: return paste();
                case 32818: return defineBlockDialog();
                case 32819: return fillSwapDialog();
                case 32822: return findDialog();
                case 32823: return findNext();
                case 32824: return gotoDialog();
                default: emit command(c);
            }
        });
    }
}

// Screen centre of the cell or character for a byte offset. Empty when the offset is past the
// valid end or its line is off the page.
std::optional<QPoint> HexListView::cellCentre(size_t offset, bool ascii) const {
    if (offset >= validSize() || layout_.bytesPerLine() == 0) return std::nullopt;
    const uint64_t line = offset / uint64_t(layout_.bytesPerLine());
    if (line < topLine() || line >= topLine() + uint64_t(linesPerPage())) return std::nullopt;
    const int within = int(offset % uint64_t(layout_.bytesPerLine()));
    return ascii ? charRect(line, within).center() : cellRect(line, within / layout_.bytesPerCell).center();
}

// --- Commands ---------------------------------------------------------------------

void HexListView::report(const Msg& m) { emit message(pick(m, language_)); }

void HexListView::after(bool scrollTo, size_t offset) {
    if (scrollTo) showOffset(offset);
    viewport()->update();
}

void HexListView::showOffset(size_t offset) {
    if (layout_.bytesPerLine() == 0) return;
    const uint64_t line = offset / uint64_t(layout_.bytesPerLine());
    // A line already in sight does not scroll; otherwise it becomes the top line.
    if (line < topLine() || line >= topLine() + uint64_t(linesPerPage())) setTopLine(line);
    viewport()->update();
}

void HexListView::copy() {
    if (!editor_ || !set_ || fuseMapChip()) return;
    if (auto why = editor_->refusal()) return report(*why);
    if (!editor_->blockDefined()) return report(msg::DefineBlockFirst);
    // The block is packed and stored only under kClipboardFormat, and paste accepts only that
    // format.
    const std::vector<uint8_t> bytes = editor_->copyBlock(kind_, wordView());
    const std::vector<uint8_t> packed = packClipboard(bytes);
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kClipboardFormat),
                  QByteArray(reinterpret_cast<const char*>(packed.data()), qsizetype(packed.size())));
    QApplication::clipboard()->setMimeData(mime);
}

void HexListView::paste() {
    if (!editor_ || !set_ || fuseMapChip()) return;
    if (auto why = editor_->refusal()) return report(*why);
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    // Other clipboard contents, and ones that fail to unpack, are ignored without a message.
    if (!mime || !mime->hasFormat(QString::fromLatin1(kClipboardFormat))) return;
    const QByteArray raw = mime->data(QString::fromLatin1(kClipboardFormat));
    const auto bytes =
        unpackClipboard(std::span(reinterpret_cast<const uint8_t*>(raw.constData()), size_t(raw.size())));
    if (!bytes) return;
    hideEditor();
    EditResult why;
    if (!editor_->paste(kind_, *bytes, wordView(), &why)) {
        if (why.message) report(*why.message);
        return;
    }
    // After a paste the checksum is recomputed and the view scrolls to the editor's current
    // position, doubled in word view to a byte offset.
    editor_->buffers().recomputeChecksum();
    after(true, size_t(wordView() ? editor_->current() * 2 : editor_->current()));
    emit changed();
}

void HexListView::defineBlockDialog() {
    if (!editor_ || !set_ || fuseMapChip()) return;
    if (auto why = editor_->refusal()) return report(*why);
    hideEditor();
    const QString hex = QStringLiteral("[0-9A-Fa-f]*");
    FieldsDialog d(this, language_, language_ == 0 ? QStringLiteral("选中一块数据用于复制") : QStringLiteral("Block define"),
                   {{QStringLiteral("Start Addr:"), QStringLiteral("0"), 8, hex},
                    {QStringLiteral("End Addr:"), QStringLiteral("0"), 8, hex}});
    // The check hands the raw texts to defineBlock, so the dialog stays open until the editor
    // accepts them.
    const bool ok = d.run([this](const QStringList& t, bool) {
        const EditResult r = editor_->defineBlock(kind_, t[0].toStdString(), t[1].toStdString(), wordView());
        if (!r.ok()) report(*r.message);
        return r.ok();
    });
    if (ok) after(true, editor_->block()->first);
}

void HexListView::findDialog() {
    if (!editor_ || !set_ || fuseMapChip()) return;
    if (auto why = editor_->refusal()) return report(*why);
    hideEditor();
    FieldsDialog d(this, language_, language_ == 0 ? QStringLiteral("查找") : QStringLiteral("Find"),
                   {{QStringLiteral("FIND:"), QString::fromStdString(editor_->findText()), 256, {}}});
    d.addKinds(QStringLiteral("HEX"), language_ == 0 ? QStringLiteral("字符串") : QStringLiteral("ASCII"),
               editor_->findHex());
    const bool ok = d.run([this](const QStringList& t, bool hex) {
        const EditResult r = editor_->setFind(t[0].toLatin1().toStdString(), hex);
        if (!r.ok()) report(*r.message);
        return r.ok();
    });
    // An accepted find starts the search at once.
    if (ok) findNext();
}

void HexListView::findNext() {
    if (!editor_ || !set_ || fuseMapChip()) return;
    if (auto why = editor_->refusal()) return report(*why);
    // With no pattern yet, F3 opens the Find dialog instead.
    if (editor_->findText().empty()) return findDialog();
    hideEditor();
    emit status(pick(msg::Searching, language_));
    // The status line is drawn while the search runs; input waits.
    const HexEditor::Found f = editor_->findNext(kind_, language_, wordView(), [](size_t) {
        // Pumps events while the search runs; user input waits until the search is over.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    // The status is cleared whether or not anything was found.
    emit status(QString());
    if (!f.at) {
        viewport()->update();
        return emit message(QString::fromStdString(f.message));
    }
    after(true, *f.at);
}

void HexListView::gotoDialog() {
    if (!editor_ || !set_ || fuseMapChip()) return;
    if (auto why = editor_->refusal()) return report(*why);
    hideEditor();
    FieldsDialog d(this, language_, language_ == 0 ? QStringLiteral("跳到地址") : QStringLiteral("Goto"),
                   {{QStringLiteral("Goto Address 0x: "), QString::fromStdString(editor_->gotoText()), 11,
                     QStringLiteral("[0-9A-Fa-f ]*")}});
    const bool ok = d.run([this](const QStringList& t, bool) {
        const EditResult r = editor_->gotoAddress(kind_, t[0].toStdString(), wordView());
        if (!r.ok()) report(*r.message);
        return r.ok();
    });
    if (ok) after(true, size_t(wordView() ? editor_->current() * 2 : editor_->current()));
}

void HexListView::fillSwapDialog() {
    if (!editor_ || !set_) return;
    if (auto why = editor_->refusal()) return report(*why);
    hideEditor();
    // The fill dialog works on the editor's buffer set, opens on its block and forwards its
    // messages through this list.
    FillDialog d(editor_->buffers(), editor_->block(), language_, this);
    connect(&d, &FillDialog::message, this, &HexListView::message);
    if (d.exec() != QDialog::Accepted) return;
    // The edit history no longer matches the bytes.
    editor_->reset();
    viewport()->update();
    emit changed();
}

void HexListView::undo() {
    if (!editor_) return;
    if (auto why = editor_->refusal()) return report(*why);
    hideEditor();
    // Undo and redo give the offset to show, or nothing; changed is emitted only when something
    // was undone or redone.
    if (const auto at = editor_->undo()) {
        after(true, *at);
        emit changed();
    }
}

void HexListView::redo() {
    if (!editor_) return;
    if (auto why = editor_->refusal()) return report(*why);
    hideEditor();
    if (const auto at = editor_->redo()) {
        after(true, *at);
        emit changed();
    }
}

}  // namespace brenvo::buffers::ui
