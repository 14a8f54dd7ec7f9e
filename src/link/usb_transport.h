#pragma once
// Real programmers over libusb-1.0. A device is ours when it publishes the
// programmers' interface GUID in its Microsoft OS descriptors, or when its
// VID:PID is in the list of known ids (the settings file usb-ids.txt in the
// user folder and in the program folder; the udev rule is made from the
// program folder's list).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/enumerator.h"

namespace brenvo::link {

inline constexpr const char* kInterfaceGuid = "{015DE341-91CC-8286-3964-1A006BC1F00F}";
inline constexpr const char* kUsbIdFile = "usb-ids.txt";

struct UsbId {
    uint16_t vid = 0;
    uint16_t pid = 0;
    bool operator==(const UsbId&) const = default;
};

struct UsbIdList {
    std::vector<UsbId> ids;
    std::vector<std::string> errors;  // "line N: ..."
};
// "VID:PID [comment]" per line, hexadecimal; '#' starts a comment.
UsbIdList parseUsbIdList(std::string_view text);

// Whether a Microsoft OS 2.0 descriptor set names the interface GUID in a
// DeviceInterfaceGUID(s) registry property. Bounded walk; a malformed set is
// simply not a match.
bool os20SetHasGuid(std::span<const uint8_t> set, std::string_view guid = kInterfaceGuid);
// The same for a Microsoft OS 1.0 extended-properties descriptor.
bool os10PropertiesHaveGuid(std::span<const uint8_t> props, std::string_view guid = kInterfaceGuid);

// Number of bulk transfers kept in flight by a streamed read.
inline constexpr size_t kUsbTransfersInFlight = 4;

// The bus enumerator; null (with the reason in `error`) when libusb cannot start.
std::unique_ptr<Enumerator> makeUsbEnumerator(std::string* error);

}  // namespace brenvo::link
