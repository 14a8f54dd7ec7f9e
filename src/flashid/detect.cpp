/*
 * Identifies the serial flash in the socket and lists the catalogue chips whose index entries
 * answer to its ID. detect follows a fixed order: refuse the video-port choice, identify the
 * adapter against a bare flash record, optionally check the contacts, download the detection
 * image, then send a FlashDetect request and read a four-byte ID, retrying once with the retry
 * mark when it reads zero. matchThreeByteId compares that ID with the index; without an adapter,
 * an empty result falls back to a shorter request matched by maker and device byte in
 * matchTwoByteId. Every exit after the adapter check goes through end, which closes the
 * transaction and resets progress.
 */
#include "flashid/detect.h"

#include <array>

#include <fmt/format.h>

#include "catalog/chip_traits.h"
#include "common/le.h"
#include "common/text.h"
#include "engine/pin_check.h"
#include "link/algo_download.h"
#include "link/packets.h"

namespace brenvo::flashid {

using link::Colour;
namespace dt = link::detect;

namespace {

constexpr Msg kVga{"VexloD 尚不支持 VGA, 请等待软件升级", "VexloD not support VGA yet, Please wait software upgrade"};
constexpr Msg kPinError{"引脚检测错误!", "Pin Detect error!"};
constexpr Msg kDownload{"下载SPI FPGA算法错误", "Download spi Fpga algrithm error"};
constexpr Msg kUnknown{" 未知器件 ! 芯片位置正确吗?", " unkown device ! is Correct IC position?"};
constexpr Msg kFound{" %d 个相同ID的型号\n 请选择一个  ", " %d Model with the same ID was found\n please select one  "};
constexpr Msg kUnavailable{"编程器不可用或出错!", "Programmer Device is unavailable or Error!"};
constexpr uint8_t kSpi8Map = 21, kSpi16Map = 22;
constexpr uint32_t kId24 = 0xFFFFFF;

// The chip the checks look for: a bare 25-series part of the chosen pins.
catalog::ChipRecord bareFlash(int pins) {
    catalog::ChipRecord c;
    c.protocol = catalog::protocol::SerialFlash;
    c.pinMap = pins == 16 ? kSpi16Map : kSpi8Map;
    c.codeSize = 1u << 24;
    c.organisation = pins == 16 ? 0x22 : 0x02;
    return c;
}

// Entries whose maker or chip the catalogue no longer has are skipped silently, so the list can
// hold fewer lines than there were hits; the maker short name is left-aligned in eight columns
// before the chip name.
void add(std::vector<Match>& out, const IndexEntry& e, const catalog::CatalogLibrary& cat) {
    const auto maker = cat.maker(int32_t(e.maker));
    const auto chip = cat.chip({int32_t(e.maker), int32_t(e.chip)});
    if (!maker || !chip) return;
    out.push_back({{int32_t(e.maker), int32_t(e.chip)}, fmt::format("{:<8} {}", maker->shortName, chip->nameText())});
}

// NAND entries hold the ID without its maker byte.
bool nandEntry(const IndexEntry& e) {
    catalog::ChipRecord r;
    r.protocol = e.protocol;
    return catalog::traitsOf(r).nand;
}

// Returns the length from readReply, or -1 when the command could not be sent; the reply is zeroed
// first so a short answer leaves zeros rather than bytes of an earlier exchange.
int exchange(link::Link& link, std::span<const uint8_t> req, std::array<uint8_t, dt::kReplySize>& reply) {
    reply.fill(0);
    return link.sendCommand(req) ? link.readReply(reply) : -1;
}

}  // namespace

std::string detectionImageName(int pins) { return pins == 16 ? "D7_SPI25F21.alg" : "D7_SPI25F11.alg"; }

// For non-NAND entries only the low three bytes of raw are compared, with bit 31 added when pins
// is 16; with an adapter the mask drops the top byte, so the pin flag is ignored on both sides.
std::vector<Match> matchThreeByteId(uint32_t raw, int pins, bool adapter, const std::vector<IndexEntry>& index,
                                    const catalog::CatalogLibrary& cat) {
    std::vector<Match> out;
    const uint32_t sixteen = pins == 16 ? kSixteenPinFlag : 0;
    const uint32_t search = (raw & kId24) | sixteen;
    const uint32_t mask = adapter ? kId24 : 0xFFFFFFFF;
    for (const auto& e : index) {
        // Once kMaxMatches hits are collected, later index entries are never examined.
        if (out.size() >= kMaxMatches) break;
        bool hit;
        if (nandEntry(e)) {
            // NAND entries drop the maker byte: raw 0x00AABBCC with idBytes 2 gives 0xAABB,
            // otherwise raw >> 8 gives 0x00AABB.
            const uint32_t value = ((e.idBytes == 2 ? (raw >> 8) & 0xFFFF : raw >> 8) | sixteen) & mask;
            hit = (e.searchId & mask) == value;
        } else {
            hit = (e.searchId & mask) == (search & mask);
        }
        if (hit) add(out, e, cat);
    }
    return out;
}

std::vector<Match> matchTwoByteId(uint8_t maker, uint8_t device, int pins, const std::vector<IndexEntry>& index,
                                  const catalog::CatalogLibrary& cat) {
    std::vector<Match> out;
    // Device byte sits above the maker byte, so maker 0xC2 and device 0x20 search for 0x20C2; the
    // comparison is full equality, so only entries with nothing stored above those two bytes
    // except the pin flag can match.
    const uint32_t search = (uint32_t(device) << 8 | maker) | (pins == 16 ? kSixteenPinFlag : 0);
    for (const auto& e : index) {
        if (out.size() >= kMaxMatches) break;
        if (!nandEntry(e) && e.searchId == search) add(out, e, cat);
    }
    return out;
}

DetectResult detect(const DetectRequest& q, link::Reporter& rep) {
    DetectResult out;
    auto progress = [&](int p) {
        if (q.progress) q.progress(p);
    };
    // link, index and catalogue are dereferenced without checks and must be set; only image may be
    // null.
    link::Link& link = *q.link;
    const int lang = rep.language;
    auto end = [&](DetectResult r) {
        // A failed close is logged, but the result returned is unchanged.
        if (!link.endTransaction()) rep.log(kUnavailable.pick(lang), Colour::Red);
        progress(0);
        return r;
    };
    // This exit comes before any link step, so end is not called.
    if (q.pins == kVideoPortPins) {
        rep.log(kVga.pick(lang));
        progress(0);
        return out;
    }
    const catalog::ChipRecord bare = bareFlash(q.pins);
    const int adapter = engine::identifyAdapter(link, rep, bare);
    if (adapter == engine::kAdapterUnusable) return end(out);
    // Any value above zero is kept as the adapter type; every other usable value is stored as 0,
    // meaning no adapter.
    out.adapterType = adapter > 0 ? adapter : 0;
    progress(20);
    if (q.pinDetect) {
        engine::PinCheckState state;
        if (engine::checkPins(link, rep, bare, out.adapterType, state) != 0) {
            rep.log(kPinError.pick(lang), Colour::Red);
            rep.beep();
            // On a contact failure the pin report goes back in out.pins and ran stays false.
            out.pins = state.report;
            return end(out);
        }
    }
    progress(30);
    if (!q.image || !link::downloadAlgorithm(link, q.image->image, rep)) {
        rep.log(kDownload.pick(lang), Colour::Red);
        rep.beep();
        return end(out);
    }
    progress(40);
    std::array<uint8_t, dt::kThreeByteSize> req{link::cmd::FlashDetect};
    req[dt::SixteenPins] = q.pins == 16 ? 1 : 0;
    req[dt::AdapterType] = uint8_t(out.adapterType);
    std::array<uint8_t, dt::kReplySize> reply{};
    // A reply too short to hold the four ID bytes is reported as the programmer being unavailable.
    if (exchange(link, req, reply) < int(dt::Id + 4)) {
        rep.log(kUnavailable.pick(lang), Colour::Red);
        return end(out);
    }
    uint32_t raw = le::get32(reply, dt::Id);
    if (raw == 0) {
        // Only one retry is made; whatever the second reply holds is used, even zero.
        req[dt::Retry] = dt::kRetryMark;
        if (exchange(link, req, reply) < int(dt::Id + 4)) {
            rep.log(kUnavailable.pick(lang), Colour::Red);
            return end(out);
        }
        raw = le::get32(reply, dt::Id);
    }
    // ran means only that an ID was read, so it is set even when no chip answered.
    out.ran = true;
    progress(50);
    // Floating lines read all ones or all zeros: no chip answered.
    const bool answered = (raw & kId24) != 0 && (raw & kId24) != kId24;
    if (answered) out.matches = matchThreeByteId(raw, q.pins, out.adapterType != 0, *q.index, *q.catalogue);
    progress(60);
    // The fallback and the unknown-device message happen only without an adapter, so with an
    // adapter an empty list logs nothing.
    if (out.matches.empty() && out.adapterType == 0) {
        std::array<uint8_t, dt::kTwoByteSize> two{link::cmd::FlashDetect};
        if (exchange(link, two, reply) >= int(dt::Id + 2) && reply[dt::Id] != 0 && reply[dt::Id] != 0xFF)
            out.matches = matchTwoByteId(reply[dt::Id], reply[dt::Id + 1], q.pins, *q.index, *q.catalogue);
        if (out.matches.empty()) rep.log(kUnknown.pick(lang), Colour::Red);
    }
    progress(65);
    if (!out.matches.empty()) {
        std::string found = kFound.pick(lang);
        // Both language texts contain %d; the first one is replaced by the count.
        found.replace(found.find("%d"), 2, std::to_string(out.matches.size()));
        rep.log(found);
    }
    return end(out);
}

std::string deviceIdLine(const catalog::ChipRecord& c) {
    // Bytes are printed lowest first: deviceId 0x123456 gives "56 34 12".
    return fmt::format("Device ID: {:02X} {:02X} {:02X}", c.deviceId & 0xFF, (c.deviceId >> 8) & 0xFF,
                       (c.deviceId >> 16) & 0xFF);
}

}  // namespace brenvo::flashid
