/*
 * Checks every catalogue entry that is not withdrawn against the JEDEC maker-code table and
 * per-protocol family rules, and reads that table from its text file. readMakerCodes parses
 * maker-codes.txt into a map keyed by upper-case short name and adds a SourceError for each bad
 * line. checkContent then builds a Checker that walks each maker's chips and runs six checks on
 * each one, appending one error per broken rule to cat.errors. The checks never change a record,
 * and one entry can collect several errors. capacityOfIdByte and packagePins are declared in the
 * header as well.
 */
#include "catalog/catalog_checks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <set>

#include "catalog/logic_devices.h"
#include "catalog/record_check.h"
#include "common/text.h"

namespace brenvo::catalog {
namespace fs = std::filesystem;

namespace {

// The byte a part sends once for each bank before its maker code; readMakerCodes refuses it as a
// maker code.
constexpr uint8_t kContinuation = 0x7F;

// Protocols whose chips answer a JEDEC ID: serial flash, DataFlash and
// parallel flash. Their first ID byte is the maker's code.
constexpr uint32_t kJedecIdProtocols[] = {3, 4, 13, 15, 16, 17, 18, 50};
// 25-series serial flash: maker, memory type, capacity.
constexpr uint32_t kCapacityIdProtocols[] = {3, 15, 50};

// Linear search of a fixed protocol list.
template <size_t N>
bool among(const uint32_t (&list)[N], uint32_t v) {
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// What a family allows: supply voltages (VCC code of offset 76), programming
// voltages (none means the family has none: the VPP nibble must stay 0) and
// package pin counts.
struct FamilyRule {
    uint32_t protocol;
    std::initializer_list<double> vcc;
    // An empty list makes checkVoltages skip the VPP value check, even for a chip whose record
    // does use a programming voltage.
    std::initializer_list<double> vpp;
    // Compared exactly with packagePins. A 0 in the list admits package code 0, the only code that
    // yields 0 pins without failing first.
    std::initializer_list<int> pins;
};

// Protocols that are not listed here get no voltage check and no family pin-count check. ruleOf
// takes the first entry for a protocol, so a second entry for the same protocol would never be
// used.
const FamilyRule kFamilyRules[] = {
    {0, {5.0, 3.3}, {}, {14, 16, 20, 24, 28}},
    {1, {5.0, 3.3, 3.0, 2.5, 1.8}, {}, {8}},
    {2, {5.0, 3.3, 3.0, 2.5, 1.8}, {}, {8}},
    {3, {3.3, 3.0, 2.5, 1.8, 1.2}, {}, {8, 16}},
    {4, {3.3, 3.0, 2.5, 1.8}, {}, {8, 16, 28}},
    {7, {5.0, 3.3, 3.0}, {12.5, 12.75, 13.0, 21.0, 25.0}, {24, 28, 32}},
    {8, {5.0, 3.3, 3.0}, {12.5, 12.75, 13.0}, {40, 42, 44}},
    {10, {5.0, 3.3, 3.0}, {}, {24, 28, 32}},
    {13, {5.0}, {}, {28, 32, 40}},
    {15, {3.3, 3.0, 2.5, 1.8, 1.2}, {}, {8, 16}},
    {18, {3.3, 3.0, 2.5, 1.8}, {}, {32, 40, 44, 48, 56, 63, 64}},
    {19, {5.0, 3.3}, {}, {20, 24, 28}},
    {23, {5.0, 3.3, 3.0, 2.5, 1.8}, {12.0}, {8, 14, 20, 28, 32, 40, 44, 64, 100}},
    {24, {5.0, 3.3, 3.0, 2.5, 1.8}, {}, {8, 14, 18, 20, 28, 40, 44, 64, 80}},
    {25, {5.0, 3.3, 3.0, 2.5, 1.8}, {}, {18, 20, 28, 40, 44, 64, 80}},
    {26, {5.0}, {12.0, 12.5, 12.75, 13.0, 21.0}, {20, 40, 44}},
    {27, {5.0, 3.3, 3.0}, {}, {20, 40, 44}},
    {39, {5.0, 3.3, 3.0, 1.8}, {}, {24, 28, 32, 36, 44, 48}},
    {45, {3.3, 1.8}, {}, {8, 16, 48, 63, 67, 100, 132, 152}},
    {49, {3.3, 1.8}, {}, {0, 153, 169}},
};

// nullptr means the protocol has no rule, and the callers then skip their family checks.
const FamilyRule* ruleOf(uint32_t protocol) {
    for (const auto& r : kFamilyRules)
        if (r.protocol == protocol) return &r;
    return nullptr;
}

// Uses a 1 mV tolerance so a decoded voltage matches the table's value even when the two doubles
// differ in their last bits. The -1 used for an unknown VCC matches no entry, so it is always
// reported.
bool hasVolts(std::initializer_list<double> list, double v) {
    return std::any_of(list.begin(), list.end(), [&](double x) { return std::fabs(x - v) < 0.001; });
}

// Joins the voltsText forms with ", " for the error messages.
std::string listText(std::initializer_list<double> list) {
    std::string s;
    for (double v : list) s += (s.empty() ? "" : ", ") + voltsText(v);
    return s;
}

std::string listText(std::initializer_list<int> list) {
    std::string s;
    for (int v : list) s += (s.empty() ? "" : ", ") + std::to_string(v);
    return s;
}

// Always gives two upper-case digits: 0xEF gives d[14] and d[15], "0xEF", and 0x0A gives "0x0A".
std::string hex2(uint8_t b) {
    static const char* d = "0123456789ABCDEF";
    return std::string("0x") + d[b >> 4] + d[b & 15];
}

// Picks the largest whole unit. 8388608 bytes is 64 × 131072, so "64 Mbit"; 134217728 bytes is
// 1024 Mbit, shown as "1 Gbit"; 4096 bytes gives "32 Kbit"; 100 bytes gives "100 bytes".
std::string sizeText(uint32_t bytes) {
    if (bytes >= 1024 * 1024 / 8 && bytes % (1024 * 1024 / 8) == 0) {
        uint32_t mbit = bytes / (1024 * 1024 / 8);
        return mbit % 1024 == 0 ? std::to_string(mbit / 1024) + " Gbit" : std::to_string(mbit) + " Mbit";
    }
    if (bytes % 128 == 0) return std::to_string(bytes / 128) + " Kbit";
    return std::to_string(bytes) + " bytes";
}

// An ID matches when its first byte is the code, whatever the bank, or when it has bank - 1
// continuation bytes before the code. For bank 3 code 0x1C, both 7F 7F 1C and 1C match. A bank 1
// code matches only at the first byte.
bool startsWith(const std::vector<uint8_t>& id, const JedecCode& c) {
    if (id.empty()) return false;
    if (id[0] == c.code) return true;  // most parts leave the continuation bytes out
    // Rejects IDs too short to hold the continuation bytes and the code before any of them is
    // indexed.
    if (c.bank < 2 || id.size() < c.bank) return false;
    for (size_t i = 0; i + 1 < c.bank; ++i)
        if (id[i] != kContinuation) return false;
    return id[c.bank - 1] == c.code;
}

// Joins all of the maker's codes with " or ", for example "...'s JEDEC code is 0x1C or bank 2
// 0x1C".
std::string codesText(const std::string& maker, const MakerCodes& m) {
    std::string s;
    for (const auto& c : m.codes) s += (s.empty() ? "" : " or ") + jedecCodeText(c);
    return maker + "'s JEDEC code is " + s;
}

// The pin count a chip name's package part states ("SOIC8" -> 8,
// "SOIC8-208MIL" -> 8), 0 when it states none.
int pinsInName(const std::string& package) {
    size_t begin = 0;
    while (begin < package.size() && !std::isdigit(uint8_t(package[begin]))) ++begin;
    // An empty name, a name that begins with a digit (begin stays 0) or a name without digits
    // gives 0, so "8SOIC" states no count.
    if (begin == 0 || begin == package.size()) return 0;
    size_t end = begin;
    while (end < package.size() && std::isdigit(uint8_t(package[end]))) ++end;
    return std::atoi(package.substr(begin, end - begin).c_str());
}

// Splits on spaces, tabs and carriage returns and drops empty words, so a CRLF line or runs of
// blanks parse like a plain line.
std::vector<std::string> splitWords(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : s) {
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            if (!cur.empty()) out.push_back(cur), cur.clear();
        } else {
            cur.push_back(ch);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Holds the catalogue and the code table by reference for one run. Each failure goes to
// cat_.errors with the chip's file, line and name.
class Checker {
public:
    Checker(SourceCatalog& cat, const MakerCodeTable& codes) : cat_(cat), codes_(codes) {}

    // Withdrawn chips are skipped entirely, so no rule is applied to them.
    void run() {
        for (const auto& maker : cat_.makers)
            for (const auto& chip : maker.chips)
                if (!chip.withdrawn) checkChip(maker, chip);
    }

private:
    void fail(const SourceChip& c, const std::string& msg) {
        cat_.errors.push_back({c.file, c.line, c.record.nameText() + ": " + msg});
    }

    // The six checks run independently: a failure in one does not stop the others.
    void checkChip(const SourceMaker& maker, const SourceChip& c) {
        checkMakerCode(maker, c);
        checkCapacityByte(maker, c);
        checkSizes(c);
        checkVoltages(c);
        checkPackage(c);
        checkLogicDevice(c);
    }

    // Programmable logic: the fuse map is the device type's.
    void checkLogicDevice(const SourceChip& c) {
        if (c.record.deviceClass() != DeviceClass::Pld) return;
        // logicDeviceMismatch returns empty text when the fuse map agrees; any other text becomes
        // the message.
        if (std::string why = logicDeviceMismatch(c.record); !why.empty()) fail(c, why);
    }

    void checkMakerCode(const SourceMaker& maker, const SourceChip& c) {
        const ChipRecord& r = c.record;
        // Only chips of an ID-answering protocol with a stored ID are checked.
        if (!among(kJedecIdProtocols, r.protocol) || r.idLength == 0) return;
        // The owner is the idmaker override when one is given, else the maker the entry is filed
        // under, upper-cased to match the table's keys.
        std::string owner = c.idMaker.empty() ? toUpper(maker.shortName) : toUpper(c.idMaker);
        auto it = codes_.find(owner);
        if (it == codes_.end()) {
            fail(c, "maker " + owner + " has no JEDEC code in maker-codes.txt");
            return;
        }
        auto id = r.idBytes();
        // The ID passes when it begins with any one of the owner's codes.
        for (const auto& code : it->second.codes)
            if (startsWith(id, code)) return;
        std::string hint = c.idMaker.empty()
                               ? "; a part that reports another maker's code says so with idmaker=MAKER and a comment"
                               : "";
        // Compares the first ID byte with the first listed code only, then names all of the codes.
        // The idmaker hint appears only when no override was used.
        fail(c, "ID " + hexBytes(id.data(), id.size(), "") + " starts with " + hex2(id[0]) + ", expected " +
                    hex2(it->second.codes.front().code) + ": " + codesText(owner, it->second) + hint);
    }

    void checkCapacityByte(const SourceMaker& maker, const SourceChip& c) {
        const ChipRecord& r = c.record;
        // Applies only to 25-series entries with a three-byte ID whose capacityChecked flag is
        // set.
        if (!among(kCapacityIdProtocols, r.protocol) || r.idLength != 3 || !c.capacityChecked) return;
        std::string owner = c.idMaker.empty() ? toUpper(maker.shortName) : toUpper(c.idMaker);
        auto it = codes_.find(owner);
        // A maker marked nocap is skipped. A maker missing from the table is still checked here;
        // checkMakerCode reports its absence.
        if (it != codes_.end() && !it->second.capacityByte) return;
        // The third ID byte is the capacity code. For example, 0x17 means 1 << 23 = 8388608 bytes,
        // which must equal codeSize.
        uint8_t cap = r.idBytes()[2];
        uint32_t size = capacityOfIdByte(cap);
        if (size == 0) {
            fail(c, "ID capacity byte " + hex2(cap) +
                        " is no capacity code; a part that codes its size otherwise says so with idcap=no and a comment");
        } else if (size != r.codeSize) {
            fail(c, "ID capacity byte " + hex2(cap) + " means " + sizeText(size) + ", the entry's size is " +
                        sizeText(r.codeSize));
        }
    }

    void checkSizes(const SourceChip& c) {
        const ChipRecord& r = c.record;
        // Logic devices have no page layout, and entries with size 0 are skipped as well.
        if (r.deviceClass() == DeviceClass::Pld || r.deviceClass() == DeviceClass::LogicIc) return;
        if (r.codeSize == 0) return;
        if (r.codeSize % r.pageSize != 0)
            fail(c, "page size " + std::to_string(r.pageSize) + " does not divide the size " + std::to_string(r.codeSize));
        else if (r.packetSize && r.codeSize % r.packetSize != 0)
            fail(c, "packet size " + std::to_string(r.packetSize) + " does not divide the size " +
                        std::to_string(r.codeSize));
    }

    void checkVoltages(const SourceChip& c) {
        const ChipRecord& r = c.record;
        const FamilyRule* rule = ruleOf(r.protocol);
        if (!rule) return;
        // A voltages byte that is a whole VPP byte counts as a 5 V supply. An unknown VCC code
        // becomes -1, which no rule accepts.
        double vcc = isWholeVppByte(r.voltages) ? 5.0 : vccVolts(r.vccCode()).value_or(-1);
        if (!hasVolts(rule->vcc, vcc))
            fail(c, "VCC " + voltsText(vcc) + " is not one this family uses (" + listText(rule->vcc) + ")");
        // For a record without a programming voltage, any nonzero VPP code is an error, and
        // nothing more is checked.
        if (!r.usesProgrammingVoltage()) {
            if (r.vppCode() != 0) fail(c, "this family has no programming voltage; VPP must not be set");
            return;
        }
        if (rule->vpp.size() == 0) return;
        double vpp = 0;
        // A whole VPP byte gives its volts directly; vpp stays 0 only when none matched, and the
        // VPP code is then decoded instead.
        for (const auto& w : wholeVppBytes())
            if (w.byte == r.voltages) vpp = w.volts;
        if (vpp == 0) vpp = *vppVolts(r.vppCode());
        if (!hasVolts(rule->vpp, vpp))
            fail(c, "VPP " + voltsText(vpp) + " is not one this family uses (" + listText(rule->vpp) + ")");
    }

    void checkPackage(const SourceChip& c) {
        const ChipRecord& r = c.record;
        int pins = packagePins(r.package);
        int named = pinsInName(r.packageName());
        // An unknown nonzero package code stops this check, so no pin-count message is built on a
        // count of 0.
        if (r.package != 0 && pins == 0) {
            fail(c, "package code " + hexWord(r.package) + " names no known package");
            return;
        }
        // Compared only when both the name and the code state a count.
        if (named && pins && named != pins)
            fail(c, "the name says " + std::to_string(named) + " pins, the package code " + hexWord(r.package) +
                        " has " + std::to_string(pins));
        const FamilyRule* rule = ruleOf(r.protocol);
        // Package code 0 gives 0 pins, which fails here unless the family lists 0.
        if (rule && std::find(rule->pins.begin(), rule->pins.end(), pins) == rule->pins.end())
            fail(c, std::to_string(pins) + "-pin package does not fit this family (" + listText(rule->pins) + " pins)");
    }

    // Eight upper-case hex digits: 0x1C gives "0x0000001C".
    static std::string hexWord(uint32_t v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", v);
        return buf;
    }

    SourceCatalog& cat_;
    const MakerCodeTable& codes_;
};

}  // namespace

std::string jedecCodeText(const JedecCode& c) {
    // Bank 1 is shown without a bank: {1, 0xEF} gives "0xEF" and {2, 0x1C} gives "bank 2 0x1C".
    return (c.bank > 1 ? "bank " + std::to_string(c.bank) + " " : std::string()) + hex2(c.code);
}

uint32_t capacityOfIdByte(uint8_t c) {
    // 2^n bytes, with two later shapes: 0x20.. continues after 0x19 as if it
    // were decimal (512 Mbit = 0x20), and 1.8 V parts of some makers add 0x20.
    if (c >= 0x0C && c <= 0x1F) return 1u << c;
    // 0x20..0x22 map to 2^26..2^28 bytes: 0x20 gives 1 << 26 = 67108864 bytes, which is 512 Mbit.
    if (c >= 0x20 && c <= 0x22) return 1u << (c - 6);
    // 0x32..0x3B drop the added 0x20: 0x36 gives 1 << 22 = 4194304 bytes, the same as 0x16.
    if (c >= 0x32 && c <= 0x3B) return 1u << (c - 0x20);
    // Any other byte is no capacity code.
    return 0;
}

// The top byte is the package type and the low byte the adapter. Types 0x08..0x30 are the pin
// count itself, and 0x88..0xB8 hold it with bit 7 set (0x90 gives 16). Otherwise a nonzero adapter
// indexes one table by its low four bits, and a type of 0xE0 or more indexes the other table by
// its low five bits. Every other case gives 0.
int packagePins(uint32_t package) {
    uint8_t t = uint8_t(package >> 24);
    uint8_t adapter = uint8_t(package);
    if (t >= 0x08 && t <= 0x30) return t;
    if (t >= 0x88 && t <= 0xB8) return t & 0x7F;
    static const int kByAdapter[16] = {0, 48, 44, 40, 40, 32, 56, 64, 48, 100, 56, 0, 0, 0, 0, 0};
    if (adapter != 0) return kByAdapter[adapter & 0x0F];
    static const int kByType[32] = {0, 48, 63, 64, 64, 153, 162, 221, 100, 0,  0,  0,  0,  0,  0,  0,
                                    0, 0,  0,  0,  0,  0,   0,   28,  20,  44, 44, 28, 32, 44, 28, 32};
    if (t >= 0xE0) return kByType[t & 0x1F];
    return 0;
}

MakerCodeTable readMakerCodes(const fs::path& file, std::vector<SourceError>& errors) {
    MakerCodeTable table;
    std::ifstream in(file);
    if (!in) {
        errors.push_back({file.string(), 0, "cannot read the JEDEC maker-code table"});
        return table;
    }
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        auto hash = line.find('#');
        std::vector<std::string> tok = splitWords(line.substr(0, hash));
        if (tok.empty()) continue;
        auto bad = [&](const std::string& msg) { errors.push_back({file.string(), n, msg}); };
        MakerCodes m;
        m.file = file.string();
        m.line = n;
        bool ok = true;
        for (size_t i = 1; i < tok.size() && ok; ++i) {
            if (toUpper(tok[i]) == "NOCAP") {
                m.capacityByte = false;
                continue;
            }
            JedecCode c;
            std::string v = tok[i];
            auto colon = v.find(':');
            unsigned bank = 1, code = 0;
            if (colon != std::string::npos) {
                // The bank before ':' must be decimal 1..16 and fill the whole prefix. A bad bank
                // falls through to the code error below, so the word is reported only once.
                auto [p, ec] = std::from_chars(v.data(), v.data() + colon, bank);
                if (ec != std::errc() || p != v.data() + colon || bank < 1 || bank > 16) ok = false;
                v = v.substr(colon + 1);
            }
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), code, 16);
            // The code must be exactly two hex digits and not 0x7F: "2:1C" gives bank 2 code 0x1C,
            // while "1C5" or "7F" is rejected.
            if (!ok || ec != std::errc() || p != v.data() + v.size() || v.size() != 2 || code == kContinuation) {
                bad("'" + tok[i] + "' is not a JEDEC code (two hex digits, optionally bank:code)");
                ok = false;
                break;
            }
            c.bank = uint8_t(bank);
            c.code = uint8_t(code);
            m.codes.push_back(c);
        }
        if (!ok) continue;
        if (m.codes.empty()) {
            bad("maker " + tok[0] + " has no code");
            continue;
        }
        if (!table.emplace(toUpper(tok[0]), m).second) bad("maker " + tok[0] + " is listed twice");
    }
    return table;
}

// The Checker lives only for this call.
void checkContent(SourceCatalog& cat, const MakerCodeTable& codes) { Checker(cat, codes).run(); }

}  // namespace brenvo::catalog
