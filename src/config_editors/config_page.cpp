#include "config_editors/config_page.h"

#include <fmt/format.h>

#include "catalog/chip_traits.h"

namespace brenvo::config_editors {

using catalog::ConfigKind;

namespace {

constexpr int kFieldStride = 16;
constexpr size_t kGroupSize = 16;

std::optional<uint32_t> hexValue(const std::string& text, size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    uint32_t v = 0;
    for (char ch : text) {
        int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + uint32_t(d);
    }
    return v;
}

std::string say(int lang, const char* zh, const char* en) { return lang == 0 ? zh : en; }

ConfigPage tablePage(const engine::ConfigFamily& fam, std::span<const uint8_t> config, int lang) {
    ConfigPage page;
    bool zeroTicks = false;
    for (size_t fi = 0; fi < fam.fields.size(); ++fi) {
        const auto& f = fam.fields[fi];
        const unsigned bits = f.width * 8u;
        const uint16_t value = engine::fieldValue(f, config);
        PageGroup g;
        g.title = f.caption.pick(lang);
        if (f.width == 2 && f.offset >= engine::cfgbyte::UserId && !f.bits) {
            g.title += fmt::format(" {}", (f.offset - engine::cfgbyte::UserId) / 2);
        }
        g.value = fmt::format("0x{:0{}X}", value, f.width * 2);
        if (!f.bits) {
            // A word without bit names (user ID): one edit.
            PageControl e;
            e.id = id::FuseBits + int(fi) * kFieldStride;
            e.kind = PageControl::Kind::HexEdit;
            e.caption = g.title;
            e.text = fmt::format("{:0{}X}", value, f.width * 2);
            e.maxChars = f.width * 2;
            g.columns = 1;
            g.controls.push_back(e);
            page.groups.push_back(g);
            continue;
        }
        zeroTicks = zeroTicks || f.tickedIsZero;
        for (unsigned k = 0; k < bits; ++k) {
            const unsigned bit = bits - 1 - k;
            const std::string name = f.bitName(bit);
            if (name.empty() && !((f.mask >> bit) & 1)) continue;
            PageControl b;
            b.id = id::FuseBits + int(fi) * kFieldStride + int(k);
            b.caption = name.empty() ? fmt::format("B{}", bit) : name;
            const bool one = (value >> bit) & 1;
            b.checked = f.tickedIsZero ? !one : one;
            b.enabled = (f.editableMask() >> bit) & 1;
            g.controls.push_back(b);
        }
        page.groups.push_back(g);
    }
    page.note = zeroTicks ? say(lang, "注意: 勾选的位编程为 '0'", "Note: Bits CHECKED is Programmed as ' 0 '")
                          : say(lang, "注意: 勾选的位编程为 '1'", "Note: Bits CHECKED is Programmed as ' 1 '");
    return page;
}

ConfigPage sectorGroupPage(const engine::ProtectionState& p, int lang) {
    ConfigPage page;
    PageGroup sectors;
    sectors.title = say(lang, "扇区保护 (位 = 1 受保护)", "Set Sector Protect");
    sectors.columns = 4;
    for (size_t g = 0; g * kGroupSize < p.sectorCount; ++g) {
        PageControl e;
        e.id = id::SectorGroups + int(g);
        e.kind = PageControl::Kind::HexEdit;
        const size_t last = std::min<size_t>((g + 1) * kGroupSize, p.sectorCount) - 1;
        e.caption = fmt::format("Group({}-{}):", g * kGroupSize, last);
        e.text = fmt::format("{:04X}", p.words[g]);
        e.maxChars = 4;
        sectors.controls.push_back(e);
    }
    page.groups.push_back(sectors);

    PageGroup pw;
    pw.title = say(lang, "密码设置 (一次性)", "Password set (OTP)");
    pw.columns = 1;
    PageControl present;
    present.id = id::PasswordPresent;
    present.caption = say(lang, "编程密码", "Programming Password");
    present.checked = p.passwordPresent;
    present.enabled = !p.skipPassword;
    pw.controls.push_back(present);
    for (size_t w = 0; w < p.password.size(); ++w) {
        PageControl e;
        e.id = id::Passwords + int(w);
        e.kind = PageControl::Kind::HexEdit;
        e.caption = fmt::format("Password {:02d} :", w);
        e.text = fmt::format("{:04X}", p.password[w]);
        e.maxChars = 4;
        e.enabled = p.passwordPresent && !p.skipPassword;
        pw.controls.push_back(e);
    }
    page.groups.push_back(pw);

    PageGroup lock;
    lock.title = say(lang, "锁定寄存器设置 (一次性编程)", "Lock Register Set (OTP: One Time Programming)");
    lock.columns = 1;
    PageControl factory;
    factory.id = id::FactoryLocked;
    factory.caption = say(lang, "出厂锁定的安全扇区 (只读)", "Factory Locked Secured Sector(Read only)");
    factory.checked = p.mode & engine::lockbit::FactoryLocked;
    factory.enabled = false;
    lock.controls.push_back(factory);
    const std::pair<uint16_t, const char*> boxes[] = {
        {engine::lockbit::Password, "Password Protection LOCKED"},
        {engine::lockbit::Persistent, "Persistent Protection LOCKED"},
        {engine::lockbit::SecuredRegister, "Secured Sector Protection (Hi_ROM)LOCKED"}};
    for (size_t i = 0; i < std::size(boxes); ++i) {
        PageControl b;
        b.id = id::LockBoxes + int(i);
        b.caption = boxes[i].second;
        b.checked = p.mode & boxes[i].first;
        b.enabled = !p.skipPassword;
        lock.controls.push_back(b);
    }
    page.groups.push_back(lock);
    return page;
}

}  // namespace

ConfigPage buildPage(const catalog::ChipRecord& chip, std::span<const uint8_t> config,
                     const engine::ProtectionState& protection, int language) {
    const auto t = catalog::traitsOf(chip);
    if (t.configKind == ConfigKind::SectorGroups) return sectorGroupPage(protection, language);
    if (const auto* fam = engine::configFamily(t.configKind, t.configRow)) return tablePage(*fam, config, language);
    return {};
}

std::optional<std::string> applyControl(const catalog::ChipRecord& chip, std::span<uint8_t> config,
                                        engine::ProtectionState& p, int controlId, bool checked,
                                        const std::string& text, int language) {
    const auto t = catalog::traitsOf(chip);
    if (t.configKind == ConfigKind::SectorGroups) {
        if (controlId >= id::SectorGroups && controlId < id::SectorGroups + int(id::SectorGroupCount)) {
            const size_t g = size_t(controlId - id::SectorGroups);
            if (g * kGroupSize >= p.sectorCount) return std::string();
            const size_t inGroup = std::min(kGroupSize, p.sectorCount - g * kGroupSize);
            const uint32_t limit = inGroup == 16 ? 0xFFFF : (1u << inGroup) - 1;
            auto v = hexValue(text, 4);
            if (!v || *v > limit)
                return fmt::format(fmt::runtime(language == 0 ? "值必须小于等于 0x{:04X} !" : "The Value must less than 0x{:04X} !"),
                                   limit + 1);
            p.words[g] = uint16_t(*v);
            return std::nullopt;
        }
        if (controlId >= id::Passwords && controlId < id::Passwords + 4) {
            auto v = hexValue(text, 4);
            if (!v) return say(language, "密码字是 4 位十六进制数", "A password word is 4 hexadecimal digits");
            p.password[size_t(controlId - id::Passwords)] = uint16_t(*v);
            return std::nullopt;
        }
        if (controlId == id::PasswordPresent) {
            p.passwordPresent = checked;
            return std::nullopt;
        }
        static constexpr uint16_t kBits[] = {engine::lockbit::Password, engine::lockbit::Persistent,
                                             engine::lockbit::SecuredRegister};
        if (controlId >= id::LockBoxes && controlId < id::LockBoxes + 3) {
            const uint16_t bit = kBits[controlId - id::LockBoxes];
            p.mode = checked ? uint16_t(p.mode | bit) : uint16_t(p.mode & ~bit);
            return std::nullopt;
        }
        return std::string();
    }
    const auto* fam = engine::configFamily(t.configKind, t.configRow);
    if (!fam || controlId < id::FuseBits) return std::string();
    const size_t fi = size_t(controlId - id::FuseBits) / kFieldStride;
    const unsigned k = unsigned(controlId - id::FuseBits) % kFieldStride;
    if (fi >= fam->fields.size()) return std::string();
    const auto& f = fam->fields[fi];
    if (!f.bits) {
        auto v = hexValue(text, f.width * 2u);
        if (!v || (*v & ~uint32_t(f.mask)))
            return fmt::format(fmt::runtime(language == 0 ? "值必须小于 0x{:04X} !" : "The Value must less than 0x{:04X} !"),
                               uint32_t(f.mask) + 1);
        engine::setFieldValue(f, config, uint16_t(*v));
        return std::nullopt;
    }
    const unsigned bit = f.width * 8u - 1 - k;
    if (!((f.editableMask() >> bit) & 1)) return std::string();
    const bool one = f.tickedIsZero ? !checked : checked;
    const uint16_t cur = engine::fieldValue(f, config);
    engine::setFieldValue(f, config, one ? uint16_t(cur | (1u << bit)) : uint16_t(cur & ~(1u << bit)));
    return std::nullopt;
}

}  // namespace brenvo::config_editors
