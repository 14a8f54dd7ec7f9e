/*
 * Carries out the eMMC configuration steps on a Session: one-time partitioning, the native sector
 * switch, single EXT_CSD byte fields, and CSD programming or clearing the temporary write protect.
 * partitionPlanOf and singleFieldsOf read a source device's EXT_CSD into a plan, and the step
 * functions compare that plan with the target's registers in s.registers(). They write only what
 * differs, after asking the user through the run sink whenever a one-time bit would be set. Every
 * failure is logged in red and returned as a failed Status, and every EXT_CSD write goes through
 * writeExtCsdByte so the session learns of PARTITION_CONFIG changes.
 */
#include "emmc/config_steps.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/le.h"
#include "emmc/status_text.h"

namespace brenvo::emmc {

using link::Colour;

namespace {
namespace t {
constexpr Msg MustComplete{"PARTITION_SETTING_COMPLETED[155] 必须设置为 1 !", "PARTITION_SETTING_COMPLETED[155] must be set to 1 !"};
constexpr Msg AlreadyCreated{"分区已创建，无需重新分区....跳过!",
                             "The partition has been created, no re-partitioning is required....Skipped!"};
constexpr Msg AlreadyConfigured{"分区已经配置，不能重建新的分区!",
                                "The partition has already been configed, no new partition can be rebuilt!"};
constexpr Msg NoPartitioning{"该 EMMC 器件不支持分区功能 !", "the emmc Device can not supports partitioning features !"};
constexpr Msg PartitionsOk{"EMMC 配置分区成功 !", "Emmc Config Partitons  Successful !"};
constexpr Msg PartitionsFailed{"EMMC 配置分区失败!", "Emmc Config Partitons  Failed!"};
constexpr Msg NotMultiple{"%s 大小 %d KB 不是器件分区单位（%d KB）的整数倍",
                          "%s size %d KB is not a multiple of the device's partition unit (%d KB)"};
constexpr Msg TooLarge{"分区大小超出器件容量", "The partition sizes do not fit the device"};
constexpr Msg PartitionAsk{"分区设置是一次性的：写入 PARTITION_SETTING_COMPLETED[155] 后，分区布局永远无法更改或撤销。\n%s\n是否创建分区?",
                           "Partitioning is one-time: once PARTITION_SETTING_COMPLETED[155] is written the layout can "
                           "never be changed or undone.\n%s\nCreate the partitions?"};
constexpr Msg NotConfirmed{"一次性设置未确认，未发送任何命令", "The one-time setting was not confirmed; nothing was sent"};
constexpr Msg Native512{"原生扇区大小为 512B，不支持 4KB 大小!", "Native sector size is 512B, not Support 4KB size!"};
constexpr Msg NativeAlready{"器件已使用 4KB 原生扇区，无需重新设置....跳过!!",
                            "Device is using 4KB native sector size, no re-size is required....Skipped!!"};
constexpr Msg NativeOk{"EMMC 写原生扇区成功 !", "Emmc Write Native_Sector Successful !"};
constexpr Msg NativeFailed{"EmmcWriteNativeSector 失败!", "EmmcWriteNativeSector failed!"};
constexpr Msg EcsdFailed{"ECSD 编程失败!", "Programming ECSD Failed!"};
constexpr Msg Programming{"编程 ", "Programming "};
constexpr Msg SucceededTime{"成功。时间 : ", "Succeeded. Time : "};
constexpr Msg OneTimeFieldsAsk{"以下 EXT_CSD 设置是一次性的，写入后无法撤销:\n%s\n是否写入?",
                               "These EXT_CSD settings are one-time and cannot be undone once written:\n%s\nWrite them?"};
constexpr Msg CsdWrite1{"器件写错误 : CMD16-1", "Device write error : CMD16-1"};
constexpr Msg CsdWrite2{"器件写错误 : CMD16-2", "Device write error : CMD16-2"};
constexpr Msg Write2{"器件写错误 : 2", "Device write error : 2"};
constexpr Msg Read3{"器件读错误 : 3", "Device Read error : 3"};
constexpr Msg Write4{"器件写错误 : 4", "Device write error : 4"};
constexpr Msg OtpWarning{"警告: 设置 CSD（OTP 位）一次性编程!", "WARNING: Set CSD(OTP bit) One Time Programming!"};
constexpr Msg NoCsd{"没有器件的 CSD", "The device's CSD was not read"};
constexpr Msg CsdNotTaken{"器件没有接受 CSD 设置（回读 %.2X，应为 %.2X）",
                          "The device did not take the CSD setting (read back %.2X, wanted %.2X)"};
constexpr Msg CsdAsk{"以下 CSD 位是一次性的（OTP），写为 1 后无法撤销:\n%s\n是否写入?",
                     "These CSD bits are one-time (OTP) and cannot be undone once set to 1:\n%s\nWrite them?"};
constexpr Msg TmpCleared{"芯片临时写保护位(TMP_WRITE_PROTECT)已清除!",
                         "Chip Temporary write Protect bit(TMP_WRITE_PROTECT) was cleared!"};
constexpr Msg CsdSame{"CSD 设置与器件相同，无需编程", "The CSD settings already match the device; nothing to program"};
}  // namespace t

// Logs the text in red and returns a failure that carries the same text.
Status fail(Session& s, const std::string& text) {
    s.sink().red(text);
    return Status::failure(text);
}

// Replaces only the first %s; a string without one is returned unchanged.
std::string fillS(std::string s, const std::string& v) {
    const auto at = s.find("%s");
    return at == std::string::npos ? s : s.replace(at, 2, v);
}

// Little-endian 24-bit value at at..at+2: bytes 0x10, 0x00, 0x00 give 16.
uint32_t mult24(const ExtCsd& e, size_t at) { return uint32_t(e[at]) | uint32_t(e[at + 1]) << 8 | uint32_t(e[at + 2]) << 16; }

// The partition registers as raw device units. The defaulted equality compares every field, which
// lets configurePartitions see whether a completed device already holds exactly the wanted layout.
struct RawPartitions {
    std::array<uint32_t, 4> gp{};
    uint32_t enhStart = 0, enhMult = 0;
    uint8_t attributes = 0, wrRelSet = 0;
    uint16_t extAttributes = 0;
    bool operator==(const RawPartitions&) const = default;
};

RawPartitions rawOf(const ExtCsd& e) {
    RawPartitions r;
    for (size_t n = 0; n < 4; ++n) r.gp[n] = mult24(e, ext::GpSizeMult + 3 * n);
    // Enhanced start address, read as four little-endian bytes from 136 to 139.
    r.enhStart = uint32_t(e[136]) | uint32_t(e[137]) << 8 | uint32_t(e[138]) << 16 | uint32_t(e[139]) << 24;
    r.enhMult = mult24(e, ext::EnhSizeMult);
    r.attributes = e[ext::PartitionsAttribute];
    r.extAttributes = uint16_t(e[52] | e[53] << 8);
    r.wrRelSet = e[ext::WrRelSet];
    return r;
}

// One-time EXT_CSD bits: a write that sets any of them cannot be taken back.
struct OneTimeBits {
    uint16_t index;
    uint8_t mask;
    const char* name;
};
// Masks name the one-time bits of each index. A field is reported only for mask bits it sets that
// the device still has clear.
constexpr OneTimeBits kOneTime[] = {
    {ext::RstNFunction, 0x03, "RST_n_FUNCTION[162]"},
    {ext::BootWp, 0x14, "BOOT_WP[173] (B_PERM_WP_EN / B_PERM_WP_DIS)"},
    {ext::UserWp, 0xD0, "USER_WP[171] (PERM_PSWD_DIS / CD_PERM_WP_DIS / US_PERM_WP_DIS)"},
    {ext::BootConfigProt, 0x01, "BOOT_CONFIG_PROT[178] (PERM_BOOT_CONFIG_PROT)"},
};

// Truncates to whole KB: 1536 bytes gives "1".
std::string kb(uint64_t bytes) { return std::to_string(bytes >> 10); }

}  // namespace

// Bytes per size-multiplier unit: 1 × 1 × 512 × 1024 = 524288. It is zero when either group-size
// byte is zero, which configurePartitions treats as no partitioning support.
uint64_t partitionUnit(const ExtCsd& e) { return uint64_t(e[ext::HcWpGrpSize]) * e[ext::HcEraseGrpSize] * 512 * 1024; }

// Sizes are converted to bytes with the source's own unit, so configurePartitions can divide them
// by the target's unit. present counts only general-purpose and enhanced sizes, so an enhanced
// start address alone is not a plan.
PartitionPlan partitionPlanOf(const ExtCsd& src) {
    PartitionPlan p;
    const RawPartitions r = rawOf(src);
    const uint64_t unit = partitionUnit(src);
    for (size_t n = 0; n < 4; ++n) p.gpBytes[n] = r.gp[n] * unit;
    p.enhStart = r.enhStart;
    p.enhBytes = r.enhMult * unit;
    p.attributes = r.attributes;
    p.extAttributes = r.extAttributes;
    p.wrRelSet = r.wrRelSet;
    p.completed = src[ext::PartitionSettingCompleted] & 1;
    p.present = std::any_of(r.gp.begin(), r.gp.end(), [](uint32_t m) { return m != 0; }) || r.enhMult != 0;
    return p;
}

// Each field is enabled and one byte long, with only value[0] used.
std::vector<ExtCsdField> singleFieldsOf(const ExtCsd& src) {
    std::vector<ExtCsdField> v;
    auto add = [&](uint16_t index, uint8_t value) { v.push_back({true, index, 1, {value, 0, 0, 0}}); };
    // PARTITION_CONFIG without the area-access bits, which the run itself moves.
    add(ext::PartitionConfig, uint8_t(src[ext::PartitionConfig] & 0x78));
    add(ext::BootBusConditions, src[ext::BootBusConditions]);
    add(ext::RstNFunction, src[ext::RstNFunction]);
    return v;
}

// The error keeps the device's text and prefixes the index and value. The session hears of a
// PARTITION_CONFIG value only after a successful write.
Status writeExtCsdByte(Session& s, unsigned index, uint8_t value) {
    if (Status st = s.switchByte(wire::switchWriteByte(index, value)); !st)
        return Status::failure(fmt::format("EXT_CSD[{}] = 0x{:02X}: {}", index, value, st.text()));
    if (index == ext::PartitionConfig) s.notePartitionConfig(value);
    return Status::ok();
}

// outcome starts as NothingToDo, so every failure return leaves it there; Skipped and Done are set
// only on success.
Status configurePartitions(Session& s, const PartitionPlan& plan, StepOutcome& outcome) {
    RunSink& k = s.sink();
    outcome = StepOutcome::NothingToDo;
    if (!plan.present) return Status::ok();
    if (!plan.completed) return fail(s, k.t(t::MustComplete));
    const ExtCsd& dev = s.registers().ext;
    // The source's sizes in the target's units: exact, or refused.
    const uint64_t unit = partitionUnit(dev);
    if (unit == 0) return fail(s, k.t(t::NoPartitioning));
    RawPartitions want;
    // Sizes must divide exactly. For example, GPP1 of 3145728 bytes with a unit of 2097152 leaves
    // 1048576, giving "GPP1 size 3072 KB is not a multiple of the device's partition unit (2048
    // KB)". The first %d takes the size and the second the unit. A zero size gives zero units and
    // passes.
    auto units = [&](const std::string& name, uint64_t bytes, uint32_t& out) {
        if (bytes % unit) {
            std::string m = fillS(k.t(t::NotMultiple), name);
            m.replace(m.find("%d"), 2, kb(bytes));
            m.replace(m.find("%d"), 2, kb(unit));
            return fail(s, m);
        }
        out = uint32_t(bytes / unit);
        return Status::ok();
    };
    for (size_t n = 0; n < 4; ++n)
        if (Status st = units(fmt::format("GPP{}", n + 1), plan.gpBytes[n], want.gp[n]); !st) return st;
    if (Status st = units("ENH", plan.enhBytes, want.enhMult); !st) return st;
    want.enhStart = plan.enhStart;
    want.attributes = plan.attributes;
    want.extAttributes = plan.extAttributes;
    want.wrRelSet = plan.wrRelSet;

    // A device that is already completed is only accepted when every raw field matches, enhanced
    // start included; any difference is an error, since the layout cannot be rebuilt.
    if (dev[ext::PartitionSettingCompleted] & 1) {
        if (rawOf(dev) == want) {
            k.log(t::AlreadyCreated, Colour::Magenta);
            outcome = StepOutcome::Skipped;
            return Status::ok();
        }
        return fail(s, k.t(t::AlreadyConfigured));
    }
    if (!(dev[ext::PartitioningSupport] & 1)) return fail(s, k.t(t::NoPartitioning));
    uint64_t total = 0;
    for (uint64_t b : plan.gpBytes) total += b;
    // The general-purpose partitions must leave some user area: the check fails when the total
    // equals or exceeds it. The enhanced size is checked in units against the device maximum only
    // when one is wanted.
    if (total >= s.derived().user) return fail(s, k.t(t::TooLarge));
    const uint32_t maxEnh = mult24(dev, ext::MaxEnhSizeMult);
    if (want.enhMult && want.enhMult > maxEnh) return fail(s, k.t(t::TooLarge));

    std::string layout;
    for (size_t n = 0; n < 4; ++n)
        if (plan.gpBytes[n]) layout += fmt::format("GPP{}: {} KB\n", n + 1, kb(plan.gpBytes[n]));
    if (plan.enhBytes) layout += fmt::format("ENH: {} KB\n", kb(plan.enhBytes));
    if (!k.ask(fillS(k.t(t::PartitionAsk), layout))) return fail(s, k.t(t::NotConfirmed));

    auto write = [&](unsigned index, uint8_t value) { return writeExtCsdByte(s, index, value); };
    // PARTITION_SETTING_COMPLETED is written last and only if every earlier write succeeded, so a
    // failure partway never seals a partial layout. All twelve general-purpose size bytes are
    // written, zeros included, and the enhanced bytes only when an enhanced size is wanted. Writes
    // that succeeded before a failure are not undone.
    Status st = write(ext::EraseGroupDef, 1);
    if (st && dev[ext::WrRelSet] != want.wrRelSet) st = write(ext::WrRelSet, want.wrRelSet);
    for (size_t n = 0; st && n < 4; ++n)
        for (size_t b = 0; st && b < 3; ++b)
            st = write(unsigned(ext::GpSizeMult + 3 * n + b), uint8_t(want.gp[n] >> (8 * b)));
    if (want.enhMult) {
        for (size_t b = 0; st && b < 4; ++b) st = write(unsigned(ext::EnhStartAddr + b), uint8_t(want.enhStart >> (8 * b)));
        for (size_t b = 0; st && b < 3; ++b) st = write(unsigned(ext::EnhSizeMult + b), uint8_t(want.enhMult >> (8 * b)));
    }
    if (st && want.attributes != dev[ext::PartitionsAttribute]) st = write(ext::PartitionsAttribute, want.attributes);
    if (st && want.extAttributes != uint16_t(dev[52] | dev[53] << 8)) {
        st = write(52, uint8_t(want.extAttributes));
        if (st) st = write(53, uint8_t(want.extAttributes >> 8));
    }
    if (st) st = write(ext::PartitionSettingCompleted, 1);
    if (!st) {
        k.red(st.text());
        return fail(s, k.t(t::PartitionsFailed));
    }
    k.log(t::PartitionsOk, Colour::Blue);
    outcome = StepOutcome::Done;
    return Status::ok();
}

// Requires bit 0 of NATIVE_SECTOR_SIZE. A value of 1 in byte 62 is taken as already done, and
// otherwise 1 is written there. A failed write reports only the fixed message, not the device
// text.
Status setNativeSector(Session& s, bool wanted, StepOutcome& outcome) {
    RunSink& k = s.sink();
    outcome = StepOutcome::NothingToDo;
    if (!wanted) return Status::ok();
    const ExtCsd& dev = s.registers().ext;
    if (!(dev[ext::NativeSectorSize] & 1)) return fail(s, k.t(t::Native512));
    if (dev[62] == 1) {
        k.log(t::NativeAlready, Colour::Magenta);
        outcome = StepOutcome::Skipped;
        return Status::ok();
    }
    if (Status st = writeExtCsdByte(s, 62, 1); !st) return fail(s, k.t(t::NativeFailed));
    k.log(t::NativeOk, Colour::Blue);
    outcome = StepOutcome::Done;
    return Status::ok();
}

// Disabled fields and indices beyond the 512-byte register are ignored. PARTITION_CONFIG is
// compared without its low three bits and its top bit. A one-time bit is listed when the new value
// sets it while the device has it clear; for example, USER_WP 0x10 on a device holding 0x00 lists
// USER_WP. The user is asked only if something is listed. Writes stop at the first failure, and
// the success line is logged even when nothing needed writing.
Status programExtCsdFields(Session& s, const std::vector<ExtCsdField>& fields) {
    RunSink& k = s.sink();
    const ExtCsd& dev = s.registers().ext;
    // Fields the device already holds are left alone; one-time bits are named first.
    std::vector<const ExtCsdField*> todo;
    std::string oneTime;
    for (const auto& f : fields) {
        if (!f.enabled || f.index >= 512) continue;
        const uint8_t now = f.index == ext::PartitionConfig ? uint8_t(dev[f.index] & 0x78) : dev[f.index];
        if (now == f.value[0]) continue;
        todo.push_back(&f);
        for (const auto& o : kOneTime)
            if (o.index == f.index && (f.value[0] & o.mask & ~dev[f.index])) oneTime += std::string(o.name) + "\n";
    }
    if (!oneTime.empty() && !k.ask(fillS(k.t(t::OneTimeFieldsAsk), oneTime))) return fail(s, k.t(t::NotConfirmed));
    for (const ExtCsdField* f : todo) {
        uint8_t value = f->value[0];
        // The device's own low three bits of PARTITION_CONFIG are kept in the written value.
        if (f->index == ext::PartitionConfig) value = uint8_t((value & 0x78) | (dev[f->index] & 0x07));
        if (Status st = writeExtCsdByte(s, f->index, value); !st) {
            k.red(st.text());
            return fail(s, k.t(t::EcsdFailed));
        }
    }
    k.log(fmt::format("{} ECSD {} 10 ms ", k.t(t::Programming), k.t(t::SucceededTime)), Colour::Blue);
    return Status::ok();
}

// Packs the selection into the CSD byte that holds bits 15..8: FILE_FORMAT_GRP in bit 7, COPY 6,
// PERM 5, TMP 4, FILE_FORMAT 3..2, ECC 1..0. For example, copy 1 and fileFormat 1 give 0x44.
// fromByte is the exact inverse.
uint8_t CsdSelection::byte() const {
    return uint8_t((fileFormatGrp & 1) << 7 | (copy & 1) << 6 | (permWriteProtect & 1) << 5 |
                   (tmpWriteProtect & 1) << 4 | (fileFormat & 3) << 2 | (ecc & 3));
}

CsdSelection CsdSelection::fromByte(uint8_t b) {
    CsdSelection c;
    c.fileFormatGrp = b >> 7 & 1;
    c.copy = b >> 6 & 1;
    c.permWriteProtect = b >> 5 & 1;
    c.tmpWriteProtect = b >> 4 & 1;
    c.fileFormat = b >> 2 & 3;
    c.ecc = b & 3;
    return c;
}

namespace {

// Sends `next` with CMD27 and reads the CSD back.
Status sendCsd(Session& s, const Reg16& next, CardKind kind) {
    // For an eMMC card, command 23 with argument 1 goes first. Command 16 with 16 precedes the
    // 32-byte packet, whose last 16 bytes are the register in wire form, and command 16 with 512
    // follows it.
    RunSink& k = s.sink();
    uint32_t r1 = 0;
    if (kind == CardKind::Emmc)
        if (Status st = s.cardCommand(23, 1, r1); !st) return fail(s, k.t(t::CsdWrite1));
    if (Status st = s.cardCommand(16, 16, r1); !st) return fail(s, k.t(t::CsdWrite2));
    std::array<uint8_t, 32> p{};
    le::put32(p, 0, 0x0010000A);
    le::put32(p, 8, 0x00100000);
    p[12] = 0x5B;
    const Reg16 w = toWire(next);
    std::copy(w.begin(), w.end(), p.begin() + 16);
    std::array<uint8_t, 8> reply{};
    if (!s.link().sendCommand(p)) return fail(s, k.t(t::Write2));
    // A reply shorter than eight bytes counts as a read error. An error flag in a full reply is
    // only warned about, and the reread below decides.
    if (s.link().transport().read(link::Pipe::ReplyIn, reply, s.timeouts().packet) < int(reply.size()))
        return fail(s, k.t(t::Read3));
    if (wire::answer(reply).error) k.log(t::OtpWarning, Colour::Magenta);
    if (Status st = s.cardCommand(16, 512, r1); !st) return fail(s, k.t(t::Write4));
    // A refused CSD only warns on the wire: what the device holds decides.
    if (Status st = s.rereadCsd(); !st) return fail(s, st.text());
    // Only the byte at bits 15..8 is compared. In the message the first %.2X takes the value read
    // back and the second the wanted one.
    const uint8_t got = uint8_t(bits(*s.registers().csd, 15, 8)), wanted = uint8_t(bits(next, 15, 8));
    if (got != wanted) {
        std::string m = k.t(t::CsdNotTaken);
        m.replace(m.find("%.2X"), 4, fmt::format("{:02X}", got));
        m.replace(m.find("%.2X"), 4, fmt::format("{:02X}", wanted));
        return fail(s, m);
    }
    return Status::ok();
}

}  // namespace

// The edited copy of the last read CSD keeps every other bit. Only bits going from 0 to 1 in the
// listed masks are named; for example, device 0x40 with wanted 0x60 names PERM_WRITE_PROTECT. ECC
// and TMP_WRITE_PROTECT changes are never asked about.
Status programCsd(Session& s, const CsdSelection& selection, CardKind kind) {
    RunSink& k = s.sink();
    if (!s.registers().csd) return fail(s, k.t(t::NoCsd));
    Reg16 next = *s.registers().csd;
    const uint8_t now = uint8_t(bits(next, 15, 8)), want = selection.byte();
    if (now == want) {
        k.log(t::CsdSame);
        return Status::ok();
    }
    static constexpr std::pair<uint8_t, const char*> kOtp[] = {
        {0x80, "FILE_FORMAT_GRP"}, {0x40, "COPY"}, {0x20, "PERM_WRITE_PROTECT (the whole device becomes read-only for good)"},
        {0x0C, "FILE_FORMAT"}};
    std::string oneTime;
    for (const auto& [mask, name] : kOtp)
        if (want & mask & ~now) oneTime += std::string(name) + "\n";
    if (!oneTime.empty() && !k.ask(fillS(k.t(t::CsdAsk), oneTime))) return fail(s, k.t(t::NotConfirmed));
    // The CRC is sealed after the bits change so that it covers the new contents.
    setBits(next, 15, 8, want);
    sealCrc7(next);
    if (Status st = sendCsd(s, next, kind); !st) return st;
    k.log(fmt::format("{} CSD {} 0 ms ", k.t(t::Programming), k.t(t::SucceededTime)), Colour::Blue);
    return Status::ok();
}

// Succeeds silently when bit 12 is already clear. Within the 15..8 byte, bit 12 is where
// CsdSelection::byte places tmpWriteProtect.
Status clearTmpWriteProtect(Session& s, CardKind kind) {
    RunSink& k = s.sink();
    if (!s.registers().csd) return fail(s, k.t(t::NoCsd));
    Reg16 next = *s.registers().csd;
    if (!bits(next, 12, 12)) return Status::ok();
    setBits(next, 12, 12, 0);
    sealCrc7(next);
    if (Status st = sendCsd(s, next, kind); !st) return st;
    k.log(t::TmpCleared, Colour::Blue);
    return Status::ok();
}

}  // namespace brenvo::emmc
