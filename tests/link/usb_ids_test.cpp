// Device matching for real programmers: the id list and the interface GUID
// in Microsoft OS descriptors. (The transfers need hardware; these do not.)
#include <gtest/gtest.h>

#include "common/le.h"
#include "link/usb_transport.h"

using namespace brenvo;
using namespace brenvo::link;

namespace {

// Turns ASCII into UTF-16LE with a two-byte zero terminator, so "AB" becomes 41 00 42 00 00 00.
std::vector<uint8_t> utf16z(const std::string& s) {
    std::vector<uint8_t> b;
    for (char c : s) b.push_back(uint8_t(c)), b.push_back(0);
    b.push_back(0), b.push_back(0);
    return b;
}

// A descriptor set header, then one registry property.
std::vector<uint8_t> os20Set(const std::string& name, const std::string& value, uint16_t claimedLength = 0) {
    auto n = utf16z(name), v = utf16z(value);
    // The 10-byte set header holds its own length (10) at offset 0 and the set's total length at
    // offset 8, which is filled in once the property is appended.
    std::vector<uint8_t> set(10, 0);
    le::put16(set, 0, 10);
    le::put16(set, 2, 0x0000);
    // The property length is its 8-byte header plus the 2-byte value length plus the name and
    // value. A non-zero claimedLength replaces it, to test lengths that run past the data.
    size_t len = 10 + n.size() + v.size();
    std::vector<uint8_t> p(8, 0);
    le::put16(p, 0, claimedLength ? claimedLength : uint16_t(len));
    le::put16(p, 2, 0x0004);
    le::put16(p, 4, 7);
    le::put16(p, 6, uint16_t(n.size()));
    p.insert(p.end(), n.begin(), n.end());
    // The value length is written as two little-endian bytes.
    p.push_back(uint8_t(v.size())), p.push_back(uint8_t(v.size() >> 8));
    p.insert(p.end(), v.begin(), v.end());
    set.insert(set.end(), p.begin(), p.end());
    le::put16(set, 8, uint16_t(set.size()));
    return set;
}

TEST(UsbIds, ParseList) {
    auto l = parseUsbIdList("# comment\n1d50:60a7 a programmer\n\n  ABCD:0001\nbad line\n1:2:3\n12345:1\n");
    ASSERT_EQ(l.ids.size(), 2u);
    EXPECT_EQ(l.ids[0], (UsbId{0x1D50, 0x60A7}));
    EXPECT_EQ(l.ids[1], (UsbId{0xABCD, 0x0001}));
    ASSERT_EQ(l.errors.size(), 3u);
    EXPECT_EQ(l.errors[0].rfind("line 5:", 0), 0u);
}

TEST(UsbIds, Os20DescriptorSet) {
    const std::string guid = "{015de341-91cc-8286-3964-1a006bc1f00f}";  // case does not matter
    EXPECT_TRUE(os20SetHasGuid(os20Set("DeviceInterfaceGUIDs", guid)));
    EXPECT_TRUE(os20SetHasGuid(os20Set("DeviceInterfaceGUID", kInterfaceGuid)));
    // A well-formed property whose GUID differs does not match.
    EXPECT_FALSE(os20SetHasGuid(os20Set("DeviceInterfaceGUIDs", "{00000000-0000-0000-0000-000000000000}")));
    // The right GUID under another property name does not match either.
    EXPECT_FALSE(os20SetHasGuid(os20Set("Label", kInterfaceGuid)));
    EXPECT_FALSE(os20SetHasGuid(os20Set("DeviceInterfaceGUIDs", kInterfaceGuid, 2000)));  // runs past the end
    auto set = os20Set("DeviceInterfaceGUIDs", kInterfaceGuid);
    // Dropping the last three bytes cuts into the value's terminator and last character, so the
    // set is rejected.
    EXPECT_FALSE(os20SetHasGuid(std::span<const uint8_t>(set).first(set.size() - 3)));
}

TEST(UsbIds, Os10ExtendedProperties) {
    auto n = utf16z("DeviceInterfaceGUID"), v = utf16z(kInterfaceGuid);
    // The section holds its total length at offset 0, the value 1 at offset 4 and the name's byte
    // length at offset 8. The name, a 4-byte value length and the value follow.
    std::vector<uint8_t> sec(10, 0);
    le::put32(sec, 4, 1);
    le::put16(sec, 8, uint16_t(n.size()));
    sec.insert(sec.end(), n.begin(), n.end());
    std::vector<uint8_t> dl(4, 0);
    le::put32(dl, 0, uint32_t(v.size()));
    sec.insert(sec.end(), dl.begin(), dl.end());
    sec.insert(sec.end(), v.begin(), v.end());
    le::put32(sec, 0, uint32_t(sec.size()));
    // The 10-byte header holds the descriptor's total length at offset 0 and the section count, 1,
    // at offset 8.
    std::vector<uint8_t> p(10, 0);
    le::put16(p, 4, 0x0100);
    le::put16(p, 6, 5);
    le::put16(p, 8, 1);
    p.insert(p.end(), sec.begin(), sec.end());
    le::put32(p, 0, uint32_t(p.size()));
    EXPECT_TRUE(os10PropertiesHaveGuid(p));
    le::put16(p, 8, 3);  // claims more sections than it holds: the one present still counts
    EXPECT_TRUE(os10PropertiesHaveGuid(p));
    // Offset 10 is the first section's length field, because the section was appended right after
    // the 10-byte header.
    le::put32(p, 10, 5000);  // section longer than the descriptor
    EXPECT_FALSE(os10PropertiesHaveGuid(p));
}

}  // namespace
