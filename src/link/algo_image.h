#pragma once
// Algorithm images: the files in algoD/ that configure the programmer's logic
// for a chip family. Header, check value, word packing and a bounded unpacker.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"

namespace brenvo::link {

inline constexpr size_t kAlgoHeaderSize = 4096;
inline constexpr size_t kAlgoMaxPacked = 0x50000;
// No family image comes near this; it bounds what a lying header can make us allocate.
inline constexpr size_t kAlgoMaxUnpacked = 16u << 20;
inline constexpr uint32_t kAlgoFormatMin = 0x4D000000;
inline constexpr uint32_t kAlgoFormatMax = 0x4D00FFFF;
inline constexpr const char* kAlgoFolder = "algoD";

namespace algohdr {
inline constexpr size_t Format = 0, Length = 4, Check = 8, OwnPinMasks = 12, KeepAddressPins = 18,
                        PinMasks = 80, AddressPins = 96, Title = 196;
inline constexpr size_t kPinMaskWords = 4;
inline constexpr size_t kAddressPins = 12;  // A17..A28
inline constexpr size_t kTitleMax = kAlgoHeaderSize - Title;
}  // namespace algohdr

// CRC-32 register of the reflected polynomial 0xEDB88320 from 0xFFFFFFFF,
// without the final inversion ("123456789" gives 0x340BC6D9).
uint32_t algoCheckValue(std::span<const uint8_t> bytes, uint32_t reg = 0xFFFFFFFFu);

// Word packing: runs of zero words become (0, count).
std::vector<uint8_t> packImage(std::span<const uint8_t> image);

struct UnpackResult {
    std::vector<uint8_t> image;
    bool ok = false;
};
// Unpacks exactly `expected` bytes; fails on an odd length, a lone trailing
// zero word, or any output beyond `expected`.
UnpackResult unpackImage(std::span<const uint8_t> packed, size_t expected);

struct AlgoHeader {
    std::array<uint8_t, kAlgoHeaderSize> bytes{};
    uint32_t format() const;
    uint32_t length() const;
    uint32_t check() const;
    bool formatAccepted() const { return format() >= kAlgoFormatMin && format() <= kAlgoFormatMax; }
    bool ownPinMasks() const { return bytes[algohdr::OwnPinMasks] != 0; }
    bool keepAddressPins() const { return bytes[algohdr::KeepAddressPins] != 0; }
    std::array<uint32_t, algohdr::kPinMaskWords> pinMasks() const;
    std::array<uint8_t, algohdr::kAddressPins> addressPins() const;
    std::string title() const;  // bounded by the header's end
};

// One loaded image. Each load gets its own, so programmers downloading at
// the same time never share a buffer.
struct AlgoImage {
    AlgoHeader header;
    std::vector<uint8_t> image;  // unpacked
};

enum class AlgoLoadStatus { Ok, Missing, TooBig, BadFormat, BadCheck };
struct AlgoLoadResult {
    AlgoLoadStatus status = AlgoLoadStatus::Missing;
    std::shared_ptr<const AlgoImage> image;
    std::string message;  // the log text; empty for Ok and Missing
    bool ok() const { return status == AlgoLoadStatus::Ok; }
};

// Loads and checks a file; nothing is kept from a file that fails.
AlgoLoadResult loadAlgorithmFile(const std::filesystem::path& file, int language);

// The header read when a chip is applied. A missing file or a bad format word
// leaves it cleared; a missing file also gives the title "Building!".
struct SelectionHeader {
    AlgoHeader header;  // zeroed unless the file was accepted
    bool present = false;
    std::string title;
};
SelectionHeader readHeaderForSelection(const std::filesystem::path& file);

// Writes an algorithm file around an unpacked image (the generator and tests).
std::vector<uint8_t> makeAlgorithmFile(std::span<const uint8_t> image, const std::string& title,
                                       uint32_t format = kAlgoFormatMin);

// Messages of loading.
inline constexpr Msg kAlgoTooBig{" 算法文件太大！", " Algorithm file too big!"};
inline constexpr Msg kAlgoFileError{" 算法文件错误！", " Algorithm file error!"};
inline constexpr Msg kAlgoCrcError{" 算法文件  CRC 校验错误！", " Algorithm file  Check CRC  error!"};
inline constexpr Msg kNotSupportedYet{" 此芯片暂未支持，请等待升级！",
                                      " This device not supported yet,Please wait upgrade !"};
inline constexpr const char* kBuildingTitle = "Building!";

}  // namespace brenvo::link
