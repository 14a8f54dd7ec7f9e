// Reading, verifying and blank-checking the areas of an ordinary chip.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <functional>
#include <optional>

#include "buffers/area_names.h"
#include "buffers/buffer_set.h"
#include "buffers/checksum.h"
#include "buffers/mapped_region.h"
#include "common/le.h"
#include "engine/packet_progress.h"
#include "engine/config_routines.h"
#include "engine/routines.h"
#include "link/error_report.h"
#include "link/long_transfer.h"

namespace brenvo::engine::routine {

using link::Colour;
namespace cmd = link::cmd;

namespace {

constexpr size_t kVerifyLines = 63;              // differing bytes listed before the counter line
constexpr size_t kBlankLines = 31;
constexpr size_t kDataLines = 32;
constexpr size_t kReplyHeader = 16;
constexpr size_t kUserIdReply = 64, kUserIdOffset = 8, kUserIdSize = 32;
constexpr size_t kConfigUserId = 32, kConfigLock = 64, kLockSize = 32;
constexpr size_t kConfigCalibration = 108, kCalibrationSize = 64;

enum class Kind { Read, Verify, Blank };

std::string areaName(const OperationContext& c, buffers::BufferKind k) {
    const auto& n = buffers::areaNames(c.chip.protocol);
    switch (k) {
        case buffers::BufferKind::Data: return std::string(n.data);
        case buffers::BufferKind::UserRow: return std::string(n.userRow);
        default: return std::string(n.code);
    }
}


// Sets the "differs" mark of a buffer byte (framed in the hex view). The
// buffers are leased to the worker while it runs; it writes marks under the
// buffers' lock (OperationContext::lockBuffers).
void markByte(std::span<uint8_t> marks, size_t offset) {
    if (offset / 4 >= marks.size()) return;
    marks[offset / 4] |= uint8_t(buffers::mark::Highlighted << (2 * (offset % 4)));
}

// Drops every "differs" mark of an area (keeping its changed marks): a
// Verify marks only what it compares now, so marks of an earlier run, or
// beyond where this one stops, would claim differences nobody found.
void clearHighlights(std::span<uint8_t> marks) {
    constexpr uint8_t kChangedBits = buffers::mark::Changed * 0x55;  // the changed bit of each of four bytes
    buffers::MappedRegion::forWrittenPages(marks, [](std::span<uint8_t> piece) {
        for (uint8_t& m : piece)
            if (m & ~kChangedBits) m &= kChangedBits;
    });
}

void clearMarks(std::span<uint8_t> marks, size_t offset, size_t length) {
    if (marks.empty() || length == 0) return;
    const size_t end = offset + length;
    auto clearBits = [&](size_t from, size_t to) {
        for (size_t i = from; i < to && i / 4 < marks.size(); ++i) marks[i / 4] &= uint8_t(~(3u << (2 * (i % 4))));
    };
    // The partial mark bytes at the edges bit by bit, the whole ones between
    // a page at a time.
    const size_t wholeFrom = (offset + 3) / 4, wholeTo = std::min(end / 4, marks.size());
    if (wholeFrom >= wholeTo) {
        clearBits(offset, end);
        return;
    }
    clearBits(offset, wholeFrom * 4);
    buffers::MappedRegion::forWrittenPages(marks.subspan(wholeFrom, wholeTo - wholeFrom), [](std::span<uint8_t> piece) {
        if (std::any_of(piece.begin(), piece.end(), [](uint8_t b) { return b != 0; }))
            std::memset(piece.data(), 0, piece.size());
    });
    clearBits(wholeTo * 4, end);
}

// Group sizes of the streamed phases: how many packets between speed updates.
size_t groupSize(Kind k, size_t packets) {
    if (k == Kind::Blank) return packets <= 15 ? 1 : packets > 2063 ? 128 : packets / 16;
    return packets <= 3 ? 1 : packets > 515 ? 128 : packets / 4;
}

// Differences found by verify or blank check, and the lines that list them.
struct Differences {
    OperationContext& c;
    uint64_t count = 0;

    void verifyBytes(uint64_t offset, std::span<const uint8_t> chip) {
        const auto lock = c.lockBuffers();
        for (size_t i = 0; i < chip.size(); ++i) {
            const uint64_t at = offset + i;
            const uint8_t want = c.codeByte(at);
            if (want == chip[i]) continue;
            markByte(c.setup.areas.codeMarks, at);
            if (count < kVerifyLines)
                c.line(fmt::format("  {} :{:08X}  {}:0x{:02X}  {}:0x{:02X}  ", c.t(txt::ErrorAtAddress), at,
                                   c.t(txt::BufferData), want, c.t(txt::ChipData), chip[i]));
            else if (count == kVerifyLines)
                c.line(txt::ErrorCounter64);
            ++count;
        }
    }

    void verifyWords(uint64_t offset, std::span<const uint8_t> chip) {
        const auto lock = c.lockBuffers();
        for (size_t i = 0; i < chip.size(); i += 2) {
            const uint64_t at = offset + i;
            const uint16_t got = uint16_t(chip[i] | (i + 1 < chip.size() ? chip[i + 1] << 8 : 0xFF00));
            const uint16_t want = uint16_t(c.codeByte(at) | c.codeByte(at + 1) << 8);
            if (want == got) continue;
            markByte(c.setup.areas.codeMarks, at);
            markByte(c.setup.areas.codeMarks, at + 1);
            if (count < kVerifyLines)
                c.line(fmt::format("  {} :{:08X}  {}:0x{:04X}  {}:0x{:04X}  ", c.t(txt::ErrorAtAddress), at / 2,
                                   c.t(txt::BufferData), want, c.t(txt::ChipData), got));
            else if (count == kVerifyLines)
                c.line(txt::ErrorCounter32);
            ++count;
        }
    }

    void blankBytes(uint64_t offset, std::span<const uint8_t> chip) {
        for (size_t i = 0; i < chip.size(); ++i) {
            if (chip[i] == 0xFF) continue;
            if (count < kBlankLines)
                c.line(fmt::format("  {} :{:08X}  {}:0x{:02X}", c.t(txt::DataAtAddress), offset + i,
                                   c.t(txt::DataColon), chip[i]));
            else if (count == kBlankLines)
                c.line(txt::Only32);
            ++count;
        }
    }

    void blankWords(uint64_t offset, std::span<const uint8_t> chip) {
        const uint16_t blank = c.traits.blankWord;
        for (size_t i = 0; i < chip.size(); i += 2) {
            const uint16_t got = uint16_t(chip[i] | (i + 1 < chip.size() ? chip[i + 1] << 8 : 0xFF00));
            if (got == blank) continue;
            if (count < kBlankLines)
                c.line(fmt::format("  {} :{:08X}  {}:0x{:04X}", c.t(txt::DataAtAddress), (offset + i) / 2,
                                   c.t(txt::DataColon), got));
            else if (count == kBlankLines)
                c.line(txt::Only32);
            ++count;
        }
    }
};

// Each packet's real bytes and the buffer offset of its first byte.
using PacketFn = std::function<void(uint64_t offset, std::span<const uint8_t> data)>;

// The streamed code-area phase that read, verify and blank check share: the
// phase line, every region packet by packet, and the phase line again with
// its time. 0, or a failure already logged.
Status streamRegions(OperationContext& c, Kind kind, const PacketFn& packet) {
    const auto& plan = c.plan;
    c.view.speed("");

    // Step 2: the phase line.
    const Msg& word = kind == Kind::Read ? txt::Reading : kind == Kind::Verify ? txt::Verifying : txt::CheckBlank;
    const std::string phase = c.t(word) + areaName(c, buffers::BufferKind::Code) + " ...";
    size_t phaseLine = c.line(phase);
    c.status(phase);

    const uint32_t R = plan.readPacket;
    const auto started = Clock::now();
    const Msg& dieWord = kind == Kind::Read ? txt::Read : kind == Kind::Verify ? txt::Verify : txt::CheckBlankWord;

    for (size_t regionIndex = 0; regionIndex < plan.regions.size(); ++regionIndex) {
        const TransferRegion& region = plan.regions[regionIndex];
        const size_t P = (region.size + R - 1) / R;
        const size_t lastLength = region.size % R == 0 ? R : region.size % R;
        PacketProgress progress(c.view, c.chip.codeSize, P, groupSize(kind, P), R);
        // Step 6a: each die is its own bank.
        if (plan.multiDie) {
            if (Status st = c.selectBank(uint8_t(regionIndex)); !st) return st;
            c.line(fmt::format("{} Die {}", c.t(dieWord), regionIndex));
        }
        // Step 6b: the block request.
        std::vector<uint8_t> request(link::readblock::kSize, 0);
        request[0] = cmd::ReadBlock;
        le::put16(request, link::readblock::PacketSize, uint16_t(R));
        le::put32(request, link::readblock::Address, region.chipStart);
        le::put32(request, link::readblock::Count, uint32_t(P));

        bool stopped = false;
        link::LongRead lr;
        lr.request = request;
        lr.packetSize = R;
        lr.packets = P;
        lr.startAddress = region.chipStart;
        lr.wordAddressed = c.wordAddressed();
        // An error report while packets still come: read and blank check end
        // the transaction, verify stops the transfer.
        lr.reportStop = kind == Kind::Verify ? link::StopWith::StopTransfer : link::StopWith::EndTransaction;
        lr.sink = [&](size_t index, uint32_t, std::span<const uint8_t> data) {
            if (c.cancelled()) {
                stopped = true;
                return false;
            }
            // In the last packet only its real length counts.
            const size_t n = std::min(index + 1 == P ? lastLength : size_t(R), data.size());
            packet(region.bufferOffset + uint64_t(index) * R, data.first(n));
            progress.packetDone();
            return true;
        };
        auto res = link::runLongRead(*c.link, lr, c.rep);
        // The packet that did not come whole: its number counts from 1, its
        // address as the buffer shows it.
        auto where = [&](const Msg& m, auto&&... more) {
            const uint32_t at = region.chipStart + uint32_t(res.packets) * R;
            return fmt::format(fmt::runtime(c.t(m)), areaName(c, buffers::BufferKind::Code), res.packets + 1, P,
                               lr.wordAddressed ? at / 2 : at, more...);
        };
        using S = link::LongResult::Status;
        switch (res.status) {
            case S::Done: break;
            case S::RequestFailed:
                c.red(txt::SendReadCommandError);
                return c.fail(txt::ErrorSendReadCommand);
            case S::TimedOut:
                c.red(where(txt::PacketMissing));
                return c.fail(txt::TimeOut);
            case S::ShortPacket: {
                const std::string text = where(txt::PacketShort, res.shortLength, R);
                c.red(text);
                return c.fail(text);
            }
            case S::Incomplete: {
                const std::string text = where(txt::PacketMissing);
                c.red(text);
                return c.fail(text);
            }
            case S::ErrorReported:
                if (kind == Kind::Verify) {
                    c.red(fmt::format("ErrorCode:{}  Addr: 0x{:08X} Param1: 0x{:08X} - Param2: 0x{:08X}",
                                      res.report->code, res.report->address, res.report->detail1,
                                      res.report->detail2));
                    return c.fail(txt::WriteError);
                }
                c.red(res.report->text(c.lang));
                c.red(res.report->name(c.lang));
                return c.fail(txt::ReadError);
            case S::Stopped:
                if (stopped) {
                    // Drop what is still in flight, then stop the programmer.
                    c.link->transport().abort(link::Pipe::DataIn);
                    const bool ended = c.link->endTransaction(link::kEndTransactionLong, false);
                    c.red(txt::UserStopped);
                    return c.fail(txt::UserStopped).keepFirst(ended ? Status::ok() : c.fail(txt::Unavailable));
                }
                return c.fail(txt::ReadError);
        }
    }

    // Step 7: the phase line again, with its time.
    c.removeLine(phaseLine);
    c.view.progress(0, 0);
    c.line(phase + c.t(txt::Finished) + secondsText(msSince(started)) + " s ");
    c.view.status("", false);
    c.view.speed("");
    c.view.percent("");
    return Status::ok();
}

// Memory a read stages the code area in until the whole area came: fresh
// anonymous memory asked for in huge pages, so that writing it does not
// take a page fault per 4 KiB.
class ReadStaging {
public:
    explicit ReadStaging(size_t size) : size_(std::max<size_t>(size, 1)) {
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        madvise(p, size_, MADV_HUGEPAGE);
        bytes_ = static_cast<uint8_t*>(p);
    }
    ~ReadStaging() {
        if (bytes_) munmap(bytes_, size_);
    }
    ReadStaging(const ReadStaging&) = delete;
    ReadStaging& operator=(const ReadStaging&) = delete;
    uint8_t* get() const { return bytes_; }

private:
    size_t size_;
    uint8_t* bytes_ = nullptr;
};

// The four bytes a buffer repeats throughout, when it does: a blank image of
// any organisation, or a fill. Such a buffer can be put back as it was from
// those four bytes alone.
std::optional<std::array<uint8_t, 4>> repeatedGroup(std::span<const uint8_t> code) {
    if (code.size() < 4 || code.size() % 4) return std::nullopt;
    std::array<uint8_t, 4> group;
    std::memcpy(group.data(), code.data(), 4);
    uint64_t word = 0;  // memcpy fills only its low half; the shift below makes the rest
    std::memcpy(&word, code.data(), 4);
    word |= word << 32;
    size_t i = 0;
    for (; i + 8 <= code.size(); i += 8)
        if (std::memcmp(code.data() + i, &word, 8) != 0) return std::nullopt;
    for (; i < code.size(); ++i)
        if (code[i] != group[i % 4]) return std::nullopt;
    return group;
}

void fillGroup(std::span<uint8_t> code, size_t from, size_t to, const std::array<uint8_t, 4>& group) {
    for (size_t i = from; i < to && i % 4; ++i) code[i] = group[i % 4];
    uint64_t word = 0;  // as in repeatedGroup: the low half is copied, the high half shifted in
    std::memcpy(&word, group.data(), 4);
    word |= word << 32;
    size_t i = (from + 3) / 4 * 4;
    for (; i + 8 <= to; i += 8) std::memcpy(code.data() + i, &word, 8);
    for (; i < to; ++i) code[i] = group[i % 4];
}

}  // namespace

Status readCode(OperationContext& c) {
    const auto& plan = c.plan;
    if (plan.regions.empty()) return Status::ok();
    auto code = c.setup.areas.code;
    // The buffer changes only when the whole area came. A buffer that only
    // repeats four bytes (a blank one, above all) takes the packets where
    // they belong, and a failed read puts the four bytes back; any other is
    // staged beside it and copied in at the end.
    const auto group = repeatedGroup(code);
    uint64_t total = 0;
    for (const auto& r : plan.regions) total += r.size;
    std::optional<ReadStaging> staging;
    if (!group) {
        staging.emplace(total);  // every byte is written by a packet before it is used
        if (!staging->get()) {
            c.red(txt::NoTempFile);
            return c.fail(txt::NoTempFile);
        }
    }
    const uint64_t base = plan.regions.front().bufferOffset;
    uint32_t sum = 0;
    size_t landedFrom = SIZE_MAX, landedTo = 0;
    Status st = streamRegions(c, Kind::Read, [&](uint64_t offset, std::span<const uint8_t> data) {
        sum += buffers::sum32(data);
        if (staging) {
            std::memcpy(staging->get() + (offset - base), data.data(), data.size());
            return;
        }
        if (offset >= code.size()) return;
        const size_t n = std::min<uint64_t>(data.size(), code.size() - offset);
        {
            const auto lock = c.lockBuffers();  // the hex view may be drawing these bytes
            std::memcpy(code.data() + offset, data.data(), n);
        }
        landedFrom = std::min<size_t>(landedFrom, size_t(offset));
        landedTo = std::max<size_t>(landedTo, size_t(offset) + n);
    });
    if (!st) {
        if (group && landedFrom < landedTo) {
            const auto lock = c.lockBuffers();
            fillGroup(code, landedFrom, landedTo, *group);
        }
        return st;
    }
    const auto lock = c.lockBuffers();
    for (const auto& region : plan.regions) {
        const size_t n = std::min<uint64_t>(
            region.size, code.size() > region.bufferOffset ? code.size() - region.bufferOffset : 0);
        if (staging) std::memcpy(code.data() + region.bufferOffset, staging->get() + (region.bufferOffset - base), n);
        clearMarks(c.setup.areas.codeMarks, region.bufferOffset, n);
    }
    c.checksum += sum;
    c.result.codeRead = true;
    return Status::ok();
}

Status verifyCode(OperationContext& c) {
    if (c.plan.regions.empty()) return Status::ok();
    {
        const auto lock = c.lockBuffers();
        clearHighlights(c.setup.areas.codeMarks);
    }
    Differences d{c};
    const bool words = c.wordAddressed();
    Status st = streamRegions(c, Kind::Verify, [&](uint64_t offset, std::span<const uint8_t> data) {
        words ? d.verifyWords(offset, data) : d.verifyBytes(offset, data);
    });
    if (!st) return st;
    if (d.count == 0) return Status::ok();
    c.red(fmt::format("{}: {}", c.t(txt::VerifyErrorCounter), d.count));
    if (c.traits.clipWarning) c.line(txt::ClipWarning, Colour::Magenta);
    c.empty();
    return c.fail(txt::VerifyFlashError);
}

Status blankCode(OperationContext& c) {
    if (c.plan.regions.empty()) return Status::ok();
    Differences d{c};
    const bool words = c.wordAddressed();
    Status st = streamRegions(c, Kind::Blank, [&](uint64_t offset, std::span<const uint8_t> data) {
        words ? d.blankWords(offset, data) : d.blankBytes(offset, data);
    });
    if (!st) return st;
    if (d.count == 0) return Status::ok();
    c.line(fmt::format("{}: {}", c.t(txt::NonEmptyPositions), d.count));
    return c.fail(txt::NotEmpty);
}

namespace {

// One block of the data or the third area: the request, then a reply of the
// 16-byte header and `size` bytes, which `out` is set to. A failure has been
// logged: the exchange failed, the chip gave a status (`emptyLine` adds an
// empty line after it), or the reply came short.
Status readAreaBlock(OperationContext& c, buffers::BufferKind area, std::span<const uint8_t> request, size_t size,
                     std::vector<uint8_t>& reply, bool emptyLine, std::span<const uint8_t>& out) {
    reply.assign(size + kReplyHeader, 0);
    const int got = c.exchange(request, reply);
    if (got < 0) {
        c.red(txt::Unavailable);
        return c.fail(txt::Unavailable);
    }
    if (got >= 2 && reply[1] != 0) {
        const std::string text = fmt::format("{} {}", c.t(txt::ReadErrorCounter), int(reply[1]));
        c.red(text);
        if (emptyLine) c.empty();
        return c.fail(text);
    }
    if (size_t(got) < size + kReplyHeader) {
        c.red(fmt::format(fmt::runtime(c.t(txt::ShortReply)), areaName(c, area), size + kReplyHeader, got));
        return c.fail(txt::ReadError);
    }
    out = std::span<const uint8_t>(reply.data() + kReplyHeader, size);
    return Status::ok();
}

// The data-area block routine shared by read, verify and blank check.
Status dataArea(OperationContext& c, Kind kind) {
    const uint32_t size = c.chip.dataSize;
    const uint32_t D1 = c.plan.dataBlock;
    auto buffer = c.setup.areas.data;
    if (size == 0 || D1 == 0) return Status::ok();
    const auto started = Clock::now();
    const Msg& word = kind == Kind::Read ? txt::Read : kind == Kind::Verify ? txt::Verify : txt::BlankChecking;
    const std::string phase = fmt::format("{} {} ...", c.t(word), areaName(c, buffers::BufferKind::Data));
    c.status(phase);
    size_t phaseLine = kind == Kind::Read ? 0 : c.line(phase);

    std::vector<uint8_t> staging;
    if (kind == Kind::Read) staging.reserve(size);
    if (kind == Kind::Verify) {
        const auto lock = c.lockBuffers();
        clearHighlights(c.setup.areas.dataMarks);
    }
    c.view.progress(0, size);
    const uint32_t dies = c.plan.multiDie ? c.chip.dieCount() : 1;
    const uint32_t dieShare = size / dies;
    uint32_t address = c.plan.dataStart;
    uint64_t differences = 0;
    std::vector<uint8_t> reply;
    // Whole blocks only; a chip whose data size is not a whole number of
    // blocks is refused before the run starts.
    const uint32_t blocks = size / D1, n = D1;
    for (uint32_t block = 0, offset = 0; block < blocks; ++block, offset += D1) {
        if (c.plan.multiDie && dieShare && offset % dieShare == 0)
            if (Status st = c.selectBank(uint8_t(offset / dieShare)); !st) return st;
        c.view.progress(offset, size);
        std::array<uint8_t, 16> req{};
        req[0] = cmd::ReadData;
        le::put16(req, 2, uint16_t(n));
        le::put32(req, 4, address);
        std::span<const uint8_t> data;
        if (Status st = readAreaBlock(c, buffers::BufferKind::Data, req, n, reply, kind != Kind::Read, data); !st)
            return st;
        switch (kind) {
            case Kind::Read:
                c.checksum += buffers::sum32(data);
                staging.insert(staging.end(), data.begin(), data.end());
                break;
            case Kind::Verify: {
                const auto lock = c.lockBuffers();
                for (size_t i = 0; i < n; ++i) {
                    const size_t at = offset + i;
                    const uint8_t want = c.dataByte(at);
                    if (want == data[i]) continue;
                    markByte(c.setup.areas.dataMarks, at);
                    if (differences < kDataLines)
                        c.line(fmt::format("     {}: {:06X}   0x {:02X} -- 0x {:02X}", c.t(txt::ErrorAddress), at, want,
                                           data[i]));
                    ++differences;
                }
                break;
            }
            case Kind::Blank:
                for (size_t i = 0; i < n; ++i) {
                    if (data[i] == 0xFF) continue;
                    if (differences < kDataLines)
                        c.line(fmt::format("  {} :{:06X} -- 0x{:02X}", c.t(txt::DataAtAddress), offset + i, data[i]));
                    ++differences;
                }
                break;
        }
        address += c.plan.dataStep;
    }
    c.view.progress(0, 0);
    const std::string timed = fmt::format("{}{}: {}ms", phase, c.t(txt::ElapsedTime), msSince(started));
    if (kind == Kind::Read) {
        const auto lock = c.lockBuffers();
        std::memcpy(buffer.data(), staging.data(), std::min<size_t>(staging.size(), buffer.size()));
        clearMarks(c.setup.areas.dataMarks, 0, size);
        c.result.dataRead = true;
        c.line(timed);
        return Status::ok();
    }
    if (differences > 0) {
        const std::string text = fmt::format("{}{}: {}", areaName(c, buffers::BufferKind::Data), c.t(txt::AllErrorBytes),
                                             differences);
        c.red(text);
        c.empty();
        return c.fail(text);
    }
    c.replaceLine(phaseLine, timed);
    return Status::ok();
}

// Reads the third area into `out` (size bytes); a failure has been logged.
// The reply must bring the whole area: a short one is a read error, never
// padded into something the chip did not say.
Status readThirdBytes(OperationContext& c, std::vector<uint8_t>& out) {
    const uint32_t size = c.chip.thirdSize;
    if (size > 0xFFFF) {  // the size field is 16 bits; the run gate refuses such chips first
        c.red(txt::ReadError);
        return c.fail(txt::ReadError);
    }
    std::array<uint8_t, 16> req{};
    req[0] = cmd::ReadThird;
    le::put16(req, 2, uint16_t(size));
    std::vector<uint8_t> reply;
    std::span<const uint8_t> block;
    if (Status st = readAreaBlock(c, buffers::BufferKind::UserRow, req, size, reply, false, block); !st) return st;
    out.assign(block.begin(), block.end());
    return Status::ok();
}

}  // namespace

Status readData(OperationContext& c) { return dataArea(c, Kind::Read); }
Status verifyData(OperationContext& c) { return dataArea(c, Kind::Verify); }
Status blankData(OperationContext& c) { return dataArea(c, Kind::Blank); }

Status readThird(OperationContext& c) {
    if (c.traits.protectionRegisters) return readProtectionRegisters(c);
    if (c.chip.thirdSize == 0) return Status::ok();
    const auto started = Clock::now();
    const std::string phase = fmt::format("{} {} ...", c.t(txt::Read), areaName(c, buffers::BufferKind::UserRow));
    c.status(phase);
    std::vector<uint8_t> bytes;
    if (Status st = readThirdBytes(c, bytes); !st) return st;
    auto third = c.setup.areas.third;
    {
        const auto lock = c.lockBuffers();
        std::memcpy(third.data(), bytes.data(), std::min(third.size(), bytes.size()));
        clearMarks(c.setup.areas.thirdMarks, 0, third.size());
    }
    c.result.thirdRead = true;
    c.line(fmt::format("{}{}: {}ms", phase, c.t(txt::ElapsedTime), msSince(started)));
    return Status::ok();
}

Status verifyThird(OperationContext& c) {
    if (c.traits.protectionRegisters) return verifyProtectionRegisters(c);
    if (c.chip.thirdSize == 0) return Status::ok();
    std::vector<uint8_t> bytes;
    if (Status st = readThirdBytes(c, bytes); !st) return st;
    auto third = c.setup.areas.third;
    uint64_t differences = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t want = i < third.size() ? third[i] : 0xFF;
        if (want == bytes[i]) continue;
        if (differences < kDataLines)
            c.line(fmt::format("Error: Address {:04X} Buffer: {:02X}  <--> IC :{:02X}", i, want, bytes[i]));
        ++differences;
    }
    if (differences == 0) return Status::ok();
    const std::string text = fmt::format("{} {}", c.t(txt::ErrorBytesCounter), differences);
    c.red(text);
    return c.fail(text);
}

namespace {
// The user ID as the chip holds it; a failure has been logged.
Status userIdBytes(OperationContext& c, std::array<uint8_t, kUserIdSize>& id) {
    std::array<uint8_t, 8> req{cmd::ReadUserId};
    std::array<uint8_t, kUserIdReply> reply{};
    int got = c.exchange(req, reply);
    // The ID sits at bytes 8..39: a shorter reply has not brought it.
    if (got < int(kUserIdOffset + kUserIdSize)) {
        c.red(txt::UserIdLength);
        return c.fail(txt::UserIdLength);
    }
    std::copy_n(reply.begin() + kUserIdOffset, kUserIdSize, id.begin());
    return Status::ok();
}
}  // namespace

Status readUserId(OperationContext& c) {
    std::array<uint8_t, kUserIdSize> id{};
    if (Status st = userIdBytes(c, id); !st) return st;
    std::copy(id.begin(), id.end(), c.setup.areas.config.begin() + kConfigUserId);
    c.result.configRead = true;
    c.line(txt::ReadUserIdOk);
    return Status::ok();
}

Status verifyUserId(OperationContext& c) {
    std::array<uint8_t, kUserIdSize> id{};
    if (Status st = userIdBytes(c, id); !st) return st;
    bool differs = false;
    for (size_t i = 0; i < kUserIdSize; ++i) {
        const uint8_t want = c.setup.areas.config[kConfigUserId + i];
        const uint8_t got8 = id[i];
        if (want == got8) continue;
        c.red(fmt::format("Error USER ID ....Addr {}:  {:02X} -- {:02X}", i, want, got8));
        differs = true;
    }
    if (differs) return c.fail("Error USER ID");
    c.line(txt::VerifyUserIdOk);
    return Status::ok();
}

namespace {
// The lock bytes as the chip holds them; a failure has been logged.
Status lockBytes(OperationContext& c, std::vector<uint8_t>& bytes) {
    std::array<uint8_t, 8> req{cmd::ReadLock};
    std::array<uint8_t, 64> reply{};
    int got = c.exchange(req, reply);
    if (got < 8) {
        c.red(txt::Unavailable);
        return c.fail(txt::Unavailable);
    }
    // At most the 32 lock bytes: what follows them in the configuration
    // buffer (the calibration settings) must not be overwritten.
    const size_t n = std::min<size_t>(kLockSize, size_t(got) - 8);
    bytes.assign(reply.begin() + 8, reply.begin() + 8 + long(n));
    return Status::ok();
}
}  // namespace

Status readLock(OperationContext& c) {
    const auto started = Clock::now();
    c.status(txt::ReadLockStatus);
    std::vector<uint8_t> bytes;
    if (Status st = lockBytes(c, bytes); !st) return st;
    std::memcpy(c.setup.areas.config.data() + kConfigLock, bytes.data(), bytes.size());
    c.result.configRead = true;
    c.line(fmt::format("{}......{}: {}ms", c.t(txt::ReadLockLine), c.t(txt::ElapsedTime), msSince(started)));
    return Status::ok();
}

Status verifyLock(OperationContext& c) {
    const auto started = Clock::now();
    c.status(txt::VerifyLockStatus);
    std::vector<uint8_t> bytes;
    if (Status st = lockBytes(c, bytes); !st) return st;
    bool differs = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t want = c.setup.areas.config[kConfigLock + i];
        if (want == bytes[i]) continue;
        c.red(fmt::format("{}: {:02X}  {:02X} -- {:02X}", c.t(txt::LockDiffers), i, want, bytes[i]));
        differs = true;
    }
    if (differs) return c.fail(txt::LockDiffers);
    c.line(fmt::format("{}......{}: {}ms", c.t(txt::VerifyLockLine), c.t(txt::ElapsedTime), msSince(started)));
    return Status::ok();
}

Status readCalibration(OperationContext& c) {
    std::array<uint8_t, 8> req{cmd::ReadCalibration};
    le::put16(req, 2, uint16_t(c.chip.param88 & 0xFFFF));
    std::array<uint8_t, kCalibrationSize> reply{};
    int got = c.exchange(req, reply);
    if (got < int(kCalibrationSize)) {
        c.red(txt::CalibrationShort);
        return c.fail(txt::CalibrationShort);
    }
    std::memcpy(c.setup.areas.config.data() + kConfigCalibration, reply.data(), kCalibrationSize);
    return Status::ok();
}

}  // namespace brenvo::engine::routine
