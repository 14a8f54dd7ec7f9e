#pragma once
// Memory for one buffer: an anonymous reservation of the allocated size whose
// leading part can be a shared mapping of the buffer's mirror file. The file
// then *is* the buffer, so a chip image of hundreds of MiB exists once, and
// the file always holds what the buffer holds without being written again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <variant>

#include "buffers/messages.h"

namespace brenvo::buffers {

class MappedRegion {
public:
    MappedRegion() = default;
    ~MappedRegion();
    MappedRegion(MappedRegion&& other) noexcept;
    MappedRegion& operator=(MappedRegion&& other) noexcept;
    MappedRegion(const MappedRegion&) = delete;
    MappedRegion& operator=(const MappedRegion&) = delete;

    // `size` bytes of zeroed memory that cost nothing until touched.
    static std::variant<MappedRegion, BufferError> anonymous(size_t size);

    // `size` bytes whose first `fileLength` bytes are a new file of exactly
    // that length, named `stem` and a unique ending in the stem's folder
    // (`created` gets its path). The name is this process's alone: no other
    // process ever opens, let alone truncates, the file it maps. The disk
    // blocks are reserved up front, so a full disk is reported here and never
    // turns into a fault later when the memory is written. Bytes past
    // `fileLength` are scratch memory and never reach the file.
    static std::variant<MappedRegion, BufferError> backedBy(const std::filesystem::path& stem, size_t fileLength,
                                                           size_t size, std::filesystem::path& created);

    std::span<uint8_t> bytes() const { return {base_, size_}; }
    size_t fileLength() const { return fileLength_; }

    // Moves the file part of `staged` (a region made by backedBy with the
    // same file length) over this region's file part: spans into this region
    // now see the staged file, with no byte copied; this region's old file is
    // no longer mapped. `staged` is left empty. False when the system
    // refuses (both regions are then as they were).
    bool takeFileOf(MappedRegion& staged);

    // Zeroes a range of anonymous memory, handing whole pages back to the
    // system instead of writing them (they read as zero again).
    static void zero(std::span<uint8_t> range);

private:
    MappedRegion(uint8_t* base, size_t size, size_t fileLength)
        : base_(base), size_(size), fileLength_(fileLength) {}
    void release();

    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t fileLength_ = 0;
};

}  // namespace brenvo::buffers
