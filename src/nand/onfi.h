#pragma once
// ONFI parameter pages: their CRC, the redundant copies, the fields we use
// and what identification logs and sets from them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nand/geometry.h"

namespace brenvo::nand {

inline constexpr size_t kParameterCopyBytes = 256;
inline constexpr size_t kParameterPageRead = 512;  // what the host asks for: two copies

// CRC-16 of ONFI: polynomial 0x8005, initial 0x4F4E, no reflection, no final XOR.
uint16_t onfiCrc16(std::span<const uint8_t> bytes);

struct OnfiParameters {
    std::string manufacturer;  // trimmed
    std::string model;         // trimmed
    uint8_t jedecId = 0;
    uint16_t revisions = 0;
    uint16_t features = 0;
    uint32_t pageSize = 0;
    uint32_t spareSize = 0;
    uint32_t pagesPerBlock = 0;
    uint32_t blocksPerLun = 0;
    uint32_t lunCount = 0;
    uint32_t bitsPerCell = 0;
    uint32_t eccBits = 0;
    size_t copy = 0;  // the copy the fields came from
    bool bus16() const { return features & 1; }
};

enum class OnfiError { None, NoSignature, Crc, Structure };

struct OnfiResult {
    OnfiError error = OnfiError::None;
    OnfiParameters params;
    bool ok() const { return error == OnfiError::None; }
};

// Parses the first copy that carries the signature and a good CRC; a copy
// whose CRC fails hands over to the next. `bigEndianCrcToo` accepts a CRC
// stored big-endian (serial parts). Values a geometry cannot hold are a
// structure error.
OnfiResult parseParameterPage(std::span<const uint8_t> page, bool bigEndianCrcToo);

// The log lines of a failed identification.
std::vector<std::string> onfiErrorLines(OnfiError e, int language);
// The log lines of a parsed page: maker, model, versions, ECC, cell type.
std::vector<std::string> onfiLines(const OnfiParameters& p);

// Sets the geometry from the page: sizes, bus, address mode, the ID, the
// pin configuration and the name (model and package).
void applyParameters(NandGeometry& g, const OnfiParameters& p, std::span<const uint8_t> idBytes);

}  // namespace brenvo::nand
