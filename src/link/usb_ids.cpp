/*
 * Parses the text list of USB ids and searches Microsoft OS 2.0 descriptor sets and OS 1.0
 * extended-properties descriptors for a registry property that names a given GUID. Both walkers
 * check every length they read against the buffer and give false for a malformed descriptor rather
 * than reading past it. A property matches when its name, upper-cased, is DEVICEINTERFACEGUID or
 * DEVICEINTERFACEGUIDS and its value contains the upper-cased GUID. parseUsbIdList keeps going
 * past bad lines, collecting one error string for each bad line beside the ids it could read.
 */
#include "link/usb_transport.h"

#include <cctype>
#include <charconv>
#include <sstream>

#include <fmt/format.h>

#include "common/le.h"

namespace brenvo::link {

namespace {

constexpr uint16_t kOs20RegistryProperty = 0x0004;

// Text of a UTF-16LE field, upper-cased ASCII, without its NULs.
std::string utf16Upper(std::span<const uint8_t> b) {
    std::string s;
    // The i + 1 bound drops a trailing odd byte; any character above 127 becomes '?', so only
    // ASCII takes part in the comparison.
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        char16_t c = char16_t(b[i] | b[i + 1] << 8);
        if (c == 0) continue;
        s += c < 128 ? char(std::toupper(int(c))) : '?';
    }
    return s;
}

bool propertyMatches(std::span<const uint8_t> name, std::span<const uint8_t> data, std::string_view guid) {
    std::string n = utf16Upper(name);
    if (n != "DEVICEINTERFACEGUID" && n != "DEVICEINTERFACEGUIDS") return false;
    std::string g(guid);
    for (auto& c : g) c = char(std::toupper(c));
    // A substring search rather than equality, so a multi-string value matches when any of its
    // entries is the GUID; with the NULs removed the entries run together, but each GUID keeps its
    // braces.
    return utf16Upper(data).find(g) != std::string::npos;
}

}  // namespace

UsbIdList parseUsbIdList(std::string_view text) {
    UsbIdList out;
    std::istringstream in{std::string(text)};
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        // Everything from the first '#' is dropped; a line that is then blank is skipped, and only
        // its first token is read, so text after the id is ignored.
        line = line.substr(0, line.find('#'));
        std::istringstream ls(line);
        std::string tok;
        if (!(ls >> tok)) continue;
        auto colon = tok.find(':');
        UsbId id;
        auto parse = [](std::string_view s, uint16_t& v) {
            auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
            // At most four hex digits, all consumed: "04B4:0x10" fails because from_chars stops at
            // the 'x', and four digits cannot overflow a uint16_t.
            return !s.empty() && s.size() <= 4 && r.ec == std::errc{} && r.ptr == s.data() + s.size();
        };
        if (colon == std::string::npos || !parse(std::string_view(tok).substr(0, colon), id.vid) ||
            !parse(std::string_view(tok).substr(colon + 1), id.pid)) {
            // The line number counts every line, blank and comment lines included.
            out.errors.push_back(fmt::format("line {}: expected VID:PID in hexadecimal, found \"{}\"", no, tok));
            continue;
        }
        out.ids.push_back(id);
    }
    return out;
}

bool os20SetHasGuid(std::span<const uint8_t> set, std::string_view guid) {
    // Every descriptor of the set starts with wLength and wDescriptorType.
    for (size_t off = 0; off + 4 <= set.size();) {
        uint16_t len = le::get16(set, off);
        uint16_t type = le::get16(set, off + 2);
        // A length below 4 would stop the offset advancing; either bad length ends the walk as no
        // match.
        if (len < 4 || off + len > set.size()) return false;
        // The set, configuration subset and function subset headers are 8 or
        // 10 bytes long and only group what follows; walking them in order
        // reaches every feature descriptor.
        if (type == kOs20RegistryProperty && len >= 10) {
            auto d = set.subspan(off, len);
            // The name length is at offset 6, the name at 8, a 16-bit data length after it, then
            // the data. For example, nameLen 40 puts the data length at 48 and the data at 50.
            uint16_t nameLen = le::get16(d, 6);
            if (8 + size_t(nameLen) + 2 <= len) {
                uint16_t dataLen = le::get16(d, 8 + nameLen);
                if (10 + size_t(nameLen) + dataLen <= len &&
                    propertyMatches(d.subspan(8, nameLen), d.subspan(10 + nameLen, dataLen), guid))
                    return true;
            }
        }
        off += len;
    }
    return false;
}

bool os10PropertiesHaveGuid(std::span<const uint8_t> p, std::string_view guid) {
    // Header: dwLength, bcdVersion, wIndex, wCount; then the sections.
    if (p.size() < 10) return false;
    // Sections are read up to the header's count, and the walk stops early once fewer than 14
    // bytes remain.
    uint16_t count = le::get16(p, 8);
    size_t off = 10;
    for (uint16_t i = 0; i < count && off + 14 <= p.size(); ++i) {
        uint32_t size = le::get32(p, off);
        if (size < 14 || off + size > p.size()) return false;
        auto s = p.subspan(off, size);
        // The name length is at offset 8 of a section, the name at 10, a 32-bit data length after
        // it, and the data at 14 + nameLen.
        uint16_t nameLen = le::get16(s, 8);
        if (10 + size_t(nameLen) + 4 <= size) {
            uint32_t dataLen = le::get32(s, 10 + nameLen);
            if (14 + size_t(nameLen) + dataLen <= size &&
                propertyMatches(s.subspan(10, nameLen), s.subspan(14 + nameLen, dataLen), guid))
                return true;
        }
        off += size;
    }
    return false;
}

}  // namespace brenvo::link
