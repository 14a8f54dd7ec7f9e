#pragma once
// The NAND run options the options page edits, with their defaults for a
// freshly selected chip, and the 31-row partition table.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "nand/geometry.h"

namespace brenvo::nand {

inline constexpr size_t kPartitionRows = 31;

struct NandPartition {
    bool enabled = false;
    uint32_t start = 0;  // ST_BLK
    uint32_t end = 0;    // END_BLK
    uint32_t count = 0;  // CNT_BLK: blocks of data
    std::string file;
};

enum class BadBlockMode : uint32_t { Skip = 0, HardCopy = 1, Replace = 2 };

// "Bit Flip Permission" levels; 6 means no flipped bit is allowed.
inline constexpr uint32_t kBitFlipDisable = 6;

struct NandOptions {
    // The eight operation options, in their stored order.
    bool eraseBefore = true;
    bool keepBadBlockMarks = false;
    bool skipBlank = true;
    bool autoVerify = true;
    bool blankCheckFirst = false;
    bool readUid = false;
    bool erasePartitionsOnly = false;
    bool reserved = false;
    uint32_t eccRequirement = 3;
    uint32_t bitFlipLevel = 3;
    bool singleFileMode = true;
    std::string bufferFilePath;
    bool customSetting = false;
    bool spareInFile = true;
    BadBlockMode badBlockMode = BadBlockMode::HardCopy;
    uint32_t replaceStart = 0;
    bool bbtProgramming = false;
    uint32_t bbtPosition = 0;
    bool userDllEnabled = false;
    bool internalEcc = false;
    uint32_t userDllIndex = 0;
    std::string userAlgorithmDll;
    bool programOtp = false;
    bool lockOtp = false;
    std::string otpFilePath;
    bool partitionsInSingleFile = false;
    std::array<NandPartition, kPartitionRows> partitions{};
    bool memoryMapFile = true;
    uint32_t vccTrim = 3;
    uint32_t vioTrim = 3;
    // Kept with the options in a NAND project.
    uint32_t hexViewBlock = 0;
    std::string sourceImagePath;

    bool multipleFiles() const { return !singleFileMode; }
    bool usesPartitions() const { return partitionsInSingleFile || !singleFileMode; }
};

// The trim index of a record's trim byte (index 3 = "+ 0.0V").
uint32_t trimIndex(uint8_t code);

// The folder the NAND files live in by default: <user folder>/UserData/NAND.
std::filesystem::path nandFolder(const std::filesystem::path& userFolder);

// The options of a newly selected chip, with its files in `folder`.
NandOptions defaultOptions(const catalog::ChipRecord& chip, const NandGeometry& g,
                           const std::filesystem::path& folder);

// The bytes one block takes in an image file.
uint64_t fileBlockBytes(const NandGeometry& g, const NandOptions& o);

// Setting the "Internal ECC" choice moves the bit-flip level to "Disable"
// and back.
void setInternalEcc(NandOptions& o, bool enable, uint32_t& savedLevel);

}  // namespace brenvo::nand
