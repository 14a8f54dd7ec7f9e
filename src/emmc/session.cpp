/*
 * Runs one eMMC through the programmer link. initialise sends the power-up command, checks the
 * OCR, fetches CID, CSD and EXT_CSD, derives sizes and group sizes, and may turn ERASE_GROUP_DEF
 * on. After that, select rewrites PARTITION_CONFIG to pick an area, and read, write and erase
 * stream or clear it; transfers end with a programmer status query (areaStatus) and erase ends
 * with CMD13 polling. Transfers start the transport's error watch before the request packet and
 * stop it after the last unit, so a programmer error report can be tied to the unit that failed.
 * Failures are logged in red to the sink and returned as a Status carrying the same text.
 */
#include "emmc/session.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "emmc/status_text.h"
#include "emmc/wire.h"
#include "link/packets.h"

namespace brenvo::emmc {

using link::Colour;
using link::Pipe;
using Clock = std::chrono::steady_clock;

namespace {
namespace t {
constexpr Msg Init{"初始化 EMMC...", "Init EMMC..."};
constexpr Msg InitWrite{"USB 写 INIT_EMMC 命令错误...", "Usb Write commd INIT_EMMC error..."};
constexpr Msg InitRead{"USB 读 INIT_EMMC 信息错误...", "Usb Read  INIT_EMMC information error..."};
constexpr Msg InitError{"EMMC 初始化错误", "EMMC Init ERROR"};
constexpr Msg SwitchError{"切换分区错误 ", "Switch Partition error "};
constexpr Msg ReadLengthZero{"读取长度为 0 字节", "Read Length is 0 bytes"};
constexpr Msg ErrorRequest{"请求错误!", "Error Request!"};
constexpr Msg WriteFirst{"发送写命令错误（首次请求）", "Error send Write Flash  command at First Request"};
constexpr Msg RunningTimeout{"EMMC 运行超时", "EMMC Running TimeOut"};
constexpr Msg EraseWrite{"USB 写擦除命令错误!", "Write USB port 1 ERASE FLASH_error!"};
constexpr Msg EraseStatus{"器件写错误 :CMD13_SEND_STATUS", "Device write error :CMD13_SEND_STATUS"};
constexpr Msg UserStop{"用户停止!", "User Stop!"};
constexpr Msg Stopped{"用户停止", "Stopped by User"};
constexpr Msg ShortTransfer{"%s: 传输不完整，地址 0x%s（收到 %d 字节）",
                            "%s: the transfer came short at address 0x%s (%d bytes)"};
constexpr Msg FailedAt{"%s: 在地址 0x%s 失败", "%s: failed at address 0x%s"};
constexpr Msg NoReply{"无应答", "No respond"};
}  // namespace t

// When the low-voltage option is set, initialise requires the low 24 OCR bits to equal this value
// exactly.
constexpr uint32_t kVccq18Ocr = 0xFF8080;
constexpr uint32_t kErrorBits = 0xFFFF0000u | (1u << 7);  // error bits of R1 and SWITCH_ERROR
// Compared with R1 bits 12..9, the current-state field, while polling after each erase packet.
constexpr unsigned kStateTran = 4;
// read and write refresh the shown speed each time another 8 MiB has passed, and once more at the
// end.
constexpr uint64_t kSpeedStep = 8ull << 20;

// Replaces each '%' and the character after it with the next value, searching from the start each
// time; "%s: failed at address 0x%s" with {"USER", "01_00000000"} gives "USER: failed at address
// 0x01_00000000". Placeholders beyond the values stay as they are, and extra values are ignored.
std::string fill(std::string s, std::initializer_list<std::string> values) {
    for (const auto& v : values) {
        const auto at = s.find('%');
        if (at == std::string::npos) break;
        s.replace(at, 2, v);
    }
    return s;
}

// Bits 39..32 become two hex digits, then the low 32 bits eight more: 0x123456789 gives
// "01_23456789". Bits above 39 are dropped.
std::string address5(uint64_t a) { return fmt::format("{:02X}_{:08X}", (a >> 32) & 0xFF, a & 0xFFFFFFFF); }
}  // namespace

const Msg& stoppedText() { return t::Stopped; }

// Example: 130 groups outside the boot areas give {128, 1, 1}; 3 boot-area groups give {1, 1, 1};
// zero groups give an empty list, so erase sends nothing.
std::vector<uint64_t> eraseSteps(uint64_t groups, bool bootArea) {
    const uint64_t step = bootArea ? 4 : 128;
    std::vector<uint64_t> v;
    for (uint64_t g = 0; g < groups;) {
        const uint64_t n = groups - g >= step ? step : 1;
        v.push_back(n);
        g += n;
    }
    return v;
}

// link and sink are held as references and must outlive the session; the registers stay empty
// until initialise or adopt fills them.
Session::Session(link::Link& link, RunSink& sink, uint8_t clock, bool lowVoltage, Timeouts timeouts)
    : link_(link), sink_(sink), clock_(clock), lowVoltage_(lowVoltage), to_(timeouts) {}

// Logs the text once and returns it as the failure; the few returns that build Status::failure
// directly have either logged already or leave logging to the caller.
Status Session::fail(const std::string& text) {
    sink_.red(text);
    return Status::failure(text);
}

// regs_ is cleared only after the init reply has arrived and decoded without error, so a failure
// before that point leaves the previous registers in place.
Status Session::initialise() {
    sink_.status(sink_.t(t::Init));
    sink_.log(t::Init);
    auto& tr = link_.transport();
    const auto init = wire::init(clock_);
    if (!link_.sendCommand(init)) return fail(sink_.t(t::InitWrite));
    std::array<uint8_t, 8> reply{};
    // Only the init reply gets the longer to_.init wait; fewer than 8 bytes counts as no reply.
    if (tr.read(Pipe::ReplyIn, reply, to_.init) < int(reply.size())) return fail(sink_.t(t::InitRead));
    const wire::Answer a = wire::answer(reply);
    if (a.error) return fail(statusText(a.cls, a.word, 0, sink_.language()));
    regs_ = Registers{};
    regs_.ocr = a.word;
    sink_.log(fmt::format("{} OK!    ( OCR register: {:08X} )", sink_.t(t::Init), a.word));
    // An OCR of all ones or all zeros is refused; the low-voltage check is described at
    // kVccq18Ocr.
    if (a.word == 0xFFFFFFFFu || a.word == 0 || (lowVoltage_ && (a.word & 0xFFFFFF) != kVccq18Ocr))
        return fail(sink_.t(t::InitError));

    // CID and CSD: 32 and 24 bytes, the register at 8..23, most significant byte first.
    auto reg = [&](std::span<const uint8_t> request, size_t size, const char* label) -> std::optional<Reg16> {
        // The lambda logs its own red line with the label, so the callers below return
        // Status::failure without fail() and the message appears only once.
        std::vector<uint8_t> r(size);
        if (!link_.sendCommand(request) || tr.read(Pipe::ReplyIn, r, to_.packet) < int(size)) {
            sink_.red(std::string(label) + sink_.t(t::NoReply));
            return std::nullopt;
        }
        const wire::Answer ans = wire::answer(r);
        if (ans.error) {
            sink_.red(std::string(label) + statusText(ans.cls, ans.word, 0, sink_.language()));
            return std::nullopt;
        }
        return fromWire(std::span<const uint8_t, 16>(r.data() + 8, 16));
    };
    regs_.cid = reg(wire::readCid(), 32, "CID : ");
    if (!regs_.cid) return Status::failure("CID : " + sink_.t(t::NoReply));
    regs_.csd = reg(wire::readCsd(), 24, "CSD : ");
    if (!regs_.csd) return Status::failure("CSD : " + sink_.t(t::NoReply));

    // EXT_CSD comes on the data pipe: 8 bytes of answer, then the 512.
    std::vector<uint8_t> ext(wire::kExtCsdReply);
    if (!link_.sendCommand(wire::readExtCsd()) || tr.read(Pipe::DataIn, ext, to_.packet) < int(ext.size()))
        return fail("ECSD : " + sink_.t(t::NoReply));
    const wire::Answer e = wire::answer(ext);
    if (e.error) return fail("ECSD : " + statusText(e.cls, e.word, 0, sink_.language()));
    // Bytes 0..7 are the answer header, so the 512 EXT_CSD bytes start at offset 8; the answer's
    // word is kept as the card status.
    std::copy_n(ext.begin() + 8, 512, regs_.ext.begin());
    regs_.cardStatus = e.word;
    // Cached so that select can keep the upper PARTITION_CONFIG bits without reading EXT_CSD
    // again.
    partitionConfig_ = regs_.ext[ext::PartitionConfig];
    derived_ = derive(regs_);
    // ERASE_GROUP_DEF is in use once a GPP has a size (the device was partitioned).
    const bool hc = std::any_of(derived_.gpp.begin(), derived_.gpp.end(), [](uint64_t s) { return s != 0; }) ||
                    (regs_.ext[ext::EraseGroupDef] & 1);
    // With highCapacity, ERASE_GROUP_DEF is first cleared and then set to exactly 1 by two SWITCH
    // commands, each checked by switchByte. A failure is returned as it is, without logging here.
    groups_ = groupSizes(regs_, hc);
    if (groups_.highCapacity) {
        if (Status st = switchByte(wire::switchClearBits(ext::EraseGroupDef, 0xFF)); !st) return st;
        if (Status st = switchByte(wire::switchSetBits(ext::EraseGroupDef, 0x01)); !st) return st;
    }
    if (groups_.fellBack) sink_.log("Not support  Use high-capacity, auto switch to Default ", Colour::Magenta);
    // A write-protect group size of zero ends the initialisation as a failure, even though every
    // earlier step succeeded.
    if (groups_.writeProtect == 0) return fail("WriteGroupSize==0, error!!");
    return Status::ok();
}

// Every area other than Boot, RPMB and User is taken as a GPP area, indexed by its distance from
// Gpp1 in the Area enum.
uint64_t Session::areaSize(Area a) const {
    switch (a) {
        case Area::Boot1:
        case Area::Boot2: return derived_.boot;
        case Area::Rpmb: return derived_.rpmb;
        case Area::User: return derived_.user;
        default: return derived_.gpp[size_t(a) - size_t(Area::Gpp1)];
    }
}

// r1 is filled from the answer even when the answer reports an error, so the caller can still
// inspect the word. A missing or short reply fails with "CMD<n>" and the no-reply text.
Status Session::cardCommand(unsigned index, uint32_t arg, uint32_t& r1) {
    std::array<uint8_t, 8> reply{};
    if (!link_.sendCommand(wire::cardCommand(index, arg)) ||
        link_.transport().read(Pipe::ReplyIn, reply, to_.packet) < int(reply.size()))
        return Status::failure(fmt::format("CMD{} {}", index, sink_.t(t::NoReply)));
    const wire::Answer a = wire::answer(reply);
    r1 = a.word;
    if (a.error) return Status::failure(statusText(a.cls, a.word, 0, sink_.language()));
    return Status::ok();
}

// Leaves a.error unchecked; each caller decides what an error answer means.
Status Session::exchange(std::span<const uint8_t> packet, std::span<uint8_t> reply, wire::Answer& a) {
    if (!link_.sendCommand(packet)) return Status::failure(sink_.t(t::NoReply));
    if (link_.transport().read(Pipe::ReplyIn, reply, to_.packet) < int(reply.size()))
        return Status::failure(sink_.t(t::NoReply));
    a = wire::answer(reply);
    return Status::ok();
}

// Only regs_.csd is replaced; derived_ and groups_ keep the values worked out by initialise.
Status Session::rereadCsd() {
    std::array<uint8_t, 24> r{};
    wire::Answer a;
    if (Status st = exchange(wire::readCsd(), r, a); !st) return st;
    if (a.error) return Status::failure(statusText(a.cls, a.word, 0, sink_.language()));
    regs_.csd = fromWire(std::span<const uint8_t, 16>(r.data() + 8, 16));
    return Status::ok();
}

Status Session::cardStatus(uint32_t& status) { return cardCommand(13, wire::kCmd13Arg, status); }

// The response to SWITCH is the status from before the switch: whether it
// took shows in the status after it, so both are checked.
Status Session::switchByte(uint32_t arg) {
    uint32_t r1 = 0;
    if (Status st = cardCommand(6, arg, r1); !st) return st;
    if (r1 & kErrorBits) return Status::failure(statusText(1, r1, 0, sink_.language()));
    uint32_t after = 0;
    if (Status st = cardCommand(13, wire::kCmd13Arg, after); !st) return st;
    if (after & kErrorBits) return Status::failure(statusText(1, after, 0, sink_.language()));
    return Status::ok();
}

Status Session::select(Area a) {
    // The upper five bits are kept and the low three replaced by the area's access value, so a
    // cached 0x4B becomes 0x48 OR the access value. partitionConfig_ changes only after the switch
    // succeeded.
    const uint8_t value = uint8_t((partitionConfig_ & 0xF8) | wire::accessOf(unsigned(a)));
    if (Status st = switchByte(wire::switchWriteByte(ext::PartitionConfig, value)); !st)
        return fail(sink_.t(t::SwitchError) + areaName(a) + " " + st.text());
    partitionConfig_ = value;
    return Status::ok();
}

Status Session::backToUser() { return select(Area::User); }

// Bytes 4..7, 8..11 and 12..15 are read as little-endian words and printed as FpgaStatus,
// EmmcStatus and Param. Byte 1 is printed as the error code, and byte 2 is the status class used
// for the returned text.
std::string Session::reportText(const link::ErrorReportBytes& r) const {
    const uint32_t fpga = uint32_t(r[4]) | uint32_t(r[5]) << 8 | uint32_t(r[6]) << 16 | uint32_t(r[7]) << 24;
    const uint32_t card = uint32_t(r[8]) | uint32_t(r[9]) << 8 | uint32_t(r[10]) << 16 | uint32_t(r[11]) << 24;
    const uint32_t param = uint32_t(r[12]) | uint32_t(r[13]) << 8 | uint32_t(r[14]) << 16 | uint32_t(r[15]) << 24;
    sink_.red(fmt::format("Error Code:{}  FpgaStatus:0x{:08X}  EmmcStatus:0x{:08X}   Param:{}", r[1], fpga, card, param));
    return statusText(r[2], card, 0, sink_.language());
}

// Logs the reason and the location as two red lines and returns both joined with " -- ".
Status Session::transferFailure(Area a, uint64_t address, const std::string& why) {
    const std::string where = fill(sink_.t(t::FailedAt), {areaName(a), address5(address)});
    sink_.red(why);
    sink_.red(where);
    return Status::failure(why + " -- " + where);
}

// The rate is bytes per second over the whole transfer so far; counting tenths of 10^6 bytes gives
// one decimal, so 25,300,000 B/s shows "25.3 MB/S". A zero elapsed time leaves lastRate_
// unchanged.
void Session::showSpeed(uint64_t bytes, Clock::time_point since) {
    const double s = std::chrono::duration<double>(Clock::now() - since).count();
    if (s <= 0) return;
    lastRate_ = double(bytes) / s;
    const uint64_t tenths = uint64_t(lastRate_ / 1e5);
    sink_.speed(fmt::format("{}.{} MB/S", tenths / 10, tenths % 10));
}

// The watch starts before the packet, so a report raised by this request is caught; on success it
// keeps running until read or write stop it. A sector-addressed device gets offset/512 as the
// address, any other device the byte offset, both cut to 32 bits.
Status Session::requestUnits(uint8_t code, Area a, uint64_t offset, uint64_t units, const std::string& failText) {
    auto& tr = link_.transport();
    const bool sectors = derived_.sectorAddressed;
    tr.startErrorWatch();
    (void)tr.takeErrorReport();  // a report from before belongs to nobody now
    const auto request =
        wire::dataRequest(code, sectors, uint32_t(sectors ? offset / 512 : offset), uint32_t(units));
    if (link_.sendCommand(request)) return Status::ok();
    tr.stopErrorWatch();
    return transferFailure(a, offset, failText);
}

// The last unit can be short: a length of 100000 in 64 KiB units makes 2 units of 65536 and 34464
// bytes. A zero length returns at once, with no request sent and stopped_ cleared.
Status Session::read(Area a, uint64_t offset, uint64_t length, const ChunkSink& consume) {
    stopped_ = false;
    if (length == 0) return Status::ok();
    auto& tr = link_.transport();
    const uint64_t units = (length + wire::kUnit - 1) / wire::kUnit;
    if (Status asked = requestUnits(wire::ReadArea, a, offset, units, sink_.t(t::ErrorRequest)); !asked) return asked;
    std::vector<uint8_t> buf(wire::kUnit);
    const auto start = Clock::now();
    uint64_t done = 0, nextSpeed = kSpeedStep;
    Status st;
    for (uint64_t i = 0; i < units; ++i) {
        const uint64_t at = offset + done;
        const size_t want = size_t(std::min<uint64_t>(wire::kUnit, length - done));
        // The stop is checked before each unit, so a unit is never split by a stop.
        if (sink_.stopRequested()) {
            stopped_ = true;
            sink_.red(sink_.t(t::Stopped));
            st = Status::failure(sink_.t(t::Stopped));
            break;
        }
        const int n = tr.readWatched(Pipe::DataIn, std::span<uint8_t>(buf.data(), want), to_.packet);
        // A programmer error report takes priority over the byte count; after that, a negative
        // count is a timeout, zero is an empty read and any other count is a short unit.
        if (n != int(want)) {
            if (auto report = tr.takeErrorReport()) {
                st = transferFailure(a, at, reportText(*report));
            } else if (n < 0) {
                st = transferFailure(a, at, fmt::format("Read TimeOut i:{} , ALLPackaet : {}", i, units));
            } else if (n == 0) {
                st = transferFailure(a, at, sink_.t(t::ReadLengthZero));
            } else {
                st = transferFailure(a, at, fill(sink_.t(t::ShortTransfer), {areaName(a), address5(at),
                                                                             std::to_string(n)}));
            }
            break;
        }
        // A false return from the consumer ends the read with an empty failure text.
        if (!consume(at, std::span<const uint8_t>(buf.data(), want))) {
            st = Status::failure("");  // the consumer logged its own failure
            break;
        }
        done += want;
        sink_.progress(done, length);
        if (done >= nextSpeed || done == length) {
            showSpeed(done, start);
            nextSpeed += kSpeedStep;
        }
    }
    tr.stopErrorWatch();
    // A failed loop returns its own status; only a complete transfer goes on to the areaStatus
    // query.
    if (!st) {
        // Whatever the programmer still sends for this request is not wanted.
        (void)link_.stopTransfer();
        tr.abort(Pipe::DataIn);
        return st;
    }
    return areaStatus(a);
}

// Works like read, but the source fills each unit before it goes out on BulkOutB, and the error
// report is checked after every unit, because the write call itself returns only success or
// failure.
Status Session::write(Area a, uint64_t offset, uint64_t length, const ChunkSource& source) {
    stopped_ = false;
    if (length == 0) return Status::ok();
    auto& tr = link_.transport();
    const uint64_t units = (length + wire::kUnit - 1) / wire::kUnit;
    if (Status asked = requestUnits(wire::WriteArea, a, offset, units, sink_.t(t::WriteFirst)); !asked) return asked;
    std::vector<uint8_t> buf(wire::kUnit);
    const auto start = Clock::now();
    uint64_t done = 0, nextSpeed = kSpeedStep;
    Status st;
    for (uint64_t i = 0; i < units; ++i) {
        const uint64_t at = offset + done;
        const size_t n = size_t(std::min<uint64_t>(wire::kUnit, length - done));
        if (sink_.stopRequested()) {
            stopped_ = true;
            sink_.red(sink_.t(t::Stopped));
            st = Status::failure(sink_.t(t::Stopped));
            break;
        }
        if (!source(at, std::span<uint8_t>(buf.data(), n))) {
            st = Status::failure("");
            break;
        }
        if (!tr.write(Pipe::BulkOutB, std::span<const uint8_t>(buf.data(), n), to_.packet)) {
            st = transferFailure(a, at, fmt::format("Write Time Out! {}", i));
            break;
        }
        if (auto report = tr.takeErrorReport()) {
            st = transferFailure(a, at, reportText(*report));
            break;
        }
        done += n;
        sink_.progress(done, length);
        if (done >= nextSpeed || done == length) {
            showSpeed(done, start);
            nextSpeed += kSpeedStep;
        }
    }
    tr.stopErrorWatch();
    // Unlike read, a failed write does not abort a data pipe; it only stops the transfer.
    if (!st) {
        (void)link_.stopTransfer();
        return st;
    }
    return areaStatus(a);
}

// Sends an 8-byte packet holding only the StatusQuery code and expects 32 bytes back. An r[0] of 2
// is reported as a running timeout; any other nonzero value is reported with status class r[2] and
// the little-endian card word at bytes 4..7.
Status Session::areaStatus(Area a) {
    std::array<uint8_t, 32> r{};
    if (!link_.sendCommand(std::array<uint8_t, 8>{wire::StatusQuery}) ||
        link_.transport().read(Pipe::ReplyIn, r, to_.packet) < int(r.size()))
        return fail(std::string(areaName(a)) + ": 0x39 " + sink_.t(t::NoReply));
    if (r[0] == 2) return fail(sink_.t(t::RunningTimeout));
    if (r[0] != 0) {
        const uint32_t s = uint32_t(r[4]) | uint32_t(r[5]) << 8 | uint32_t(r[6]) << 16 | uint32_t(r[7]) << 24;
        return fail(std::string(areaName(a)) + ": " + statusText(r[2], s, 0, sink_.language()));
    }
    return Status::ok();
}

// The groups go in steps of 4 (boot areas) or 128; a count below the step
// and the groups left over after the last whole step go one per packet.
Status Session::erase(Area a, uint64_t bytes) {
    // A zero group size or zero bytes returns success without sending a packet.
    const uint64_t group = groups_.erase;
    if (group == 0 || bytes == 0) return Status::ok();
    // Example: a group of 524288 and 1310720 bytes give 3 groups (2.5 rounded up) and steps {1, 1,
    // 1}. The third packet covers 1048576 to 1310719, or sectors 2048 to 2559 on a
    // sector-addressed device.
    const uint64_t groups = (bytes + group - 1) / group;
    const bool sectors = derived_.sectorAddressed;
    uint64_t g = 0;
    for (const uint64_t n : eraseSteps(groups, a == Area::Boot1 || a == Area::Boot2)) {
        // An area smaller than a group (or ending inside one) is erased up to its end.
        const uint64_t start = g * group, end = std::min((g + n) * group, bytes) - 1;
        const auto packet = sectors ? wire::erase(uint32_t(start / 512), uint32_t(end / 512))
                                    : wire::erase(uint32_t(start), uint32_t(end));
        std::array<uint8_t, 8> reply{};
        // Each packet needs its own 8-byte reply before the busy polling starts.
        if (!link_.sendCommand(packet)) return fail(sink_.t(t::EraseWrite));
        const int got = link_.transport().read(Pipe::ReplyIn, reply, to_.packet);
        if (got < int(reply.size()))
            return transferFailure(a, start, fmt::format("Read USB port Respond ERASE FLASH  error! {}", got));
        const wire::Answer ans = wire::answer(reply);
        if (ans.error) return transferFailure(a, start, statusText(ans.cls, ans.word, 0, sink_.language()));
        // Busy until the device is back in the transfer state.
        bool ready = false;
        uint32_t r1 = 0;
        // Up to to_.erasePolls CMD13 polls with no wait between them; any error bit fails at once,
        // and the loop ends when the state field reaches kStateTran.
        for (unsigned poll = 0; poll < to_.erasePolls && !ready; ++poll) {
            if (Status st = cardCommand(13, wire::kCmd13Arg, r1); !st)
                return transferFailure(a, start, sink_.t(t::EraseStatus));
            if (r1 & kErrorBits) return transferFailure(a, start, statusText(1, r1, 0, sink_.language()));
            ready = ((r1 >> 9) & 0x0F) == kStateTran;
        }
        // Running out of polls is reported with status class 6 and the last R1 seen.
        if (!ready) return transferFailure(a, start, statusText(6, r1, 0, sink_.language()) + " -- Erase Timeout");
        g += n;
        sink_.progress(g, groups);
        // Progress counts groups, and a stop takes effect only between packets, after the current
        // one has finished.
        if (sink_.stopRequested()) {
            stopped_ = true;
            return fail(sink_.t(t::UserStop));
        }
    }
    return Status::ok();
}

}  // namespace brenvo::emmc
