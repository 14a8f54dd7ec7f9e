/*
 * Builds and edits a chip's configuration buffer and its protection state from the catalogue
 * record. ConfigArea::setUp resets the buffer to the part's defaults through reset. It then
 * derives the geometry (lengths, compared bits, non-volatile bytes) from the record's family and
 * kind, and for protection kinds rebuilds the sector layout. applySetting then changes one
 * NAME=VALUE setting at a time, in the buffer or in the ProtectionState, and returns a text when
 * it refuses. irreversibleSettings reads the finished buffer and state and lists each setting that
 * only an erase, or nothing, can undo. Language 0 selects Chinese and any other value English,
 * throughout.
 */
#include "engine/config_area.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include <fmt/format.h>

#include "catalog/chip_traits.h"
#include "common/le.h"

namespace brenvo::engine {

using catalog::ConfigKind;

namespace {

// Unit of param84's low byte in the sector layouts: a low byte of 2 gives 8192-byte small sectors.
constexpr uint32_t kSmallUnit = 4096;
// Defaults for config byte 0 and the lock byte of small-organisation MCS-51 parts, used by reset.
constexpr uint8_t kMcs51SmallDefault = 250;
constexpr uint8_t kMcs51SmallUnlocked = 7;
// Number of lock bytes tableDefaults erases from cfgbyte::Lock on.
constexpr size_t kLockBytes = 32;

// nullptr when the kind and row name no table family; callers then use only their per-kind
// handling.
const ConfigFamily* familyOf(const catalog::ChipRecord& chip) {
    const auto t = catalog::traitsOf(chip);
    return configFamily(t.configKind, t.configRow);
}

// The kinds whose settings live in ProtectionState rather than the buffer; reset, setUp and
// applySetting all branch on this.
bool isProtectionKind(ConfigKind k) {
    return k == ConfigKind::SectorGroups || k == ConfigKind::BlockProtection ||
           k == ConfigKind::ProtectionRegisterLock || k == ConfigKind::SpecialRegisters;
}

void pic32Defaults(std::span<uint8_t, kConfigBytes> config) {
    // Erased words read all ones, the read-only ones too until a read fills them.
    std::fill_n(config.begin(), pic32::ReadLength, 0xFF);
}

// Only the first WriteLength bytes are compared, every bit of each. The rest up to ReadLength are
// read without comparison.
void pic32Geometry(ConfigGeometry& g) {
    g.writeLength = pic32::WriteLength;
    g.readLength = pic32::ReadLength;
    g.valueMask.fill(0);
    std::fill_n(g.valueMask.begin(), pic32::WriteLength, 0xFF);
}

// Puts the option's value into the choice's masked bits and keeps the others: mask 0x30, value
// 0x20 and byte 0xCF give 0xEF.
void applyChoice(const ConfigChoice& c, std::span<uint8_t> config, size_t index) {
    uint8_t& b = config[c.offset];
    b = uint8_t((c.options[index].value & c.mask) | (b & ~c.mask));
}

// The defaults of a table family: every field's value, lock bytes beyond the
// first erased (they read back 0xFF on every part that has them).
void tableDefaults(const ConfigFamily& fam, std::span<uint8_t, kConfigBytes> config, bool lockBytes) {
    // Fields and choices are applied after the lock fill, so a field placed on a lock byte
    // overrides the 0xFF.
    if (lockBytes) std::fill_n(config.begin() + cfgbyte::Lock, kLockBytes, 0xFF);
    for (const auto& f : fam.fields) setFieldValue(f, config, f.defaultValue);
    for (const auto& c : fam.choices)
        if (c.defaultIndex < c.options.size()) applyChoice(c, config, c.defaultIndex);
    // Tail words go to offsets 4, 8, 12 and so on as 32-bit words, stopping before a word would
    // reach past cfgbyte::UserId.
    for (size_t i = 0; i < fam.tail.size() && 4 + 4 * (i + 1) <= cfgbyte::UserId; ++i)
        le::put32(config, 4 + 4 * i, fam.tail[i]);
    // Non-volatile defaults are copied from cfgbyte::NonVolatile on, up to the smaller of nvCount
    // and the list's length.
    for (size_t i = 0; i < fam.nvCount && i < fam.nvDefault.size(); ++i)
        config[cfgbyte::NonVolatile + i] = fam.nvDefault[i];
}

void tableGeometry(const ConfigFamily& fam, ConfigGeometry& g) {
    g.writeLength = fam.writeLength;
    g.readLength = fam.readLength;
    // Only fields marked compared enter the mask. A two-byte field spreads its mask low byte
    // first, so 0x3FFF gives 0xFF then 0x3F.
    for (const auto& f : fam.fields) {
        if (!f.compared) continue;
        g.valueMask[f.offset] = uint8_t(f.mask);
        if (f.width == 2) g.valueMask[f.offset + 1u] = uint8_t(f.mask >> 8);
    }
    g.nvCount = fam.nvCount;
    g.nvMask = fam.nvMask;
    g.volatileWrite = fam.volatileWrite;
}

// Empty input gives no pieces. "a,,b" keeps an empty middle piece, and a trailing separator adds
// no empty last piece.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    return out;
}

// Accepts decimal, or hex after 0x or 0X. The whole string must parse and fit in 32 bits, so
// "12k", "-1", "0x" and an empty string give nullopt.
std::optional<uint32_t> number(std::string s) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2), base = 16;
    if (s.empty()) return std::nullopt;
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

uint8_t protectRegisterLimit(const catalog::ChipRecord& chip) {
    // Half the code size minus one, and 0 below a code size of 2: codeSize 64 gives 31.
    return chip.codeSize >= 2 ? uint8_t(chip.codeSize / 2 - 1) : 0;
}

void ProtectionState::setSectorProtected(size_t i, bool on) {
    // Sector i is bit i % 16 of words[i / 16], so sector 18 is bit 2 of words[1]; indices from
    // sectorCount on are ignored.
    if (i >= sectorCount) return;
    const uint16_t bit = uint16_t(1u << (i % 16));
    words[i / 16] = on ? uint16_t(words[i / 16] | bit) : uint16_t(words[i / 16] & ~bit);
}

size_t ProtectionState::protectedCount() const {
    size_t n = 0;
    for (size_t i = 0; i < sectorCount; ++i) n += sectorProtected(i);
    return n;
}

uint16_t fieldValue(const ConfigField& f, std::span<const uint8_t> config) {
    // A field running past the buffer reads 0. Two-byte fields are little-endian: bytes 0x34, 0x12
    // read 0x1234.
    if (size_t(f.offset) + f.width > config.size()) return 0;
    return f.width == 2 ? uint16_t(config[f.offset] | config[f.offset + 1u] << 8) : config[f.offset];
}

void setFieldValue(const ConfigField& f, std::span<uint8_t> config, uint16_t value) {
    // Writes nothing when the field does not fit, the same bound fieldValue applies.
    if (size_t(f.offset) + f.width > config.size()) return;
    config[f.offset] = uint8_t(value);
    if (f.width == 2) config[f.offset + 1u] = uint8_t(value >> 8);
}

// --- Sector layout ------------------------------------------------------------------------------

const std::array<SpecialRegister, 12> kSpecialRegisters{{
    {0x18, 0x00, 0xFF, "Serial Number 7 [0x18]"},
    {0x17, 0x00, 0xFF, "Serial Number 6 [0x17]"},
    {0x16, 0x00, 0xFF, "Serial Number 5 [0x16]"},
    {0x15, 0x00, 0xFF, "Serial Number 4 [0x15]"},
    {0x14, 0x00, 0xFF, "Serial Number 3 [0x14]"},
    {0x13, 0x00, 0xFF, "Serial Number 2 [0x13]"},
    {0x12, 0x00, 0xFF, "Serial Number 1 [0x12]"},
    {0x11, 0x00, 0xFF, "Serial Number 0 [0x11]"},
    {0x00, 0x04, 0x00, "RTC(04 for Cal) [0x00]"},
    {0x01, 0x80, 0x3F, "CAL.  Control   [0x01]"},
    {0x0A, 0x1F, 0x9F, "Watchdog  CTL   [0x0A]"},
    {0x0B, 0x00, 0x9F, "Companion CTL   [0x0B]"},
}};

namespace {
// The family with regions, special registers and protection bytes: what
// its sub-kind keeps in the protection state.
std::optional<std::string> registerLayout(const catalog::ChipRecord& chip, ProtectionState& p, int language) {
    // The sub-kind in param69 decides the layout; any other sub-kind gets no sectors and
    // sectorCount 0.
    switch (chip.param69) {
        case subkind::Regions:
            p.bootBits = chip.param84 & sector84::BootMask;
            // The region size is param84's low byte in 4 KiB units, and 0 or more than the code
            // size refuses the layout. Low byte 4 with codeSize 0x20000 starts region 1 at
            // 0x1C000.
            p.smallSector = (chip.param84 & 0xFF) * kSmallUnit;
            if (p.smallSector == 0 || p.smallSector > chip.codeSize)
                return std::string(language == 0 ? "芯片记录的保护区大小不正确, 无法建立保护区表"
                                                 : "The chip record gives no usable region size: no protection regions");
            // Region i is bit i of word 0, as the sector families keep theirs.
            p.sectors = {0, chip.codeSize - p.smallSector};
            break;
        case subkind::Registers:
            // Words 0..11 take each register's default and words from kSpecialMaskWords its mask,
            // in table order; sectors list the addresses in that same order.
            for (size_t i = 0; i < kSpecialRegisters.size(); ++i) {
                p.words[i] = kSpecialRegisters[i].defaultValue;
                p.words[kSpecialMaskWords + i] = kSpecialRegisters[i].mask;
                p.sectors.push_back(kSpecialRegisters[i].address);
            }
            break;
        // Word 0's high byte starts at 1 and its low byte at 0; these are the bytes the oscillator
        // and protect settings change.
        case subkind::Polarity: p.words[0] = 0x0100; break;
        case subkind::ProtectionByte: p.sectors = {0}; break;
        default: break;
    }
    // sectorCount follows the list: one per register for Registers, two for Regions, one for
    // ProtectionByte.
    p.sectorCount = uint32_t(p.sectors.size());
    return std::nullopt;
}
}  // namespace

std::optional<std::string> buildSectorLayout(const catalog::ChipRecord& chip, ProtectionState& p, int language) {
    const auto kind = catalog::traitsOf(chip).configKind;
    // Starts from an empty state, so each call discards all earlier protection settings.
    p = ProtectionState{};
    if (kind == ConfigKind::SpecialRegisters) return registerLayout(chip, p, language);
    if (kind == ConfigKind::ProtectionRegisterLock) {
        // register89 0xFFFF and mode 1 are the values irreversibleSettings treats as no one-time
        // lock requested.
        p.register89 = 0xFFFF;
        p.mode = 1;
        p.bootBits = chip.param84 & sector84::BootMask;
        const uint32_t half = chip.codeSize / 2;
        // Sectors run over half the code size. They are 0x4000 wide below 0x10000 and in the last
        // 0x10000 under half, and 0x10000 elsewhere. Half 0x40000 gives four small, two big at
        // 0x10000 and 0x20000, then four small from 0x30000: ten in all.
        for (uint32_t a = 0; a < half && p.sectors.size() < ProtectionState::kMaxSectors;) {
            p.sectors.push_back(a);
            const bool small = a < 0x10000 || (half >= 0x10000 && a >= half - 0x10000);
            a += small ? 0x4000 : 0x10000;
        }
        p.sectorCount = uint32_t(p.sectors.size());
        return std::nullopt;
    }
    if (kind != ConfigKind::SectorGroups && kind != ConfigKind::BlockProtection) return std::nullopt;
    // Sector groups start with no lock bit in mode, and block protection with mode 1, the register
    // lock not requested.
    p.passwordLength = 8;
    p.mode = kind == ConfigKind::SectorGroups ? 0 : 1;
    p.smallSector = (chip.param84 & 0xFF) * kSmallUnit;
    p.bootBits = chip.param84 & sector84::BootMask;
    // param84 packs the small size (low byte, 4 KiB units) and small sectors per big sector less
    // one (bits 8..11). Low byte 2 with bits 8..11 = 7 give 8 KiB small and 64 KiB big sectors.
    p.bigSector = p.smallSector * (((chip.param84 >> 8) & 15) + 1);
    p.skipPassword = chip.param84 & sector84::SkipPassword;
    // A zero big sector refuses the layout, except when bootBits equals BootMask.
    if (p.bigSector == 0 && p.bootBits != sector84::BootMask)
        return std::string(language == 0 ? "芯片记录的扇区大小为 0, 无法建立扇区表"
                                         : "The chip record gives a sector size of 0: no sector layout");
    // whole counts big sectors in the code; when bootBits equals BootMask it is 0 and the division
    // is skipped.
    const uint32_t whole = p.bootBits == sector84::BootMask ? 0 : chip.codeSize / p.bigSector;
    // Entries are half the byte address: 64 KiB sector 1 is stored as 0x8000.
    auto add = [&](uint64_t byteAddress) { p.sectors.push_back(uint32_t(byteAddress / 2)); };
    const uint32_t max = ProtectionState::kMaxSectors;
    switch (p.bootBits) {
        case 0:
            for (uint32_t i = 0; i < std::min(max, whole); ++i) add(uint64_t(i) * p.bigSector);
            break;
        case sector84::BootBottom: {
            // Bottom boot: the first big sector splits into eight eighths, then big sectors follow
            // from the second on. With 64 KiB sectors, entries 0..7 start at 0, 8K ... 56K, entry
            // 8 at 64K, and whole + 7 entries result.
            const uint32_t count = std::min(max, whole + 7);
            for (uint32_t i = 0; i < count; ++i)
                add(i < 8 ? uint64_t(i) * (p.bigSector / 8) : uint64_t(i - 7) * p.bigSector);
            break;
        }
        case sector84::BootTop: {
            // Top boot: big sectors up to one short of whole, then the last big sector as eight
            // eighths.
            const uint32_t n = std::min(max, whole) - 1;
            for (uint32_t i = 0; i < n; ++i) add(uint64_t(i) * p.bigSector);
            for (uint32_t k = 0; k < 8; ++k) add(uint64_t(n) * p.bigSector + uint64_t(k) * (p.bigSector / 8));
            break;
        }
        default: break;
    }
    // The eight boot entries can carry the list past kMaxSectors; the cut keeps the lowest
    // entries.
    if (p.sectors.size() > max) p.sectors.resize(max);
    p.sectorCount = uint32_t(p.sectors.size());
    return std::nullopt;
}

// --- Set-up and reset ---------------------------------------------------------------------------

bool ConfigArea::reset(const catalog::ChipRecord& chip, std::span<uint8_t, kConfigBytes> config) {
    // Everything starts at zero, nvCount included, before the family and the kind add defaults. A
    // true return means a family or a known kind covers this part.
    std::fill(config.begin(), config.end(), 0);
    geometry.nvCount = 0;
    const auto t = catalog::traitsOf(chip);
    const ConfigFamily* fam = familyOf(chip);
    if (fam) {
        // Lock bytes are erased only for the two AVR-style kinds, and only when the record has the
        // LockBits option.
        const bool avr = t.configKind == ConfigKind::AvrFuses || t.configKind == ConfigKind::FuseAndLock;
        tableDefaults(*fam, config, chip.has(catalog::opt::LockBits) && avr);
        geometry.nvCount = fam->nvCount;
    }
    // Values that follow the part rather than its family.
    switch (t.configKind) {
        case ConfigKind::Mcs51Lock:
            // Small-organisation parts start config byte 0 at kMcs51SmallDefault, others at 0.
            config[0] = t.mcs51SmallOrg ? kMcs51SmallDefault : 0;
            // No lock bit: the 20-pin parts count their lock byte down, so
            // their unlocked value is 7 (0 would lock everything).
            config[cfgbyte::Lock] = t.mcs51SmallOrg ? kMcs51SmallUnlocked : 0;
            return true;
        case ConfigKind::Words24:
            // Fixed defaults for the 24-bit word kind, with bytes 4..7 erased to 0xFF.
            config[0] = 0xFF, config[1] = 0x7F, config[2] = 0xFF, config[3] = 0xF7;
            std::fill_n(config.begin() + 4, 4, 0xFF);
            return true;
        // Byte 1 starts at the largest value applySetting accepts for this kind.
        case ConfigKind::ProtectRegister: config[1] = protectRegisterLimit(chip); return true;
        case ConfigKind::Pic32Words: pic32Defaults(config); return true;
        default: break;
    }
    // The protection families keep their settings outside the buffer.
    return fam || isProtectionKind(t.configKind);
}

std::optional<std::string> ConfigArea::setUp(const catalog::ChipRecord& chip,
                                             std::span<uint8_t, kConfigBytes> config, int language) {
    // Geometry starts as one byte, read and written, with every bit compared; families and kinds
    // below narrow or widen it.
    geometry = ConfigGeometry{};
    geometry.writeLength = geometry.readLength = 1;
    geometry.valueMask.fill(0xFF);
    reset(chip, config);
    const auto t = catalog::traitsOf(chip);
    if (const ConfigFamily* fam = familyOf(chip)) {
        // Bytes a family does not describe are not compared.
        geometry.valueMask.fill(0);
        tableGeometry(*fam, geometry);
    }
    switch (t.configKind) {
        // Byte 0 is still written but never compared.
        case ConfigKind::SecurityByte: geometry.valueMask[0] = 0; break;
        case ConfigKind::Words24: geometry.writeLength = geometry.readLength = 6; break;
        case ConfigKind::ProtectRegister:
            // Two bytes: byte 0 is not compared, and byte 1 only in the limit's bits, 31 for
            // codeSize 64.
            geometry.valueMask[0] = 0;
            geometry.valueMask[1] = protectRegisterLimit(chip);
            geometry.writeLength = geometry.readLength = 2;
            break;
        case ConfigKind::Pic32Words: pic32Geometry(geometry); break;
        default: break;
    }
    // The protection state is cleared for every kind and filled only for protection kinds; a text
    // from buildSectorLayout becomes setUp's result.
    protection = ProtectionState{};
    if (isProtectionKind(t.configKind)) return buildSectorLayout(chip, protection, language);
    return std::nullopt;
}

// --- Settings by name -----------------------------------------------------------------------------

namespace {

// Returns nullopt when applied, a message when the value is bad, and an empty string when the key
// is not one of this kind's; applySetting turns the empty string into its unknown-setting text.
std::optional<std::string> applyProtection(const catalog::ChipRecord& chip, ProtectionState& p,
                                           const std::string& key, const std::string& value, int language) {
    auto bad = [&] {
        return fmt::format(fmt::runtime(language == 0 ? "\"{}\" 的值 \"{}\" 不正确" : "\"{}\": \"{}\" is not a valid value"),
                           key, value);
    };
    const auto kind = catalog::traitsOf(chip).configKind;
    const auto num = number(value);
    // Puts a value up to limit into word 0's low byte (which 0) or high byte (which 1), keeping
    // the other byte.
    auto setByte = [&](int which, uint32_t limit) -> std::optional<std::string> {
        if (!num || *num > limit) return bad();
        p.words[0] = which == 0 ? uint16_t((p.words[0] & 0xFF00) | *num) : uint16_t((p.words[0] & 0x00FF) | *num << 8);
        return std::nullopt;
    };
    if (kind == ConfigKind::BlockProtection || kind == ConfigKind::ProtectionRegisterLock) {
        // The protection-register lock: 1 asks the next program to set it.
        if (key == "pr-lock") {
            if (!num || *num > 1) return bad();
            // pr-lock=1 sets mode 0, which irreversibleSettings reports as the one-time register
            // lock; pr-lock=0 restores mode 1.
            p.mode = *num ? 0 : 1;
            return std::nullopt;
        }
        if (kind == ConfigKind::BlockProtection && key == "pr-user") {
            // Exactly four comma-separated 16-bit values, stored in registerWords 4..7 in order,
            // as in pr-user=0xFFFF,0,0x12,65535.
            auto words = split(value, ',');
            if (words.size() != 4) return bad();
            std::array<uint16_t, 4> w{};
            for (size_t i = 0; i < 4; ++i) {
                auto n = number(words[i]);
                if (!n || *n > 0xFFFF) return bad();
                w[i] = uint16_t(*n);
            }
            std::copy(w.begin(), w.end(), p.registerWords.begin() + 4);
            return std::nullopt;
        }
        if (kind == ConfigKind::ProtectionRegisterLock && key == "pr-0x89") {
            if (!num || *num > 0xFFFF) return bad();
            p.register89 = uint16_t(*num);
            return std::nullopt;
        }
    }
    if (kind == ConfigKind::SpecialRegisters) {
        // reg-<address> finds a register by its address in decimal or 0x form, reg-0x18 being
        // Serial Number 7. An address not in the table gives the empty string.
        if (chip.param69 == subkind::Registers && key.rfind("reg-", 0) == 0) {
            auto address = number(key.substr(4));
            for (size_t i = 0; address && i < kSpecialRegisters.size(); ++i) {
                if (kSpecialRegisters[i].address != *address) continue;
                if (!num || *num > 0xFF) return bad();
                p.words[i] = uint16_t(*num);
                return std::nullopt;
            }
            return std::string();
        }
        if (chip.param69 == subkind::Polarity && key == "protect") return setByte(0, 1);
        if (chip.param69 == subkind::Polarity && key == "oscillator") return setByte(1, 1);
        if (chip.param69 == subkind::ProtectionByte && key == "protect") return setByte(0, 0xFF);
        // Of the special-register sub-kinds, only Regions goes on to the sector list.
        if (chip.param69 != subkind::Regions) return std::string();
    }
    // Sector lists exist where the routines protect sectors; the lock
    // register and the password only on the sector-group family.
    if (kind == ConfigKind::ProtectionRegisterLock) return std::string();
    if (kind != ConfigKind::SectorGroups && key != "sectors") return std::string();
    if (key == "sectors") {
        std::vector<size_t> list;
        // A comma list of indices and a-b ranges; empty or none clears every sector. "0-2,5"
        // protects 0, 1, 2 and 5. A piece that is out of range, reversed or has two dashes refuses
        // the whole value before anything changes.
        if (!value.empty() && value != "none")
            for (const auto& part : split(value, ',')) {
                auto range = split(part, '-');
                auto a = range.empty() ? std::nullopt : number(range[0]);
                auto b = range.size() == 2 ? number(range[1]) : a;
                if (!a || !b || range.size() > 2 || *b < *a || *b >= p.sectorCount) return bad();
                for (uint32_t i = *a; i <= *b; ++i) list.push_back(i);
            }
        // The list replaces the earlier setting: every sector is cleared first, then the listed
        // ones set.
        for (size_t i = 0; i < p.sectorCount; ++i) p.setSectorProtected(i, false);
        for (size_t i : list) p.setSectorProtected(i, true);
        return std::nullopt;
    }
    static const std::pair<const char*, uint16_t> kLocks[] = {
        {"password-lock", lockbit::Password}, {"persistent-lock", lockbit::Persistent},
        {"secured-lock", lockbit::SecuredRegister}};
    // Each lock key sets (1) or clears (0) its own bit of mode and leaves the other bits.
    for (const auto& [name, bit] : kLocks) {
        if (key != name) continue;
        auto v = number(value);
        if (!v || *v > 1) return bad();
        p.mode = *v ? uint16_t(p.mode | bit) : uint16_t(p.mode & ~bit);
        return std::nullopt;
    }
    if (key == "password") {
        // Sixteen hex digits, with or without 0x, split into four words from the left:
        // 0123456789ABCDEF gives 0x0123, 0x4567, 0x89AB, 0xCDEF.
        std::string hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X') ? value.substr(2) : value;
        if (hex.size() != 16) return bad();
        for (size_t w = 0; w < 4; ++w) {
            auto v = number("0x" + hex.substr(w * 4, 4));
            if (!v) return bad();
            p.password[w] = uint16_t(*v);
        }
        p.passwordPresent = true;
        return std::nullopt;
    }
    return std::string();
}

}  // namespace

std::optional<std::string> applySetting(const catalog::ChipRecord& chip, std::span<uint8_t> config,
                                        ProtectionState& protection, const std::string& assignment, int language) {
    const auto eq = assignment.find('=');
    // The key is lower-cased, so names match without case; the value keeps its case. Without '='
    // the whole text is the key and the value is empty.
    const std::string key = lower(assignment.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : assignment.substr(eq + 1);
    const auto unknown = fmt::format(
        fmt::runtime(language == 0 ? "此芯片没有配置项 \"{}\"" : "This chip has no configuration setting \"{}\""),
        assignment.substr(0, eq));
    // No '=' or an empty name is refused before any lookup.
    if (eq == std::string::npos || key.empty())
        return fmt::format(fmt::runtime(language == 0 ? "设置应写成 名称=值: \"{}\"" : "A setting is NAME=VALUE: \"{}\""),
                           assignment);
    const auto kind = catalog::traitsOf(chip).configKind;
    if (isProtectionKind(kind)) {
        auto r = applyProtection(chip, protection, key, value, language);
        // An empty text from applyProtection means the key is not one of this kind's.
        if (r && r->empty()) return unknown;
        return r;
    }
    auto v = number(value);
    if (kind == ConfigKind::Pic32Words) {
        // Words by name: devcfg0=0x...
        for (size_t i = 0; i < pic32::Words; ++i) {
            const std::string name = lower(pic32::Names[i]);
            if (key != name) continue;
            if (!v)
                return fmt::format(fmt::runtime(language == 0 ? "\"{}\" 的值应在 0 到 0xFFFFFFFF 之间"
                                                              : "\"{}\" takes a value from 0 to 0xFFFFFFFF"),
                                   name);
            le::put32(config, 4 * i, *v);
            return std::nullopt;
        }
        return unknown;
    }
    const ConfigFamily* fam = familyOf(chip);
    if (!fam) return unknown;
    for (const auto& c : fam->choices) {
        if (lower(c.key) != key) continue;
        // An option by its number (from 0) or by its name.
        std::optional<size_t> pick;
        // An option index is tried first and a name, compared through settingKey, only after, so a
        // value that is a valid index never matches by name.
        if (v && *v < c.options.size()) pick = *v;
        for (size_t i = 0; !pick && i < c.options.size(); ++i)
            if (settingKey(c.options[i].name) == settingKey(value)) pick = i;
        if (!pick) {
            std::string names;
            // The refusal lists every option as index (name), for example "0 (Off), 1 (On)".
            for (size_t i = 0; i < c.options.size(); ++i) names += fmt::format("{}{} ({})", i ? ", " : "", i, c.options[i].name);
            return fmt::format(fmt::runtime(language == 0 ? "\"{}\" 的值是: {}" : "\"{}\" takes one of: {}"), c.key, names);
        }
        applyChoice(c, config, *pick);
        return std::nullopt;
    }
    for (const auto& f : fam->fields) {
        // The limit is the width's full range, lowered to maxValue for non-bit fields with one,
        // and to protectRegisterLimit for that kind; the later rule wins.
        uint16_t limit = f.width == 2 ? 0xFFFF : 0xFF;
        if (!f.bits && f.maxValue) limit = f.maxValue;
        if (!f.bits && kind == ConfigKind::ProtectRegister) limit = protectRegisterLimit(chip);
        if (lower(f.key) == key) {
            if (!v || *v > limit)
                return fmt::format(fmt::runtime(language == 0 ? "\"{}\" 的值应在 0 到 0x{:X} 之间"
                                                              : "\"{}\" takes a value from 0 to 0x{:X}"),
                                   f.key, limit);
            // Bits that do not exist keep their fixed value.
            const uint16_t keep = fieldValue(f, config) & uint16_t(~f.editableMask());
            const uint16_t set = uint16_t(*v) & f.editableMask();
            if ((uint16_t(*v) & ~f.editableMask() & limit) != (keep & limit))
                return fmt::format(fmt::runtime(language == 0 ? "\"{}\": 0x{:X} 改动了不能改的位 (可改的位: 0x{:X})"
                                                              : "\"{}\": 0x{:X} changes bits that cannot be set (settable bits: 0x{:X})"),
                                   f.key, *v, f.editableMask());
            setFieldValue(f, config, uint16_t(keep | set));
            return std::nullopt;
        }
        // The key may also name one bit of the field through settingKey; 0 or 1 clears or sets it,
        // and only editable bits may change.
        for (unsigned b = 0; b < f.width * 8u; ++b) {
            if (f.bitName(b).empty() || settingKey(f.bitName(b)) != key) continue;
            if (!((f.editableMask() >> b) & 1))
                return fmt::format(fmt::runtime(language == 0 ? "位 {} 不能改" : "Bit {} cannot be changed"), f.bitName(b));
            if (!v || *v > 1)
                return fmt::format(fmt::runtime(language == 0 ? "位 {} 的值是 0 或 1" : "Bit {} takes 0 or 1"), f.bitName(b));
            const uint16_t bit = uint16_t(1u << b);
            const uint16_t cur = fieldValue(f, config);
            setFieldValue(f, config, *v ? uint16_t(cur | bit) : uint16_t(cur & ~bit));
            return std::nullopt;
        }
    }
    // A key matching no choice, field or bit is unknown.
    return unknown;
}

// --- Settings that cannot be undone -------------------------------------------------------------

std::vector<std::string> irreversibleSettings(const catalog::ChipRecord& chip, std::span<const uint8_t> config,
                                              const ProtectionState& protection, bool configArea, bool lockArea,
                                              int language) {
    std::vector<std::string> out;
    const auto kind = catalog::traitsOf(chip).configKind;
    auto say = [&](const char* zh, const char* en) { out.emplace_back(language == 0 ? zh : en); };
    // A buffer shorter than kConfigBytes yields no entries.
    if (config.size() < kConfigBytes) return out;
    switch (kind) {
        case ConfigKind::AvrFuses:
            // Any of the low six lock bits at 0 is flagged; only 0x3F there passes.
            if (lockArea && (config[cfgbyte::Lock] & 0x3F) != 0x3F)
                say("加密位: 只有整片擦除才能清除, 之后芯片内容不能再读出或改写",
                    "Lock bits: only a chip erase clears them; until then the chip cannot be read back or reprogrammed");
            break;
        case ConfigKind::Mcs51Lock:
            // The 20-pin parts count their lock bits down from 7.
            if (lockArea && config[cfgbyte::Lock] != (catalog::traitsOf(chip).mcs51SmallOrg ? 7 : 0))
                say("加密位: 只有整片擦除才能清除", "Lock bits: only a chip erase clears them");
            break;
        case ConfigKind::FuseAndLock:
            // Only the low two lock bits count here.
            if (lockArea && (config[cfgbyte::Lock] & 0x03) != 0x03)
                say("加密位: 只有整片擦除才能清除, 之后芯片内容不能再读出或改写",
                    "Lock bits: only a chip erase clears them; until then the chip cannot be read back or reprogrammed");
            break;
        case ConfigKind::ClockDouble:
            // Here a lock bit set to 1 among the low three is what gets flagged.
            if (lockArea && (config[cfgbyte::Lock] & 0x07) != 0)
                say("加密位: 只有整片擦除才能清除", "Lock bits: only a chip erase clears them");
            break;
        case ConfigKind::LockedBit:
            if (lockArea && (config[cfgbyte::Lock] & 0x01))
                say("加密位: 只有整片擦除才能清除", "Lock bit: only a chip erase clears it");
            break;
        case ConfigKind::SecurityByte:
            // The low three bits of byte 0 must all be 1 to pass.
            if (configArea && (config[0] & 0x07) != 0x07)
                say("安全位 (加密, MOVC 禁止, 加密逻辑): 只有整片擦除才能清除",
                    "Security bits (lock, MOVC inhibit, encryption): only a chip erase clears them");
            break;
        case ConfigKind::Pic12Words:
        case ConfigKind::Pic14Words:
        case ConfigKind::Pic18Bytes: {
            // Code protection bits (CP, CP0.., CPB, CPD) programmed to 0.
            const ConfigField* hit = nullptr;
            // Each bit field is searched for a bit whose name starts with CP and reads 0. The
            // first hit ends the search, giving at most one entry.
            if (const ConfigFamily* fam = configArea ? familyOf(chip) : nullptr)
                for (const auto& f : fam->fields)
                    for (unsigned b = 0; f.bits && b < f.width * 8u && !hit; ++b)
                        if (f.bitName(b).rfind("CP", 0) == 0 && !((fieldValue(f, config) >> b) & 1)) hit = &f;
            if (hit)
                say("代码保护: 只有整片擦除才能清除, 之后芯片内容不能再读出",
                    "Code protection: only a bulk erase clears it; until then the chip cannot be read back");
            break;
        }
        case ConfigKind::Pic32Words:
            // Flagged when CodeProtectBit in word CodeProtectWord reads 0.
            if (configArea && !(le::get32(config, 4 * pic32::CodeProtectWord) & pic32::CodeProtectBit))
                say("代码保护 (DEVCP0 CP=0): 只有整片擦除才能清除",
                    "Code protection (DEVCP0 CP=0): only a chip erase clears it");
            break;
        case ConfigKind::StatusRegister:
            if (!configArea) break;
            // Bits 3..5 of byte 1 are checked for the one-time lock bits, and bit 7 of byte 0 with
            // bit 0 of byte 1 for the permanent lock pair.
            if (config[1] & 0x38)
                say("安全寄存器锁定位 LB3..LB1 (一次性): 安全寄存器将永久只读",
                    "Security register lock bits LB3..LB1 (one-time): the security registers become read-only for good");
            if ((config[0] & 0x80) && (config[1] & 0x01))
                say("SRP1=1, SRP0=1: 状态寄存器永久锁定 (一次性)",
                    "SRP1=1 with SRP0=1: the status register is locked for good (one-time)");
            break;
        case ConfigKind::SectorGroups:
            if (!configArea) break;
            // Bit 29 of the record: the lock register is never written.
            if (chip.param84 & sector84::SkipPassword) break;
            // Each lock bit set in mode gives its own entry, so several can appear together.
            if (protection.mode & lockbit::Password)
                say("密码保护模式 (一次性锁定寄存器位): 之后只有正确的密码才能解除扇区保护",
                    "Password protection mode (one-time lock register bit): only the password unlocks the sectors from then on");
            if (protection.mode & lockbit::Persistent)
                say("永久保护模式 (一次性锁定寄存器位)", "Persistent protection mode (one-time lock register bit)");
            if (protection.mode & lockbit::SecuredRegister)
                say("安全扇区锁定 (一次性): 安全扇区将永久只读",
                    "Secured sector lock (one-time): the secured sector becomes read-only for good");
            break;
        case ConfigKind::BlockProtection:
        case ConfigKind::ProtectionRegisterLock:
            if (!configArea) break;
            // mode 0 is the state pr-lock=1 sets.
            if (protection.mode == 0)
                say("保护寄存器锁定 (一次性): 用户保护寄存器将永久只读",
                    "Protection register lock (one-time): the user protection registers become read-only for good");
            // Any user word 4..7 other than 0xFFFF is flagged.
            if (kind == ConfigKind::BlockProtection &&
                std::any_of(protection.registerWords.begin() + 4, protection.registerWords.end(),
                            [](uint16_t w) { return w != 0xFFFF; }))
                say("用户保护寄存器 0x85..0x88 (一次性): 写入的 0 位不能再改回 1",
                    "User protection registers 0x85..0x88 (one-time): bits programmed to 0 never return to 1");
            if (kind == ConfigKind::ProtectionRegisterLock && protection.register89 != 0xFFFF)
                say("保护寄存器 0x89 的锁定位 (一次性): 被锁定的保护寄存器组将永久只读",
                    "Lock bits of protection register 0x89 (one-time): the register groups they lock become read-only for good");
            break;
        default: break;
    }
    return out;
}

}  // namespace brenvo::engine
