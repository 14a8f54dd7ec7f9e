#include "link/transaction.h"
#include "catalog/chip_traits.h"

#include <thread>

#include "common/text.h"

namespace brenvo::link {

namespace {
constexpr Msg kUnavailable{"编程器设备不可用或出错！", "Programmer Device is unavailable or Error!"};
constexpr Msg kOverCurrent{"过流保护！外部短路或芯片反接或封装选择错误！",
                           "OverCurrent Protection ! External short or IC reverse or incorrect package!"};
constexpr uint8_t kVideoPortClass = uint8_t(catalog::DeviceClass::VideoPort);

// The chip's power is switched off by the end transaction; when even that
// does not go out, the over-current stays the failure the user must see.
Status reportOverCurrent(Link& link, const StatusReply& s, size_t endLength, Reporter& rep) {
    const std::string text = overCurrentText(s, rep.language);
    rep.log(text, Colour::Red);
    (void)link.endTransaction(endLength, true);
    rep.beep();
    return Status::failure(text);
}

Status reportUnavailable(Reporter& rep) {
    const std::string text = rep.pick(kUnavailable);
    rep.log(text, Colour::Red);
    rep.beep();
    return Status::failure(text);
}
}  // namespace

std::optional<StatusReply> readErrorInfo(Link& link) {
    std::array<uint8_t, kCommandSize> p{cmd::ReadErrorInfo};
    if (!link.sendCommand(p)) return std::nullopt;
    StatusReply s;
    if (link.readReply(s.bytes) != int(status::kSize)) return std::nullopt;
    return s;
}

std::string overCurrentText(const StatusReply& s, int language) {
    std::string t;
    if (s.onVpp()) t += "[VPP]";
    if (s.onVcc()) t += "[VCC]";
    return t + kOverCurrent.pick(language);
}

Status beginTransaction(Link& link, const BeginRequest& req, Reporter& rep) {
    // Step 1: a NAND chip first gets its geometry.
    if (req.nandGeometry && !link.sendCommand(*req.nandGeometry)) return reportUnavailable(rep);
    // Step 2: the block.
    if (!link.sendCommand(req.block)) return reportUnavailable(rep);
    // Step 3: the status. A programmer that does not answer has not powered
    // the chip as asked, so this is a failure, never a silent success.
    auto s = readErrorInfo(link);
    if (!s) return reportUnavailable(rep);
    if (s->overCurrent()) return reportOverCurrent(link, *s, kEndTransactionLong, rep);
    return Status::ok();
}

bool guardedBeginSkips(const catalog::ChipRecord& chip, const BeginBlock& block) {
    if (catalog::traitsOf(chip).serialFlash && block[begin::RuntimeBytes] != 0) return true;
    return uint8_t(chip.deviceClass()) == kVideoPortClass && chip.organisation != 0;
}

Status guardedBegin(Link& link, const catalog::ChipRecord& chip, const BeginRequest& req, Reporter& rep) {
    if (guardedBeginSkips(chip, req.block)) return Status::ok();
    auto s = readErrorInfo(link);
    if (!s) return reportUnavailable(rep);
    if (s->overCurrent()) return reportOverCurrent(link, *s, kEndTransactionShort, rep);
    if (!link.endTransaction(kEndTransactionShort, false)) return reportUnavailable(rep);
    std::this_thread::sleep_for(link.timeouts().beginSettle);
    return beginTransaction(link, req, rep);
}

}  // namespace brenvo::link
