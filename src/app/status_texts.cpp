/*
 * Formats the checksum for the status pane, reads the version number an update text announces and
 * compares it with this build, and reads the update endpoint from a file in the user folder.
 */
#include "app/status_texts.h"

#include <cstdio>

#include "app/app_version.h"
#include "app/settings_files.h"

namespace brenvo::app {

std::string checksumPaneText(uint8_t deviceClass, uint32_t checksum) {
    char buf[40];
    // Device class 3 shows the checksum as a signed decimal, zero-padded to six digits. Every
    // other class shows two groups of four hex digits, for example 0x0012ABCD as "0012 ABCD".
    if (deviceClass == 3)
        std::snprintf(buf, sizeof buf, "    %.6d", int32_t(checksum));
    else
        std::snprintf(buf, sizeof buf, "  %.4X %.4X", unsigned(checksum >> 16), unsigned(checksum & 0xFFFF));
    return buf;
}

std::optional<int> versionFromText(std::string_view text) {
    auto p = text.find(kVersionMarker);
    if (p == std::string_view::npos) return std::nullopt;
    // Exactly three hex digits of either case must follow the marker. For example, "A1f" gives
    // 10*256+1*16+15=2591.
    auto digits = text.substr(p + kVersionMarker.size(), 3);
    if (digits.size() != 3) return std::nullopt;
    int v = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

bool newerVersionAnnounced(std::string_view text) {
    auto v = versionFromText(text);
    // An absent or unreadable number never counts as newer.
    return v && *v > kVersionNumber;
}

}  // namespace brenvo::app

namespace brenvo::app {

std::string versionEndpoint(const std::filesystem::path& userFolder) {
    auto bytes = readSmallFile(userFolder / kVersionEndpointFile, 4096);
    if (!bytes) return {};
    std::string text(bytes->begin(), bytes->end());
    // Only the first line is kept. A file without a line break is kept whole, because
    // find_first_of then gives npos.
    text = text.substr(0, text.find_first_of("\r\n"));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    bool web = text.starts_with("https://") || text.starts_with("http://");
    // The text is refused when it is longer than 1024 bytes, still holds a blank or tab after
    // trimming, or lacks an http or https scheme. An empty result means there is no endpoint.
    bool clean = text.size() <= 1024 && text.find_first_of(" \t") == std::string::npos;
    return web && clean ? text : std::string{};
}

}  // namespace brenvo::app
