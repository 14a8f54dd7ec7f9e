#include "config_editors/config_page.h"

#include <fmt/format.h>

#include "catalog/chip_traits.h"
#include "common/le.h"
#include "config_editors/page_parts.h"

namespace brenvo::config_editors {

using catalog::ConfigKind;

namespace detail {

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

std::string tooBig(uint32_t limit, int lang) {
    return fmt::format(fmt::runtime(lang == 0 ? "值必须小于 0x{:04X} !" : "The Value must less than 0x{:04X} !"), limit);
}

PageControl box(int id, std::string caption, bool checked, bool enabled) {
    PageControl b;
    b.id = id;
    b.caption = std::move(caption);
    b.checked = checked;
    b.enabled = enabled;
    return b;
}

PageControl radio(int id, std::string caption, bool checked, int set) {
    PageControl r = box(id, std::move(caption), checked);
    r.kind = PageControl::Kind::Radio;
    r.radioSet = set;
    return r;
}

PageControl edit(int id, std::string caption, uint32_t value, int digits, bool enabled) {
    PageControl e;
    e.id = id;
    e.kind = PageControl::Kind::HexEdit;
    e.caption = std::move(caption);
    e.text = fmt::format("{:0{}X}", value, digits);
    e.maxChars = digits;
    e.enabled = enabled;
    return e;
}

}  // namespace detail

namespace {

using namespace detail;

constexpr int kFieldStride = 16;

// --- Lock radios ----------------------------------------------------------------------------------

// AVR: the lock byte's LB2 and LB1 (bits 1 and 0 in the family tables); the
// boot-lock bits beside them keep what their boxes say.
struct LockChoice {
    const char* caption;
    uint8_t value;
};
constexpr uint8_t kAvrLockBits = 0x03;
constexpr LockChoice kAvrLocks[] = {{"NO Lock Bit", 0x03}, {"Lock LB1", 0x02}, {"Lock LB2 LB1", 0x00}};
// MCS-51: the whole lock byte; the 20-pin parts count their bits down.
constexpr const char* kMcs51Captions[] = {"NO Lock Bit", "Lock LB1", "Lock LB1 LB2", "Lock LB1 LB2 LB3"};
constexpr uint8_t kMcs51Values[] = {0, 1, 3, 7};
constexpr uint8_t kMcs51SmallValues[] = {7, 3, 1, 0};

const uint8_t* mcs51Values(const catalog::ChipRecord& chip) {
    return catalog::traitsOf(chip).mcs51SmallOrg ? kMcs51SmallValues : kMcs51Values;
}

void addLockRadios(const catalog::ChipRecord& chip, ConfigKind kind, std::span<const uint8_t> config, PageGroup& g) {
    const uint8_t lock = config[engine::cfgbyte::Lock];
    if (kind == ConfigKind::AvrFuses) {
        for (size_t i = 0; i < std::size(kAvrLocks); ++i) {
            auto r = radio(id::AvrLockRadios + int(i), kAvrLocks[i].caption, (lock & kAvrLockBits) == kAvrLocks[i].value);
            r.newRow = i == 0;
            g.controls.push_back(r);
        }
        return;
    }
    const uint8_t* values = mcs51Values(chip);
    for (size_t i = 0; i < std::size(kMcs51Captions); ++i) {
        auto r = radio(id::Mcs51LockRadios + int(i), kMcs51Captions[i], lock == values[i]);
        r.newRow = i == 0;
        g.controls.push_back(r);
    }
}

std::optional<std::string> applyLockRadio(const catalog::ChipRecord& chip, ConfigKind kind, std::span<uint8_t> config,
                                          int controlId) {
    uint8_t& lock = config[engine::cfgbyte::Lock];
    if (kind == ConfigKind::AvrFuses && controlId >= id::AvrLockRadios &&
        controlId < id::AvrLockRadios + int(std::size(kAvrLocks))) {
        lock = uint8_t((lock & ~kAvrLockBits) | kAvrLocks[controlId - id::AvrLockRadios].value);
        return std::nullopt;
    }
    if (kind == ConfigKind::Mcs51Lock && controlId >= id::Mcs51LockRadios &&
        controlId < id::Mcs51LockRadios + int(std::size(kMcs51Captions))) {
        lock = mcs51Values(chip)[controlId - id::Mcs51LockRadios];
        return std::nullopt;
    }
    return std::string();
}

// --- The calibration group ---------------------------------------------------------------------------

namespace cal {
constexpr size_t UserValue = 96, Target = 100, Address = 104, Bytes = 108, BySource = 237, Index = 238;
constexpr size_t Shown = 4;       // calibration bytes a part of the family carries at most
constexpr uint32_t Count = 64;    // calibration bytes the configuration area keeps
}  // namespace cal

PageGroup calibrationGroup(const catalog::ChipRecord& chip, std::span<const uint8_t> config, int lang) {
    PageGroup g;
    g.title = say(lang, "校准字节编程", "Calibration Byte Programming");
    g.columns = 3;
    const uint32_t target = le::get32(config, cal::Target);
    const bool byUser = config[cal::BySource] != 0;
    g.controls.push_back(radio(id::CalDisable, say(lang, "禁止", "Disable"), target == 0));
    g.controls.push_back(radio(id::CalToFlash, say(lang, "写入 Flash", "Write to Flash"), target == 1));
    auto eeprom = radio(id::CalToEeprom, say(lang, "写入 EEPROM", "Write to EEPROM"), target == 2);
    eeprom.enabled = chip.dataSize > 0;
    g.controls.push_back(eeprom);
    auto address = edit(id::CalAddress, say(lang, "写入地址: 0x", "Write to Address: 0x"), le::get32(config, cal::Address),
                        8, target != 0);
    address.newRow = true;
    g.controls.push_back(address);
    auto user = radio(id::CalByUser, say(lang, "用户设置的校准值", "Calib.Byte Val. Set by User"), byUser, 1);
    user.newRow = true;
    user.enabled = target != 0;
    g.controls.push_back(user);
    g.controls.push_back(edit(id::CalUserValue, {}, config[cal::UserValue], 2, target != 0 && byUser));
    auto source = radio(id::CalFromSource, say(lang, "校准值来源地址 :", "Calib.Val source Address :"), !byUser, 1);
    source.newRow = true;
    source.enabled = target != 0;
    g.controls.push_back(source);
    g.controls.push_back(edit(id::CalSourceIndex, {}, config[cal::Index], 2, target != 0 && !byUser));
    PageControl inDevice;
    inDevice.id = id::CalInDevice;
    inDevice.kind = PageControl::Kind::ReadOnly;
    inDevice.caption = say(lang, "芯片内的校准字节 (只读) :", "Calib.Byte(S) in Device (Read Only) :");
    for (size_t i = 0; i < cal::Shown; ++i) inDevice.text += fmt::format(" {:02X}", config[cal::Bytes + i]);
    inDevice.newRow = true;
    inDevice.enabled = false;
    g.controls.push_back(inDevice);
    return g;
}

std::optional<std::string> applyCalibration(std::span<uint8_t> config, int controlId, bool checked,
                                            const std::string& text, int lang) {
    switch (controlId) {
        case id::CalDisable:
        case id::CalToFlash:
        case id::CalToEeprom:
            if (!checked) return std::string();
            le::put32(config, cal::Target, uint32_t(controlId - id::CalDisable));
            return std::nullopt;
        case id::CalByUser:
        case id::CalFromSource:
            if (!checked) return std::string();
            config[cal::BySource] = controlId == id::CalByUser;
            return std::nullopt;
        case id::CalUserValue: {
            auto v = hexValue(text, 2);
            if (!v) return tooBig(0x100, lang);
            config[cal::UserValue] = uint8_t(*v);
            return std::nullopt;
        }
        case id::CalSourceIndex: {
            auto v = hexValue(text, 2);
            if (!v || *v >= cal::Count) return tooBig(cal::Count, lang);
            config[cal::Index] = uint8_t(*v);
            return std::nullopt;
        }
        case id::CalAddress: {
            auto v = hexValue(text, 8);
            if (!v) return say(lang, "地址是最多 8 位的十六进制数", "The address is up to 8 hexadecimal digits");
            le::put32(config, cal::Address, *v);
            return std::nullopt;
        }
        default: return std::string();
    }
}

ConfigPage tablePage(const catalog::ChipRecord& chip, ConfigKind kind, const engine::ConfigFamily& fam,
                     std::span<const uint8_t> config, int lang) {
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
        if (!f.bits && !page.groups.empty() && fi > 0 && !fam.fields[fi - 1].bits &&
            fam.fields[fi - 1].caption.en == f.caption.en) {
            // The words of one kind (user ID) share a group.
            PageGroup& last = page.groups.back();
            last.columns = 4;
            last.value.clear();
            last.title = f.caption.pick(lang);
            last.controls.push_back(edit(id::FuseBits + int(fi) * kFieldStride, g.title, value, f.width * 2));
            continue;
        }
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
            b.cell = int(k);  // bits line up under each other, most significant first
            g.controls.push_back(b);
        }
        const bool lockRadios = (kind == ConfigKind::AvrFuses && chip.has(catalog::opt::LockBits)) ||
                                kind == ConfigKind::Mcs51Lock;
        if (f.offset == engine::cfgbyte::Lock && lockRadios) addLockRadios(chip, kind, config, g);
        page.groups.push_back(g);
    }
    if (kind == ConfigKind::AvrFuses) page.groups.push_back(calibrationGroup(chip, config, lang));
    page.note = zeroTicks ? say(lang, "注意: 勾选的位编程为 '0'", "Note: Bits CHECKED is Programmed as ' 0 '")
                          : say(lang, "注意: 勾选的位编程为 '1'", "Note: Bits CHECKED is Programmed as ' 1 '");
    return page;
}

}  // namespace

ConfigPage buildPage(const catalog::ChipRecord& chip, std::span<const uint8_t> config,
                     const engine::ProtectionState& protection, int language) {
    const auto t = catalog::traitsOf(chip);
    if (t.configRoutine == catalog::ConfigRoutine::Protection) return protectionPage(chip, protection, language);
    if (config.size() < engine::kConfigBytes) return {};
    if (const auto* fam = engine::configFamily(t.configKind, t.configRow))
        return tablePage(chip, t.configKind, *fam, config, language);
    return {};
}

std::optional<std::string> applyControl(const catalog::ChipRecord& chip, std::span<uint8_t> config,
                                        engine::ProtectionState& p, int controlId, bool checked,
                                        const std::string& text, int language) {
    const auto t = catalog::traitsOf(chip);
    if (t.configRoutine == catalog::ConfigRoutine::Protection)
        return applyProtection(chip, p, controlId, checked, text, language);
    if (config.size() < engine::kConfigBytes) return std::string();
    if (t.configKind == ConfigKind::AvrFuses)
        if (auto r = applyCalibration(config, controlId, checked, text, language); !r || !r->empty()) return r;
    // A radio reports only the one chosen; the others it clears say nothing.
    if (checked)
        if (auto r = applyLockRadio(chip, t.configKind, config, controlId); !r || !r->empty()) return r;
    const auto* fam = engine::configFamily(t.configKind, t.configRow);
    if (!fam || controlId < id::FuseBits) return std::string();
    const size_t fi = size_t(controlId - id::FuseBits) / kFieldStride;
    const unsigned k = unsigned(controlId - id::FuseBits) % kFieldStride;
    if (fi >= fam->fields.size()) return std::string();
    const auto& f = fam->fields[fi];
    if (!f.bits) {
        auto v = hexValue(text, f.width * 2u);
        if (!v || (*v & ~uint32_t(f.mask))) return tooBig(uint32_t(f.mask) + 1, language);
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
