/*
 * Applies the hex view's commands to a BufferSet: typing into cells, undo and redo, block
 * definition, find, goto and paste. Every command first asks refusal(), which refuses while the
 * project is locked or the buffers are leased. Typed edits pass through editByte byte by byte and
 * then mirrorRange, and write records each change as a Step with the bytes and marks from before,
 * so undo restores both. current_ is the cell that goto and find last reached (a word in the word
 * view) and is where paste writes and the next find starts; block_ is the byte range copyBlock
 * takes. Clipboard data is framed with a 4-byte little-endian length.
 */
#include "buffers/hex_editor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace brenvo::buffers {

namespace {
// The search scans in chunks of this size and reports progress after each one.
constexpr size_t kProgressStep = 131072;
// A text pattern longer than this is cut to it.
constexpr size_t kMaxTextPattern = 128;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits only, at most 8 of them; empty is 0.
std::optional<uint64_t> parseHex(std::string_view text, size_t maxDigits) {
    // Spaces are skipped and a digit past maxDigits fails the parse, e.g. "1F 00" gives 0x1F00.
    uint64_t v = 0;
    size_t digits = 0;
    for (char c : text) {
        if (c == ' ') continue;
        const int d = hexDigit(c);
        if (d < 0 || ++digits > maxDigits) return std::nullopt;
        v = v << 4 | uint64_t(d);
    }
    return v;
}

// An empty result means done; refused carries the message.
const EditResult kDone{};
EditResult refused(const Msg& m) { return EditResult{m}; }
}  // namespace

std::vector<uint8_t> packClipboard(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out(4 + bytes.size());
    const auto n = uint32_t(bytes.size());
    // The byte count, low byte first, ahead of the bytes.
    for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(n >> (8 * i));
    std::copy(bytes.begin(), bytes.end(), out.begin() + 4);
    return out;
}

std::optional<std::vector<uint8_t>> unpackClipboard(std::span<const uint8_t> data) {
    // Fewer than 4 bytes, or a count larger than what follows, fails; bytes after the counted ones
    // are ignored.
    if (data.size() < 4) return std::nullopt;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(data[size_t(i)]) << (8 * i);
    if (data.size() - 4 < n) return std::nullopt;
    return std::vector<uint8_t>(data.begin() + 4, data.begin() + 4 + n);
}

HexEditor::HexEditor(BufferSet& set) : set_(set) {}

std::optional<Msg> HexEditor::refusal() const {
    // A locked project is reported before leased buffers.
    if (locked()) return msg::ProjectProtected;
    if (set_.leased()) return msg::BuffersInUse;
    return std::nullopt;
}

// --- In-place editing --------------------------------------------------------

EditResult HexEditor::typeCell(BufferKind kind, size_t offset, std::string_view text, CellKind cell) {
    if (cell == CellKind::Fuse) {
        // "1" stores 1; any other text stores 0.
        const uint8_t b = text == "1" ? 1 : 0;
        return write(kind, offset, std::span(&b, 1));
    }
    const size_t digits = cell == CellKind::Word ? 4 : 2;
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        // A character that is not a hex digit counts as 0.
        const int d = i < text.size() ? hexDigit(text[i]) : 0;
        v = v << 4 | uint32_t(std::max(d, 0));
    }
    // Fewer digits than the cell holds: the typed digits are the value.
    if (text.size() < digits) v >>= 4 * (digits - text.size());
    if (cell == CellKind::Word) {
        const uint8_t word[2] = {uint8_t(v), uint8_t(v >> 8)};
        // The word is stored low byte first, and only its low byte when the offset is the last
        // valid byte.
        const size_t n = offset + 1 < set_.validLength(kind) ? 2 : 1;
        return write(kind, offset, std::span(word, n));
    }
    const uint8_t b = uint8_t(v);
    return write(kind, offset, std::span(&b, 1));
}

EditResult HexEditor::typeChar(BufferKind kind, size_t offset, char c) {
    const auto b = uint8_t(c);
    return write(kind, offset, std::span(&b, 1));
}

EditResult HexEditor::write(BufferKind kind, size_t offset, std::span<const uint8_t> bytes) {
    if (auto why = refusal()) return refused(*why);
    const size_t size = set_.validLength(kind);
    // Past the valid length, or nothing to write, is refused; a longer write is cut at the end.
    if (offset >= size || bytes.empty()) return refused(msg::OutOfAddress);
    const size_t n = std::min(bytes.size(), size - offset);
    // While open_, a write of the same kind, offset and length as the last step joins that step
    // and keeps its first before bytes, so one undo takes back repeated typing into the same cell.
    const bool extend = open_ && !undo_.empty() && undo_.back().kind == kind && undo_.back().offset == offset &&
                        undo_.back().before.size() == n;
    if (!extend) {
        const auto old = set_.bytesAt(kind, offset, n);
        Step s{kind, offset, {old.begin(), old.end()}, {}, {}};
        for (size_t i = 0; i < n; ++i) s.marksBefore.push_back(set_.markOf(kind, offset + i));
        undo_.push_back(std::move(s));
    }
    for (size_t i = 0; i < n; ++i)
        if (Failure f = set_.editByte(kind, offset + i, bytes[i])) return refused(f->text);
    undo_.back().after.assign(bytes.begin(), bytes.begin() + long(n));
    // A new edit drops the redo history; open_ lets the next matching write join this step.
    redo_.clear();
    open_ = true;
    (void)set_.mirrorRange(kind, offset, n);
    return kDone;
}

// Stores bytes through editByte (so the checksum follows) and then sets the
// mark bits to `marks` (or leaves them changed).
void HexEditor::put(BufferKind kind, size_t offset, std::span<const uint8_t> bytes, const std::vector<uint8_t>* marks) {
    // Undo and redo asked refusal() first, so no byte is refused here.
    for (size_t i = 0; i < bytes.size(); ++i) (void)set_.editByte(kind, offset + i, bytes[i]);
    // Marks hold 2 bits per buffer byte, four to a mark byte, at bit 2 × (offset mod 4); offset 6
    // uses bits 4 and 5 of mark byte 1. Marks past the mark array are left.
    if (marks) {
        std::span<uint8_t> m = set_.marks(kind);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const size_t at = offset + i;
            if (at / 4 >= m.size()) break;
            const int shift = int(2 * (at % 4));
            m[at / 4] = uint8_t((m[at / 4] & ~(3 << shift)) | ((*marks)[i] & 3) << shift);
        }
    }
    (void)set_.mirrorRange(kind, offset, bytes.size());
}

std::optional<size_t> HexEditor::undo() {
    if (undo_.empty() || refusal()) return std::nullopt;
    Step s = std::move(undo_.back());
    undo_.pop_back();
    // The step is popped before this check, so one that no longer fits the valid length is dropped
    // rather than kept.
    if (s.offset + s.before.size() > set_.validLength(s.kind)) return std::nullopt;
    put(s.kind, s.offset, s.before, &s.marksBefore);
    // Closes the step so the next write starts a new one; the returned offset is where the view
    // can go.
    open_ = false;
    const size_t at = s.offset;
    redo_.push_back(std::move(s));
    return at;
}

std::optional<size_t> HexEditor::redo() {
    if (redo_.empty() || refusal()) return std::nullopt;
    Step s = std::move(redo_.back());
    redo_.pop_back();
    if (s.offset + s.after.size() > set_.validLength(s.kind)) return std::nullopt;
    // Marks are left as editByte sets them.
    put(s.kind, s.offset, s.after, nullptr);
    open_ = false;
    const size_t at = s.offset;
    undo_.push_back(std::move(s));
    return at;
}

void HexEditor::reset() {
    undo_.clear();
    redo_.clear();
    open_ = false;
    // Drops the histories and the defined block.
    block_.reset();
}

// --- Block ---------------------------------------------------------------------

size_t HexEditor::cellLimit(BufferKind kind, bool wordView) const {
    const size_t n = set_.validLength(kind);
    // The word view counts whole words, so 5 valid bytes give 2 cells.
    return wordView ? n / 2 : n;
}

void HexEditor::highlight(BufferKind kind, size_t low, size_t high) {
    // Clears every highlight of the kind, then marks [low, high] up to the valid length.
    set_.clearHighlights(kind);
    const size_t n = set_.validLength(kind);
    for (size_t i = low; i <= high && i < n; ++i) set_.setMark(kind, i, mark::Highlighted);
}

EditResult HexEditor::defineBlock(BufferKind kind, std::string_view startText, std::string_view endText, bool wordView) {
    if (auto why = refusal()) return refused(*why);
    const auto s = parseHex(startText, 8), e = parseHex(endText, 8);
    const size_t limit = cellLimit(kind, wordView);
    // Start and end are cells of at most 8 hex digits, both inside the view.
    if (!s || !e || *s >= limit || *e >= limit) return refused(msg::OutOfAddress);
    if (*e < *s) return refused(msg::EndBeforeStart);
    const size_t low = wordView ? size_t(*s) * 2 : size_t(*s);
    // A word view block covers both bytes of each word: words 2 to 3 become bytes 4 to 7.
    const size_t high = wordView ? size_t(*e) * 2 + 1 : size_t(*e);
    highlight(kind, low, high);
    block_ = {low, high};
    return kDone;
}

EditResult HexEditor::dragBlock(BufferKind kind, uint64_t anchor, uint64_t to, bool wordView) {
    if (auto why = refusal()) return refused(*why);
    const size_t limit = cellLimit(kind, wordView);
    if (limit == 0) return refused(msg::OutOfAddress);
    // Both ends are clamped into the view and may come in either order.
    anchor = std::min<uint64_t>(anchor, limit - 1);
    to = std::min<uint64_t>(to, limit - 1);
    const uint64_t lo = std::min(anchor, to), hi = std::max(anchor, to);
    const size_t low = wordView ? size_t(lo) * 2 : size_t(lo);
    const size_t high = wordView ? size_t(hi) * 2 + 1 : size_t(hi);
    highlight(kind, low, high);
    block_ = {low, high};
    return kDone;
}

// --- Find and goto ---------------------------------------------------------------

EditResult HexEditor::setFind(std::string_view text, bool hex) {
    if (auto why = refusal()) return refused(*why);
    // Hex text must be digits only, spaces refused; empty text is taken, and findNext then finds
    // nothing.
    if (hex && !std::all_of(text.begin(), text.end(), [](char c) { return hexDigit(c) >= 0; }))
        return refused(msg::InvalidHex);
    findText_ = std::string(text);
    findHex_ = hex;
    return kDone;
}

HexEditor::Found HexEditor::findNext(BufferKind kind, int language, bool wordView,
                                     const std::function<void(size_t)>& progress) {
    Found f;
    if (auto why = refusal()) {
        f.message = why->pick(language);
        return f;
    }
    std::vector<uint8_t> pattern;
    if (findHex_) {
        std::string t = findText_;
        // An odd digit count gets a leading 0, so "ABC" searches 0A BC.
        if (t.size() % 2) t.insert(t.begin(), '0');
        for (size_t i = 0; i + 1 < t.size(); i += 2)
            pattern.push_back(uint8_t(hexDigit(t[i]) << 4 | hexDigit(t[i + 1])));
    } else {
        const size_t n = std::min(findText_.size(), kMaxTextPattern);
        pattern.assign(findText_.begin(), findText_.begin() + long(n));
    }
    const auto bytes = set_.area(kind);
    // Starts one byte after the current cell's start, in the word view its high byte, and from 0
    // once that passes the end.
    size_t start = wordView ? size_t(current_) * 2 + 1 : size_t(current_) + 1;
    if (start >= bytes.size()) start = 0;
    // Highlights are cleared even when nothing is found.
    set_.clearHighlights(kind);
    auto search = [&](size_t from, size_t to) -> std::optional<size_t> {
        // Matches starting in [from, to).
        if (pattern.empty() || bytes.size() < pattern.size()) return std::nullopt;
        // `last` is one past the last start a whole pattern fits: 10 bytes and a 3-byte pattern
        // give 8.
        const size_t last = std::min(to, bytes.size() - pattern.size() + 1);
        size_t at = from;
        while (at < last) {
            const size_t chunkEnd = std::min(last, (at / kProgressStep + 1) * kProgressStep);
            const auto first = bytes.begin() + long(at);
            // `stop` reaches pattern.size() - 1 bytes past the chunk, so a match that crosses a
            // chunk boundary is found in the chunk where it starts.
            const auto stop = bytes.begin() + long(chunkEnd + pattern.size() - 1);
            const auto hit = std::search(first, stop, pattern.begin(), pattern.end());
            if (hit != stop) return size_t(hit - bytes.begin());
            at = chunkEnd;
            if (progress) progress(at);
        }
        return std::nullopt;
    };
    f.at = search(start, bytes.size());
    // Wraps round to search the part before the start.
    if (!f.at) f.at = search(0, start);
    if (f.at) {
        for (size_t i = 0; i < pattern.size(); ++i) set_.setMark(kind, *f.at + i, mark::Highlighted);
        // In the word view the hit's word becomes current, even when the hit starts on its high
        // byte.
        current_ = wordView ? *f.at / 2 : *f.at;
    } else {
        f.message = std::string((findHex_ ? msg::HexNotFound : msg::TextNotFound).pick(language)) + findText_;
    }
    return f;
}

EditResult HexEditor::gotoAddress(BufferKind kind, std::string_view text, bool wordView) {
    if (auto why = refusal()) return refused(*why);
    // Up to 10 hex digits, a cell index in the view's units.
    const auto a = parseHex(text, 10);
    if (!a || *a >= cellLimit(kind, wordView)) return refused(msg::OutOfAddress);
    current_ = *a;
    const size_t low = wordView ? size_t(*a) * 2 : size_t(*a);
    highlight(kind, low, wordView ? low + 1 : low);
    return kDone;
}

std::string HexEditor::gotoText() const {
    char s[24];
    // Bits 32 to 39 as two digits, then the low 32 bits: 0x100000010 gives "01 00000010".
    std::snprintf(s, sizeof s, "%.2X %.8X", unsigned(current_ >> 32 & 0xFF), unsigned(current_ & 0xFFFFFFFFu));
    return s;
}

// --- Copy and paste ---------------------------------------------------------------

std::vector<uint8_t> HexEditor::copyBlock(BufferKind kind, bool wordView) const {
    if (!block_) return {};
    const size_t size = set_.validLength(kind);
    size_t high = block_->second;
    // In the word view an even high end grows by one to take the word's second byte.
    if (wordView && high % 2 == 0) ++high;
    high = std::min(high, size - 1);
    if (block_->first > high || size == 0) return {};
    const auto bytes = set_.bytesAt(kind, block_->first, high - block_->first + 1);
    return {bytes.begin(), bytes.end()};
}

std::optional<size_t> HexEditor::paste(BufferKind kind, std::span<const uint8_t> bytes, bool wordView, EditResult* why) {
    if (auto refusedNow = refusal()) {
        if (why) *why = refused(*refusedNow);
        return std::nullopt;
    }
    const size_t size = set_.validLength(kind);
    const size_t at = wordView ? size_t(current_) * 2 : size_t(current_);
    // A cursor past the valid length pastes nothing and returns 0; only a refusal returns nothing,
    // with `why` filled when given.
    if (at >= size) return size_t(0);
    const size_t n = std::min(bytes.size(), size - at);
    // Writes with memcpy rather than editByte, cut at the end of the valid length.
    std::memcpy(set_.writableAt(kind, at, n, true).data(), bytes.data(), n);
    (void)set_.mirrorRange(kind, at, n);
    // The undo steps behind may overlap what was pasted.
    undo_.clear();
    // The undo steps behind may cover the pasted bytes, so both histories are dropped.
    redo_.clear();
    open_ = false;
    return n;
}

}  // namespace brenvo::buffers
