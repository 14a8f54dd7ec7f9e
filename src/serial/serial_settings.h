#pragma once
// The auto-serial block: 512 bytes kept byte for byte in config.dat (at 100)
// and in project files (after the header). Other tools read the same bytes,
// so it is encoded field by field; bytes this program does not use are kept
// as they were read.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace brenvo::serial {

inline constexpr size_t kSettingsSize = 512;
using SettingsBytes = std::array<uint8_t, kSettingsSize>;

enum class Algorithm : uint8_t { Increment = 0, Time = 1, Random = 2, UserLibrary = 3 };
enum class Area : uint8_t { Code = 0, Data = 1, Third = 2, UserId = 3 };

inline constexpr size_t kValueSize = 130;    // the value text field, NUL included
inline constexpr size_t kPathSize = 100;     // record path and library name fields
inline constexpr uint32_t kDialogMaxLength = 32;
inline constexpr uint32_t kGeneratorMaxLength = 128;
inline constexpr uint32_t kUserIdSize = 8;   // configuration buffer bytes 32..39
inline constexpr uint32_t kUserIdOffset = 32;

struct SerialSettings {
    uint8_t algorithm = 0;        // an Algorithm; other values are refused where used
    uint8_t timeFormat = 0;       // 0..3
    int32_t maker = 0;            // the chip the settings were saved for
    int32_t chip = 0;
    uint8_t area = 0;             // an Area
    uint32_t length = 8;          // bytes written per chip
    uint32_t start = 0;           // byte offset inside the area
    bool ascii = false;           // code format: false binary (hex digit pairs), true ASCII
    bool decimal = false;         // increment format: false HEX, true DEC
    int32_t step = 1;
    bool enabled = false;         // "Enable Auto.SN"
    bool fromHigh = false;        // increment from the high address
    std::string value = "0001";   // the next serial's text
    std::string recordPath;       // empty: no record
    std::string library;          // helper program in Serialnumber/
    // The block as read: the bytes no field above covers survive a rewrite.
    SettingsBytes raw{};

    // Equal settings: the fields, whatever unused bytes each was read with.
    bool operator==(const SerialSettings& o) const;
    // Usable for a run on the chip (maker, chip): enabled and saved for it.
    bool readyFor(int32_t m, int32_t c) const { return enabled && maker == m && chip == c; }
};

SerialSettings defaultSettings();
SettingsBytes encodeSettings(const SerialSettings& s);
SerialSettings decodeSettings(std::span<const uint8_t> bytes);  // needs 512 bytes; shorter gives the defaults

}  // namespace brenvo::serial
