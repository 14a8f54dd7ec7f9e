#pragma once
// Texts of the status bar and of the network version check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brenvo::app {

// The checksum pane: a decimal count for programmable logic (device class 3),
// else the high and low 16-bit halves in hexadecimal.
std::string checksumPaneText(uint8_t deviceClass, uint32_t checksum);

inline constexpr std::string_view kVersionMarker = "[VexloD_VER]";

// The version number behind the marker: three hexadecimal characters.
// nullopt when the marker or the digits are missing.
std::optional<int> versionFromText(std::string_view text);
// True when the text announces a version above this program's.
bool newerVersionAnnounced(std::string_view text);

}  // namespace brenvo::app

namespace brenvo::app {

// The version check asks the address in this file of the user folder; with
// no file (the default) nothing is fetched.
inline constexpr const char* kVersionEndpointFile = "VersionCheck.url";
// First line of the file when it is an http or https address, else empty.
std::string versionEndpoint(const std::filesystem::path& userFolder);

}  // namespace brenvo::app
