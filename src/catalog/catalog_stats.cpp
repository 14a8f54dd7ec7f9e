/*
 * Sorts catalogue records into named device families and counts entries and distinct parts both
 * per maker and per family, then renders both tables as Markdown. familyLabel picks the family for
 * one record. catalogStats calls it for every record of every non-empty maker and orders the
 * family rows by kFamilies, and supportTableMarkdown formats the resulting CatalogStats.
 */
#include "catalog/catalog_stats.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/text.h"

namespace brenvo::catalog {

namespace {

// Pairs a protocol number with a family label; several labels can share one protocol.
struct FamilyName {
    uint32_t protocol;
    const char* label;
};

// In the order the support table lists them.
constexpr FamilyName kFamilies[] = {
    {3, "SPI NOR flash (25 series), 3 V"},
    {3, "SPI NOR flash (25 series), 1.8 V"},
    {15, "SPI NOR flash (25 series, other commands)"},
    {4, "DataFlash (AT45DB)"},
    {1, "I2C serial EEPROM (24 series)"},
    {2, "Microwire serial EEPROM (93 series)"},
    {5, "SPI serial EEPROM (25 series)"},
    {11, "SPI serial EEPROM (95 series)"},
    {7, "UV / OTP EPROM, 8-bit"},
    {8, "UV / OTP EPROM, 16-bit"},
    {53, "UV / OTP EPROM, CMOS"},
    {10, "Parallel EEPROM (28 series)"},
    {13, "5 V parallel NOR flash"},
    {16, "Parallel flash (28F)"},
    {17, "Parallel NOR flash, 16-bit"},
    {18, "3 V parallel NOR flash"},
    {6, "Firmware hub flash"},
    {9, "LPC flash"},
    {19, "GAL / PLD"},
    {42, "CPLD"},
    {23, "AVR microcontrollers"},
    {28, "AVR microcontrollers (TPI)"},
    {33, "AVR XMEGA microcontrollers"},
    {24, "PIC microcontrollers (12/14-bit core)"},
    {29, "PIC microcontrollers (enhanced 14-bit core)"},
    {25, "PIC18 microcontrollers"},
    {30, "PIC24 microcontrollers"},
    {31, "dsPIC controllers"},
    {26, "MCS-51 microcontrollers (parallel programming)"},
    {27, "MCS-51 microcontrollers (serial programming)"},
    {12, "MCS-48 microcontrollers"},
    {21, "MSP430 microcontrollers"},
    {22, "STM8 microcontrollers"},
    {32, "STM32 microcontrollers"},
    {39, "Static RAM, 8-bit"},
    {40, "Static RAM, 16-bit"},
    {41, "NVRAM"},
    {45, "NAND flash"},
    {46, "SPI NAND flash"},
    {49, "eMMC"},
    {49, "SD cards"},
    {0, "Logic ICs (74 / 40 series)"},
};

// familyLabel uses this variant value to label an EmmcSd-protocol record as an SD card.
constexpr uint8_t kSdVariant = 163;
// familyLabel uses this high nibble of organisation to label a Nand-protocol record as SPI NAND.
constexpr uint8_t kNandSerialOrg = 0x20;

}  // namespace

// The special cases come first because the table loop returns the first entry with a matching
// protocol. Rows listed after another with the same protocol, such as the 1.8 V SPI NOR and SD
// card labels, are therefore only produced by the checks here. A protocol missing from the table
// gets "Protocol N".
std::string familyLabel(const ChipRecord& r) {
    if (r.protocol == protocol::EmmcSd && r.variant == kSdVariant) return "SD cards";
    if (r.protocol == protocol::Nand && (r.organisation & 0xF0) == kNandSerialOrg) return "SPI NAND flash";
    if (r.protocol == protocol::SerialFlash) {
        auto v = vccVolts(r.vccCode());
        // A VCC code without a voltage gets the 3 V label, as does any voltage of 2.0 or more.
        return v && *v < 2.0 ? "SPI NOR flash (25 series), 1.8 V" : "SPI NOR flash (25 series), 3 V";
    }
    for (const auto& f : kFamilies)
        if (f.protocol == r.protocol) return f.label;
    return "Protocol " + std::to_string(r.protocol);
}

CatalogStats catalogStats(const std::vector<StatsMaker>& makers) {
    CatalogStats s;
    std::map<std::string, StatsRow> families;
    std::map<std::string, std::set<std::string>> familyParts;
    for (const auto& m : makers) {
        // Makers with no chips are skipped entirely, so they add no row and do not count as
        // makers.
        if (m.chips.empty()) continue;
        StatsRow row{m.shortName, m.fullName, 0, 0};
        std::set<std::string> parts;
        for (const auto& r : m.chips) {
            std::string model = toUpper(r.model());
            ++row.entries;
            // Parts count distinct upper-cased model() values, so one model in several packages
            // adds several entries but one part.
            parts.insert(model);
            std::string f = familyLabel(r);
            auto& fr = families[f];
            fr.name = f;
            ++fr.entries;
            // Family parts are keyed by maker and model joined with a newline, so the same model
            // from two makers counts twice in a family.
            familyParts[f].insert(toUpper(m.shortName) + "\n" + model);
        }
        row.parts = int(parts.size());
        s.entries += row.entries;
        // The total of parts is the sum of each maker's distinct parts, so a model shared by two
        // makers counts twice here as well.
        s.parts += row.parts;
        ++s.makers;
        s.makerRows.push_back(row);
    }
    // Families in the table's order, then any others by name.
    std::vector<std::string> order;
    for (const auto& f : kFamilies)
        if (families.count(f.label)) order.push_back(f.label);
    for (const auto& [name, row] : families)
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    for (const auto& name : order) {
        // operator[] adds no row here, since every name in `order` came from `families`.
        StatsRow row = families[name];
        row.parts = int(familyParts[name].size());
        s.families.push_back(row);
    }
    return s;
}

// Separators ending in ':' right-align the count columns in Markdown table syntax.
std::string supportTableMarkdown(const CatalogStats& s) {
    std::string out = std::to_string(s.entries) + " catalogue entries, " + std::to_string(s.parts) +
                      " distinct parts (the packages of one part count once), " + std::to_string(s.makers) +
                      " makers.\n\n| Family | Entries | Parts |\n|---|---:|---:|\n";
    for (const auto& f : s.families)
        out += "| " + f.name + " | " + std::to_string(f.entries) + " | " + std::to_string(f.parts) + " |\n";
    out += "\n| Maker | Short name | Entries | Parts |\n|---|---|---:|---:|\n";
    for (const auto& m : s.makerRows)
        out += "| " + m.title + " | " + m.name + " | " + std::to_string(m.entries) + " | " +
               std::to_string(m.parts) + " |\n";
    return out;
}

}  // namespace brenvo::catalog
