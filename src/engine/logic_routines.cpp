#include "engine/logic_routines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "buffers/buffer_set.h"
#include "common/le.h"
#include "engine/logic_texts.h"
#include "engine/routines.h"

namespace brenvo::engine::logic {

namespace fr = link::fuserow;
using catalog::LogicDevice;
using catalog::SpecialBit;
using catalog::SpecialCheck;
using catalog::SpecialSet;

namespace {

using Reply = std::array<uint8_t, fr::kReplySize>;

// One row of the device as the routines walk it: how it is addressed on the
// wire and which fuse each of its bits is.
struct Row {
    enum class Part : uint8_t { Main, Signature, Config };
    Part part = Part::Main;
    uint32_t index = 0;  // main row r, or listed architecture row r
    uint8_t readKind = fr::kMain;
    uint8_t writeKind = fr::kMain;
    uint32_t bits = 0;
    uint32_t address = 0;  // bytes 4..7

    uint32_t fuse(const LogicDevice& d, uint32_t k) const {
        switch (part) {
            case Part::Main: return d.mainFuse(index, k);
            case Part::Signature: return d.signatureFuse + k;
            case Part::Config: return d.configFuses[k + d.bitsPerConfigRow * index];
        }
        return 0;
    }
};

Row mainRow(const LogicDevice& d, uint32_t r) { return {Row::Part::Main, r, fr::kMain, fr::kMain, d.bitsPerRow, r}; }
Row signatureRow(const LogicDevice& d) {
    return {Row::Part::Signature, 0, fr::kSignature, fr::kMain, d.signatureBits(), d.signatureRow};
}
Row configRow(const LogicDevice& d, uint32_t r) {
    return {Row::Part::Config, r, fr::kConfig, fr::kConfig, d.bitsPerConfigRow,
            (d.firstConfigRow + r) * fr::kConfigRowFactor};
}

std::string timeText(uint64_t ms) { return fmt::format("{}ms", ms); }

// The fuse map: fuses past the buffer (the UES of parts whose JEDEC map ends
// before it) are sent unprogrammed and never stored.
uint8_t fuseValue(const OperationContext& c, uint32_t n) {
    const auto code = c.setup.areas.code;
    return n < code.size() ? uint8_t(code[n] & 1) : uint8_t(1);
}

void highlight(OperationContext& c, uint32_t fuse) {
    const auto lock = c.lockBuffers();
    auto marks = c.setup.areas.codeMarks;
    if (fuse / 4 < marks.size()) marks[fuse / 4] |= uint8_t(buffers::mark::Highlighted << (2 * (fuse % 4)));
}

// Progress over the fuse count, one step per main row and before the UES
// and architecture rows.
struct Progress {
    OperationContext& c;
    const LogicDevice& d;
    uint64_t at = 0;
    Progress(OperationContext& ctx, const LogicDevice& dev) : c(ctx), d(dev) { c.view.progress(0, d.fuses); }
    void step() {
        at = std::min<uint64_t>(at + d.bitsPerRow, d.fuses);
        c.view.progress(at, d.fuses);
        c.view.percent(formatPercent(at, d.fuses));
    }
    ~Progress() {
        c.view.progress(0, 0);
        c.view.percent("");
    }
};

// 0x1D: the row's bits into `reply`; false on a transport failure.
bool readRow(OperationContext& c, uint8_t kind, uint32_t bits, uint32_t address, Reply& reply,
             size_t requestSize = fr::kSize) {
    std::array<uint8_t, fr::kLastFuseSize> req{};
    req[0] = link::cmd::ReadRow;
    req[fr::Kind] = kind;
    le::put16(req, fr::Bits, uint16_t(bits));
    le::put32(req, fr::Row, address);
    reply.fill(0);
    // Architecture rows answer in 32 bytes; a 64-byte read takes either.
    return c.exchange(std::span<const uint8_t>(req.data(), requestSize), reply) > 0;
}
bool readRow(OperationContext& c, const Row& row, Reply& reply) {
    return readRow(c, row.readKind, row.bits, row.address, reply);
}

// 0x1E with the packed bits.
bool writeRow(OperationContext& c, uint8_t kind, uint32_t bits, uint32_t address, std::span<const uint8_t> packed) {
    std::array<uint8_t, fr::kProgramSize> req{};
    req[0] = link::cmd::ProgramRow;
    req[fr::Kind] = kind;
    le::put16(req, fr::Bits, uint16_t(bits));
    le::put32(req, fr::Row, address);
    std::copy_n(packed.begin(), std::min(packed.size(), req.size() - fr::Payload), req.begin() + fr::Payload);
    return c.link->sendCommand(req);
}

bool writeRow(OperationContext& c, const LogicDevice& d, const Row& row, bool zeros) {
    std::vector<uint8_t> bits(row.bits, 0);
    if (!zeros)
        for (uint32_t k = 0; k < row.bits; ++k) bits[k] = fuseValue(c, row.fuse(d, k));
    std::array<uint8_t, fr::kProgramSize - fr::Payload> packed{};
    packBits(bits, packed);
    return writeRow(c, row.writeKind, row.bits, row.address, packed);
}

// 0x14 for a special bit (1 power-down, 2 protection key) or the security fuse.
bool setBit(OperationContext& c, uint8_t byte1, uint32_t parameter) {
    std::array<uint8_t, fr::kSize> req{link::cmd::WriteLock, byte1};
    le::put32(req, fr::Row, parameter);
    return c.link->sendCommand(req);
}

// 0x15: a special bit; nullopt on a transport failure.
std::optional<uint8_t> readBit(OperationContext& c, uint8_t which, uint32_t row) {
    std::array<uint8_t, fr::kSize> req{link::cmd::ReadLock, which};
    le::put16(req, fr::Bits, 1);
    le::put32(req, fr::Row, row);
    Reply reply{};
    if (c.exchange(req, reply) <= int(fr::BitByte)) return std::nullopt;
    return uint8_t(reply[fr::BitByte] >> 7 & 1);
}

// Failures with a text are the run's own (the programmer gone, STOP, the
// programmer's error info, a secured chip); a failure with an empty text
// has logged its line and the worker words the run's failure.
Status unavailable(OperationContext& c) {
    c.red(txt::Unavailable);
    return c.fail(txt::Unavailable);
}

// A failure whose line goes into the log in red; the worker words the run.
Status failure(OperationContext& c, const std::string& text) {
    c.red(text);
    return Status::failure("");
}
Status failure(OperationContext& c, const Msg& m) { return failure(c, c.t(m)); }

// A confirmation of the writes (0x39): its failure has been logged.
Status confirmed(OperationContext& c) { return routine::confirmWrites(c); }

bool signatureUsed(const OperationContext& c) { return !catalog::logicFlags(c.chip).noSignature; }

// Compares one row read from the chip with the map; the first difference fails.
Status compareRow(OperationContext& c, const LogicDevice& d, const Row& row, const Reply& reply) {
    for (uint32_t k = 0; k < row.bits; ++k) {
        const uint32_t n = row.fuse(d, k);
        if (n >= c.setup.areas.code.size()) continue;
        const uint8_t want = fuseValue(c, n), got = packedBit(reply, k);
        if (want == got) continue;
        highlight(c, n);
        return failure(c, fmt::format(fmt::runtime(c.t(ltxt::VerifyError)), n, want, got));
    }
    return Status::ok();
}

// The guarded begin some steps need: its failure has been reported by the
// link, and the worker words the run's.
Status guardedBegin(OperationContext& c) {
    if (link::guardedBegin(*c.link, c.chip, c.begin, c.rep)) return Status::ok();
    return Status::failure("");
}

uint32_t lastFuse(const LogicDevice& d) { return d.fuses - 1; }

bool stopped(OperationContext& c) {
    if (!c.cancelled()) return false;
    c.red(txt::UserStopped);
    return true;
}

// --- program: the architecture rows and what follows them ----------------------

Status programConfigRows(OperationContext& c, const LogicDevice& d) {
    // Step 1: the listed rows with their fuses.
    for (uint32_t r = 0; r < d.configRows; ++r)
        if (!writeRow(c, d, configRow(d, r), false)) return unavailable(c);
    // Step 2: the device's further architecture rows, all zero.
    for (uint32_t r = d.configRows; r < d.configRows + d.zeroConfigRows(); ++r)
        if (!writeRow(c, d, configRow(d, r), true)) return unavailable(c);
    // Step 3: the special bits.
    for (auto [bit, which] : {std::pair{d.powerDown, fr::kPowerDown}, std::pair{d.protectionKey, fr::kProtectionKey}}) {
        const bool set = bit.set == SpecialSet::Always || (bit.set == SpecialSet::WhenFuseZero && fuseValue(c, bit.fuse) == 0);
        if (set && !setBit(c, which, d.specialRow)) return unavailable(c);
    }
    // Step 4: the single last fuse.
    const auto flags = catalog::logicFlags(c.chip);
    if ((flags.lastFuseRow && fuseValue(c, lastFuse(d)) == 0) || flags.lastFuseAlways) {
        const std::array<uint8_t, 1> zero{0};
        if (!writeRow(c, fr::kMain, 1, fr::kLastFuseRow, zero)) return unavailable(c);
    }
    // The rows above get no answer of their own: the programmer's error
    // info tells whether they took.
    return confirmed(c);
}

Status checkSpecialBits(OperationContext& c, const LogicDevice& d) {
    const SpecialBit& pd = d.powerDown;
    if (pd.check == SpecialCheck::ReadsZero || pd.check == SpecialCheck::ReadsOne) {
        auto v = readBit(c, fr::kPowerDown, d.specialRow);
        if (!v) return unavailable(c);
        if (*v != (pd.check == SpecialCheck::ReadsOne ? 1 : 0))
            return failure(c, fmt::format(fmt::runtime(c.t(ltxt::PdError)), pd.fuse));
    }
    const SpecialBit& ppk = d.protectionKey;
    if (ppk.check == SpecialCheck::EqualsFuse) {
        auto v = readBit(c, fr::kProtectionKey, d.specialRow);
        if (!v) return unavailable(c);
        if (*v != fuseValue(c, ppk.fuse))
            return failure(c, fmt::format(fmt::runtime(c.t(ltxt::PpkError)), ppk.fuse));
    }
    if (pd.check == SpecialCheck::ReadsZero && fuseValue(c, pd.fuse) != 0)
        c.line(fmt::format(fmt::runtime(c.t(ltxt::PdWarning)), pd.fuse, d.pdWarningPart, 0), Colour::Magenta);
    if (pd.check == SpecialCheck::ReadsOne && fuseValue(c, pd.fuse) == 0)
        c.line(fmt::format(fmt::runtime(c.t(ltxt::PdWarning)), pd.fuse, d.pdWarningPart, 1), Colour::Magenta);
    return Status::ok();
}

}  // namespace

void packBits(std::span<const uint8_t> bits, std::span<uint8_t> out) {
    std::fill(out.begin(), out.end(), 0);
    for (size_t k = 0; k < bits.size() && k / 8 < out.size(); ++k)
        if (bits[k] & 1) out[k / 8] |= uint8_t(0x80 >> (k % 8));
}

bool packedBit(std::span<const uint8_t> packed, uint32_t k) {
    return k / 8 < packed.size() && (packed[k / 8] >> (7 - k % 8) & 1);
}

Status readId(OperationContext& c, const LogicDevice& d) {
    std::array<uint8_t, fr::kSize> req{link::cmd::ReadId};
    le::put16(req, fr::Bits, uint16_t(d.bitsPerRow));
    le::put32(req, fr::Row, d.idParameter);
    if (!c.link->sendCommand(req)) return failure(c, ltxt::UsbWrite);
    Reply reply{};
    const int got = c.link->readReply(reply);
    if (got <= 0) return failure(c, ltxt::ReadIdError);
    const uint8_t type = reply[fr::IdType];
    if (type == fr::kIdText) {
        const auto* text = reinterpret_cast<const char*>(reply.data() + fr::IdData);
        const std::string id(text, strnlen(text, std::min<size_t>(size_t(got) - fr::IdData, 255)));
        const std::string line = c.t(ltxt::ReadId) + id;
        c.line(line);
        if (!d.idText.empty() && line.find(d.idText) == std::string::npos) return failure(c, ltxt::IdNotMatched);
        return Status::ok();
    }
    if (type == fr::kIdValue) {
        c.line(fmt::format("{}{:08X}", c.t(ltxt::ReadId), le::get32(reply, fr::IdData)));
        // The record keeps the expected ID with its first byte lowest.
        if (le::get32(reply, fr::IdData) != c.chip.deviceId) return failure(c, ltxt::IdNotMatched);
    }
    return Status::ok();
}

Status blankCheck(OperationContext& c, const LogicDevice& d) {
    const auto started = Clock::now();
    c.status(ltxt::BlankStatus);
    Progress progress(c, d);
    Reply reply{};
    auto firstZero = [&](const Row& row) -> std::optional<uint32_t> {
        for (uint32_t k = 0; k < row.bits; ++k)
            if (!packedBit(reply, k)) return row.fuse(d, k);
        return std::nullopt;
    };
    auto check = [&](const Row& row) -> Status {
        if (stopped(c)) return c.fail(txt::UserStopped);
        if (!readRow(c, row, reply)) return unavailable(c);
        if (auto n = firstZero(row)) {
            highlight(c, *n);
            return failure(c, fmt::format(fmt::runtime(c.t(ltxt::NotEmpty)), *n));
        }
        return Status::ok();
    };
    for (uint32_t r = 0; r < d.rows; ++r) {
        progress.step();
        if (Status e = check(mainRow(d, r)); !e) return e;
    }
    progress.step();
    if (signatureUsed(c))
        if (Status e = check(signatureRow(d)); !e) return e;
    progress.step();
    for (uint32_t r = 0; r < d.configRows; ++r)
        if (Status e = check(configRow(d, r)); !e) return e;
    c.line(c.t(ltxt::BlankDone) + timeText(msSince(started)));
    return Status::ok();
}

Status erase(OperationContext& c, const LogicDevice& d) {
    const auto started = Clock::now();
    c.view.progress(0, 2);
    c.status(ltxt::EraseStatus);
    std::array<uint8_t, fr::kSize> req{link::cmd::Erase};
    le::put32(req, fr::Row, d.eraseParameter);
    if (!c.link->sendCommand(req)) return failure(c, ltxt::UsbWrite);
    c.view.progress(1, 2);
    // The erase answers when it is done; it may take longer than a reply.
    const Millis before = c.link->timeouts().reply;
    c.link->setReadTimeout(c.setup.timeouts.erase);
    Reply reply{};
    const int got = c.link->readReply(reply);
    c.link->setReadTimeout(before);
    c.view.progress(0, 0);
    if (got <= 0) return failure(c, ltxt::EraseReplyError);
    c.line(c.t(ltxt::EraseDone) + timeText(msSince(started)));
    return guardedBegin(c);
}

Status program(OperationContext& c, const LogicDevice& d, bool programFuses, bool security) {
    // Step 1.
    c.status(ltxt::StartProgramming);
    // Steps 2 and 3.
    if (d.idCheck)
        if (Status s = readId(c, d); !s) return s;
    if (c.opts.eraseBefore)
        if (Status s = erase(c, d); !s) return s;
    // Step 4.
    if (programFuses) {
        const auto started = Clock::now();
        // Step 5.
        if (c.opts.blankCheckBefore)
            if (Status s = blankCheck(c, d); !s) return s;
        // Step 6.
        c.status(ltxt::ProgrammingFuses);
        Progress progress(c, d);
        // Step 7: every main row, each confirmed.
        for (uint32_t r = 0; r < d.rows; ++r) {
            progress.step();
            if (!writeRow(c, d, mainRow(d, r), false)) return unavailable(c);
            if (Status s = confirmed(c); !s) return s;
        }
        // Step 8: the UES row (zeros on parts without one).
        progress.step();
        if (!writeRow(c, d, signatureRow(d), !signatureUsed(c))) return unavailable(c);
        progress.step();
        // Step 9.
        if (Status s = programConfigRows(c, d); !s) return s;
        c.line(c.t(ltxt::ProgrammingDone) + fmt::format("{} ms", msSince(started)));
        if (c.opts.verifyAfter)
            if (Status s = verify(c, d); !s) return s;
    }
    // Step 10.
    if (security) {
        const auto started = Clock::now();
        c.status(ltxt::SecurityStatus);
        if (!setBit(c, uint8_t(d.securityByte & 0xFF), d.securityParameter)) return unavailable(c);
        if (Status s = confirmed(c); !s) return s;
        c.line(c.t(ltxt::SecurityDone) + timeText(msSince(started)));
    }
    return Status::ok();
}

Status read(OperationContext& c, const LogicDevice& d) {
    // A row that does not come fails the read without a line of its own:
    // the worker says the read failed.
    const Status missing = Status::failure("");
    const auto started = Clock::now();
    c.status(ltxt::ReadingRows);
    Progress progress(c, d);
    auto code = c.setup.areas.code;
    // The map is filled in a copy and replaces the buffer only when every row came.
    std::vector<uint8_t> map(code.begin(), code.end());
    bool anyOne = false;  // a programmed security fuse reads every array row as zeros
    Reply reply{};
    auto store = [&](const Row& row, bool array) {
        for (uint32_t k = 0; k < row.bits; ++k) {
            const uint32_t n = row.fuse(d, k);
            const bool v = packedBit(reply, k);
            if (array) anyOne = anyOne || v;
            if (n < map.size()) map[n] = v;
        }
    };
    for (uint32_t r = 0; r < d.rows; ++r) {
        progress.step();
        if (stopped(c)) return c.fail(txt::UserStopped);
        if (!readRow(c, mainRow(d, r), reply)) return missing;
        store(mainRow(d, r), true);
    }
    progress.step();
    if (signatureUsed(c)) {
        if (!readRow(c, signatureRow(d), reply)) return missing;
        store(signatureRow(d), false);
    }
    progress.step();
    for (uint32_t r = 0; r < d.configRows; ++r) {
        if (!readRow(c, configRow(d, r), reply)) return missing;
        store(configRow(d, r), true);
    }
    if (catalog::logicFlags(c.chip).lastFuseRow) {
        if (!readRow(c, fr::kLastFuse, 1, fr::kLastFuseRow, reply, fr::kLastFuseSize)) return missing;
        if (lastFuse(d) < map.size()) map[lastFuse(d)] = packedBit(reply, 0);
        anyOne = anyOne || packedBit(reply, 0);
    }
    // The power-down and protection-key bits are fuses of the map too.
    for (auto [bit, which] : {std::pair{d.powerDown, fr::kPowerDown}, std::pair{d.protectionKey, fr::kProtectionKey}}) {
        if (!bit.fuse || bit.fuse >= map.size()) continue;
        auto v = readBit(c, which, d.specialRow);
        if (!v) return missing;
        map[bit.fuse] = *v;
    }
    if (!anyOne) {
        c.red(ltxt::Secured);
        return c.fail(ltxt::Secured);
    }
    {
        const auto lock = c.lockBuffers();
        std::copy(map.begin(), map.end(), code.begin());
        std::fill(c.setup.areas.codeMarks.begin(), c.setup.areas.codeMarks.end(), 0);
    }
    c.result.codeRead = true;
    c.line(c.t(ltxt::ReadDone) + " " + timeText(msSince(started)));
    return Status::ok();
}

Status verify(OperationContext& c, const LogicDevice& d) {
    const auto started = Clock::now();
    // Step 1.
    if (Status s = guardedBegin(c); !s) return s;
    // Step 2.
    c.status(ltxt::VerifyStatus);
    Progress progress(c, d);
    Reply reply{};
    auto check = [&](const Row& row) -> Status {
        if (stopped(c)) return c.fail(txt::UserStopped);
        if (!readRow(c, row, reply)) return unavailable(c);
        return compareRow(c, d, row, reply);
    };
    // Step 3.
    for (uint32_t r = 0; r < d.rows; ++r) {
        progress.step();
        if (Status e = check(mainRow(d, r)); !e) return e;
    }
    // Step 4.
    progress.step();
    if (signatureUsed(c))
        if (Status e = check(signatureRow(d)); !e) return e;
    // Step 5.
    if (Status e = checkSpecialBits(c, d); !e) return e;
    // Step 6.
    progress.step();
    for (uint32_t r = 0; r < d.configRows; ++r)
        if (Status e = check(configRow(d, r)); !e) return e;
    // Step 7.
    if (catalog::logicFlags(c.chip).lastFuseRow) {
        if (!readRow(c, fr::kLastFuse, 1, fr::kLastFuseRow, reply, fr::kLastFuseSize)) return unavailable(c);
        const uint32_t n = lastFuse(d);
        const uint8_t want = fuseValue(c, n), got = packedBit(reply, 0);
        if (want != got) {
            highlight(c, n);
            return failure(c, fmt::format(fmt::runtime(c.t(ltxt::VerifyError)), n, want, got));
        }
    }
    // Step 8.
    c.line(c.t(ltxt::VerifyDone) + timeText(msSince(started)));
    return Status::ok();
}

}  // namespace brenvo::engine::logic
