/*
 * Encodes and decodes the three settings files field by field at fixed little-endian offsets, and
 * reads and writes them on disk. Every encoder starts from a zeroed array, so unused bytes go to
 * disk as zeros. Every decoder checks the size first and replaces a damaged field or block with
 * its defaults. config.dat is three blocks laid end to end: the recent list at 0, the serial bytes
 * at 100 and the search state at 612, 732 bytes in all.
 */
#include "app/settings_files.h"

#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/le.h"
#include "common/text.h"

namespace brenvo::app {
namespace fs = std::filesystem;

namespace {

int32_t getI32(std::span<const uint8_t> b, size_t off) { return int32_t(le::get32(b, off)); }
void putI32(std::span<uint8_t> b, size_t off, int32_t v) { le::put32(b, off, uint32_t(v)); }

// A NUL-terminated text field; nullopt when the field holds no terminator.
std::optional<std::string> textField(std::span<const uint8_t> b, size_t off, size_t size) {
    // subspan needs off+size to lie within the span. The callers shown here check the block size
    // before calling.
    auto field = b.subspan(off, size);
    auto nul = std::find(field.begin(), field.end(), uint8_t(0));
    if (nul == field.end()) return std::nullopt;
    // Only the bytes before the first NUL are kept, and anything after it in the field is ignored.
    return std::string(field.begin(), nul);
}

void putText(std::span<uint8_t> b, size_t off, size_t size, const std::string& text) {
    putFixedField(reinterpret_cast<char*>(b.data() + off), size, text);
}

}  // namespace

// ---- language.dat -------------------------------------------------------

std::array<uint8_t, kLanguageFileSize> encodeLanguage(int32_t language) {
    std::array<uint8_t, kLanguageFileSize> b{};
    putI32(b, 0, language);
    return b;
}

int32_t decodeLanguage(std::span<const uint8_t> bytes) {
    // A file of any other length, an empty one included, gives English.
    if (bytes.size() != kLanguageFileSize) return kDefaultLanguage;
    int32_t v = getI32(bytes, 0);
    return (v >= 0 && v < kLanguageCount) ? v : kDefaultLanguage;
}

// ---- OtherCfg.dat -------------------------------------------------------

namespace ocfg {
// The four rectangle edges and the monitor count take 4 bytes each from offset 0.
constexpr size_t Left = 0, Right = 4, Top = 8, Bottom = 12, Monitors = 16;
// The three 256-byte paths start at 20, 276 and 532, and the beep byte sits at 788 (532+256). The
// rest of the 1024 bytes stays zero.
constexpr size_t EmmcFolder = 20, NandPath = 276, BufferPath = 532, Beep = 788;
}  // namespace ocfg

std::array<uint8_t, kOtherConfigSize> encodeOtherConfig(const OtherConfig& c) {
    std::array<uint8_t, kOtherConfigSize> b{};
    putI32(b, ocfg::Left, c.rect.left);
    putI32(b, ocfg::Right, c.rect.right);
    putI32(b, ocfg::Top, c.rect.top);
    putI32(b, ocfg::Bottom, c.rect.bottom);
    putI32(b, ocfg::Monitors, c.monitors);
    putText(b, ocfg::EmmcFolder, kPathTextSize, c.emmcDataFolder);
    putText(b, ocfg::NandPath, kPathTextSize, c.nandFilePath);
    putText(b, ocfg::BufferPath, kPathTextSize, c.bufferFilePath);
    b[ocfg::Beep] = c.beep ? 1 : 0;
    return b;
}

OtherConfig decodeOtherConfig(std::span<const uint8_t> bytes) {
    OtherConfig c;
    // A file of the wrong size gives every default, including beep on and the 200,50 to 1400,950
    // rectangle.
    if (bytes.size() != kOtherConfigSize) return c;
    c.rect = {getI32(bytes, ocfg::Left), getI32(bytes, ocfg::Right), getI32(bytes, ocfg::Top),
              getI32(bytes, ocfg::Bottom)};
    c.monitors = getI32(bytes, ocfg::Monitors);
    // A path without its terminator is damage, not a path: drop it.
    c.emmcDataFolder = textField(bytes, ocfg::EmmcFolder, kPathTextSize).value_or("");
    c.nandFilePath = textField(bytes, ocfg::NandPath, kPathTextSize).value_or("");
    c.bufferFilePath = textField(bytes, ocfg::BufferPath, kPathTextSize).value_or("");
    uint8_t beep = bytes[ocfg::Beep];
    c.beep = beep != 0;  // 1 = on; any other non-zero byte is taken as on too
    return c;
}

WindowRect placementRect(const OtherConfig& c, int currentMonitors) {
    constexpr int64_t kMin = 100;
    constexpr int64_t kMax = 1 << 15;  // no desktop is wider; larger means damage
    const WindowRect& r = c.rect;
    // Width and height are computed in 64 bits, so extreme saved edges such as a left near
    // INT32_MIN cannot overflow the subtraction.
    int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
    // For example, a 1200x900 rectangle saved with 2 monitors passes the 100..32768 size limits
    // but is used only when 2 monitors are present now.
    bool usable = c.monitors == currentMonitors && w >= kMin && h >= kMin && w <= kMax && h <= kMax &&
                  std::abs(int64_t(r.left)) <= kMax && std::abs(int64_t(r.top)) <= kMax;
    // An unusable rectangle is replaced by the default WindowRect, not clamped.
    return usable ? r : WindowRect{};
}

// ---- config.dat ---------------------------------------------------------

namespace rcl {
// The count is a 16-bit value at 0 and bytes 2..3 stay zero. Then come 11 chips and 11 makers of 4
// bytes each (4+44=48, 48+44=92), then the selected maker and chip.
constexpr size_t Count = 0, Zero = 2, Chips = 4, Makers = 48, SelMaker = 92, SelChip = 96;
}
namespace css {
// The search state is a category byte, an 80-byte text from offset 1, and four int32 fields from
// 104 up to 120.
constexpr size_t Category = 0, Text = 1, TextSize = 80, MakerPos = 104, ChipPos = 108, Maker = 112, Chip = 116;
}
namespace cfg {
constexpr size_t Recent = 0, Serial = 100, Search = 612;
}

std::vector<ChipPair> RecentChipList::entries() const {
    std::vector<ChipPair> r;
    // The count is capped at ten again here, in case the field was set higher.
    for (int i = 0; i < std::min<int>(count, kRecentMax); ++i) r.push_back(entry(i));
    return r;
}

// All 11 slots shift right by one, so slot 10's old content drops out. Then the first earlier
// entry equal to p is removed by shifting the rest left. For example, with A,B,C (count 3),
// pushing B gives B,A,B,C with count 4, and the repeat at slot 2 closes up to B,A,C with count 3.
void RecentChipList::push(ChipPair p) {
    const int oldCount = std::min<int>(count, kRecentMax);
    const bool wasFull = oldCount >= kRecentMax;
    count = uint16_t(std::min(oldCount + 1, kRecentMax));
    for (int i = kRecentSlots - 1; i > 0; --i) {
        chips[size_t(i)] = chips[size_t(i - 1)];
        makers[size_t(i)] = makers[size_t(i - 1)];
    }
    chips[0] = p.chip;
    makers[0] = p.maker;
    // The old entries now sit at 1..oldCount. Only those are searched: the
    // slots behind them hold leftovers (zeros in a fresh file) that must not
    // be mistaken for a repeat of the new chip.
    const int last = std::min(oldCount, kRecentMax - 1);
    for (int i = 1; i <= last; ++i) {
        if (entry(i) != p) continue;
        for (int j = i; j < kRecentSlots - 1; ++j) {
            chips[size_t(j)] = chips[size_t(j + 1)];
            makers[size_t(j)] = makers[size_t(j + 1)];
        }
        // On a full list the count stays 10. The right shift moved the tenth old entry into the
        // spill slot, and the left shift brings it back to slot 9.
        if (!wasFull) --count;
        break;
    }
}

std::array<uint8_t, kRecentListSize> encodeRecentList(const RecentChipList& r) {
    std::array<uint8_t, kRecentListSize> b{};
    le::put16(b, rcl::Count, r.count);
    for (size_t i = 0; i < kRecentSlots; ++i) {
        putI32(b, rcl::Chips + 4 * i, r.chips[i]);
        putI32(b, rcl::Makers + 4 * i, r.makers[i]);
    }
    putI32(b, rcl::SelMaker, r.selectedMaker);
    putI32(b, rcl::SelChip, r.selectedChip);
    return b;
}

std::optional<RecentChipList> decodeRecentList(std::span<const uint8_t> b) {
    if (b.size() != kRecentListSize) return std::nullopt;
    RecentChipList r;
    r.count = le::get16(b, rcl::Count);
    // A count above ten rejects the whole block, so decodeConfig falls back to an empty list.
    if (r.count > kRecentMax) return std::nullopt;
    for (size_t i = 0; i < kRecentSlots; ++i) {
        r.chips[i] = getI32(b, rcl::Chips + 4 * i);
        r.makers[i] = getI32(b, rcl::Makers + 4 * i);
    }
    // Only the first count entries are checked for negative indices, and the slots behind them may
    // hold anything.
    for (int i = 0; i < r.count; ++i)
        if (r.entry(i).maker < 0 || r.entry(i).chip < 0) return std::nullopt;
    r.selectedMaker = getI32(b, rcl::SelMaker);
    r.selectedChip = getI32(b, rcl::SelChip);
    // The selection is reset as a pair when either half of it is negative.
    if (r.selectedMaker < 0 || r.selectedChip < 0) r.selectedMaker = r.selectedChip = 0;
    return r;
}

std::array<uint8_t, kSearchStateSize> encodeSearchState(const ChipSearchState& s) {
    std::array<uint8_t, kSearchStateSize> b{};
    b[css::Category] = s.category;
    putText(b, css::Text, css::TextSize, s.text);
    putI32(b, css::MakerPos, s.makerPosition);
    putI32(b, css::ChipPos, s.chipPosition);
    putI32(b, css::Maker, s.makerIndex);
    putI32(b, css::Chip, s.chipIndex);
    return b;
}

std::optional<ChipSearchState> decodeSearchState(std::span<const uint8_t> b) {
    if (b.size() != kSearchStateSize) return std::nullopt;
    ChipSearchState s;
    s.category = b[css::Category];
    auto text = textField(b, css::Text, css::TextSize);
    // A category of 9 or more, or a text with no NUL in its 80 bytes, rejects the block.
    if (s.category >= kCategoryCount || !text) return std::nullopt;
    s.text = *text;
    s.makerPosition = getI32(b, css::MakerPos);
    s.chipPosition = getI32(b, css::ChipPos);
    s.makerIndex = getI32(b, css::Maker);
    s.chipIndex = getI32(b, css::Chip);
    // Positions only steer the dialog's first selection; negative ones start it at the top.
    if (s.makerPosition < 0) s.makerPosition = 0;
    if (s.chipPosition < 0) s.chipPosition = 0;
    // The indices are reset together, as the recent list's selection is.
    if (s.makerIndex < 0 || s.chipIndex < 0) s.makerIndex = s.chipIndex = 0;
    return s;
}

std::array<uint8_t, kConfigSize> encodeConfig(const ConfigFile& c) {
    std::array<uint8_t, kConfigSize> b{};
    auto recent = encodeRecentList(c.recent);
    auto search = encodeSearchState(c.search);
    std::copy(recent.begin(), recent.end(), b.begin() + cfg::Recent);
    std::copy(c.serial.begin(), c.serial.end(), b.begin() + cfg::Serial);
    std::copy(search.begin(), search.end(), b.begin() + cfg::Search);
    return b;
}

ConfigFile decodeConfig(std::span<const uint8_t> bytes) {
    ConfigFile c;
    if (bytes.size() != kConfigSize) return c;
    // Each block falls back on its own, so a damaged search state still keeps a good recent list.
    c.recent = decodeRecentList(bytes.subspan(cfg::Recent, kRecentListSize)).value_or(RecentChipList{});
    std::copy_n(bytes.begin() + cfg::Serial, kSerialBlockSize, c.serial.begin());
    c.search = decodeSearchState(bytes.subspan(cfg::Search, kSearchStateSize)).value_or(ChipSearchState{});
    return c;
}

// ---- files --------------------------------------------------------------

std::optional<std::vector<uint8_t>> readSmallFile(const fs::path& file, size_t limit) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // Reading one byte past the limit is what detects an oversize file. For example, a 5-byte
    // language.dat gives got=5, which is over 4, and is refused, whereas a 4-byte read alone would
    // accept its start.
    std::vector<uint8_t> data(limit + 1);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    // gcount still counts the bytes read when the stream hits end of file early, so a short file
    // returns exactly its bytes.
    size_t got = size_t(in.gcount());
    if (got > limit) return std::nullopt;
    data.resize(got);
    return data;
}

std::string writeFileAtomic(const fs::path& file, std::span<const uint8_t> bytes, bool* keptReadOnly) {
    // The replacement is asked to detect a read-only target only when the caller passes
    // keptReadOnly.
    FileReplacement out(file, keptReadOnly != nullptr);
    if (keptReadOnly) *keptReadOnly = out.readOnly();
    // A read-only target returns success without writing anything.
    if (out.readOnly()) return {};
    out.write(bytes.data(), bytes.size());
    return out.commit(true);
}

}  // namespace brenvo::app
