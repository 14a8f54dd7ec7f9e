/*
 * Parses the text catalogue source, an optional families file of reusable key=value templates plus
 * one file per maker of chip lines, into chip records, collecting each per-line failure as a
 * SourceError instead of stopping. Each line goes through tokenize; mergeTokens fills a Template
 * from the line's family (itself built on any parent) and then the line's own keys; buildRecord
 * applies that template to a ChipRecord through the setter table, in keyOrder's fixed order.
 * Helpers throw LineError, and the readers catch it per line. A checked-in order list is read,
 * written and enforced, so that maker and chip positions, which settings store as numbers, only
 * ever grow at the end.
 */
#include "catalog/catalog_source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "catalog/record_check.h"
#include "common/text.h"

namespace brenvo::catalog {
namespace fs = std::filesystem;

namespace {

// Thrown by the parser helpers in this file; readSource and readOrder catch it per line and turn
// its message into a SourceError with the file and 1-based line number.
struct LineError {
    std::string message;
};

// Lower-cases ASCII letters; the uint8_t cast keeps bytes above 127 from reaching std::tolower as
// negative values.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

// Splits a line into tokens; double quotes group a token with spaces; '#'
// outside quotes ends the line.
std::vector<std::string> tokenize(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    // `have` records that a token has started, so a pair of quotes with nothing inside still
    // yields an empty token, and quoted text joins any unquoted text touching it: ab"c d" gives
    // the single token "abc d".
    bool inQuote = false, have = false;
    for (char c : line) {
        if (inQuote) {
            if (c == '"') inQuote = false;
            else cur.push_back(c);
            continue;
        }
        // A '#' inside quotes stays as text; only an unquoted one drops the rest of the line.
        if (c == '#') break;
        if (c == '"') {
            inQuote = have = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (have) out.push_back(cur), cur.clear(), have = false;
        } else {
            cur.push_back(c);
            have = true;
        }
    }
    if (inQuote) throw LineError{"unterminated quote"};
    if (have) out.push_back(cur);
    return out;
}

// Accepts unsigned decimal, or hex after a 0x or 0X prefix, and the whole string must be consumed,
// so "12k" fails here; that is why parseSize strips its suffixes first. Values above `max` are
// errors, so the callers' narrowing casts never truncate.
uint64_t parseNumber(const std::string& v, uint64_t max) {
    uint64_t n = 0;
    const char* b = v.data();
    const char* e = b + v.size();
    int base = 10;
    // The size > 2 test makes a bare "0x" parse as decimal, where from_chars stops after the 0 and
    // the p != e check rejects it.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) b += 2, base = 16;
    auto [p, ec] = std::from_chars(b, e, n, base);
    // b == e catches an empty string, or nothing after the 0x; p != e catches trailing text such
    // as "10z".
    if (ec != std::errc() || p != e || b == e) throw LineError{"'" + v + "' is not a number"};
    if (n > max) throw LineError{"'" + v + "' is out of range (max " + std::to_string(max) + ")"};
    return n;
}

// Byte counts with an optional case-insensitive suffix: k, m and g are binary multiples of bytes,
// and kbit, mbit and gbit are the same multiples of bits divided by 8. For example, "4k" gives
// 4096 and "8mbit" gives 8 × 131072 = 1048576.
uint32_t parseSize(const std::string& v) {
    static const std::pair<const char*, uint64_t> kSuffix[] = {
        {"kbit", 1024 / 8}, {"mbit", 1048576 / 8}, {"gbit", 1073741824ull / 8},
        {"k", 1024},        {"m", 1048576},        {"g", 1073741824ull}};
    std::string l = lower(v);
    for (auto [suffix, mult] : kSuffix) {
        size_t n = std::strlen(suffix);
        // l.size() > n requires something before the suffix, so "k" alone falls through to
        // parseNumber and fails as a number.
        if (l.size() > n && l.compare(l.size() - n, n, suffix) == 0) {
            // At most 0xFFFFFFFF times 2^30 stays below 2^64, so the product cannot wrap before
            // the 32-bit check below.
            uint64_t x = parseNumber(v.substr(0, v.size() - n), 0xFFFFFFFFull) * mult;
            if (x > 0xFFFFFFFFull) throw LineError{"size '" + v + "' does not fit 32 bits"};
            return uint32_t(x);
        }
    }
    return uint32_t(parseNumber(v, 0xFFFFFFFFull));
}

// Accepts a decimal voltage with an optional trailing v or V, such as "3.3V" or "1.8". strtod
// leaves `end` on the terminator for an empty string, so the explicit empty test is what rejects
// "" and "v".
double parseVolts(const std::string& v) {
    std::string s = lower(v);
    if (!s.empty() && s.back() == 'v') s.pop_back();
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (s.empty() || *end) throw LineError{"'" + v + "' is not a voltage"};
    return d;
}

// Returns the first of the 16 VCC codes whose table voltage lies within 1 mV of the text; codes
// without a voltage are skipped.
uint8_t vccCodeOf(const std::string& v) {
    double d = parseVolts(v);
    for (uint8_t c = 0; c < 16; ++c)
        if (auto t = vccVolts(c); t && std::fabs(*t - d) < 0.001) return c;
    throw LineError{"no VCC code for " + v};
}

// Looks the voltage up first among the whole-byte VPP values, which fill the entire voltages byte,
// and only then among the 4-bit codes; `wholeByte` tells the caller which kind of code came back.
uint8_t vppCodeOf(const std::string& v, bool& wholeByte) {
    double d = parseVolts(v);
    wholeByte = true;
    for (const auto& w : wholeVppBytes())
        if (std::fabs(d - w.volts) < 0.001) return w.byte;
    wholeByte = false;
    for (uint8_t c = 0; c < 16; ++c)
        if (std::fabs(*vppVolts(c) - d) < 0.001) return c;
    throw LineError{"no VPP code for " + v};
}

// Class names map case-insensitively to the small numbers below; anything else must be a number up
// to 255.
uint8_t classOf(const std::string& v) {
    static const std::map<std::string, uint8_t> kClasses = {
        {"memory", 1}, {"mcu", 2}, {"pld", 3}, {"sram", 4}, {"logic", 5}, {"nand", 6}, {"emmc", 7}, {"video", 8}};
    auto it = kClasses.find(lower(v));
    if (it != kClasses.end()) return it->second;
    return uint8_t(parseNumber(v, 255));
}

// A value starting with a digit is the raw bit mask; otherwise each letter ORs in its bits and
// commas are ignored, so "a,b" gives 0x60. Since 'c' sets 0x90, which contains d's 0x80, "c,d"
// gives the same mask as "c".
uint8_t modelsOf(const std::string& v) {
    if (!v.empty() && std::isdigit(uint8_t(v[0]))) return uint8_t(parseNumber(v, 255));
    uint8_t m = 0;
    for (char c : lower(v)) {
        switch (c) {
            case 'a': m |= 0x20; break;
            case 'b': m |= 0x40; break;
            case 'c': m |= 0x90; break;
            case 'd': m |= 0x80; break;
            case ',': break;
            default: throw LineError{"unknown programmer model '" + std::string(1, c) + "'"};
        }
    }
    return m;
}

// Packages by name. WSON, USON and DFN 8-pin parts sit in the SOIC8
// adapter position, which has the same pin-out.
const std::map<std::string, uint32_t>& namedPackages() {
    // packageOf lower-cases the text before looking it up, so every key here has to be lower-case
    // to be found.
    static const std::map<std::string, uint32_t> kNamed = {
        {"tsop48", 1},           {"sop44", 2},            {"tsop40", 3},           {"tsop32", 5},
        {"ssop56", 6},           {"tqfp64", 7},           {"tsop48-nand", 8},      {"tqfp100", 9},
        {"tsop56", 10},          {"bga48", 0xE1000000},   {"bga63", 0xE2000000},   {"bga64", 0xE3000000},
        {"bga153", 0xE5000000},  {"bga162", 0xE6000000}, {"bga221", 0xE7000000},  {"bga100", 0xE8000000},
        {"tsop28", 0xF7000000},  {"plcc20", 0xF8000000}, {"tqfp44", 0xF9000000},  {"qfn44", 0xFA000000},
        {"qfn28", 0xFB000000},   {"qfp32", 0xFC000000},  {"plcc44", 0xFD000000},  {"plcc28", 0xFE000000},
        {"plcc32", 0xFF000000},  {"wson8", 0x88000000},  {"uson8", 0x88000000},   {"dfn8", 0x88000000},
    };
    return kNamed;
}

// Named packages win. Otherwise dipN puts N in the top byte and soicN puts 0x80|N there, so
// "dip28" gives 0x1C000000 and "soic8" gives 0x88000000, the same code as the 8-pin WSON entries.
// Anything else is taken as a raw 32-bit number.
uint32_t packageOf(const std::string& v) {
    std::string l = lower(v);
    if (auto it = namedPackages().find(l); it != namedPackages().end()) return it->second;
    // The pin count is capped at 0x7F so it stays below the 0x80 SOIC bit; the range checks below
    // narrow it further.
    auto pins = [&](size_t prefix) { return uint32_t(parseNumber(l.substr(prefix), 0x7F)); };
    if (l.rfind("dip", 0) == 0) {
        uint32_t n = pins(3);
        if (n < 8 || n > 0x30) throw LineError{"DIP pin count out of range"};
        return n << 24;
    }
    if (l.rfind("soic", 0) == 0) {
        uint32_t n = pins(4);
        if (n < 8 || n > 0x38) throw LineError{"SOIC pin count out of range"};
        return (0x80 | n) << 24;
    }
    return uint32_t(parseNumber(v, 0xFFFFFFFFull));
}

// Strips ':' and '-' separators, then reads two hex digits per byte: "EF:40:18" gives {0xEF, 0x40,
// 0x18}. An odd digit count, no digits, or more than eight bytes is an error.
std::vector<uint8_t> idOf(const std::string& v) {
    std::string h;
    for (char c : v)
        if (c != ':' && c != '-') h.push_back(c);
    if (h.size() % 2 || h.empty() || h.size() > 16) throw LineError{"ID '" + v + "' must be 1..8 hex bytes"};
    std::vector<uint8_t> out;
    // The 0x prefix makes parseNumber read each pair as hex; a pair with a non-hex digit fails
    // there.
    for (size_t i = 0; i < h.size(); i += 2) out.push_back(uint8_t(parseNumber("0x" + h.substr(i, 2), 255)));
    return out;
}

// The name is lower-cased before it is compared with each entry's key, so option names are
// case-insensitive.
uint32_t optionBitOf(const std::string& name) {
    for (const auto& o : optionNames())
        if (lower(name) == o.key) return o.bit;
    throw LineError{"unknown option '" + name + "'"};
}

// One record field per key. Keys not listed here are errors.
using Setter = std::function<void(ChipRecord&, const std::string&)>;
// Each setter parses its value and writes one field or bit range of the record. Several patch only
// part of a word, so they rely on keyOrder running the whole-word key first: flags before vdd and
// vverify, pkg before adapter, dies before byte78. A key added here must also be added to
// keyOrder, or mergeTokens accepts it and buildRecord never applies it.
const std::map<std::string, Setter>& setters() {
    static const std::map<std::string, Setter> kSetters = {
        {"proto", [](ChipRecord& r, const std::string& v) { r.protocol = uint32_t(parseNumber(v, 63)); }},
        {"algo", [](ChipRecord& r, const std::string& v) { r.algorithm = uint8_t(parseNumber(v, 255)); }},
        {"pinmap", [](ChipRecord& r, const std::string& v) { r.pinMap = uint8_t(parseNumber(v, 255)); }},
        {"models", [](ChipRecord& r, const std::string& v) { r.models = modelsOf(v); }},
        {"class", [](ChipRecord& r, const std::string& v) { r.classWord = (r.classWord & ~0xFFu) | classOf(v); }},
        {"hostbits",
         [](ChipRecord& r, const std::string& v) {
             // The value 0..3 goes into the top two bits of classWord, leaving the class byte
             // written by `class` intact.
             r.classWord = (r.classWord & 0x3FFFFFFFu) | uint32_t(parseNumber(v, 3)) << 30;
         }},
        {"org", [](ChipRecord& r, const std::string& v) { r.organisation = uint8_t(parseNumber(v, 255)); }},
        {"p53", [](ChipRecord& r, const std::string& v) { r.param53 = uint8_t(parseNumber(v, 255)); }},
        {"code", [](ChipRecord& r, const std::string& v) { r.codeSize = parseSize(v); }},
        {"data", [](ChipRecord& r, const std::string& v) { r.dataSize = parseSize(v); }},
        {"third", [](ChipRecord& r, const std::string& v) { r.thirdSize = parseSize(v); }},
        {"variant", [](ChipRecord& r, const std::string& v) { r.variant = uint8_t(parseNumber(v, 255)); }},
        {"p69", [](ChipRecord& r, const std::string& v) { r.param69 = uint8_t(parseNumber(v, 255)); }},
        {"page", [](ChipRecord& r, const std::string& v) { r.pageSize = uint16_t(parseNumber(v, 65535)); }},
        {"packet",
         [](ChipRecord& r, const std::string& v) { r.packetSize = uint16_t(parseNumber(v, kMaxPacketSize)); }},
        {"vpp",
         [](ChipRecord& r, const std::string& v) {
             bool whole = false;
             uint8_t c = vppCodeOf(v, whole);
             // A whole-byte VPP code replaces the entire voltages byte; a 4-bit code goes into the
             // high nibble and keeps the VCC nibble below it.
             r.voltages = whole ? c : uint8_t((r.voltages & 0x0F) | c << 4);
         }},
        {"vcc",
         [](ChipRecord& r, const std::string& v) {
             if (isWholeVppByte(r.voltages)) return;  // those bytes imply 5 V
             r.voltages = uint8_t((r.voltages & 0xF0) | vccCodeOf(v));
             // With a 4-bit VPP code, the two nibbles together can form a byte that reads back as
             // a whole-byte VPP code, so that combination is refused.
             if (isWholeVppByte(r.voltages))
                 throw LineError{"VPP 18 V with VCC " + v + " reads as a whole-byte VPP code"};
         }},
        {"dies",
         [](ChipRecord& r, const std::string& v) {
             // Only die counts 1, 2 and 4 have codes; 3 passes the range check and is then
             // refused. byte78 runs later and can still store any raw byte.
             uint64_t n = parseNumber(v, 4);
             if (n == 1) r.dies = 0;
             else if (n == 2) r.dies = 0x08;
             else if (n == 4) r.dies = 0x18;
             else throw LineError{"dies must be 1, 2 or 4"};
         }},
        {"byte78", [](ChipRecord& r, const std::string& v) { r.dies = uint8_t(parseNumber(v, 255)); }},
        {"timing", [](ChipRecord& r, const std::string& v) { r.timingIndex = uint8_t(parseNumber(v, 255)); }},
        {"flags", [](ChipRecord& r, const std::string& v) { r.familyFlags = uint32_t(parseNumber(v, 0xFFFFFFFFull)); }},
        {"vdd",
         [](ChipRecord& r, const std::string& v) {
             // vdd writes bits 4–7 of familyFlags and vverify bits 0–3, each as a VCC code,
             // patching whatever `flags` stored earlier.
             r.familyFlags = (r.familyFlags & ~0xF0u) | uint32_t(vccCodeOf(v)) << 4;
         }},
        {"vverify",
         [](ChipRecord& r, const std::string& v) { r.familyFlags = (r.familyFlags & ~0x0Fu) | vccCodeOf(v); }},
        {"p84", [](ChipRecord& r, const std::string& v) { r.param84 = uint32_t(parseNumber(v, 0xFFFFFFFFull)); }},
        {"p88", [](ChipRecord& r, const std::string& v) { r.param88 = uint32_t(parseNumber(v, 0xFFFFFFFFull)); }},
        {"pulse", [](ChipRecord& r, const std::string& v) { r.param88 = uint32_t(parseNumber(v, 0xFFFFFFFFull)); }},
        {"p104", [](ChipRecord& r, const std::string& v) { r.param104 = uint32_t(parseNumber(v, 0xFFFFFFFFull)); }},
        {"id",
         [](ChipRecord& r, const std::string& v) {
             auto bytes = idOf(v);
             // The first four ID bytes go into deviceId and bytes five to eight into reserved96,
             // each least significant first: EF 40 18 gives deviceId 0x001840EF and idLength 3. An
             // idlen key runs later and overrides the length.
             r.deviceId = r.reserved96 = 0;
             for (size_t i = 0; i < bytes.size(); ++i)
                 (i < 4 ? r.deviceId : r.reserved96) |= uint32_t(bytes[i]) << (8 * (i % 4));
             r.idLength = uint32_t(bytes.size());
         }},
        {"idlen", [](ChipRecord& r, const std::string& v) { r.idLength = uint32_t(parseNumber(v, 8)); }},
        {"pkg",
         [](ChipRecord& r, const std::string& v) { r.package = packageOf(v); }},
        {"adapter",
         [](ChipRecord& r, const std::string& v) { r.package = (r.package & ~0xFFu) | uint32_t(parseNumber(v, 255)); }},
        {"view",
         [](ChipRecord& r, const std::string& v) {
             static const std::map<std::string, uint32_t> kViews = {{"bytes", 0}, {"words", 1}, {"fuses", 2}};
             auto it = kViews.find(lower(v));
             if (it == kViews.end()) throw LineError{"view must be bytes, words or fuses"};
             // Only the top byte of options changes; buildRecord ORs in the named option bits
             // after every setter has run.
             r.options = (r.options & 0x00FFFFFFu) | it->second << 24;
         }},
    };
    return kSetters;
}

// Keys applied in this order, so that e.g. `vcc` sees the VPP byte and `id`
// comes before `idlen`, whatever order the line gives them in.
const std::vector<std::string>& keyOrder() {
    // Holds each of the 32 setter keys once. p88 and pulse both write param88, so pulse wins when
    // a line gives both.
    static const std::vector<std::string> kOrder = {
        "proto", "algo",  "pinmap", "models", "class", "hostbits", "org",  "p53",     "code",
        "data",  "third", "variant", "p69",   "page",  "packet",   "vpp",  "vcc",     "dies",
        "byte78", "timing", "flags", "vdd",   "vverify", "p84",    "p88",  "pulse",   "p104",
        "id",    "idlen", "pkg",    "adapter", "view"};
    return kOrder;
}

// Key values stay as text until buildRecord applies them, so a family, its children and a chip
// line can override one another by key before anything is parsed.
struct Template {
    std::map<std::string, std::string> values;
    std::set<std::string> opts;
};

// Reads key=value tokens into a template; `opts`/`noopts` adjust its option set.
void mergeTokens(Template& t, const std::vector<std::string>& tokens, size_t from, bool& withdrawn,
                 std::string* family) {
    // A later token overwrites an earlier value for the same key. `family=` is handled only when
    // `family` is non-null, so in the families file it falls through to the unknown-key error.
    for (size_t i = from; i < tokens.size(); ++i) {
        const std::string& tok = tokens[i];
        if (lower(tok) == "withdrawn") {
            withdrawn = true;
            continue;
        }
        auto eq = tok.find('=');
        if (eq == std::string::npos || eq == 0) throw LineError{"expected key=value, got '" + tok + "'"};
        std::string key = lower(tok.substr(0, eq));
        std::string value = tok.substr(eq + 1);
        if (value.empty()) throw LineError{"empty value for " + key};
        // The chip reader has already loaded this family's template, so the token is only recorded
        // here.
        if (key == "family" && family) {
            *family = value;
        } else if (key == "opts" || key == "noopts") {
            // opts adds and noopts removes, which lets a chip drop an option inherited from its
            // family. Empty names from stray commas are skipped, and each name is validated before
            // the set changes.
            std::stringstream ss(value);
            std::string name;
            while (std::getline(ss, name, ',')) {
                if (name.empty()) continue;
                optionBitOf(name);  // validates
                if (key == "opts") t.opts.insert(lower(name));
                else t.opts.erase(lower(name));
            }
        } else if (setters().count(key)) {
            t.values[key] = value;
        } else {
            throw LineError{"unknown key '" + key + "'"};
        }
    }
}

// Checks the name's length and its MODEL@PACKAGE shape, where the first '@' may be neither the
// first nor the last character. It then applies the template's values in keyOrder and ORs in the
// option bits.
ChipRecord buildRecord(const Template& t, const std::string& name) {
    ChipRecord r;
    if (name.size() >= kChipNameSize) throw LineError{"name '" + name + "' is longer than 39 bytes"};
    auto at = name.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == name.size())
        throw LineError{"name '" + name + "' must be MODEL@PACKAGE"};
    r.setName(name);
    // pageSize starts at 1 and keeps that value unless the template has a page value.
    r.pageSize = 1;
    for (const auto& key : keyOrder()) {
        auto it = t.values.find(key);
        // at() cannot throw here, because mergeTokens stores only keys that have a setter.
        if (it != t.values.end()) setters().at(key)(r, it->second);
    }
    for (const auto& o : t.opts) r.options |= optionBitOf(o);
    return r;
}

// True when the line ends in a comment with some text, outside quotes.
bool hasComment(const std::string& line) {
    // The first unquoted '#' counts only if some character other than a space, tab, CR or '#'
    // follows it, so a bare "# " or "##" is not a comment.
    bool inQuote = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') inQuote = !inQuote;
        if (line[i] == '#' && !inQuote) return line.find_first_not_of(" \t\r#", i) != std::string::npos;
    }
    return false;
}

// Takes the check exceptions off a chip line; each needs a comment saying why.
void takeExceptions(std::vector<std::string>& tok, const std::string& line, std::string& idMaker,
                    bool& capacityChecked) {
    // idmaker= and idcap= are not setter keys, so they have to come off the line before
    // mergeTokens, which would refuse them as unknown. The word chip and the name, at indices 0
    // and 1, are never touched.
    for (size_t k = 2; k < tok.size();) {
        std::string key = lower(tok[k].substr(0, tok[k].find('=')));
        std::string value = tok[k].find('=') == std::string::npos ? "" : tok[k].substr(tok[k].find('=') + 1);
        if (key == "idmaker" || key == "idcap") {
            if (!hasComment(line)) throw LineError{key + "= is an exception to the ID checks: add a comment saying why"};
            if (key == "idmaker") {
                if (value.empty()) throw LineError{"idmaker= needs a maker name"};
                idMaker = value;
            } else {
                if (lower(value) != "no") throw LineError{"idcap= takes only 'no'"};
                capacityChecked = false;
            }
            // k stays put after an erase, because the next token has moved into position k.
            tok.erase(tok.begin() + long(k));
        } else {
            ++k;
        }
    }
}

// A file that cannot be opened yields no lines rather than an error; readSource then reports such
// a maker file as having no maker line.
std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

// Families are read in one pass, so a parent must appear on an earlier line than its child. A
// family whose line failed is never stored, so its children report an unknown parent.
SourceCatalog readSource(const fs::path& dir) {
    SourceCatalog cat;
    std::map<std::string, Template> families;
    auto fail = [&](const fs::path& f, int line, std::string msg) {
        cat.errors.push_back({f.string(), line, std::move(msg)});
    };

    fs::path famFile = dir / "families.txt";
    if (fs::exists(famFile)) {
        auto lines = readLines(famFile);
        for (size_t i = 0; i < lines.size(); ++i) {
            try {
                auto tok = tokenize(lines[i]);
                if (tok.empty()) continue;
                if (lower(tok[0]) != "family" || tok.size() < 2) throw LineError{"expected 'family NAME ...'"};
                std::string name = lower(tok[1]);
                // Family names are compared lower-cased, so "SPI" and "spi" collide.
                if (families.count(name)) throw LineError{"family '" + tok[1] + "' is defined twice"};
                Template t;
                size_t next = 2;
                if (tok.size() > 3 && tok[2] == ":") {
                    auto parent = families.find(lower(tok[3]));
                    if (parent == families.end()) throw LineError{"unknown parent family '" + tok[3] + "'"};
                    // The child starts from a full copy of the parent's values and options, and
                    // its own tokens then override them.
                    t = parent->second;
                    next = 4;
                }
                bool withdrawn = false;
                mergeTokens(t, tok, next, withdrawn, nullptr);
                families[name] = std::move(t);
            } catch (const LineError& e) {
                fail(famFile, int(i + 1), e.message);
            }
        }
    }

    std::vector<fs::path> makerFiles;
    if (fs::is_directory(dir / "makers"))
        for (const auto& e : fs::directory_iterator(dir / "makers"))
            if (e.path().extension() == ".txt") makerFiles.push_back(e.path());
    // Sorting by path makes the maker order independent of directory iteration; orderMakers later
    // puts the makers into the checked-in order.
    std::sort(makerFiles.begin(), makerFiles.end());

    std::set<std::string> makerNames;
    for (const auto& file : makerFiles) {
        SourceMaker maker;
        maker.file = file.string();
        std::set<std::string> chipNames;
        auto lines = readLines(file);
        // Until a maker line succeeds, every line is checked as a maker line, so after a failed
        // maker line each following chip line is an error too.
        bool haveMaker = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            try {
                auto tok = tokenize(lines[i]);
                if (tok.empty()) continue;
                std::string kind = lower(tok[0]);
                if (!haveMaker) {
                    if (kind != "maker" || tok.size() < 3) throw LineError{"expected 'maker SHORT \"Full name\"' first"};
                    if (tok[1].size() > 19) throw LineError{"short maker name longer than 19 bytes"};
                    if (tok[2].size() > 39) throw LineError{"full maker name longer than 39 bytes"};
                    maker.shortName = tok[1];
                    maker.fullName = tok[2];
                    for (size_t k = 3; k < tok.size(); ++k) {
                        if (lower(tok[k]).rfind("logo=", 0) != 0) throw LineError{"unexpected '" + tok[k] + "'"};
                        maker.logo = uint16_t(parseNumber(tok[k].substr(5), 65535));
                    }
                    // Short maker names must be unique across all files, ignoring case.
                    if (!makerNames.insert(toUpper(maker.shortName)).second)
                        throw LineError{"maker '" + maker.shortName + "' is defined twice"};
                    haveMaker = true;
                    continue;
                }
                if (kind != "chip" || tok.size() < 2) throw LineError{"expected 'chip MODEL@PACKAGE ...'"};
                std::string idMaker;
                bool capacityChecked = true;
                // This runs before mergeTokens, both to strip the exception tokens and because it
                // reads the raw line for the required comment.
                takeExceptions(tok, lines[i], idMaker, capacityChecked);
                Template t;
                std::string family;
                bool withdrawn = false;
                // The family must be known before the line's own keys override it.
                for (size_t k = 2; k < tok.size(); ++k)
                    if (lower(tok[k]).rfind("family=", 0) == 0) family = lower(tok[k].substr(7));
                // If a line has several family= tokens, the last one is used, which is also the
                // one mergeTokens records.
                if (!family.empty()) {
                    auto f = families.find(family);
                    if (f == families.end()) throw LineError{"unknown family '" + family + "'"};
                    t = f->second;
                }
                // The line's own keys are now layered over the family template.
                mergeTokens(t, tok, 2, withdrawn, &family);
                SourceChip chip{buildRecord(t, tok[1]), withdrawn, file.string(), int(i + 1), idMaker, capacityChecked};
                if (withdrawn) chip.record.models = 0x01;  // no programmer model has bit 0
                // A record that fails the content checks turns the whole line into an error, and
                // the chip is not added.
                if (auto why = checkRecord(chip.record)) throw LineError{tok[1] + ": " + *why};
                // Chip names are unique only within this maker, ignoring case; clashes with other
                // makers are handled by refuseNamesOfOtherMakers.
                if (!chipNames.insert(toUpper(tok[1])).second) throw LineError{"chip '" + tok[1] + "' is listed twice"};
                maker.chips.push_back(std::move(chip));
            } catch (const LineError& e) {
                fail(file, int(i + 1), e.message);
            }
        }
        // A file without a successful maker line is dropped whole, even if errors were already
        // recorded for its lines.
        if (!haveMaker) {
            fail(file, 1, "no maker line");
            continue;
        }
        cat.makers.push_back(std::move(maker));
    }
    return cat;
}

// A missing file gives an empty list without an error. A line is either `maker NAME`, where the
// word must be lower-case, or a single chip name that belongs to the last maker above it. A chip
// before any maker, or a line of any other shape, is recorded as an error and skipped.
std::vector<OrderEntry> readOrder(const fs::path& file, std::vector<SourceError>& errors) {
    std::vector<OrderEntry> order;
    if (!fs::exists(file)) return order;
    auto lines = readLines(file);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> tok;
        try {
            tok = tokenize(lines[i]);
        } catch (const LineError& e) {
            errors.push_back({file.string(), int(i + 1), e.message});
            continue;
        }
        if (tok.empty()) continue;
        if (tok.size() == 2 && tok[0] == "maker") {
            order.push_back({tok[1], {}});
        } else if (tok.size() == 1 && !order.empty()) {
            order.back().chips.push_back(tok[0]);
        } else {
            errors.push_back({file.string(), int(i + 1), "expected 'maker NAME' or a chip name"});
        }
    }
    return order;
}

// Writes the list in the form readOrder reads back: the header lines are '#' comments, and
// tokenize skips the two-space indent.
std::string formatOrder(const std::vector<OrderEntry>& order) {
    std::string s =
        "# Catalogue order: makers are numbered from 1 in this order, chips from 0 in the\n"
        "# order under their maker. Settings store these numbers: only append.\n";
    for (const auto& m : order) {
        s += "maker " + m.maker + "\n";
        for (const auto& c : m.chips) s += "  " + c + "\n";
    }
    return s;
}

namespace {
// A chip is chosen by name alone on the command line, so a new entry may not
// take a name another maker already lists. (A few old entries do share
// names; they keep their places and the command line asks for the maker.)
void refuseNamesOfOtherMakers(SourceCatalog& cat, const std::vector<OrderEntry>& order) {
    // Maps each non-withdrawn chip name, upper-cased, to every maker that lists it, so equal_range
    // finds them all.
    std::multimap<std::string, std::string> owners;
    for (const auto& m : cat.makers)
        for (const auto& c : m.chips)
            if (!c.withdrawn) owners.emplace(toUpper(c.record.nameText()), m.shortName);
    for (const auto& m : cat.makers) {
        auto listed = std::find_if(order.begin(), order.end(), [&](const OrderEntry& e) { return e.maker == m.shortName; });
        // Chips at positions the order list already holds are old and keep their names; only later
        // ones are checked. With 10 listed chips and 12 in the maker, indices 10 and 11 are
        // checked, and a maker absent from the list has all its chips checked.
        size_t known = listed == order.end() ? 0 : listed->chips.size();
        for (size_t i = known; i < m.chips.size(); ++i) {
            const SourceChip& c = m.chips[i];
            if (c.withdrawn) continue;
            auto [from, to] = owners.equal_range(toUpper(c.record.nameText()));
            for (auto it = from; it != to; ++it) {
                if (it->second == m.shortName) continue;
                cat.errors.push_back({c.file, c.line,
                                      c.record.nameText() + " is already listed under " + it->second +
                                          "; names stay unique across the catalogue"});
                // One error per chip is enough, however many other makers share the name.
                break;
            }
        }
    }
}
}  // namespace

void orderMakers(SourceCatalog& cat, const std::vector<OrderEntry>& order, bool allowNew,
                 const std::string& orderFile) {
    std::vector<SourceMaker> sorted;
    std::vector<bool> used(cat.makers.size(), false);
    auto err = [&](std::string msg) { cat.errors.push_back({orderFile, 0, std::move(msg)}); };
    for (const auto& entry : order) {
        auto it = std::find_if(cat.makers.begin(), cat.makers.end(),
                               [&](const SourceMaker& m) { return m.shortName == entry.maker; });
        if (it == cat.makers.end()) {
            err("maker " + entry.maker + " was removed or renamed; catalogue entries may only be appended");
            continue;
        }
        // Only the common prefix is compared; a shorter or longer chip list is reported separately
        // below.
        size_t n = std::min(entry.chips.size(), it->chips.size());
        for (size_t i = 0; i < n; ++i)
            if (it->chips[i].record.nameText() != entry.chips[i])
                err(entry.maker + " chip " + std::to_string(i) + " was " + entry.chips[i] + ", now " +
                    it->chips[i].record.nameText() + "; catalogue entries may only be appended");
        if (it->chips.size() < entry.chips.size())
            err(entry.maker + " lost chips after " + std::to_string(it->chips.size()) +
                "; mark withdrawn chips instead of removing them");
        if (!allowNew && it->chips.size() > entry.chips.size())
            err(entry.maker + " has new chips (" + it->chips[entry.chips.size()].record.nameText() +
                " ...); run tools/catalog_gen/update-order.sh");
        used[size_t(it - cat.makers.begin())] = true;
        // The maker is moved out, and used[] marks its slot so the loop below skips it.
        sorted.push_back(std::move(*it));
    }
    for (size_t i = 0; i < cat.makers.size(); ++i) {
        if (used[i]) continue;
        if (!allowNew) err("maker " + cat.makers[i].shortName + " is new; run tools/catalog_gen/update-order.sh");
        sorted.push_back(std::move(cat.makers[i]));
    }
    cat.makers = std::move(sorted);
    // The name clash check runs only when new entries are allowed, since otherwise they are
    // already errors, and it runs after sorting.
    if (allowNew) refuseNamesOfOtherMakers(cat, order);
}

// Lists the makers and their chip names in their current order, so after orderMakers with allowNew
// it is the old list with the new entries appended, ready for formatOrder.
std::vector<OrderEntry> orderOf(const SourceCatalog& cat) {
    std::vector<OrderEntry> order;
    for (const auto& m : cat.makers) {
        OrderEntry e{m.shortName, {}};
        for (const auto& c : m.chips) e.chips.push_back(c.record.nameText());
        order.push_back(std::move(e));
    }
    return order;
}

}  // namespace brenvo::catalog
