/*
 * Checks a chip's ID reply against its catalogue record and words the result. checkChipId sends
 * the read-ID command and, when the reply holds at least id::Bytes bytes, hands it to compareId.
 * compareId chooses the comparison by the reply's type byte and logs an OK line or the mismatch
 * lines through the Reporter. For page-size-mode parts a match also records bit 0 of reply byte 4,
 * which pageSizeModeRefusal weighs against the record's param84 for the operation about to run.
 * readIdLine formats the same reply for the Read ID command without comparing or logging.
 */
#include "engine/chip_id.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "catalog/chip_traits.h"
#include "common/le.h"
#include "engine/check_texts.h"
#include "link/packets.h"

namespace brenvo::engine {

using link::Colour;
namespace id = link::chipid;

namespace {

constexpr uint8_t kTypeBytes = 1;     // up to 18 bytes, the count in reply byte 1
constexpr uint8_t kTypeCid = 7;
constexpr uint8_t kShortFirst = 5, kShortLast = 6;  // up to 10 bytes
constexpr size_t kMaxBytes = 18, kMaxShortBytes = 10;
// Byte-2 values that count as a match for the version type, in both compareId and readIdLine;
// deviceId plays no part there.
constexpr uint8_t kVersionOk[] = {131, 133, 137};
constexpr unsigned kWordBits = 14;
constexpr uint32_t kLow28 = 0x0FFFFFFF;
constexpr uint32_t kExtendedMask = 0x3F;  // family parameter 84: extra bytes of an extended page

// Each byte as two upper-case hex digits and a space: {0x1F, 0x8C} gives "1F 8C " with a trailing
// space. Empty input gives an empty string.
std::string bytesText(std::span<const uint8_t> b) {
    std::string s;
    for (uint8_t v : b) s += fmt::format("{:02X} ", v);
    return s;
}

// The type-4 shift: the ID sits in the top bits of a 14-bit word.
unsigned typeFourShift(const catalog::ChipTraits& t) {
    // A zero idWordBits falls back to 9 bits and widths above 14 are capped. The shift is
    // therefore 14 - 9 = 5 by default, 4 for 10 bits, and 0 from 14 bits up.
    const unsigned n = std::min<unsigned>(t.idWordBits ? t.idWordBits : 9, kWordBits);
    return kWordBits - n;
}

void mismatch(link::Reporter& rep, const std::string& readText) {
    rep.log(rep.pick(txt::CheckIdErrorLine), Colour::Red);
    rep.log(rep.pick(txt::CheckedId) + readText);
    rep.log(rep.pick(txt::CancelCheckId), Colour::Red);
    rep.log(std::string());
}

}  // namespace

IdCheck compareId(std::span<const uint8_t> r, link::Reporter& rep, const catalog::ChipRecord& chip) {
    IdCheck out;
    const auto t = catalog::traitsOf(chip);
    const auto expected = chip.idBytes();
    const uint32_t exp = chip.deviceId;
    // w2, w4 and v32 are taken from reply offsets 2 and 4 for every type, before the type is
    // known; each case uses only what it needs.
    const uint16_t w2 = le::get16(r, 2), w4 = le::get16(r, 4);
    const uint32_t v32 = le::get32(r, 2);
    switch (r[id::Type]) {
        case id::kTypeWords:
            // Word type: the low half of deviceId must equal the word at offset 2, and the high
            // half the word at offset 4. deviceId 0x12345678 needs w2 = 0x5678 and w4 = 0x1234.
            out.matched = (exp & 0xFFFF) == w2 && (exp >> 16) == w4;
            if (out.matched) rep.log(fmt::format("ID: 0x{:04X} {:04X}...OK!", w2, w4));
            else mismatch(rep, fmt::format("0x{:04X} {:04X}", w2, w4));
            break;
        case id::kTypeRevision:
            // Revision type: the low 5 bits are a revision and are not compared. w2 = 0x0A23
            // matches deviceId 0x0A3F, since both give 0x51 after the shift.
            out.matched = uint16_t(w2 >> 5) == uint16_t(uint16_t(exp) >> 5);
            if (out.matched) rep.log(fmt::format("ID: 0x{:03X} Rev=0x{:02X}...OK!", w2 >> 5, w2 & 0x1F));
            else mismatch(rep, fmt::format("0x{:03X}", w2 >> 5));
            break;
        case id::kTypeShifted: {
            const unsigned shift = typeFourShift(t);
            const unsigned revMask = t.idWordBits == 10 ? 15 : 31;
            // The shifted w2 is compared with deviceId's low 16 bits unshifted. With the default
            // shift 5, w2 = 0x2A41 reads as ID 0x152, Rev 0x01.
            out.matched = uint16_t(w2 >> shift) == uint16_t(exp);
            if (out.matched) rep.log(fmt::format("ID: 0x{:03X} Rev=0x{:02X}...OK!", w2 >> shift, w2 & revMask));
            else mismatch(rep, fmt::format("0x{:03X}", w2 >> shift));
            break;
        }
        case id::kTypeAck:
            // Only reply byte 2 counts, against deviceId's low byte. A match logs nothing, and a
            // mismatch logs only the no-ack line.
            out.matched = r[2] == uint8_t(exp);
            if (!out.matched) rep.log(rep.pick(txt::DeviceNoAck), Colour::Red);
            break;
        case id::kTypeVersion: {
            out.matched = std::find(std::begin(kVersionOk), std::end(kVersionOk), r[2]) != std::end(kVersionOk);
            rep.log(out.matched ? fmt::format("Device ID OK: {:02X} {:02X}  VER:{}", r[2], r[3], r[4])
                                : fmt::format("Device ID Error: {:02X} {:02X} VER:{}", r[2], r[3], r[4]),
                    out.matched ? Colour::Black : Colour::Red);
            break;
        }
        default: {
            // With id28Bits the low 28 bits of the 32-bit value at offset 2 must agree with
            // deviceId; with idThirdByteOnly only bits 16..23 must. The XOR leaves set only the
            // bits that differ.
            if (t.id28Bits || t.idThirdByteOnly) {
                const uint32_t mask = t.id28Bits ? kLow28 : 0x00FF0000;
                out.matched = ((v32 ^ exp) & mask) == 0;
                if (!out.matched) {
                    mismatch(rep, fmt::format("0x{:08X} ", v32 & mask));
                    break;
                }
            } else {
                // The record's ID bytes are compared with the reply from id::Bytes on, over the
                // shorter of the two; having nothing to compare counts as a mismatch.
                const size_t n = std::min(expected.size(), r.size() - id::Bytes);
                out.matched = n > 0 && std::equal(expected.begin(), expected.begin() + long(n), r.begin() + id::Bytes);
                if (!out.matched) {
                    mismatch(rep, "0x " + bytesText(r.subspan(id::Bytes, n)));
                    break;
                }
            }
            // Reached only after a match of either form. It shows the reply bytes over the same
            // length as the byte comparison, even when the match was by mask.
            rep.log("ID: 0x " + bytesText(r.subspan(id::Bytes, std::min(expected.size(), r.size() - id::Bytes))) +
                    "...OK!");
        }
    }
    // binaryPages stays empty unless the ID matched on a page-size-mode part.
    if (out.matched && t.pageSizeMode) out.binaryPages = (r[4] & 1) != 0;
    return out;
}

IdCheck checkChipId(link::Link& link, link::Reporter& rep, const catalog::ChipRecord& chip) {
    // A record without ID bytes returns the default IdCheck (no match, binaryPages empty) before
    // anything is sent.
    if (chip.idBytes().empty()) return {};
    std::array<uint8_t, id::kRequestSize> req{link::cmd::ReadId};
    std::array<uint8_t, id::kReplySize> reply{};
    // A failed send or a short reply returns the default no-match result without logging anything
    // here.
    if (!link.sendCommand(req) || link.readReply(reply) < int(id::Bytes)) return {};
    return compareId(reply, rep, chip);
}

std::string pageSizeModeRefusal(OperationCode op, const catalog::ChipRecord& chip, bool binaryPages, int language) {
    if (!catalog::traitsOf(chip).pageSizeMode) return {};
    // Any of param84's low six bits marks the record as the extended-page variant.
    const bool extendedVariant = (chip.param84 & kExtendedMask) != 0;
    if (op == OperationCode::Program) {
        // For Program the only refusal is an extended-variant record on a chip reporting binary
        // pages. A non-extended record on an extended chip passes. The number appended is param84
        // & 0xFF00 in decimal.
        if (extendedVariant && binaryPages)
            return fmt::format("{}{}", txt::PowerOf2.pick(language), chip.param84 & 0xFF00);
        return {};
    }
    // Operations other than Program, Read, Blank Check and Verify are never refused here.
    if (op != OperationCode::Read && op != OperationCode::BlankCheck && op != OperationCode::Verify) return {};
    // For the read-side operations any disagreement refuses, and the text names the chip's current
    // mode: Binary here, Extended below.
    if (extendedVariant && binaryPages) return std::string(txt::NewPageSize.pick(language)) + " Binary";
    if (!extendedVariant && !binaryPages) return std::string(txt::NewPageSize.pick(language)) + " Extended";
    return {};
}

std::optional<std::string> readIdLine(std::span<const uint8_t> r, const catalog::ChipRecord& chip, int language) {
    const std::string head = txt::ReadDeviceId.pick(language);
    const auto t = catalog::traitsOf(chip);
    const uint16_t w2 = le::get16(r, 2), w4 = le::get16(r, 4);
    const uint8_t type = r[id::Type];
    auto bytes = [&](size_t limit) {
        // The count is reply byte 1 when non-zero, otherwise the record's ID length, capped by the
        // type's limit and by the reply's size. Byte 1 = 4 lists four bytes; byte 1 = 0 with a
        // 3-byte record lists three.
        const size_t n = std::min({size_t(r[1] ? r[1] : chip.idBytes().size()), limit, r.size() - id::Bytes});
        return bytesText(r.subspan(id::Bytes, n));
    };
    if (type == kTypeBytes) return head + bytes(kMaxBytes);
    if (type == id::kTypeWords) return head + fmt::format("{:04X}  {:04X}", w2, w4);
    if (type == id::kTypeRevision) return head + fmt::format("0x{:03X} Rev={:02X} ", w2 >> 5, w2 & 0x1F);
    if (type == id::kTypeShifted) {
        const unsigned shift = typeFourShift(t);
        return head + fmt::format("0x{:03X} Rev={:02X} ", w2 >> shift, w2 & (t.idWordBits == 10 ? 15 : 31));
    }
    if (type >= kShortFirst && type <= kShortLast) return head + bytes(kMaxShortBytes);
    if (type == kTypeCid) return std::string(txt::ReadDeviceCid.pick(language)) + bytes(kMaxBytes);
    if (type == id::kTypeAck) return std::nullopt;
    if (type == id::kTypeVersion) {
        const bool ok = std::find(std::begin(kVersionOk), std::end(kVersionOk), r[2]) != std::end(kVersionOk);
        return ok ? fmt::format("Device ID OK: {:02X} {:02X}  VER:{}", r[2], r[3], r[4])
                  : fmt::format("Device ID Error: {:02X} {:02X}   VER:{}", r[2], r[3], r[4]);
    }
    // Types not named above list their bytes like type 1.
    return head + bytes(kMaxBytes);
}

}  // namespace brenvo::engine
