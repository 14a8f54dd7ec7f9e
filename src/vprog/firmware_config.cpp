// The configuration and protection commands: 0x08/0x09 (configuration
// bytes, status registers, non-volatile bytes), 0x16/0x17 (password and lock
// register of NOR flash with sector groups) and the sector-state form of 0x05.
#include "common/le.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {

using namespace link;

namespace {
// Requests carry a form in byte 1, a count in bytes 2 and 3, and an address in bytes 4 to 7. The
// payload starts at this offset.
constexpr size_t kHeader = 8;
// Most replies are padded up to this size even when they carry fewer bytes.
constexpr size_t kReplyMin = 64;
constexpr uint8_t kVolatile = 0xCE, kNonVolatile = 0xCF;
// This code is stored as the failure when writeConfig returns a value; that value becomes the
// failure's third field.
constexpr uint8_t kResultConfigWord = 238;  // 0x39: a 32-bit configuration word did not take its value
constexpr uint8_t kPasswordForm = 1, kLockForm = 2, kSectorForm = 0;
// A set bit leaves the password readable and writable. Lock-register writes only AND, so once
// cleared this bit stays clear.
constexpr uint16_t kPasswordModeLocked = 1u << 2;
// A 0x05 request whose count field equals this value is treated as a sector-state query, not an ID
// read.
constexpr uint16_t kSectorStateCount = 8;
constexpr uint32_t kNorSector = 64 * 1024;

std::vector<uint8_t> headed(uint8_t code, size_t size) {
    std::vector<uint8_t> b(size, 0);
    b[0] = code;
    return b;
}
bool passwordLocked(const SocketChip& c) { return !(c.lockRegister & kPasswordModeLocked); }

// Some form codes share the value 3, but each is checked only by its own command.
constexpr uint8_t kBlockForm = 3, kRegisterWriteForm = 4, kByteForm = 5, kRegisterReadForm = 3;
constexpr uint8_t kRegisterForm = 3, kPolarityForm = 4;
constexpr uint8_t kRegionProtected = 0xC2;
constexpr uint32_t kTopHalf = 0xFFFF0000u;
// The first register gates the factory range and the user range. kGroupLock holds one bit per
// group of kGroupWords registers starting at kGroupFirst.
constexpr uint32_t kUserFirst = 0x85, kUserLast = 0x88, kFactoryLast = 0x84, kGroupLock = 0x89, kGroupFirst = 0x8A;
constexpr uint32_t kGroupWords = 8;

bool hasRegisters(const SocketChip& c) {
    return c.protectionScheme == ProtectionScheme::Blocks || c.protectionScheme == ProtectionScheme::RegisterLock;
}
// The register a request names, when it reaches one: the high half must be
// the one the part's boot block puts its registers under.
std::optional<size_t> registerIndex(const SocketChip& c, uint32_t address) {
    // Only top-boot register-lock parts put their registers under 0xFFFF in the high half; all
    // others use 0. For example, 0xFFFF0085 reaches a register only on a top-boot part.
    const bool top = c.protectionScheme == ProtectionScheme::RegisterLock && (c.bootSectors & kBootTop);
    const uint32_t high = top ? kTopHalf : 0;
    if ((address & kTopHalf) != high) return std::nullopt;
    const uint32_t r = address & 0xFFFF;
    if (r < kProtectionRegisterFirst || r - kProtectionRegisterFirst >= c.protectionRegisters.size()) return std::nullopt;
    return r - kProtectionRegisterFirst;
}
// reg takes a register number, not an index, and does no range check.
uint16_t reg(const SocketChip& c, uint32_t r) { return c.protectionRegisters[r - kProtectionRegisterFirst]; }
// Whether a one-time register still takes writes.
bool registerWritable(const SocketChip& c, uint32_t r) {
    // A set bit means writable. For example, register kGroupFirst + 17 falls in group 2 and checks
    // bit 2 of kGroupLock. Registers outside these ranges always take writes.
    if (r >= kProtectionRegisterFirst + 1 && r <= kFactoryLast) return reg(c, kProtectionRegisterFirst) & 1;
    if (r >= kUserFirst && r <= kUserLast) return reg(c, kProtectionRegisterFirst) & 2;
    if (r >= kGroupFirst) return (reg(c, kGroupLock) >> ((r - kGroupFirst) / kGroupWords)) & 1;
    return true;
}

// A special register as the part reads it back.
uint8_t specialValue(SocketChip& c, uint32_t address) {
    auto it = c.specialRegisters.find(address);
    if (it == c.specialRegisters.end()) return 0xFF;
    // The post-increment returns the stored value and then advances it, so successive reads give
    // n, n+1, and so on.
    if (c.protectionScheme == ProtectionScheme::SpecialRegisters && address == 0x00) return it->second++;  // the clock runs
    return it->second;
}
void writeSpecial(SocketChip& c, uint32_t address, uint8_t value) {
    auto it = c.specialRegisters.find(address);
    // Writes to registers the part does not have are dropped.
    if (it == c.specialRegisters.end()) return;
    if (c.protectionScheme == ProtectionScheme::SpecialRegisters) {
        // Register 1 keeps its low six bits with bit 7 forced on, so writing 0x7F stores 0xBF.
        // Registers 0x0A and 0x0B lose bits 5 and 6.
        if (address == 0x01) value = uint8_t((value & 0x3F) | 0x80);
        if (address == 0x0A || address == 0x0B) value &= 0x9F;
    }
    it->second = value;
}
}  // namespace

bool VirtualProgrammer::isSectorStateRequest(std::span<const uint8_t> p) {
    return p.size() >= kHeader && le::get16(p, 2) == kSectorStateCount;
}

// Unpowered or with an empty socket, every byte but the code is 0xFF. Region parts take a byte
// address and report 0xC2. Other parts take a word address, doubled to bytes, report 1, and show a
// factory lock as 0x80 at address 0.
void VirtualProgrammer::onSectorState(std::span<const uint8_t> p) {
    auto r = headed(cmd::ReadId, kReplyMin);
    const SocketChip* chip = socket_.chip();
    if (!st_.inTransaction || !chip) {
        std::fill(r.begin() + 1, r.end(), 0xFF);
        return reply(std::move(r));
    }
    if (chip->protectionScheme == ProtectionScheme::Regions) {
        const auto region = cell::sectorOf(*chip, le::get32(p, 4), kNorSector);
        r[6] = chip->protectedSectors.count(region.start) ? kRegionProtected : 0;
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
    // These forms return one special register in byte 8. Unpowered, the byte is 0xFF but byte 1
    // stays 0.
    if (p[1] == kRegisterForm || p[1] == kPolarityForm) {
        auto r = headed(cmd::ReadConfig, kReplyMin);
        SocketChip* c = socket_.chip();
        r[8] = c && st_.inTransaction ? specialValue(*c, le::get32(p, 4)) : 0xFF;
        return reply(std::move(r));
    }
    const SocketChip* chip = socket_.chip();
    // This reply is only nine bytes long, and an index past the end reads as 0xFF.
    if (p[1] == kNonVolatile) {
        auto r = headed(cmd::ReadConfig, kHeader + 1);
        const uint32_t i = le::get32(p, 4);
        r[8] = chip && st_.inTransaction && i < chip->nvConfig.size() ? chip->nvConfig[i] : 0xFF;
        return reply(std::move(r));
    }
    // The count is in bus units, so a word-bus part with count 4 reads 8 bytes. Without a chip the
    // count is not doubled.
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
    // The power check comes first, so an empty socket inside a transaction is ignored without a
    // report.
    if (!st_.inTransaction) return pushReport(errcode::ProgTimeOut, 0, 0, 0);
    if (!chip) return;
    if (p[1] == kRegisterForm || p[1] == kPolarityForm) {
        if (p.size() > kHeader) writeSpecial(*chip, le::get32(p, 4), p[kHeader]);
        return;
    }
    if (p[1] == kNonVolatile) {
        const uint32_t i = le::get32(p, 4);
        if (p.size() > kHeader && i < chip->nvConfig.size()) chip->nvConfig[i] = p[8];
        return;
    }
    const size_t count = le::get16(p, 2);
    // The byte count is clipped to the payload actually present.
    const size_t bytes = std::min(chip->wordBus ? 2 * count : count, p.size() - kHeader);
    // Only the first failure is kept. The kVolatile form asks for a volatile write.
    if (auto f = model().writeConfig(*chip, p.subspan(kHeader, bytes), p[1] == kVolatile); f && !failure_)
        failure_ = Failure{kResultConfigWord, {}, *f};
}

void VirtualProgrammer::onReadProtection(std::span<const uint8_t> p) {
    if (p.size() < kHeader) return;
    auto r = headed(cmd::ReadProtection, kReplyMin);
    const SocketChip* chip = socket_.chip();
    if (!st_.inTransaction || !chip) {
        std::fill(r.begin() + 1, r.end(), 0xFF);
        return reply(std::move(r));
    }
    // The reply is resized to the header plus n and its header zeroed. Slot k holds register
    // address+k; slots naming no register, and an odd last byte, stay 0xFF. For example, n=5 fills
    // two registers and leaves byte 12 at 0xFF.
    if (p[1] == kRegisterReadForm && hasRegisters(*chip)) {
        const size_t n = le::get16(p, 2);
        r.assign(kHeader + n, 0xFF);
        r[0] = cmd::ReadProtection;
        std::fill_n(r.begin() + 1, kHeader - 1, 0);
        for (size_t k = 0; 2 * k + 1 < n; ++k)
            if (auto i = registerIndex(*chip, le::get32(p, 4) + uint32_t(k)))
                le::put16(r, kHeader + 2 * k, chip->protectionRegisters[*i]);
        return reply(std::move(r));
    }
    // Forms other than lock and password return zeros.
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
    // Region parts protect the sector at the byte address whatever the form, and the address is
    // not doubled.
    if (chip->protectionScheme == ProtectionScheme::Regions) {
        const uint64_t address = le::get32(p, 4);
        if (address < chip->code.size()) chip->protectedSectors.insert(cell::sectorOf(*chip, address, kNorSector).start);
        return;
    }
    if (p[1] == kRegisterWriteForm && hasRegisters(*chip)) {
        // n is clipped to the whole words present. Each write ANDs, so bits only fall from 1 to 0.
        // Unreachable or closed registers are skipped silently.
        const size_t n = std::min<size_t>(le::get16(p, 2), (p.size() - kHeader) / 2);
        for (size_t k = 0; k < n; ++k) {
            auto i = registerIndex(*chip, le::get32(p, 4) + uint32_t(k));
            if (!i || !registerWritable(*chip, uint32_t(*i + kProtectionRegisterFirst))) continue;
            chip->protectionRegisters[*i] &= le::get16(p, kHeader + 2 * k);
        }
        return;
    }
    if (p[1] == kByteForm && chip->protectionScheme == ProtectionScheme::ProtectionByte) {
        // The protection byte is replaced outright, unlike the ANDed registers.
        if (p.size() > kHeader) chip->protectionByte = p[kHeader];
        return;
    }
    switch (p[1]) {
        case kBlockForm:
            // The block form acts only on Blocks parts, then works as the sector form: a word
            // address is doubled, and addresses past the end are ignored.
            if (chip->protectionScheme != ProtectionScheme::Blocks) break;
            [[fallthrough]];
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
            // Clearing bit 2 here locks the password.
            if (p.size() >= kHeader + 2) chip->lockRegister &= le::get16(p, kHeader);
            break;
        default: break;
    }
}

}  // namespace brenvo::vprog
