/*
 * Reads, verifies and programs a chip's configuration area over the link. readConfig, verifyConfig
 * and programConfig pick a routine family from the chip's traits: status-register, protection
 * (split again by configKind into sector groups, block protection, protection-register lock and
 * special registers), or the default. Every request starts with an 8-byte header: the command at
 * byte 0, a form byte at 1, a 16-bit length at 2 and a 32-bit address or size at 4, with any
 * payload after it. Each routine opens a Phase for its status text and log line and closes it with
 * "Succeeded" or a failure. The protection-register functions move the third buffer area in the
 * same framing. programConfig may follow a write with the programmer's error info or with a
 * verify.
 */
#include "engine/config_routines.h"

#include <vector>

#include "buffers/area_names.h"
#include "common/le.h"
#include "engine/config_texts.h"
#include "engine/routines.h"
#include "link/transaction.h"

namespace brenvo::engine::routine {

using catalog::ConfigKind;
using catalog::ConfigRoutine;
namespace cmd = link::cmd;

namespace {

// Header length of every request and reply; payloads and reply data start at byte 8.
constexpr size_t kHeader = 8;
// Smallest reply buffer and smallest default write packet; also the fixed size of each
// status-register write packet.
constexpr size_t kReplyMin = 64;
// A default read request carries at least this many buffer bytes after its header, even when the
// family reads fewer.
constexpr size_t kReadCopyMin = 36;
// Subtracted from the chip's code size in the header of a default write.
constexpr uint32_t kCodeSizeBias = 56;
// Form bytes of write and read requests: the volatile write of a status-register family, and the
// one-byte non-volatile access addressed by index.
constexpr uint8_t kVolatileWrite = 0xCE, kNonVolatile = 0xCF;
// A device id for which the default verify compares nothing while buffer byte 3 has any of its low
// three bits clear.
constexpr uint32_t kEncryptedId = 0xEFECD758;
// Mismatches 1..31 each get their own line and the 33rd adds one counter line; every mismatch is
// still counted for the final total.
constexpr size_t kListedMismatches = 31, kCountLine = 33;
// On multi-die chips die d's bytes sit at offset 8*d of the configuration buffer, e.g. die 2 from
// byte 16.
constexpr size_t kDieStride = 8;
// Size of the zero-filled buffer every protection reply is read into, so fixed offsets such as
// byte 8 stay in range on short replies.
constexpr size_t kProtectionReply = 64;

// Picks the configuration area's name for the chip's protocol: configZh when lang is 0, configEn
// otherwise.
std::string areaName(const OperationContext& c) {
    const auto& n = buffers::areaNames(c.chip.protocol);
    return std::string(c.lang == 0 ? n.configZh : n.configEn);
}

// The phase of one routine: its status text and (program, verify) its log
// line, closed by "Succeeded" or by what went wrong.
struct Phase {
    // The context is held by reference, so a Phase must not outlive the routine that opened it.
    OperationContext& c;
    std::string text;
    // Taken when the phase opens; succeeded() reports the milliseconds since then.
    Clock::time_point started = Clock::now();
    // Builds e.g. "Verifying " + area name + " ...", shows it as status and, when logged, appends
    // it as a log line for succeeded(true) or errorLine to rework later.
    Phase(OperationContext& ctx, const char* verb, bool logged) : c(ctx) {
        text = std::string(verb) + areaName(c) + " ...";
        c.status(text);
        if (logged) c.line(text);
    }
    // With replaceLast the final log line, the phase line a logged phase wrote, becomes the
    // "Succeeded" line, so the phase ends as one line; unlogged phases append it instead.
    void succeeded(bool replaceLast) {
        const std::string done = fmt::format("{}Succeeded. Time : {}ms", text, msSince(started));
        if (replaceLast) c.replaceLine(c.log.size() - 1, done);
        else c.line(done);
    }
    // Errors of the protection routines go before the phase line.
    void errorLine(const std::string& e) {
        // Overwrites the phase line (the last line) in red with the error and appends the phase
        // line again, so the errors pile up above it and it stays last. Needs a non-empty log.
        const size_t last = c.log.size() - 1;
        const std::string phase = c.log.last();
        c.replaceLine(last, e, Colour::Red);
        c.line(phase);
    }
};

// The configuration buffer the routines read into, compare against and write from.
std::span<uint8_t> config(OperationContext& c) { return c.setup.areas.config; }
// Geometry lengths count units: 2 bytes on word families, 1 otherwise.
size_t unit(const OperationContext& c) { return c.traits.configWords ? 2 : 1; }
// Byte count of a read, e.g. readLength 3 on a word family gives 6 bytes.
size_t readBytes(const OperationContext& c) { return c.setup.configGeometry.readLength * unit(c); }
// Byte count of a write, derived from writeLength the same way.
size_t writeBytes(const OperationContext& c) { return c.setup.configGeometry.writeLength * unit(c); }

// Logs the text in red and fails with the same text; used for every transport and reply-length
// failure.
Status transportFail(OperationContext& c, const std::string& text) {
    c.red(text);
    return c.fail(text);
}

// --- Default routine ------------------------------------------------------------------------------

std::vector<uint8_t> defaultReadRequest(OperationContext& c) {
    // Header: command, readLength in units at 2 and code size at 4. The payload is max(36,
    // readBytes) long, e.g. readBytes 3 gives a 44-byte request, and copyImage is given the buffer
    // from offset 0 and the payload span.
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
    // The reply buffer is max(64, readBytes + 8). A reply shorter than the header fails; a verify
    // read also fails on a header with no data. The error text of a verify carries the length, a
    // negative count shown as 0. On success the reply is trimmed to what arrived.
    auto req = defaultReadRequest(c);
    if (!c.link->sendCommand(req)) return transportFail(c, sendError);
    reply.assign(std::max(kReplyMin, readBytes(c) + kHeader), 0);
    const int got = c.link->readReply(reply);
    if (got < int(kHeader) || (verify && got <= int(kHeader)))
        return transportFail(c, verify ? fmt::format("Read config error  len {} ", std::max(got, 0)) : "Read config error ");
    reply.resize(size_t(got));
    return Status::ok();
}

// Reading is not logged up front: only the status shows the phase until succeeded appends its
// line.
Status defaultReadConfig(OperationContext& c) {
    Phase ph(c, "Reading ", false);
    std::vector<uint8_t> reply;
    if (Status st = defaultRead(c, reply, "Read config word request error ", false); !st) return st;
    // Only the bytes the family reads: the user-ID and lock regions that
    // follow belong to their own routines.
    const size_t n = std::min(reply.size() - kHeader, readBytes(c));
    // defaultRead leaves at least 8 bytes, so the subtraction cannot wrap; the copy is limited
    // both by the data that came and by readBytes.
    std::copy_n(reply.begin() + kHeader, n, config(c).begin());
    // Marks the configuration as read for the caller's result.
    c.result.configRead = true;
    ph.succeeded(false);
    return Status::ok();
}

// Formats one difference: the area name, the error word, the offset as four hex digits and both
// byte values, e.g. offset 2, buffer 0xFF, chip 0xDF.
std::string mismatchLine(OperationContext& c, size_t i, uint8_t want, uint8_t got) {
    return fmt::format("{} {} at: {:04X}  Buffer Value :0x{:02X} --- IC Value : 0x{:02X} ", areaName(c),
                       c.t(txt::ErrorWord), i, want, got);
}

// No mismatch replaces the phase line with its "Succeeded" line. Otherwise the phase text plus the
// counted message is logged in red under the listed mismatches and returned as the failure.
Status finishVerify(OperationContext& c, Phase& ph, size_t mismatches) {
    if (mismatches == 0) {
        ph.succeeded(true);
        return Status::ok();
    }
    const std::string text = ph.text + fmt::format(fmt::runtime(c.t(txt::ConfigMismatches)), mismatches);
    c.red(text);
    return c.fail(text);
}

// Compares the chip's bytes with the buffer under the family's value mask, listing mismatches as
// they are found.
Status defaultVerifyConfig(OperationContext& c) {
    Phase ph(c, "Verifying ", true);
    std::vector<uint8_t> reply;
    if (Status st = defaultRead(c, reply, "Read config word request error ", true); !st) return st;
    const auto buf = config(c);
    // This early return leaves the phase line without a "Succeeded" ending and counts as success.
    if (c.chip.deviceId == kEncryptedId && (buf[3] & 7) != 7) {
        // The part hides its configuration: nothing was compared, and the
        // log says so rather than claiming a match.
        c.line(txt::DataWasEncrypt, Colour::Magenta);
        return Status::ok();
    }
    // Only bits set in a byte's mask count: with mask 0x3F and buffer 0xFF, a chip byte of 0xC0 is
    // a mismatch (0x3F vs 0x00) while 0x3F matches.
    const auto& mask = c.setup.configGeometry.valueMask;
    const size_t n = std::min(reply.size() - kHeader, readBytes(c));
    size_t mismatches = 0;
    // Bounded by the reply's data, readBytes and the mask's length, whichever is shortest.
    for (size_t i = 0; i < n && i < mask.size(); ++i) {
        const uint8_t got = reply[kHeader + i];
        if ((mask[i] & buf[i]) == (mask[i] & got)) continue;
        ++mismatches;
        if (mismatches <= kListedMismatches) c.red(mismatchLine(c, i, buf[i], got));
        else if (mismatches == kCountLine) c.line("Error Counter is more than 32 ");
    }
    return finishVerify(c, ph, mismatches);
}

// Sends the buffer in one WriteConfig packet; no reply is read, so success here means only that
// the packet went out.
Status defaultProgramConfig(OperationContext& c) {
    Phase ph(c, "Programming ", true);
    const size_t wl = writeBytes(c);
    // A write of 57..63 bytes still carries all of them.
    const size_t length = wl < kReplyMin ? std::max(kReplyMin, kHeader + wl) : 2 * wl + kHeader;
    std::vector<uint8_t> p(length, 0);
    p[0] = cmd::WriteConfig;
    le::put16(p, 2, c.setup.configGeometry.writeLength);
    // The header carries the code size less 56, unlike the read request, which carries it
    // unchanged.
    le::put32(p, 4, c.chip.codeSize - kCodeSizeBias);
    // Payload bytes to fill: wl 3 gives min(56, 64) = 56, wl 64 gives min(128, 64) = 64; the next
    // line also caps this at the buffer's size.
    const size_t copy = std::min(length - kHeader, std::max(kReplyMin, wl));
    copyImage(config(c), 0, std::span<uint8_t>(p).subspan(kHeader, std::min(copy, config(c).size())));
    if (!c.link->sendCommand(p)) return transportFail(c, "USB write config TX error ");
    ph.succeeded(true);
    return Status::ok();
}

// The 32-bit configuration words of the PIC32 family are checked by the
// programmer as it writes them: the error info says how the write went.
constexpr uint8_t kConfigWordFailed = 238;
// Asks the programmer how the last configuration write went. The status reply must fill its bytes
// exactly, and over-current is reported first. Byte 0 of 0 means success. 238 selects the
// word-error text with 32-bit values from bytes 8, 24 and 20. Anything else selects an
// address-error text with the value at 8 and the 16-bit values at 4 and 2, cut to their low bytes
// on byte-addressed chips. The failure text starts like the phase line.
Status configErrorInfo(OperationContext& c) {
    std::array<uint8_t, 8> req{cmd::ReadErrorInfo};
    if (!c.link->sendCommand(req)) return transportFail(c, "Write cmd READ_ERROR_INFO error");
    link::StatusReply s;
    if (c.link->readReply(s.bytes) != int(s.bytes.size())) {
        c.red(txt::Unavailable);
        return c.fail(txt::Unavailable);
    }
    if (s.overCurrent()) return transportFail(c, link::overCurrentText(s, c.lang));
    const auto& b = s.bytes;
    if (b[0] == 0) return Status::ok();
    std::string message;
    if (b[0] == kConfigWordFailed)
        message = fmt::format(fmt::runtime(c.t(txt::ConfigWordError)), le::get32(b, 8), le::get32(b, 24), le::get32(b, 20));
    else if (c.wordAddressed())
        message = fmt::format(fmt::runtime(c.t(txt::ConfigAddressError16)), le::get32(b, 8), le::get16(b, 4), le::get16(b, 2));
    else
        message = fmt::format(fmt::runtime(c.t(txt::ConfigAddressError8)), le::get32(b, 8), le::get16(b, 4) & 0xFF,
                              le::get16(b, 2) & 0xFF);
    return transportFail(c, "Programming " + areaName(c) + " ..." + message);
}

// --- Status-register routine ------------------------------------------------------------------------

Status statusReadOne(OperationContext& c, std::vector<uint8_t>& reply) {
    // One read of readBytes bytes from the current die. The request's payload is all zero and its
    // address field is left 0. The reply must bring at least the header.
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

// Reads non-volatile byte i: form 0xCF, length 1, the index as the address. The reply must fill
// all 9 bytes, and the value is byte 8.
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
    // Zero-filled first, so any byte a short reply left out reads as 0 in both read and verify.
    out.fill(0);
    // A multi-die chip has one die per plan region; each die is selected before its read.
    const uint32_t dies = c.plan.multiDie ? uint32_t(c.plan.regions.size()) : 1;
    const size_t rl = readBytes(c);
    compared = 0;
    for (uint32_t d = 0; d < dies; ++d) {
        if (c.plan.multiDie)
            if (Status st = c.selectBank(uint8_t(d)); !st) return st;
        std::vector<uint8_t> reply;
        if (Status st = statusReadOne(c, reply); !st) return st;
        const size_t at = c.plan.multiDie ? kDieStride * d : 0;
        // Limited by the data that came, readBytes and the room left in the array; e.g. two dies
        // with readBytes 3 fill bytes 0..2 and 8..10, leaving `compared` at 11.
        const size_t n = std::min({reply.size() - kHeader, rl, kConfigBytes - at});
        std::copy_n(reply.begin() + kHeader, n, out.begin() + at);
        compared = std::max(compared, at + n);
    }
    // Non-volatile bytes are read only on single-die chips, into the zone from
    // cfgbyte::NonVolatile.
    if (!c.plan.multiDie)
        for (size_t i = 0; i < c.setup.configGeometry.nvCount; ++i)
            if (Status st = statusReadNv(c, i, out[cfgbyte::NonVolatile + i]); !st) return st;
    return Status::ok();
}

// Puts the chip's bytes into the buffer die by die, then the non-volatile bytes.
Status statusReadConfig(OperationContext& c) {
    Phase ph(c, "Reading ", false);
    std::array<uint8_t, kConfigBytes> got;
    size_t n = 0;
    if (Status st = statusReadAll(c, got, n); !st) return st;
    auto buf = config(c);
    const uint32_t dies = c.plan.multiDie ? uint32_t(c.plan.regions.size()) : 1;
    for (uint32_t d = 0; d < dies; ++d) {
        const size_t at = c.plan.multiDie ? kDieStride * d : 0;
        // Copies readBytes per die whatever the reply length, so bytes the chip did not send
        // arrive as the 0 from statusReadAll.
        std::copy_n(got.begin() + at, std::min(readBytes(c), kConfigBytes - at), buf.begin() + at);
    }
    // Copies nvCount bytes from the non-volatile zone of `got`.
    for (size_t i = 0; i < c.setup.configGeometry.nvCount; ++i)
        buf[cfgbyte::NonVolatile + i] = got[cfgbyte::NonVolatile + i];
    c.result.configRead = true;
    ph.succeeded(false);
    return Status::ok();
}

// Unlike the default verify, every mismatch gets its own line, with no cap on how many.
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
        // Each die is compared over readBytes bytes from its own offset, stopping at the end of
        // the buffer.
        for (size_t k = 0; k < readBytes(c) && at + k < kConfigBytes; ++k) {
            const size_t i = at + k;
            if ((g.valueMask[i] & buf[i]) == (g.valueMask[i] & got[i])) continue;
            ++mismatches;
            // Multi-die lines give the offset inside the die and add "@Die d", e.g. die 1's third
            // byte shows as 0002@Die 1.
            std::string line = mismatchLine(c, c.plan.multiDie ? k : i, buf[i], got[i]);
            if (c.plan.multiDie) line += fmt::format("@Die {}", d);
            c.red(line);
        }
    }
    for (size_t i = 0; i < g.nvCount; ++i) {
        const size_t b = cfgbyte::NonVolatile + i;
        // Non-volatile bytes use their own per-index mask, nvMask.
        if ((g.nvMask[i] & buf[b]) == (g.nvMask[i] & got[b])) continue;
        ++mismatches;
        c.red(fmt::format(" non-volatie configration Value  at: {:04X}  buffer Value :0x{:02X} --- IC Value : 0x{:02X} ",
                          i, buf[b], got[b]));
    }
    return finishVerify(c, ph, mismatches);
}

// One 64-byte WriteConfig packet per die, then one packet per non-volatile byte on single-die
// chips. No replies are read.
Status statusProgramConfig(OperationContext& c) {
    Phase ph(c, "Programming ", true);
    const auto& g = c.setup.configGeometry;
    const auto buf = config(c);
    const uint32_t dies = c.plan.multiDie ? uint32_t(c.plan.regions.size()) : 1;
    for (uint32_t d = 0; d < dies; ++d) {
        if (c.plan.multiDie)
            if (Status st = c.selectBank(uint8_t(d)); !st) return st;
        // Form byte 0xCE when the family writes volatile, otherwise 0; the address field stays 0.
        std::array<uint8_t, kReplyMin> p{cmd::WriteConfig, uint8_t(g.volatileWrite ? kVolatileWrite : 0)};
        le::put16(p, 2, g.writeLength);
        const size_t at = c.plan.multiDie ? kDieStride * d : 0;
        // At most 56 payload bytes fit the fixed packet, taken from the die's offset in the
        // buffer.
        copyImage(buf, at, std::span<uint8_t>(p).subspan(kHeader, std::min(writeBytes(c), kReplyMin - kHeader)));
        if (!c.link->sendCommand(p)) return transportFail(c, "USB write config TX error ");
    }
    if (!c.plan.multiDie)
        for (size_t i = 0; i < g.nvCount; ++i) {
            // Non-volatile byte i: form 0xCF, length 1, the index at byte 4 and the value at byte
            // 8.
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
    // ReadId with length 8 and the sector's address. The reply must reach byte 8. Bit 0 of byte 6
    // is the protection bit, and bit 7 of byte 8 is the factory lock, looked at only for sector 0.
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

// ReadProtection form 2. The reply must bring two data bytes, and the 16-bit register sits at byte
// 8.
Status lockRegister(OperationContext& c, uint16_t& value) {
    std::array<uint8_t, 8> req{cmd::ReadProtection, 2};
    if (!c.link->sendCommand(req)) return transportFail(c, "USB  Lock register TX error ");
    std::array<uint8_t, kProtectionReply> reply{};
    if (c.link->readReply(reply) < int(kHeader + 2)) return transportFail(c, "USB Read error: read Config!");
    value = le::get16(reply, 8);
    return Status::ok();
}

// ReadProtection form 1. The reply must bring 8 data bytes: four little-endian words from byte 8.
Status readPassword(OperationContext& c, std::array<uint16_t, 4>& out) {
    std::array<uint8_t, 8> req{cmd::ReadProtection, 1};
    if (!c.link->sendCommand(req)) return transportFail(c, "USB  password protect TX error ");
    std::array<uint8_t, kProtectionReply> reply{};
    if (c.link->readReply(reply) < int(kHeader + 8)) return transportFail(c, "USB Read error: read Password!");
    for (size_t w = 0; w < 4; ++w) out[w] = le::get16(reply, kHeader + 2 * w);
    return Status::ok();
}

// Every sector against the state, by groups of 16: one error line per
// group that differs, named by its first and last sector.
Status verifySectorGroups(OperationContext& c, Phase& ph, const char* unit, size_t& errors) {
    // Groups run 0..15, 16..31 and so on, the last one cut at sectorCount; e.g. 20 sectors with
    // sector 17 wrong give one line "(16-19)". Every sector is read even after its group already
    // differs.
    const auto& p = c.protection;
    for (size_t g = 0; g < p.sectorCount; g += 16) {
        bool differs = false;
        const size_t last = std::min<size_t>(g + 16, p.sectorCount) - 1;
        for (size_t i = g; i <= last; ++i) {
            bool prot = false, f = false;
            if (Status st = sectorState(c, i, prot, f); !st) return st;
            differs = differs || prot != p.sectorProtected(i);
        }
        if (differs) {
            ++errors;
            ph.errorLine(fmt::format("     Sector Protect Error :{}({}-{}) ", unit, g, last));
        }
    }
    return Status::ok();
}

// Reads every sector's protection bit into the protection state, then the lock register and
// password where the chip has them.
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
    // Resets the mode to just the factory lock, or 0, before the lock register adds to it.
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
    // The password is read only when the chip does not lock it; otherwise the note is logged and
    // the stored password stays as it was.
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

// Collects sector-group, lock-register and password errors before failing once with their count.
Status groupsVerifyConfig(OperationContext& c) {
    Phase ph(c, "Verifying ", true);
    const auto& p = c.protection;
    size_t errors = 0;
    if (Status st = verifySectorGroups(c, ph, "Group", errors); !st) return st;
    // All ones when the register is not read, so the password test below finds the password bit
    // not locked and still compares.
    uint16_t lockValue = 0xFFFF;
    if (lockRegisterUsed(c)) {
        if (Status st = lockRegister(c, lockValue); !st) return st;
        // Compares the complemented low three register bits with the low three mode bits.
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
    // The error lines are already red above the phase line, so the failure is returned without
    // another log line.
    if (errors) return c.fail(ph.text + fmt::format(fmt::runtime(c.t(txt::ConfigMismatches)), errors));
    ph.succeeded(true);
    return Status::ok();
}

// Only protected sectors get a WriteProtection form-0 request with their address; unprotected
// sectors are sent nothing.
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
        // Password: form 1, passwordLength at 2 and the four words from byte 8.
        std::array<uint8_t, 16> req{cmd::WriteProtection, 1};
        le::put16(req, 2, p.passwordLength);
        for (size_t w = 0; w < 4; ++w) le::put16(req, kHeader + 2 * w, p.password[w]);
        if (!c.link->sendCommand(req)) return transportFail(c, "USB  password protect TX error ");
        c.line(txt::PasswordOk);
    }
    if (lockRegisterUsed(c)) {
        uint16_t v = 0;
        // Starts from the register's present value, so bits cleared before stay cleared.
        if (Status st = lockRegister(c, v); !st) return st;
        // E.g. from 0xFFFF with Password and Persistent wanted, the first write clears the
        // password bit and the second clears both.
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
    // Appended rather than replacing the phase line, because the confirmation lines came after it.
    c.line(ph.text + fmt::format("Succeeded. Time : {}ms", msSince(ph.started)));
    return Status::ok();
}

// --- Protection registers --------------------------------------------------------------------------

constexpr uint32_t kPrLock = 0x80, kPrUser = 0x85, kPr89 = 0x89, kPrFirst = 0x81, kPrGroups = 0x8A;
// ORed into register numbers on top-boot parts, e.g. register 0x80 becomes 0xFFFF0080.
constexpr uint32_t kTopBootRegisters = 0xFFFF0000u;
constexpr uint16_t kPrLockWrite = 0xFFFD;  // clears bit 1, the lock of the user registers
// Register 0x80's bit that programming clears.
constexpr uint8_t kPrLockBit = 0x02;
// A write request carries at most this many words; any beyond are not sent.
constexpr size_t kMaxRegisterWords = 128;

// The protection-register-lock parts with top boot blocks reach their
// registers through the top block.
uint32_t registerAddress(const OperationContext& c, uint32_t r) {
    // Applies only to protection-register-lock parts whose boot bits say top.
    const bool top = c.traits.configKind == ConfigKind::ProtectionRegisterLock && c.protection.bootBits == sector84::BootTop;
    return top ? (kTopBootRegisters | r) : r;
}

// 0x16/3: `count` bytes of protection registers from `first`; the reply
// brings them from byte 8 and must bring all of them.
Status readRegisters(OperationContext& c, uint32_t first, uint16_t count, std::vector<uint8_t>& reply,
                     const std::string& sendError, const std::string& readError) {
    // The reply buffer is max(64, 8 + count), e.g. 264 bytes for 256. It is not trimmed after the
    // read, and anything shorter than header plus count fails.
    std::array<uint8_t, 8> req{cmd::ReadProtection, 3};
    le::put16(req, 2, count);
    le::put32(req, 4, registerAddress(c, first));
    if (!c.link->sendCommand(req)) return transportFail(c, sendError);
    reply.assign(std::max(kProtectionReply, kHeader + count), 0);
    const int got = c.link->readReply(reply);
    if (got < int(kHeader + count)) return transportFail(c, readError);
    return Status::ok();
}

// 0x17/4: 16-bit words into the protection registers from `first`.
Status writeRegisters(OperationContext& c, uint32_t first, std::span<const uint16_t> words,
                      const std::string& sendError) {
    // Fixed room for 128 words, but only header + 2n bytes go out, e.g. 16 bytes for 4 words. No
    // reply is read.
    std::array<uint8_t, kHeader + 2 * kMaxRegisterWords> req{cmd::WriteProtection, 4};
    const size_t n = std::min(words.size(), kMaxRegisterWords);
    le::put16(req, 2, uint16_t(n));
    le::put32(req, 4, registerAddress(c, first));
    for (size_t i = 0; i < n; ++i) le::put16(req, kHeader + 2 * i, words[i]);
    if (!c.link->sendCommand(std::span<const uint8_t>(req).first(kHeader + 2 * n))) return transportFail(c, sendError);
    return Status::ok();
}

// Writes one register; any failure uses the sector-protect send text.
Status writeRegister(OperationContext& c, uint32_t r, uint16_t word) {
    return writeRegisters(c, r, std::span<const uint16_t>(&word, 1), "USB  Sector protect TX error ");
}

// Fails with the counted message when any error was collected, without another log line; otherwise
// replaces the phase line with "Succeeded".
Status finishCollected(OperationContext& c, Phase& ph, size_t errors) {
    if (errors) return c.fail(ph.text + fmt::format(fmt::runtime(c.t(txt::ConfigMismatches)), errors));
    ph.succeeded(true);
    return Status::ok();
}

// Marks protection and configuration as read and appends the read phase's "Succeeded" line.
void markRead(OperationContext& c, Phase& ph) {
    c.result.protectionRead = true;
    c.result.configRead = true;
    ph.succeeded(false);
}

// --- Block protection with protection registers ---------------------------------------------------

constexpr uint16_t kBlockRegisterBytes = 18;  // registers 0x80..0x88

// Sector bits first, then registers 0x80..0x88 in one read: byte 8 holds 0x80, and word w from
// byte 10 is register 0x81 + w.
Status blocksReadConfig(OperationContext& c) {
    Phase ph(c, "Reading ", false);
    auto& p = c.protection;
    for (size_t i = 0; i < p.sectorCount; ++i) {
        bool prot = false, f = false;
        if (Status st = sectorState(c, i, prot, f); !st) return st;
        p.setSectorProtected(i, prot);
    }
    std::vector<uint8_t> reply;
    if (Status st = readRegisters(c, kPrLock, kBlockRegisterBytes, reply, "USB  Read protect TX error ",
                                  "USB Read error: read Config!");
        !st)
        return st;
    for (size_t w = 0; w < p.registerWords.size(); ++w) p.registerWords[w] = le::get16(reply, kHeader + 2 + 2 * w);
    // Mode 1 while register 0x80 still has bit 1 set; mode 0 means the lock has been applied.
    p.mode = (reply[kHeader] & kPrLockBit) ? 1 : 0;
    markRead(c, ph);
    return Status::ok();
}

// Writes words 4..7 into registers 0x85..0x88 and then, for mode 0, clears the lock bit that
// guards those registers. After that come the form-3 requests for protected sectors.
Status blocksProgramConfig(OperationContext& c) {
    Phase ph(c, "Programming ", true);
    const auto& p = c.protection;
    const std::array<uint16_t, 4> user{p.registerWords[4], p.registerWords[5], p.registerWords[6], p.registerWords[7]};
    if (Status st = writeRegisters(c, kPrUser, user, "USB  Sector protect TX error "); !st) return st;
    if (p.mode == 0)
        if (Status st = writeRegister(c, kPrLock, kPrLockWrite); !st) return st;
    for (size_t i = 0; i < p.sectorCount; ++i) {
        if (!p.sectorProtected(i)) continue;
        std::array<uint8_t, 8> req{cmd::WriteProtection, 3};
        le::put32(req, 4, p.sectors[i]);
        if (!c.link->sendCommand(req)) return transportFail(c, "USB  Sector protect TX error ");
    }
    c.line(txt::BlockProtectionOk);
    c.line(ph.text + fmt::format("Succeeded. Time : {}ms", msSince(ph.started)));
    return Status::ok();
}

// Runs every check and collects its errors; none of them ends the verify early.
Status blocksVerifyConfig(OperationContext& c) {
    Phase ph(c, "Verifying ", true);
    const auto& p = c.protection;
    size_t errors = 0;
    if (Status st = verifySectorGroups(c, ph, "Block", errors); !st) return st;
    std::vector<uint8_t> reply;
    if (Status st = readRegisters(c, kPrLock, kBlockRegisterBytes, reply, "USB  Read protect TX error ",
                                  "USB Read error: read Config!");
        !st)
        return st;
    bool userSame = true;
    // Only the user registers 0x85..0x88 are compared; words 0..3 are left out.
    for (size_t w = 4; w < 8; ++w) userSame = userSame && le::get16(reply, kHeader + 2 + 2 * w) == p.registerWords[w];
    if (!userSame) ++errors, ph.errorLine("     PR Register Error ! ");
    if (((reply[kHeader] & kPrLockBit) ? 1 : 0) != p.mode) ++errors, ph.errorLine("     PR Register  ProTection Error ! ");
    return finishCollected(c, ph, errors);
}

// --- Protection-register lock ------------------------------------------------------------------------

Status prLockReadWord(OperationContext& c, uint32_t r, uint16_t& value) {
    // Reads one register's 16-bit word through a 2-byte register read; the same text covers send
    // and read failures.
    std::vector<uint8_t> reply;
    if (Status st = readRegisters(c, r, 2, reply, "Read config error ", "Read config error "); !st) return st;
    value = le::get16(reply, kHeader);
    return Status::ok();
}

// Keeps only bit 1 of register 0x80 as the mode and register 0x89 whole.
Status prLockReadConfig(OperationContext& c) {
    Phase ph(c, "Reading ", false);
    auto& p = c.protection;
    uint16_t lock = 0, r89 = 0;
    if (Status st = prLockReadWord(c, kPrLock, lock); !st) return st;
    if (Status st = prLockReadWord(c, kPr89, r89); !st) return st;
    p.mode = (lock & kPrLockBit) ? 1 : 0;
    p.register89 = r89;
    markRead(c, ph);
    return Status::ok();
}

// The lock is written first for mode 0. A register89 of 0xFFFF is not written at all.
Status prLockProgramConfig(OperationContext& c) {
    Phase ph(c, "Programming ", true);
    const auto& p = c.protection;
    if (p.mode == 0)
        if (Status st = writeRegister(c, kPrLock, kPrLockWrite); !st) return st;
    if (p.register89 != 0xFFFF)
        if (Status st = writeRegister(c, kPr89, p.register89); !st) return st;
    ph.succeeded(true);
    return Status::ok();
}

// The first wrong register ends the check.
Status prLockVerifyConfig(OperationContext& c) {
    Phase ph(c, "Verifying ", true);
    const auto& p = c.protection;
    uint16_t lock = 0, r89 = 0;
    if (Status st = prLockReadWord(c, kPrLock, lock); !st) return st;
    // Register 0x89 is read only after the lock matches, so a lock error logs one line and skips
    // the second read.
    if (((lock & kPrLockBit) ? 1 : 0) != p.mode) {
        ph.errorLine("    0x80  PR Register  ProTection Error ! ");
        return finishCollected(c, ph, 1);
    }
    if (Status st = prLockReadWord(c, kPr89, r89); !st) return st;
    if (r89 != p.register89) {
        ph.errorLine("    0x89  PR Register  ProTection Error ! ");
        return finishCollected(c, ph, 1);
    }
    return finishCollected(c, ph, 0);
}

// --- Regions, special registers and protection bytes ---------------------------------------------

constexpr uint8_t kRegionProtected = 0xC2;
// Form bytes that select special registers, polarity registers and the protection byte.
constexpr uint8_t kRegisterForm = 3, kPolarityForm = 4, kProtectionByteForm = 5;
constexpr uint32_t kPolarityRegister = 0x3FFF, kSmallPolarityLimit = 0x8000, kOscillatorRegister = 0x380000;
constexpr uint32_t kShiftedSize = 0x10000, kShiftedBase = 0x20000;
// Larger parts keep four consecutive polarity registers from the layout's base, all written with
// the same byte.
constexpr size_t kPolarityRegisters = 4;

// A region reads as protected when the chip reports any of the protection
// bits; read and verify ask the same question so a chip just read verifies.
Status regionState(OperationContext& c, size_t i, bool& prot) {
    // The protection bits lie in byte 6 of the header, so a bare 8-byte reply is enough here.
    std::array<uint8_t, 8> req{cmd::ReadId};
    le::put16(req, 2, 8);
    le::put32(req, 4, c.protection.sectors[i]);
    if (!c.link->sendCommand(req)) return transportFail(c, "USB  Read protect TX error ");
    std::array<uint8_t, kProtectionReply> reply{};
    if (c.link->readReply(reply) < int(kHeader)) return transportFail(c, "USB Read error: read Config!");
    prot = (reply[6] & kRegionProtected) != 0;
    return Status::ok();
}

// ReadConfig with the given form, length 1 and the address. The reply must reach byte 8, which
// holds the value.
Status specialRead(OperationContext& c, uint8_t form, uint32_t address, uint8_t& value) {
    std::array<uint8_t, 8> req{cmd::ReadConfig, form};
    le::put16(req, 2, 1);
    le::put32(req, 4, address);
    if (!c.link->sendCommand(req)) return transportFail(c, "USB  Read protect TX error ");
    std::array<uint8_t, kProtectionReply> reply{};
    if (c.link->readReply(reply) < int(kHeader + 1)) return transportFail(c, "USB Read error: read Config!");
    value = reply[kHeader];
    return Status::ok();
}

// WriteConfig with the given form, length 1, the address and the value at byte 8; no reply is
// read.
Status specialWrite(OperationContext& c, uint8_t form, uint32_t address, uint8_t value) {
    std::array<uint8_t, 10> req{cmd::WriteConfig, form};
    le::put16(req, 2, 1);
    le::put32(req, 4, address);
    req[kHeader] = value;
    if (!c.link->sendCommand(req)) return transportFail(c, "USB  Sector protect TX error ");
    return Status::ok();
}

// The polarity-option registers of a part: where they sit and what an
// unprotected part holds there.
struct PolarityLayout {
    uint32_t base;
    uint8_t unprotected, protectedValue;
};
// Code size 0x10000 or more leaves unprotected 0xFF and protected 0x00, smaller sizes the reverse.
// The base is the code size, except exactly 0x10000, which gives 0x20000. E.g. 0xC000 gives base
// 0xC000, unprotected 0x00 and protected 0xFF.
PolarityLayout polarityLayout(const OperationContext& c) {
    const uint32_t size = c.chip.codeSize;
    const uint8_t unprot = size >= kShiftedSize ? 0xFF : 0x00;
    return {size == kShiftedSize ? kShiftedBase : size, unprot, uint8_t(~unprot)};
}
// The oscillator register is handled only when the low seven bits of the organisation equal 1.
bool hasOscillator(const OperationContext& c) { return (c.chip.organisation & 0x7F) == 1; }
// Protection byte 0 is the low byte of words[0], byte 1 the high byte.
uint8_t protectionByte(const OperationContext& c, int which) {
    return uint8_t(which == 0 ? c.protection.words[0] : c.protection.words[0] >> 8);
}
// Replaces one byte and keeps the other, e.g. 0x1234 with byte 1 set to 0xAB gives 0xAB34.
void setProtectionByte(OperationContext& c, int which, uint8_t v) {
    auto& w = c.protection.words[0];
    w = which == 0 ? uint16_t((w & 0xFF00) | v) : uint16_t((w & 0x00FF) | v << 8);
}

// The family is picked by the chip's param69 subkind.
Status registersReadConfig(OperationContext& c) {
    Phase ph(c, "Reading ", false);
    auto& p = c.protection;
    switch (c.chip.param69) {
        case subkind::Regions:
            for (size_t i = 0; i < p.sectorCount; ++i) {
                bool prot = false;
                if (Status st = regionState(c, i, prot); !st) return st;
                p.setSectorProtected(i, prot);
            }
            break;
        case subkind::Registers:
            // Each special register's byte becomes the low byte of words[i].
            for (size_t i = 0; i < kSpecialRegisters.size(); ++i) {
                uint8_t v = 0;
                if (Status st = specialRead(c, kRegisterForm, kSpecialRegisters[i].address, v); !st) return st;
                p.words[i] = v;
            }
            break;
        case subkind::Polarity: {
            uint8_t v = 0;
            // Parts up to 0x8000 read one register at 0x3FFF, and any non-zero value makes byte 0
            // equal 1.
            if (c.chip.codeSize <= kSmallPolarityLimit) {
                if (Status st = specialRead(c, kPolarityForm, kPolarityRegister, v); !st) return st;
                setProtectionByte(c, 0, v != 0);
                break;
            }
            const auto l = polarityLayout(c);
            // Only the first of the four polarity registers is read. Byte 0 becomes 1 when it
            // differs from the unprotected value.
            if (Status st = specialRead(c, kPolarityForm, l.base, v); !st) return st;
            setProtectionByte(c, 0, v != l.unprotected);
            if (hasOscillator(c)) {
                if (Status st = specialRead(c, kPolarityForm, kOscillatorRegister, v); !st) return st;
                // Protection byte 1 becomes 1 when the oscillator register reads 0xFF.
                setProtectionByte(c, 1, v == 0xFF);
            }
            break;
        }
        default:
            // The protection byte cannot be read back: nothing was read, and
            // the log says so rather than claiming it.
            c.line(txt::ProtectionByteUnreadable, Colour::Magenta);
            return Status::ok();
    }
    markRead(c, ph);
    return Status::ok();
}

Status registersProgramConfig(OperationContext& c) {
    Phase ph(c, "Programming ", true);
    const auto& p = c.protection;
    // A subkind without a case here writes nothing and still reports success.
    switch (c.chip.param69) {
        case subkind::Regions:
            for (size_t i = 0; i < p.sectorCount; ++i) {
                // Each sector gets a protect or an unprotect request with form byte
                // subkind::Regions and its address, sent two times over.
                std::array<uint8_t, 8> req{p.sectorProtected(i) ? cmd::WriteProtection : cmd::Unprotect,
                                           subkind::Regions};
                le::put32(req, 4, p.sectors[i]);
                for (int twice = 0; twice < 2; ++twice)
                    if (!c.link->sendCommand(req)) return transportFail(c, "USB  Sector protect TX error ");
            }
            break;
        case subkind::Registers:
            for (size_t i = 0; i < kSpecialRegisters.size(); ++i)
                if (Status st = specialWrite(c, kRegisterForm, kSpecialRegisters[i].address, uint8_t(p.words[i])); !st)
                    return st;
            break;
        case subkind::Polarity: {
            if (c.chip.codeSize <= kSmallPolarityLimit) {
                // Small parts get protection byte 0 written as it is, with no mapping to the
                // layout values.
                if (Status st = specialWrite(c, kPolarityForm, kPolarityRegister, protectionByte(c, 0)); !st) return st;
                break;
            }
            const auto l = polarityLayout(c);
            // Larger parts map byte 0 to the layout: non-zero writes the protected value, zero the
            // unprotected value.
            const uint8_t v = protectionByte(c, 0) ? l.protectedValue : l.unprotected;
            for (uint32_t i = 0; i < kPolarityRegisters; ++i)
                if (Status st = specialWrite(c, kPolarityForm, l.base + i, v); !st) return st;
            if (hasOscillator(c))
                if (Status st = specialWrite(c, kPolarityForm, kOscillatorRegister, protectionByte(c, 1) ? 0xFF : 0x00);
                    !st)
                    return st;
            break;
        }
        case subkind::ProtectionByte: {
            // Form 5 with length 1 and protection byte 0 at byte 8; the address field stays 0.
            std::array<uint8_t, 10> req{cmd::WriteProtection, kProtectionByteForm};
            le::put16(req, 2, 1);
            req[kHeader] = protectionByte(c, 0);
            if (!c.link->sendCommand(req)) return transportFail(c, "USB  Sector protect TX error ");
            break;
        }
        default: break;
    }
    ph.succeeded(true);
    return Status::ok();
}

Status registersVerifyConfig(OperationContext& c) {
    Phase ph(c, "Verifying ", true);
    const auto& p = c.protection;
    size_t errors = 0;
    // Counts the error and puts its line above the phase line.
    auto error = [&](const std::string& line) { ++errors, ph.errorLine(line); };
    switch (c.chip.param69) {
        case subkind::Regions:
            for (size_t i = 0; i < p.sectorCount; ++i) {
                bool prot = false;
                if (Status st = regionState(c, i, prot); !st) return st;
                // Sector 0 is named TOP and every other sector BOTTOM.
                if (prot != p.sectorProtected(i)) error(fmt::format("{} Sector Protect Error.", i == 0 ? "TOP" : "BOTTOM"));
            }
            break;
        case subkind::Registers:
            for (size_t i = 0; i < kSpecialRegisters.size(); ++i) {
                uint8_t v = 0;
                if (Status st = specialRead(c, kRegisterForm, kSpecialRegisters[i].address, v); !st) return st;
                // The masks are kept after the values in words, from kSpecialMaskWords. E.g. mask
                // 0x0F with 0x05 wanted passes on a chip byte of 0xF5.
                const uint16_t mask = p.words[kSpecialMaskWords + i];
                if ((mask & p.words[i]) != (mask & v))
                    error(fmt::format("0x{:02X} Specail Register Error.", kSpecialRegisters[i].address));
            }
            break;
        case subkind::Polarity: {
            uint8_t v = 0;
            if (c.chip.codeSize <= kSmallPolarityLimit) {
                if (Status st = specialRead(c, kPolarityForm, kPolarityRegister, v); !st) return st;
                // Small parts compare bit 0 of byte 0 with the raw register value.
                if ((protectionByte(c, 0) & 1) != v) error("Setting the polarity option Error.");
                break;
            }
            const auto l = polarityLayout(c);
            const bool wanted = protectionByte(c, 0) != 0;
            for (uint32_t i = 0; i < kPolarityRegisters; ++i) {
                if (Status st = specialRead(c, kPolarityForm, l.base + i, v); !st) return st;
                // Wanting protection fails only where a register still holds the unprotected
                // value; not wanting it fails where it holds anything else.
                if (wanted && v == l.unprotected) error(fmt::format("0x{:04X} Specail Register Error.", l.base + i));
                if (!wanted && v != l.unprotected) error(fmt::format("0x{:04X} Register Error.", l.base + i));
            }
            if (hasOscillator(c)) {
                if (Status st = specialRead(c, kPolarityForm, kOscillatorRegister, v); !st) return st;
                const bool on = protectionByte(c, 1) != 0;
                if (on && v != 0xFF) error(fmt::format("1:0x{:02X} Internal oscillator Error.", v));
                // The oscillator must read 0xFF exactly when byte 1 is set.
                if (!on && v == 0xFF) error(fmt::format("2:0x{:02X} Internal oscillator Error.", v));
            }
            break;
        }
        default:
            // Covers the protection-byte subkind as well, which read also cannot return. The phase
            // is left without "Succeeded" and success is returned.
            c.line(txt::ProtectionByteUnverified, Colour::Magenta);
            return Status::ok();
    }
    return finishCollected(c, ph, errors);
}

// --- Protection registers as the third area -----------------------------------------------------------

constexpr uint16_t kThirdFirstBytes = 16, kThirdGroupBytes = 256;
// Offset of register 0x85 in the area: registers 0x81..0x88 take two bytes each from byte 0.
constexpr size_t kThirdUserAt = 8;

// Bytes 0..15 = registers 0x81..0x88, bytes 16..271 = 0x8A..0x109.
Status readProtectionRegisterArea(OperationContext& c, std::vector<uint8_t>& out) {
    // Two register reads glued into 272 bytes. readRegisters has ensured each reply holds its full
    // count, so the slices below stay in range.
    std::vector<uint8_t> a, b;
    if (Status st = readRegisters(c, kPrFirst, kThirdFirstBytes, a, "Read Register 0x81-0x88 Error",
                                  "Read Register 0x81-0x88 Error");
        !st)
        return st;
    if (Status st = readRegisters(c, kPrGroups, kThirdGroupBytes, b, "Read Register 0x8a-0x109 Error",
                                  "Read Register 0x8a-0x109 Error");
        !st)
        return st;
    out.assign(a.begin() + kHeader, a.begin() + kHeader + kThirdFirstBytes);
    out.insert(out.end(), b.begin() + kHeader, b.begin() + kHeader + kThirdGroupBytes);
    return Status::ok();
}

// Little-endian words from byte `from`; a word without both bytes present stays 0xFFFF. E.g. 10
// bytes, from 8 and count 4 give one real word and three 0xFFFF.
std::vector<uint16_t> wordsOf(std::span<const uint8_t> bytes, size_t from, size_t count) {
    std::vector<uint16_t> w(count, 0xFFFF);
    for (size_t i = 0; i < count; ++i)
        if (from + 2 * i + 1 < bytes.size()) w[i] = uint16_t(bytes[from + 2 * i] | bytes[from + 2 * i + 1] << 8);
    return w;
}

}  // namespace

// Runs without a Phase: it sets the status, fills the third area and appends its own "Succeeded"
// line.
Status readProtectionRegisters(OperationContext& c) {
    const auto started = Clock::now();
    c.status("Reading Protection Register ...");
    std::vector<uint8_t> bytes;
    if (Status st = readProtectionRegisterArea(c, bytes); !st) return st;
    auto third = c.setup.areas.third;
    {
        // The buffer lock is held only while the bytes are copied, and the copy is cut to the
        // shorter of area and reply.
        const auto lock = c.lockBuffers();
        std::copy_n(bytes.begin(), std::min(third.size(), bytes.size()), third.begin());
    }
    c.result.thirdRead = true;
    c.line(fmt::format("Reading Protection Register ...Succeeded. Time : {}ms", msSince(started)));
    return Status::ok();
}

// Writes the four user words to 0x85..0x88, then 128 words to 0x8A and on. The factory registers
// 0x81..0x84 are not written.
Status programProtectionRegisters(OperationContext& c) {
    const auto started = Clock::now();
    c.status("Programming Protection Register ...");
    const auto third = std::span<const uint8_t>(c.setup.areas.third);
    if (Status st = writeRegisters(c, kPrUser, wordsOf(third, kThirdUserAt, 4), "USB  Sector protect TX error "); !st)
        return st;
    if (Status st = writeRegisters(c, kPrGroups, wordsOf(third, kThirdFirstBytes, kThirdGroupBytes / 2),
                                   "USB  Sector protect TX error ");
        !st)
        return st;
    c.line(fmt::format("Programming Protection Register ...Succeeded. Time : {}ms", msSince(started)));
    return Status::ok();
}

// The factory registers 0x81..0x84 are the chip's own and not compared.
Status verifyProtectionRegisters(OperationContext& c) {
    std::vector<uint8_t> bytes;
    if (Status st = readProtectionRegisterArea(c, bytes); !st) return st;
    const auto third = c.setup.areas.third;
    // Offsets are area offsets from byte 8, and a byte past the end of the area is expected to be
    // 0xFF. The first difference fails the verify, and a match logs nothing.
    for (size_t i = kThirdUserAt; i < bytes.size(); ++i) {
        const uint8_t want = i < third.size() ? third[i] : 0xFF;
        if (want == bytes[i]) continue;
        const std::string text = fmt::format("Protection Register Verify error at : 0x{:02X}", i);
        c.red(text);
        return c.fail(text);
    }
    return Status::ok();
}

namespace {
// The routine of the chip's protection family.
Status protectionRoutine(OperationContext& c, Status (*groups)(OperationContext&), Status (*blocks)(OperationContext&),
                         Status (*prLock)(OperationContext&), Status (*registers)(OperationContext&)) {
    // Any configuration kind other than the three named here takes the sector-group routine.
    switch (c.traits.configKind) {
        case ConfigKind::BlockProtection: return blocks(c);
        case ConfigKind::ProtectionRegisterLock: return prLock(c);
        case ConfigKind::SpecialRegisters: return registers(c);
        default: return groups(c);
    }
}

}  // namespace

// Picks the read of the chip's routine family; the default routine handles every family without a
// case.
Status readConfig(OperationContext& c) {
    switch (c.traits.configRoutine) {
        case ConfigRoutine::StatusRegister: return statusReadConfig(c);
        case ConfigRoutine::Protection: return protectionRoutine(c, groupsReadConfig, blocksReadConfig,
                                                                 prLockReadConfig, registersReadConfig);
        default: return defaultReadConfig(c);
    }
}

// Picks the verify of the chip's routine family in the same way.
Status verifyConfig(OperationContext& c) {
    switch (c.traits.configRoutine) {
        case ConfigRoutine::StatusRegister: return statusVerifyConfig(c);
        case ConfigRoutine::Protection: return protectionRoutine(c, groupsVerifyConfig, blocksVerifyConfig,
                                                                 prLockVerifyConfig, registersVerifyConfig);
        default: return defaultVerifyConfig(c);
    }
}

// Runs the family's write, then either the programmer's error info or, when asked and the chip can
// be read, a verify. The error info takes precedence over the verify.
Status programConfig(OperationContext& c) {
    Status st;
    switch (c.traits.configRoutine) {
        case ConfigRoutine::StatusRegister: st = statusProgramConfig(c); break;
        case ConfigRoutine::Protection:
            st = protectionRoutine(c, groupsProgramConfig, blocksProgramConfig, prLockProgramConfig,
                                   registersProgramConfig);
            break;
        default: st = defaultProgramConfig(c); break;
    }
    if (!st) return st;
    // Chips that report their write through error info are not verified afterwards.
    if (c.traits.configErrorInfo) return configErrorInfo(c);
    if (c.opts.verifyAfter && !c.chip.has(catalog::opt::ConfigUnreadable)) return verifyConfig(c);
    return Status::ok();
}

}  // namespace brenvo::engine::routine
