#include "buffers/file_load.h"
#include "catalog/chip_traits.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "buffers/chip_layout.h"
#include "buffers/data_io.h"
#include "buffers/hex_format.h"
#include "buffers/jedec_format.h"
#include "buffers/srec_format.h"

namespace brenvo::buffers {

namespace {

using catalog::DeviceClass;

constexpr std::array<Msg, kLoadModeCount> kLoadModeTexts{{
    {"调入全部内容", "Normal"},
    {"调入字(2字节)的低字节", "Load a low  byte of a WORD(2 bytes)"},
    {"调入字(2字节)的高字节", "Load a high byte of a WORD(2 bytes)"},
    {"调入双字(4字节)的低字", "Load a low  word of a DWORD(4 bytes)"},
    {"调入双字(4字节)的高字", "Load a high word of a DWORD(4 bytes)"},
    {"调入双字(4字节)的第1字节", "Load a 1st  byte of a DWORD(4 bytes)"},
    {"调入双字(4字节)的第2字节", "Load a 2nd  byte of a DWORD(4 bytes)"},
    {"调入双字(4字节)的第3字节", "Load a 3rd  byte of a DWORD(4 bytes)"},
    {"调入双字(4字节)的第4字节", "Load a 4th  byte of a DWORD(4 bytes)"},
}};

constexpr std::array<Msg, kClearModeCount> kClearModeTexts{{
    {"不清空", "Disable"},
    {"利用默认数据清空缓冲区", "Clear buffer with default"},
    {"利用0x00清空缓冲区", "Clear buffer with 0x00"},
    {"利用0xFF清空缓冲区", "Clear buffer with 0xFF"},
}};

// The bytes a load mode takes out of each group of the file: group size,
// first byte, how many.
struct Pick {
    size_t group, first, count;
};
constexpr std::array<Pick, kLoadModeCount> kPicks{{
    {1, 0, 1}, {2, 0, 1}, {2, 1, 1}, {4, 0, 2}, {4, 2, 2}, {4, 0, 1}, {4, 1, 1}, {4, 2, 1}, {4, 3, 1},
}};


// One area being loaded: a stage of the area (a second mirror file) that
// replaces it on success. Only the bytes the file brings are written; the
// rest stays the stage's blank record, zeros or the copy of the area.
struct Stage {
    BufferKind kind{};
    AreaStage area;
    size_t size = 0;
    bool used = false;
    // The code words' unused bits, cleared as bytes are stored.
    uint8_t highMask = 0xFF;
    bool code24 = false;

    FileFailure prepare(BufferSet& buffers, BufferKind k, ClearMode clear) {
        kind = k;
        used = true;
        size = buffers.validLength(k);
        if (size == 0) return std::nullopt;
        const StageStart start = clear == ClearMode::Disable ? StageStart::Copy
                                 : clear == ClearMode::Zero  ? StageStart::Zero
                                                             : StageStart::Blank;
        auto made = buffers.stageArea(k, start);
        if (auto* e = std::get_if<BufferError>(&made)) return FileError{e->text, 0, 0, e->detail};
        area = std::move(std::get<AreaStage>(made));
        if (k == BufferKind::Code) {
            const auto traits = catalog::traitsOf(buffers.chip());
            highMask = traits.codeHighByteMask;
            code24 = highMask == 0xFF && traits.code24In32;
        }
        return std::nullopt;
    }

    // Bytes [at, at + n) of the stage, to be overwritten whole.
    std::span<uint8_t> out(size_t at, size_t n) { return area.bytes(at, n, true); }

    // The unused bits of 14- and 12-bit words, and the fourth byte of 24-bit
    // words in 32-bit groups, cannot hold anything but these values.
    void mask(std::span<uint8_t> stored, size_t at) const {
        if (highMask != 0xFF) {
            maskOddBytes(stored, at, highMask);
        } else if (code24) {
            for (size_t i = (3 - at % 4) % 4; i < stored.size(); i += 4) stored[i] = 0;
        }
    }

    bool storesAsIs() const { return highMask == 0xFF && !code24; }

    void put(size_t at, const uint8_t* bytes, size_t n) {
        std::span<uint8_t> to = out(at, n);
        std::memcpy(to.data(), bytes, n);
        mask(to, at);
    }
};

// Copies in pieces and lets go of the file's pages behind each piece, so a
// large file never stays resident beside the image it fills.
constexpr size_t kCopyPiece = size_t(8) << 20;
// Below this a copy through memory costs less than the system calls.
constexpr size_t kKernelCopyMin = size_t(64) << 10;
void copyIn(Stage& stage, size_t at, std::span<const uint8_t> from, const MappedFile* source) {
    // Bytes stored as they are go from file to file in the kernel: no page of
    // either passes through this process.
    if (source && from.size() >= kKernelCopyMin && stage.storesAsIs() &&
        stage.area.copyFromFile(at, from.size(), source->descriptor(), uint64_t(from.data() - source->bytes().data())))
        return;
    for (size_t done = 0; done < from.size(); done += kCopyPiece) {
        const size_t n = std::min(kCopyPiece, from.size() - done);
        stage.put(at + done, from.data() + done, n);
        if (source) source->release(from.subspan(done, n));
    }
}

// Stores a record's bytes at B + (address - F) of one staged area.
class TargetSink final : public ByteSink {
public:
    TargetSink(Stage& stage, uint64_t fileStart, uint64_t bufferStart, LoadReport& report)
        : stage_(stage), f_(fileStart), b_(bufferStart), report_(report) {}
    void store(uint64_t address, const uint8_t* bytes, size_t count) override {
        if (address < f_) {  // the part below F is not wanted
            const uint64_t skip = std::min<uint64_t>(count, f_ - address);
            bytes += skip;
            count -= size_t(skip);
            address += skip;
        }
        if (!count) return;
        const uint64_t at = b_ + (address - f_);
        const uint64_t fit = at >= stage_.size ? 0 : std::min<uint64_t>(count, stage_.size - at);
        if (fit) stage_.put(size_t(at), bytes, size_t(fit));
        report_.stored += fit;
        report_.leftOut(address + fit, count - fit);
    }

private:
    Stage& stage_;
    uint64_t f_, b_;
    LoadReport& report_;
};

// The staged areas of a whole-chip load and a copy of the configuration
// buffer, with the configuration bytes the file set.
struct WholeChip {
    std::array<Stage, 3> areas;  // code, data, user row
    std::array<uint8_t, kConfigSize> config{};
    std::array<bool, kConfigSize> touched{};

    // Stores `count` bytes of a region from byte `at` of the region on;
    // false when they do not fit.
    bool put(const LayoutRegion& r, size_t at, const uint8_t* bytes, size_t count, const MappedFile* source = nullptr) {
        const size_t offset = r.offset + at;
        if (r.kind == BufferKind::Config) {
            if (offset + count > kConfigSize) return false;
            std::fill_n(touched.begin() + ptrdiff_t(offset), count, true);
            std::memcpy(config.data() + offset, bytes, count);
            return true;
        }
        Stage& s = areas[r.kind == BufferKind::Code ? 0 : r.kind == BufferKind::Data ? 1 : 2];
        if (offset + count > s.size) return false;
        copyIn(s, offset, std::span<const uint8_t>(bytes, count), source);
        return true;
    }
};

// Routes every byte of a HEX or S-record file by its address.
class WholeChipSink final : public ByteSink {
public:
    WholeChipSink(WholeChip& chip, const ChipLayout& layout, uint64_t fileStart, LoadReport& report)
        : chip_(chip), layout_(layout), f_(fileStart), report_(report) {}
    void store(uint64_t address, const uint8_t* bytes, size_t count) override {
        while (count) {
            size_t n = count;
            if (address < f_) {
                n = size_t(std::min<uint64_t>(count, f_ - address));
                miss(address, n);
            } else {
                const uint64_t a = address - f_;
                const LayoutRegion* hit = nullptr;
                uint64_t next = UINT64_MAX;  // the next region's start
                for (const LayoutRegion& r : layout_.regions) {
                    if (a >= r.address && a < r.address + r.textAccepted) {
                        hit = &r;
                        break;
                    }
                    if (r.address > a) next = std::min(next, r.address);
                }
                if (hit) {
                    n = size_t(std::min<uint64_t>(count, hit->address + hit->textAccepted - a));
                    if (chip_.put(*hit, size_t(a - hit->address), bytes, n)) {
                        report_.stored += n;
                    } else {
                        miss(address, n);
                    }
                } else {
                    n = size_t(std::min<uint64_t>(count, next - a));
                    miss(address, n);
                }
            }
            bytes += n;
            count -= n;
            address += n;
        }
    }
    std::optional<uint64_t> firstOutside;

private:
    void miss(uint64_t address, size_t n) {
        report_.leftOut(address, n);
        if (!firstOutside) firstOutside = address;
    }
    WholeChip& chip_;
    const ChipLayout& layout_;
    uint64_t f_;
    LoadReport& report_;
};

// Reads a HEX or S-record file into `sink`, with the notes of the reader.
// Text the reader has passed stops counting as this process's memory when it
// comes from a mapped file.
FileFailure readText(const LoadOptions& o, std::string_view text, ByteSink& target, LoadReport& report,
                     const MappedFile* source) {
    std::optional<ReleasingSink> releasing;
    if (source) releasing.emplace(target, *source);
    ByteSink& sink = releasing ? static_cast<ByteSink&>(*releasing) : target;
    FileFailure failed;
    if (o.format == FileFormat::Hex) {
        hex::ReadStats st;
        failed = hex::read(text, sink, &st);
        report.notes = std::move(st.notes);
    } else {
        srec::ReadStats st;
        failed = srec::read(text, sink, &st);
        report.notes = std::move(st.notes);
    }
    return failed;
}

// A file that shows it was cut short loads only when the caller accepts it;
// asked last, once everything else about the file is known to be right.
FileFailure acceptedWhole(const LoadOptions& o, const LoadReport& report) {
    if (!report.notes.cutShort()) return std::nullopt;
    if (o.acceptCutShort && o.acceptCutShort(report.notes)) return std::nullopt;
    const auto& notes = report.notes.notes;
    const TextNote first = *std::find_if(notes.begin(), notes.end(), [](const TextNote& n) { return n.cutShort(); });
    return FileError{msg::CutShort, 0, 0, {}, [first](int language) { return first.message(language); }};
}

FileError nothingInChip(const LoadReport& report) {
    FileError e{msg::NothingInChip, 0, 0, {}};
    if (report.outside) e.more = [report](int language) { return outsideText(report, language); };
    return e;
}

// BIN into one area: the bytes the load mode picks, from file offset F to
// buffer offset B, as many as fit.
void readBinSingle(std::span<const uint8_t> file, const LoadOptions& o, Stage& stage, LoadReport& report,
                   const MappedFile* source) {
    const Pick pick = kPicks[size_t(o.mode)];
    const auto src = file.subspan(std::min<size_t>(o.fileStart, file.size()));
    const size_t room = stage.size - o.bufferStart;
    size_t picked = 0;  // bytes the mode takes from the file
    if (pick.group == 1) {
        picked = src.size();
        const size_t n = std::min(picked, room);
        copyIn(stage, o.bufferStart, src.first(n), source);
        report.stored = n;
        report.leftOut(o.fileStart + n, picked - n);
        return;
    } else {
        const size_t groups = src.size() / pick.group;
        const size_t tail = src.size() % pick.group;
        picked = groups * pick.count + (tail > pick.first ? std::min(pick.count, tail - pick.first) : 0);
        const std::span<uint8_t> to = stage.out(o.bufferStart, std::min(picked, room));
        uint8_t* out = to.data();
        size_t n = 0;
        for (size_t g = 0; n < to.size() && g * pick.group + pick.first < src.size(); ++g) {
            const size_t at = g * pick.group + pick.first;
            for (size_t k = 0; k < pick.count && n < to.size() && at + k < src.size(); ++k) out[n++] = src[at + k];
        }
        stage.mask(to, o.bufferStart);
        report.stored = n;
        // The first byte left out is in the group after the last one used.
        const uint64_t firstLeft = o.fileStart + n / pick.count * pick.group + pick.first + n % pick.count;
        if (picked > n) {
            report.outside = picked - n;
            report.outsideLow = firstLeft;
            report.outsideHigh = file.size() - 1;
        }
    }
}

// BIN into the whole chip: each region from F + its offset, as far as the
// file reaches; protocol 3 then its tagged configuration block.
void readBinWhole(std::span<const uint8_t> file, uint64_t fileStart, const ChipLayout& layout, WholeChip& chip,
                  LoadReport& report, const MappedFile* source) {
    const auto body = file.subspan(size_t(std::min<uint64_t>(fileStart, file.size())));
    uint64_t end = 0;
    for (const LayoutRegion& r : layout.regions) {
        if (!r.binLength) continue;
        end = std::max(end, r.address + r.binLength + r.binTail);
        if (r.address >= body.size()) continue;
        const size_t n = size_t(std::min<uint64_t>(r.binLength, body.size() - r.address));
        if (chip.put(r, 0, body.data() + r.address, n, source)) report.stored += n;
    }
    if (layout.configTag && body.size() >= end + sizeof kConfigTag &&
        std::memcmp(body.data() + end, kConfigTag, sizeof kConfigTag) == 0) {
        end += sizeof kConfigTag;
        const size_t n = size_t(std::min<uint64_t>(kTaggedConfigBytes, body.size() - end));
        std::memcpy(chip.config.data(), body.data() + end, n);
        std::fill_n(chip.touched.begin(), n, true);
        report.stored += n;
        end += n;
    }
    if (body.size() > end) report.leftOut(fileStart + end, body.size() - end);
}

// Bytes kept from the area before the load hold whatever was there: the
// code words' unused bits are cleared over the whole stage then. Stored
// bytes were masked as they came, blank and zero bytes need nothing.
void maskKeptCode(Stage& code, ClearMode clear) {
    if (clear != ClearMode::Disable || (code.highMask == 0xFF && !code.code24) || code.size == 0) return;
    code.mask(code.area.bytes(0, code.size), 0);
}

void commit(BufferSet& buffers, Stage& s, ClearMode clear) {
    if (s.size) (void)buffers.commitStage(std::move(s.area));
    std::span<uint8_t> past = buffers.pastValid(s.kind);
    if (clear != ClearMode::Disable && !past.empty())
        std::memset(past.data(), clear == ClearMode::Zero ? 0x00 : 0xFF, past.size());
    buffers.clearMarks(s.kind);
    (void)buffers.mirror(s.kind);
}

FileFailure loadFrom(BufferSet& buffers, std::span<const uint8_t> file, const LoadOptions& o, LoadReport* out,
                     const MappedFile* source);

}  // namespace

std::string outsideText(const LoadReport& report, int language) {
    if (!report.outside) return {};
    char range[64];
    std::snprintf(range, sizeof range, "0x%08llX-0x%08llX", static_cast<unsigned long long>(report.outsideLow),
                  static_cast<unsigned long long>(report.outsideHigh));
    const std::string n = std::to_string(report.outside);
    if (language == 0) return "文件中 " + n + " 字节 (" + range + ") 超出器件范围,未载入";
    return n + (report.outside == 1 ? " byte" : " bytes") + " of the file (" + range +
           ") lie outside the chip and were not loaded";
}

const Msg& loadModeText(LoadMode mode) { return kLoadModeTexts[size_t(mode) % kLoadModeCount]; }
const Msg& clearModeText(ClearMode mode) { return kClearModeTexts[size_t(mode) % kClearModeCount]; }

bool offersTarget(const BufferSet& buffers, LoadTarget target) {
    const auto& chip = buffers.chip();
    const auto traits = catalog::traitsOf(chip);
    if (traits.emmcSd) return target == LoadTarget::UserRow;
    switch (target) {
    case LoadTarget::Code:
    case LoadTarget::Whole: return true;
    case LoadTarget::Data: return chip.dataSize != 0 && !traits.noMemoryAccess;
    case LoadTarget::UserRow: return chip.has(catalog::opt::ThirdArea);
    }
    return false;
}

FileFailure loadFile(BufferSet& buffers, const std::filesystem::path& path, const LoadOptions& options,
                     LoadReport* report) {
    if (path.empty()) return FileError{msg::NoFileName, 0, 0, {}};
    MappedFile file;
    if (FileFailure f = file.open(path)) return f;
    return loadMapped(buffers, file, options, report);
}

FileFailure loadMapped(BufferSet& buffers, const MappedFile& file, const LoadOptions& options, LoadReport* report) {
    return loadFrom(buffers, file.bytes(), options, report, &file);
}

FileFailure loadBytes(BufferSet& buffers, std::span<const uint8_t> file, const LoadOptions& options,
                      LoadReport* report) {
    return loadFrom(buffers, file, options, report, nullptr);
}

namespace {

FileFailure loadFrom(BufferSet& buffers, std::span<const uint8_t> file, const LoadOptions& o, LoadReport* out,
                     const MappedFile* source) {
    LoadReport local;
    LoadReport& report = out ? *out : local;
    report = {};
    if (buffers.leased()) return FileError{msg::BuffersInUse, 0, 0, {}};
    const catalog::ChipRecord& chip = buffers.chip();
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const bool logic = chip.deviceClass() == DeviceClass::Pld;
    if (logic != (o.format == FileFormat::Jedec) || catalog::traitsOf(chip).nand)
        return FileError{msg::NotSupportedHere, 0, 0, {}};
    if (int(o.mode) < 0 || int(o.mode) >= kLoadModeCount || int(o.clear) < 0 || int(o.clear) >= kClearModeCount)
        return FileError{msg::ErrorMode, 0, 0, {}};

    // Programmable logic: the fuse map in the code buffer.
    if (logic) {
        Stage code;
        if (FileFailure f = code.prepare(buffers, BufferKind::Code, ClearMode::Disable)) return f;
        jedec::ReadInfo info;
        if (FileFailure f = jedec::read(text, code.area.bytes(0, code.size), &info)) return f;
        LoadReport seen;
        seen.stored = code.size;
        seen.security = info.security;
        seen.fuseCountDiffers = info.fuseCountDiffers;
        if (o.confirm && !o.confirm(seen)) return FileError{msg::LoadDeclined, 0, 0, {}};
        if (code.size) (void)buffers.commitStage(std::move(code.area));
        buffers.clearMarks(BufferKind::Code);
        buffers.recomputeChecksum();
        report.stored = code.size;
        report.security = info.security;
        report.fuseCountDiffers = info.fuseCountDiffers;
        return std::nullopt;
    }

    if (o.target != LoadTarget::Whole) {
        const BufferKind kind = o.target == LoadTarget::Code   ? BufferKind::Code
                                : o.target == LoadTarget::Data ? BufferKind::Data
                                                               : BufferKind::UserRow;
        if (!offersTarget(buffers, o.target)) return FileError{msg::ErrorRegion, 0, 0, {}};
        if (o.bufferStart >= buffers.validLength(kind)) return FileError{msg::StartOutOfMemory, 0, 0, {}};
        if (o.format == FileFormat::Bin && file.size() <= o.fileStart) return FileError{msg::NoDataRecords, 0, 0, {}};
        Stage stage;
        if (FileFailure f = stage.prepare(buffers, kind, o.clear)) return f;
        if (o.format == FileFormat::Bin) {
            readBinSingle(file, o, stage, report, source);
        } else {
            TargetSink sink(stage, o.fileStart, o.bufferStart, report);
            if (FileFailure f = readText(o, text, sink, report, source)) return f;
        }
        if (report.stored == 0) return nothingInChip(report);
        if (FileFailure f = acceptedWhole(o, report)) return f;
        if (o.confirm && !o.confirm(report)) return FileError{msg::LoadDeclined, 0, 0, {}};
        if (kind == BufferKind::Code) maskKeptCode(stage, o.clear);
        commit(buffers, stage, o.clear);
        buffers.recomputeChecksum();
        return std::nullopt;
    }

    // The whole chip.
    if (!offersTarget(buffers, LoadTarget::Whole)) return FileError{msg::ErrorRegion, 0, 0, {}};
    const std::optional<ChipLayout> layout = wholeChipLayout(buffers);
    if (!layout) return FileError{msg::LayoutLater, 0, 0, {}};
    if (o.format == FileFormat::Bin && file.size() <= o.fileStart) return FileError{msg::NoDataRecords, 0, 0, {}};
    WholeChip staged;
    for (size_t k = 0; k < staged.areas.size(); ++k) {
        constexpr BufferKind kinds[] = {BufferKind::Code, BufferKind::Data, BufferKind::UserRow};
        if (FileFailure f = staged.areas[k].prepare(buffers, kinds[k], o.clear)) return f;
    }
    std::copy_n(buffers.buffer(BufferKind::Config).begin(), kConfigSize, staged.config.begin());
    if (o.format == FileFormat::Bin) {
        readBinWhole(file, o.fileStart, *layout, staged, report, source);
    } else {
        WholeChipSink sink(staged, *layout, o.fileStart, report);
        if (FileFailure f = readText(o, text, sink, report, source)) return f;
        if (layout->strict && sink.firstOutside) {
            char where[32];
            std::snprintf(where, sizeof where, "0x%llX", static_cast<unsigned long long>(*sink.firstOutside));
            return FileError{msg::OutOfAddress, 0, 0, where};
        }
    }
    if (report.stored == 0) return nothingInChip(report);
    if (FileFailure f = acceptedWhole(o, report)) return f;
    if (o.confirm && !o.confirm(report)) return FileError{msg::LoadDeclined, 0, 0, {}};
    std::array<Stage, 3>& stages = staged.areas;
    maskKeptCode(stages[0], o.clear);

    // Everything read: clear as asked and commit.
    std::span<uint8_t> cfg = buffers.buffer(BufferKind::Config);
    switch (o.clear) {
    case ClearMode::Disable: break;
    case ClearMode::Zero: std::fill(cfg.begin(), cfg.end(), uint8_t(0x00)); break;
    case ClearMode::Ones: std::fill(cfg.begin(), cfg.end(), uint8_t(0xFF)); break;
    case ClearMode::Default: {
        // The family defaults: clearing the configuration page puts them in.
        const BufferKind shown = buffers.currentKind();
        buffers.showKind(BufferKind::Config);
        buffers.clearCurrent();
        buffers.showKind(shown);
        break;
    }
    }
    for (size_t i = 0; i < kConfigSize; ++i)
        if (staged.touched[i]) cfg[i] = staged.config[i];
    if (std::find(staged.touched.begin(), staged.touched.end(), true) != staged.touched.end())
        buffers.noteConfigValuesSet();
    for (Stage& s : stages) commit(buffers, s, o.clear);
    buffers.recomputeChecksum();
    return std::nullopt;
}

}  // namespace

}  // namespace brenvo::buffers
