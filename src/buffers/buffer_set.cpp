#include "buffers/buffer_set.h"
#include "catalog/chip_traits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "buffers/area_names.h"
#include "buffers/checksum.h"
#include "common/paths.h"

namespace brenvo::buffers {

namespace fs = std::filesystem;
using catalog::BufferOrganisation;
using catalog::ChipRecord;

namespace {

// Mirror file stems of the code, data and user-row buffers, in area order.
constexpr const char* kMirrorStems[] = {"Flash", "Eedata", "Enc"};
constexpr BufferKind kAreaKinds[] = {BufferKind::Code, BufferKind::Data, BufferKind::UserRow};

// Blank-image rules by variant: which bytes of each group get which value
// after the plain fill.


bool ownFiles(const ChipRecord& chip) { return catalog::traitsOf(chip).ownImageFiles; }

template <class Region>
Region takeOr(std::variant<MappedRegion, BufferError>&& made, Failure& failure) {
    if (auto* e = std::get_if<BufferError>(&made)) {
        failure = std::move(*e);
        return {};
    }
    return std::move(std::get<MappedRegion>(made));
}

uint32_t tickCount() {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void blankCodeImage(std::span<uint8_t> code, const ChipRecord& chip) {
    const uint8_t fill = chip.bufferOrganisation() == BufferOrganisation::FuseMap ? 0x01 : 0xFF;
    std::memset(code.data(), fill, code.size());
    // The unused upper bits of 14- and 12-bit words, the top byte of 24-bit words in 32-bit groups.
    const auto traits = catalog::traitsOf(chip);
    if (traits.codeHighByteMask != 0xFF)
        for (size_t i = 1; i < code.size(); i += 2) code[i] = traits.codeHighByteMask;
    else if (traits.code24In32)
        for (size_t i = 3; i < code.size(); i += 4) code[i] = 0x00;
}

BufferSet::BufferSet(fs::path tempFolder) : tempFolder_(std::move(tempFolder)) {}
BufferSet::~BufferSet() = default;

bool BufferSet::keepsOwnFiles() const { return ownFiles(chip_); }

std::optional<size_t> BufferSet::areaIndex(BufferKind kind) {
    switch (kind) {
    case BufferKind::Code: return 0;
    case BufferKind::Data: return 1;
    case BufferKind::UserRow: return 2;
    default: return std::nullopt;
    }
}

BufferSet::Area* BufferSet::areaOf(BufferKind kind) {
    auto i = areaIndex(kind);
    return i ? &areas_[*i] : nullptr;
}

const BufferSet::Area* BufferSet::areaOf(BufferKind kind) const {
    auto i = areaIndex(kind);
    return i ? &areas_[*i] : nullptr;
}

Failure BufferSet::allocateForChip(const ChipRecord& chip) {
    if (leased_) return BufferError{msg::BuffersInUse, {}};
    const bool own = ownFiles(chip);
    // The user row was a fixed 64 KiB whatever the chip said; a larger third
    // area now gets a buffer of its size instead of running past the end.
    // NAND and eMMC only keep a small working copy (a unique ID, a key), so
    // theirs stays at 64 KiB and the valid length is bounded by it.
    const size_t userValid = own ? std::min<size_t>(chip.thirdSize, kUserRowSize) : chip.thirdSize;
    const std::array<size_t, kAreaCount> valid = {chip.codeSize, chip.dataSize, userValid};
    const std::array<size_t, kAreaCount> allocated = {size_t(chip.codeSize) + kSlack,
                                                      size_t(chip.dataSize) + kSlack,
                                                      std::max(kUserRowSize, userValid)};

    fs::path temp;
    if (!own) {
        temp = tempFolder_;
        std::error_code ec;
        fs::create_directories(temp, ec);
        if (ec) return BufferError{msg::CreateTempFile, temp.string() + ": " + ec.message()};
    }

    // Build the new buffers beside the old ones; the old stay untouched until
    // every new one exists. New files get a staging name and replace the old
    // mirrors only then; the old mappings live on until they are dropped.
    std::array<Area, kAreaCount> fresh;
    std::array<fs::path, kAreaCount> staged;
    auto dropStaged = [&] {
        std::error_code ignored;
        for (const fs::path& p : staged)
            if (!p.empty()) fs::remove(p, ignored);
    };
    Failure failure;
    for (size_t k = 0; k < kAreaCount && !failure; ++k) {
        if (own) {
            fresh[k].bytes = takeOr<MappedRegion>(MappedRegion::anonymous(allocated[k]), failure);
        } else {
            // A staging name of this process's own: another process selecting
            // a chip in the same folder never truncates what this one maps.
            fresh[k].bytes = takeOr<MappedRegion>(
                MappedRegion::backedBy(temp / (std::string(".") + kMirrorStems[k] + ".tmp"), valid[k], allocated[k],
                                       staged[k]),
                failure);
        }
        if (!failure)
            fresh[k].marks = takeOr<MappedRegion>(MappedRegion::anonymous((allocated[k] + 3) / 4), failure);
        fresh[k].valid = valid[k];
    }
    if (failure) {
        dropStaged();
        return failure;
    }
    if (!own) {
        for (size_t k = 0; k < kAreaCount; ++k) {
            std::error_code ec;
            const fs::path target = temp / (std::string(kMirrorStems[k]) + ".tmp");
            fs::rename(staged[k], target, ec);
            if (ec) {
                dropStaged();
                return BufferError{msg::CreateTempFile, target.string() + ": " + ec.message()};
            }
            staged[k].clear();
        }
    }

    areas_ = std::move(fresh);
    chip_ = chip;
    wordView_ = chip.bufferOrganisation() == BufferOrganisation::Words16;
    currentKind_ = BufferKind::Code;
    buildTabs();
    clearAll();
    return std::nullopt;
}

// --- Storage ----------------------------------------------------------------

std::span<uint8_t> BufferSet::buffer(BufferKind kind) {
    if (kind == BufferKind::Config) return config_;
    Area* a = areaOf(kind);
    if (!a) return {};
    materialize(kind, 0, SIZE_MAX);
    return a->bytes.bytes();
}

std::span<const uint8_t> BufferSet::buffer(BufferKind kind) const {
    return const_cast<BufferSet*>(this)->buffer(kind);
}

std::span<uint8_t> BufferSet::area(BufferKind kind) {
    std::span<uint8_t> whole = buffer(kind);
    return whole.first(std::min(validLength(kind), whole.size()));
}

std::span<const uint8_t> BufferSet::area(BufferKind kind) const {
    return const_cast<BufferSet*>(this)->area(kind);
}

size_t BufferSet::validLength(BufferKind kind) const {
    if (kind == BufferKind::Config) return kConfigSize;
    const Area* a = areaOf(kind);
    return a ? std::min(a->valid, a->bytes.bytes().size()) : 0;
}

std::span<const uint8_t> BufferSet::bytesAt(BufferKind kind, size_t offset, size_t length) const {
    return const_cast<BufferSet*>(this)->writableAt(kind, offset, length, false);
}

std::span<uint8_t> BufferSet::writableAt(BufferKind kind, size_t offset, size_t length, bool overwrite) {
    if (kind == BufferKind::Config) {
        offset = std::min(offset, kConfigSize);
        return std::span<uint8_t>(config_).subspan(offset, std::min(length, kConfigSize - offset));
    }
    Area* a = areaOf(kind);
    if (!a) return {};
    const size_t valid = validLength(kind);
    offset = std::min(offset, valid);
    length = std::min(length, valid - offset);
    materialize(kind, offset, length, overwrite);
    return a->bytes.bytes().subspan(offset, length);
}

std::span<const uint8_t> BufferSet::areaShowing(BufferKind kind, size_t offset, size_t length) const {
    if (kind == BufferKind::Config) return config_;
    const Area* a = areaOf(kind);
    if (!a) return {};
    (void)bytesAt(kind, offset, length);
    return a->bytes.bytes().first(validLength(kind));
}

bool BufferSet::untouched(BufferKind kind) const {
    const Area* a = areaOf(kind);
    return a && a->blank.left == a->blank.chunks.size() && a->blank.end >= validLength(kind);
}

void BlankRecord::setAll(size_t bytes) {
    end = bytes;
    chunks.assign((bytes + BufferSet::kBlankChunk - 1) / BufferSet::kBlankChunk, true);
    left = chunks.size();
}

namespace {
// Gives the blank chunks of `record` that meet [offset, offset + length)
// their image, except those the caller overwrites whole.
void materializeIn(BlankRecord& record, std::span<uint8_t> bytes, size_t offset, size_t length, bool overwrite,
                   const std::function<void(std::span<uint8_t>)>& image) {
    if (record.left == 0 || offset >= record.end) return;
    const size_t end = length > record.end - offset ? record.end : offset + length;
    constexpr size_t C = BufferSet::kBlankChunk;
    for (size_t c = offset / C; c * C < end; ++c) {
        if (!record.chunks[c]) continue;
        const size_t from = c * C, to = std::min(from + C, record.end);
        record.chunks[c] = false;
        --record.left;
        if (!(overwrite && from >= offset && to <= end)) image(bytes.subspan(from, to - from));
        if (record.left == 0) break;
    }
}
}  // namespace

void BufferSet::writeBlank(BufferKind kind, std::span<uint8_t> chunk) const {
    if (kind == BufferKind::Code) blankCodeImage(chunk, chip_);  // chunks start on a group boundary
    else std::memset(chunk.data(), 0xFF, chunk.size());
}

void BufferSet::materialize(BufferKind kind, size_t offset, size_t length, bool overwrite) {
    Area* a = areaOf(kind);
    if (!a) return;
    materializeIn(a->blank, a->bytes.bytes(), offset, length, overwrite,
                  [&](std::span<uint8_t> chunk) { writeBlank(kind, chunk); });
}

// --- Staging ------------------------------------------------------------------

AreaStage::~AreaStage() { dropFile(); }

AreaStage& AreaStage::operator=(AreaStage&& other) noexcept {
    if (this != &other) {
        dropFile();
        kind_ = other.kind_;
        region_ = std::move(other.region_);
        file_ = std::move(other.file_);
        other.file_.clear();
        blank_ = std::move(other.blank_);
        size_ = other.size_;
        blankImage_ = std::move(other.blankImage_);
    }
    return *this;
}

void AreaStage::dropFile() {
    region_ = MappedRegion();
    if (!file_.empty()) {
        std::error_code ignored;
        fs::remove(file_, ignored);
        file_.clear();
    }
}

std::span<uint8_t> AreaStage::bytes(size_t offset, size_t length, bool overwrite) {
    offset = std::min(offset, size_);
    length = std::min(length, size_ - offset);
    std::span<uint8_t> all = region_.bytes().first(size_);
    materializeIn(blank_, all, offset, length, overwrite, blankImage_);
    return all.subspan(offset, length);
}

bool AreaStage::copyFromFile(size_t offset, size_t length, int from, uint64_t fromOffset) {
    if (file_.empty() || from < 0 || offset > size_ || length > size_ - offset) return false;
    const int to = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
    if (to < 0) return false;
    // Blank pieces the copy covers only in part get their image first; the
    // rest are written whole by the copy.
    (void)bytes(offset, length, true);
    auto in = off64_t(fromOffset), out = off64_t(offset);
    size_t left = length;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, left, 0);
        if (n <= 0) break;
        left -= size_t(n);
    }
    ::close(to);
    return left == 0;
}

std::variant<AreaStage, BufferError> BufferSet::stageArea(BufferKind kind, StageStart start) {
    Area* a = areaOf(kind);
    if (!a) return BufferError{msg::ErrorRegion, {}};
    AreaStage st;
    st.kind_ = kind;
    st.size_ = validLength(kind);
    Failure failure;
    if (keepsOwnFiles()) {
        st.region_ = takeOr<MappedRegion>(MappedRegion::anonymous(st.size_), failure);
    } else {
        std::error_code ec;
        fs::create_directories(tempFolder_, ec);
        st.region_ = takeOr<MappedRegion>(
            MappedRegion::backedBy(tempFolder_ / (std::string(".") + kMirrorStems[*areaIndex(kind)] + ".tmp"), st.size_,
                                   st.size_, st.file_),
            failure);
    }
    if (failure) {
        st.dropFile();
        return std::move(*failure);
    }
    // The stage's blank image is 0xFF with the code masks: what a load that
    // clears with 0xFF leaves where the file has nothing.
    if (kind == BufferKind::Code && chip_.bufferOrganisation() != BufferOrganisation::FuseMap)
        st.blankImage_ = [this](std::span<uint8_t> chunk) { writeBlank(BufferKind::Code, chunk); };
    else
        st.blankImage_ = [](std::span<uint8_t> chunk) { std::memset(chunk.data(), 0xFF, chunk.size()); };
    std::span<uint8_t> bytes = st.region_.bytes().first(st.size_);
    switch (start) {
    case StageStart::Blank: st.blank_.setAll(st.size_); break;
    case StageStart::Zero: break;  // a new file and fresh memory read as zeros
    case StageStart::Copy:
        // Blank chunks stay blank in the stage; the rest is copied.
        if (a->blank.left == 0) {
            std::memcpy(bytes.data(), a->bytes.bytes().data(), st.size_);
            break;
        }
        st.blank_.setAll(st.size_);
        for (size_t c = 0; c < st.blank_.chunks.size(); ++c) {
            const size_t from = c * kBlankChunk, n = std::min(kBlankChunk, st.size_ - from);
            if (from < a->blank.end && a->blank.chunks[c] && (from + n <= a->blank.end)) continue;
            st.blank_.chunks[c] = false;
            --st.blank_.left;
            std::memcpy(bytes.data() + from, bytesAt(kind, from, n).data(), n);
        }
        break;
    }
    // A stage of the code area with the blank record of a fuse map cannot
    // stand for the area's own blank image: it is written out at once.
    if (start == StageStart::Blank && kind == BufferKind::Code &&
        chip_.bufferOrganisation() == BufferOrganisation::FuseMap)
        (void)st.bytes(0, st.size_);
    return st;
}

std::span<uint8_t> BufferSet::pastValid(BufferKind kind) {
    Area* a = areaOf(kind);
    if (!a) return {};
    const size_t valid = validLength(kind);
    materialize(kind, valid, SIZE_MAX);
    return a->bytes.bytes().subspan(valid);
}

Failure BufferSet::commitStage(AreaStage&& stage) {
    if (leased_) return BufferError{msg::BuffersInUse, {}};
    Area* a = areaOf(stage.kind_);
    if (!a || stage.size_ != validLength(stage.kind_)) return BufferError{msg::ErrorRegion, {}};
    // The bytes past the valid part stay the area's own: give them their
    // blank image now, the record from here on covers the valid part only.
    materialize(stage.kind_, stage.size_, SIZE_MAX);
    Failure failure;
    if (!stage.file_.empty() && a->bytes.takeFileOf(stage.region_)) {
        std::error_code ec;
        const fs::path target = mirrorPath(stage.kind_);
        fs::rename(stage.file_, target, ec);
        if (ec) failure = BufferError{msg::CreateTempFile, target.string() + ": " + ec.message()};
        else stage.file_.clear();
        a->blank = std::move(stage.blank_);
    } else {
        // In plain memory (or where the system would not move the mapping): copy.
        std::memcpy(a->bytes.bytes().data(), stage.bytes(0, stage.size_).data(), stage.size_);
        a->blank = BlankRecord{};
    }
    stage.dropFile();
    return failure;
}

uint32_t BufferSet::blankSum(BufferKind kind, size_t n) const {
    if (kind != BufferKind::Code) return uint32_t(0xFFull * n);
    const uint64_t fill = chip_.bufferOrganisation() == BufferOrganisation::FuseMap ? 0x01 : 0xFF;
    const auto traits = catalog::traitsOf(chip_);
    if (traits.codeHighByteMask != 0xFF) return uint32_t((n + 1) / 2 * fill + n / 2 * traits.codeHighByteMask);
    if (traits.code24In32) return uint32_t((n - n / 4) * fill);
    return uint32_t(n * fill);
}

uint32_t BufferSet::areaSum(BufferKind kind, uint32_t sum) const {
    const Area* a = areaOf(kind);
    if (!a) return sum;
    const size_t valid = validLength(kind);
    const std::span<const uint8_t> bytes = a->bytes.bytes().first(valid);
    // Written pieces are summed from the mirror file where there is one, so
    // the pass maps nothing: after a load the bytes sit in the page cache,
    // and summing through the mapping would fault them all in.
    auto sumPiece = [&](size_t from, size_t n) {
        uint32_t s = sum;
        if (!a->bytes.readFile(from, n, [&](std::span<const uint8_t> piece) { s = sum32(piece, s); }))
            s = sum32(bytes.subspan(from, n), sum);
        sum = s;
    };
    if (a->blank.left == 0) {
        sumPiece(0, valid);
        return sum;
    }
    for (size_t from = 0; from < valid; from += kBlankChunk) {
        const size_t n = std::min(kBlankChunk, valid - from);
        const size_t c = from / kBlankChunk;
        if (from < a->blank.end && a->blank.chunks[c]) sum += blankSum(kind, n);
        else sumPiece(from, n);
    }
    return sum;
}

// --- Marks ------------------------------------------------------------------

std::span<uint8_t> BufferSet::marks(BufferKind kind) {
    Area* a = areaOf(kind);
    return a ? a->marks.bytes() : std::span<uint8_t>{};
}

uint8_t BufferSet::markOf(BufferKind kind, size_t offset) const {
    const Area* a = areaOf(kind);
    if (!a || offset / 4 >= a->marks.bytes().size()) return 0;
    return uint8_t((a->marks.bytes()[offset / 4] >> (2 * (offset % 4))) & 3);
}

void BufferSet::setMark(BufferKind kind, size_t offset, uint8_t bits) {
    std::span<uint8_t> m = marks(kind);
    if (offset / 4 < m.size()) m[offset / 4] |= uint8_t((bits & 3) << (2 * (offset % 4)));
}

void BufferSet::clearMarks(BufferKind kind) {
    if (Area* a = areaOf(kind)) MappedRegion::zero(a->marks.bytes());
}

void BufferSet::clearHighlights(BufferKind kind) {
    // Only pages of the mark array that were ever written can hold a
    // highlight; the rest stay untouched.
    MappedRegion::forWrittenPages(marks(kind), [](std::span<uint8_t> piece) {
        constexpr uint8_t kChangedBits = mark::Changed * 0x55;  // the changed bit of each of four bytes
        for (uint8_t& m : piece)
            if (m & ~kChangedBits) m &= kChangedBits;
    });
}

// --- View state -------------------------------------------------------------

void BufferSet::showKind(BufferKind kind) {
    currentKind_ = kind;
    clearHighlights(kind);
}

bool BufferSet::wordViewSelectable() const {
    auto c = chip_.deviceClass();
    return c == catalog::DeviceClass::Memory || c == catalog::DeviceClass::Sram;
}

void BufferSet::buildTabs() {
    const AreaNames& names = areaNames(chip_.protocol);
    const auto traits = catalog::traitsOf(chip_);
    const bool emmc = traits.emmcSd;
    tabs_.clear();
    tabs_.push_back({BufferKind::Code, std::string(names.code), std::string(names.code)});
    if (chip_.dataSize != 0 && !traits.noMemoryAccess)
        tabs_.push_back({BufferKind::Data, std::string(names.data), std::string(names.data)});
    if (chip_.has(catalog::opt::ThirdArea))
        tabs_.push_back({BufferKind::UserRow, emmc ? "验证密钥.KEY" : std::string(names.userRow),
                         std::string(names.userRow)});
    if (emmc) tabs_.push_back({BufferKind::Options, "操作选项", "Options"});
    if (chip_.hasConfigPage())
        tabs_.push_back({BufferKind::Config, std::string(names.configZh), std::string(names.configEn)});
    tabs_.push_back({BufferKind::DeviceInfo, "IC 信息", "Device.Info"});
}

// --- Clearing ---------------------------------------------------------------

void BufferSet::resetConfig() {
    config_.fill(0);
    configValuesSet_ = configReset_ && configReset_(std::span<uint8_t, kConfigSize>(config_));
}

void BufferSet::clearArea(BufferKind kind) {
    Area* a = areaOf(kind);
    if (!a) return;
    const size_t size = a->bytes.bytes().size();
    size_t end = 0;
    switch (kind) {
    case BufferKind::Code: end = a->valid; break;
    // A chip without data memory still has a 64 KiB data buffer, cleared whole.
    case BufferKind::Data: end = a->valid ? a->valid : kSlack; break;
    case BufferKind::UserRow: end = size; break;
    default: break;
    }
    a->blank.setAll(std::min(end, size));
    MappedRegion::zero(a->marks.bytes());
}

void BufferSet::clearCurrent() {
    if (leased_) return;
    if (currentKind_ == BufferKind::Config) {
        resetConfig();
        return;
    }
    clearArea(currentKind_);
    afterChange(currentKind_);
}

void BufferSet::clearAll() {
    if (leased_) return;
    for (BufferKind kind : kAreaKinds) clearArea(kind);
    resetConfig();
    recomputeChecksum();
}

void BufferSet::afterChange(BufferKind region) {
    if (region == BufferKind::Code || region == BufferKind::Data) recomputeChecksum();
}

// --- Fill and swap ----------------------------------------------------------

bool BufferSet::offersRegion(BufferKind region) const {
    switch (region) {
    case BufferKind::Code: return true;
    case BufferKind::Data: return chip_.dataSize != 0;
    case BufferKind::UserRow: return validLength(BufferKind::UserRow) != 0;
    default: return false;
    }
}

uint32_t BufferSet::lastAddress(BufferKind region) const {
    size_t n = validLength(region);
    if (region == BufferKind::Code && wordView_) n /= 2;
    return n == 0 ? 0 : uint32_t(n - 1);
}

// The dialog's checks, made on byte offsets: in the word view the word
// addresses are turned into bytes first, so an end that is a valid word
// address can never reach past the buffer.
Failure BufferSet::checkRange(BufferKind region, uint32_t start, uint32_t end, size_t& from, size_t& to) const {
    if (!areaOf(region)) return BufferError{msg::ErrorRegion, {}};  // the configuration is no fill region
    if (end < start) return BufferError{msg::EndBeforeStart, {}};
    const bool words = region == BufferKind::Code && wordView_;
    from = words ? size_t(start) * 2 : start;
    to = words ? size_t(end) * 2 + 1 : end;
    if (to >= validLength(region)) return BufferError{msg::OutOfAddress, {}};
    return std::nullopt;
}

Failure BufferSet::fill(const FillRequest& request) {
    if (leased_) return BufferError{msg::BuffersInUse, {}};
    size_t from = 0, to = 0;
    if (Failure f = checkRange(request.region, request.start, request.end, from, to)) return f;
    if (request.mode < 0 || request.mode >= kFillModeCount) return BufferError{msg::ErrorMode, {}};

    std::span<uint8_t> range = writableAt(request.region, from, to - from + 1, true);
    fillPattern(range, FillMode(request.mode), request.value, request.seed.value_or(tickCount()));
    if (request.region == BufferKind::Code) {
        if (chip_.bufferOrganisation() == BufferOrganisation::FuseMap) maskAllBytes(range, 0x01);
        const uint8_t mask = catalog::traitsOf(chip_).codeHighByteMask;
        if (mask != 0xFF) maskOddBytes(range, from, mask);
    }
    afterChange(request.region);
    return std::nullopt;
}

Failure BufferSet::swap(const SwapRequest& request) {
    if (leased_) return BufferError{msg::BuffersInUse, {}};
    size_t from = 0, to = 0;
    if (Failure f = checkRange(request.region, request.start, request.end, from, to)) return f;
    if (request.width != SwapWidth::Bits16 && request.width != SwapWidth::Bits32)
        return BufferError{msg::ErrorMode, {}};
    swapBytes(writableAt(request.region, from, to - from + 1), request.width);
    afterChange(request.region);
    return std::nullopt;
}

Failure BufferSet::editByte(BufferKind kind, size_t offset, uint8_t value) {
    if (leased_) return BufferError{msg::BuffersInUse, {}};
    std::span<uint8_t> bytes = writableAt(kind, offset, 1);
    if (bytes.empty()) return std::nullopt;
    const uint8_t old = bytes[0];
    bytes[0] = value;
    if (kind != BufferKind::Config) setMark(kind, offset, mark::Changed);
    if (kind == BufferKind::Config) configValuesSet_ = true;
    // Only the code and data areas are summed; the user row and the
    // configuration never moved the checksum.
    if ((kind == BufferKind::Code || kind == BufferKind::Data) && !keepsOwnFiles())
        checksum_ += uint32_t(value) - uint32_t(old);
    return std::nullopt;
}

// --- Mirror files -----------------------------------------------------------

fs::path BufferSet::mirrorPath(BufferKind kind, int slot) const {
    auto i = areaIndex(kind);
    if (!i || slot < 0 || slot >= kMirrorSlots || keepsOwnFiles()) return {};
    const fs::path& folder = tempFolder_;
    std::string name = kMirrorStems[*i];
    if (slot > 0) name += std::to_string(slot);
    return folder / (name + ".tmp");
}

Failure BufferSet::mirror(BufferKind kind) const { return mirrorRange(kind, 0, validLength(kind)); }

Failure BufferSet::mirrorRange(BufferKind kind, size_t offset, size_t length) const {
    const Area* a = areaOf(kind);
    if (!a) return BufferError{msg::ErrorRegion, {}};
    if (offset > a->valid || length > a->valid - offset) return BufferError{msg::OutOfAddress, {}};
    return std::nullopt;
}

// --- Checksum ---------------------------------------------------------------

uint32_t BufferSet::recomputeChecksum() {
    checksum_ = keepsOwnFiles() ? 0 : areaSum(BufferKind::Data, areaSum(BufferKind::Code, 0));
    return checksum_;
}

std::string BufferSet::checksumText(int language) const {
    return keepsOwnFiles() ? msg::NotUsed.pick(language) : formatChecksum(checksum_);
}

}  // namespace brenvo::buffers
