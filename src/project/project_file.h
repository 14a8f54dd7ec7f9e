#pragma once
// The project file (.mpj): a header, the auto-serial block, a scrambling
// key, the chip state and every buffer of one chip type. Other programs read
// and write the same files, so the layout is kept byte for byte, password
// field included: the password is stored as the format stores it (scrambled
// with a key kept in the same file), so it guards against mistakes on a
// production line, not against someone who wants in.
//
// Reading never trusts the file: the size must be exactly what the chip
// state announces, both CRCs must match, and everything is read into a
// staging image first, so a damaged file changes nothing. Writing is atomic.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/chip_record.h"
#include "common/status.h"
#include "common/text.h"
#include "serial/serial_settings.h"

namespace brenvo::project {

inline constexpr uint32_t kKindOrdinary = 0xFEAC5000;
inline constexpr uint32_t kKindNand = 0xEFFF00EE;
inline constexpr uint32_t kKindEmmc = 0xEFFFEEEE;
inline constexpr uint32_t kKindOlder = 0xEFAC855A;
inline constexpr uint32_t kFormatNumber = 3331;

inline constexpr size_t kHeaderSize = 428;
inline constexpr size_t kSerialOffset = kHeaderSize;
inline constexpr size_t kKeyBlockSize = 1032;
inline constexpr size_t kKeySize = 1024;
inline constexpr size_t kChipStateSize = 104;
inline constexpr size_t kConfigSize = 256;
inline constexpr size_t kFamilyAreaSize = 8704;
inline constexpr size_t kScrambledCode = 1024;
inline constexpr size_t kFixedPart = kHeaderSize + serial::kSettingsSize + kKeyBlockSize + kChipStateSize;
inline constexpr size_t kNameMax = 60, kDescriptionMax = 50, kPasswordMax = 8;

using HeaderBytes = std::array<uint8_t, kHeaderSize>;
using ChipStateBytes = std::array<uint8_t, kChipStateSize>;

// The seven option bytes at 409, in their order.
namespace option {
inline constexpr int EraseBefore = 0, VerifyAfter = 1, SkipBlank = 2, BlankCheckBefore = 3, CheckId = 4,
                     AutoSerial = 5, PartialRange = 6;
}

struct ProjectHeader {
    uint32_t kind = kKindOrdinary;
    uint32_t headerCrc = 0;
    uint32_t bufferCrc = 0;
    uint32_t format = kFormatNumber;
    std::string name;
    std::string description;
    std::string created;
    std::string modified;
    std::string chipName;
    int32_t maker = 0;
    int32_t chip = 0;
    bool protectedMode = false;
    std::string password;
    std::array<uint8_t, 7> options{};
    uint32_t rangeStart = 0;
    uint32_t rangeEnd = 0;
    uint8_t interface = 0;     // bit 7 ICSP, bit 0 ICSP supplies VCC
    uint8_t unprotect = 0;     // bit 0
    uint8_t protectAfter = 0;  // bit 0
    uint8_t spare = 0;
    bool operator==(const ProjectHeader&) const = default;
};

HeaderBytes encodeHeader(const ProjectHeader& h);
ProjectHeader decodeHeader(std::span<const uint8_t> bytes);  // needs 428 bytes
// crc32Of over bytes 12..427 of the unscrambled header.
uint32_t headerCrc(std::span<const uint8_t> header);
// crc32Of over code ‖ data ‖ user row ‖ configuration.
uint32_t bufferCrc(std::span<const uint8_t> code, std::span<const uint8_t> data, std::span<const uint8_t> third,
                   std::span<const uint8_t> config);

// The current-chip state as a project keeps it.
ChipStateBytes chipState(const catalog::ChipRecord& chip);
struct ChipStateFacts {
    uint32_t protocol = 0;
    std::string name;
    uint32_t codeSize = 0, dataSize = 0, thirdSize = 0;
};
ChipStateFacts chipStateFacts(std::span<const uint8_t> state);

// "%.4d-%.2d-%.2d %.2d:%.2d" of the local time now.
std::string nowText();

// The scrambling key of one write.
struct ScrambleKey {
    uint32_t offset = 0;  // 0..32767
    uint8_t mask = 0;
    std::array<uint8_t, kKeySize> key{};
};
ScrambleKey freshKey();
// The 1032 bytes as the file keeps them, and back.
std::array<uint8_t, kKeyBlockSize> encodeKey(const ScrambleKey& k);
ScrambleKey decodeKey(std::span<const uint8_t> block);
// XORs bytes with the key, byte k with key[(k + offset) mod 1024]; its own inverse.
void scramble(std::span<uint8_t> bytes, const ScrambleKey& k);

// What a project holds besides its header, as the program's buffers hold it.
struct ProjectContent {
    serial::SettingsBytes serial{};
    ChipStateBytes chip{};
    std::span<const uint8_t> code, data, third, config, family;
};

// A project read from a file and checked, before anything is changed.
struct ProjectImage {
    ProjectHeader header;
    serial::SettingsBytes serial{};
    ChipStateBytes chip{};
    std::vector<uint8_t> code, data, third;
    std::array<uint8_t, kConfigSize> config{};
    std::vector<uint8_t> family;
};

// A refusal: the file, what is wrong, and any detail.
struct ProjectError {
    Msg text{nullptr, nullptr};
    std::string detail;
    explicit operator bool() const { return text.en != nullptr; }
    std::string message(const std::filesystem::path& file, int language) const;
};

struct ReadResult {
    std::optional<ProjectImage> image;
    ProjectError error;
};

// Reads and checks a whole ordinary project. With `current`, the project
// must be for that chip (its name up to an at-sign found in the current
// name, and all three sizes equal).
ReadResult readProject(const std::filesystem::path& file, const catalog::ChipRecord* current);
// Only the header (and the chip state's facts): for `project info` and the
// kind check. The header CRC is checked.
struct HeaderResult {
    std::optional<ProjectHeader> header;
    std::optional<ChipStateFacts> chip;
    std::optional<serial::SettingsBytes> serial;
    ProjectError error;
};
HeaderResult readProjectHeader(const std::filesystem::path& file);

// Writes the whole file atomically with a fresh key; the header's CRCs are
// set from the content.
Status writeProject(const std::filesystem::path& file, ProjectHeader& header, const ProjectContent& content);

// Puts a new auto-serial block into an existing project file (the counter
// after a run), atomically; the file must be a project of the ordinary, NAND
// or eMMC kind.
Status writeSerialBlock(const std::filesystem::path& file, std::span<const uint8_t> block);

// For project kinds whose file is one fixed-size block behind the header:
// seals `header` (its check value) into the front of `bytes` and replaces
// `file` with them atomically.
Status writeSealedFile(const std::filesystem::path& file, ProjectHeader& header, std::vector<uint8_t>& bytes);
// The whole file when it is exactly `size` bytes; otherwise nullopt with
// `why` set to `cannotOpen` or `wrongSize`.
std::optional<std::vector<uint8_t>> readExactFile(const std::filesystem::path& file, size_t size, std::string& why,
                                                  const char* cannotOpen, const char* wrongSize);

// Compares without telling by its time how much of the text was right.
bool passwordMatches(const std::string& stored, const std::string& entered);

}  // namespace brenvo::project
