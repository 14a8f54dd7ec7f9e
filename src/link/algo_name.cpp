/*
 * Derives an algorithm file name for a catalogue chip as "D7_", then a base name indexed by the
 * chip's protocol code, then a suffix and ".alg". It also gives the algoD folder where those files
 * are looked up. The suffix comes from the record's param53 when that is non-zero, adjusted by the
 * interface byte and eMMC supply. Otherwise a per-protocol rule reads organisation, codeSize,
 * package or family flags. A protocol with no rule gets an empty suffix, and a protocol code at or
 * beyond the table's size gets no name at all.
 */
#include "link/algo_name.h"

#include <fmt/format.h>

#include "link/algo_image.h"

namespace brenvo::link {
using catalog::ChipRecord;

namespace {

// One name per protocol code. Unassigned codes still get a name so that a
// user chip with such a code finds "its" file missing rather than a neighbour's.
constexpr std::array<const char*, catalog::protocol::Count> kBaseNames{
    "LOGIC74",  "I2C24",    "MW93",     "SPI25F",   "DF45",     "SPI25E",   "FWH",      "EPROM27",
    "EPROM27W", "LPC",      "EE28",     "SPI95",    "MCS48",    "FLASH29",  "PROM",     "SPI25X",
    "FLASH28F", "FLASH29W", "FLASH29LV", "GAL",     "SPI25Q",   "MSP430",   "STM8",     "AVR",
    "PIC14",    "PIC18",    "MCS51P",   "MCS51S",   "AVRTPI",   "PIC16E",   "PIC24",    "DSPIC",
    "STM32",    "AVRX",     "SX",       "EE93P",    "RTC",      "HC11",     "PSD",      "SRAM",
    "SRAM16",   "NVRAM",    "CPLD",     "PROM82",   "MACH",     "NAND",     "SPINAND",  "ONENAND",
    "SDNAND",   "EMMC",     "SPI25VGA", "I2C24VGA", "VGABRIDGE", "EPROM27C", "P54",     "P55",
    "P56",      "P57",      "P58",      "P59",      "P60",      "P61",      "P62",      "P63",
};

constexpr uint32_t kPkg5 = 5;
constexpr uint32_t kPkg3 = 3;
constexpr uint32_t kPkg4 = 4;
constexpr uint32_t kPkg28 = 0x28000000;
constexpr uint32_t kPkgFD = 0xFD000000;
constexpr uint32_t kProtocolIcsp11S = 29;
constexpr uint32_t kProtocolIcsp2S = 33;
constexpr uint8_t kVariantSd = 163;

// Returns a when c holds, else b, which keeps the two-way rules short.
const char* pick(bool c, const char* a, const char* b) { return c ? a : b; }

// Suffixes of the chips whose byte 53 is zero, one rule per protocol.
using SuffixRule = std::string (*)(const ChipRecord&);
struct SuffixRow {
    uint32_t protocol;
    SuffixRule rule;
};

std::string rule1(const ChipRecord& c) {
    // Only the low two bits of organisation choose, and case 1 also splits on codeSize.
    // Organisation 1 with codeSize 0x4000 gives "12"; with 0x8000 it gives "11".
    switch (c.organisation & 3) {
        case 0: return "13";
        case 1: return c.codeSize < 0x8000 ? "12" : "11";
        case 2: return "14";
        default: return "";
    }
}
std::string rule2(const ChipRecord& c) {
    // Bit 7 of organisation picks between the plain group and the groups split by bit 5. The low
    // nibble of familyFlags then picks within each group.
    unsigned nib = c.familyFlags & 0x0F;
    if (!(c.organisation & 0x80)) return nib == 2 ? "2A" : "21";
    if (c.organisation & 0x20) return nib == 1 ? "69" : nib == 2 ? "68" : "67";
    return nib == 1 ? "2B" : nib == 2 ? "1A" : "11";
}
std::string rule3(const ChipRecord& c) {
    // Organisations 0x20 to 0x2F whose low bits are 3 or 2 get their own suffixes. Everything else
    // falls to the table indexed by the low two bits, so 0x22 gives "21" and 0x21 gives "12".
    if (c.organisation >= 0x20 && c.organisation <= 0x2F) {
        if ((c.organisation & 3) == 3) return "20";
        if ((c.organisation & 3) == 2) return "21";
    }
    static const char* kByOrg[] = {"13", "12", "11", "10"};
    return kByOrg[c.organisation & 3];
}
std::string rule5(const ChipRecord& c) { return pick(c.package == kPkg5, "76", "75"); }
std::string rule6(const ChipRecord& c) {
    if (c.organisation & 0x80) return pick(c.package == kPkg5, "73", "71");
    if (c.package == kPkg5) return "72";
    return pick(c.codeSize == 0x80000, "70", "71");
}
std::string rule7(const ChipRecord& c) {
    if (!(c.organisation & 0x10)) return "41";
    return c.codeSize == 0x10000 ? "31" : c.codeSize == 0x8000 ? "32" : "33";
}
std::string rule8(const ChipRecord& c) {
    static const char* kPlain[] = {"14", "13", "12"};
    static const char* kPkg[] = {"24", "23", "22"};
    bool p5 = c.package == kPkg5;
    // Organisations 2, 3 and 4 index the tables at organisation minus 2, so organisation 3 with
    // package kPkg5 gives "23". Other organisations give "21" or "11".
    if (c.organisation >= 2 && c.organisation <= 4) return (p5 ? kPkg : kPlain)[c.organisation - 2];
    return p5 ? "21" : "11";
}
std::string rule9(const ChipRecord& c) {
    bool big = c.codeSize == 0x80000;
    if (c.package == kPkg28) return pick(big, "2A", "1A");
    if (c.package == kPkgFD) return pick(big, "2B", "1B");
    if (c.package == kPkg4) return pick(big, "2C", "1C");
    // Any other package gives an empty suffix, so the name is the base name alone.
    return "";
}
std::string rule10(const ChipRecord& c) {
    if (c.organisation & 0x80) return "42";
    return c.codeSize == 0x10000 ? "34" : c.codeSize == 0x8000 ? "35" : "36";
}
std::string rule11(const ChipRecord& c) {
    if (c.organisation & 0x10) return "43";
    return pick(c.codeSize == 2048, "3B", "3A");
}
std::string rule13(const ChipRecord& c) { return pick(c.package == kPkg5, "45", "44"); }
std::string rule14(const ChipRecord&) { return "50"; }
std::string rule16(const ChipRecord& c) {
    bool p5 = c.package == kPkg5;
    if (c.organisation == 16 || c.organisation == 17) return pick(p5, "7E", "7B");
    if (c.organisation == 18) return pick(p5, "7F", "7C");
    return pick(p5, "7D", "7A");
}
std::string rule17(const ChipRecord& c) {
    // Only a low nibble of organisation equal to 1 matters here. Package kPkg5, then kPkg3, are
    // tested before the default pair.
    bool one = (c.organisation & 0x0F) == 1;
    if (c.package == kPkg5) return one ? "92" : "94";
    if (c.package == kPkg3) return one ? "95" : "96";
    return one ? "91" : "93";
}

// The table is searched in order by protocol and the first match wins. Protocols 3 and 15 share
// rule3, and a protocol not listed gets no suffix.
constexpr SuffixRow kSuffixRules[] = {
    {1, rule1},   {2, rule2},   {3, rule3},   {15, rule3},  {5, rule5},   {6, rule6},   {7, rule7},
    {8, rule8},   {9, rule9},   {10, rule10}, {11, rule11}, {13, rule13}, {14, rule14}, {16, rule16},
    {17, rule17},
};

// Suffix from byte 53: its lower-case hex, "R" on option bit 1, the ICSP
// variants of protocols 29 and 33, and the eMMC supply of protocol 49.
std::string suffixFromParam53(const ChipRecord& c, uint8_t interfaceByte, EmmcSupply supply) {
    static const char* kEmmcSupply[] = {"_33", "_18", "_12"};
    std::string s;
    // The ICSP names replace the hex suffix entirely. This happens only when bit 7 of the
    // interface byte is set and the protocol is 29 or 33.
    bool icsp = interfaceByte & 0x80;
    if (icsp && c.protocol == kProtocolIcsp11S)
        s = "11S";
    else if (icsp && c.protocol == kProtocolIcsp2S)
        s = "2S";
    else
        s = fmt::format("{:x}", c.param53) + (c.has(catalog::opt::AlgorithmSuffixR) ? "R" : "");
    // The eMMC protocol's SD variant always gets "_SD". Otherwise the supply value indexes the
    // table, and a supply outside it adds nothing.
    if (c.protocol == catalog::protocol::EmmcSd) {
        if (c.variant == kVariantSd)
            s += "_SD";
        else if (size_t(supply) < std::size(kEmmcSupply))
            s += kEmmcSupply[size_t(supply)];
    }
    return s;
}

}  // namespace

const std::array<const char*, catalog::protocol::Count>& algorithmBaseNames() { return kBaseNames; }

std::string algorithmSuffix(const ChipRecord& c, uint8_t interfaceByte, EmmcSupply supply) {
    // A non-zero param53 takes precedence over the per-protocol rules.
    if (c.param53 != 0) return suffixFromParam53(c, interfaceByte, supply);
    for (const auto& row : kSuffixRules)
        if (row.protocol == c.protocol) return row.rule(c);
    return "";
}

std::optional<std::string> algorithmFileName(const ChipRecord& c, uint8_t interfaceByte, EmmcSupply supply) {
    // Example: protocol 3 with param53 0 and organisation 0x22 gives "D7_SPI25F21.alg". Codes
    // beyond the table give no name instead of indexing past it.
    if (c.protocol >= kBaseNames.size()) return std::nullopt;
    return std::string("D7_") + kBaseNames[c.protocol] + algorithmSuffix(c, interfaceByte, supply) + ".alg";
}

std::filesystem::path algorithmFolder(const std::filesystem::path& programFolder) {
    return programFolder / kAlgoFolder;
}

}  // namespace brenvo::link
