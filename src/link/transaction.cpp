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

void reportOverCurrent(Link& link, const StatusReply& s, size_t endLength, Reporter& rep) {
    rep.log(overCurrentText(s, rep.language), Colour::Red);
    link.endTransaction(endLength, true);
    rep.beep();
}

void reportUnavailable(Reporter& rep) {
    rep.log(rep.pick(kUnavailable), Colour::Red);
    rep.beep();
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

BeginResult beginTransaction(Link& link, const BeginRequest& req, Reporter& rep) {
    // Step 1: a NAND chip first gets its geometry.
    if (req.nandGeometry && !link.sendCommand(*req.nandGeometry)) {
        reportUnavailable(rep);
        return BeginResult::Unavailable;
    }
    // Step 2: the block.
    if (!link.sendCommand(req.block)) {
        reportUnavailable(rep);
        return BeginResult::Unavailable;
    }
    // Step 3: the status. A programmer that does not answer has not powered
    // the chip as asked, so this is a failure, never a silent success.
    auto s = readErrorInfo(link);
    if (!s) {
        reportUnavailable(rep);
        return BeginResult::Unavailable;
    }
    if (s->overCurrent()) {
        reportOverCurrent(link, *s, kEndTransactionLong, rep);
        return BeginResult::OverCurrent;
    }
    return BeginResult::Ok;
}

bool guardedBeginSkips(const catalog::ChipRecord& chip, const BeginBlock& block) {
    if (catalog::traitsOf(chip).serialFlash && block[begin::RuntimeBytes] != 0) return true;
    return uint8_t(chip.deviceClass()) == kVideoPortClass && chip.organisation != 0;
}

BeginResult guardedBegin(Link& link, const catalog::ChipRecord& chip, const BeginRequest& req, Reporter& rep) {
    if (guardedBeginSkips(chip, req.block)) return BeginResult::Ok;
    auto s = readErrorInfo(link);
    if (!s) {
        reportUnavailable(rep);
        return BeginResult::Unavailable;
    }
    if (s->overCurrent()) {
        reportOverCurrent(link, *s, kEndTransactionShort, rep);
        return BeginResult::OverCurrent;
    }
    if (!link.endTransaction(kEndTransactionShort, false)) {
        reportUnavailable(rep);
        return BeginResult::Unavailable;
    }
    std::this_thread::sleep_for(link.timeouts().beginSettle);
    return beginTransaction(link, req, rep);
}

}  // namespace brenvo::link
