// The programmable-logic commands of the virtual programmer: fuse rows,
// special bits, the security fuse, the ID and the erase of a row-addressed
// device (docs/device-protocol.md, "Programmable logic"). The device's rows
// and their widths come with the socket chip; a request that does not fit
// them changes nothing and is a broken rule the next 0x39 reports.
#include <algorithm>

#include "common/le.h"
#include "vprog/chip_pld.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {
using namespace brenvo::link;

namespace {
// pldMode compares the loaded family against this name.
constexpr const char* kPldFamily = "pld";
constexpr uint8_t kEraseDone = 0;

// Every PLD reply has the fixed fuse-row reply size. Byte 0 is the command code and the rest is
// `fill`, so 0xFF marks a refusal and 0 a normal answer.
std::vector<uint8_t> pldReply(uint8_t code, uint8_t fill = 0) {
    std::vector<uint8_t> r(fuserow::kReplySize, fill);
    r[0] = code;
    return r;
}
// The device in the socket, when there is a row-addressed one.
SocketChip* pldChip(Socket& s) {
    // Null for an empty socket and for any chip that is not row-addressed. The handlers treat both
    // cases alike.
    SocketChip* c = s.chip();
    return c && c->kind == ChipKind::Pld ? c : nullptr;
}
}  // namespace

bool VirtualProgrammer::pldMode() const { return st_.family == kPldFamily; }


// A request shorter than the fuse-row header gets no reply at all. Outside a transaction, or with
// no PLD in the socket, the reply is all 0xFF. Otherwise the reply starts zeroed and stays zeroed
// when the request breaks a rule.
void VirtualProgrammer::onReadRow(std::span<const uint8_t> p) {
    if (p.size() < fuserow::kSize) return;
    SocketChip* chip = pldChip(socket_);
    if (!st_.inTransaction || !chip) return reply(std::vector<uint8_t>(fuserow::kReplySize, 0xFF));
    std::vector<uint8_t> r(fuserow::kReplySize, 0);
    const uint8_t kind = p[fuserow::Kind];
    const uint32_t bits = le::get16(p, fuserow::Bits), row = le::get32(p, fuserow::Row);
    // The last-fuse kind needs a request longer than the plain header. A short one is recorded as
    // a violation, not read.
    if (kind == fuserow::kLastFuse && p.size() < fuserow::kLastFuseSize)
        recordViolation(row, "last-fuse read of " + std::to_string(p.size()) + " bytes");
    else if (auto ref = pld::readTarget(chip->pld, kind, bits, row))
        pld::readRow(*chip, *ref, r);
    else
        recordViolation(row, "read of row " + std::to_string(row) + " kind " + std::to_string(kind) + " with " +
                                 std::to_string(bits) + " bits");
    reply(std::move(r));
}

void VirtualProgrammer::onProgramRow(std::span<const uint8_t> p) {
    // The row is only used to tag reports, so a request too short to carry one reports row 0.
    const uint32_t row = p.size() >= fuserow::kSize ? le::get32(p, fuserow::Row) : 0;
    // With no transaction open, the refusal goes out as a pushed report and no reply is sent.
    if (!st_.inTransaction) return pushReport(errcode::ProgTimeOut, row, 0, 0);
    // The size must match exactly, unlike the reads, which accept longer requests.
    if (p.size() != fuserow::kProgramSize)
        return recordViolation(row, "row write of " + std::to_string(p.size()) + " bytes");
    SocketChip* chip = pldChip(socket_);
    // An empty socket or a chip of another kind fails as a program fault at the requested row,
    // with 0xFF.
    if (!chip) return recordFailure(status::ResultProgramFailed, ProgramFault{row, 0, 0xFF});
    const uint8_t kind = p[fuserow::Kind];
    const uint32_t bits = le::get16(p, fuserow::Bits);
    auto ref = pld::programTarget(chip->pld, kind, bits, row);
    if (!ref)
        return recordViolation(row, "write of row " + std::to_string(row) + " kind " + std::to_string(kind) +
                                        " with " + std::to_string(bits) + " bits");
    // The data follows the header at the Payload offset. A successful write sends no reply.
    pld::programRow(*chip, *ref, p.subspan(fuserow::Payload));
}

void VirtualProgrammer::pldReadId(std::span<const uint8_t>) {
    SocketChip* chip = pldChip(socket_);
    // The refusal carries the ReadId code, while the normal reply below has code 0 in byte 0.
    if (!st_.inTransaction || !chip) return reply(pldReply(cmd::ReadId, 0xFF));
    auto r = pldReply(0);
    r[fuserow::IdType] = chip->idType;
    if (chip->idType == fuserow::kIdText) {
        // One byte is held back so the reply always ends in a zero after the text, however long
        // idText is.
        const size_t n = std::min(chip->idText.size(), r.size() - fuserow::IdData - 1);
        std::copy_n(chip->idText.begin(), n, r.begin() + fuserow::IdData);
    } else if (chip->idType == fuserow::kIdValue) {
        // A numeric ID contributes at most its first four bytes. Any other idType leaves only the
        // type byte set.
        std::copy_n(chip->id.begin(), std::min<size_t>(chip->id.size(), 4), r.begin() + fuserow::IdData);
    }
    reply(std::move(r));
}

void VirtualProgrammer::pldErase(std::span<const uint8_t> p) {
    // A short request gets no reply, as in the reads.
    if (p.size() < fuserow::kSize) return;
    auto r = pldReply(cmd::Erase);
    SocketChip* chip = pldChip(socket_);
    if (!st_.inTransaction || !chip) {
        r[1] = erase::NotResponding;
        return reply(std::move(r));
    }
    // An injected erase failure reports its status and leaves the chip unerased.
    if (faults_.eraseFails) {
        r[1] = *faults_.eraseFails;
        return reply(std::move(r));
    }
    pld::erase(*chip);
    // After a real erase, an injected eraseStatus replaces the "done" status that is reported.
    r[1] = faults_.eraseStatus ? *faults_.eraseStatus : kEraseDone;
    reply(std::move(r));
}

// No path of this handler sends a reply. Outcomes show up only as reports, violations or the
// chip's state.
void VirtualProgrammer::pldSetBit(std::span<const uint8_t> p) {
    if (p.size() < fuserow::kSize) return;
    const uint32_t row = le::get32(p, fuserow::Row);
    if (!st_.inTransaction) return pushReport(errcode::ProgTimeOut, row, 0, 0);
    SocketChip* chip = pldChip(socket_);
    if (!chip) return;
    const uint8_t which = p[fuserow::Kind];
    if (which == fuserow::kPowerDown || which == fuserow::kProtectionKey) {
        // A specialRow of 0 means the device has no special row, so every special-bit request is
        // then a violation.
        if (!chip->pld.specialRow || row != chip->pld.specialRow)
            return recordViolation(row, "special bit " + std::to_string(which) + " at row " + std::to_string(row));
        return pld::setSpecialBit(*chip, which);
    }
    // Any kind other than the two special bits sets the security fuse, whatever row the request
    // names.
    chip->secured = true;
}

void VirtualProgrammer::pldReadBit(std::span<const uint8_t> p) {
    if (p.size() < fuserow::kSize) return;
    SocketChip* chip = pldChip(socket_);
    if (!st_.inTransaction || !chip) return reply(pldReply(cmd::ReadLock, 0xFF));
    auto r = pldReply(cmd::ReadLock);
    const uint8_t which = p[fuserow::Kind];
    const uint32_t row = le::get32(p, fuserow::Row);
    if ((which != fuserow::kPowerDown && which != fuserow::kProtectionKey) || !chip->pld.specialRow ||
        row != chip->pld.specialRow)
        recordViolation(row, "read of special bit " + std::to_string(which) + " at row " + std::to_string(row));
    else if (pld::specialBit(*chip, which))
        r[fuserow::BitByte] = 0x80;
    reply(std::move(r));
}

}  // namespace brenvo::vprog
