/*
 * Drives the CMD42 lock commands of a card through a Session: unlocking, forced erase, setting a
 * password and clearing it. lockPacket builds the 80-byte packet, and sendLockBlock sends it after
 * a CMD16 giving the lock block's length, then reads the card status. restoreBlockLength then sets
 * the block length back to 512 for later transfers. Each failure goes through fail, which prints
 * the text in red and returns it as the Status; a successful unlock or forced erase clears the
 * session's locked flag.
 */
#include "emmc/password.h"

#include <openssl/sha.h>

#include <thread>

#include <fmt/format.h>

#include "common/le.h"
#include "emmc/status_text.h"
#include "link/trace.h"

namespace brenvo::emmc {

using link::Colour;

namespace {
namespace t {
constexpr Msg NotSet{"芯片未设置密码，跳过密码验证 ", "the Password in the chip is not set, skip password verification "};
constexpr Msg NotCorrect{"密码不正确!", "the Password is not correct!"};
constexpr Msg Correct{"密码正确，EMMC 已解锁 !", "Password is correct , Emmc is unlocked !"};
constexpr Msg WriteCmd16{"器件写错误 : CMD16", "Device write error : CMD16"};
constexpr Msg Write2{"器件写错误 : 2", "Device write error : 2"};
constexpr Msg Read3{"器件读错误 : 3", "Device Read error : 3"};
constexpr Msg Write4{"器件写错误 : 4", "Device write error : 4"};
constexpr Msg WriteCmd23{"器件写错误 : CMD23 -%d", "Device write error : CMD23 -%d"};
constexpr Msg WriteCmd13{"器件写错误 :CMD13_SEND_STATUS", "Device write error :CMD13_SEND_STATUS"};
constexpr Msg WriteProtected{"芯片被写保护，解锁错误 : %.8X ", "The chip was write Protected .unlocked Error : %.8X "};
constexpr Msg EraseTimeout{" -- 擦除超时", " -- Erase Timeout"};
constexpr Msg UserStop{"用户停止!  状态错误 : %.8X ", "User Stop!  Status Error : %.8X "};
constexpr Msg BlankSkipped{"新密码为空，跳过设置密码", "New Password is Blank , Skipped setting Password"};
constexpr Msg SetStatusError{"设置密码状态错误 :  reg %.8X,", "Set Password Status error :  reg %.8X,"};
constexpr Msg Reset{"密码已被清除!", "The Password has been Reset!"};
// The password itself is never shown: the line says only that it was set.
constexpr Msg NewSet{"新密码已设置（密码不显示）", "New Password set : (not shown)"};
constexpr Msg FpgaSet{"Fpga 设置密码错误 : 4", "Fpga Set Password error : 4"};
constexpr Msg ForcedAsk{"强制擦除将清除芯片的全部分区数据和密码，且无法撤销。\n继续强制擦除？",
                        "A forced erase wipes every area of the device together with its password. It cannot be "
                        "undone.\nErase the device?"};
constexpr Msg NotConfirmed{"强制擦除未确认，未发送任何命令", "The forced erase was not confirmed; nothing was sent"};
constexpr Msg StillLocked{"强制擦除后芯片仍被锁定 : %.8X", "The device is still locked after the forced erase : %.8X"};
}  // namespace t

// Bits of the R1 card status word: bit 24 reports a failed lock or unlock command, bit 25 a card
// that is still locked.
constexpr uint32_t kLockFailed = 1u << 24, kLocked = 1u << 25;
constexpr uint8_t kCmd42Token = 0x6A;
constexpr uint8_t kUnlock = 0x00, kSet = 0x01, kClear = 0x02, kErase = 0x08;
constexpr size_t kLockPacket = 80, kBlockAt = 16;
constexpr unsigned kSdNoAnswer = 14;  // an SD card busy erasing answers CMD13 with this code

// Fills only the first %.8X slot, as eight upper-case hex digits (0x900 gives 00000900); a text
// without the slot comes back unchanged.
std::string hex8(const std::string& format, uint32_t v) {
    std::string s = format;
    const auto at = s.find("%.8X");
    return at == std::string::npos ? s : s.replace(at, 4, fmt::format("{:08X}", v));
}

Status fail(Session& s, const std::string& text) {
    s.sink().red(text);
    return Status::failure(text);
}

// The 80-byte CMD42 packet: the block from byte 16 (flags, PWD_LEN, bytes).
std::array<uint8_t, kLockPacket> lockPacket(uint8_t flags, std::span<const uint8_t> a, std::span<const uint8_t> b) {
    std::array<uint8_t, kLockPacket> p{};
    le::put32(p, 0, 0x0040000A);
    p[12] = kCmd42Token;
    p[kBlockAt] = flags;
    // PWD_LEN counts both passwords together, old bytes first and new ones right behind: 8 old
    // plus 8 new gives 16. At most 2 × 16 bytes follow byte 18, so they end at byte 50, inside the
    // 80-byte packet.
    p[kBlockAt + 1] = uint8_t(a.size() + b.size());
    std::copy(a.begin(), a.end(), p.begin() + kBlockAt + 2);
    std::copy(b.begin(), b.end(), p.begin() + kBlockAt + 2 + long(a.size()));
    return p;
}

// CMD23 (not for SD), CMD16 with the block's length, the packet (its
// password bytes hidden from any trace), then the status.
Status sendLockBlock(Session& s, const std::array<uint8_t, kLockPacket>& p, CardKind kind, uint32_t& status,
                     const Msg& answerError) {
    RunSink& k = s.sink();
    uint32_t r1 = 0;
    if (kind == CardKind::Emmc)
        if (Status st = s.cardCommand(23, 1, r1); !st) return fail(s, k.t(t::WriteCmd16));
    // CMD16 announces the whole lock block, the two header bytes plus the password bytes: a 6-byte
    // unlock gives 8, a 16+16 set gives 34.
    const size_t length = size_t(p[kBlockAt + 1]) + 2;
    if (Status st = s.cardCommand(16, uint32_t(length), r1); !st) return fail(s, k.t(t::WriteCmd16));
    std::array<uint8_t, 8> reply{};
    wire::Answer a;
    {
        // The guard lives only in this block, so it covers just the send that carries the password
        // bytes, from byte 18 to the packet's end, and not the reply or status reads after it.
        link::SecretBytes hide({{kBlockAt + 2, kLockPacket - kBlockAt - 2}});
        if (!s.link().sendCommand(p)) return fail(s, k.t(t::Write2));
    }
    // A reply shorter than eight bytes counts as a read error, just as a failed read does.
    if (s.link().transport().read(link::Pipe::ReplyIn, reply, s.timeouts().packet) < int(reply.size()))
        return fail(s, k.t(t::Read3));
    a = wire::answer(reply);
    if (a.error) return fail(s, k.t(answerError));
    if (Status st = s.cardStatus(status); !st) return fail(s, k.t(t::Read3));
    return Status::ok();
}

Status restoreBlockLength(Session& s) {
    uint32_t r1 = 0;
    if (Status st = s.cardCommand(16, 512, r1); !st) return fail(s, s.sink().t(t::Write4));
    return Status::ok();
}

}  // namespace

std::vector<uint8_t> passwordBytes(std::string_view typed, bool sha1) {
    if (typed.empty()) return {};
    // Without hashing, the text is cut to its first 16 bytes, so a 20-character password loses its
    // last four.
    if (!sha1) return {typed.begin(), typed.begin() + long(std::min(typed.size(), kPasswordMax))};
    std::array<uint8_t, SHA_DIGEST_LENGTH> d{};
    SHA1(reinterpret_cast<const unsigned char*>(typed.data()), typed.size(), d.data());
    return {d.begin(), d.begin() + kPasswordMax};
}

Status unlockWithPassword(Session& s, std::span<const uint8_t> password, CardKind kind) {
    RunSink& k = s.sink();
    if (!s.derived().locked) {
        k.log(t::NotSet);
        return Status::ok();
    }
    // A locked device with no password to give cannot be run: a failure, not a notice.
    if (password.empty() || password.size() > kPasswordMax) return fail(s, k.t(t::NotCorrect));
    uint32_t status = 0;
    Status st = sendLockBlock(s, lockPacket(kUnlock, password, {}), kind, status, t::Read3);
    if (!st) return st;
    // The block length is restored before the status is judged, so it is back at 512 even when the
    // password is refused; a refusal is reported in preference to a failed restore.
    Status back = restoreBlockLength(s);
    if (status & (kLockFailed | kLocked)) return fail(s, fmt::format("{} Status {:08X},", k.t(t::NotCorrect), status));
    if (!back) return back;
    s.setLocked(false);
    k.log(fmt::format("{},0x{:08X}", k.t(t::Correct), status), Colour::Blue);
    return Status::ok();
}

Status forcedErase(Session& s, CardKind kind) {
    RunSink& k = s.sink();
    // Nothing reaches the device unless the user confirms.
    if (!k.ask(k.t(t::ForcedAsk))) return fail(s, k.t(t::NotConfirmed));
    // Progress runs on a scale of 1000 and each poll below adds one step, so the fiftieth poll
    // shows 50 and "5.00%".
    k.progress(0, 1000);
    k.status("0.00%");
    uint32_t r1 = 0;
    if (kind == CardKind::Emmc)
        if (Status st = s.cardCommand(23, 1, r1); !st) {
            std::string text = k.t(t::WriteCmd23);
            return fail(s, text.replace(text.find("%d"), 2, st.text()));
        }
    // The forced-erase block holds only the flags byte, so CMD16 announces a length of one and the
    // packet carries no password.
    constexpr uint16_t kBlockLength = 1;
    if (Status st = s.cardCommand(16, kBlockLength, r1); !st) return fail(s, k.t(t::WriteCmd16));
    std::array<uint8_t, kLockPacket> p{};
    le::put32(p, 0, 0x0040010A);
    le::put16(p, 10, kBlockLength);
    p[12] = kCmd42Token;
    p[kBlockAt] = kErase;
    std::array<uint8_t, 8> reply{};
    if (!s.link().sendCommand(p)) return fail(s, k.t(t::Write2));
    if (s.link().transport().read(link::Pipe::ReplyIn, reply, s.timeouts().packet) < int(reply.size()))
        return fail(s, k.t(t::Read3));
    if (wire::answer(reply).error) return fail(s, k.t(t::Write2));
    uint32_t status = 0;
    // Polls up to lockPolls times, sleeping lockPoll between polls but not before the first, and
    // checks for a user stop before each one.
    for (unsigned poll = 0; poll < s.timeouts().lockPolls; ++poll) {
        if (poll) std::this_thread::sleep_for(s.timeouts().lockPoll);
        if (k.stopRequested()) return fail(s, hex8(k.t(t::UserStop), status));
        wire::Answer a;
        std::array<uint8_t, 8> r{};
        if (Status st = s.exchange(wire::cardCommand(13, wire::kCmd13Arg), r, a); !st)
            return fail(s, k.t(t::WriteCmd13));
        // An SD card still busy erasing answers with code 14; that answer lets polling go on, and
        // any other answer error ends the erase.
        if (a.error && !(kind == CardKind::Sd && a.error == kSdNoAnswer)) return fail(s, k.t(t::WriteCmd13));
        status = a.word;
        // A refused erase leaves the card in tran with LOCK_UNLOCK_FAILED set:
        // that bit is looked at first, so a refusal never reads as success.
        if (status & kLockFailed) return fail(s, hex8(k.t(t::WriteProtected), status));
        // The current-state field, bits 9 to 12, holding 4 (0x800 = 4 << 9) means the card is back
        // in tran and the erase has finished.
        if ((status & 0x1E00) == 0x800) {
            if (Status st = restoreBlockLength(s); !st) return st;
            if (status & kLocked) return fail(s, hex8(k.t(t::StillLocked), status));
            s.setLocked(false);
            k.progress(1000, 1000);
            return Status::ok();
        }
        k.progress(poll + 1, 1000);
        k.status(fmt::format("{:.2f}%", double(poll + 1) / 10.0));
    }
    // Running out of polls reports the last status read, followed by the timeout text.
    return fail(s, statusText(6, status, 0, k.language()) + k.t(t::EraseTimeout));
}

Status setOrResetPassword(Session& s, std::span<const uint8_t> old, std::span<const uint8_t> next, CardKind kind) {
    RunSink& k = s.sink();
    if (old.empty() && next.empty()) {
        k.log(t::BlankSkipped);
        return Status::ok();
    }
    if (old.size() > kPasswordMax || next.size() > kPasswordMax) return fail(s, k.t(t::FpgaSet));
    // A blank new password clears: the packet carries only the old one with the clear flag.
    // Otherwise the set packet carries old then new bytes, or only the new ones when there is no
    // old password.
    const bool reset = next.empty();
    uint32_t status = 0;
    Status st = sendLockBlock(s, reset ? lockPacket(kClear, old, {}) : lockPacket(kSet, old, next), kind, status,
                              t::FpgaSet);
    if (!st) return st;
    Status back = restoreBlockLength(s);
    if (status & kLockFailed) return fail(s, hex8(k.t(t::SetStatusError), status));
    if (!back) return back;
    k.log(reset ? t::Reset : t::NewSet, Colour::Blue);
    return Status::ok();
}

}  // namespace brenvo::emmc
