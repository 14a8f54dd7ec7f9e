#pragma once
// The memory buffers of the selected chip: code, data, configuration and user
// row, with a two-bit mark per byte, the buffer tabs and the checksum.
//
// Storage. The code, data and user-row buffers are shared mappings of their
// mirror files in the Temp folder it is given (Flash.tmp, Eedata.tmp, Enc.tmp):
// the file *is* the buffer, so a chip of hundreds of MiB is held once, and a
// mirror can never fall behind its buffer. Each file is exactly the valid
// length of its buffer; the 64 KiB beyond it are scratch memory. NAND and
// eMMC chips (protocols 45 and 49) keep their images in files of their own;
// for them these buffers are small working areas in plain memory and no
// mirror file is touched.
//
// Threads. Everything here is called on the user-interface thread. A chip
// operation's worker reads (a Read worker also writes) the spans it got
// before it started; while it runs the operation dialog keeps every other
// writer away and no chip can be selected, so the spans stay valid and no
// lock is needed. A worker that writes code or data calls
// recomputeChecksum() on the user-interface thread afterwards (message 8027).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "buffers/fill.h"
#include "buffers/mapped_region.h"
#include "buffers/messages.h"
#include "catalog/chip_record.h"

namespace brenvo::buffers {

enum class BufferKind : uint8_t {
    Code = 0,
    Data = 1,
    Config = 2,
    UserRow = 3,
    Options = 6,     // the eMMC operation options page, not a buffer
    DeviceInfo = 7,  // the "Device.Info" page, not a buffer
};

// Room past the valid length of the code and data buffers, for transfers
// that run over the end of an area by less than a packet.
inline constexpr size_t kSlack = 65536;
inline constexpr size_t kConfigSize = 256;
inline constexpr size_t kUserRowSize = 65536;  // at least; a bigger third area gets a bigger buffer
inline constexpr int kMirrorSlots = 4;         // slot 0 is the buffers, 1..3 per-programmer copies

// The two mark bits of a buffer byte.
namespace mark {
inline constexpr uint8_t Changed = 1;      // edited in the hex view, shown in red
inline constexpr uint8_t Highlighted = 2;  // framed in the hex view
}  // namespace mark

struct BufferTab {
    BufferKind kind;
    std::string zh;
    std::string en;
    const std::string& caption(int language) const { return language == 0 ? zh : en; }
};

// A fill or swap as the "Fill block" dialog asks for it. Addresses are those
// the dialog shows for the region: word addresses in the word view of the
// code buffer, byte addresses otherwise. `end` is inclusive.
struct FillRequest {
    BufferKind region = BufferKind::Code;
    uint32_t start = 0;
    uint32_t end = 0;
    int mode = int(FillMode::OneByte);  // a FillMode
    uint32_t value = 0xFF;
    std::optional<uint32_t> seed;  // Random: empty = the millisecond tick count
};
struct SwapRequest {
    BufferKind region = BufferKind::Code;
    uint32_t start = 0;
    uint32_t end = 0;
    SwapWidth width = SwapWidth::Bits16;
};

// The blank image of a code area: 0xFF (0x01 for fuse maps), then the unused
// upper bits of 14-bit (variant 0x83) and 12-bit (0x84) words cleared, or the
// fourth byte of each 32-bit group zeroed (0x93).
void blankCodeImage(std::span<uint8_t> code, const catalog::ChipRecord& chip);

// Which chunks of an area still stand for its blank image (see BufferSet).
struct BlankRecord {
    size_t end = 0;           // the bytes the record covers
    std::vector<bool> chunks; // one flag per BufferSet::kBlankChunk of [0, end)
    size_t left = 0;          // flags still set
    void setAll(size_t bytes);
};

// A second copy of one area that a load fills while the area stays as it was
// (BufferSet::stageArea). For areas with a mirror file it is a second mirror
// file that BufferSet::commitStage swaps in whole: nothing is copied, and a
// stage that is dropped instead removes its file and changes nothing.
class AreaStage {
public:
    AreaStage() = default;
    ~AreaStage();
    AreaStage(AreaStage&& other) noexcept { *this = std::move(other); }
    AreaStage& operator=(AreaStage&& other) noexcept;
    AreaStage(const AreaStage&) = delete;
    AreaStage& operator=(const AreaStage&) = delete;

    BufferKind kind() const { return kind_; }
    size_t size() const { return size_; }
    // [offset, offset + length) of the stage, clipped to it; blank parts get
    // their image first unless the caller overwrites them whole.
    std::span<uint8_t> bytes(size_t offset, size_t length, bool overwrite = false);
    // Bytes [offset, offset + length) of the stage, whole, from the open file
    // `from` at `fromOffset`, copied by the kernel from file to file. False
    // when the stage has no file or the kernel cannot copy between these
    // two: the caller then copies the bytes itself (whatever was written is
    // overwritten again).
    bool copyFromFile(size_t offset, size_t length, int from, uint64_t fromOffset);

private:
    friend class BufferSet;
    void dropFile();
    BufferKind kind_ = BufferKind::Code;
    MappedRegion region_;
    std::filesystem::path file_;  // empty for a stage in plain memory
    BlankRecord blank_;
    size_t size_ = 0;
    std::function<void(std::span<uint8_t>)> blankImage_;
};

// How a stage starts: the area's blank image (0xFF, code masks applied),
// zeros, or a copy of the area.
enum class StageStart { Blank, Zero, Copy };

class BufferSet {
public:
    // Puts the family defaults into the configuration buffer (the
    // configuration routines provide it) and says whether the family has
    // any; without them the buffer is zeroed.
    using ConfigReset = std::function<bool(std::span<uint8_t, kConfigSize>)>;

    // The mirror files live in `tempFolder` (the user folder's Temp).
    explicit BufferSet(std::filesystem::path tempFolder);
    ~BufferSet();
    BufferSet(const BufferSet&) = delete;
    BufferSet& operator=(const BufferSet&) = delete;

    // --- Chip selection ---------------------------------------------------
    // Sizes the buffers for `chip` (already adjusted for selection), builds
    // the tabs and mirror paths, and clears everything. When the memory or
    // the disk space is missing, nothing changes: the previous chip's
    // buffers stay as they were and the error says why.
    [[nodiscard]] Failure allocateForChip(const catalog::ChipRecord& chip);
    const catalog::ChipRecord& chip() const { return chip_; }
    // NAND and eMMC/SD: images live in their own files, nothing is mirrored
    // or summed.
    bool keepsOwnFiles() const;
    void setConfigReset(ConfigReset reset) { configReset_ = std::move(reset); }
    // Whether the configuration buffer holds values someone chose: family
    // defaults, bytes edited, loaded from a file or read from a chip. After a
    // reset without family defaults it holds only zeros nobody set, which
    // must never be programmed as lock bits.
    bool configValuesSet() const { return configValuesSet_; }
    void noteConfigValuesSet() { configValuesSet_ = true; }

    // --- Lease ----------------------------------------------------------------
    // While a chip operation runs its worker holds spans into the buffers:
    // the buffers are leased to it, and fills, swaps, loads, clears, edits
    // and chip changes are refused (clears do nothing) until the lease ends. Leasing and asking happen on the user-interface thread.
    void lease() { leased_ = true; }
    void release() { leased_ = false; }
    bool leased() const { return leased_; }
    // The worker writes bytes and marks under this lock while it holds the
    // lease; whoever reads them meanwhile (the hex view drawing) holds it
    // too.
    std::mutex& writeLock() const { return *writeLock_; }

    // --- Storage ------------------------------------------------------------
    // The whole allocation of a buffer (the configuration buffer's 256 bytes);
    // empty for the pages that are not buffers.
    std::span<uint8_t> buffer(BufferKind kind);
    std::span<const uint8_t> buffer(BufferKind kind) const;
    // The part that belongs to the chip: code size, data size, user-row size.
    std::span<uint8_t> area(BufferKind kind);
    std::span<const uint8_t> area(BufferKind kind) const;
    size_t validLength(BufferKind kind) const;
    // A piece of an area, clipped to it, for callers that need only that
    // piece: the rest of a blank area stays unwritten. `overwrite`: the
    // caller writes every byte of the piece before anyone reads it, so blank
    // parts it covers whole are not given their blank image first.
    std::span<const uint8_t> bytesAt(BufferKind kind, size_t offset, size_t length) const;
    std::span<uint8_t> writableAt(BufferKind kind, size_t offset, size_t length, bool overwrite = false);
    // The whole area, for a view that indexes it by offset but reads only
    // [offset, offset + length): only that piece is sure to hold its bytes.
    std::span<const uint8_t> areaShowing(BufferKind kind, size_t offset, size_t length) const;
    // Whether nothing of the area was written, read or loaded since it was
    // last cleared.
    bool untouched(BufferKind kind) const;

    // --- Staging ---------------------------------------------------------------
    // A stage of the valid part of a code, data or user-row area. Failing
    // (no disk space, no memory) changes nothing.
    std::variant<AreaStage, BufferError> stageArea(BufferKind kind, StageStart start);
    // Makes the stage the area's valid part (the bytes past it are kept) and
    // names its file as the area's mirror. The buffer always takes the new
    // content; a mirror that could not be renamed is reported.
    [[nodiscard]] Failure commitStage(AreaStage&& stage);

    // The bytes past an area's valid part (transfer room, a larger user row).
    std::span<uint8_t> pastValid(BufferKind kind);

    // --- Marks --------------------------------------------------------------
    // Byte i owns bits 2*(i%4) (changed) and 2*(i%4)+1 (highlighted) of mark
    // byte i/4. Empty for the configuration buffer and non-buffers.
    std::span<uint8_t> marks(BufferKind kind);
    uint8_t markOf(BufferKind kind, size_t offset) const;
    void setMark(BufferKind kind, size_t offset, uint8_t bits);
    void clearMarks(BufferKind kind);
    // Drops every highlight of a buffer and keeps its changed bits.
    void clearHighlights(BufferKind kind);

    // --- View state ---------------------------------------------------------
    BufferKind currentKind() const { return currentKind_; }
    // Switches the view to a buffer or page; a buffer loses its highlights.
    void showKind(BufferKind kind);
    bool wordView() const { return wordView_; }
    void setWordView(bool on) { wordView_ = on; }
    // The 8 Bits / 16 Bits choice is offered for device classes 1 and 4.
    bool wordViewSelectable() const;
    const std::vector<BufferTab>& tabs() const { return tabs_; }
    void buildTabs();

    // --- Clearing, fill and swap ---------------------------------------------
    // The caller checks the project-protection gate first, as for every
    // buffer-changing command.
    void clearCurrent();
    void clearAll();
    // Whether the fill dialog offers a region, and the last address it opens
    // with (in words for the word view of the code buffer).
    bool offersRegion(BufferKind region) const;
    uint32_t lastAddress(BufferKind region) const;
    [[nodiscard]] Failure fill(const FillRequest& request);
    [[nodiscard]] Failure swap(const SwapRequest& request);

    // Editing one byte in the hex view: stores it, marks it changed and moves
    // the checksum by the difference when the byte is summed. Refused while
    // the buffers are leased; an offset outside the area changes nothing.
    [[nodiscard]] Failure editByte(BufferKind kind, size_t offset, uint8_t value);

    // --- Mirror files ---------------------------------------------------------
    // Temp/Flash.tmp, Temp/Flash1.tmp ... Temp/Enc3.tmp in the user folder;
    // empty for kinds without a mirror.
    std::filesystem::path mirrorPath(BufferKind kind, int slot = 0) const;
    // Callers announce a change to a buffer here. The mirror is the buffer's
    // own storage, so nothing needs writing; the range is still checked so a
    // caller's overrun shows up as an error rather than passing silently.
    [[nodiscard]] Failure mirror(BufferKind kind) const;
    [[nodiscard]] Failure mirrorRange(BufferKind kind, size_t offset, size_t length) const;

    // --- Checksum -------------------------------------------------------------
    uint32_t checksum() const { return checksum_; }
    // sum32 of the code area and the data area; 0 for NAND and eMMC chips.
    uint32_t recomputeChecksum();
    // "0x00FF 0000", or "Not Used" for NAND and eMMC chips.
    std::string checksumText(int language) const;

    // Granularity of the blank record; a multiple of every blank pattern.
    static constexpr size_t kBlankChunk = size_t(256) << 10;

private:
    // A selected or cleared area is only recorded as blank, chunk by chunk;
    // a chunk gets its blank image the first time its bytes are handed out
    // (area(), buffer(), bytesAt(), writableAt()). Until then its part of the
    // mirror file holds zeros (or what was there before), costs no memory,
    // and the checksum counts it as blank. So selecting a chip of any size,
    // and starting the program with one, takes no time per byte.
    struct Area {
        MappedRegion bytes;
        MappedRegion marks;
        size_t valid = 0;
        BlankRecord blank;
    };
    static constexpr size_t kAreaCount = 3;  // code, data, user row
    static std::optional<size_t> areaIndex(BufferKind kind);
    Area* areaOf(BufferKind kind);
    const Area* areaOf(BufferKind kind) const;

    void resetConfig();
    void clearArea(BufferKind kind);
    // Gives the blank chunks that meet [offset, offset + length) their blank
    // image, except those the caller overwrites whole.
    void materialize(BufferKind kind, size_t offset, size_t length, bool overwrite = false);
    void writeBlank(BufferKind kind, std::span<uint8_t> chunk) const;
    // sum32 of [0, n) of an area, blank chunks counted by their pattern.
    uint32_t areaSum(BufferKind kind, uint32_t sum) const;
    uint32_t blankSum(BufferKind kind, size_t n) const;
    Failure checkRange(BufferKind region, uint32_t start, uint32_t end, size_t& from, size_t& to) const;
    void afterChange(BufferKind region);

    catalog::ChipRecord chip_;
    std::array<Area, kAreaCount> areas_;
    std::array<uint8_t, kConfigSize> config_{};
    ConfigReset configReset_;
    std::filesystem::path tempFolder_;
    std::vector<BufferTab> tabs_;
    BufferKind currentKind_ = BufferKind::Code;
    bool wordView_ = false;
    uint32_t checksum_ = 0;
    bool configValuesSet_ = false;
    bool leased_ = false;
    std::unique_ptr<std::mutex> writeLock_ = std::make_unique<std::mutex>();
};

}  // namespace brenvo::buffers
