/*
 * Builds the eMMC and SD reports as indented, coloured lines in the chosen language, with language
 * 0 choosing the Chinese text in the inline strings. emmcReport derives sizes once, then hands one
 * Builder to each section function in a fixed order, and each appends its lines. Sections 3, 4 and
 * 6 need DeviceFacts, so a report built from files alone has only sections 1, 2 and 5. Sections
 * read the CSD only when it is present and print "unknown" or zero-based values otherwise.
 * sdReport uses the same Builder but writes its own headings without the blank framing lines.
 */
#include "emmc/report.h"

#include <fmt/format.h>

#include "common/text.h"
#include "emmc/sd_card.h"

namespace brenvo::emmc {

using link::Colour;

namespace {

constexpr const char* kIndent = "      ";

namespace t {
constexpr Msg Section1{"  <1> -- 生产信息和器件寿命--", "  <1> -- Production Info.and Device life time--"};
constexpr Msg Section2{"  <2> -- 分区容量信息--", "  <2> -- Partition Size Info.--"};
constexpr Msg Section3{"  <3> -- RPMB 安全与密码 --", "  <3> -- RPMB Security and Password --"};
constexpr Msg Section4{"  <4> -- 写保护 --", "  <4> -- Write Protection --"};
constexpr Msg Section5{"  <5> -- 其他信息 --", "  <5> -- other Informations --"};
constexpr Msg Section6{"  <6> -- 结论 -- 更多信息见 ECSD 和 CSD ",
                       "  <6> -- Result -- View More Information in ECSD and CSD "};
constexpr Msg NoCid{"ECSD 文件不含 CID，生产信息未知", "ECSD file not include CID , manufacturing information is unknown"};
constexpr Msg NoCsd{"文件不含 CSD 信息，容量按 ECSD 计算，可能有误。",
                    "The file does not contain CSD information. The capacity is based on ECSD. It may be wrong."};
constexpr Msg Locked{"已被密码锁定，没有密码无法操作", "Locked by Password， Can't be Oprated without the Password"};
constexpr Msg HighSpeed{"高速支持", "High Speed Support"};
constexpr Msg Yes{"是", "YES"}, No{"否", "NO"};
constexpr Msg Yes2{"是", "Yes"}, No2{"否", "No"};
constexpr Msg NotProtected{"未保护", "Not protected"};
constexpr Msg PermProtected{"永久保护", "Permanently Protected"};
constexpr Msg TempProtected{"临时保护", "Temp Protected"};
constexpr Msg PowerOnProtected{"上电保护", "Power on protected"};
constexpr Msg Disable{"禁止", "Disable"}, Enable{"允许", "Enable"};
constexpr Msg LockedShort{"已锁定", "Locked"}, NotLocked{"未锁定", "Not Locked"};
constexpr Msg Unknown{"未知", "unkown"};
constexpr Msg PartitionFree{"分区未被永久写保护，可以读、编辑或擦除。",
                            "Partition Not be Permanent write-protected, it can be Read or Edited or Erased."};
constexpr Msg WholeProtected{"整片被永久写保护，只能读取，不能编辑和擦除。",
                             "The whole Permanent write-protected, it can only be read .Cannot be Edited and Erased."};
constexpr Msg PartitionInvalid{" 分区无效", " The Partition Invalid"};
constexpr Msg RpmbBlank{"分区为空，未被使用。", "Partition is Blank, not be Used."};
constexpr Msg CanCopy{"此芯片的内容可以完整复制到另一芯片。", "This chip's content can be completely copied to another chip ."};
constexpr Msg RpmbReadable{"只可读取，修改需要正确的 32 字节认证密钥。",
                           "Only readable, Modify need correct 32 bytes Authentication Key. "};
constexpr Msg RpmbWpKey{"此芯片修改任何写保护设置都需要 32 字节认证密钥。",
                        "This chip modifies any write protection settings need 32-bytes  Authentication Key.."};
constexpr Msg CopyButKey{"除 32 字节认证密钥外，其他内容都可以完整复制。",
                         "All other contents can be copied completely .except for 32-bytes Authentication Key.."};
constexpr Msg RpmbCounter{"RPMB 写计数器", "RPMB Writer Counter"};
constexpr Msg WpGroupSize{"写保护组大小 : ", "Write Protect Group Size : "};
constexpr Msg NotSupportHc{"不支持  使用高容量，自动切换到默认 ", "Not support  Use high-capacity, auto switch to Default "};
}  // namespace t

// Collects the report: add indents a line by kIndent and defaults it to black, title frames a blue
// heading between two empty lines, and p resolves a Msg in the builder's language.
struct Builder {
    Report lines;
    int lang;
    void add(std::string s, Colour c = Colour::Black) { lines.push_back({kIndent + s, c}); }
    void title(const Msg& m) {
        lines.push_back({"", Colour::Black});
        lines.push_back({m.pick(lang), Colour::Blue});
        lines.push_back({"", Colour::Black});
    }
    std::string p(const Msg& m) const { return m.pick(lang); }
};

// Only 1 and 2 have their own meaning besides 0; every value from 3 up, reserved ones included, is
// shown as Urgent.
std::string preEol(uint8_t v, int lang) {
    switch (v) {
        case 0: return lang == 0 ? "未定义 " : "Not Defined ";
        case 1: return lang == 0 ? "正常" : "Normal";
        case 2: return lang == 0 ? "警告 --- 已用去 80% 的保留块" : "Warning --- Consumed 80 % of reserved block";
        default: return lang == 0 ? "紧急" : "Urgent";
    }
}

void section1(Builder& b, const Registers& r, const Derived& d) {
    const ExtCsd& e = r.ext;
    b.title(t::Section1);
    if (r.cid) {
        const EmmcCid c = decodeEmmcCid(*r.cid);
        b.add(fmt::format("MID          : {:02X}", c.mid));
        b.add("PNM          : " + c.pnm);
        // The year base depends on the EXT_CSD revision, so the date needs both the CID and the
        // EXT_CSD.
        const MonthYear my = emmcDate(c.mdt, e[ext::ExtCsdRev]);
        b.add(fmt::format("Product Date : {}-{}", my.month, my.year));
    } else {
        b.add(b.p(t::NoCid), Colour::Magenta);
    }
    b.add("Version      : " + versionName(e[ext::ExtCsdRev]));
    b.add("Device life time Type A : " + lifeTimeText(e[ext::LifeTimeA], b.lang));
    b.add("Device life time Type B : " + lifeTimeText(e[ext::LifeTimeB], b.lang));
    b.add("Device life time (PRE_EOL_INFO) : " + preEol(e[ext::PreEolInfo], b.lang));
    // The first argument is empty, so the line is just the high-speed caption followed by the
    // register name.
    b.add(fmt::format("{}{} - DEVICE_TYPE[196]", "", b.p(t::HighSpeed)));
    static constexpr const char* kTypes[] = {
        "High-Speed eMMC at 26 MHz     : ",
        "High-Speed eMMC at 52 MHz     : ",
        "High-Speed DDR eMMC at 52 MHz - 1.8V or 3V I/O  : ",
        "High-Speed DDR eMMC at 52 MHz - 1.2V I/O        : ",
        "HS200 SDR      - 1.8V I/O        : ",
        "HS200 SDR      - 1.2V I/O        : ",
        "HS400 DDR      - 1.8V I/O        : ",
        "HS400 DDR      - 1.2V I/O        : ",
    };
    // Line i answers bit i of DEVICE_TYPE. Example: 0x57 gives YES for bits 0, 1, 2, 4 and 6 and
    // NO for the rest.
    for (unsigned i = 0; i < 8; ++i)
        b.add(std::string(kTypes[i]) + b.p((d.deviceType >> i) & 1 ? t::Yes : t::No));
    // derive leaves strobe at 0 below EXT_CSD revision 8, so older devices always show NO here.
    b.add(std::string("HS400 STROBE_SUPPORT[184]        : ") + b.p(d.strobe ? t::Yes : t::No));
}

void section2(Builder& b, const Registers& r, const Derived& d) {
    b.title(t::Section2);
    // Sizes are floored to whole KB; both boot lines use one value because derive keeps a single
    // size for each boot partition.
    auto kb = [&](const char* label, uint64_t bytes) { b.add(fmt::format("{}{}{} KB", "", label, bytes / 1024)); };
    kb("BOOT1 SIZE   : ", d.boot);
    kb("BOOT2 SIZE   : ", d.boot);
    kb("RPMB SIZE    : ", d.rpmb);
    static constexpr const char* kGpp[] = {"GPP1 SIZE    : ", "GPP2 SIZE    : ", "GPP3 SIZE    : ",
                                           "GPP4 SIZE    : "};
    for (unsigned n = 0; n < 4; ++n) kb(kGpp[n], d.gpp[n]);
    b.add(fmt::format("USER SIZE    : {} MB", d.user >> 20));
    // Shows the user size as 40 bits split 8_16_16. Example: 8 GiB is 0x2_0000_0000, printed as
    // "0x 02_0000_0000". Bits above 40 are dropped.
    b.add(fmt::format("                ( 0x {:02X}_{:04X}_{:04X} )", (d.user >> 32) & 0xFF, (d.user >> 16) & 0xFFFF,
                      d.user & 0xFFFF));
    // Without a CSD the user size came from SEC_COUNT alone, so the warning follows the size
    // lines.
    if (!r.csd) b.add(b.p(t::NoCsd), Colour::Magenta);
}

const Msg& bootProtection(unsigned v) {
    // 1 is power-on, 2 permanent; 0 and 3 both read as not protected.
    return v == 1 ? t::PowerOnProtected : v == 2 ? t::PermProtected : t::NotProtected;
}

void section3(Builder& b, const Derived& d, const DeviceFacts& f) {
    b.title(t::Section3);
    // A locked device shows only the red lock notice; the counter line also needs a non-zero RPMB
    // size and a programmed key.
    if (d.locked) {
        b.add(b.p(t::Locked), Colour::Red);
    } else if (d.rpmb && f.rpmbCounter) {
        b.add(fmt::format("{} : {}", b.p(t::RpmbCounter), *f.rpmbCounter));
    }
    b.add(std::string("Password Protect Features : ") + b.p(d.passwordFeatures ? t::Yes : t::No));
    b.add(std::string("Password Protected        : ") + b.p(d.locked ? t::LockedShort : t::NotLocked));
}

void section4(Builder& b, const Registers& r, const Derived& d, const DeviceFacts& f) {
    const ExtCsd& e = r.ext;
    b.title(t::Section4);
    if (f.groups.fellBack) b.add(b.p(t::NotSupportHc), Colour::Magenta);
    b.add(fmt::format("ERASE_GROUP_DEF          : {:02X}", e[ext::EraseGroupDef]));
    // USER_WP bit 6 disables permanent protection outright, bit 4 disables permanent protection of
    // the user area.
    b.add(std::string("Disable  PERM_WP_PROTECT : ") + b.p(e[ext::UserWp] & 0x40 ? t::Yes2 : t::No2));
    b.add(std::string("User Permanent protection: ") + b.p(e[ext::UserWp] & 0x10 ? t::Disable : t::Enable));
    // Without a CSD an all-zero Csd is used, so both whole-chip lines read "Not protected".
    const Csd c = r.csd ? decodeCsd(*r.csd) : Csd{};
    b.add(std::string("Whole Chip Permanent Protect  : ") + b.p(c.permWriteProtect ? t::PermProtected : t::NotProtected));
    b.add(std::string("Whole Chip Temporary Protect  : ") + b.p(c.tmpWriteProtect ? t::TempProtected : t::NotProtected));
    // The boot areas' protection is BOOT_WP_STATUS: two bits per area.
    if (d.boot) {
        // Skipped when BOOT_SIZE_MULT is zero.
        b.add(std::string("BOOT1 : ") + b.p(bootProtection(e[ext::BootWpStatus] & 3)));
        b.add(std::string("BOOT2 : ") + b.p(bootProtection((e[ext::BootWpStatus] >> 2) & 3)));
    }
    // The group size is shown in 512-byte sectors (hex) and in KB: 8 MiB prints as 0x4000 ( 8192
    // KB ). It is 0 when groupSizes had neither EXT_CSD nor CSD sizes.
    b.add(fmt::format("{}0x{:04X} ( {} KB )", b.p(t::WpGroupSize), f.groups.writeProtect / 512,
                      f.groups.writeProtect / 1024));
}

void section5(Builder& b, const Registers& r) {
    const ExtCsd& e = r.ext;
    b.title(t::Section5);
    const std::string unknown = b.p(t::Unknown);
    if (r.csd) {
        const Csd c = decodeCsd(*r.csd);
        b.add(fmt::format("MAX_READ_BL_LEN   : {} bytes", 1u << c.readBlLen));
        b.add(fmt::format("MAX_WRITE_BL_LEN  : {} bytes", 1u << c.writeBlLen));
        const uint32_t khz = tranSpeedKHz(c.tranSpeed);
        // TRAN_SPEED in kHz is split into MHz and three decimals: 26000 prints as 26.000.
        b.add(fmt::format("MAX_TRAN_SPEED    : {}.{:03d} MHZ (Normal Mode)", khz / 1000, khz % 1000));
    } else {
        b.add("MAX_READ_BL_LEN   : " + unknown);
        b.add("MAX_WRITE_BL_LEN  : " + unknown);
        b.add("MAX_TRAN_SPEED    : " + unknown);
    }
    // The name is left-aligned to 26 columns so the colons line up.
    auto hexAt = [&](const char* name, size_t at) { b.add(fmt::format("{:<26}: {:02X}", name, e[at])); };
    hexAt("BOOT_BUS_CONDITIONS[177]", ext::BootBusConditions);
    hexAt("BOOT_CONFIG_PROT[178]", ext::BootConfigProt);
    hexAt("PARTITION_CONFIG[179]", ext::PartitionConfig);
    hexAt("RST_n_FUNCTION[162]", ext::RstNFunction);
    hexAt("PARTITIONING_SUPPORT[160]", ext::PartitioningSupport);
    // These multi-byte fields are little-endian in EXT_CSD, so the highest index prints first:
    // bytes 136..139 appear as 139, 138, 137, 136.
    b.add(fmt::format("{:<26}: {:02X}{:02X}{:02X}{:02X}", "ENH_START_ADDR", e[139], e[138], e[137], e[136]));
    b.add(fmt::format("{:<26}: {:02X}{:02X}{:02X}", "ENH_SIZE_MULT", e[142], e[141], e[140]));
    b.add(fmt::format("{:<26}: {:02X}{:02X}{:02X}", "MAX_ENH_SIZE_MULT", e[159], e[158], e[157]));
    hexAt("PARTITIONS_ATTRIBUTE", ext::PartitionsAttribute);
    hexAt("WR_REL_SET", ext::WrRelSet);
    hexAt("WR_REL_PARAM", ext::WrRelParam);
    hexAt("PARTITION_SETTING_COMPLETED", ext::PartitionSettingCompleted);
    b.add(fmt::format("HC_WP_GRP_SIZE    : {}", e[ext::HcWpGrpSize]));
    b.add(fmt::format("HC_ERASE_GRP_SIZE : {}", e[ext::HcEraseGrpSize]));
    if (r.csd) {
        const Csd c = decodeCsd(*r.csd);
        b.add(fmt::format("WP_GRP_ENABLE     : {}", c.wpGrpEnable));
        b.add(fmt::format("WP_GRP_SIZE       : {}", c.wpGrpSize));
        b.add(fmt::format("ERASE_GRP_MULT    : {}", c.eraseGrpMult));
        b.add(fmt::format("ERASE_GRP_SIZE    : {}", c.eraseGrpSize));
        b.add(fmt::format("CCC               : {:04X}", c.ccc));
        b.add(fmt::format("DSR implemented   : {}", c.dsrImp));
    } else {
        for (const char* n : {"WP_GRP_ENABLE     : ", "WP_GRP_SIZE       : ", "ERASE_GRP_MULT    : ",
                              "ERASE_GRP_SIZE    : ", "CCC               : ", "DSR implemented   : "})
            b.add(n + unknown);
    }
    // The register counts 10 ms units; the literal 0 after the value turns 3 into "30 ms".
    b.add(fmt::format("PARTITION_ACCESS  : {}0 ms", e[ext::PartitionSwitchTime]));
    b.add(fmt::format("ERASED_MEM_CONT   : {:02X}", e[ext::ErasedMemCont]));
    b.add(fmt::format("DYNCAP_NEEDED     : {:02X}", e[ext::DyncapNeeded]));
    b.add(fmt::format("SECURE_WP_INFO    : {:02X}", e[ext::SecureWpInfo]));
    b.add(fmt::format("SEC_ERASE_MULT    : {:02X}", e[ext::SecEraseMult]));
    b.add(fmt::format("ERASE_TIMEOUT_MULT: {:02X}", e[ext::EraseTimeoutMult]));
    // Any non-zero value is shown as 4096-byte sectors.
    b.add(fmt::format("NATIVE_SECTOR_SIZE: {:02X} ({}B)", e[ext::NativeSectorSize],
                      e[ext::NativeSectorSize] ? 4096 : 512));
    // The register counts 100 ms units.
    b.add(fmt::format("INI_TIMEOUT_AP    : {} ms", unsigned(e[ext::IniTimeoutAp]) * 100));
    // Byte 15 is scaled to milliseconds the same way.
    b.add(fmt::format("INI_TIMEOUT_EMU       : {} ms", unsigned(e[15]) * 100));
    std::string fw;
    // The eight firmware bytes at 254..261 are printed from last to first, so byte 261 leads.
    for (size_t i = 0; i < 8; ++i) fw += fmt::format("{:02X}", e[ext::FirmwareVersion + 7 - i]);
    b.add("FIRMWARE_VERSION[254]     : " + fw);
}

// Numbers its items through n, which the lambda captures by reference. A locked device or a CSD
// with permanent whole-chip protection ends the list after one red item. Boot areas read as
// permanently protected only for status value 2. GPPs without a size are gathered into one line,
// e.g. "GPP3 GPP4  The Partition Invalid". With no RPMB counter (no key) the chip is called fully
// copyable; with one, revisions above 7 add that write-protection changes need the key.
void section6(Builder& b, const Registers& r, const Derived& d, const DeviceFacts& f) {
    b.title(t::Section6);
    int n = 0;
    auto item = [&](const std::string& s, Colour c = Colour::Black) { b.add(fmt::format("{} . {}", ++n, s), c); };
    const Csd c = r.csd ? decodeCsd(*r.csd) : Csd{};
    if (d.locked) {
        item(b.p(t::Locked), Colour::Red);
        return;
    }
    if (c.permWriteProtect) {
        item(b.p(t::WholeProtected), Colour::Red);
        return;
    }
    const uint8_t bootWp = r.ext[ext::BootWpStatus];
    item("BOOT1 " + b.p((bootWp & 3) == 2 ? t::WholeProtected : t::PartitionFree));
    item("BOOT2 " + b.p(((bootWp >> 2) & 3) == 2 ? t::WholeProtected : t::PartitionFree));
    std::string missing;
    for (unsigned g = 0; g < 4; ++g) {
        if (d.gpp[g])
            item(fmt::format("GPP{} ", g + 1) + b.p(t::PartitionFree));
        else
            missing += fmt::format("GPP{} ", g + 1);
    }
    if (!missing.empty()) item(missing + b.p(t::PartitionInvalid));
    item("USER " + b.p(t::PartitionFree));
    if (!f.rpmbCounter) {
        item("RPMB " + b.p(t::RpmbBlank));
        item(b.p(t::CanCopy));
    } else {
        item("RPMB " + b.p(t::RpmbReadable));
        if (r.ext[ext::ExtCsdRev] > 7) item(b.p(t::RpmbWpKey));
        item(b.p(t::CopyButKey));
    }
}

}  // namespace

std::string versionName(uint8_t rev) {
    static constexpr const char* kNames[] = {"MMC V4.0", "MMC V4.1",      "MMC V4.2",      "MMC V4.3", "Rev 1.4",
                                             "MMC V4.41", "MMC V4.5/4.51", "MMC V5.0/5.01", "MMC V5.1"};
    // Revisions 0 to 8 are named by index; every higher revision gets one shared text.
    return rev < std::size(kNames) ? kNames[rev] : "more than V5.1";
}

std::string lifeTimeText(uint8_t value, int lang) {
    static constexpr Msg kTexts[] = {
        {"未定义", "Not defined"},
        {"已使用器件寿命 0%-10%  ", "0%-10% device life time used  "},
        {"已使用器件寿命 10%-20% ", "10%-20% device life time used "},
        {"已使用器件寿命 20%-30% ", "20%-30% device life time used "},
        {"已使用器件寿命 30%-40% ", "30%-40% device life time used "},
        {"已使用器件寿命 40%-50% ", "40%-50% device life time used "},
        {"已使用器件寿命 50%-60% ", "50%-60% device life time used "},
        {"已使用器件寿命 60%-70% ", "60%-70% device life time used "},
        {"已使用器件寿命 70%-80% ", "70%-80% device life time used "},
        {"已使用器件寿命 80%-90% ", "80%-90% device life time used "},
        {"已使用器件寿命 90%-100%", "90%-100% device life time used"},
        {"已超出最大估计器件寿命", "Exceeded its maximum estimated device life time"},
        {"保留: ", "Reserved: "},
    };
    // Values 0 to 11 have their own text; 12 and above all give the reserved entry, without the
    // value itself.
    return kTexts[value > 12 ? 12 : value].pick(lang);
}

// derive runs once and its result feeds every section; section 5 needs only the registers and so
// appears in file-only reports too.
Report emmcReport(const Registers& r, const std::optional<DeviceFacts>& device, int language) {
    Builder b{{}, language};
    const Derived d = derive(r);
    section1(b, r, d);
    section2(b, r, d);
    if (device) {
        section3(b, d, *device);
        section4(b, r, d, *device);
    }
    section5(b, r);
    if (device) section6(b, r, d, *device);
    return std::move(b.lines);
}

Report sdReport(const Reg16& cid, const Reg16& csd, unsigned cardType, int language) {
    Builder b{{}, language};
    const SdCid c = decodeSdCid(cid);
    // decodeSdCsdAs picks the CSD layout from cardType instead of the structure field alone.
    const SdCsd s = decodeSdCsdAs(csd, cardType);
    auto yes = [&](unsigned v) { return b.p(v ? t::Yes : t::No); };
    b.lines.push_back({language == 0 ? "  -- 生产信息--" : "  -- Production Info.--", Colour::Blue});
    b.add(fmt::format("MID          : {:02X}", c.mid));
    b.add("PNM          : " + c.pnm);
    b.add(fmt::format("Product Date : {}-{}", c.month, c.year));
    // The serial is printed in hex with at least four digits.
    b.add(fmt::format("{}:   {:04X}", "Product serial number", c.psn));
    b.add(fmt::format("{}:   {}", "Card Type", cardTypeText(cardType)));
    b.add(fmt::format("{}:   {}MB", "CARD Capacity", s.capacity >> 20));
    // The capacity in bytes as 40 bits: two hex digits, then eight.
    b.add(fmt::format("            0x{:02X}_{:08X}", (s.capacity >> 32) & 0xFF, s.capacity & 0xFFFFFFFF));
    b.add(fmt::format("{}:   {} BYTE", "Card Block size", 1u << s.readBlLen));
    b.lines.push_back({language == 0 ? "  -- 写保护信息--" : "  -- Write Protect Info.--", Colour::Blue});
    b.add(fmt::format("{}:   {}", "Permanently WRITE_PROTECT      ", yes(s.permWriteProtect)));
    b.add(fmt::format("{}:   {}", "Temporarily WRITE_PROTECT      ", yes(s.tmpWriteProtect)));
    b.add(fmt::format("{}:   {}", "Group write protection Function", yes(s.wpGrpEnable)));
    // The red banner follows only the permanent protection bit; temporary protection adds no
    // banner.
    if (s.permWriteProtect)
        b.lines.push_back({language == 0 ? "  -- SD 卡已被写保护，不能擦除和修改 --"
                                         : "  -- SD Card has been Write Protected . not be earsed and modified --",
                           Colour::Red});
    return std::move(b.lines);
}

}  // namespace brenvo::emmc
