/*
 * Builds the configuration page for a chip and writes each control change back into the
 * configuration buffer or the protection state. buildPage dispatches on the chip's traits:
 * protection routines go to protectionPage, PIC32 parts get a fixed page of 32-bit words, and
 * every other kind with a family table gets tablePage (bit boxes, edits, choices, lock radios and,
 * for AVR fuses, the calibration group). applyControl follows the same dispatch and offers the
 * change to one handler after another. A handler returns nullopt when it stored the change, a
 * non-empty reason when it refused it, and "" when the identifier is not its own, which passes the
 * change to the next handler. Field identifiers are computed from the field index and bit
 * position, so locate must number controls exactly as tablePage does.
 */
#include "config_editors/config_page.h"

#include <fmt/format.h>

#include "catalog/chip_traits.h"
#include "common/le.h"
#include "config_editors/page_parts.h"

namespace brenvo::config_editors {

using catalog::ConfigKind;

namespace detail {

// Accepts 1 to maxDigits hex digits in either case and nothing else; an empty text, a longer one
// or any other character gives nullopt. E.g. "1f" with maxDigits 2 gives 31, and "100" with
// maxDigits 2 gives nullopt; eight digits still fit a uint32_t.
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

// The limit is printed with at least four hex digits, so 0x100 reads "0x0100". fmt::runtime is
// needed because the format string is chosen at run time.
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

// Builds the radio through box and then changes its kind; radios in one group exclude each other
// only when they share the same set number.
PageControl radio(int id, std::string caption, bool checked, int set) {
    PageControl r = box(id, std::move(caption), checked);
    r.kind = PageControl::Kind::Radio;
    r.radioSet = set;
    return r;
}

// The text is upper-case hex zero-padded to `digits`, and entry is limited to the same width; e.g.
// value 0x1A with 4 digits shows "001A".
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

// Each field without its own idBase gets 16 identifiers after id::FuseBits, one per bit counted
// from the top; box k of field 2 is FuseBits + 32 + k.
constexpr int kFieldStride = 16;

// --- Lock radios ----------------------------------------------------------------------------------

// AVR: the lock byte's LB2 and LB1 (bits 1 and 0 in the family tables); the
// boot-lock bits beside them keep what their boxes say.
struct LockChoice {
    const char* caption;
    uint8_t value;
};
// The radios own only bits 1 and 0 of the lock byte; the other bits are kept.
constexpr uint8_t kAvrLockBits = 0x03;
// Values of the LB2:LB1 pair, where 0x03 leaves both bits unprogrammed.
constexpr LockChoice kAvrLocks[] = {{"NO Lock Bit", 0x03}, {"Lock LB1", 0x02}, {"Lock LB2 LB1", 0x00}};
// MCS-51: the whole lock byte; the 20-pin parts count their bits down.
constexpr const char* kMcs51Captions[] = {"NO Lock Bit", "Lock LB1", "Lock LB1 LB2", "Lock LB1 LB2 LB3"};
// Index-aligned with kMcs51Captions: the caption at i stands for the value at i.
constexpr uint8_t kMcs51Values[] = {0, 1, 3, 7};
// The same four captions map to the values in reverse order on the parts whose traits set
// mcs51SmallOrg.
constexpr uint8_t kMcs51SmallValues[] = {7, 3, 1, 0};

const uint8_t* mcs51Values(const catalog::ChipRecord& chip) {
    return catalog::traitsOf(chip).mcs51SmallOrg ? kMcs51SmallValues : kMcs51Values;
}

// An AVR radio is checked when the byte's low two bits equal its value. An MCS-51 radio is checked
// only when the whole byte equals its value, so a byte that matches none of the four leaves every
// radio clear. The first radio starts a new row below the bit boxes.
void addLockRadios(const catalog::ChipRecord& chip, ConfigKind kind, std::span<const uint8_t> config, PageGroup& g) {
    const uint8_t lock = config[engine::cfgbyte::Lock];
    if (kind != ConfigKind::Mcs51Lock) {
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

// AVR radios replace only the two lock bits, while MCS-51 radios overwrite the whole byte. An
// identifier outside the range for this kind returns "", which lets applyControl try the next
// handler.
std::optional<std::string> applyLockRadio(const catalog::ChipRecord& chip, ConfigKind kind, std::span<uint8_t> config,
                                          int controlId) {
    uint8_t& lock = config[engine::cfgbyte::Lock];
    if (kind != ConfigKind::Mcs51Lock && controlId >= id::AvrLockRadios &&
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
// Byte offsets into the configuration buffer. Target and Address hold 32-bit little-endian values,
// UserValue and Index hold single bytes, and Bytes starts the calibration bytes read from the
// device. A nonzero byte at BySource selects the user value.
constexpr size_t UserValue = 96, Target = 100, Address = 104, Bytes = 108, BySource = 237, Index = 238;
constexpr size_t Shown = 4;       // calibration bytes a part of the family carries at most
constexpr uint32_t Count = 64;    // calibration bytes the configuration area keeps
}  // namespace cal

// Target 0, 1 or 2 checks Disable, Flash or EEPROM, and the EEPROM choice is disabled when the
// chip has no data memory. While the target is 0, the address, the two source radios and both
// value edits are disabled. Only the edit of the chosen source is enabled. The source radios use
// set 1, so they do not clear the target radios in set 0.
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
    // Shows the first four calibration bytes, e.g. " 9A 9B 9C 9D".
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
            // A radio being cleared returns "", so only the chosen radio writes.
            if (!checked) return std::string();
            // The three target identifiers are consecutive, so the offset from CalDisable gives
            // the stored target 0, 1 or 2.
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
            // The index must be below 64, the number of calibration bytes kept; "40" (64) is
            // refused as "must less than 0x0040".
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

// The identifier of box k (counted from the top bit) of field `fi`, and of a field's edit.
int boxId(size_t fi, const engine::ConfigField& f, unsigned k) {
    // Converts k, counted from the top, into a bit number: for a 1-byte field, k 0 is bit 7. A
    // family idBase numbers its boxes by bit or by k depending on idFromBit0; otherwise the shared
    // FuseBits stride is used.
    const unsigned bit = f.width * 8u - 1 - k;
    if (f.idBase) return f.idBase + int(f.idFromBit0 ? bit : k);
    return id::FuseBits + int(fi) * kFieldStride + int(k);
}
int editId(size_t fi, const engine::ConfigField& f) { return f.idBase ? f.idBase : id::FuseBits + int(fi) * kFieldStride; }

// Whether a bit gets a box: it has a name, or the part has it.
bool shown(const engine::ConfigField& f, unsigned bit) { return !f.bitName(bit).empty() || ((f.mask >> bit) & 1); }

// The field and box (from the top bit; -1 for an edit) a control stands for.
std::optional<std::pair<size_t, int>> locate(const engine::ConfigFamily& fam, int controlId) {
    // Walks fields and bits in the same order and numbering as tablePage. Only shown bits can
    // match, so the identifier of a hidden bit finds nothing, and the first match wins.
    for (size_t fi = 0; fi < fam.fields.size(); ++fi) {
        const auto& f = fam.fields[fi];
        if (!f.bits) {
            if (editId(fi, f) == controlId) return std::pair{fi, -1};
            continue;
        }
        for (unsigned k = 0; k < f.width * 8u; ++k)
            if (shown(f, f.width * 8u - 1 - k) && boxId(fi, f, k) == controlId) return std::pair{fi, int(k)};
    }
    return std::nullopt;
}

// A protect register takes its limit from the engine; any other field takes maxValue if it is
// nonzero, else its mask.
uint32_t editLimit(const catalog::ChipRecord& chip, ConfigKind kind, const engine::ConfigField& f) {
    if (kind == ConfigKind::ProtectRegister) return engine::protectRegisterLimit(chip);
    return f.maxValue ? f.maxValue : f.mask;
}

bool hasLockRadios(const catalog::ChipRecord& chip, ConfigKind kind) {
    return ((kind == ConfigKind::AvrFuses || kind == ConfigKind::FuseAndLock) && chip.has(catalog::opt::LockBits)) ||
           kind == ConfigKind::Mcs51Lock;
}

// Each radio choice gets its own group of up to four columns, with the choice index as its radio
// set. List choices are collected into one "Options" group, which is added after the radio groups
// only if it has at least one control.
void addChoices(const engine::ConfigFamily& fam, std::span<const uint8_t> config, int lang, ConfigPage& page) {
    PageGroup lists;
    lists.title = say(lang, "选项", "Options");
    lists.columns = 1;
    for (size_t ci = 0; ci < fam.choices.size(); ++ci) {
        const auto& c = fam.choices[ci];
        const int chosen = c.selected(config[c.offset]);
        if (c.list) {
            PageControl l;
            l.id = c.idBase;
            l.kind = PageControl::Kind::List;
            l.caption = c.caption.pick(lang);
            for (const auto& o : c.options) l.items.push_back(o.name);
            l.selected = chosen;
            lists.controls.push_back(l);
            continue;
        }
        PageGroup g;
        g.title = c.caption.pick(lang);
        g.columns = int(std::min<size_t>(c.options.size(), 4));
        for (size_t k = 0; k < c.options.size(); ++k)
            g.controls.push_back(radio(c.idBase + int(k), c.options[k].name, chosen == int(k), int(ci)));
        page.groups.push_back(g);
    }
    if (!lists.controls.empty()) page.groups.push_back(lists);
}

// A list reports the index of the chosen entry as text, parsed as up to two hex digits, so "A"
// picks entry 10. An index past the options returns "". The write replaces only the mask bits:
// mask 0x30 and option value 0x20 on byte 0xFF give 0x20 | 0xCF = 0xEF.
std::optional<std::string> applyChoices(const engine::ConfigFamily& fam, std::span<uint8_t> config, int controlId,
                                        bool checked, const std::string& text) {
    for (const auto& c : fam.choices) {
        std::optional<size_t> pick;
        if (c.list && controlId == c.idBase) {
            auto v = hexValue(text, 2);
            if (!v || *v >= c.options.size()) return std::string();
            pick = *v;
        } else if (!c.list && controlId >= c.idBase && controlId < c.idBase + int(c.options.size())) {
            if (!checked) return std::string();  // the radio being cleared says nothing
            pick = size_t(controlId - c.idBase);
        }
        if (!pick) continue;
        uint8_t& b = config[c.offset];
        b = uint8_t((c.options[*pick].value & c.mask) | (b & ~c.mask));
        return std::nullopt;
    }
    return std::string();
}

// The group title of a field where the family names it by the address the
// part keeps it at (PIC configuration words and bytes, user-ID words).
std::optional<std::string> addressTitle(ConfigKind kind,
                                        const engine::ConfigFamily& fam, const engine::ConfigField& f, int lang) {
    // Word addresses of the 14-bit parts: the configuration word at 2007h and the user ID at 2000h
    // to 2003h.
    constexpr unsigned kPic14Config = 0x2007, kPic14UserId = 0x2000;
    const bool userId = f.offset >= engine::cfgbyte::UserId && !f.bits;
    switch (kind) {
        case ConfigKind::Pic18Bytes:
        case ConfigKind::Bytes8:
            // One-byte PIC18 fields are titled by their address, e.g. offset 5 gives "0X300005".
            if (f.width == 1 && f.offset < engine::cfgbyte::UserId) return fmt::format("0X30000{:x}", f.offset);
            return std::nullopt;
        case ConfigKind::Pic14Words: {
            // The two-word families' titles have always lacked their closing parenthesis.
            const bool twoWords = fam.writeLength > 1;
            if (userId)
                return fmt::format("{}({} {:04X}h-{:04X}h{}", say(lang, "用户ID字", "USER ID WORD"), say(lang, "地址", "ADDRESS"),
                                   kPic14UserId, kPic14UserId + 3, twoWords ? "" : ")");
            // Each configuration word takes two buffer bytes; offset 2 is word 1, titled 2008h.
            const unsigned word = f.offset / 2;
            if (!twoWords) return say(lang, "配置字\n(地址 2007h)", "CONFIGURATION WORD\n(ADDRESS 2007h)");
            return fmt::format("{}\n({} {:04X}h", say(lang, "配置字", "CONFIGURATION WORD"), say(lang, "地址", "ADDRESS"),
                               kPic14Config + word);
        }
        case ConfigKind::Pic12Words:
            if (userId) return say(lang, "用户ID字", "USER ID WORD");
            return say(lang, "配置\n 字", "CONFIGURATION\n WORD");
        default: return std::nullopt;
    }
}

// The label of user-ID word k of a 12-bit part: the word's address after the program memory.
std::optional<std::string> userIdLabel(const catalog::ChipRecord& chip, ConfigKind kind, const engine::ConfigField& f) {
    // k counts user-ID words from cfgbyte::UserId, and the address follows the program memory in
    // words. E.g. codeSize 0x400 bytes puts word 1 at 0x201, labelled "USER ID1(0x201):".
    if (kind != ConfigKind::Pic12Words || f.bits || f.offset < engine::cfgbyte::UserId) return std::nullopt;
    const unsigned k = (f.offset - engine::cfgbyte::UserId) / 2;
    return fmt::format("USER ID{:X}(0x{:03X}):", k, chip.codeSize / 2 + k);
}

ConfigPage tablePage(const catalog::ChipRecord& chip, ConfigKind kind, const engine::ConfigFamily& fam,
                     std::span<const uint8_t> config, int lang) {
    ConfigPage page;
    bool zeroTicks = false;
    // When the family sets fieldsShown to false, no field groups are built, only choices and
    // calibration.
    for (size_t fi = 0; fam.fieldsShown && fi < fam.fields.size(); ++fi) {
        const auto& f = fam.fields[fi];
        const unsigned bits = f.width * 8u;
        const uint16_t value = engine::fieldValue(f, config);
        PageGroup g;
        g.title = f.caption.pick(lang);
        if (f.width == 2 && f.offset >= engine::cfgbyte::UserId && !f.bits) {
            g.title += fmt::format(" {}", (f.offset - engine::cfgbyte::UserId) / 2);
        }
        // The whole field is shown as width × 2 digits, e.g. "0xD9" for one byte.
        g.value = fmt::format("0x{:0{}X}", value, f.width * 2);
        const auto titled = addressTitle(kind, fam, f, lang);
        const std::string label = userIdLabel(chip, kind, f).value_or(f.label ? f.label : g.title);
        // An edit field whose previous field is also an edit with the same English caption joins
        // the previous group. That group's title and columns are reset, and its single value is
        // cleared because it now holds several words.
        if (!f.bits && !page.groups.empty() && fi > 0 && !fam.fields[fi - 1].bits &&
            fam.fields[fi - 1].caption.en == f.caption.en) {
            // The words of one kind (user ID) share a group.
            PageGroup& last = page.groups.back();
            last.columns = 4;
            last.value.clear();
            last.title = titled.value_or(f.caption.pick(lang));
            last.controls.push_back(edit(editId(fi, f), label, value, f.width * 2));
            continue;
        }
        if (titled) g.title = *titled;
        if (!f.bits) {
            // A value without bit names (user ID, a page count, an address): one edit.
            g.columns = 1;
            g.controls.push_back(edit(editId(fi, f), label, value, f.width * 2));
            page.groups.push_back(g);
            continue;
        }
        // The note below the page says '0' as soon as any shown bit field ticks its bits as zero.
        zeroTicks = zeroTicks || f.tickedIsZero;
        for (unsigned k = 0; k < bits; ++k) {
            const unsigned bit = bits - 1 - k;
            if (!shown(f, bit)) continue;
            const std::string name = f.bitName(bit);
            PageControl b;
            b.id = boxId(fi, f, k);
            b.caption = name.empty() ? fmt::format("B{}", bit) : name;
            const bool one = (value >> bit) & 1;
            // On a tickedIsZero field a programmed (0) bit shows ticked.
            b.checked = f.tickedIsZero ? !one : one;
            b.enabled = (f.editableMask() >> bit) & 1;
            b.cell = int(k);  // bits line up under each other, most significant first
            g.controls.push_back(b);
        }
        // Lock radios go into the lock byte's own group, after its bit boxes.
        if (f.offset == engine::cfgbyte::Lock && hasLockRadios(chip, kind)) addLockRadios(chip, kind, config, g);
        page.groups.push_back(g);
    }
    addChoices(fam, config, lang, page);
    if (kind == ConfigKind::AvrFuses) page.groups.push_back(calibrationGroup(chip, config, lang));
    page.note = zeroTicks ? say(lang, "注意: 勾选的位编程为 '0'", "Note: Bits CHECKED is Programmed as ' 0 '")
                          : say(lang, "注意: 勾选的位编程为 '1'", "Note: Bits CHECKED is Programmed as ' 1 '");
    return page;
}

// --- Pages built from the part rather than a family table ------------------------------------------

constexpr int kPic32Edits = 11024;

// The editable words use consecutive identifiers from kPic32Edits, each a 32-bit little-endian
// value at 4 × i. The two read-only groups take the identifiers that follow, which lets applyPic32
// refuse them by range.
ConfigPage pic32Page(std::span<const uint8_t> config, int lang) {
    namespace p32 = engine::pic32;
    ConfigPage page;
    PageGroup words;
    words.title = say(lang, "PIC32MZ 系列配置字", "CONFIGURATION WORD FOR PIC32MZ FAMILY DEVICES");
    words.columns = 2;
    for (size_t i = 0; i < p32::Words; ++i)
        words.controls.push_back(edit(kPic32Edits + int(i), std::string(p32::Names[i]) + ":", le::get32(config, 4 * i), 8));
    page.groups.push_back(words);
    auto readOnly = [&](const char* zh, const char* en, size_t offset, size_t count, const char* name, int firstId) {
        PageGroup g;
        g.title = say(lang, zh, en);
        g.columns = 2;
        for (size_t i = 0; i < count; ++i) {
            auto e = edit(firstId + int(i), fmt::format("{}{}:", name, i), le::get32(config, offset + 4 * i), 8, false);
            e.kind = PageControl::Kind::ReadOnly;
            g.controls.push_back(e);
        }
        page.groups.push_back(g);
    };
    readOnly("器件 ADC 校准字 (只读)", "DEVICE ADC CALIBRATION WORD (Read Only)", p32::AdcOffset, p32::AdcWords, "DEVADC",
             kPic32Edits + int(p32::Words));
    readOnly("唯一序列号 (只读)", "UNIQUE SERIAL NUMBER (Read Only)", p32::SerialOffset, p32::SerialWords, "DEVSN",
             kPic32Edits + int(p32::Words + p32::AdcWords));
    return page;
}

// The word index is the identifier's offset from kPic32Edits, and the word is stored little-endian
// at 4 × index.
std::optional<std::string> applyPic32(std::span<uint8_t> config, int controlId, const std::string& text, int lang) {
    const int i = controlId - kPic32Edits;
    if (i < 0 || i >= int(engine::pic32::Words)) return std::string();  // the read-only words too
    auto v = hexValue(text, 8);
    if (!v) return say(lang, "配置字是最多 8 位的十六进制数", "A configuration word is up to 8 hexadecimal digits");
    le::put32(config, 4 * size_t(i), *v);
    return std::nullopt;
}

}  // namespace

// Protection pages never read the configuration buffer. Other kinds need at least kConfigBytes
// bytes and otherwise get an empty page, as does a kind without a family table.
ConfigPage buildPage(const catalog::ChipRecord& chip, std::span<const uint8_t> config,
                     const engine::ProtectionState& protection, int language) {
    const auto t = catalog::traitsOf(chip);
    if (t.configRoutine == catalog::ConfigRoutine::Protection) return protectionPage(chip, protection, language);
    if (config.size() < engine::kConfigBytes) return {};
    if (t.configKind == ConfigKind::Pic32Words) return pic32Page(config, language);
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
    if (t.configKind == ConfigKind::Pic32Words) return applyPic32(config, controlId, text, language);
    // Calibration runs first and lock radios second; each passes on only when it returns "". Lock
    // radios are tried only for a checked control.
    if (t.configKind == ConfigKind::AvrFuses)
        if (auto r = applyCalibration(config, controlId, checked, text, language); !r || !r->empty()) return r;
    // A radio reports only the one chosen; the others it clears say nothing.
    if (checked && hasLockRadios(chip, t.configKind))
        if (auto r = applyLockRadio(chip, t.configKind, config, controlId); !r || !r->empty()) return r;
    const auto* fam = engine::configFamily(t.configKind, t.configRow);
    if (!fam) return std::string();
    if (auto r = applyChoices(*fam, config, controlId, checked, text); !r || !r->empty()) return r;
    const auto at = locate(*fam, controlId);
    if (!at) return std::string();
    const auto& f = fam->fields[at->first];
    // An edit value must fit width × 2 digits and must not exceed the limit. Without maxValue it
    // also must not set bits outside the mask. E.g. mask 0x3F and text "40" are refused as "must
    // less than 0x0040" unless the field has its own refusal text.
    if (at->second < 0) {
        const uint32_t limit = editLimit(chip, t.configKind, f);
        auto v = hexValue(text, f.width * 2u);
        if (!v || *v > limit || (!f.maxValue && (*v & ~uint32_t(f.mask))))
            return f.tooLarge.en ? std::string(f.tooLarge.pick(language)) : tooBig(limit + 1, language);
        engine::setFieldValue(f, config, uint16_t(*v));
        return std::nullopt;
    }
    // A bit outside the editable mask returns "". On a tickedIsZero field ticking clears the bit,
    // and the field is written back through setFieldValue with only that bit changed.
    const unsigned bit = f.width * 8u - 1 - unsigned(at->second);
    if (!((f.editableMask() >> bit) & 1)) return std::string();
    const bool one = f.tickedIsZero ? !checked : checked;
    const uint16_t cur = engine::fieldValue(f, config);
    engine::setFieldValue(f, config, one ? uint16_t(cur | (1u << bit)) : uint16_t(cur & ~(1u << bit)));
    return std::nullopt;
}

}  // namespace brenvo::config_editors
