// The chip commands of the virtual programmer: programming sessions, erase,
// data, third area, user ID, lock, protection, ID, calibration and the memory
// test. The firmware checks the wire and the session rules; what the chip does
// is its family's (chip_model.h).
//
// Outside a transaction the chip is not powered. Commands that answer still
// answer, with their usual length, a non-zero status where the reply has one
// and 0xFF for every byte the chip would have given; commands without a reply
// put PROG_TIME_OUT on pipe 0x83 (with the command's address, else 0), as the
// block read does, and change nothing.
#include <algorithm>

#include "common/le.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {
using namespace brenvo::link;

namespace {
constexpr uint8_t kNotPowered = errcode::ProgTimeOut;
constexpr uint8_t kTypeCounted = 1;  // 0x05: byte 1 counts the ID bytes  // status byte of a reply outside a transaction

std::vector<uint8_t> headed(uint8_t code, size_t size) {
    std::vector<uint8_t> b(size, 0);
    b[0] = code;
    return b;
}
}  // namespace

// --- helpers --------------------------------------------------------------

Access VirtualProgrammer::access() const {
    Access a;
    if (st_.block) a.slaveAddress = (*st_.block)[beginfield::SlaveAddress];
    return a;
}

// Multi-die parts: the selected bank is the die, and the host addresses each
// die from 0. The dies split the code area evenly.
uint64_t VirtualProgrammer::dieOffset() const {
    const SocketChip* c = socket_.chip();
    if (!c || c->dies <= 1 || st_.bank >= c->dies) return 0;
    return uint64_t(st_.bank) * (c->code.size() / c->dies);
}

const ChipModel& VirtualProgrammer::model() const {
    const SocketChip* c = socket_.chip();
    return chipModel(c ? c->kind : ChipKind::Memory);
}

void VirtualProgrammer::recordFailure(uint8_t code, const ProgramFault& f) {
    if (!failure_) failure_ = Failure{code, f, std::nullopt};
}

void VirtualProgrammer::recordViolation(uint32_t address, std::string what) {
    st_.violations.push_back(std::move(what));
    recordFailure(status::ResultSequenceError, ProgramFault{address, 0, 0});
}

void VirtualProgrammer::applyStuckBits(SocketChip& chip, uint64_t address, std::span<const uint8_t> data) {
    if (!faults_.stuckBits) return;
    auto [at, mask] = *faults_.stuckBits;
    if (at < address || at - address >= data.size() || at >= chip.code.size()) return;
    uint8_t held = 0;
    chip.code.read(at, std::span<uint8_t>(&held, 1));
    held |= mask;
    chip.code.write(at, std::span<const uint8_t>(&held, 1));
    uint8_t wanted = data[size_t(at - address)];
    if ((wanted & mask) != mask) recordFailure(status::ResultProgramFailed, ProgramFault{uint32_t(at), wanted, held});
}

void VirtualProgrammer::closeSessions() {
    session_.reset();
    dataWrite_.reset();
}

// --- programming session --------------------------------------------------

void VirtualProgrammer::onProgramStart(std::span<const uint8_t> p) {
    if (p.size() < program::kStartSize) return;
    if (!st_.inTransaction) {
        pushReport(errcode::ProgTimeOut, le::get32(p, program::Address), 0, 0);
        return;
    }
    if (session_ && !session_->stalled)
        recordViolation(uint32_t(session_->start + session_->counted * session_->packetSize),
                        "new session with " + std::to_string(session_->counted) + " of " +
                            std::to_string(session_->packets) + " packets");
    Session s;
    s.packetSize = le::get16(p, program::PacketSize);
    s.start = le::get32(p, program::Address);
    s.packets = le::get32(p, program::Count);
    ++st_.programSessions;
    if (s.packetSize == 0 || s.packets == 0) {
        recordViolation(uint32_t(s.start), "session of no packets");
        session_.reset();
        return;
    }
    session_ = s;
}

void VirtualProgrammer::onProgramPacket(std::span<const uint8_t> p) {
    if (!st_.inTransaction) return;  // nothing powered: the packet goes nowhere
    uint32_t address = p.size() >= program::kHeaderSize ? le::get32(p, program::Address) : 0;
    if (!session_) return recordViolation(address, "packet outside a session");
    Session& s = *session_;
    if (s.stalled) return;
    if (p.size() < program::kHeaderSize || p[0] != program::kMark)
        return recordViolation(address, "packet without its header");
    size_t w = le::get16(p, program::PacketSize);
    uint32_t skip = le::get32(p, program::Skipped);
    if (w != s.packetSize || p.size() != program::kHeaderSize + w)
        return recordViolation(address, "packet of " + std::to_string(p.size() - program::kHeaderSize) +
                                            " bytes, header says " + std::to_string(w) + ", session " +
                                            std::to_string(s.packetSize));
    uint64_t expected = s.start + (s.counted + skip) * s.packetSize;
    if (address != expected)
        recordViolation(address, "packet at " + std::to_string(address) + ", expected " + std::to_string(expected));
    s.counted += 1 + uint64_t(skip);
    if (s.counted > s.packets)
        recordViolation(address, "packets counted " + std::to_string(s.counted) + " of " + std::to_string(s.packets));

    size_t index = s.received++;
    if (faults_.unplugAtPacket && *faults_.unplugAtPacket == index) {
        faults_.unplugAtPacket.reset();
        plugged_ = false;
        return;
    }
    if (faults_.errorReportAtPacket && *faults_.errorReportAtPacket == index) {
        faults_.errorReportAtPacket.reset();
        pushReport(faults_.reportCode, address, faults_.reportDetail1, faults_.reportDetail2);
        if (faults_.stallAfterReport) {
            s.stalled = true;
            return;
        }
    }
    bool complete = s.counted >= s.packets;
    programPacket(address, p.subspan(program::kHeaderSize));
    if (complete) session_.reset();
}

// Writes one packet's data at its address; only what lies inside the chip.
void VirtualProgrammer::programPacket(uint64_t address, std::span<const uint8_t> data) {
    ++st_.programPackets;
    SocketChip* chip = socket_.chip();
    address += dieOffset();
    if (!chip) {
        // An empty socket takes nothing; a packet that wanted more than the
        // pulled-up lines give is a failure.
        auto it = std::find_if(data.begin(), data.end(), [](uint8_t b) { return b != 0xFF; });
        if (it != data.end())
            recordFailure(status::ResultProgramFailed,
                          ProgramFault{uint32_t(address + uint64_t(it - data.begin())), *it, 0xFF});
        return;
    }
    if (address >= chip->code.size()) return;
    data = data.first(size_t(std::min<uint64_t>(data.size(), chip->code.size() - address)));
    if (auto f = model().programCode(*chip, access(), address, data)) recordFailure(status::ResultProgramFailed, *f);
    applyStuckBits(*chip, address, data);
}

// --- erase ----------------------------------------------------------------

void VirtualProgrammer::onErase(std::span<const uint8_t> p) {
    if (pldMode()) return pldErase(p);
    if (p.size() < erase::kSectorSize) return;
    auto r = headed(cmd::Erase, erase::kReplySize);
    SocketChip* chip = socket_.chip();
    if (!st_.inTransaction || !chip) {
        r[erase::Status] = erase::NotResponding;
        return reply(std::move(r));
    }
    if (faults_.eraseFails) {
        r[erase::Status] = *faults_.eraseFails;
        return reply(std::move(r));
    }
    // A protection that cannot be lifted looks locked to the erase, which
    // otherwise lifts what the chip lets it lift.
    const bool locked = chip->protectionLocked;
    if (faults_.protectionStuck) chip->protectionLocked = true;
    EraseStatus st = p.size() >= erase::kChipSize
                         ? model().eraseChip(*chip, access(), (p[erase::Flags] & erase::kEraseOtp) != 0)
                         : model().eraseSector(*chip, access(), le::get32(p, erase::SectorAddress) + dieOffset());
    chip->protectionLocked = locked;
    r[erase::Status] = faults_.eraseStatus ? *faults_.eraseStatus : st;
    reply(std::move(r));
}

void VirtualProgrammer::onUnprotect(std::span<const uint8_t> p) {
    if (p.size() < unprotect::kSize) return;
    uint32_t sector = le::get32(p, unprotect::SectorAddress);
    if (!st_.inTransaction) return pushReport(errcode::ProgTimeOut, sector, 0, 0);
    SocketChip* chip = socket_.chip();
    if (!chip || faults_.protectionStuck) return;
    model().unprotect(*chip, p[unprotect::Param], sector ? sector + dieOffset() : 0);
}

// --- data area --------------------------------------------------------------

void VirtualProgrammer::onReadData(std::span<const uint8_t> p) {
    if (p.size() < dataarea::kSize) return;
    size_t n = le::get16(p, dataarea::Length);
    auto r = headed(cmd::ReadData, dataarea::kReplyHeader + n);
    auto out = std::span<uint8_t>(r).subspan(dataarea::kReplyHeader);
    const SocketChip* chip = socket_.chip();
    bool answered = false;
    if (st_.inTransaction && chip)
        answered = model().readData(*chip, access(), le::get32(p, dataarea::Address), out);
    else
        std::fill(out.begin(), out.end(), uint8_t(0xFF));
    if (!answered) r[dataarea::Status] = kNotPowered;
    reply(std::move(r));
}

void VirtualProgrammer::onWriteData(std::span<const uint8_t> p) {
    if (p.size() < dataarea::kSize) return;
    uint32_t address = le::get32(p, dataarea::Address);
    if (!st_.inTransaction) return pushReport(errcode::ProgTimeOut, address, 0, 0);
    size_t n = le::get16(p, dataarea::Length);
    if (n) dataWrite_ = DataWrite{address, n};
}

// Raw bytes after 0x11: as many as were announced, in one transfer or several.
void VirtualProgrammer::onDataBytes(std::span<const uint8_t> p) {
    DataWrite& w = *dataWrite_;
    auto bytes = p.first(std::min(p.size(), w.remaining));
    if (SocketChip* chip = socket_.chip()) {
        if (auto f = model().writeData(*chip, access(), w.address, bytes)) recordFailure(status::ResultProgramFailed, *f);
    }
    w.address += bytes.size();
    w.remaining -= bytes.size();
    if (w.remaining == 0) dataWrite_.reset();
}

// --- small areas ------------------------------------------------------------

void VirtualProgrammer::onReadThird(std::span<const uint8_t> p) {
    if (p.size() < third::kReadSize) return;
    size_t n = le::get16(p, third::Length);
    auto r = headed(cmd::ReadThird, third::kReplyHeader + n);
    const SocketChip* chip = socket_.chip();
    for (size_t i = 0; i < n; ++i)
        r[third::kReplyHeader + i] = st_.inTransaction && chip && i < chip->third.size() ? chip->third[i] : 0xFF;
    if (!st_.inTransaction) r[1] = kNotPowered;
    reply(std::move(r));
}

void VirtualProgrammer::onWriteThird(std::span<const uint8_t> p) {
    if (p.size() < third::kWriteSize) return;
    if (!st_.inTransaction) return pushReport(errcode::ProgTimeOut, 0, 0, 0);
    size_t n = std::min<size_t>(le::get16(p, third::Length), third::kWriteMax);
    if (SocketChip* chip = socket_.chip()) model().writeThird(*chip, p.subspan(third::Data, n));
}

void VirtualProgrammer::replyArea32(uint8_t code, std::array<uint8_t, 32> SocketChip::*area) {
    auto r = headed(code, area32::kReplySize);
    const SocketChip* chip = socket_.chip();
    for (size_t i = 0; i < area32::kBytes; ++i)
        r[area32::Data + i] = st_.inTransaction && chip ? (chip->*area)[i] : 0xFF;
    if (!st_.inTransaction) r[1] = kNotPowered;
    reply(std::move(r));
}

void VirtualProgrammer::onReadUserId(std::span<const uint8_t>) { replyArea32(cmd::ReadUserId, &SocketChip::userId); }

void VirtualProgrammer::onWriteUserId(std::span<const uint8_t> p) {
    if (p.size() < area32::kUserIdWriteSize) return;
    if (!st_.inTransaction) return pushReport(errcode::ProgTimeOut, 0, 0, 0);
    if (SocketChip* chip = socket_.chip())
        model().writeUserId(*chip, p.subspan(area32::Data).first<area32::kBytes>());
}

void VirtualProgrammer::onReadLock(std::span<const uint8_t> p) {
    if (pldMode()) return pldReadBit(p);
    replyArea32(cmd::ReadLock, &SocketChip::lock);
}

void VirtualProgrammer::onWriteLock(std::span<const uint8_t> p) {
    if (pldMode()) return pldSetBit(p);
    if (p.size() < area32::kLockWriteSize) return;
    if (!st_.inTransaction) return pushReport(errcode::ProgTimeOut, 0, 0, 0);
    if (SocketChip* chip = socket_.chip()) model().writeLock(*chip, p.subspan(area32::Data).first<area32::kBytes>());
}

// Bare calibration bytes: the reply has no header, so outside a transaction
// it is all 0xFF (nothing powered answers).
void VirtualProgrammer::onReadCalibration(std::span<const uint8_t>) {
    std::vector<uint8_t> r(calibration::kReplySize, 0xFF);
    const SocketChip* chip = socket_.chip();
    if (st_.inTransaction && chip) std::copy(chip->calibration.begin(), chip->calibration.end(), r.begin());
    reply(std::move(r));
}

void VirtualProgrammer::onReadId(std::span<const uint8_t> p) {
    if (pldMode()) return pldReadId(p);
    if (isSectorStateRequest(p)) return onSectorState(p);
    std::vector<uint8_t> r(chipid::kReplySize, 0);
    const SocketChip* chip = socket_.chip();
    IdReply id;
    if (st_.inTransaction && chip) {
        id = model().id(*chip, access());
    } else {
        id.type = chipid::kTypePlain;
        id.bytes.assign(4, 0xFF);  // floating lines
        if (!st_.inTransaction) r[1] = kNotPowered;
    }
    r[chipid::Type] = id.type;
    if (st_.inTransaction && id.type == kTypeCounted) r[1] = uint8_t(id.bytes.size());
    for (size_t i = 0; i < id.bytes.size() && chipid::Bytes + i < r.size(); ++i) r[chipid::Bytes + i] = id.bytes[i];
    reply(std::move(r));
}

// Our serial-flash algorithm does the mode switches and register writes the
// host asks for without fault: every well-formed request succeeds and changes
// nothing we model (the IO mode of the chip is not simulated).
void VirtualProgrammer::onSerialFlash(std::span<const uint8_t> p) {
    if (p.size() < serialflash::kHeaderSize) return;
    auto r = headed(cmd::SerialFlash, serialflash::kReplySize);
    if (!st_.inTransaction) r[serialflash::Status] = kNotPowered;
    reply(std::move(r));
}

// --- memory test ------------------------------------------------------------

void VirtualProgrammer::onMemoryTest(std::span<const uint8_t> p) {
    if (p.size() < memtest::kSize) return;
    MemoryTestRequest req{p[memtest::DataBus] != 0, p[memtest::AddressBus] != 0, p[memtest::Increase] != 0,
                          p[memtest::Unit] != 0};
    MemoryTestResult res;
    SocketChip* chip = socket_.chip();
    if (st_.inTransaction && chip) {
        res = model().memoryTest(*chip, req, faults_);
    } else {
        // Nothing powered: the first pattern written never comes back.
        res.passed = false;
        res.code = memtest::kDataBusStuck;
        res.stages = 1;
    }
    // One "still running" reply per test run, then the verdict.
    for (int i = 0; i < res.stages; ++i) {
        auto r = headed(memtest::kRunning, memtest::kReplySize);
        r[1] = uint8_t(i + 1);
        reply(std::move(r));
    }
    auto r = headed(res.passed ? memtest::kPassed : memtest::kFailed, memtest::kReplySize);
    if (!res.passed) {
        r[memtest::FailCode] = res.code;
        le::put32(r, memtest::Value, res.value);
    }
    reply(std::move(r));
}

}  // namespace brenvo::vprog
