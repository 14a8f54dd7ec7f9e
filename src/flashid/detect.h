#pragma once
// Finding the serial flash in the socket by its ID: adapter, contacts, the
// detection image, the ID, and every index entry that answers to it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_library.h"
#include "engine/pin_report.h"
#include "flashid/flash_index.h"
#include "link/algo_image.h"
#include "link/link.h"
#include "link/reporter.h"

namespace brenvo::flashid {

inline constexpr size_t kMaxMatches = 100;
inline constexpr int kVideoPortPins = 0;

// The detection image of a pin choice ("D7_SPI25F11.alg", "D7_SPI25F21.alg").
std::string detectionImageName(int pins);

struct DetectRequest {
    link::Link* link = nullptr;
    int pins = 8;          // 8, 16, or kVideoPortPins
    bool pinDetect = true; // the main view's Pin Detect box
    std::shared_ptr<const link::AlgoImage> image;  // the detection image of `pins`, null when missing
    const catalog::CatalogLibrary* catalogue = nullptr;
    const std::vector<IndexEntry>* index = nullptr;
    std::function<void(int)> progress;  // 0..100
};

struct Match {
    catalog::ChipRef ref;
    std::string line;  // "%-8s %s": maker short name, chip name
};

struct DetectResult {
    bool ran = false;             // the ID was read
    int adapterType = 0;
    std::vector<Match> matches;   // at most kMaxMatches
    engine::PinReport pins;       // the contact check, when it failed
};

// The matching rule alone: the three-byte answer (`raw`) against the index.
std::vector<Match> matchThreeByteId(uint32_t raw, int pins, bool adapter, const std::vector<IndexEntry>& index,
                                    const catalog::CatalogLibrary& catalogue);
// The two-byte fallback: maker and device byte.
std::vector<Match> matchTwoByteId(uint8_t maker, uint8_t device, int pins, const std::vector<IndexEntry>& index,
                                  const catalog::CatalogLibrary& catalogue);

// One detection, lines to `rep`; ends the transaction on every way out.
DetectResult detect(const DetectRequest& request, link::Reporter& rep);

// "Device ID: %.2X %.2X %.2X" of a chosen entry.
std::string deviceIdLine(const catalog::ChipRecord& chip);

}  // namespace brenvo::flashid
