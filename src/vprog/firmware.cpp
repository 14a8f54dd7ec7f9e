/*
 * Simulates the programmer's firmware as seen over the USB pipes. receive() takes host packets,
 * routes command bytes to the eMMC, NAND or table handlers and data packets to the session that
 * awaits them, while deliver() hands back queued replies, error reports and streamed data,
 * blocking on a condition variable until something arrives, the deadline passes or the programmer
 * is unplugged. Both sides share one mutex-guarded state (transaction, streams, download, faults),
 * and every change that could satisfy a waiting deliver() notifies the condition variable.
 * Injected faults are consumed one-shot as the matching packet or reply passes through.
 */
#include "vprog/firmware.h"

#include <algorithm>
#include <thread>

#include "common/le.h"
#include "link/algo_payload.h"
#include "link/transport.h"
#include "link/boot_loader.h"
#include "link/self_test.h"
#include "vprog/socket_file.h"

namespace brenvo::vprog {
using namespace brenvo::link;

namespace {
// 16 MiB; an Init announcing more gets FpgaInitError without any buffer being reserved.
constexpr size_t kDownloadLimit = 16u << 20;  // larger announcements are refused at once
constexpr uint8_t kFpgaBusy = 1;              // status byte of a refused step
constexpr uint8_t kStatusReady = 0;
// 0x39, result 238: the 32-bit word a configuration word holds and was asked to take.
constexpr size_t kWordHeld = 20, kWordWanted = 24;

// Copies at most `size` characters and writes no terminator, so a shorter text leaves the buffer's
// zeros as padding and a longer one is cut.
void putText(std::vector<uint8_t>& b, size_t off, size_t size, const std::string& text) {
    for (size_t i = 0; i < size && i < text.size(); ++i) b[off + i] = uint8_t(text[i]);
}
}  // namespace

// Replaces the tail of the default serial with n + 1, keeping its length: for a serial ending in
// "0000" and n = 11 the digits are "12" and it ends in "0012".
Identity Identity::numbered(int n) {
    Identity id;
    std::string digits = std::to_string(n + 1);
    id.serial = id.serial.substr(0, id.serial.size() - digits.size()) + digits;
    return id;
}

// Dispatch table scanned by receive() when neither the eMMC nor the NAND path takes a command;
// several self-test codes share one handler, which reads the code from the packet.
const VirtualProgrammer::CommandRow VirtualProgrammer::kCommands[] = {
    {cmd::Identify, &VirtualProgrammer::onIdentify},
    {cmd::NandGeometry, &VirtualProgrammer::onNandGeometry},
    {cmd::BeginTransaction, &VirtualProgrammer::onBegin},
    {cmd::EndTransaction, &VirtualProgrammer::onEnd},
    {cmd::ReadBlock, &VirtualProgrammer::onReadBlock},
    {cmd::SelectBank, &VirtualProgrammer::onSelectBank},
    {cmd::StopTransfer, &VirtualProgrammer::onStop},
    {cmd::Fpga, &VirtualProgrammer::onFpga},
    {cmd::ReadErrorInfo, &VirtualProgrammer::onErrorInfo},
    {cmd::ReadId, &VirtualProgrammer::onReadId},
    {cmd::ReadUserId, &VirtualProgrammer::onReadUserId},
    {cmd::WriteUserId, &VirtualProgrammer::onWriteUserId},
    {cmd::WriteThird, &VirtualProgrammer::onWriteThird},
    {cmd::ReadThird, &VirtualProgrammer::onReadThird},
    {cmd::ProgramStart, &VirtualProgrammer::onProgramStart},
    {cmd::Erase, &VirtualProgrammer::onErase},
    {cmd::MemoryTest, &VirtualProgrammer::onMemoryTest},
    {cmd::ReadData, &VirtualProgrammer::onReadData},
    {cmd::WriteData, &VirtualProgrammer::onWriteData},
    {cmd::WriteLock, &VirtualProgrammer::onWriteLock},
    {cmd::ReadLock, &VirtualProgrammer::onReadLock},
    {cmd::Unprotect, &VirtualProgrammer::onUnprotect},
    {cmd::ReadCalibration, &VirtualProgrammer::onReadCalibration},
    {cmd::SerialFlash, &VirtualProgrammer::onSerialFlash},
    {cmd::PinContact, &VirtualProgrammer::onPinContact},
    {cmd::Adapter, &VirtualProgrammer::onAdapter},
    {cmd::FlashDetect, &VirtualProgrammer::onFlashDetect},
    {cmd::LogicVector, &VirtualProgrammer::onLogicVector},
    {cmd::ReadConfig, &VirtualProgrammer::onReadConfig},
    {cmd::WriteConfig, &VirtualProgrammer::onWriteConfig},
    {cmd::ReadProtection, &VirtualProgrammer::onReadProtection},
    {cmd::WriteProtection, &VirtualProgrammer::onWriteProtection},
    {cmd::ReadRow, &VirtualProgrammer::onReadRow},
    {cmd::ProgramRow, &VirtualProgrammer::onProgramRow},
    {selftest::Release, &VirtualProgrammer::onSelfTestRelease},
    {selftest::SetVcc, &VirtualProgrammer::onSelfTestSelect},
    {selftest::SetVpp, &VirtualProgrammer::onSelfTestSelect},
    {selftest::SetGnd, &VirtualProgrammer::onSelfTestSelect},
    {selftest::SetIo, &VirtualProgrammer::onSelfTestSelect},
    {selftest::ReadIo, &VirtualProgrammer::onSelfTestRead},
    {selftest::Voltages, &VirtualProgrammer::onSelfTestVoltages},
    {boot::Prepare, &VirtualProgrammer::onBootPrepare},
    {boot::Erase, &VirtualProgrammer::onBootErase},
    {boot::Write, &VirtualProgrammer::onBootWrite},
    {boot::Reset, &VirtualProgrammer::onReset},
};

VirtualProgrammer::VirtualProgrammer(Identity id) : id_(std::move(id)) { setIdentity(id_); }

// Returns false only when unplugged, for an empty packet or for a refused command; every other
// packet, even one nobody handles, is accepted.
bool VirtualProgrammer::receive(Pipe pipe, std::span<const uint8_t> bytes) {
    std::unique_lock lock(m_);
    if (!plugged_ || bytes.empty()) return false;
    if (pipe == Pipe::CommandOut) {
        // With refuseCommandAfter = 2, the first two packets of that command are taken (2 to 1, 1
        // to 0) and the third and later ones are refused.
        if (faults_.refuseCommands) return false;
        if (faults_.refuseCommand == bytes[0]) {
            if (faults_.refuseCommandAfter == 0) return false;
            --faults_.refuseCommandAfter;
        }
        // Recorded before the silent check, so a silent programmer still logs what it was sent;
        // command_ is what reply() matches shortReplyTo against.
        st_.commands.push_back(bytes[0]);
        command_ = bytes[0];
        if (faults_.silent) return true;
        // The boot loader knows only its own few commands.
        if (id_.runMode == kRunModeBootLoader && !bootLoaderCommand(bytes[0])) return true;
        if (isEmmcCommand(bytes[0])) {
            onEmmc(bytes);
            cv_.notify_all();
            return true;
        }
        // onNandCommand reports whether it handled the byte; if not, the command falls through to
        // the general table.
        if (nandMode() && onNandCommand(bytes)) {
            cv_.notify_all();
            return true;
        }
        for (const auto& row : kCommands)
            if (row.code == bytes[0]) {
                (this->*row.handler)(bytes);
                break;
            }
    } else if (pipe == Pipe::ProgramOut && emmcMode() && emmcFrameAwaited_) {
        if (!faults_.silent) onEmmcFrame(bytes);
        cv_.notify_all();
        return true;
    } else if (pipe == Pipe::ProgramOut || (nandMode() && (pipe == Pipe::BulkOutA || pipe == Pipe::BulkOutB))) {
        if (!faults_.silent) {
            // Priority: a NAND write, then a raw data write, then the programming session.
            if (nandMode() && (nandWrite_ || nandOtpWrite_))
                onNandData(bytes);
            else if (dataWrite_)
                onDataBytes(bytes);
            else
                onProgramPacket(bytes);
        }
        // The budget is booked under the lock but the sleep happens after unlocking, so deliver()
        // and other threads are not held up while the link is paced.
        auto until = occupyLink(bytes.size(), false);
        cv_.notify_all();
        lock.unlock();
        paceLink(until);
        return true;
    }
    // Pipes 0x02/0x03 carry NAND and eMMC data.
    if (pipe == Pipe::BulkOutB && emmcMode() && !faults_.silent) {
        onEmmcData(bytes);
        auto until = occupyLink(bytes.size(), false);
        cv_.notify_all();
        lock.unlock();
        paceLink(until);
        return true;
    }
    // Unknown pipes are accepted and ignored; the notify wakes any deliver() that may now find
    // data.
    cv_.notify_all();
    return true;
}

// Waits for the simulated link only once it is well behind: a sleep per
// small packet would cost far more than the packet itself (the timer's slack
// alone is tens of microseconds), so transfers run ahead in bursts of a few
// milliseconds and the average still keeps to the link's rate.
void VirtualProgrammer::paceLink(std::chrono::steady_clock::time_point until) {
    // With 40e6 bytes/s a 512-byte packet books 12.8 µs, so only after roughly 150 such packets
    // does the target pass 2 ms and a sleep follow.
    constexpr auto kBurst = std::chrono::milliseconds(2);
    if (until == std::chrono::steady_clock::time_point{}) return;  // an instant link
    if (until - std::chrono::steady_clock::now() > kBurst) std::this_thread::sleep_until(until);
}

// Returns when the link will be free after these bytes, or a zero time point (no pacing) when no
// rate is set; linkFree_ carries the backlog from call to call.
std::chrono::steady_clock::time_point VirtualProgrammer::occupyLink(size_t bytes, bool queued) {
    if (!faults_.linkBytesPerSecond) return {};  // instant: no clock read on the data path
    auto now = std::chrono::steady_clock::now();
    // One shared budget for both directions, as on a USB 2.0 bus: a transfer
    // starts when the one before it has finished. Streamed reads have
    // several transfers queued by the host, so the link kept moving data
    // while the host was busy with the previous packet (at most the queue's
    // worth of time); anything else starts when the host hands it over.
    constexpr auto kQueuedTime = std::chrono::milliseconds(2);
    // Queued transfers may start up to 2 ms in the past, but never before the previous transfer
    // ended.
    auto start = std::max(queued ? now - kQueuedTime : now, linkFree_);
    auto ns = std::chrono::nanoseconds(int64_t(double(bytes) * 1e9 / double(faults_.linkBytesPerSecond)));
    linkFree_ = start + ns;
    return linkFree_;
}

// Returns the byte count, -1 on unplug or time-out, or kReportArrived when endOnReport is set and
// an error report waits on a different pipe. Sources are tried in order: replies, reports, queued
// data replies, eMMC read, NAND data, then the streamed read.
int VirtualProgrammer::deliver(Pipe pipe, std::span<uint8_t> out, Millis timeout, bool endOnReport) {
    std::unique_lock lock(m_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!plugged_) return -1;
        // A reply longer than the caller's buffer is cut; the rest is gone, as the reply was
        // already popped.
        if (pipe == Pipe::ReplyIn && !replies_.empty()) {
            auto r = std::move(replies_.front());
            replies_.pop_front();
            size_t n = std::min(r.size(), out.size());
            std::copy_n(r.begin(), n, out.begin());
            return int(n);
        }
        if (pipe == Pipe::ErrorIn && !reports_.empty()) {
            auto r = reports_.front();
            reports_.pop_front();
            size_t n = std::min(r.size(), out.size());
            std::copy_n(r.begin(), n, out.begin());
            return int(n);
        }
        if (pipe == Pipe::DataIn && !dataReplies_.empty()) {
            auto r = std::move(dataReplies_.front());
            dataReplies_.pop_front();
            size_t n = std::min(r.size(), out.size());
            std::copy_n(r.begin(), n, out.begin());
            return int(n);
        }
        if (pipe == Pipe::DataIn && emmcRead_) {
            // Zero bytes means the eMMC read has nothing ready; the loop goes on to the other
            // sources and then waits.
            if (size_t n = emmcNextPacket(out)) {
                auto until = occupyLink(n, true);
                lock.unlock();
                paceLink(until);
                return int(n);
            }
        }
        if (pipe == Pipe::DataIn && (nandRead_ || !nandOut_.empty())) {
            // A negative count means no NAND data yet, not an error.
            const int n = nextNandData(out);
            if (n >= 0) {
                auto until = occupyLink(size_t(n), true);
                lock.unlock();
                paceLink(until);
                return n;
            }
        }
        if (pipe == Pipe::DataIn && stream_) {
            // A buffer that holds the whole packet is filled in place; a
            // smaller one gets the packet cut, as the pipe flushes the rest.
            size_t want = stream_->packetSize;
            // For a 4096-byte packet and a 512-byte buffer the packet is made whole in scratch,
            // 512 bytes are returned and 3584 are discarded, while the stream still advances by a
            // full packet.
            bool direct = out.size() >= want;
            if (!direct) dataScratch_.resize(want);
            std::span<uint8_t> dst = direct ? out.first(want) : std::span<uint8_t>(dataScratch_);
            if (size_t made = nextDataPacket(dst)) {
                size_t n = std::min(made, out.size());
                if (!direct) std::copy_n(dataScratch_.begin(), n, out.begin());
                auto until = occupyLink(n, true);
                lock.unlock();
                paceLink(until);
                return int(n);
            }
        }
        // Checked again because nextDataPacket can unplug the programmer through the
        // unplugAtPacket fault.
        if (!plugged_) return -1;
        if (endOnReport && pipe != Pipe::ErrorIn && !reports_.empty()) return link::Transport::kReportArrived;
        // Woken by receive(), setFaults(), unplug() and the other notifiers; each wake rescans
        // every source from the top.
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return -1;
    }
}

// Takes one report outside the pipe path, in arrival order.
std::optional<std::array<uint8_t, report::kSize>> VirtualProgrammer::takeErrorReport() {
    std::lock_guard lock(m_);
    if (reports_.empty()) return std::nullopt;
    auto r = reports_.front();
    reports_.pop_front();
    return r;
}

// Drops what is waiting on the pipe; for DataIn that also ends an eMMC read in progress.
void VirtualProgrammer::abort(Pipe pipe) {
    std::lock_guard lock(m_);
    if (pipe == Pipe::ReplyIn) replies_.clear();
    if (pipe == Pipe::ErrorIn) reports_.clear();
    if (pipe == Pipe::DataIn) {
        dataReplies_.clear();
        emmcRead_.reset();
    }
}

Identity VirtualProgrammer::identity() const {
    std::lock_guard lock(m_);
    return id_;
}
// Replacing the identity also resets the firmware area: for firmware 2.5 the committed version is
// 2 * 256 + 5 = 517 (0x0205).
void VirtualProgrammer::setIdentity(const Identity& id) {
    std::lock_guard lock(m_);
    id_ = id;
    // The firmware area follows: an application identity has that firmware
    // committed; a boot-loader identity has none to start.
    flash_ = Flash{};
    flash_.complete = id.runMode != kRunModeBootLoader;
    if (flash_.complete) flash_.version = uint16_t(id.firmwareMajor * 256 + id.firmwareMinor);
}
Faults VirtualProgrammer::faults() const {
    std::lock_guard lock(m_);
    return faults_;
}
// Notifies so a deliver() already waiting sees the new faults, such as silent being cleared.
void VirtualProgrammer::setFaults(const Faults& f) {
    std::lock_guard lock(m_);
    faults_ = f;
    cv_.notify_all();
}
void VirtualProgrammer::insertChip(SocketChip chip) {
    std::lock_guard lock(m_);
    socket_.insert(std::move(chip));
}
void VirtualProgrammer::removeChip() {
    std::lock_guard lock(m_);
    socket_.remove();
}
std::string VirtualProgrammer::saveSocket(const std::string& path) const {
    std::lock_guard lock(m_);
    return saveSocketFile(path, socket_.chip(), &socketStamp_);
}
// An error string on failure with the socket untouched; an empty string on success. A file holding
// no chip empties the socket.
std::string VirtualProgrammer::loadSocket(const std::string& path) {
    auto loaded = loadSocketFile(path);  // read and checked before the socket is touched
    if (!loaded.ok()) return loaded.error;
    std::lock_guard lock(m_);
    if (loaded.chip)
        socket_.insert(std::move(*loaded.chip));
    else
        socket_.remove();
    socketStamp_ = std::move(loaded.stamp);
    return {};
}
void VirtualProgrammer::unplug() {
    std::lock_guard lock(m_);
    plugged_ = false;
    cv_.notify_all();
}
// Error reports, streams, downloads, sessions and eMMC/NAND state are all cleared, as is the
// status returned by state().
void VirtualProgrammer::plug() {
    std::lock_guard lock(m_);
    // A programmer that comes back has restarted: nothing of the old session survives.
    plugged_ = true;
    st_ = State{};
    replies_.clear();
    reports_.clear();
    stream_.reset();
    download_.reset();
    session_.reset();
    dataWrite_.reset();
    failure_.reset();
    restartLocked();
    emmcReady_ = false;
    emmcRead_.reset();
    emmcWrite_.reset();
    emmcError_.reset();
    dataReplies_.clear();
    endNandSession();
}
bool VirtualProgrammer::plugged() const {
    std::lock_guard lock(m_);
    return plugged_;
}
VirtualProgrammer::State VirtualProgrammer::state() const {
    std::lock_guard lock(m_);
    return st_;
}

// Fault handling happens here, so every handler's reply is subject to it: a missing reply is
// dropped whole, counting down missingReplies.
void VirtualProgrammer::reply(std::vector<uint8_t> bytes) {
    if (faults_.missingReplies > 0) {
        --faults_.missingReplies;
        return;
    }
    // A short reply aimed at another command stays armed until that command's reply comes; once
    // applied it is used up.
    if (faults_.shortReply && (!faults_.shortReplyTo || *faults_.shortReplyTo == command_)) {
        bytes.resize(std::min(bytes.size(), *faults_.shortReply));
        faults_.shortReply.reset();
    }
    replies_.push_back(std::move(bytes));
}

void VirtualProgrammer::pushReport(uint8_t code, uint32_t address, uint16_t d1, uint16_t d2) {
    std::array<uint8_t, report::kSize> r{};
    // Only the bits of kCodeMask reach the report's code byte.
    r[report::Code] = code & report::kCodeMask;
    le::put32(r, report::Address, address);
    le::put16(r, report::Detail1, d1);
    le::put16(r, report::Detail2, d2);
    reports_.push_back(r);
}

std::vector<uint8_t> VirtualProgrammer::identifyReply() const {
    std::vector<uint8_t> b(identify::kReplySize, 0);
    b[identify::RunMode] = id_.runMode;
    b[identify::FirmwareMinor] = id_.firmwareMinor;
    b[identify::FirmwareMajor] = id_.firmwareMajor;
    b[identify::Model] = id_.model;
    putText(b, identify::Manufacturing, identify::kManufacturingSize, id_.manufacturing);
    putText(b, identify::DeviceCode, identify::kDeviceCodeSize, id_.deviceCode);
    putText(b, identify::Serial, identify::kSerialSize, id_.serial);
    le::put32(b, identify::SupplyMillivolts, id_.supplyMillivolts);
    b[identify::LinkSpeed] = id_.linkSpeed;
    b[identify::ExternalPower] = id_.externalPower ? 1 : 0;
    return b;
}

void VirtualProgrammer::onIdentify(std::span<const uint8_t> p) {
    // A second byte equal to Distributor asks for the distributor block instead of the identity
    // block; both replies are kReplySize long.
    if (p.size() > 1 && p[1] == identify::Distributor) {
        std::vector<uint8_t> b(identify::kReplySize, 0);
        b[identify::DistributorStatus] = id_.distributorStatus;
        putText(b, identify::DistributorText, identify::kDistributorTextSize, id_.distributor);
        return reply(std::move(b));
    }
    reply(identifyReply());
}

void VirtualProgrammer::onNandGeometry(std::span<const uint8_t> p) {
    // Zeroed first so a short packet leaves no stale geometry; the copy starts with the command
    // byte itself.
    nandGeometry_.fill(0);
    std::copy_n(p.begin(), std::min(p.size(), nandGeometry_.size()), nandGeometry_.begin());
}

void VirtualProgrammer::onBegin(std::span<const uint8_t> p) {
    // The size must match exactly; a longer block is ignored too.
    if (p.size() != kBeginBlockSize) return;  // a short block is ignored; the status shows no transaction
    std::array<uint8_t, kBeginBlockSize> b{};
    std::copy(p.begin(), p.end(), b.begin());
    st_.block = b;
    st_.inTransaction = true;
    failure_.reset();
    const SocketChip* chip = socket_.chip();
    // A chip inserted reversed trips the supplies just as the over-current faults do; onErrorInfo
    // reports it as the Vcc supply.
    if (faults_.overCurrentVcc || faults_.overCurrentVpp || (chip && chip->reversed)) st_.tripped = true;
}

// Ends every activity tied to chip power: stream, sessions, logic contacts, eMMC and NAND state,
// and the chip's volatile status bits.
void VirtualProgrammer::onEnd(std::span<const uint8_t>) {
    st_.inTransaction = false;
    st_.tripped = false;  // supplies off: the protection resets
    if (SocketChip* chip = socket_.chip()) chip->volatileStatus = false;  // volatile status bits go with the power
    stream_.reset();
    closeSessions();
    logicSocketOff();
    emmcReady_ = false;  // the device loses its power with the transaction
    emmcRead_.reset();
    emmcWrite_.reset();
    endNandSession();
}

void VirtualProgrammer::onReadBlock(std::span<const uint8_t> p) {
    if (p.size() < readblock::kSize) return;
    // Outside a transaction no stream starts; the host learns of it through a ProgTimeOut report
    // carrying the requested address.
    if (!st_.inTransaction) {
        pushReport(errcode::ProgTimeOut, le::get32(p, readblock::Address), 0, 0);
        return;
    }
    Stream s;
    s.packetSize = le::get16(p, readblock::PacketSize);
    s.address = le::get32(p, readblock::Address);
    s.total = le::get32(p, readblock::Count);
    // A zero packet size starts no stream: every packet's address advances by it and deliver()
    // sizes its buffer by it.
    if (s.packetSize == 0) return;
    stream_ = s;
}

// A packet without a second byte selects bank 0.
void VirtualProgrammer::onSelectBank(std::span<const uint8_t> p) { st_.bank = p.size() > 1 ? p[1] : 0; }

void VirtualProgrammer::onStop(std::span<const uint8_t>) {
    stream_.reset();
    emmcRead_.reset();
    emmcWrite_.reset();
    closeSessions();
}

// The status block the host reads after each step; any stored failure is reported once and then
// cleared.
void VirtualProgrammer::onErrorInfo(std::span<const uint8_t>) {
    std::vector<uint8_t> b(status::kSize, 0);
    b[status::Result] = kStatusReady;
    if (drivers_.tripVcc || drivers_.tripVpp) {
        b[status::OverCurrent] = 1;
        b[status::Supply] = uint8_t((drivers_.tripVcc ? status::SupplyVcc : 0) | (drivers_.tripVpp ? status::SupplyVpp : 0));
    }
    // When both a driver trip and a transaction trip are present, this second block's supply bits
    // replace the first.
    if (st_.tripped) {
        b[status::OverCurrent] = 1;
        bool vcc = faults_.overCurrentVcc || (socket_.chip() && socket_.chip()->reversed);
        b[status::Supply] = uint8_t((vcc ? status::SupplyVcc : 0) | (faults_.overCurrentVpp ? status::SupplyVpp : 0));
    }
    // The host asks after each region: a session still short of its packets
    // means the host's count and ours disagree.
    if (session_ && !session_->stalled) {
        // The violation is logged at the address of the first packet not received, and the session
        // is dropped.
        recordViolation(uint32_t(session_->start + session_->counted * session_->packetSize),
                        "status asked with " + std::to_string(session_->counted) + " of " +
                            std::to_string(session_->packets) + " packets");
        session_.reset();
    }
    if (failure_) {
        b[status::Result] = failure_->code;
        le::put16(b, status::ReadBack, failure_->fault.readBack);
        le::put16(b, status::Wanted, failure_->fault.wanted);
        le::put32(b, status::FailAddress, failure_->fault.address);
        if (failure_->word) {
            // For a configuration-word failure FailAddress carries the word's index instead of an
            // address, and the held and wanted words follow at offsets 20 and 24.
            le::put32(b, status::FailAddress, failure_->word->index);
            le::put32(b, kWordHeld, failure_->word->held);
            le::put32(b, kWordWanted, failure_->word->wanted);
        }
        failure_.reset();
    }
    reply(std::move(b));
}

void VirtualProgrammer::onFpga(std::span<const uint8_t> p) {
    if (p.size() < fpga::kHeaderSize) return;
    std::vector<uint8_t> r(fpga::kReplySize, 0);
    r[0] = cmd::Fpga;
    switch (p[1]) {
        case fpga::Init: {
            // Every subcommand that reaches here with a known Init or RequestPins first releases
            // the socket's contacts.
            logicSocketOff();  // reconfiguring the logic releases every contact
            size_t length = le::get32(p, 4);
            // The reply always goes out; r[1] stays 0 on acceptance or holds FpgaInitError on
            // refusal.
            if (id_.runMode != kRunModeApplication || length > kDownloadLimit || faults_.refuseAlgorithm) {
                r[1] = errcode::FpgaInitError;
                download_.reset();
            } else {
                download_ = Download{length, {}, false};
                download_->received.reserve(length);
                // Family cleared at once, so a download that then fails leaves no algorithm
                // loaded.
                st_.family.clear();  // the old configuration is gone from the moment loading starts
            }
            return reply(std::move(r));
        }
        case fpga::Chunk: {
            // Chunks never reply, so an error only shows at Done through the overflow flag.
            if (!download_) return;  // no reply: a chunk never has one
            size_t n = le::get16(p, 2);
            // A chunk over kChunkBytes, longer than its packet, or past the announced length marks
            // the download overflowed and is not stored; the flag stays set until Done.
            if (n > fpga::kChunkBytes || fpga::kHeaderSize + n > p.size() ||
                download_->received.size() + n > download_->expected) {
                download_->overflow = true;
                return;
            }
            download_->received.insert(download_->received.end(), p.begin() + fpga::kHeaderSize,
                                       p.begin() + long(fpga::kHeaderSize + n));
            return;
        }
        case fpga::Done: {
            // Done succeeds only when exactly the announced number of bytes arrived without
            // overflow and parsePayload accepts them; the download is discarded either way.
            bool complete = download_ && !download_->overflow && download_->received.size() == download_->expected;
            auto info = complete ? parsePayload(download_->received) : std::nullopt;
            if (!info) {
                r[1] = errcode::FpgaDoneError;
            } else {
                st_.family = info->family;
                st_.algorithmName = info->name;
                ++st_.algorithmsAccepted;
            }
            download_.reset();
            return reply(std::move(r));
        }
        case fpga::RequestPins:
            logicSocketOff();
            // Without the guard word the pins are not handed over and the loaded algorithm stays.
            if (le::get32(p, 4) != fpga::kPinGuardWord) {
                r[1] = errcode::FpgaInitError;
            } else {
                st_.family.clear();
                st_.algorithmName.clear();
            }
            return reply(std::move(r));
        // Unknown subcommands get no reply.
        default:
            return;
    }
}

// Makes the next streamed packet into `out`, which is a full packet; 0 means nothing now (no
// stream, stalled, finished or silent), so deliver() waits. Faults are checked in order: unplug,
// early end, drop, error report.
size_t VirtualProgrammer::nextDataPacket(std::span<uint8_t> out) {
    if (!stream_ || stream_->stalled || stream_->next >= stream_->total || faults_.silent) return 0;
    Stream& s = *stream_;
    if (faults_.unplugAtPacket && *faults_.unplugAtPacket == s.next) {
        faults_.unplugAtPacket.reset();
        plugged_ = false;
        cv_.notify_all();
        return 0;
    }
    if (faults_.streamEndsAtPacket && *faults_.streamEndsAtPacket == s.next) {
        faults_.streamEndsAtPacket.reset();
        stream_.reset();  // the programmer believes the transfer is over
        return 0;
    }
    // Skipping packet N: if it was the last, the stream ends with nothing sent; otherwise packet N
    // + 1 is made in this same call.
    if (faults_.dropPacket && *faults_.dropPacket == s.next) {
        faults_.dropPacket.reset();
        s.address += s.packetSize;  // made and lost on the way: the next one follows
        if (++s.next >= s.total) {
            stream_.reset();
            return 0;
        }
    }
    // The report carries the address of the packet about to be made; with stallAfterReport the
    // stream stays open but sends nothing more until stopped.
    if (faults_.errorReportAtPacket && *faults_.errorReportAtPacket == s.next) {
        faults_.errorReportAtPacket.reset();
        pushReport(faults_.reportCode, uint32_t(s.address), faults_.reportDetail1, faults_.reportDetail2);
        if (faults_.stallAfterReport) {
            s.stalled = true;
            return 0;
        }
    }
    if (const SocketChip* chip = socket_.chip())
        model().readCode(*chip, access(), s.address + dieOffset(), out);
    else
        std::fill(out.begin(), out.end(), 0xFF);  // an empty socket reads as floating, pulled-up lines
    size_t made = out.size();
    // Half the bytes, at least one: 4096 gives 2048 and a 1-byte packet stays 1. The address still
    // advances by a full packet.
    if (faults_.shortPacket && *faults_.shortPacket == s.next) {
        faults_.shortPacket.reset();
        made = std::max<size_t>(1, made / 2);
    }
    s.address += s.packetSize;
    ++s.next;
    // The stream is released after its last packet, so the next call returns 0.
    if (s.next >= s.total) stream_.reset();
    return made;
}

}  // namespace brenvo::vprog
