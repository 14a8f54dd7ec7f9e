/*
 * Decides, before a chip is powered, which adapter sits in the socket and whether every contact
 * the chip needs is touching. identifyAdapter powers the adapter's identification chip up, reads
 * its type byte, powers it down, and judges the type against the chip's traits. checkPins sends
 * one contact request, reads back the ZIF and ISP contact bitmaps, and fills the report in
 * PinCheckState. It also sets the state's shield and eMMC flags when the check passes. Every
 * nonzero result of checkPins goes through ending, so the transaction is closed before the caller
 * sees it.
 */
#include "engine/pin_check.h"

#include <array>
#include <bit>

#include <fmt/format.h>

#include "catalog/chip_traits.h"
#include "common/le.h"
#include "engine/check_texts.h"
#include "link/packets.h"

namespace brenvo::engine {

using link::Colour;
namespace ad = link::adapter;
namespace pn = link::pins;

namespace {

// Identification types, as the adapters' identification chips report them.
constexpr uint8_t kSoicEmi = 1;
// Both ranges are inclusive: types 7 to 12 fit any chip, and types 24 to 27 fit only where the
// traits allow quad adapters.
constexpr uint8_t kPlainFirst = 7, kPlainLast = 12;
constexpr uint8_t kQuadFirst = 24, kQuadLast = 27;
// Package codes that are adapters with pads of their own (BGA and QFN).
constexpr uint8_t kPadPackageFirst = 0xE1, kPadPackageLast = 0xED;
constexpr uint8_t kPadAdapterIndex = 11;
// Adapters whose shielding is sensed.
constexpr uint8_t kShieldSensed[] = {0xE3, 0xE4, 0xEA, 0xED};

// None means the type matched no known range and is treated as no adapter; it is not a refusal.
enum class Fit { None, Accepted, Rejected };

// Type 0, given when the identification chip is silent, falls through every test to None. Type 25
// on a chip without quadAdaptersFit gives Rejected.
Fit decide(uint8_t type, const catalog::ChipTraits& t) {
    if (type == kSoicEmi) return t.nandQuad ? Fit::Rejected : Fit::Accepted;
    if (type >= kPlainFirst && type <= kPlainLast) return Fit::Accepted;
    if (type >= kQuadFirst && type <= kQuadLast) return t.quadAdaptersFit ? Fit::Accepted : Fit::Rejected;
    return Fit::None;
}

// For example, code 0xE3000000 has high byte 0xE3, which lies within E1..ED, so it is true. Code
// 0x0000000B is also true, through its low byte 11.
bool padPackage(uint32_t code) {
    const uint8_t high = uint8_t(code >> 24);
    return (high >= kPadPackageFirst && high <= kPadPackageLast) || (code & 0xFF) == kPadAdapterIndex;
}

// Also true for a NAND chip when no adapter was identified (adapterCode 0).
bool shieldSensed(const catalog::ChipRecord& chip, const catalog::ChipTraits& t, int adapterCode) {
    const uint8_t high = uint8_t(chip.package >> 24);
    for (uint8_t h : kShieldSensed)
        if (h == high) return true;
    return (chip.package & 0xFF) == kPadAdapterIndex || (t.nand && adapterCode == 0);
}

// k must stay below 64, because a shift of 64 or more is undefined for uint64_t.
bool bit(uint64_t map, unsigned k) { return (map >> k) & 1; }

// Ends the transaction and gives back `result`: no failure leaves a chip
// powered. An end the programmer did not take is a failed check (-1).
int ending(link::Link& link, int result) {
    return link.endTransaction() ? result : -1;
}

// For pad packages the map's pad name for the position under the contact is used, falling back to
// the position number; other packages give the ZIF contact and IC pin numbers.
std::string badZifLine(link::Reporter& rep, const catalog::ChipRecord& chip, const SocketMap& m, unsigned contact) {
    const std::string bad = rep.pick(txt::BadPin);
    if (padPackage(chip.package)) {
        const unsigned pos = pinUnderContact(m.width, contact);
        auto pad = m.pads.find(pos);
        const std::string name = pad != m.pads.end() ? pad->second : std::to_string(pos);
        return fmt::format("{}: ZIF{}{}{}", bad, contact, m.bga ? " - BGA PIN: @" : " - IC PIN: @", name);
    }
    return txt::fillIn("%s: %s%d - IC PIN#%d",
                       {bad, "ZIF", std::to_string(contact), std::to_string(pinUnderContact(m.width, contact))});
}

}  // namespace

int identifyAdapter(link::Link& link, link::Reporter& rep, const catalog::ChipRecord& chip) {
    const auto t = catalog::traitsOf(chip);
    if (!t.adapterIdentified) return 0;
    std::array<uint8_t, ad::kPowerSize> up{link::cmd::Adapter, ad::PowerUp};
    std::array<uint8_t, ad::kReadSize> read{link::cmd::Adapter, ad::Read};
    std::array<uint8_t, ad::kReadReply> reply{};
    int got = -1;
    // If power-up fails the read is never sent, and got stays -1.
    if (link.sendCommand(up) && link.sendCommand(read)) {
        got = link.readReply(reply);
        if (got < 0) rep.log(rep.pick(txt::ReadLenError), Colour::Magenta);
    }
    // A silent identification chip means no adapter; the note says why the
    // run goes on without one.
    const bool answered = got > int(ad::Identification);
    if (!answered) rep.log(rep.pick(txt::AdapterUnreadable), Colour::Magenta);
    const uint8_t type = answered ? reply[ad::Identification] : 0;
    const Fit fit = decide(type, t);

    // Power-down is attempted even when nothing answered.
    std::array<uint8_t, ad::kPowerSize> down{link::cmd::Adapter, ad::PowerDown};
    if (!link.sendCommand(down)) {
        // The adapter stays unusable when it was refused: a link that fails
        // here must not turn a wrong adapter into none.
        rep.log(rep.pick(txt::AdapterPowerDown), Colour::Magenta);
        // A failed power-down returns 0 for Accepted or None without logging the adapter, while
        // Rejected still reports kAdapterUnusable.
        if (fit != Fit::Rejected) return 0;
    }
    const std::string name = adapterName(type);
    switch (fit) {
        case Fit::None: return 0;
        case Fit::Accepted: rep.log(txt::fillIn("%s:  %s", {rep.pick(txt::AdapterFound), name})); return type;
        case Fit::Rejected:
            rep.log(txt::fillIn("%s:  %s ", {rep.pick(txt::AdapterFound), name}));
            rep.log(rep.pick(txt::AdapterWrong), Colour::Magenta);
            rep.log(rep.pick(txt::AdapterSelect), Colour::Magenta);
            return kAdapterUnusable;
    }
    // Only reached by a Fit value outside the three enumerators.
    return 0;
}

int checkPins(link::Link& link, link::Reporter& rep, const catalog::ChipRecord& chip, int adapterCode,
              PinCheckState& state) {
    return checkPins(link, rep, chip, adapterCode, contactMaps(chip), state);
}

int checkPins(link::Link& link, link::Reporter& rep, const catalog::ChipRecord& chip, int adapterCode,
              const ContactMaps& maps, PinCheckState& state) {
    // Cleared first, so every early return leaves checked false, and the socket picture is cleared
    // rather than showing a stale check.
    state.report = PinReport{};
    // Returns without ending the transaction.
    if (!maps.map) return 0;  // a chip without a socket map has nothing to check
    const auto t = catalog::traitsOf(chip);
    PinReport& r = state.report;
    r.width = maps.map->width;
    r.zifExpected = maps.zifExpected;
    r.ispExpected = maps.ispExpected;

    std::array<uint8_t, pn::kRequestSize> req{link::cmd::PinContact};
    std::array<uint8_t, pn::kReplySize> reply{};
    // A failed send gives -1, which the length test below also rejects.
    const int got = link.sendCommand(req) ? link.readReply(reply) : -1;
    if (got != int(pn::kReplySize)) {
        rep.log(rep.pick(txt::PinsLength), Colour::Red);
        return ending(link, -1);
    }
    if (reply[pn::Status] != 0) {
        rep.log(txt::fillIn(rep.pick(txt::PinsStatus), {std::to_string(reply[pn::Status])}), Colour::Red);
        return ending(link, -1);
    }
    r.checked = true;
    r.zifSeen = le::get64(reply, pn::Zif);
    r.ispSeen = le::get64(reply, pn::Isp);
    const uint64_t zifMask = (uint64_t(1) << kZifContacts) - 1;

    // Only without an adapter: a seen contact outside zifAllowed means the chip sits in the wrong
    // place. This is reported instead of listing bad contacts.
    if (adapterCode == 0 && (r.zifSeen & zifMask & ~maps.zifAllowed)) {
        r.misplaced = true;
        rep.log(rep.pick(txt::PinMisplaced), Colour::Magenta);
        rep.log(rep.pick(txt::PlacementMark), Colour::Magenta);
        return ending(link, -1);
    }
    // For example, expected 0b0110 and seen 0b0100 give bad 0b0010, so contact 2 is logged.
    r.zifBad = maps.zifExpected & ~r.zifSeen & zifMask;
    // The shield-sense bit is not a contact.
    r.ispBad = maps.ispExpected & ~r.ispSeen & ~pn::kShieldSense;
    for (unsigned k = 0; k < kZifContacts; ++k)
        if (bit(r.zifBad, k)) rep.log(badZifLine(rep, chip, *maps.map, k + 1), Colour::Magenta);
    // ISP contacts are numbered from 1 across all 64 bits.
    for (unsigned k = 0; k < 64; ++k)
        if (bit(r.ispBad, k))
            rep.log(txt::fillIn(rep.pick(txt::IspBad), {rep.pick(txt::BadPin), std::to_string(k + 1)}),
                    Colour::Magenta);
    // A positive count is what checkPins returns, unless ending fails and turns it into -1.
    r.badCount = std::popcount(r.zifBad) + std::popcount(r.ispBad);

    if (r.badCount == 0) {
        // A set sense bit means an ordinary adapter. shieldedSocket is written only here, so
        // otherwise it keeps its earlier value.
        if (shieldSensed(chip, t, adapterCode)) {
            if (r.ispSeen & pn::kShieldSense) {
                rep.log(rep.pick(txt::OrdinaryAdapter));
                rep.log(rep.pick(txt::ShieldAdvice), Colour::Magenta);
                state.shieldedSocket = false;
            } else {
                rep.log(rep.pick(txt::ShieldFound));
                state.shieldedSocket = true;
            }
        }
        if (t.emmcSd) {
            // The flags are only ever set here, never cleared, so they persist across checks that
            // share this state.
            if (r.ispSeen & pn::kEmmcSense) state.emmcFlagA = true;
            else state.emmcFlagB = true;
        }
        // On success the transaction is left open for the caller's next step.
        return 0;
    }
    if (t.emmcSd) rep.log(rep.pick(txt::EmmcAdapter), Colour::Magenta);
    return ending(link, r.badCount);
}

// Returns an empty string when the package has no adapter description.
std::string adapterLine(const catalog::ChipRecord& chip, int language) {
    const std::string d = adapterDescription(chip.package);
    if (d.empty()) return {};
    return std::string(txt::UseAdapter.pick(language)) + d;
}

}  // namespace brenvo::engine
