#pragma once
// One programmer's own copy of the image in multi-programming. Each slot
// programs from its copy: the serial number a run writes into its image
// never reaches another slot's chip, and a slot is only offered once its
// copy is whole and equal to what the buffers held when copying began.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "buffers/mapped_region.h"
#include "common/status.h"
#include "engine/setup.h"

namespace brenvo::multi {

// Copies move this many bytes at a time; the progress callback runs after each.
inline constexpr size_t kCopyChunk = 65536;

// Bytes copied so far of the slot's whole image.
using CopyProgress = std::function<void(uint64_t done, uint64_t total)>;

class SlotImage {
public:
    SlotImage() = default;
    ~SlotImage();
    SlotImage(const SlotImage&) = delete;
    SlotImage& operator=(const SlotImage&) = delete;

    // Copies the code, data and third areas into files of their own in
    // `folder` (named after the mirrors with the slot's number, a unique
    // ending added) and the configuration buffer into memory, then checks
    // every copy against the CRC-32 its source had before the copy began.
    // A failure leaves the slot without an image.
    Status copyFrom(const engine::AreaSpans& source, const std::filesystem::path& folder, int slot,
                    const CopyProgress& progress = {}, int language = 1);

    bool ready() const { return ready_.load(); }
    // The slot's buffers, with marks of its own; empty spans before ready().
    engine::AreaSpans spans();
    // The files the copies live in (for tests and clean-up).
    const std::array<std::filesystem::path, 3>& files() const { return files_; }

private:
    void drop();

    std::array<buffers::MappedRegion, 3> areas_;   // code, data, third
    std::array<buffers::MappedRegion, 3> marks_;
    std::array<size_t, 3> sizes_{}, markSizes_{};
    std::array<std::filesystem::path, 3> files_;
    std::array<uint8_t, 256> config_{};
    size_t configSize_ = 0;
    std::atomic<bool> ready_{false};
};

}  // namespace brenvo::multi
