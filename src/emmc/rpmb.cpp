/*
 * Runs the device's RPMB operations: each one selects the RPMB area, exchanges frames through the
 * programmer, and returns to the user area through leaveRpmb whether the body succeeded or not. A
 * request goes out as a 0x14 command header followed by the frame on the program-out pipe; an
 * answer comes back with a second command that returns a 16-byte status and then the frame. Frame
 * fields are big-endian. Reads and counter reads carry a fresh nonce, and answers are checked for
 * type, nonce and an HMAC-SHA256 MAC. Writes start from the device's counter and expect it to rise
 * by one per block.
 */
#include "emmc/rpmb.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/le.h"
#include "emmc/status_text.h"
#include "link/trace.h"

namespace brenvo::emmc {

using link::Colour;
using link::Pipe;

namespace {
namespace t {
// Indexed by the low three bits of the result word.
constexpr Msg Results[8] = {
    {"RPMB 受认证密钥保护，操作成功", "RPMB Protected by Authentication Key ,Operation OK"},
    {"一般错误", "General failure"},
    {"认证失败（MAC 比较不匹配，MAC 计算失败）", "Authentication failure(MAC comparison not matching, MAC calculation failure)"},
    {"计数器错误（计数器比较不匹配，计数器递增失败）", "Counter failure(counters not matching in comparison, counter incrementing failure)"},
    {"地址错误（地址超出范围，地址对齐错误）", "Address failure(address out of range, wrong address alignment)"},
    {"写错误（数据 / 计数器 / 结果写入失败）", "Write failure(data / counter / result write failure)"},
    {"读错误（数据 / 计数器 / 结果读取失败）", "Read failure(data / counter / result read failure)"},
    {"认证密钥尚未编程，RPMB 未被使用", "Authentication Key not yet programmed, RPMB not used"},
};
constexpr Msg Expired{" -- 写计数器已到上限，不能再写", " -- the write counter has expired, no more writes"};
constexpr Msg SwitchRpmb{"切换到 RPMB 错误!", "Switch to RPMB Error!"};
constexpr Msg SwitchUser{"切换到用户区错误!", "Switch to USER AREA Error!"};
constexpr Msg ErrCounter{"USB 写器件错误 : AUTH_REQ_RW_COUNTER", "USB WriteDevice Error : AUTH_REQ_RW_COUNTER"};
constexpr Msg ErrRead1{"USB 写器件错误 : DataRead_CMD18 (-1)", "USB WriteDevice Error : DataRead_CMD18 (-1)"};
constexpr Msg ErrRead2{"USB 写器件错误 : DataRead_CMD18 (-2)", "USB WriteDevice Error : DataRead_CMD18 (-2)"};
constexpr Msg ErrReadRpmb{"USB 写器件错误 : AUTH_REQ_READ_RPMB", "USB WriteDevice Error : AUTH_REQ_READ_RPMB"};
constexpr Msg ErrProgKey{"USB 写器件错误 : AUTH_REQ_PROG_KEY", "USB WriteDevice Error : AUTH_REQ_PROG_KEY"};
constexpr Msg ErrReadResult{"USB 写器件错误 : AUTH_REQ_READ_RESULT", "USB WriteDevice Error : AUTH_REQ_READ_RESULT"};
constexpr Msg ErrReadCmd18{"USB 写器件错误 : Read_CMD18", "USB WriteDevice Error : Read_CMD18"};
constexpr Msg KeyOk{"认证密钥编程 ... 成功", "Programming of the Authentication Key ... Succeeded"};
constexpr Msg KeyAlready{"器件已有认证密钥，且与载入的密钥相符", "The device already has an Authentication Key and it matches the loaded one"};
constexpr Msg KeyDiffers{"器件已有另一把认证密钥，载入的密钥无法操作 RPMB",
                         "The device already has another Authentication Key; the loaded key cannot operate its RPMB"};
constexpr Msg AllFfAsk{"1.当前认证密钥全部为空。\n2.认证密钥写入后不能更改，也不能读出。\n3.如果认证密钥已编程，错误的认证密钥将无法编程 RPMB \n\n    确定使用全部 0xff 作为 32 字节认证密钥吗?",
                       "1.The current Authen.key is all empty. \n2.The Authen.key cannot be changed after being written, "
                       "and cannot be read.\n3.If the  Authen.key has been programmed, the wrong  Authen.key will not be "
                       "able to program RPMB \n\n    Are you sure you want to use all the 0xff as the 32 bytes Authen.key?"};
constexpr Msg LoadKey{"请在文件菜单中载入 32 字节认证密钥!", "Please  load 32 bytes Authen.key in file menu!"};
constexpr Msg KeyAsk{"RPMB 认证密钥编程是一次性的：写入后永远不能更改或读出，器件的 RPMB 只能用这把密钥操作。\n密钥指纹 : %s\n是否编程认证密钥?",
                     "Programming the RPMB Authentication Key is one-time: once written it can never be changed or "
                     "read back, and the device's RPMB works only with this key.\nKey fingerprint : %s\nProgram the "
                     "key?"};
constexpr Msg NotConfirmed{"一次性设置未确认，未发送任何命令", "The one-time setting was not confirmed; nothing was sent"};
constexpr Msg FileZero{"文件长度为 0  跳过", "the File length is 0  Skipped"};
constexpr Msg WritePackage{"写 USB 包 -- 块数: %d  i: %d ", "Write USb Package -- BlockCnt: %d  i: %d "};
constexpr Msg ReadCmd18{"读器件错误 : CMD18", "ReadDevice Error : CMD18"};
constexpr Msg ReadCmd25{"读器件错误 : CMD25", "ReadDevice Error : CMD25"};
constexpr Msg BadAnswer{"RPMB 应答校验失败（%s）", "The RPMB answer did not check out (%s)"};
constexpr Msg MoreThan32{"错误数据的数量大于 32 。", "The number of incorrect data is greater than 32 ."};
constexpr Msg TooLong{"数据大小超过 RPMB 容量", "The data size exceeds the RPMB capacity"};
}  // namespace t

constexpr uint8_t kSendFrame = 0x14;
constexpr uint32_t kReadFrames = 0x02000015;
// ORed into the header word that carries the block count, marking the frame as a reliable write.
constexpr uint32_t kReliableWrite = 0x80000000u;
// rpmbVerifyData stops reading once this many differing bytes are reported.
constexpr size_t kMaxDifferences = 32;

// Logs the text in red and returns it as the failure, so callers can return it directly.
Status fail(Session& s, const std::string& text) {
    s.sink().red(text);
    return Status::failure(text);
}

uint16_t be16(const RpmbFrame& f, size_t at) { return uint16_t(f[at] << 8 | f[at + 1]); }
uint32_t be32(const RpmbFrame& f, size_t at) {
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}
void put16(RpmbFrame& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}
void put32(RpmbFrame& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A zeroed frame with only the request type set; callers fill the nonce, address, counter, data
// and MAC as each request needs.
RpmbFrame request(uint16_t type) {
    RpmbFrame f{};
    put16(f, rpmb::Request, type);
    return f;
}

void nonce(RpmbFrame& f) {
    // Fills the 16 nonce bytes from RAND_bytes; when that reports failure, std::rand fills them
    // instead.
    if (RAND_bytes(f.data() + rpmb::Nonce, 16) != 1)
        for (size_t i = 0; i < 16; ++i) f[rpmb::Nonce + i] = uint8_t(std::rand());
}

// Sends one frame: the 0x14 header, the frame on pipe 0x05, the reply. A
// frame that carries the key has those bytes hidden from the trace.
Status sendFrame(Session& s, const RpmbFrame& f, bool reliable, bool carriesKey) {
    // Header layout: byte 0 the command, a little-endian word at 4 with one block, a word at 8
    // with one block plus the reliable-write flag when asked, and the frame length at 14.
    std::array<uint8_t, 16> h{};
    h[0] = kSendFrame;
    le::put32(h, 4, 1);
    le::put32(h, 8, reliable ? kReliableWrite | 1 : 1);
    le::put16(h, 14, uint16_t(kRpmbFrame));
    if (!s.link().sendCommand(h)) return Status::failure("0x14");
    bool sent = false;
    if (carriesKey) {
        // hide lives only for this write, so only this frame's 32 bytes at the MAC offset are kept
        // from the trace.
        link::SecretBytes hide({{rpmb::Mac, 32}});
        sent = s.link().transport().write(Pipe::ProgramOut, f, s.timeouts().packet);
    } else {
        sent = s.link().transport().write(Pipe::ProgramOut, f, s.timeouts().packet);
    }
    if (!sent) return Status::failure("pipe 0x05");
    // The 8-byte reply decides success; a short read or an error flag fails the send with the
    // status text.
    std::array<uint8_t, 8> r{};
    if (s.link().transport().read(Pipe::ReplyIn, r, s.timeouts().packet) < int(r.size()))
        return Status::failure("0x14 reply");
    const wire::Answer a = wire::answer(r);
    if (a.error) return Status::failure(statusText(a.cls, a.word, 0, s.sink().language()));
    return Status::ok();
}

// Reads the device's response frame.
Status readFrame(Session& s, RpmbFrame& f, const Msg& noAnswer) {
    std::array<uint8_t, 16> p{};
    // The read command word goes at 0, one frame at 4, the frame length at 10; the reply is a
    // 16-byte status followed by the frame.
    le::put32(p, 0, kReadFrames);
    le::put32(p, 4, 1);
    le::put16(p, 10, uint16_t(kRpmbFrame));
    if (!s.link().sendCommand(p)) return fail(s, s.sink().t(noAnswer));
    std::array<uint8_t, 16 + kRpmbFrame> r{};
    if (s.link().transport().read(Pipe::DataIn, r, s.timeouts().packet) < int(r.size()))
        return fail(s, s.sink().t(noAnswer));
    const wire::Answer a = wire::answer(std::span<const uint8_t>(r.data(), 16));
    if (a.error) return fail(s, s.sink().t(noAnswer) + " " + statusText(a.cls, a.word, 0, s.sink().language()));
    // f is overwritten only after a complete reply without an error flag, and every failure uses
    // the caller's noAnswer text.
    std::copy(r.begin() + 16, r.end(), f.begin());
    return Status::ok();
}

// The answer belongs to our request: its type, our nonce, and with a key its MAC.
Status checkAnswer(Session& s, const RpmbFrame& req, const RpmbFrame& ans, uint16_t type, const RpmbKey* key,
                   bool nonceToo) {
    // Checks run in order and only the first failing one is named. The answer type must be 0x0100
    // plus the request type. The MAC is checked only when a key is given and the result is not "no
    // key", and it is compared with CRYPTO_memcmp; the reason replaces %s in the BadAnswer text.
    std::string why;
    if (be16(ans, rpmb::Request) != 0x0100 + type)
        why = fmt::format("response type {:04X}", be16(ans, rpmb::Request));
    else if (nonceToo && !std::equal(req.begin() + rpmb::Nonce, req.begin() + rpmb::Nonce + 16, ans.begin() + rpmb::Nonce))
        why = "nonce";
    else if (key && (be16(ans, rpmb::Result) & 7) != rpmb::NoKey) {
        const auto mac = rpmbMac(*key, ans);
        if (CRYPTO_memcmp(mac.data(), ans.data() + rpmb::Mac, 32) != 0) why = "MAC";
    }
    if (why.empty()) return Status::ok();
    std::string m = s.sink().t(t::BadAnswer);
    return fail(s, m.replace(m.find("%s"), 2, why));
}

// The text names the result class and, when flagged, the expired counter.
Status resultFailure(Session& s, uint16_t result) { return fail(s, rpmbResultText(result, s.sink().language())); }

Status enterRpmb(Session& s) {
    // The session's own error text is appended to the switch message.
    if (Status st = s.select(Area::Rpmb); !st) return fail(s, s.sink().t(t::SwitchRpmb) + " " + st.text());
    return Status::ok();
}
Status leaveRpmb(Session& s, Status st) {
    // The switch back is tried even when st already failed; a failed switch is logged and merged
    // into st through keepFirst.
    if (Status back = s.backToUser(); !back) st.keepFirst(fail(s, s.sink().t(t::SwitchUser)));
    return st;
}

// The counter with RPMB selected. `programmed` false: result 7.
Status counterIn(Session& s, const RpmbKey* key, uint32_t& counter, bool& programmed) {
    // The counter request carries a nonce, so checkAnswer can tie the answer to this request.
    RpmbFrame req = request(rpmb::CounterRead);
    nonce(req);
    if (Status st = sendFrame(s, req, false, false); !st) return fail(s, s.sink().t(t::ErrCounter));
    RpmbFrame ans{};
    if (Status st = readFrame(s, ans, t::ErrRead1); !st) return st;
    const uint16_t result = be16(ans, rpmb::Result);
    programmed = (result & 7) != rpmb::NoKey;
    // Result 7 is not an error here: the text is logged, counter is left unchanged, and success is
    // returned so callers can decide.
    if (!programmed) {
        s.sink().log(rpmbResultText(result, s.sink().language()), Colour::Magenta);
        return Status::ok();
    }
    // Called with key null this checks only type and nonce; callers pass null because their key is
    // not yet known to be right.
    if (Status st = checkAnswer(s, req, ans, rpmb::CounterRead, key, true); !st) return st;
    if ((result & 7) != rpmb::Ok) return resultFailure(s, result);
    counter = be32(ans, rpmb::Counter);
    return Status::ok();
}

}  // namespace

// Example: result 2 with the expired flag gives the authentication-failure text followed by " --
// the write counter has expired, no more writes".
std::string rpmbResultText(uint16_t result, int lang) {
    std::string s = t::Results[result & 7].pick(lang);
    if (result & rpmb::Expired) s += t::Expired.pick(lang);
    return s;
}

std::array<uint8_t, 32> rpmbMac(const RpmbKey& key, std::span<const uint8_t, kRpmbFrame> frame) {
    std::array<uint8_t, 32> mac{};
    unsigned len = 0;
    // HMAC-SHA256 with the 32-byte key over the frame from the data offset to its end; the
    // returned length is not used.
    HMAC(EVP_sha256(), key.data(), int(key.size()), frame.data() + rpmb::Data, kRpmbFrame - rpmb::Data, mac.data(), &len);
    return mac;
}

// Any length other than 32 is refused with why set; the bytes are copied, not kept by reference.
std::optional<RpmbKey> rpmbKeyOf(std::span<const uint8_t> bytes, std::string& why) {
    if (bytes.size() != 32) {
        why = fmt::format("An Authentication Key file must hold exactly 32 bytes (this one holds {})", bytes.size());
        return std::nullopt;
    }
    RpmbKey k{};
    std::copy(bytes.begin(), bytes.end(), k.begin());
    return k;
}

std::string rpmbKeyFingerprint(const RpmbKey& key) {
    std::array<uint8_t, SHA256_DIGEST_LENGTH> d{};
    SHA256(key.data(), key.size(), d.data());
    // The first four bytes of the key's SHA-256 as eight hex digits, shown in the confirmation
    // without revealing the key.
    return fmt::format("{:02X}{:02X}{:02X}{:02X}", d[0], d[1], d[2], d[3]);
}

Status rpmbReadCounter(Session& s, const RpmbKey* key, uint32_t& counter, bool& keyProgrammed) {
    if (Status st = enterRpmb(s); !st) return st;
    Status st = counterIn(s, key, counter, keyProgrammed);
    // The OK text is logged only with a key; the unprogrammed case was already logged by
    // counterIn.
    if (st && keyProgrammed) s.sink().log(rpmbResultText(rpmb::Ok, s.sink().language()));
    return leaveRpmb(s, std::move(st));
}

Status rpmbProgramKey(Session& s, const RpmbKey& key) {
    RunSink& k = s.sink();
    if (Status st = enterRpmb(s); !st) return st;
    auto body = [&]() -> Status {
        // Probe: an authenticated read answers 7 while no key is programmed.
        RpmbFrame probe = request(rpmb::Read);
        // The probe carries a nonce like any authenticated read; its answer is checked only for
        // result and MAC.
        nonce(probe);
        if (Status st = sendFrame(s, probe, false, false); !st) return fail(s, k.t(t::ErrReadRpmb));
        RpmbFrame ans{};
        if (Status st = readFrame(s, ans, t::ErrReadCmd18); !st) return st;
        const uint16_t result = be16(ans, rpmb::Result);
        if ((result & 7) == rpmb::Ok) {
            // A key is there: only the loaded one will do for the rest of the run.
            if (CRYPTO_memcmp(rpmbMac(key, ans).data(), ans.data() + rpmb::Mac, 32) != 0)
                return fail(s, k.t(t::KeyDiffers));
            k.log(t::KeyAlready);
            return Status::ok();
        }
        // Any result other than OK or "no key" stops here before the user is asked anything.
        if ((result & 7) != rpmb::NoKey) return resultFailure(s, result);
        // An all-0xFF key needs an extra yes; a no tells the user to load a key and sends nothing.
        if (std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0xFF; }) && !k.ask(k.t(t::AllFfAsk)))
            return fail(s, k.t(t::LoadKey));
        std::string q = k.t(t::KeyAsk);
        if (!k.ask(q.replace(q.find("%s"), 2, rpmbKeyFingerprint(key)))) return fail(s, k.t(t::NotConfirmed));
        RpmbFrame f = request(rpmb::KeyProgram);
        // The key travels in the MAC field, which is why this send hides those bytes from the
        // trace.
        std::copy(key.begin(), key.end(), f.begin() + rpmb::Mac);
        Status sent = sendFrame(s, f, true, true);
        // The frame copy of the key is wiped before sent is checked, so it is cleared on both
        // paths.
        OPENSSL_cleanse(f.data(), f.size());
        if (!sent) return fail(s, k.t(t::ErrProgKey));
        // The result of key programming must be fetched with a separate result-read request; the
        // probe's answer frame is reused to hold it.
        if (Status st = sendFrame(s, request(rpmb::ResultRead), false, false); !st) return fail(s, k.t(t::ErrReadResult));
        if (Status st = readFrame(s, ans, t::ErrReadCmd18); !st) return st;
        // The answer must name the key-program request, otherwise the result word belongs to
        // something else.
        if (be16(ans, rpmb::Request) != 0x0100 + rpmb::KeyProgram) return fail(s, k.t(t::ErrReadResult));
        const uint16_t done = be16(ans, rpmb::Result);
        if ((done & 7) != rpmb::Ok) return resultFailure(s, done);
        k.log(t::KeyOk, Colour::Blue);
        return Status::ok();
    };
    return leaveRpmb(s, body());
}

Status rpmbWriteData(Session& s, const RpmbKey& key, std::span<const uint8_t> data, uint16_t firstBlock) {
    RunSink& k = s.sink();
    // Empty data is logged and counts as success without selecting RPMB.
    if (data.empty()) {
        k.log(t::FileZero, Colour::Magenta);
        return Status::ok();
    }
    // Blocks are rounded up: data of 2 × kRpmbBlock + 1 bytes takes 3 blocks. The range check runs
    // before the area switch, so a too-long file leaves the device untouched.
    const uint64_t blocks = (data.size() + kRpmbBlock - 1) / kRpmbBlock;
    if (firstBlock + blocks > s.areaSize(Area::Rpmb) / kRpmbBlock) return fail(s, k.t(t::TooLong));
    if (Status st = enterRpmb(s); !st) return st;
    auto body = [&]() -> Status {
        // The counter is taken as the device says it: the device itself
        // checks every write's MAC and counter, and its refusal (an
        // authentication failure under a wrong key) is what the user sees.
        uint32_t counter = 0;
        bool programmed = false;
        // With no key given, the counter read skips the MAC check; a device without a key fails
        // with the "no key" text.
        if (Status st = counterIn(s, nullptr, counter, programmed); !st) return st;
        if (!programmed) return resultFailure(s, rpmb::NoKey);
        for (uint64_t i = 0; i < blocks; ++i) {
            RpmbFrame f = request(rpmb::Write);
            const size_t at = size_t(i * kRpmbBlock), n = std::min(kRpmbBlock, data.size() - at);
            // The last partial block is padded with the device's erased value, not zero.
            std::fill(f.begin() + rpmb::Data, f.begin() + rpmb::Data + kRpmbBlock, s.derived().erased);
            std::copy_n(data.begin() + long(at), n, f.begin() + rpmb::Data);
            // Each frame carries the current counter, its own address and a count of 1, and the
            // MAC is computed after these are set, since it covers them.
            put32(f, rpmb::Counter, counter);
            put16(f, rpmb::Address, uint16_t(firstBlock + i));
            put16(f, rpmb::Count, 1);
            const auto mac = rpmbMac(key, f);
            std::copy(mac.begin(), mac.end(), f.begin() + rpmb::Mac);
            if (Status st = sendFrame(s, f, true, false); !st) {
                // "Write USb Package -- BlockCnt: %d  i: %d " with the block count (1) and the block.
                const std::string m = k.t(t::WritePackage);
                // The two %d are filled by hand: block 5 gives "Write USb Package -- BlockCnt: 1
                // i: 5 " followed by the send error.
                const size_t a = m.find("%d"), b = m.find("%d", a + 2);
                return fail(s, fmt::format("{}1{}{}{} {}", m.substr(0, a), m.substr(a + 2, b - a - 2), i,
                                           m.substr(b + 2), st.text()));
            }
            // Each write is followed by a result read; the result must be OK before the answer's
            // type and MAC are checked, with no nonce because write requests carry none.
            if (Status st = sendFrame(s, request(rpmb::ResultRead), false, false); !st) return fail(s, k.t(t::ErrReadResult));
            RpmbFrame ans{};
            if (Status st = readFrame(s, ans, t::ErrRead2); !st) return st;
            const uint16_t result = be16(ans, rpmb::Result);
            if ((result & 7) != rpmb::Ok) return resultFailure(s, result);
            if (Status st = checkAnswer(s, f, ans, rpmb::Write, &key, false); !st) return st;
            // The device must have advanced the counter by exactly one; anything else is reported
            // as a counter failure.
            if (be32(ans, rpmb::Counter) != counter + 1) return resultFailure(s, rpmb::CounterFailure);
            ++counter;
            // Progress and the stop request are checked after each block, so a stop leaves the
            // finished blocks written.
            k.progress(i + 1, blocks);
            if (k.stopRequested()) return fail(s, "User Stop!");
        }
        return Status::ok();
    };
    return leaveRpmb(s, body());
}

Status rpmbReadData(Session& s, const RpmbKey& key, uint16_t firstBlock, uint32_t blocks, const RpmbBlockSink& sink) {
    RunSink& k = s.sink();
    // The whole range must fit in the RPMB area before the area is selected.
    if (firstBlock + uint64_t(blocks) > s.areaSize(Area::Rpmb) / kRpmbBlock) return fail(s, k.t(t::TooLong));
    if (Status st = enterRpmb(s); !st) return st;
    auto body = [&]() -> Status {
        for (uint32_t i = 0; i < blocks; ++i) {
            RpmbFrame req = request(rpmb::Read);
            nonce(req);
            // Each block is its own request with a fresh nonce and its address, so every answer
            // can be matched to one block.
            put16(req, rpmb::Address, uint16_t(firstBlock + i));
            if (Status st = sendFrame(s, req, false, false); !st) return fail(s, k.t(t::ReadCmd25));
            RpmbFrame ans{};
            if (Status st = readFrame(s, ans, t::ReadCmd18); !st) return st;
            const uint16_t result = be16(ans, rpmb::Result);
            if ((result & 7) != rpmb::Ok) return resultFailure(s, result);
            if (Status st = checkAnswer(s, req, ans, rpmb::Read, &key, true); !st) return st;
            // An answer for another address is reported with result 4, the address-failure text.
            if (be16(ans, rpmb::Address) != firstBlock + i) return resultFailure(s, 4);
            // A sink that returns false ends the read with an empty failure text, leaving any
            // message to the sink.
            if (!sink(uint16_t(firstBlock + i), std::span<const uint8_t, kRpmbBlock>(ans.data() + rpmb::Data, kRpmbBlock)))
                return Status::failure("");
            k.progress(i + 1, blocks);
            if (k.stopRequested()) return fail(s, "User Stop!");
        }
        return Status::ok();
    };
    return leaveRpmb(s, body());
}

Status rpmbVerifyData(Session& s, const RpmbKey& key, std::span<const uint8_t> data) {
    RunSink& k = s.sink();
    if (data.empty()) {
        k.log(t::FileZero, Colour::Magenta);
        return Status::ok();
    }
    const uint32_t blocks = uint32_t((data.size() + kRpmbBlock - 1) / kRpmbBlock);
    size_t differences = 0;
    // Reads from block 0 as many blocks as the data covers and compares only bytes inside the
    // data, so the tail of the last block is ignored. Each difference is logged in red with its
    // address, and the 32nd stops the read.
    Status st = rpmbReadData(s, key, 0, blocks, [&](uint16_t block, std::span<const uint8_t, kRpmbBlock> got) {
        const size_t at = size_t(block) * kRpmbBlock;
        for (size_t i = 0; i < kRpmbBlock && at + i < data.size(); ++i) {
            if (got[i] == data[at + i]) continue;
            k.red(fmt::format("Verify Error at Address 0x{:08X}:  Source data: 0x{:02X}  -- Target data: 0x{:02X}",
                              at + i, data[at + i], got[i]));
            if (++differences >= kMaxDifferences) {
                k.red(k.t(t::MoreThan32));
                return false;
            }
        }
        return true;
    });
    k.log(fmt::format(" Error Counter: {}", differences));
    // Any difference fails the verify; with none, the read's own status is returned, including a
    // read failure.
    if (differences) return Status::failure(fmt::format("RPMB Verify Error Counter: {}", differences));
    return st;
}

}  // namespace brenvo::emmc
