// The configuration and protection commands: 0x08/0x09 (configuration
// bytes, status registers, non-volatile bytes), 0x16/0x17 (password and lock
// register of NOR flash with sector groups) and the sector-state form of 0x05.
#include "common/le.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {

using namespace link;

namespace {
constexpr size_t kHeader = 8;
constexpr size_t kReplyMin = 64;
constexpr uint8_t kVolatile = 0xCE, kNonVolatile = 0xCF;
constexpr uint8_t kPasswordForm = 1, kLockForm = 2, kSectorForm = 0;
constexpr uint16_t kPasswordModeLocked = 1u << 2;
constexpr uint16_t kSectorStateCount = 8;
constexpr uint32_t kNorSector = 64 * 1024;

std::vector<uint8_t> headed(uint8_t code, size_t size) {
    std::vector<uint8_t> b(size, 0);
    b[0] = code;
    return b;
}
bool passwordLocked(const SocketChip& c) { return !(c.lockRegister & kPasswordModeLocked); }
}  // namespace

bool VirtualProgrammer::isSectorStateRequest(std::span<const uint8_t> p) {
    return p.size() >= kHeader && le::get16(p, 2) == kSectorStateCount;
}

void VirtualProgrammer::onSectorState(std::span<const uint8_t> p) {
    auto r = headed(cmd::ReadId, kReplyMin);
    const SocketChip* chip = socket_.chip();
    if (!st_.inTransaction || !chip) {
        std::fill(r.begin() + 1, r.end(), 0xFF);
        return reply(std::move(r));
    }
    const uint64_t address = uint64_t(le::get32(p, 4)) * 2;
    const auto s = cell::sectorOf(*chip, address, kNorSector);
    r[6] = chip->protectedSectors.count(s.start) ? 1 : 0;
    if (address == 0 && chip->factoryLocked) r[8] = 0x80;
    reply(std::move(r));
}

void VirtualProgrammer::onReadConfig(std::span<const uint8_t> p) {
    if (p.size() < kHeader) return;
    const SocketChip* chip = socket_.chip();
    if (p[1] == kNonVolatile) {
        auto r = headed(cmd::ReadConfig, kHeader + 1);
        const uint32_t i = le::get32(p, 4);
        r[8] = chip && st_.inTransaction && i < chip->nvConfig.size() ? chip->nvConfig[i] : 0xFF;
        return reply(std::move(r));
    }
    const size_t count = le::get16(p, 2);
    const size_t bytes = chip && chip->wordBus ? 2 * count : count;
    auto r = headed(cmd::ReadConfig, std::max(kReplyMin, kHeader + bytes));
    auto out = std::span<uint8_t>(r).subspan(kHeader);
    if (!st_.inTransaction || !chip) {
        r[1] = errcode::ProgTimeOut;
        std::fill(out.begin(), out.end(), 0xFF);
    } else {
        model().readConfig(*chip, out);
    }
    reply(std::move(r));
}

void VirtualProgrammer::onWriteConfig(std::span<const uint8_t> p) {
    if (p.size() < kHeader) return;
    SocketChip* chip = socket_.chip();
    if (!st_.inTransaction) return pushReport(errcode::ProgTimeOut, 0, 0, 0);
    if (!chip) return;
    if (p[1] == kNonVolatile) {
        const uint32_t i = le::get32(p, 4);
        if (p.size() > kHeader && i < chip->nvConfig.size()) chip->nvConfig[i] = p[8];
        return;
    }
    const size_t count = le::get16(p, 2);
    const size_t bytes = std::min(chip->wordBus ? 2 * count : count, p.size() - kHeader);
    model().writeConfig(*chip, p.subspan(kHeader, bytes), p[1] == kVolatile);
}

void VirtualProgrammer::onReadProtection(std::span<const uint8_t> p) {
    if (p.size() < kHeader) return;
    auto r = headed(cmd::ReadProtection, kReplyMin);
    const SocketChip* chip = socket_.chip();
    if (!st_.inTransaction || !chip) {
        std::fill(r.begin() + 1, r.end(), 0xFF);
        return reply(std::move(r));
    }
    if (p[1] == kLockForm) {
        le::put16(r, kHeader, chip->lockRegister);
    } else if (p[1] == kPasswordForm) {
        for (size_t w = 0; w < 4; ++w) le::put16(r, kHeader + 2 * w, passwordLocked(*chip) ? 0xFFFF : chip->password[w]);
    }
    reply(std::move(r));
}

void VirtualProgrammer::onWriteProtection(std::span<const uint8_t> p) {
    if (p.size() < kHeader) return;
    SocketChip* chip = socket_.chip();
    if (!st_.inTransaction) return pushReport(errcode::ProgTimeOut, le::get32(p, 4), 0, 0);
    if (!chip) return;
    switch (p[1]) {
        case kSectorForm: {
            const uint64_t address = uint64_t(le::get32(p, 4)) * 2;
            if (address < chip->code.size())
                chip->protectedSectors.insert(cell::sectorOf(*chip, address, kNorSector).start);
            break;
        }
        case kPasswordForm:
            if (p.size() >= kHeader + 8 && !passwordLocked(*chip))
                for (size_t w = 0; w < 4; ++w) chip->password[w] = le::get16(p, kHeader + 2 * w);
            break;
        case kLockForm:
            if (p.size() >= kHeader + 2) chip->lockRegister &= le::get16(p, kHeader);
            break;
        default: break;
    }
}

}  // namespace brenvo::vprog
