/*
 * Builds and tears down one slot's private image. copyFrom first drops any earlier copy. Then, for
 * each non-empty code, data and third area, it creates a file-backed region and copies the source
 * into it in chunks while reporting progress. It verifies each copy by CRC-32 and allocates an
 * anonymous region for that area's marks, and the configuration bytes go into a fixed in-memory
 * array. ready_ is set only once all of this succeeded, and spans hands the copies out as one
 * AreaSpans.
 */
#include "multi/slot_image.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "common/crc32.h"
#include "multi/texts.h"

namespace brenvo::multi {

namespace {

constexpr const char* kStems[3] = {"Flash", "Eedata", "Enc"};

}  // namespace

SlotImage::~SlotImage() { drop(); }

// Clears ready first, then every region, size and file. Removal errors are ignored, so a missing
// file does not stop the clean-up.
void SlotImage::drop() {
    ready_ = false;
    for (size_t i = 0; i < 3; ++i) {
        areas_[i] = {};
        marks_[i] = {};
        sizes_[i] = markSizes_[i] = 0;
        if (!files_[i].empty()) {
            std::error_code ec;
            std::filesystem::remove(files_[i], ec);
            files_[i].clear();
        }
    }
    configSize_ = 0;
}

Status SlotImage::copyFrom(const engine::AreaSpans& source, const std::filesystem::path& folder, int slot,
                           const CopyProgress& progress, int language) {
    drop();
    const std::array<std::span<const uint8_t>, 3> from{source.code, source.data, source.third};
    const std::array<size_t, 3> marks{source.codeMarks.size(), source.dataMarks.size(), source.thirdMarks.size()};
    uint64_t total = 0, done = 0;
    for (const auto& f : from) total += f.size();

    for (size_t i = 0; i < 3; ++i) {
        if (from[i].empty()) continue;
        // The reference is taken before copying: whatever happens to the
        // buffers meanwhile, the copy must equal what they held then.
        const uint32_t expected = crc32Of(from[i]);
        std::filesystem::path created;
        // File names join a stem with the 1-based slot number, so slot 0's code copy is based on
        // Flash1. created receives the path actually made, which drop later removes.
        auto made = buffers::MappedRegion::backedBy(folder / (kStems[i] + std::to_string(slot + 1)), from[i].size(),
                                                    from[i].size(), created);
        if (auto* e = std::get_if<buffers::BufferError>(&made)) {
            drop();
            return Status::failure(std::string(txt::CreateTempError.pick(language)) +
                                   (e->detail.empty() ? "" : "\n" + e->detail));
        }
        files_[i] = created;
        areas_[i] = std::move(std::get<buffers::MappedRegion>(made));
        sizes_[i] = from[i].size();
        uint8_t* to = areas_[i].bytes().data();
        // A last partial chunk is copied like the others.
        for (size_t at = 0; at < from[i].size(); at += kCopyChunk) {
            // For example, 150000 bytes copy as 65536, 65536 and 18928, with progress called after
            // each chunk.
            const size_t n = std::min(kCopyChunk, from[i].size() - at);
            std::memcpy(to + at, from[i].data() + at, n);
            done += n;
            if (progress) progress(done, total);
        }
        if (crc32Of(std::span<const uint8_t>(to, sizes_[i])) != expected) {
            drop();
            return Status::failure(txt::CopyMismatch.pick(language));
        }
        // Marks get fresh regions of the source's mark size; their contents are not copied from
        // the source.
        if (marks[i]) {
            auto m = buffers::MappedRegion::anonymous(marks[i]);
            if (auto* e = std::get_if<buffers::BufferError>(&m)) {
                drop();
                return Status::failure(e->message(language));
            }
            marks_[i] = std::move(std::get<buffers::MappedRegion>(m));
            markSizes_[i] = marks[i];
        }
    }
    // At most the array's 256 bytes of configuration are kept; a longer source is cut.
    configSize_ = std::min(source.config.size(), config_.size());
    std::copy_n(source.config.begin(), configSize_, config_.begin());
    ready_ = true;
    return Status::ok();
}

engine::AreaSpans SlotImage::spans() {
    engine::AreaSpans s;
    if (!ready()) return s;
    // The stored sizes trim each region to its area's length; an area skipped as empty yields a
    // zero-length span.
    auto area = [&](size_t i) { return areas_[i].bytes().first(sizes_[i]); };
    auto marks = [&](size_t i) { return marks_[i].bytes().first(markSizes_[i]); };
    s.code = area(0);
    s.data = area(1);
    s.third = area(2);
    s.codeMarks = marks(0);
    s.dataMarks = marks(1);
    s.thirdMarks = marks(2);
    s.config = std::span<uint8_t>(config_.data(), configSize_);
    return s;
}

}  // namespace brenvo::multi
