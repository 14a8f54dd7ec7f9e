// The pages of the NOR families whose settings live in sector protection,
// protection registers, a lock register and a password: they show and change
// the protection state, never the configuration buffer.
#include <fmt/format.h>

#include "catalog/chip_traits.h"
#include "config_editors/page_parts.h"

namespace brenvo::config_editors::detail {

using catalog::ConfigKind;

namespace {

// Each protection word covers sixteen sectors, one bit per sector.
constexpr size_t kGroupSize = 16;
constexpr size_t kFactoryWords = 4;  // 0x81..0x84: the factory's unique number
// Parts must have more code bytes than this to offer the internal oscillator.
constexpr uint32_t kSmallPolarityLimit = 0x8000;

// --- Sector and block groups of sixteen -----------------------------------------------------------

PageGroup sectorGroups(const engine::ProtectionState& p, const std::string& title, const char* unit) {
    // Builds one 4-digit edit per group of sixteen sectors, and the last group may be short. E.g.
    // 40 sectors give three edits, the last captioned "Group(32-39):".
    PageGroup g;
    g.title = title;
    g.columns = 4;
    for (size_t i = 0; i * kGroupSize < p.sectorCount; ++i) {
        const size_t last = std::min<size_t>((i + 1) * kGroupSize, p.sectorCount) - 1;
        g.controls.push_back(edit(id::SectorGroups + int(i), fmt::format("{}({}-{}):", unit, i * kGroupSize, last),
                                  p.words[i], 4));
    }
    return g;
}

// The limit has one bit per sector in the group. With 40 sectors, group 2 holds 8, so the limit is
// 0xFF and "100" is refused as "must less than 0x0100". An identifier past the last sector returns
// "".
std::optional<std::string> applySectorGroup(engine::ProtectionState& p, int id, const std::string& text, int lang) {
    const size_t g = size_t(id - id::SectorGroups);
    if (g * kGroupSize >= p.sectorCount) return std::string();
    const size_t inGroup = std::min(kGroupSize, p.sectorCount - g * kGroupSize);
    const uint32_t limit = inGroup == kGroupSize ? 0xFFFF : (1u << inGroup) - 1;
    auto v = hexValue(text, 4);
    if (!v || *v > limit) return tooBig(limit + 1, lang);
    p.words[g] = uint16_t(*v);
    return std::nullopt;
}

bool isSectorGroupEdit(int id) { return id >= id::SectorGroups && id < id::SectorGroups + id::SectorGroupCount; }

// The protection-register lock: two radios over the mode word.
PageGroup prLockGroup(const engine::ProtectionState& p, const std::string& title, int lang) {
    // Mode 0 shows as locked and any other value as unlocked, matching what applyPrLock stores.
    PageGroup g;
    g.title = title;
    g.columns = 2;
    g.controls.push_back(radio(id::PrUnlocked, say(lang, "保护寄存器未锁定", "PR Register unlocked"), p.mode != 0));
    g.controls.push_back(radio(id::PrLocked, say(lang, "保护寄存器已锁定", "PR Register Locked"), p.mode == 0));
    return g;
}

// --- Variant 149: sector groups, password, lock register --------------------------------------------

ConfigPage sectorGroupPage(const engine::ProtectionState& p, int lang) {
    ConfigPage page;
    page.groups.push_back(sectorGroups(p, say(lang, "扇区保护", "Set Sector Protect"), "Group"));

    PageGroup pw;
    pw.title = say(lang, "密码设置 (一次性)", "Password set (OTP)");
    pw.columns = 1;
    // The password box is disabled when skipPassword is set. The password edits are enabled only
    // when a password is present and skipPassword is clear.
    pw.controls.push_back(box(id::PasswordPresent, say(lang, "编程密码", "Programming Password"), p.passwordPresent,
                              !p.skipPassword));
    for (size_t w = 0; w < p.password.size(); ++w)
        pw.controls.push_back(edit(id::Passwords + int(w), fmt::format("Password {:02d} :", w), p.password[w], 4,
                                   p.passwordPresent && !p.skipPassword));
    page.groups.push_back(pw);

    PageGroup lock;
    lock.title = say(lang, "锁定寄存器设置 (一次性编程)", "Lock Register Set (OTP: One Time Programming)");
    lock.columns = 1;
    // Always disabled; it only shows the FactoryLocked bit of the mode word.
    lock.controls.push_back(box(id::FactoryLocked,
                                say(lang, "出厂锁定的安全扇区 (只读)", "Factory Locked Secured Sector(Read only)"),
                                p.mode & engine::lockbit::FactoryLocked, false));
    const std::pair<uint16_t, const char*> boxes[] = {
        {engine::lockbit::Password, "Password Protection LOCKED"},
        {engine::lockbit::Persistent, "Persistent Protection LOCKED"},
        {engine::lockbit::SecuredRegister, "Secured Sector Protection (Hi_ROM)LOCKED"}};
    for (size_t i = 0; i < std::size(boxes); ++i)
        lock.controls.push_back(box(id::LockBoxes + int(i), boxes[i].second, p.mode & boxes[i].first, !p.skipPassword));
    page.groups.push_back(lock);
    return page;
}

// Sector group edits, the four password words, the password box and the three lock boxes are
// handled in turn. Any other identifier returns "".
std::optional<std::string> applySectorGroupPage(engine::ProtectionState& p, int id, bool checked,
                                                const std::string& text, int lang) {
    if (isSectorGroupEdit(id)) return applySectorGroup(p, id, text, lang);
    if (id >= id::Passwords && id < id::Passwords + 4) {
        auto v = hexValue(text, 4);
        if (!v) return say(lang, "密码字是 4 位十六进制数", "A password word is 4 hexadecimal digits");
        p.password[size_t(id - id::Passwords)] = uint16_t(*v);
        return std::nullopt;
    }
    if (id == id::PasswordPresent) {
        p.passwordPresent = checked;
        return std::nullopt;
    }
    // Same order as the boxes array in sectorGroupPage, so box i sets or clears kBits[i] in the
    // mode word.
    static constexpr uint16_t kBits[] = {engine::lockbit::Password, engine::lockbit::Persistent,
                                         engine::lockbit::SecuredRegister};
    if (id >= id::LockBoxes && id < id::LockBoxes + 3) {
        const uint16_t bit = kBits[id - id::LockBoxes];
        p.mode = checked ? uint16_t(p.mode | bit) : uint16_t(p.mode & ~bit);
        return std::nullopt;
    }
    return std::string();
}

// --- Variant 150: block lock and protection registers ---------------------------------------------

ConfigPage blockPage(const engine::ProtectionState& p, int lang) {
    ConfigPage page;
    page.groups.push_back(
        sectorGroups(p, say(lang, "块锁定 ( 位 = 1 锁定 )", "Set Block Lock  ( BITx = 1 locked )"), "BLOCK"));
    page.groups.push_back(prLockGroup(
        p, say(lang, "保护寄存器锁定 (一次性编程)", "Protection Register Lock (OTP: One Time Programming)"), lang));
    PageGroup regs;
    regs.title = say(lang, "保护寄存器 ( 地址 0x81-0x84 是唯一ID, 只读 )",
                     "Protection Register Memory ( Address 0x81-0x84 is UID, Read only )");
    regs.columns = 4;
    // The first kFactoryWords register words are shown but disabled.
    for (size_t w = 0; w < p.registerWords.size(); ++w)
        regs.controls.push_back(
            edit(id::PrWords + int(w), fmt::format("Address 0x8{}:", w + 1), p.registerWords[w], 4, w >= kFactoryWords));
    page.groups.push_back(regs);
    return page;
}

// Accepts only a checked lock radio: unlocked stores mode 1 and locked stores 0. A cleared radio
// or another identifier returns "".
std::optional<std::string> applyPrLock(engine::ProtectionState& p, int id, bool checked) {
    if ((id != id::PrUnlocked && id != id::PrLocked) || !checked) return std::string();
    p.mode = id == id::PrUnlocked ? 1 : 0;
    return std::nullopt;
}

std::optional<std::string> applyBlockPage(engine::ProtectionState& p, int id, bool checked, const std::string& text,
                                          int lang) {
    if (isSectorGroupEdit(id)) return applySectorGroup(p, id, text, lang);
    // Edits below kFactoryWords are not accepted here and fall through to applyPrLock, which
    // returns "" for them.
    if (id >= id::PrWords + int(kFactoryWords) && id < id::PrWords + int(p.registerWords.size())) {
        auto v = hexValue(text, 4);
        if (!v) return tooBig(0x10000, lang);
        p.registerWords[size_t(id - id::PrWords)] = uint16_t(*v);
        return std::nullopt;
    }
    return applyPrLock(p, id, checked);
}

// --- Variant 151: the protection-register lock and register 0x89 ---------------------------------

ConfigPage prLockPage(const engine::ProtectionState& p, int lang) {
    ConfigPage page;
    page.groups.push_back(
        prLockGroup(p, say(lang, "( 0x80 )保护寄存器锁定 ( 一次性 )", "( 0x80 )Protection Register Lock ( OTP )"), lang));
    PageGroup word;
    word.title = say(lang, "(0x89) 保护寄存器锁定字 ( 一次性 : 位 = 0 时锁定 )",
                     "(0x89) Protection Register Lock word( OTP : Locked when BITx = 0 )");
    word.columns = 1;
    word.controls.push_back(edit(id::LockWord, say(lang, "锁定字:", "Lock Word:"), p.register89, 4));
    page.groups.push_back(word);
    return page;
}

std::optional<std::string> applyPrLockPage(engine::ProtectionState& p, int id, bool checked, const std::string& text,
                                           int lang) {
    if (id == id::LockWord) {
        // An empty or partial edit must never become 0: that would lock
        // every register group for good.
        auto v = hexValue(text, 4);
        if (!v) return tooBig(0x10000, lang);
        p.register89 = uint16_t(*v);
        return std::nullopt;
    }
    return applyPrLock(p, id, checked);
}

// --- Variant 152: regions, special registers, polarity and protection bytes ------------------------

uint8_t protectionByte(const engine::ProtectionState& p, int which) {
    // Byte 0 is the low byte of words[0] and byte 1 the high byte; words[0] = 0x0102 gives 0x02
    // and 0x01.
    return uint8_t(which == 0 ? p.words[0] : p.words[0] >> 8);
}
void setProtectionByte(engine::ProtectionState& p, int which, uint8_t v) {
    auto& w = p.words[0];
    // Only the chosen half of words[0] changes.
    w = which == 0 ? uint16_t((w & 0xFF00) | v) : uint16_t((w & 0x00FF) | v << 8);
}
bool hasOscillator(const catalog::ChipRecord& chip) {
    // The code size must exceed kSmallPolarityLimit and the low seven bits of organisation must
    // equal 1.
    return chip.codeSize > kSmallPolarityLimit && (chip.organisation & 0x7F) == 1;
}

ConfigPage registerPage(const catalog::ChipRecord& chip, const engine::ProtectionState& p, int lang) {
    ConfigPage page;
    PageGroup g;
    g.columns = 1;
    // A param69 value not listed below returns a page without groups.
    switch (chip.param69) {
        case engine::subkind::Regions:
            g.title = say(lang, "扇区保护 ( 0=不保护 1=保护 )", "Set Sector Protect ( 0=unProtected 1=Protected )");
            g.controls.push_back(edit(id::SectorGroups, say(lang, "顶部扇区保护 :", "Top Sector Protect :"),
                                      p.sectorProtected(0), 1));
            g.controls.push_back(edit(id::SectorGroups + 1, say(lang, "底部扇区保护 :", "Bottom Sector Protect :"),
                                      p.sectorProtected(1), 1));
            break;
        case engine::subkind::Registers:
            g.title = say(lang, "特殊功能寄存器", "Special function registers");
            g.columns = 2;
            for (size_t i = 0; i < engine::kSpecialRegisters.size(); ++i)
                g.controls.push_back(edit(id::SectorGroups + int(i), engine::kSpecialRegisters[i].name, p.words[i], 2));
            page.notes.push_back(say(lang, "序列号 [0x11..0x18] 按此处的值写入", "Serial Number [0x11..0x18] is written as set here"));
            page.notes.push_back(say(lang, "编程新的 CAL.[0x01] 时把 RTC[0x00] 设为 04",
                                     "Set RTC[0x00] to 04  when Programming CAL.[0x01] with new Value"));
            break;
        case engine::subkind::Polarity: {
            g.title = say(lang, "配置寄存器", "Config registers");
            // Entry 0 is Disable and entry 1 Enable; any nonzero byte shows as Enable.
            const std::vector<std::string> items{say(lang, "禁止", "Disable"), say(lang, "允许", "Enable")};
            PageControl reset;
            reset.id = id::PolarityLists;
            reset.kind = PageControl::Kind::List;
            reset.caption = say(lang, "复位极性 :", "Reset polarity :");
            reset.items = items;
            reset.selected = protectionByte(p, 0) ? 1 : 0;
            g.controls.push_back(reset);
            // The oscillator list copies the reset list and then changes its identifier, caption
            // and selection. It is disabled on parts without the oscillator.
            PageControl osc = reset;
            osc.id = id::PolarityLists + 1;
            osc.caption = say(lang, "内部振荡器 :", "Internal oscillator :");
            osc.selected = protectionByte(p, 1) ? 1 : 0;
            osc.enabled = hasOscillator(chip);
            g.controls.push_back(osc);
            break;
        }
        case engine::subkind::ProtectionByte:
            g.title = say(lang, "块保护寄存器 (bit7:0=不保护 1=保护, 不能读出 )",
                          "Block Protect Register (bit7:0=unProtected 1=Protected, unable to read )");
            g.controls.push_back(
                edit(id::SectorGroups, say(lang, "块保护寄存器(BPR) :", "Block Protect Register(BPR) :"),
                     protectionByte(p, 0), 2));
            break;
        default: return page;
    }
    page.groups.push_back(g);
    return page;
}

std::optional<std::string> applyRegisterPage(const catalog::ChipRecord& chip, engine::ProtectionState& p, int id,
                                             const std::string& text, int lang) {
    // k is relative to SectorGroups for every subkind except Polarity, which counts from
    // PolarityLists.
    const int k = id - id::SectorGroups;
    switch (chip.param69) {
        case engine::subkind::Regions: {
            if (k < 0 || k > 1) return std::string();
            auto v = hexValue(text, 1);
            // Only 0 or 1 is accepted, so "2" is refused as "must less than 0x0002".
            if (!v || *v > 1) return tooBig(2, lang);
            p.setSectorProtected(size_t(k), *v);
            return std::nullopt;
        }
        case engine::subkind::Registers: {
            if (k < 0 || k >= int(engine::kSpecialRegisters.size())) return std::string();
            auto v = hexValue(text, 2);
            if (!v) return tooBig(0x100, lang);
            p.words[size_t(k)] = uint16_t(*v);
            return std::nullopt;
        }
        case engine::subkind::Polarity: {
            const int which = id - id::PolarityLists;
            if (which < 0 || which > 1 || (which == 1 && !hasOscillator(chip))) return std::string();
            // The list entry must arrive as exactly "0" or "1"; it stores that number as the whole
            // byte.
            if (text != "0" && text != "1") return std::string();
            setProtectionByte(p, which, text == "1" ? 1 : 0);
            return std::nullopt;
        }
        case engine::subkind::ProtectionByte: {
            if (k != 0) return std::string();
            auto v = hexValue(text, 2);
            if (!v) return tooBig(0x100, lang);
            setProtectionByte(p, 0, uint8_t(*v));
            return std::nullopt;
        }
        default: return std::string();
    }
}

}  // namespace

// Dispatches on the chip's configKind; any kind not listed gets an empty page.
ConfigPage protectionPage(const catalog::ChipRecord& chip, const engine::ProtectionState& p, int lang) {
    switch (catalog::traitsOf(chip).configKind) {
        case ConfigKind::SectorGroups: return sectorGroupPage(p, lang);
        case ConfigKind::BlockProtection: return blockPage(p, lang);
        case ConfigKind::ProtectionRegisterLock: return prLockPage(p, lang);
        case ConfigKind::SpecialRegisters: return registerPage(chip, p, lang);
        default: return {};
    }
}

// Uses the same dispatch as protectionPage, so each page's identifiers reach the handler that
// built them. Any kind not listed returns "".
std::optional<std::string> applyProtection(const catalog::ChipRecord& chip, engine::ProtectionState& p, int id,
                                           bool checked, const std::string& text, int lang) {
    switch (catalog::traitsOf(chip).configKind) {
        case ConfigKind::SectorGroups: return applySectorGroupPage(p, id, checked, text, lang);
        case ConfigKind::BlockProtection: return applyBlockPage(p, id, checked, text, lang);
        case ConfigKind::ProtectionRegisterLock: return applyPrLockPage(p, id, checked, text, lang);
        case ConfigKind::SpecialRegisters: return applyRegisterPage(chip, p, id, text, lang);
        default: return std::string();
    }
}

}  // namespace brenvo::config_editors::detail
