/*
 * Turns raw register bytes into rows of name, value and meaning for display. The CID, CSD and
 * EXT_CSD builders each decode or index their register once, then fill a fixed list in display
 * order, with values in hex and sizes through sizeText. The derived table instead takes the sizes
 * and flags that derive() works out from all the registers. Nothing here changes a register; the
 * rows are plain strings for the caller to print.
 */
#include "emmc/fields.h"

#include <fmt/format.h>

#include "emmc/report.h"

namespace brenvo::emmc {

namespace {
// Picks the unit by magnitude. From 1 GiB up it shows two decimals, otherwise whole MiB or KiB
// truncated: 3221225472 reads "(3.00 GiB)", 1536 reads "(1 KiB)", and values under 1024 show 0
// KiB.
std::string sizeText(uint64_t bytes) {
    if (bytes >= (1ull << 30)) return fmt::format("{} bytes ({:.2f} GiB)", bytes, double(bytes) / double(1ull << 30));
    if (bytes >= (1ull << 20)) return fmt::format("{} bytes ({} MiB)", bytes, bytes >> 20);
    return fmt::format("{} bytes ({} KiB)", bytes, bytes >> 10);
}
// Index 0 is empty so that month numbers 1..12 index directly; cidFields prints "?" for 13 and
// above.
const char* kMonths[] = {"", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

// Two uppercase digits per byte, no separators, in the order given: {0x0A, 0xFF} gives "0AFF".
std::string hexOf(const uint8_t* data, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += fmt::format("{:02X}", data[i]);
    return s;
}

// The EXT_CSD revision is used only by emmcDate, which turns MDT into the month and year shown.
std::vector<Field> cidFields(const Reg16& cid, uint8_t rev) {
    const EmmcCid c = decodeEmmcCid(cid);
    const MonthYear my = emmcDate(c.mdt, rev);
    // CBX is masked to two bits before indexing, so any value lands in this four-entry table.
    static constexpr const char* kCbx[] = {"Device (removable)", "BGA (discrete embedded)", "POP", "reserved"};
    // PRV splits into nibbles, so 0x12 reads "product revision 1.2". The register is held least
    // significant byte first, so byte 0 shifted right by one is the CRC7, which crc7Matches
    // recomputes over the rest.
    return {
        {"MID", fmt::format("0x{:02X}", c.mid), "manufacturer ID"},
        {"CBX", std::to_string(c.cbx), kCbx[c.cbx & 3]},
        {"OID", fmt::format("0x{:02X}", c.oid), "OEM/application ID"},
        {"PNM", c.pnm, "product name"},
        {"PRV", fmt::format("0x{:02X}", c.prv), fmt::format("product revision {}.{}", c.prv >> 4, c.prv & 15)},
        {"PSN", fmt::format("0x{:08X}", c.psn), "product serial number"},
        {"MDT", fmt::format("0x{:02X}", c.mdt),
         fmt::format("manufactured {} {}", my.month < 13 ? kMonths[my.month] : "?", my.year)},
        {"CRC", fmt::format("0x{:02X}", cid[0] >> 1), crc7Matches(cid) ? "matches" : "does not match"},
    };
}

std::vector<Field> csdFields(const Reg16& csd) {
    const Csd c = decodeCsd(csd);
    // Shown in MHz with three decimals from the kHz value: 52000 kHz reads "52.000 MHz".
    const uint32_t khz = tranSpeedKHz(c.tranSpeed);
    // Block lengths are powers of two, so READ_BL_LEN 9 reads "512 bytes". A C_SIZE equal to
    // kSectorCSize is marked as leaving the size to SEC_COUNT.
    return {
        {"CSD_STRUCTURE", std::to_string(c.structure), ""},
        {"SPEC_VERS", std::to_string(c.specVers), ""},
        {"TRAN_SPEED", fmt::format("0x{:02X}", c.tranSpeed), fmt::format("{}.{:03d} MHz", khz / 1000, khz % 1000)},
        {"CCC", fmt::format("0x{:03X}", c.ccc), "command classes"},
        {"READ_BL_LEN", std::to_string(c.readBlLen), fmt::format("{} bytes", 1u << c.readBlLen)},
        {"DSR_IMP", std::to_string(c.dsrImp), ""},
        {"C_SIZE", fmt::format("0x{:03X}", c.cSize), c.cSize == kSectorCSize ? "size in SEC_COUNT" : ""},
        {"C_SIZE_MULT", std::to_string(c.cSizeMult), ""},
        {"ERASE_GRP_SIZE", std::to_string(c.eraseGrpSize), ""},
        {"ERASE_GRP_MULT", std::to_string(c.eraseGrpMult), ""},
        {"WP_GRP_SIZE", std::to_string(c.wpGrpSize), ""},
        {"WP_GRP_ENABLE", std::to_string(c.wpGrpEnable), ""},
        {"WRITE_BL_LEN", std::to_string(c.writeBlLen), fmt::format("{} bytes", 1u << c.writeBlLen)},
        {"PERM_WRITE_PROTECT", std::to_string(c.permWriteProtect), ""},
        {"TMP_WRITE_PROTECT", std::to_string(c.tmpWriteProtect), ""},
        {"CRC", fmt::format("0x{:02X}", csd[0] >> 1), crc7Matches(csd) ? "matches" : "does not match"},
    };
}

std::vector<Field> extCsdFields(const ExtCsd& e) {
    // Each single-byte row is labelled "NAME [index]" and shows that byte in hex.
    auto byte = [&](const char* name, size_t at, std::string meaning = "") {
        return Field{fmt::format("{} [{}]", name, at), fmt::format("0x{:02X}", e[at]), std::move(meaning)};
    };
    // SEC_COUNT is little-endian over bytes 212..215 and counts 512-byte sectors, hence the
    // multiplication by 512 in its size text.
    const uint32_t sec = uint32_t(e[212]) | uint32_t(e[213]) << 8 | uint32_t(e[214]) << 16 | uint32_t(e[215]) << 24;
    std::string fw;
    // Bytes are taken from the highest index down, so the field's last byte prints first.
    for (size_t i = 0; i < 8; ++i) fw += fmt::format("{:02X}", e[ext::FirmwareVersion + 7 - i]);
    // The units applied are 128 KiB for BOOT and RPMB sizes (0x20 gives 4 MiB), 512 KiB for
    // HC_ERASE_GRP_SIZE, 10 ms for the switch time and 100 ms for INI_TIMEOUT_AP.
    std::vector<Field> v{
        {"SEC_COUNT [215:212]", fmt::format("0x{:08X}", sec), sizeText(uint64_t(sec) * 512)},
        byte("EXT_CSD_REV", ext::ExtCsdRev, versionName(e[ext::ExtCsdRev])),
        byte("DEVICE_TYPE", ext::DeviceType),
        byte("BOOT_SIZE_MULT", ext::BootSizeMult, sizeText(uint64_t(e[ext::BootSizeMult]) * 128 * 1024)),
        byte("RPMB_SIZE_MULT", ext::RpmbSizeMult, sizeText(uint64_t(e[ext::RpmbSizeMult]) * 128 * 1024)),
        byte("HC_WP_GRP_SIZE", ext::HcWpGrpSize),
        byte("HC_ERASE_GRP_SIZE", ext::HcEraseGrpSize, sizeText(uint64_t(e[ext::HcEraseGrpSize]) * 512 * 1024)),
        byte("ERASE_GROUP_DEF", ext::EraseGroupDef),
        byte("PARTITION_CONFIG", ext::PartitionConfig),
        byte("PARTITIONING_SUPPORT", ext::PartitioningSupport),
        byte("PARTITION_SETTING_COMPLETED", ext::PartitionSettingCompleted),
        byte("PARTITIONS_ATTRIBUTE", ext::PartitionsAttribute),
        byte("ERASED_MEM_CONT", ext::ErasedMemCont, e[ext::ErasedMemCont] & 1 ? "erased reads 0xFF" : "erased reads 0x00"),
        byte("USER_WP", ext::UserWp),
        byte("BOOT_WP", ext::BootWp),
        byte("BOOT_WP_STATUS", ext::BootWpStatus),
        byte("WR_REL_PARAM", ext::WrRelParam),
        byte("WR_REL_SET", ext::WrRelSet),
        byte("RST_n_FUNCTION", ext::RstNFunction),
        byte("BOOT_BUS_CONDITIONS", ext::BootBusConditions),
        byte("BOOT_CONFIG_PROT", ext::BootConfigProt),
        byte("PARTITION_SWITCH_TIME", ext::PartitionSwitchTime, fmt::format("{} ms", e[ext::PartitionSwitchTime] * 10)),
        byte("ERASE_TIMEOUT_MULT", ext::EraseTimeoutMult),
        byte("SEC_ERASE_MULT", ext::SecEraseMult),
        byte("SECURE_WP_INFO", ext::SecureWpInfo),
        byte("STROBE_SUPPORT", ext::StrobeSupport),
        byte("NATIVE_SECTOR_SIZE", ext::NativeSectorSize),
        byte("DYNCAP_NEEDED", ext::DyncapNeeded),
        byte("INI_TIMEOUT_AP", ext::IniTimeoutAp, fmt::format("{} ms", e[ext::IniTimeoutAp] * 100)),
        byte("PRE_EOL_INFO", ext::PreEolInfo),
        byte("DEVICE_LIFE_TIME_EST_TYP_A", ext::LifeTimeA, lifeTimeText(e[ext::LifeTimeA], 1)),
        byte("DEVICE_LIFE_TIME_EST_TYP_B", ext::LifeTimeB, lifeTimeText(e[ext::LifeTimeB], 1)),
        {"FIRMWARE_VERSION [261:254]", fw, ""},
    };
    for (unsigned n = 0; n < 4; ++n) {
        // Each GP partition has three consecutive bytes, GP1 at GpSizeMult and each next one three
        // above. They form a 24-bit little-endian multiplier, shown raw and labelled highest index
        // first.
        const size_t at = ext::GpSizeMult + 3 * n;
        const uint32_t mult = uint32_t(e[at]) | uint32_t(e[at + 1]) << 8 | uint32_t(e[at + 2]) << 16;
        v.push_back({fmt::format("GP_SIZE_MULT_GP{} [{}:{}]", n + 1, at + 2, at), fmt::format("0x{:06X}", mult), ""});
    }
    return v;
}

std::vector<Field> derivedFields(const Registers& r) {
    const Derived d = derive(r);
    // BOOT1 and BOOT2 both show the single boot size that derive() yields.
    std::vector<Field> v{
        {"BOOT1", sizeText(d.boot), ""},
        {"BOOT2", sizeText(d.boot), ""},
        {"RPMB", sizeText(d.rpmb), ""},
    };
    for (unsigned n = 0; n < 4; ++n) v.push_back({fmt::format("GPP{}", n + 1), sizeText(d.gpp[n]), ""});
    // The note says which register the User size came from, SEC_COUNT or C_SIZE.
    v.push_back({"USER", sizeText(d.user), d.userFromSecCount ? "from SEC_COUNT" : "from C_SIZE"});
    v.push_back({"Erased value", fmt::format("0x{:02X}", d.erased), ""});
    v.push_back({"Addressing", d.sectorAddressed ? "sector" : "byte", ""});
    v.push_back({"Password locked", d.locked ? "yes" : "no", ""});
    return v;
}

}  // namespace brenvo::emmc
