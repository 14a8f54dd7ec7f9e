#pragma once
// The firmware update file UpdateD.Dat, read and checked whole before any
// byte of it goes to a programmer: a file that is damaged, cut short or
// made for another model is refused while the programmer still runs its
// application firmware.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace brenvo::maintenance {

struct UpdateImage {
    uint16_t version = 0;          // the firmware version the file carries
    uint32_t pages = 0;
    std::vector<uint8_t> records;  // pages x 276 bytes, as the file holds them

    std::span<const uint8_t> record(uint32_t i) const;
};

// Why a file was refused, in words of the language (the refresh puts the
// "Upgrade file data error" text before it).
using UpdateLoad = std::variant<UpdateImage, std::string>;

UpdateLoad parseUpdateFile(std::span<const uint8_t> bytes, int language);
// Files larger than a whole firmware area can hold are refused unread.
UpdateLoad loadUpdateFile(const std::filesystem::path& file, int language);

// "V 01.1.13" style of the refresh dialog for a version word and hardware
// revision; "V 00.1.00"-like for the boot loader.
std::string versionText(uint8_t hardwareRevision, uint16_t version);

}  // namespace brenvo::maintenance
