/*
 * Parses write-protect group lists, reads the protection type of each group, sets temporary or
 * permanent protection, clears temporary protection and formats a listing of chosen groups. A
 * group number becomes a device address by multiplying it by the session's write-protect group
 * size, then dividing by 512 on sector-addressed devices. Each command sequence selects its area
 * through the session and returns to the User area afterwards, on most error paths too. An error
 * bit in an R1 or CMD13 status word becomes a failure carrying the decoded status text.
 */
#include "emmc/protection.h"

#include <cctype>

#include <fmt/format.h>

#include "emmc/status_text.h"

namespace brenvo::emmc {

using link::Colour;

namespace {
namespace t {
constexpr Msg EndGroup{"! - 保护设置错误 : 结束组不能小于起始组!",
                       "! - Protection set Error : End-Group can't less than start-Group!"};
constexpr Msg BadList{"! - 保护设置错误 : 无法识别的组号 \"%s\"", "! - Protection set Error : not a group number \"%s\""};
constexpr Msg SetTemporary{"设置临时写保护", "Set Temporary Write Protection"};
constexpr Msg SetPermanent{"设置永久写保护", "Set Permanent Write Protection"};
constexpr Msg NotSet{"未设置---跳过", "not set---Skipped"};
constexpr Msg FeatureOff{"组写保护功能被禁用。---跳过", "Group Write Protect features is disable.---Skipped"};
constexpr Msg Unprotect{"解除临时写保护组 / 检查的组总数 : ", "Unprotect Temporary Write Protection Groups / Checked Total Groups : "};
constexpr Msg ScanError{"读取 WPG 保护错误 ?", "Read WGP Protection error ?"};
constexpr Msg OutOfArea{"%s: 组 %d 超出分区（共 %d 组）", "%s: group %d lies outside the area (%d groups)"};
constexpr Msg PermanentAsk{"永久写保护无法撤销：以下组将永远只读，不能再编辑或擦除:\n%s\n是否设置永久写保护?",
                           "Permanent write protection cannot be undone: these groups become read-only for good and "
                           "can never be edited or erased again:\n%s\nSet permanent protection?"};
constexpr Msg NotConfirmed{"一次性设置未确认，未发送任何命令", "The one-time setting was not confirmed; nothing was sent"};
constexpr Msg ListTitle{"*  当前设置的写保护组地址列表 :", "*  Write Protect Groups Address List of Couurent Sets :"};
constexpr Msg GroupSize{"%s写保护组大小 : %d KB", "%sWrite Group SIZE : %d KB"};
constexpr Msg Heading{"%s分区          WPG-索引      起始地址           结束地址          写保护类型",
                      "%sPartition     WPG-Index     Start-Address      End-Address       Write-Protection-Type"};
constexpr Msg Temporary{"临时", "Temporary"};
constexpr Msg Permanent{"永久", "Permanent"};
constexpr Msg NoTemporary{"%s未指定临时写保护组", "%sNo Temporary write protection groups assigned"};
constexpr Msg NoPermanent{"%s未指定永久写保护组", "%sNo Permanent write protection groups assigned"};
constexpr Msg EndOfList{"%s列表结束", "%sEnd of List"};
}  // namespace t

constexpr const char* kIndent = "    ";
// A status word with any of its upper sixteen bits or bit 7 set counts as an error reply.
constexpr uint32_t kErrorBits = 0xFFFF0000u | (1u << 7);

Status fail(Session& s, const std::string& text) {
    s.sink().red(text);
    return Status::failure(text);
}

// Fills only the first slot, so a text with two %d slots is filled by two calls in order.
std::string fillS(std::string s, const std::string& v) {
    const auto at = s.find("%s");
    return at == std::string::npos ? s : s.replace(at, 2, v);
}
std::string fillD(std::string s, uint64_t v) {
    const auto at = s.find("%d");
    return at == std::string::npos ? s : s.replace(at, 2, std::to_string(v));
}

std::string trim(std::string_view v) {
    size_t a = 0, b = v.size();
    while (a < b && std::isspace(static_cast<unsigned char>(v[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(v[b - 1]))) --b;
    return std::string(v.substr(a, b - a));
}

// Only plain decimal digits, at most nine, so the value stays below 10^9 and fits 32 bits; an
// empty item, a sign or inner spaces fail.
bool number(const std::string& s, uint32_t& out) {
    if (s.empty() || s.size() > 9) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
    }
    out = v;
    return true;
}

// Sector-addressed devices take 512-byte units: the start of group 3 with 8 MiB groups, byte
// 25165824, goes out as 49152.
uint32_t address(const Session& s, uint64_t bytes) {
    return uint32_t(s.derived().sectorAddressed ? bytes / 512 : bytes);
}

// Bits 32 to 39 are shown apart from the low 32 bits: 0x123456789 prints as 01_23456789.
std::string addr5(uint64_t a) { return fmt::format("{:02X}_{:08X}", (a >> 32) & 0xFF, a & 0xFFFFFFFF); }

}  // namespace

// Items are split at commas and are either one group or a first-last range, with spaces allowed
// around parts: "3, 5-7" gives {3,3} and {5,7}. The list is built apart and moved into out only on
// success, so a failing list leaves out as it was.
Status parseGroupList(std::string_view text, std::vector<GroupRange>& out, int lang) {
    std::vector<GroupRange> v;
    size_t from = 0;
    // With no comma left, comma is the text's end and from steps one past it, ending the loop
    // after the last item.
    while (from <= text.size()) {
        const size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = trim(text.substr(from, comma - from));
        from = comma + 1;
        if (item.empty()) {
            if (comma == text.size()) break;
            continue;  // "1,,2" and a trailing comma are harmless
        }
        const size_t dash = item.find('-');
        GroupRange r;
        // "1-2-3" fails because "2-3" is not a number, and so does a leading dash.
        const bool ok = dash == std::string::npos
                            ? number(item, r.first) && (r.last = r.first, true)
                            : number(trim(std::string_view(item).substr(0, dash)), r.first) &&
                                  number(trim(std::string_view(item).substr(dash + 1)), r.last);
        if (!ok) return Status::failure(fillS(t::BadList.pick(lang), item));
        if (r.last < r.first) return Status::failure(t::EndGroup.pick(lang));
        v.push_back(r);
    }
    out = std::move(v);
    return Status::ok();
}

Status readGroupProtection(Session& s, Area area, std::vector<uint8_t>& types) {
    const uint64_t group = s.groups().writeProtect;
    const uint64_t size = s.areaSize(area);
    // One entry per whole group, so a partial group at the area's end is left out; a zero group
    // size gives no entries and sends no commands.
    types.assign(group ? size / group : 0, 0);
    if (types.empty()) return Status::ok();
    if (Status st = s.select(area); !st) return st;
    // Each CMD31 reports 32 consecutive groups, so 512 groups take 16 calls, at groups 0, 32, 64
    // and so on.
    for (uint64_t first = 0; first < types.size(); first += 32) {
        std::array<uint8_t, 16> r{};
        wire::Answer a;
        Status st = s.exchange(wire::cardCommand(31, address(s, first * group)), r, a);
        if (st && (a.error || (a.word & kErrorBits)))
            st = Status::failure(statusText(a.cls ? a.cls : 1, a.word, 0, s.sink().language()));
        if (!st) {
            (void)s.backToUser();
            return fail(s, s.sink().t(t::ScanError) + " " + st.text());
        }
        // Reply bytes 8 to 15 are taken least significant first, and group first+k reads bits 2k
        // and 2k+1: with first = 32, group 33 takes bits 2 and 3.
        const uint64_t bitsOf = uint64_t(r[8]) | uint64_t(r[9]) << 8 | uint64_t(r[10]) << 16 | uint64_t(r[11]) << 24 |
                                uint64_t(r[12]) << 32 | uint64_t(r[13]) << 40 | uint64_t(r[14]) << 48 |
                                uint64_t(r[15]) << 56;
        for (uint64_t k = 0; k < 32 && first + k < types.size(); ++k) types[first + k] = uint8_t(bitsOf >> (2 * k) & 3);
    }
    // The result of returning to the User area becomes the result of the whole scan.
    return s.backToUser();
}

Status setGroupProtection(Session& s, Area area, bool permanent, const std::vector<GroupRange>& groups) {
    RunSink& k = s.sink();
    const std::string label = fmt::format(" {} {} ...", areaName(area), k.t(permanent ? t::SetPermanent : t::SetTemporary));
    // An empty list counts as success; so does a device whose CSD is absent or has group write
    // protection off.
    if (groups.empty()) {
        k.log(fmt::format("{}{}", label, k.t(t::NotSet)));
        return Status::ok();
    }
    if (!s.registers().csd || !decodeCsd(*s.registers().csd).wpGrpEnable) {
        k.log(label + k.t(t::FeatureOff), Colour::Magenta);
        return Status::ok();
    }
    const uint64_t group = s.groups().writeProtect;
    const uint64_t count = group ? s.areaSize(area) / group : 0;
    std::string listed;
    for (const auto& r : groups) {
        // Every range is checked before any command goes out: with 512 groups in the area, a range
        // ending at 512 fails while 511 passes.
        if (r.last >= count) {
            std::string m = fillS(k.t(t::OutOfArea), areaName(area));
            return fail(s, fillD(fillD(m, r.last), count));
        }
        listed += fmt::format("{} {}-{}\n", areaName(area), r.first, r.last);
    }
    if (permanent && !k.ask(fillS(k.t(t::PermanentAsk), listed))) return fail(s, k.t(t::NotConfirmed));
    k.log(label);
    if (Status st = s.select(area); !st) return st;
    // The low four bits of the UserWp byte are cleared before any CMD28.
    Status st = s.switchByte(wire::switchClearBits(ext::UserWp, 0x0F));
    // US_PERM_WP_EN (bit 2) makes CMD28 permanent; bit 6 would only disable the CSD's permanent protection.
    if (st && permanent) st = s.switchByte(wire::switchSetBits(ext::UserWp, 0x04));
    // The loop tests st, so the first failing group stops all the rest; each CMD28 reply and the
    // CMD13 status after it are checked for error bits.
    for (const auto& r : groups)
        for (uint64_t g = r.first; st && g <= r.last; ++g) {
            uint32_t r1 = 0;
            st = s.cardCommand(28, address(s, g * group), r1);
            if (st && (r1 & kErrorBits)) st = Status::failure(statusText(1, r1, 0, k.language()));
            if (st) {
                uint32_t after = 0;
                st = s.cardStatus(after);
                if (st && (after & kErrorBits)) st = Status::failure(statusText(1, after, 0, k.language()));
            }
        }
    // Bit 2 is cleared again even after a failure. keepFirst keeps the earliest error, so the
    // error that stopped the run is the one reported.
    if (permanent) st.keepFirst(s.switchByte(wire::switchClearBits(ext::UserWp, 0x04)));
    st.keepFirst(s.backToUser());
    if (!st) return fail(s, st.text());
    return Status::ok();
}

Status clearTemporaryGroups(Session& s, Area area) {
    RunSink& k = s.sink();
    std::vector<uint8_t> types;
    if (Status st = readGroupProtection(s, area, types); !st) return st;
    const uint64_t group = s.groups().writeProtect;
    size_t cleared = 0;
    // The area is selected again only when the scan found a group of type 1, the only type cleared
    // here with CMD29.
    if (std::any_of(types.begin(), types.end(), [](uint8_t v) { return v == 1; })) {
        if (Status st = s.select(area); !st) return st;
        for (size_t g = 0; g < types.size(); ++g) {
            if (types[g] != 1) continue;
            uint32_t r1 = 0;
            Status st = s.cardCommand(29, address(s, g * group), r1);
            if (st && (r1 & kErrorBits)) st = Status::failure(statusText(1, r1, 0, k.language()));
            if (!st) {
                (void)s.backToUser();
                return fail(s, st.text());
            }
            ++cleared;
        }
        if (Status st = s.backToUser(); !st) return st;
    }
    k.log(fmt::format(" {} {}{} / {}", areaName(area), k.t(t::Unprotect), cleared, types.size()));
    return Status::ok();
}

std::vector<std::string> writeProtectAddressList(const std::array<std::string, kWpAreas>& temporary,
                                                 const std::array<std::string, kWpAreas>& permanent,
                                                 uint64_t groupBytes, int lang, bool& ok) {
    // A list that fails to parse sets ok to false and puts its error line in the listing, and the
    // other areas are still listed.
    ok = true;
    std::vector<std::string> lines;
    lines.push_back(t::ListTitle.pick(lang));
    // The group size is shown in KB: 8388608 bytes gives 8192.
    lines.push_back(fillD(fillS(t::GroupSize.pick(lang), kIndent), groupBytes >> 10));
    lines.push_back(fillS(t::Heading.pick(lang), kIndent));
    auto kind = [&](const std::array<std::string, kWpAreas>& lists, const Msg& type, const Msg& none) {
        bool any = false;
        for (size_t i = 0; i < kWpAreas; ++i) {
            std::vector<GroupRange> ranges;
            if (Status st = parseGroupList(lists[i], ranges, lang); !st) {
                lines.push_back(st.text());
                ok = false;
                continue;
            }
            for (const auto& r : ranges) {
                any = true;
                // A range covers whole groups: with 8 MiB groups, 2-3 runs from 0x1000000 to 4 × 8
                // MiB − 1 = 0x1FFFFFF, shown as 00_01000000 and 00_01FFFFFF.
                const uint64_t start = uint64_t(r.first) * groupBytes, end = (uint64_t(r.last) + 1) * groupBytes - 1;
                lines.push_back(fmt::format("{}{}          {:04}-{:04}     {}        {}       {}", kIndent,
                                            areaName(kWpAreaOrder[i]), r.first, r.last, addr5(start), addr5(end),
                                            type.pick(lang)));
            }
        }
        // The "none" line appears once per kind, and only when no area had a range of that kind.
        if (!any) lines.push_back(fillS(none.pick(lang), kIndent));
    };
    kind(temporary, t::Temporary, t::NoTemporary);
    kind(permanent, t::Permanent, t::NoPermanent);
    lines.push_back(fillS(t::EndOfList.pick(lang), kIndent));
    return lines;
}

}  // namespace brenvo::emmc
