// Programming, protection and erasing of an ordinary chip.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "buffers/area_names.h"
#include "buffers/checksum.h"
#include "common/le.h"
#include "engine/packet_progress.h"
#include "engine/config_routines.h"
#include "engine/routines.h"
#include "link/error_report.h"
#include "link/io_modes.h"
#include "link/transaction.h"

namespace brenvo::engine::routine {

using link::Colour;
namespace cmd = link::cmd;

namespace {

// The third-area packet is a 16-byte header followed by 256 payload bytes.
constexpr size_t kThirdPacket = 272, kThirdPayload = 256;
// Offsets into the configuration image: the user ID and the lock bits are each kIdSize (32) bytes,
// at offsets 32 and 64.
constexpr size_t kConfigUserId = 32, kConfigLock = 64, kIdSize = 32;
// Offsets of the calibration fields in the configuration image: value byte, target area, address,
// byte table, source flag and table index.
constexpr size_t kConfigCalibrationValue = 96, kConfigCalibrationTarget = 100, kConfigCalibrationAddress = 104,
                 kConfigCalibrationBytes = 108, kConfigCalibrationSource = 237, kConfigCalibrationIndex = 238;
// Size of the calibration byte table; a table index must be below this.
constexpr size_t kCalibrationCount = 64;
// Every erase reply is exactly 8 bytes, and a reply of any other length counts as an error.
constexpr size_t kEraseReply = 8;

// Packets per progress group. It is 48 up to 6143 packets, packets/128 in the middle band, and 128
// above 16511. For example, 10000 packets give 78, and the middle band runs from 48 up to 128.
size_t programGroup(size_t packets) { return packets <= 6143 ? 48 : packets > 16511 ? 128 : packets / 128; }

std::string codeName(const OperationContext& c) { return std::string(buffers::areaNames(c.chip.protocol).code); }
std::string dataName(const OperationContext& c) { return std::string(buffers::areaNames(c.chip.protocol).data); }

// True for an empty span as well.
bool allBlank(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

void logReport(OperationContext& c, const link::ErrorReport& r) {
    c.red(fmt::format("ErrorCode:{}  Addr: 0x{:08X} Param1: 0x{:08X} - Param2: 0x{:08X}", r.code, r.address,
                      r.detail1, r.detail2));
}

// Waits for one reply in short slices, so that an unplugged programmer ends
// a long wait at once instead of after the whole time-out.
int readReplyWithin(OperationContext& c, std::span<uint8_t> reply, Millis total) {
    auto& t = c.link->transport();
    const auto deadline = Clock::now() + total;
    for (;;) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (left <= Millis(0) || !t.connected()) return -1;
        // Each slice is at most stopPoll long, so the connection check runs at least that often.
        const Millis slice = std::min(left, c.setup.timeouts.stopPoll);
        int n = t.read(link::Pipe::ReplyIn, reply, slice);
        if (n >= 0) return n;
    }
}

// The generic serial-flash command 0x27: 0 success, otherwise failure.
int generic(OperationContext& c, uint8_t sub, uint32_t reg, uint32_t param, uint32_t opcodeRow,
            std::span<const uint8_t> data = {}) {
    constexpr size_t kMaxData = 16;
    std::array<uint8_t, 16 + kMaxData> p{};
    if (data.size() > kMaxData) return -1;
    p[0] = cmd::SerialFlash;
    p[1] = sub;
    le::put16(p, 2, uint16_t(data.size()));
    le::put32(p, 4, reg);
    le::put32(p, 8, param);
    le::put32(p, 12, opcodeRow);
    std::copy(data.begin(), data.end(), p.begin() + 16);
    std::array<uint8_t, 16> reply{};
    if (!c.link->sendCommand(std::span<const uint8_t>(p.data(), 16 + data.size())) || c.link->readReply(reply) != int(reply.size())) return -1;
    return reply[1];
}
// Sub-command 1 sends a bare opcode, here the serial-flash write-enable opcode 0x06, placed in
// bits 8-15 of the opcode row.
int writeEnable(OperationContext& c) { return generic(c, 1, 0, 0, 0x06u << 8); }
// Sub-command 2 writes one byte to register reg, with the opcode placed in bits 8-15 as for
// writeEnable.
int writeRegister(OperationContext& c, uint8_t opcode, uint32_t reg, uint8_t value) {
    const uint8_t v[1] = {value};
    return generic(c, 2, reg, 0, uint32_t(opcode) << 8, v);
}
}  // namespace

// Reports the programmer's verdict on the writes just made. A missing status gives Unavailable,
// and over-current is reported before the result byte is looked at.
Status confirmWrites(OperationContext& c) {
    auto s = link::readErrorInfo(*c.link);
    if (!s) {
        c.red(txt::Unavailable);
        return c.fail(txt::Unavailable);
    }
    if (s->overCurrent()) {
        const std::string text = link::overCurrentText(*s, c.lang);
        c.red(text);
        return c.fail(text);
    }
    const auto& b = s->bytes;
    // A Result byte of 0 means every write verified.
    if (b[link::status::Result] == 0) return Status::ok();
    // Chips with this trait fail with the default error and no address or data details.
    if (c.traits.writeFailureSilent) return c.fail(txt::DefaultError);
    // The status holds the failing address at offset 8, the wanted value at 4 and the value read
    // back at 2. Byte-addressed chips show only the low bytes, so a wanted 0x12AB appears as 0xAB.
    const uint32_t address = le::get32(b, 8);
    const uint16_t wanted = le::get16(b, 4), readBack = le::get16(b, 2);
    const std::string text =
        c.wordAddressed()
            ? fmt::format("ERROR!  Address:0x{:06X}   Buffer Data:0x{:04X}   Verify:0x{:04X}", address, wanted, readBack)
            : fmt::format("ERROR!  Address:0x{:06X}   Buffer Data:0x{:02X}   Verify:0x{:02X}", address, wanted & 0xFF,
                          readBack & 0xFF);
    c.red(text);
    return c.fail(text);
}

namespace {
// The error-report watch while writes without a reply go out: for them a
// report on 0x83 is the only failure the programmer can give. (The status
// query 0x39 belongs to the code area's regions; asked after other writes
// it could carry anything.)
class ErrorWatch {
public:
    // Aborting the error pipe first drops any pending read, so a report left over from earlier
    // does not count against this write.
    explicit ErrorWatch(link::Transport& t) : t_(t) {
        t_.abort(link::Pipe::ErrorIn);
        t_.startErrorWatch();
    }
    // Stops and aborts in reverse order, so the watch ends even on an early return. Because
    // copying is deleted, each start is matched by exactly one stop.
    ~ErrorWatch() {
        t_.stopErrorWatch();
        t_.abort(link::Pipe::ErrorIn);
    }
    ErrorWatch(const ErrorWatch&) = delete;
    ErrorWatch& operator=(const ErrorWatch&) = delete;
    std::optional<link::ErrorReport> take() {
        if (auto rb = t_.takeErrorReport()) return link::ErrorReport::decode(*rb);
        return std::nullopt;
    }

private:
    link::Transport& t_;
};

// "Write error !" after logging the report that came, if one came.
Status reportedFailure(OperationContext& c, ErrorWatch& watch) {
    // Takes at most one report; if none has come, the write counts as fine.
    auto report = watch.take();
    if (!report) return Status::ok();
    logReport(c, *report);
    return c.fail(txt::WriteError);
}

// A write the programmer answers nothing to: it failed when the programmer
// did not take it or sent an error report.
Status writeUnanswered(OperationContext& c, std::span<const uint8_t> packet) {
    // The watch starts before the send, so a report raised while the packet goes out is caught.
    ErrorWatch watch(c.link->transport());
    const bool sent = c.link->sendCommand(packet);
    // The report is checked once, right after the send returns, and it takes precedence over a
    // failed send.
    if (Status st = reportedFailure(c, watch); !st) return st;
    if (sent) return Status::ok();
    c.red(txt::Unavailable);
    return c.fail(txt::Unavailable);
}
}  // namespace

Status programCode(OperationContext& c) {
    const auto& plan = c.plan;
    // With nothing to program, it returns before touching the view or the error watch.
    if (plan.regions.empty()) return Status::ok();
    c.view.speed("");
    auto& t = c.link->transport();
    const std::string phase = fmt::format("{} {} ...", c.t(txt::Programming), codeName(c));
    const size_t phaseLine = c.line(phase);
    c.status(phase);
    t.abort(link::Pipe::ErrorIn);
    t.startErrorWatch();
    // Here the watch is started and stopped by hand instead of through ErrorWatch, so every exit
    // must go through failed or reach stopWatch at the end.
    auto stopWatch = [&] {
        t.stopErrorWatch();
        t.abort(link::Pipe::ErrorIn);
    };
    // Clears the progress display and stops the watch before returning the given status.
    auto failed = [&](Status st) {
        c.empty();
        stopWatch();
        return st;
    };

    const uint32_t W = plan.writePacket;
    const auto code = c.setup.areas.code;
    const auto started = Clock::now();
    std::vector<uint8_t> packet(link::program::kHeaderSize + W);

    for (size_t regionIndex = 0; regionIndex < plan.regions.size(); ++regionIndex) {
        const TransferRegion& region = plan.regions[regionIndex];
        // P rounds up. A 10000-byte region with 4096-byte packets gives 3 packets, and the last
        // carries 1808 real bytes followed by 2288 bytes of 0xFF.
        const size_t P = (region.size + W - 1) / W;
        PacketProgress progress(c.view, c.chip.codeSize, P, programGroup(P), W);
        if (plan.multiDie) {
            // A multi-die chip has one region per die, and the region's index selects the bank.
            if (Status st = c.selectBank(uint8_t(regionIndex)); !st) return failed(st);
            c.line(fmt::format("{} Die {}", c.t(txt::Programming), regionIndex));
        }
        // Step 4: the start command.
        std::array<uint8_t, 16> start{};
        // The start command carries the packet size, the chip address of the region, the packet
        // count and the write word.
        start[0] = cmd::ProgramStart;
        le::put16(start, 2, uint16_t(W));
        le::put32(start, 4, region.chipStart);
        le::put32(start, 8, uint32_t(P));
        le::put16(start, 12, plan.writeWord);
        if (!c.link->sendCommand(start)) {
            const std::string text = fmt::format("{} iBlock: {}", c.t(txt::WriteCmdError), regionIndex);
            c.red(text);
            return failed(c.fail(text));
        }
        uint32_t skipped = 0;
        for (size_t k = 0; k < P; ++k) {
            // Steps 6a and 6b: a report from the programmer, or STOP.
            if (auto rb = t.takeErrorReport()) {
                logReport(c, link::ErrorReport::decode(*rb));
                return failed(c.fail(txt::WriteError).keepFirst(c.stopTransfer()));
            }
            if (c.cancelled()) {
                Status stopped = c.stopTransfer();
                c.red(txt::UserStopped);
                return failed(c.fail(txt::UserStopped).keepFirst(stopped));
            }
            // Step 6d: the packet, padded with 0xFF past the region's end;
            // only its real bytes count in the checksum.
            const uint64_t offset = uint64_t(k) * W;
            const size_t n = std::min<uint64_t>(W, region.size - offset);
            uint8_t* data = packet.data() + link::program::kHeaderSize;
            const uint64_t from = region.bufferOffset + offset;
            copyImage(code, from, {data, n});
            std::memset(data + n, 0xFF, W - n);
            // The patch offset is a buffer offset, so it lands only in the packet whose real bytes
            // cover it.
            if (c.codePatch && c.codePatch->first >= from && c.codePatch->first < from + n)
                data[c.codePatch->first - from] = c.codePatch->second;
            // The sum is taken after the patch, so it counts the byte actually sent.
            c.checksum += buffers::sum32({data, n});
            // A blank packet is not sent, except the region's last: it carries
            // the count of the blanks before it so the programmer sees the end.
            const bool last = k + 1 == P;
            // The blank test covers the padding too, which is 0xFF and so never makes a packet
            // non-blank.
            if (c.opts.skipBlank && !last && allBlank({data, W})) {
                ++skipped;
            } else {
                // skipped tells the programmer how many blank packets came before this one. It is
                // then reset, so each count is carried by exactly one packet.
                auto h = link::programPacketHeader(uint16_t(W), uint32_t(region.chipStart + offset), skipped,
                                                   plan.writeWord);
                std::copy(h.begin(), h.end(), packet.begin());
                if (!c.link->writePacket(packet)) {
                    // Step 6f: the programmer did not take the packet.
                    if (auto rb = t.takeErrorReport()) c.red(link::ErrorReport::decode(*rb).text(c.lang));
                    t.abort(link::Pipe::ProgramOut);
                    Status stopped = c.stopTransfer();
                    const uint32_t at = uint32_t(region.chipStart + offset);
                    // Word-addressed chips report the address halved; for example, byte 0x2000 is
                    // shown as 0x1000.
                    c.red(fmt::format("  Error:  write timeout at Address#{:08X} ", c.wordAddressed() ? at / 2 : at));
                    return failed(c.fail(txt::TimeOut).keepFirst(stopped));
                }
                skipped = 0;
            }
            // Step 6e: progress and speed per group.
            progress.packetDone();
        }
        // Step 7: how the region went.
        if (Status st = confirmWrites(c); !st) return failed(st);
    }
    // Step 8.
    c.view.progress(0, 0);
    c.removeLine(phaseLine);
    c.line(phase + c.t(txt::Finished) + secondsText(msSince(started)) + " s ");
    c.view.status("", false);
    c.view.speed("");
    c.view.percent("");
    stopWatch();
    return Status::ok();
}

Status programData(OperationContext& c) {
    // Data blocks go out as a 16-byte WriteData command followed by the block itself, with an
    // error report checked after each pair. With no data area or no block size, there is nothing
    // to do.
    const uint32_t size = c.chip.dataSize;
    const uint32_t D1 = c.plan.dataBlock;
    if (size == 0 || D1 == 0) return Status::ok();
    const auto started = Clock::now();
    const std::string phase = fmt::format("{} {} ...", c.t(txt::Programming), dataName(c));
    const size_t phaseLine = c.line(phase);
    c.status(phase);
    c.view.progress(0, size);
    const auto data = c.setup.areas.data;
    const uint32_t dies = c.plan.multiDie ? c.chip.dieCount() : 1;
    // Each die holds an equal share of the data area. For example, 0x20000 bytes on 2 dies switch
    // to bank 1 at offset 0x10000.
    const uint32_t dieShare = size / dies;
    uint32_t address = c.plan.dataStart;
    std::vector<uint8_t> block;
    ErrorWatch watch(c.link->transport());
    // Whole blocks only; a chip whose data size is not a whole number of
    // blocks is refused before the run starts.
    const uint32_t blocks = size / D1, n = D1;
    // The address advances by dataStep for every block, skipped blank blocks included, because
    // continue still runs the loop's increment.
    for (uint32_t i = 0, offset = 0; i < blocks; ++i, offset += D1, address += c.plan.dataStep) {
        c.view.progress(offset, size);
        // The dieShare check avoids a division by zero when the area is smaller than the die
        // count.
        if (c.plan.multiDie && dieShare && offset % dieShare == 0)
            if (Status st = c.selectBank(uint8_t(offset / dieShare)); !st) return st;
        block.resize(n);
        copyImage(data, offset, block);
        if (c.dataPatch && c.dataPatch->first >= offset && c.dataPatch->first < offset + n)
            block[c.dataPatch->first - offset] = c.dataPatch->second;
        // The checksum counts blank blocks too, even though they are not sent.
        c.checksum += buffers::sum32(block);
        if (c.opts.skipBlank && allBlank(block)) continue;
        std::array<uint8_t, 16> req{};
        req[0] = cmd::WriteData;
        le::put16(req, 2, uint16_t(n));
        le::put32(req, 4, address);
        if (!c.link->sendCommand(req)) {
            const std::string text = fmt::format("{}, i={}", c.t(txt::EedataCmdError), i);
            c.red(text);
            c.empty();
            return c.fail(text);
        }
        if (!c.link->writePacket(block)) {
            c.red(txt::EedataDataError);
            c.empty();
            return c.fail(txt::EedataDataError);
        }
        if (Status st = reportedFailure(c, watch); !st) {
            c.empty();
            return st;
        }
    }
    c.view.progress(0, 0);
    c.replaceLine(phaseLine, fmt::format("{}{}: {}ms", phase, c.t(txt::ElapsedTime), msSince(started)));
    return Status::ok();
}

Status programThird(OperationContext& c) {
    // Chips with protection registers use their own routine for this area.
    if (c.traits.protectionRegisters) return programProtectionRegisters(c);
    const uint32_t size = c.chip.thirdSize;
    if (size == 0) return Status::ok();
    const auto started = Clock::now();
    const std::string phase =
        fmt::format("{} {} ...", c.t(txt::Programming), std::string(buffers::areaNames(c.chip.protocol).userRow));
    c.status(phase);
    // One packet carries 256 bytes; a larger area would be cut silently.
    if (size > kThirdPayload) {
        const std::string text = fmt::format("{}: more than {} bytes cannot be programmed", phase, kThirdPayload);
        c.red(text);
        return c.fail(text);
    }
    // The packet is always 272 bytes whatever the area's size; only the size field at offset 2
    // says how many payload bytes are meaningful, and the rest stay 0.
    std::array<uint8_t, kThirdPacket> p{};
    std::fill(p.begin() + 16, p.end(), 0);
    p[0] = cmd::WriteThird;
    le::put16(p, 2, uint16_t(size));
    copyImage(c.setup.areas.third, 0, std::span<uint8_t>(p).subspan(16, size));
    if (Status st = writeUnanswered(c, p); !st) return st;
    c.line(fmt::format("{}{}: {}ms", phase, c.t(txt::ElapsedTime), msSince(started)));
    return Status::ok();
}

Status programUserId(OperationContext& c) {
    std::array<uint8_t, 64> p{};
    p[0] = cmd::WriteUserId;
    // The 32 user-ID bytes from the configuration image go at packet offset 8 of a 64-byte packet.
    std::copy_n(c.setup.areas.config.begin() + kConfigUserId, kIdSize, p.begin() + 8);
    if (Status st = writeUnanswered(c, p); !st) return st;
    c.line(txt::ProgramUserIdOk);
    return Status::ok();
}

Status programLock(OperationContext& c) {
    const auto started = Clock::now();
    c.status(txt::ProgramLockStatus);
    std::array<uint8_t, 40> p{};
    p[0] = cmd::WriteLock;
    // The 32 lock bytes from the configuration image go at offset 8 of a 40-byte packet.
    std::copy_n(c.setup.areas.config.begin() + kConfigLock, kIdSize, p.begin() + 8);
    if (Status st = writeUnanswered(c, p); !st) return st;
    c.line(fmt::format("{}......{}: {}ms", c.t(txt::ProgramLockLine), c.t(txt::ElapsedTime), msSince(started)));
    // The lock is read back only when verification is on and the chip can read its lock bits.
    if (c.opts.verifyAfter && !c.chip.has(catalog::opt::LockUnreadable)) return verifyLock(c);
    return Status::ok();
}

Status removeProtection(OperationContext& c) {
    if (c.traits.unprotectNotSent) return Status::ok();
    std::array<uint8_t, 8> p{};
    p[0] = cmd::Unprotect;
    // Byte 1 carries the chip's param69 value.
    p[1] = c.chip.param69;
    if (Status st = writeUnanswered(c, p); !st) return st;
    if (!c.traits.unprotectSilentUnlessParam) c.line(txt::ProtectDisableOk);
    return Status::ok();
}

namespace {
// Judges one erase reply; a failure has been logged.
Status eraseReply(OperationContext& c, int got, std::span<const uint8_t> reply) {
    if (got != int(kEraseReply)) {
        c.red(txt::EraseErrorLine);
        return c.fail(txt::EraseErrorLine);
    }
    static const Msg* const kCodes[] = {nullptr, &txt::OtpLocked, &txt::CantUnprotect, &txt::NoEraseResponse,
                                        &txt::EraseTimeout};
    // Codes 1 to 4 map to specific messages, and anything above uses the generic line. Entry 0 is
    // never used because code 0 returns first.
    const uint8_t code = reply[1];
    if (code == 0) return Status::ok();
    const Msg& m = code < std::size(kCodes) ? *kCodes[code] : txt::EraseErrorLine;
    c.red(m);
    return c.fail(m);
}

Status guardedBeginAfterErase(OperationContext& c, const std::string& line) {
    // Starts the transaction again after the erase. On failure it logs the caller's line but fails
    // with Unavailable.
    if (link::guardedBegin(*c.link, c.chip, c.begin, c.rep)) return Status::ok();
    c.red(line);
    c.empty();
    return c.fail(txt::Unavailable);
}

// Boot sectors of 8 KiB at both ends, 64 KiB sectors between them.
Status sectorErase(OperationContext& c) {
    const std::string phase = c.t(txt::EraseDots);
    const size_t phaseLine = c.line(phase);
    c.status(phase);
    const auto started = Clock::now();
    const uint32_t size = c.chip.codeSize;
    // One step per erase command. For 1 MiB there are 8 boot sectors at the start, 14 middle
    // sectors and 8 at the end, giving 30 commands, which matches 16 + 14.
    const uint64_t steps = size / 65536 + 14;
    c.view.progress(0, steps);
    uint64_t step = 0;
    for (uint64_t a = 0; a < size;) {
        c.status(phase + formatPercent(a, size));
        std::array<uint8_t, 8> p{};
        p[0] = cmd::Erase;
        le::put32(p, 4, uint32_t(a));
        std::array<uint8_t, kEraseReply> reply{};
        // A failed send is passed on as got = -1, so eraseReply reports it the same way as a short
        // reply.
        int got = c.link->sendCommand(p) ? readReplyWithin(c, reply, c.setup.timeouts.erase) : -1;
        if (Status st = eraseReply(c, got, reply); !st) return st;
        // The step size depends on the address: 8 KiB steps within the first 64 KiB, 64 KiB steps
        // up to the last 64 KiB, then 8 KiB again.
        if (a < 65536)
            a += 8192;
        else if (a < uint64_t(size) - 65536)
            a += 65536;
        else
            a += 8192;
        c.view.progress(++step, steps);
    }
    c.view.progress(0, 0);
    c.replaceLine(phaseLine, fmt::format("{}{}{} {}", phase, c.t(txt::Succeeded), secondsText(msSince(started)), "S"));
    return Status::ok();
}
}  // namespace

Status chipErase(OperationContext& c) {
    // Step 1: chips erased sector by sector.
    if (c.traits.sectorErase) {
        if (Status st = sectorErase(c); !st) return st;
        return guardedBeginAfterErase(c, c.t(txt::EraseErrorLine));
    }
    // Step 2: protection removed first when asked.
    if (c.setup.eraseFlags & eraseflag::Unprotect) {
        // Chips with this trait take a plain unprotect command and must begin again afterwards.
        if (c.traits.eraseUnprotectsFirst) {
            std::array<uint8_t, 8> p{};
            p[0] = cmd::Unprotect;
            if (Status st = writeUnanswered(c, p); !st) return st;
            c.line(txt::UnprotectSectorsOk);
            if (Status st = guardedBeginAfterErase(c, c.t(txt::UnprotectSectorsOk)); !st) return st;
        } else if (c.setup.ioMode.registerValue != 0) {
            int r = writeEnable(c);
            if (r == 0) r = writeRegister(c, 0xB1, 4, c.setup.ioMode.registerImage[4]);
            if (r == 0) r = generic(c, 250, 0, 0, 0);
            if (r == 0 && !switchIoMode(c, c.setup.ioMode.row, c.setup.ioMode.registerValue)) r = -1;
            if (r != 0) {
                c.red(txt::UnprotectIoError);
                c.empty();
                return c.fail(txt::UnprotectIoError).keepFirst(c.endTransaction());
            }
        }
    }
    // Steps 4..7: the erase itself, die by die, each reply checked.
    const std::string phase = c.t(txt::EraseDots);
    const size_t phaseLine = c.line(phase);
    c.status(phase);
    // The bar runs to at least 200 steps, or codeSize * 10 / 262144 when that is larger; 16 MiB
    // gives 640.
    c.view.progress(0, std::max<uint64_t>(200, uint64_t(c.chip.codeSize) * 10 / 262144));
    c.view.pulse(true, uint32_t(c.setup.timeouts.erasePulse.count()));
    const auto started = Clock::now();
    const uint32_t dies = c.plan.multiDie ? c.chip.dieCount() : 1;
    Status result;
    // The loop stops at the first die whose bank selection or erase fails.
    for (uint32_t die = 0; die < dies && result; ++die) {
        if (c.plan.multiDie) {
            c.line(fmt::format("{} Die {}", c.t(txt::EraseWord), die));
            result = c.selectBank(uint8_t(die));
            if (!result) break;
        }
        std::array<uint8_t, 16> p{};
        p[0] = cmd::Erase;
        // Byte 1 asks for the OTP area to be erased too when that flag is set.
        p[1] = (c.setup.eraseFlags & eraseflag::EraseOtp) ? 1 : 0;
        std::array<uint8_t, kEraseReply> reply{};
        int got = c.link->sendCommand(p) ? readReplyWithin(c, reply, c.setup.timeouts.erase) : -1;
        result = eraseReply(c, got, reply);
    }
    c.view.pulse(false, 0);
    c.view.progress(0, 0);
    if (!result) return result;
    // Step 8.
    c.removeLine(phaseLine);
    const std::string done = phase + c.t(txt::Finished) + secondsText(msSince(started)) + " s ";
    c.line(done);
    return guardedBeginAfterErase(c, done);
}

Status setupCalibration(OperationContext& c) {
    auto cfg = c.setup.areas.config;
    const uint32_t target = le::get32(cfg, kConfigCalibrationTarget);
    // A target of 0 means no calibration byte is placed.
    if (target == 0) return Status::ok();
    const uint8_t index = cfg[kConfigCalibrationIndex];
    if (index >= kCalibrationCount) {
        c.line(txt::CalibrationTooBig);
        return c.fail(txt::CalibrationTooBig);
    }
    // The source flag chooses between the single value byte and an entry of the 64-byte table
    // picked by index.
    const uint8_t value = cfg[kConfigCalibrationSource] ? cfg[kConfigCalibrationValue]
                                                        : cfg[kConfigCalibrationBytes + index];
    const uint32_t address = le::get32(cfg, kConfigCalibrationAddress);
    // Target 1 means the code area, and any other target means the data area. For example, target
    // 2 with address 0x10 and dataSize 256 sets dataPatch to (0x10, value).
    const uint32_t limit = target == 1 ? c.chip.codeSize : c.chip.dataSize;
    if (address >= limit) {
        c.line(txt::CalibrationOutOfArea);
        return c.fail(txt::CalibrationOutOfArea);
    }
    // The byte goes into this run's image only: the buffer and its checksum
    // stay what the user loaded, and the log says what was changed.
    (target == 1 ? c.codePatch : c.dataPatch) = std::make_pair(address, value);
    c.line(fmt::format("Calibration 0x{:02X} -> {} 0x{:06X}", value, target == 1 ? codeName(c) : dataName(c), address),
           Colour::Blue);
    return Status::ok();
}

namespace {
// The steps of an IO-mode switch, in their order. A register write takes
// its value from the row being tried, the target row, the register image
// or a fixed byte; a dot step adds a "." to the progress line.
enum class IoOp : uint8_t { Mode, WriteEnable, Opcode, Register, Dot };
// Row is the row being tried, Target is the row being switched to, and Fixed is neither.
enum class From : uint8_t { Row, Target, Fixed };
// A register value can come from the row's value, the row's p2, the register image at the step's
// register number, or the step's own fixed byte.
enum class Field : uint8_t { Value, P2, Image, Byte };
struct IoStep {
    IoOp op;
    uint8_t code = 0;           // Opcode: the opcode; Register: the register number
    From from = From::Fixed;    // Mode and Register: which row
    Field field = Field::Byte;  // Register: which value
    uint8_t fixed = 0;
};
constexpr IoStep Mode(From f) { return {IoOp::Mode, 0, f}; }
constexpr IoStep WriteEnable() { return {IoOp::WriteEnable}; }
constexpr IoStep Opcode(uint8_t op) { return {IoOp::Opcode, op}; }
constexpr IoStep Reg(uint8_t reg, From f, Field v, uint8_t fixed = 0) { return {IoOp::Register, reg, f, v, fixed}; }
constexpr IoStep Dot() { return {IoOp::Dot}; }

// kWriteRegister is the opcode every Register step uses, and kEnterMode is the opcode of the
// Opcode steps.
constexpr uint8_t kWriteRegister = 0x81, kEnterMode = 0xB7;

// Trying a row: put the chip into that row's mode, then ask for its ID.
constexpr IoStep kTryRow[] = {
    Mode(From::Row),  WriteEnable(), Reg(0, From::Row, Field::Value),          WriteEnable(), Opcode(kEnterMode),
    Dot(),            WriteEnable(), Reg(1, From::Row, Field::P2),             WriteEnable(),
    Reg(4, From::Fixed, Field::Byte, 0xEF),                                    WriteEnable(),
    Reg(6, From::Fixed, Field::Byte, 0xFF),                                    Dot(),
    WriteEnable(),    Reg(7, From::Fixed, Field::Byte, 0xFF),
};

// The row answered: move to the target mode and load the register image.
constexpr IoStep kSettle[] = {
    Dot(),         WriteEnable(), Reg(1, From::Target, Field::P2),    WriteEnable(), Reg(0, From::Target, Field::Value),
    Mode(From::Target),           Dot(),                              WriteEnable(), Opcode(kEnterMode),
    WriteEnable(), Reg(1, From::Target, Field::P2),
    WriteEnable(), Reg(3, From::Fixed, Field::Image),
    WriteEnable(), Reg(4, From::Fixed, Field::Image),                 Dot(),
    WriteEnable(), Reg(6, From::Fixed, Field::Image),
    WriteEnable(), Reg(7, From::Fixed, Field::Image),
};

struct IoRun {
    OperationContext& c;
    uint8_t row, targetRow, targetValue;
    std::function<void()> dot;

    const link::IoModeRow& rowOf(From f) const {
        const auto rows = link::ioModeTable();
        // The tried row indexes the table directly, while the target row wraps. With 8 rows,
        // target 9 uses row 1.
        return f == From::Row ? rows[row] : rows[targetRow % rows.size()];
    }
    uint8_t valueOf(const IoStep& s) const {
        switch (s.field) {
            // The target's value comes from the caller, not from the table.
            case Field::Value: return s.from == From::Target ? targetValue : rowOf(s.from).value;
            case Field::P2: return rowOf(s.from).p2;
            case Field::Image: return c.setup.ioMode.registerImage[s.code];
            case Field::Byte: return s.fixed;
        }
        return 0;
    }
    // 0, or the first failed command's result.
    int run(std::span<const IoStep> steps) {
        for (const IoStep& s : steps) {
            int e = 0;
            switch (s.op) {
                case IoOp::Mode: {
                    const link::IoModeRow& r = rowOf(s.from);
                    const uint8_t index = s.from == From::Row ? row : targetRow;
                    // The parameter packs p1 into bits 16-23 and p2 into bits 0-15, and the row
                    // index goes in the opcode-row field.
                    e = generic(c, 0, 0, uint32_t(r.p1) << 16 | r.p2, index);
                    break;
                }
                case IoOp::WriteEnable: e = writeEnable(c); break;
                case IoOp::Opcode: e = generic(c, 1, 0, 0, uint32_t(s.code) << 8); break;
                case IoOp::Register: e = writeRegister(c, kWriteRegister, s.code, valueOf(s)); break;
                case IoOp::Dot: dot(); break;
            }
            if (e != 0) return e;
        }
        return 0;
    }
};

// Whether the chip answers with its ID in the mode just tried; nullopt when
// the ID read itself failed (the mode is then unknown).
std::optional<bool> idMatches(OperationContext& c) {
    const auto expected = c.chip.idBytes();
    std::array<uint8_t, 8> idReq{cmd::ReadId};
    std::array<uint8_t, 32> id{};
    int got = c.exchange(idReq, id);
    if (got < 2) return std::nullopt;
    // Compares all but the last expected ID byte, starting at reply offset 2. Four expected bytes
    // compare three, and the reply must be at least 5 bytes. An empty expected ID never matches.
    const size_t n = std::max<size_t>(1, expected.size() > 0 ? expected.size() - 1 : 0);
    bool match = expected.size() > 0 && size_t(got) >= 2 + n;
    for (size_t i = 0; match && i < n; ++i) match = id[2 + i] == expected[i];
    return match;
}
}  // namespace

// Brings the chip into the target IO mode by finding the mode it answers in now. A target value of
// 0 means no switch.
Status switchIoMode(OperationContext& c, uint8_t targetRow, uint8_t targetValue) {
    if (targetValue == 0) return Status::ok();
    const auto rows = link::ioModeTable();
    std::string dots = "Init.";
    const size_t dotsLine = c.line(dots);
    IoRun io{c, 0, targetRow, targetValue, [&] { c.replaceLine(dotsLine, dots += "."); }};
    // Only rows set in rowMask are tried, in table order. A command failure or a failed ID read
    // stops the search. A mismatch moves on to the next row, and the first match is settled to the
    // target.
    for (uint8_t row = 0; row < rows.size(); ++row) {
        if (!(c.setup.ioMode.rowMask & (1u << row))) continue;
        io.row = row;
        if (io.run(kTryRow) != 0) return c.fail(txt::IoModeError);
        auto match = idMatches(c);
        if (!match) return c.fail(txt::IoModeError);
        if (!*match) continue;
        if (io.run(kSettle) != 0) return c.fail(txt::IoModeError);
        // The dots line is removed only on success; after a failure it stays in the log.
        c.removeLine(dotsLine);
        return Status::ok();
    }
    return c.fail(txt::IoModeError);
}

}  // namespace brenvo::engine::routine
