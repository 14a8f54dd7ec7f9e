#include "engine/config_routines.h"

#include <vector>

#include "buffers/area_names.h"
#include "common/le.h"
#include "engine/config_texts.h"
#include "engine/routines.h"

namespace brenvo::engine::routine {

using catalog::ConfigKind;
using catalog::ConfigRoutine;
namespace cmd = link::cmd;

namespace {

constexpr size_t kHeader = 8;
constexpr size_t kReplyMin = 64;
constexpr size_t kReadCopyMin = 36;
constexpr uint32_t kCodeSizeBias = 56;
constexpr uint8_t kVolatileWrite = 0xCE, kNonVolatile = 0xCF;
constexpr uint32_t kEncryptedId = 0xEFECD758;
constexpr size_t kListedMismatches = 31, kCountLine = 33;
constexpr size_t kDieStride = 8;
constexpr size_t kProtectionReply = 64;

std::string areaName(const OperationContext& c) {
    const auto& n = buffers::areaNames(c.chip.protocol);
    return std::string(c.lang == 0 ? n.configZh : n.configEn);
}

// The phase of one routine: its status text and (program, verify) its log
// line, closed by "Succeeded" or by what went wrong.
struct Phase {
    OperationContext& c;
    std::string text;
    Clock::time_point started = Clock::now();
    Phase(OperationContext& ctx, const char* verb, bool logged) : c(ctx) {
        text = std::string(verb) + areaName(c) + " ...";
        c.status(text);
        if (logged) c.line(text);
    }
    void succeeded(bool replaceLast) {
        const std::string done = fmt::format("{}Succeeded. Time : {}ms", text, msSince(started));
        if (replaceLast) c.replaceLine(c.log.size() - 1, done);
        else c.line(done);
    }
    // Errors of the protection routines go before the phase line.
    void errorLine(const std::string& e) {
        const size_t last = c.log.size() - 1;
        const std::string phase = c.log.last();
        c.replaceLine(last, e, Colour::Red);
        c.line(phase);
    }
};

std::span<uint8_t> config(OperationContext& c) { return c.setup.areas.config; }
size_t unit(const OperationContext& c) { return c.traits.configWords ? 2 : 1; }
size_t readBytes(const OperationContext& c) { return c.setup.configGeometry.readLength * unit(c); }
size_t writeBytes(const OperationContext& c) { return c.setup.configGeometry.writeLength * unit(c); }

Status transportFail(OperationContext& c, const std::string& text) {
    c.red(text);
    return c.fail(text);
}

// --- Default routine ------------------------------------------------------------------------------

std::vector<uint8_t> defaultReadRequest(OperationContext& c) {
    const size_t rl = readBytes(c);
    const size_t copy = std::max(kReadCopyMin, rl);
    std::vector<uint8_t> req(kHeader + copy, 0);
    req[0] = cmd::ReadConfig;
    le::put16(req, 2, uint16_t(c.setup.configGeometry.readLength));
    le::put32(req, 4, c.chip.codeSize);
    copyImage(config(c), 0, std::span<uint8_t>(req).subspan(kHeader, copy));
    return req;
}

// The reply with the chip's configuration bytes after its 8-byte header.
Status defaultRead(OperationContext& c, std::vector<uint8_t>& reply, const char* sendError, bool verify) {
    auto req = defaultReadRequest(c);
    if (!c.link->sendCommand(req)) return transportFail(c, sendError);
    reply.assign(std::max(kReplyMin, readBytes(c) + kHeader), 0);
    const int got = c.link->readReply(reply);
    if (got < int(kHeader) || (verify && got <= int(kHeader)))
        return transportFail(c, verify ? fmt::format("Read config error  len {} ", std::max(got, 0)) : "Read config error ");
    reply.resize(size_t(got));
    return Status::ok();
}

Status defaultReadConfig(OperationContext& c) {
    Phase ph(c, "Reading ", false);
    std::vector<uint8_t> reply;
    if (Status st = defaultRead(c, reply, "Read config word request error ", false); !st) return st;
    // Only the bytes the family reads: the user-ID and lock regions that
    // follow belong to their own routines.
    const size_t n = std::min(reply.size() - kHeader, readBytes(c));
    std::copy_n(reply.begin() + kHeader, n, config(c).begin());
    c.result.configRead = true;
    ph.succeeded(false);
    return Status::ok();
}

std::string mismatchLine(OperationContext& c, size_t i, uint8_t want, uint8_t got) {
    return fmt::format("{} {} at: {:04X}  Buffer Value :0x{:02X} --- IC Value : 0x{:02X} ", areaName(c),
                       c.t(txt::ErrorWord), i, want, got);
}

Status finishVerify(OperationContext& c, Phase& ph, size_t mismatches) {
    if (mismatches == 0) {
        ph.succeeded(true);
        return Status::ok();
    }
    const std::string text = ph.text + fmt::format(fmt::runtime(c.t(txt::ConfigMismatches)), mismatches);
    c.red(text);
    return c.fail(text);
}

Status defaultVerifyConfig(OperationContext& c) {
    Phase ph(c, "Verifying ", true);
    std::vector<uint8_t> reply;
    if (Status st = defaultRead(c, reply, "Read config word request error ", true); !st) return st;
    const auto buf = config(c);
    if (c.chip.deviceId == kEncryptedId && (buf[3] & 7) != 7) {
        // The part hides its configuration: nothing was compared, and the
        // log says so rather than claiming a match.
        c.line(txt::DataWasEncrypt, Colour::Magenta);
        return Status::ok();
    }
    const auto& mask = c.setup.configGeometry.valueMask;
    const size_t n = std::min(reply.size() - kHeader, readBytes(c));
    size_t mismatches = 0;
    for (size_t i = 0; i < n && i < mask.size(); ++i) {
        const uint8_t got = reply[kHeader + i];
        if ((mask[i] & buf[i]) == (mask[i] & got)) continue;
        ++mismatches;
        if (mismatches <= kListedMismatches) c.red(mismatchLine(c, i, buf[i], got));
        else if (mismatches == kCountLine) c.line("Error Counter is more than 32 ");
    }
    return finishVerify(c, ph, mismatches);
}

Status defaultProgramConfig(OperationContext& c) {
    Phase ph(c, "Programming ", true);
    const size_t wl = writeBytes(c);
    // A write of 57..63 bytes still carries all of them.
    const size_t length = wl < kReplyMin ? std::max(kReplyMin, kHeader + wl) : 2 * wl + kHeader;
    std::vector<uint8_t> p(length, 0);
    p[0] = cmd::WriteConfig;
    le::put16(p, 2, c.setup.configGeometry.writeLength);
    le::put32(p, 4, c.chip.codeSize - kCodeSizeBias);
    const size_t copy = std::min(length - kHeader, std::max(kReplyMin, wl));
    copyImage(config(c), 0, std::span<uint8_t>(p).subspan(kHeader, std::min(copy, config(c).size())));
    if (!c.link->sendCommand(p)) return transportFail(c, "USB write config TX error ");
    ph.succeeded(true);
    return Status::ok();
}

// --- Status-register routine ------------------------------------------------------------------------

Status statusReadOne(OperationContext& c, std::vector<uint8_t>& reply) {
    const size_t rl = readBytes(c);
    std::vector<uint8_t> req(kHeader + rl, 0);
    req[0] = cmd::ReadConfig;
    le::put16(req, 2, c.setup.configGeometry.readLength);
    if (!c.link->sendCommand(req)) return transportFail(c, "Read config word request error ");
    reply.assign(rl + kHeader, 0);
    const int got = c.link->readReply(reply);
    if (got < int(kHeader)) return transportFail(c, "Read config error ");
    reply.resize(size_t(got));
    return Status::ok();
}

Status statusReadNv(OperationContext& c, size_t i, uint8_t& value) {
    std::array<uint8_t, 9> req{cmd::ReadConfig, kNonVolatile};
    le::put16(req, 2, 1);
    le::put32(req, 4, uint32_t(i));
    std::array<uint8_t, 9> reply{};
    if (!c.link->sendCommand(req) || c.link->readReply(reply) < int(reply.size()))
        return transportFail(c, "USB write Non-volatie_config TX error ");
    value = reply[8];
    return Status::ok();
}

// Every die's bytes (one die unless the chip has several), then the
// non-volatile bytes: into `out` laid out as the configuration buffer.
Status statusReadAll(OperationContext& c, std::array<uint8_t, kConfigBytes>& out, size_t& compared) {
    out.fill(0);
    const uint32_t dies = c.plan.multiDie ? uint32_t(c.plan.regions.size()) : 1;
    const size_t rl = readBytes(c);
    compared = 0;
    for (uint32_t d = 0; d < dies; ++d) {
        if (c.plan.multiDie)
            if (Status st = c.selectBank(uint8_t(d)); !st) return st;
        std::vector<uint8_t> reply;
        if (Status st = statusReadOne(c, reply); !st) return st;
        const size_t at = c.plan.multiDie ? kDieStride * d : 0;
        const size_t n = std::min({reply.size() - kHeader, rl, kConfigBytes - at});
        std::copy_n(reply.begin() + kHeader, n, out.begin() + at);
        compared = std::max(compared, at + n);
    }
    if (!c.plan.multiDie)
        for (size_t i = 0; i < c.setup.configGeometry.nvCount; ++i)
            if (Status st = statusReadNv(c, i, out[cfgbyte::NonVolatile + i]); !st) return st;
    return Status::ok();
}

Status statusReadConfig(OperationContext& c) {
    Phase ph(c, "Reading ", false);
    std::array<uint8_t, kConfigBytes> got;
    size_t n = 0;
    if (Status st = statusReadAll(c, got, n); !st) return st;
    auto buf = config(c);
    const uint32_t dies = c.plan.multiDie ? uint32_t(c.plan.regions.size()) : 1;
    for (uint32_t d = 0; d < dies; ++d) {
        const size_t at = c.plan.multiDie ? kDieStride * d : 0;
        std::copy_n(got.begin() + at, std::min(readBytes(c), kConfigBytes - at), buf.begin() + at);
    }
    for (size_t i = 0; i < c.setup.configGeometry.nvCount; ++i)
        buf[cfgbyte::NonVolatile + i] = got[cfgbyte::NonVolatile + i];
    c.result.configRead = true;
    ph.succeeded(false);
    return Status::ok();
}

Status statusVerifyConfig(OperationContext& c) {
    Phase ph(c, "Verifying ", true);
    std::array<uint8_t, kConfigBytes> got;
    size_t n = 0;
    if (Status st = statusReadAll(c, got, n); !st) return st;
    const auto buf = config(c);
    const auto& g = c.setup.configGeometry;
    size_t mismatches = 0;
    const uint32_t dies = c.plan.multiDie ? uint32_t(c.plan.regions.size()) : 1;
    for (uint32_t d = 0; d < dies; ++d) {
        const size_t at = c.plan.multiDie ? kDieStride * d : 0;
        for (size_t k = 0; k < readBytes(c) && at + k < kConfigBytes; ++k) {
            const size_t i = at + k;
            if ((g.valueMask[i] & buf[i]) == (g.valueMask[i] & got[i])) continue;
            ++mismatches;
            std::string line = mismatchLine(c, c.plan.multiDie ? k : i, buf[i], got[i]);
            if (c.plan.multiDie) line += fmt::format("@Die {}", d);
            c.red(line);
        }
    }
    for (size_t i = 0; i < g.nvCount; ++i) {
        const size_t b = cfgbyte::NonVolatile + i;
        if ((g.nvMask[i] & buf[b]) == (g.nvMask[i] & got[b])) continue;
        ++mismatches;
        c.red(fmt::format(" non-volatie configration Value  at: {:04X}  buffer Value :0x{:02X} --- IC Value : 0x{:02X} ",
                          i, buf[b], got[b]));
    }
    return finishVerify(c, ph, mismatches);
}

Status statusProgramConfig(OperationContext& c) {
    Phase ph(c, "Programming ", true);
    const auto& g = c.setup.configGeometry;
    const auto buf = config(c);
    const uint32_t dies = c.plan.multiDie ? uint32_t(c.plan.regions.size()) : 1;
    for (uint32_t d = 0; d < dies; ++d) {
        if (c.plan.multiDie)
            if (Status st = c.selectBank(uint8_t(d)); !st) return st;
        std::array<uint8_t, kReplyMin> p{cmd::WriteConfig, uint8_t(g.volatileWrite ? kVolatileWrite : 0)};
        le::put16(p, 2, g.writeLength);
        const size_t at = c.plan.multiDie ? kDieStride * d : 0;
        copyImage(buf, at, std::span<uint8_t>(p).subspan(kHeader, std::min(writeBytes(c), kReplyMin - kHeader)));
        if (!c.link->sendCommand(p)) return transportFail(c, "USB write config TX error ");
    }
    if (!c.plan.multiDie)
        for (size_t i = 0; i < g.nvCount; ++i) {
            std::array<uint8_t, 16> p{cmd::WriteConfig, kNonVolatile};
            le::put16(p, 2, 1);
            le::put32(p, 4, uint32_t(i));
            p[8] = buf[cfgbyte::NonVolatile + i];
            if (!c.link->sendCommand(p)) return transportFail(c, "USB write config TX error ");
        }
    ph.succeeded(true);
    return Status::ok();
}

// --- Sector groups, password and lock register ------------------------------------------------------

bool lockRegisterUsed(const OperationContext& c) { return !(c.chip.param84 & sector84::SkipPassword); }

// The protection bit of a sector (and, for sector 0, the factory lock).
Status sectorState(OperationContext& c, size_t i, bool& prot, bool& factory) {
    std::array<uint8_t, 8> req{cmd::ReadId};
    le::put16(req, 2, 8);
    le::put32(req, 4, c.protection.sectors[i]);
    if (!c.link->sendCommand(req)) return transportFail(c, "USB  Read protect TX error ");
    std::array<uint8_t, kProtectionReply> reply{};
    if (c.link->readReply(reply) < int(kHeader + 1)) return transportFail(c, "USB Read error: read Config!");
    prot = reply[6] & 1;
    factory = i == 0 && (reply[8] & 0x80);
    return Status::ok();
}

Status lockRegister(OperationContext& c, uint16_t& value) {
    std::array<uint8_t, 8> req{cmd::ReadProtection, 2};
    if (!c.link->sendCommand(req)) return transportFail(c, "USB  Lock register TX error ");
    std::array<uint8_t, kProtectionReply> reply{};
    if (c.link->readReply(reply) < int(kHeader + 2)) return transportFail(c, "USB Read error: read Config!");
    value = le::get16(reply, 8);
    return Status::ok();
}

Status readPassword(OperationContext& c, std::array<uint16_t, 4>& out) {
    std::array<uint8_t, 8> req{cmd::ReadProtection, 1};
    if (!c.link->sendCommand(req)) return transportFail(c, "USB  password protect TX error ");
    std::array<uint8_t, kProtectionReply> reply{};
    if (c.link->readReply(reply) < int(kHeader + 8)) return transportFail(c, "USB Read error: read Password!");
    for (size_t w = 0; w < 4; ++w) out[w] = le::get16(reply, kHeader + 2 * w);
    return Status::ok();
}

Status groupsReadConfig(OperationContext& c) {
    Phase ph(c, "Reading ", false);
    auto& p = c.protection;
    bool factory = false;
    for (size_t i = 0; i < p.sectorCount; ++i) {
        bool prot = false, f = false;
        if (Status st = sectorState(c, i, prot, f); !st) return st;
        p.setSectorProtected(i, prot);
        factory = factory || f;
    }
    p.mode = factory ? lockbit::FactoryLocked : 0;
    if (factory) c.line(txt::FactoryLockedNote, Colour::Magenta);
    if (lockRegisterUsed(c)) {
        uint16_t v = 0;
        if (Status st = lockRegister(c, v); !st) return st;
        // What the chip holds replaces what was wanted before.
        p.mode = uint16_t(p.mode | (~v & 7));
        if ((p.mode & lockbit::Persistent) && p.protectedCount())
            c.line(fmt::format(fmt::runtime(c.t(txt::GroupsLockedNote)), p.protectedCount()), Colour::Magenta);
        if (p.mode & lockbit::SecuredRegister) c.line(txt::SecuredLockedNote, Colour::Magenta);
    }
    if (!p.skipPassword) {
        if (p.mode & lockbit::Password)
            c.line(txt::PasswordLockedRead, Colour::Magenta);
        else if (Status st = readPassword(c, p.password); !st)
            return st;
    }
    c.result.protectionRead = true;
    c.result.configRead = true;
    ph.succeeded(false);
    return Status::ok();
}

Status groupsVerifyConfig(OperationContext& c) {
    Phase ph(c, "Verifying ", true);
    const auto& p = c.protection;
    size_t errors = 0;
    bool factory = false;
    for (size_t g = 0; g < p.sectorCount; g += 16) {
        bool differs = false;
        const size_t last = std::min<size_t>(g + 16, p.sectorCount) - 1;
        for (size_t i = g; i <= last; ++i) {
            bool prot = false, f = false;
            if (Status st = sectorState(c, i, prot, f); !st) return st;
            factory = factory || f;
            differs = differs || prot != p.sectorProtected(i);
        }
        if (differs) {
            ++errors;
            ph.errorLine(fmt::format("     Sector Protect Error :Group({}-{}) ", g, last));
        }
    }
    uint16_t lockValue = 0xFFFF;
    if (lockRegisterUsed(c)) {
        if (Status st = lockRegister(c, lockValue); !st) return st;
        if ((~lockValue & 7) != (p.mode & 7)) {
            ++errors;
            ph.errorLine(fmt::format("     Lock Register Error :0x{:04X} ", lockValue));
        }
    }
    if (p.passwordPresent && !p.skipPassword) {
        if (!(~lockValue & lockbit::Password)) {
            std::array<uint16_t, 4> pw{};
            if (Status st = readPassword(c, pw); !st) return st;
            if (pw != p.password) {
                ++errors;
                ph.errorLine("     Password Error ! ");
            }
        } else {
            c.line(txt::PasswordLockedVerify, Colour::Magenta);
        }
    }
    (void)factory;
    if (errors) return c.fail(ph.text + fmt::format(fmt::runtime(c.t(txt::ConfigMismatches)), errors));
    ph.succeeded(true);
    return Status::ok();
}

Status groupsProgramConfig(OperationContext& c) {
    Phase ph(c, "Programming ", true);
    const auto& p = c.protection;
    for (size_t i = 0; i < p.sectorCount; ++i) {
        if (!p.sectorProtected(i)) continue;
        std::array<uint8_t, 8> req{cmd::WriteProtection, 0};
        le::put32(req, 4, p.sectors[i]);
        if (!c.link->sendCommand(req)) return transportFail(c, "USB  Sector protect TX error ");
    }
    c.line(txt::SectorGroupOk);
    if (p.passwordPresent) {
        std::array<uint8_t, 16> req{cmd::WriteProtection, 1};
        le::put16(req, 2, p.passwordLength);
        for (size_t w = 0; w < 4; ++w) le::put16(req, kHeader + 2 * w, p.password[w]);
        if (!c.link->sendCommand(req)) return transportFail(c, "USB  password protect TX error ");
        c.line(txt::PasswordOk);
    }
    if (lockRegisterUsed(c)) {
        uint16_t v = 0;
        if (Status st = lockRegister(c, v); !st) return st;
        for (uint16_t bit : {lockbit::Password, lockbit::Persistent, lockbit::SecuredRegister}) {
            if (!(p.mode & bit)) continue;
            // Each write clears one more bit of what the register holds.
            v = uint16_t(v & ~bit);
            std::array<uint8_t, 10> req{cmd::WriteProtection, 2};
            le::put16(req, kHeader, v);
            if (!c.link->sendCommand(req)) return transportFail(c, "USB  Lock register TX error ");
        }
        c.line(txt::LockRegisterOk);
    }
    c.line(ph.text + fmt::format("Succeeded. Time : {}ms", msSince(ph.started)));
    return Status::ok();
}

}  // namespace

Status readConfig(OperationContext& c) {
    switch (c.traits.configRoutine) {
        case ConfigRoutine::StatusRegister: return statusReadConfig(c);
        case ConfigRoutine::Protection: return groupsReadConfig(c);
        default: return defaultReadConfig(c);
    }
}

Status verifyConfig(OperationContext& c) {
    switch (c.traits.configRoutine) {
        case ConfigRoutine::StatusRegister: return statusVerifyConfig(c);
        case ConfigRoutine::Protection: return groupsVerifyConfig(c);
        default: return defaultVerifyConfig(c);
    }
}

Status programConfig(OperationContext& c) {
    Status st;
    switch (c.traits.configRoutine) {
        case ConfigRoutine::StatusRegister: st = statusProgramConfig(c); break;
        case ConfigRoutine::Protection: st = groupsProgramConfig(c); break;
        default: st = defaultProgramConfig(c); break;
    }
    if (!st) return st;
    if (c.traits.configErrorInfo) return confirmWrites(c);
    if (c.opts.verifyAfter && !c.chip.has(catalog::opt::ConfigUnreadable)) return verifyConfig(c);
    return Status::ok();
}

}  // namespace brenvo::engine::routine
