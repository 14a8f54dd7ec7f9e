/*
 * Reads the compiled-in socket table text into footprint maps, adapter names and package-code
 * descriptions, and answers socket questions from it. tokens splits a line, parseLine picks the
 * line kind, parseMap checks a map row, and parseSocketTables stops at the first bad line, keeping
 * that line's error in the result. socketTables parses the text once; every lookup below reads
 * that unchanging result.
 */
#include "engine/socket_maps.h"

#include <charconv>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

namespace brenvo::engine {

extern const std::string_view kSocketMapsText;

namespace {

// 24: contacts 1..24 are one side of the socket and 25..48 the other, and a footprint puts half
// its pins on each side, next to this split.
constexpr unsigned kHalf = kZifContacts / 2;

// Decimal, or hexadecimal after 0x/0X; the whole text must be a number, so "12a", "-1", "" and a
// value past unsigned range give nullopt, and a bare "0x" is read as decimal and fails on the x.
std::optional<unsigned> number(std::string_view s) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2), base = 16;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Whitespace-separated tokens; a double-quoted token may hold spaces.
std::vector<std::string> tokens(const std::string& line) {
    // A '#' where a token would start ends the line, but inside a token it is kept; an unclosed
    // quote takes the rest of the line, and a closing quote ends the token even with no space
    // after it, so "ab"cd gives ab and cd.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] == '#') break;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) end = line.size();
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t end = line.find_first_of(" \t", i);
            if (end == std::string::npos) end = line.size();
            out.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

// getline drops a trailing empty part, so "1,2," gives two parts and an empty value gives none
// (nc= adds no pins); an empty middle part, as in "1,,2", reaches number and is rejected.
std::vector<std::string> split(const std::string& s, char c) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, c);) out.push_back(part);
    return out;
}

// One `map` line; empty when it is sound.
std::string parseMap(const std::vector<std::string>& t, SocketMap& m) {
    if (t.size() < 4) return "a map needs an index, a name and width=";
    auto index = number(t[1]);
    // 0 is refused because contactMaps reads a chip pinMap of 0 as no map at all.
    if (!index || *index == 0 || *index > 254) return "index must be 1..254";
    m.index = uint8_t(*index);
    m.name = t[2];
    // Options come in any order; width= and an address line keep the last value given, while nc,
    // isp and pad accumulate, and the footprint checks wait until after the loop, so width= may
    // follow the pins it bounds.
    for (size_t i = 3; i < t.size(); ++i) {
        const std::string& tok = t[i];
        if (tok == "bga") {
            m.bga = true;
            continue;
        }
        const auto eq = tok.find('=');
        if (eq == std::string::npos) return "unknown token " + tok;
        const std::string key = tok.substr(0, eq), value = tok.substr(eq + 1);
        auto pinList = [&](std::vector<unsigned>& out) -> std::string {
            for (const auto& p : split(value, ',')) {
                auto n = number(p);
                if (!n || *n == 0) return "bad pin " + p;
                out.push_back(*n);
            }
            return {};
        };
        if (key == "width") {
            auto w = number(value);
            if (!w || *w < 2 || *w > kZifContacts || *w % 2) return "width must be an even 2..48";
            m.width = *w;
        } else if (key == "nc") {
            if (auto e = pinList(m.notConnected); !e.empty()) return e;
        } else if (key == "isp") {
            std::vector<unsigned> contacts;
            if (auto e = pinList(contacts); !e.empty()) return e;
            for (unsigned k : contacts) {
                // Contact k sets bit k-1 of the 64-bit mask, so isp=1,3 gives 0b101 and 64 is the
                // highest contact it can hold.
                if (k > 64) return "isp contact past 64";
                m.isp |= uint64_t(1) << (k - 1);
            }
        } else if (key == "pad") {
            for (const auto& p : split(value, ',')) {
                const auto colon = p.find(':');
                // Each entry is POSITION:NAME, such as 5:VCC; without a colon or with position 0
                // it fails, and an empty name is caught after the loop.
                auto n = colon == std::string::npos ? std::nullopt : number(p.substr(0, colon));
                if (!n || *n == 0) return "bad pad " + p;
                m.pads[*n] = p.substr(colon + 1);
            }
        } else if (key.size() == 3 && key[0] == 'a') {
            auto line = number(key.substr(1));
            auto pin = number(value);
            if (!line || *line < kFirstAddressLine || *line > kLastAddressLine || !pin || *pin == 0)
                return "bad address line " + tok;
            m.addressPin[*line - kFirstAddressLine] = *pin;
        } else {
            return "unknown key " + key;
        }
    }
    if (m.width == 0) return "width= missing";
    auto inside = [&](unsigned p) { return p >= 1 && p <= m.width; };
    for (unsigned p : m.notConnected)
        if (!inside(p)) return fmt::format("pin {} outside the footprint", p);
    for (unsigned p : m.addressPin)
        if (p && !inside(p)) return fmt::format("pin {} outside the footprint", p);
    for (const auto& [p, name] : m.pads)
        if (!inside(p) || name.empty()) return fmt::format("pad {} outside the footprint", p);
    return {};
}

std::string parseLine(const std::vector<std::string>& t, SocketTables& out) {
    if (t[0] == "map") {
        SocketMap m;
        if (auto e = parseMap(t, m); !e.empty()) return e;
        // A second map with the same index is an error, while adapter and describe lines replace
        // an earlier entry with the same key.
        if (!out.maps.emplace(m.index, m).second) return "index given twice";
        return {};
    }
    if (t[0] == "adapter") {
        auto type = t.size() == 3 ? number(t[1]) : std::nullopt;
        if (!type || *type > 255) return "adapter TYPE NAME";
        out.adapterNames[uint8_t(*type)] = t[2];
        return {};
    }
    if (t[0] == "describe") {
        if (t.size() != 3) return "describe low=N|high=N TEXT";
        const bool low = t[1].rfind("low=", 0) == 0, high = t[1].rfind("high=", 0) == 0;
        // Without '=', find gives npos and npos + 1 wraps to 0, so the whole token reaches number
        // and fails.
        auto n = number(t[1].substr(t[1].find('=') + 1));
        if ((!low && !high) || !n || *n == 0 || *n > 255) return "describe low=N|high=N TEXT";
        (low ? out.lowDescriptions : out.highDescriptions)[uint8_t(*n)] = t[2];
        return {};
    }
    return "unknown line " + t[0];
}

}  // namespace

// Lines are counted from 1, blank ones included, so the error names the text line; tables filled
// before the bad line stay in the result.
SocketTables parseSocketTables(const std::string& text) {
    SocketTables out;
    std::stringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        auto t = tokens(line);
        if (t.empty()) continue;
        if (auto e = parseLine(t, out); !e.empty()) {
            out.error = fmt::format("line {}: {}", n, e);
            return out;
        }
    }
    return out;
}

const SocketTables& socketTables() {
    // A function-local static, initialised once even when several workers ask at once; its error
    // is not checked here, so after a bad line lookups find only what came before it.
    static const SocketTables tables = parseSocketTables(std::string(kSocketMapsText));
    return tables;
}

const SocketMap* socketMap(uint8_t index) {
    const auto& maps = socketTables().maps;
    auto it = maps.find(index);
    return it == maps.end() ? nullptr : &it->second;
}

// For width 8 (half 4): pins 1..4 go to contacts 21..24 and pins 5..8 to 25..28; out-of-range
// input gives 0.
unsigned contactOfPin(unsigned width, unsigned pin) {
    const unsigned half = width / 2;
    if (pin == 0 || pin > width || width > kZifContacts) return 0;
    return pin <= half ? kHalf - half + pin : kHalf + (pin - half);
}

// The inverse of contactOfPin: for width 8, contact 21 gives pin 1, 25 gives pin 5, and 20 or 29
// give 0.
unsigned pinUnderContact(unsigned width, unsigned contact) {
    const unsigned half = width / 2;
    if (contact == 0 || contact > kZifContacts) return 0;
    if (contact <= kHalf) return contact + half > kHalf ? contact + half - kHalf : 0;
    return contact - kHalf <= half ? half + contact - kHalf : 0;
}

ContactMaps contactMaps(const catalog::ChipRecord& chip) {
    ContactMaps maps;
    const SocketMap* m = chip.pinMap ? socketMap(chip.pinMap) : nullptr;
    if (!m) return maps;
    maps.map = m;
    // Map pins were checked against width when the table was read, so contactOfPin never returns 0
    // here and the shift stays within 0..47.
    for (unsigned p = 1; p <= m->width; ++p) maps.zifAllowed |= uint64_t(1) << (contactOfPin(m->width, p) - 1);
    maps.zifExpected = maps.zifAllowed;
    auto drop = [&](unsigned pin) { maps.zifExpected &= ~(uint64_t(1) << (contactOfPin(m->width, pin) - 1)); };
    for (unsigned p : m->notConnected) drop(p);
    // A17 is not used by a chip of at most 128 KiB, A18 by one of at most 256 KiB, ...
    for (unsigned line = kFirstAddressLine; line <= kLastAddressLine; ++line) {
        const unsigned pin = m->addressPin[line - kFirstAddressLine];
        // For a 256 KiB chip (2^18), 2^18 > 2^17 keeps A17, while A18 and every higher line
        // satisfy codeSize <= 2^line, so their pins leave zifExpected but stay in zifAllowed.
        if (pin && uint64_t(chip.codeSize) <= (uint64_t(1) << line)) drop(pin);
    }
    maps.ispExpected = m->isp;
    return maps;
}

std::string adapterName(uint8_t type) {
    const auto& names = socketTables().adapterNames;
    auto it = names.find(type);
    return it == names.end() ? std::string() : it->second;
}

// Only the low and top bytes matter, and a non-zero low byte wins, giving its description or, say,
// "adapter 7" when the table lacks it.
std::string adapterDescription(uint32_t code) {
    const auto& t = socketTables();
    const uint8_t low = uint8_t(code & 0xFF), high = uint8_t(code >> 24);
    if (low != 0) {
        auto it = t.lowDescriptions.find(low);
        return it == t.lowDescriptions.end() ? fmt::format("adapter {}", low) : it->second;
    }
    // 0x88 gives SOIC8 <-> DIP8 and 0xB8 gives SOIC56 <-> DIP56; an unknown 0xE0+ code gives, say,
    // "adapter 0xE5", and any other top byte means no adapter.
    if (high >= 0x88 && high <= 0xB8) return fmt::format("SOIC{} <-> DIP{}", high - 128, high - 128);
    if (high >= 0xE0) {
        auto it = t.highDescriptions.find(high);
        return it == t.highDescriptions.end() ? fmt::format("adapter 0x{:02X}", high) : it->second;
    }
    return {};
}

}  // namespace brenvo::engine
