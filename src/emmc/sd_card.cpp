/*
 * Brings up an SD card over the link, and analyses an SD or MultiMediaCard for a register report.
 * sdInitialise reads the identification reply, then asks the card for CMD8, ACMD41 readiness, the
 * OCR type and CMD13 status in that order, and hands the registers and derived facts to the
 * Session. analyseSd reads the same reply and prints a report instead: for an MMC type it also
 * fetches EXT_CSD and prints the eMMC report. Failures are shown as a red line and returned as a
 * failure Status.
 */
#include "emmc/sd_card.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/le.h"
#include "emmc/status_text.h"
#include "emmc/wire.h"
#include "link/packets.h"

namespace brenvo::emmc {

using link::Colour;
using link::Pipe;

namespace {
namespace t {
// Each message holds two texts, one chosen by pick() for the sink's language.
constexpr Msg Init{"初始化 SD...", "Init SD..."};
constexpr Msg InitWrite{"USB 写 INIT_SD 命令错误...", "Usb Write commd INIT_SD error..."};
constexpr Msg InitRead{"USB 读 INIT_SD 信息错误...", "Usb Read  INIT_SD information error..."};
constexpr Msg TestMmc{"初始化 测试 MMC...", "INIT Test MMC..."};
constexpr Msg Cmd58{"INIT_SD CMD58  信息错误...", "INIT_SD CMD58  information error..."};
constexpr Msg StatusError{"读状态错误!  %d", "Read Status Error!  %d"};
constexpr Msg PasswordProtected{"密码保护", "Password Protected"};
constexpr Msg OcrError{"SD OCR 寄存器错误", "SD OCR register Error"};
constexpr Msg Capacity{"SD 卡容量", "SD CRAD capacity"};
constexpr Msg MmcOk{"初始化 MMC...OK", "INIT MMC...OK"};
constexpr Msg SelectEmmc{"请选择 eMMC 芯片进行测试", "Please select an eMMC chip for testing"};
constexpr Msg Unknown1{"未知卡...1", "Unkown CARD...1"};
constexpr Msg Unknown2{"未知卡...2", "Unkown CARD...2"};
constexpr Msg CheckConnection{"      请检查 SD 卡连接 !", "      Check SD_CARD Connection !"};
constexpr Msg StepInit{"      1..SD 初始化 ......", "      1..SD Initialization ......"};
constexpr Msg StepCid{"      2..读取器件 CID .......成功", "      2..Read device CID .......Successed"};
constexpr Msg StepCsd{"      3..读取器件 CSD .......成功", "      3..Read device CSD .......Successed"};
constexpr Msg StepExt{"      4..读取器件 ECSD ......", "      4..Read device ECSD ......"};
constexpr Msg StepExtOk{"      4..读取器件 ECSD ......成功", "      4..Read device ECSD ......Successed"};
constexpr Msg ReadAgain{"          再次读取 ......", "          Read again ......"};
constexpr Msg NeedsPassword{"已设密码保护，读取须有正确密码", "Password protectes, read must have correct password"};
}  // namespace t

// Bit 25 of the CMD13 status word marks a locked card; it is only logged, never a failure.
constexpr uint32_t kLockedBit = 1u << 25;
// OCR bit 30 set makes a 2.0 card type 2 (high capacity) rather than type 1.
constexpr uint32_t kHighCapacityBit = 1u << 30;

// The fixed-width rows of the card-type table: 0..2 padded to 23, 3..7 to 28.
constexpr const char* kCardTypes[kCardTypeCount] = {
    "STD_CAPACITY_SD_V1.1",   "STD_CAPACITY_SD_V2.0",   "HIGH_CAPACITY_SD",
    "MULTIMEDIA_CARD",        "SECURE_DIGITAL_IO_CARD", "HIGH_SPEED_MULTIMEDIA_CARD",
    "SECURE_DIGITAL_IO_COMBO_CARD", "HIGH_CAPACITY_MMC_CARD"};

// Only the first "%d" is replaced; text without one comes back unchanged. With n = 1, "Read Status
// Error!  %d" gives "Read Status Error!  1".
std::string withNumber(const Msg& m, int language, long long n) {
    std::string s = m.pick(language);
    const auto at = s.find("%d");
    if (at == std::string::npos) return s;
    // Built by appending: GCC 12 warns falsely about replace() here at -O3.
    std::string out = s.substr(0, at);
    out += std::to_string(n);
    out += s.substr(at + 2);
    return out;
}

// Shows the text in red and also returns it, so callers can log and return in one step.
Status failed(RunSink& sink, const std::string& text) {
    sink.red(text);
    return Status::failure(text);
}

// Step 2: the identification reply.
Status identify(link::Link& link, RunSink& sink, uint8_t clock, const Timeouts& to, SdIdentity& id) {
    if (!link.sendCommand(wire::init(clock))) return failed(sink, sink.t(t::InitWrite));
    std::array<uint8_t, kSdIdentitySize> r{};
    // The reply must arrive in full within to.init; a short read fails.
    if (link.transport().read(Pipe::ReplyIn, r, to.init) < int(r.size())) return failed(sink, sink.t(t::InitRead));
    id = parseSdIdentity(r);
    return Status::ok();
}

// Step 3: a 2.0 card echoes the check pattern.
bool isVersion2(Session& s) {
    uint32_t r = 0;
    // A failed CMD8 or a mismatched echo just means a 1.x card, not an error.
    return s.cardCommand(8, kCmd8Arg, r) && (r & 0xFFFF) == kCmd8Arg;
}

enum class Ready { Yes, NotSd };
// Step 4: CMD55 and ACMD41 until the card answers 0.
Ready waitReady(Session& s, RunSink& sink) {
    // Progress is i+1, capped at 100 out of 100.
    for (unsigned i = 0; i < kAcmd41Attempts; ++i) {
        uint32_t r = 0;
        // A failed CMD55 or ACMD41 ends the wait as NotSd, as does running out of attempts.
        if (!s.cardCommand(55, 0, r) || !s.cardCommand(41, kAcmd41Arg, r)) return Ready::NotSd;
        if (r == 0) return Ready::Yes;
        sink.progress(std::min<uint64_t>(i + 1, 100), 100);
    }
    return Ready::NotSd;
}

// The MMC test: an MMC card is refused, anything else is not known.
Status mmcTest(Session& s, RunSink& sink) {
    sink.log(t::TestMmc);
    // Every path here returns a failure: Unknown1 on a failed CMD1, SelectEmmc when CMD1 answers
    // 0, Unknown2 after all attempts.
    for (unsigned i = 0; i < kCmd1Attempts; ++i) {
        uint32_t r = 0;
        if (!s.cardCommand(1, 0, r)) return failed(sink, sink.t(t::Unknown1));
        if (r == 0) {
            sink.log(t::MmcOk);
            return failed(sink, sink.t(t::SelectEmmc));
        }
    }
    return failed(sink, sink.t(t::Unknown2));
}

// Step 5: the card type, from CMD58's OCR for a 2.0 card.
Status cardType(Session& s, RunSink& sink, bool v2, unsigned& type) {
    // Without the CMD8 echo, CMD58 is not sent and the type is 0.
    if (!v2) {
        type = 0;
        sink.log("STD_CAPACITY_SD_CARD_V1.x");
        return Status::ok();
    }
    uint32_t ocr = 0;
    if (!s.cardCommand(58, 0, ocr)) return failed(sink, sink.t(t::Cmd58));
    // The type is the kCardTypes row: 1 is STD_CAPACITY_SD_V2.0, 2 is HIGH_CAPACITY_SD.
    type = (ocr & kHighCapacityBit) ? 2 : 1;
    sink.log(type == 2 ? "INIT HIGH_CAPACITY_SD_CARD_V2.0...OK" : "INIT STD_CAPACITY_SD_CARD_V2.0...OK");
    return Status::ok();
}

}  // namespace

std::string cardTypeText(unsigned type) {
    // Out-of-range types give an empty string.
    if (type >= kCardTypeCount) return {};
    std::string s = kCardTypes[type];
    // Pads but never truncates: "HIGH_CAPACITY_SD" (16 chars) gains 7 spaces to reach 23, and
    // "SECURE_DIGITAL_IO_COMBO_CARD" is already 28.
    s.resize(std::max<size_t>(s.size(), type < 3 ? 23 : 28), ' ');
    return s;
}

SdCsd decodeSdCsdAs(const Reg16& csd, unsigned cardType) {
    SdCsd d = decodeSdCsd(csd);
    if (cardType == 2) {
        // For a high-capacity card the capacity is (field + 1) × 512 KiB; a field of 1023 gives
        // 1024 × 512 KiB = 512 MiB.
        d.capacity = (bits(csd, 69, 48) + 1) * 512 * 1024;
    } else if (cardType <= kCardMmc) {
        const Csd v1 = decodeCsd(csd);
        // Types up to kCardMmc use the older formula: cSize 4095, cSizeMult 7, readBlLen 9 gives
        // 4096 << 9 << 9 = 1 GiB.
        d.capacity = uint64_t(v1.cSize + 1) << (v1.cSizeMult + 2) << v1.readBlLen;
    } else {
        // Other types have no capacity from the CSD.
        d.capacity = 0;
    }
    return d;
}

SdIdentity parseSdIdentity(std::span<const uint8_t, kSdIdentitySize> r) {
    SdIdentity id;
    // Reply layout: byte 0 holds the type in its low three bits and the erased-to-ones flag in bit
    // 7, byte 1 the code, bytes 2–3 the RCA, 4–7 the OCR, 8–23 the CID and 24–39 the CSD.
    id.cardType = r[0] & 7;
    id.erasedOnes = r[0] & 0x80;
    id.code = r[1];
    id.rca = le::get16(r, 2);
    id.ocr = le::get32(r, 4);
    id.cid = fromWire(std::span<const uint8_t, 16>(r.data() + 8, 16));
    id.csd = fromWire(std::span<const uint8_t, 16>(r.data() + 24, 16));
    return id;
}

Status sdStatus(Session& s, const SdCard& card, uint32_t& status) {
    // CMD13 addresses the card by its RCA in the argument's upper 16 bits.
    return s.cardCommand(13, uint32_t(card.rca) << 16, status);
}

Status sdInitialise(link::Link& link, Session& s, RunSink& sink, uint8_t clock, const Timeouts& to, SdCard& card) {
    // Step 1.
    sink.status(sink.t(t::Init));
    sink.log(t::Init);
    sink.progress(0, 100);
    // Step 2.
    SdIdentity id;
    if (Status st = identify(link, sink, clock, to, id); !st) return st;
    // Only code 0 and the locked code go on; other codes fail with text built from the RCA and OCR
    // fields.
    if (id.code != 0 && id.code != kSdLockedCode) return failed(sink, statusText(id.rca, id.ocr, 0, sink.language()));
    sink.progress(1, 100);
    // The card is cleared first so nothing from an earlier card remains, and the RCA is set before
    // sdStatus needs it.
    card = SdCard{};
    card.rca = id.rca;
    // Steps 3 to 5.
    const bool v2 = isVersion2(s);
    // A card that never becomes ready falls to mmcTest, which always fails the initialisation.
    if (waitReady(s, sink) == Ready::NotSd) return mmcTest(s, sink);
    if (Status st = cardType(s, sink, v2, card.type); !st) return st;
    // Step 6.
    uint32_t status = 0;
    if (Status st = sdStatus(s, card, status); !st) return failed(sink, withNumber(t::StatusError, sink.language(), 1));
    if (status & kLockedBit) sink.log("             " + sink.t(t::PasswordProtected), Colour::Magenta);
    // Step 7.
    if (id.ocr == 0xFFFFFFFFu) return failed(sink, sink.t(t::OcrError));
    sink.log(fmt::format("{} OK!    ( OCR register: {:08X} )", sink.t(t::Init), id.ocr));
    // Step 8.
    card.regs.cid = id.cid;
    card.regs.csd = id.csd;
    card.regs.ocr = id.ocr;
    card.capacity = decodeSdCsdAs(id.csd, card.type).capacity;
    // The status is read again here and stored as the card status register.
    if (Status st = sdStatus(s, card, status); !st) return failed(sink, withNumber(t::StatusError, sink.language(), 1));
    card.regs.cardStatus = status;
    sink.log(fmt::format("{} :    {} MB", sink.t(t::Capacity), card.capacity >> 20));
    card.derived.user = card.capacity;
    // Only type 2 cards are sector addressed.
    card.derived.sectorAddressed = card.type == 2;
    card.derived.locked = status & kLockedBit;
    // The erased byte value follows the reply's flag: 0xFF when set, else 0x00.
    card.derived.erased = id.erasedOnes ? 0xFF : 0x00;
    // The session takes over the registers and derived facts for the run that follows.
    s.adopt(card.regs, card.derived);
    return Status::ok();
}

SdAnalysis analyseSd(link::Link& link, Session& s, RunSink& sink, const Timeouts& to) {
    SdAnalysis out;
    // Any early end returns the failure with the default registers.
    auto end = [&](const std::string& why) {
        out.status = Status::failure(why);
        return out;
    };
    // Step 1.
    sink.log("      **********************************");
    sink.log("      * Clock Frequence is 8.000 MHZ   *");
    sink.log("      **********************************");
    sink.log("");
    sink.progress(0, 250);
    // Step 3.
    sink.log(t::StepInit);
    SdIdentity id;
    // The analysis always identifies with clock value 0.
    if (Status st = identify(link, sink, 0, to, id); !st) return end(st.text());
    // Step 4.
    if (id.code == kSdLockedCode) {
        sink.log("             " + sink.t(t::PasswordProtected), Colour::Magenta);
    } else if (id.code != 0) {
        const std::string text = "      " + statusText(id.rca, id.ocr, 0, sink.language());
        sink.red(fmt::format("{} ERROR CODE: {}", text, id.code));
        sink.log("");
        sink.log("");
        sink.red(sink.t(t::CheckConnection));
        return end(text);
    }
    // Step 5.
    sink.log(fmt::format("             OCR register : {:08X}", id.ocr));
    // Both 0 and all-ones OCR values end the analysis.
    if (id.ocr == 0xFFFFFFFFu || id.ocr == 0) {
        sink.red(sink.t(t::OcrError));
        return end(sink.t(t::OcrError));
    }
    // Step 6.
    Registers regs;
    regs.cid = id.cid;
    regs.csd = id.csd;
    regs.ocr = id.ocr;
    sink.log(t::StepCid);
    sink.progress(80, 250);
    sink.log(t::StepCsd);
    sink.progress(85, 250);
    out.cardType = id.cardType;
    SdCard card;
    card.rca = id.rca;
    if (id.cardType == kCardMmc) {
        // Step 7: a MultiMediaCard is shown as the eMMC it is.
        sink.log(t::StepExt);
        std::vector<uint8_t> ext(wire::kExtCsdReply);
        wire::Answer a;
        // Up to three reads; only an error in the answer is retried, while a failed send or short
        // read ends at once.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt) sink.log(t::ReadAgain);
            if (!link.sendCommand(wire::readExtCsd()) ||
                link.transport().read(Pipe::DataIn, ext, to.packet) < int(ext.size()))
                return end(sink.t(t::StepExt));
            a = wire::answer(ext);
            if (!a.error) break;
        }
        if (a.error) {
            const std::string text = statusText(a.cls, a.word, 0, sink.language());
            sink.red(fmt::format("{} ERROR CODE: {}", text, a.error));
            return end(text);
        }
        // The 512 EXT_CSD bytes follow an 8-byte header in the reply.
        std::copy_n(ext.begin() + 8, 512, regs.ext.begin());
        regs.cardStatus = a.word;
        sink.log(t::StepExtOk);
        DeviceFacts facts;
        facts.groups = groupSizes(regs, false);
        for (const auto& l : emmcReport(regs, facts, sink.language())) sink.line(l.text, l.colour);
        sink.log("");
        sink.log("      " + std::string(118, '-'));
        sink.log("");
    } else {
        // Step 8.
        for (const auto& l : sdReport(id.cid, id.csd, id.cardType, sink.language()))
            sink.line(l.text, l.colour);
        uint32_t status = 0;
        // A failed status read is only shown in red; the analysis goes on and stores status 0.
        if (Status st = sdStatus(s, card, status); !st) {
            sink.red(withNumber(t::StatusError, sink.language(), 1));
        } else if (status & kLockedBit) {
            sink.log("");
            sink.log(t::NeedsPassword, Colour::Magenta);
        }
        regs.cardStatus = status;
        sink.log("");
        sink.log("");
    }
    // Step 9.
    sink.progress(0, 250);
    out.registers = regs;
    return out;
}

}  // namespace brenvo::emmc
