#pragma once
// Memory for one buffer: an anonymous reservation of the allocated size whose
// leading part can be a shared mapping of the buffer's mirror file. The file
// then *is* the buffer, so a chip image of hundreds of MiB exists once, and
// the file always holds what the buffer holds without being written again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

    // Hands `f` bytes [offset, offset + length) of the file part, read from
    // the file in pieces rather than through the mapping: a pass over a
    // large image (a checksum) then maps none of it into this process and
    // takes no page faults. False when there is no file or a read fails.
    bool readFile(size_t offset, size_t length, const std::function<void(std::span<const uint8_t>)>& f) const;

    // Moves the file part of `staged` (a region made by backedBy with the
    // same file length) over this region's file part: spans into this region
    // now see the staged file, with no byte copied; this region's old file is
    // no longer mapped. `staged` is left empty. False when the system
    // refuses (both regions are then as they were).
    bool takeFileOf(MappedRegion& staged);

    // Zeroes a range of anonymous memory, handing whole pages back to the
    // system instead of writing them (they read as zero again).
    static void zero(std::span<uint8_t> range);

    // Calls `f` with each piece of anonymous memory `range` whose page was
    // ever written (present or swapped out, as /proc/self/pagemap tells). A
    // page still as the system handed it out holds zeros, so walks that look
    // for non-zero bytes (marks, mostly clear) skip it without touching it:
    // reading such a page would cost a fault and, for the marks of a large
    // buffer, make a quarter of the buffer's size resident for nothing.
    static void forWrittenPages(std::span<uint8_t> range, const std::function<void(std::span<uint8_t>)>& f);

private:
    MappedRegion(uint8_t* base, size_t size, size_t fileLength, int fd = -1)
        : base_(base), size_(size), fileLength_(fileLength), fd_(fd) {}
    void release();

    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    size_t fileLength_ = 0;
    int fd_ = -1;  // the file of the file part, open for reading it past the mapping
};

}  // namespace brenvo::buffers
