/*
 * Turns the buffers of a BufferSet into BIN, HEX, S-record or JEDEC output. writeBuffers picks
 * what to write from the chip's device class and the SaveOptions, gathers it as a list of
 * address-and-bytes pieces, and hands them to writePieces, which emits them in the chosen format;
 * programmable logic chips are written straight to jedec::write instead. saveFile runs
 * writeBuffers into a FileOutput and turns open and finish failures into a FileError. writeImage
 * and writeSegments feed the same writer from a plain or a sparse image, and the remaining
 * functions write a hex-view block as text and propose file names and extensions.
 */
#include "buffers/file_save.h"
#include "catalog/chip_traits.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

#include "buffers/chip_layout.h"
#include "buffers/hex_format.h"
#include "buffers/jedec_format.h"
#include "buffers/srec_format.h"
#include "common/text.h"

namespace brenvo::buffers {

namespace {

using catalog::DeviceClass;

// Gaps in whole-chip BIN files.
constexpr std::array<uint8_t, 65536> kBlank = [] {
    // 64 KiB of 0xFF; gaps are written as slices of it, so a gap longer than this becomes several
    // pieces.
    std::array<uint8_t, 65536> b{};
    b.fill(0xFF);
    return b;
}();

// One piece of a whole-chip file: bytes at an address.
struct Piece {
    uint32_t address;
    std::span<const uint8_t> bytes;
};

// Local time as "YYYY-MM-DD HH:MM", used for the JEDEC date when none is given.
std::string nowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char s[80];
    std::snprintf(s, sizeof s, "%.4d-%.2d-%.2d %.2d:%.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    return s;
}

// BIN writes the pieces back to back and ignores their addresses, so any gap must already be a
// piece of its own; JEDEC writes nothing here because its callers use jedec::write.
void writePieces(Output& out, FileFormat format, const std::vector<Piece>& pieces, int srecBytes, std::string_view header) {
    switch (format) {
    case FileFormat::Bin:
        for (const Piece& p : pieces) out.write(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
        break;
    case FileFormat::Hex: {
        hex::Writer w(out);
        for (const Piece& p : pieces) w.data(p.address, p.bytes);
        w.end();
        break;
    }
    case FileFormat::Srec: {
        uint64_t end = 0;
        // `end` is one past the highest byte of any piece, e.g. a piece of 16 bytes at 0x1000
        // gives 0x1010, and that sets the smallest address width.
        for (const Piece& p : pieces) end = std::max<uint64_t>(end, uint64_t(p.address) + p.bytes.size());
        // A width asked for that cannot hold the addresses is widened.
        srec::Writer w(out, std::max(srecBytes, srec::addressBytesFor(end)), header);
        for (const Piece& p : pieces) w.data(p.address, p.bytes);
        w.end();
        break;
    }
    case FileFormat::Jedec: break;
    }
}

}  // namespace

FileFailure writeBuffers(const BufferSet& buffers, Output& out, const SaveOptions& o) {
    const catalog::ChipRecord& chip = buffers.chip();
    const bool logic = chip.deviceClass() == DeviceClass::Pld;
    // Logic chips save JEDEC only and every other chip anything but JEDEC; a mismatch either way
    // is refused.
    if (logic != (o.format == FileFormat::Jedec)) return FileError{msg::NotSupportedHere, 0, 0, {}};
    if (logic) {
        jedec::WriteHeader h;
        h.device = chip.nameText();
        h.createdBy = kCreatedBy;
        h.date = o.date.empty() ? nowText() : o.date;
        // Pins and fuses are filled in only when the chip's organisation names a known logic
        // device; otherwise the header keeps its own values.
        if (auto d = jedec::logicDevice(chip.organisation)) {
            h.pins = d->pins;
            h.fuses = d->fuses;
        }
        h.security = o.security;
        jedec::write(out, buffers.area(BufferKind::Code), h);
        return std::nullopt;
    }

    std::vector<Piece> pieces;
    // Declared outside the switch because a piece points into it, and the span must stay valid
    // until writePieces runs at the end.
    std::vector<uint8_t> tagged;
    // The part of the code area that was read, at its own address.
    std::optional<Piece> part;
    // The range is inclusive and checked against the code area, e.g. first 0x100 and last 0x1FF
    // give 256 bytes at address 0x100.
    if (o.codeRange) {
        const auto code = buffers.area(BufferKind::Code);
        const auto [first, last] = *o.codeRange;
        if (first > last || last >= code.size()) return FileError{msg::OutOfAddress, 0, 0, {}};
        part = Piece{first, code.subspan(first, size_t(last - first) + 1)};
        // A BIN file or a code-only save holds just the part. Other sources carry on: Data,
        // UserRow and Config ignore the part, and a whole-chip text file puts it in place of the
        // code region.
        if (o.format == FileFormat::Bin || o.source == SaveSource::Code) {
            writePieces(out, o.format, {*part}, o.srecAddressBytes, chip.model());
            return std::nullopt;
        }
    }
    auto single = [&](BufferKind k) { pieces.push_back({0, buffers.area(k)}); };
    switch (o.source) {
    case SaveSource::Code: single(BufferKind::Code); break;
    case SaveSource::Data: single(BufferKind::Data); break;
    case SaveSource::UserRow: single(BufferKind::UserRow); break;
    // The raw config buffer rather than its area, cut to its first kConfigSaveBytes.
    case SaveSource::Config: pieces.push_back({0, buffers.buffer(BufferKind::Config).first(kConfigSaveBytes)}); break;
    case SaveSource::Whole: {
        if (catalog::traitsOf(chip).emmcSd) {  // the authentication key
            // At most 32 bytes, fewer when the user row's valid length is shorter.
            pieces.push_back({0, buffers.area(BufferKind::UserRow).first(std::min<size_t>(32, buffers.validLength(BufferKind::UserRow)))});
            break;
        }
        const std::optional<ChipLayout> layout = wholeChipLayout(buffers);
        if (!layout) return FileError{msg::LayoutLater, 0, 0, {}};
        auto bytesOf = [&](const LayoutRegion& r, size_t n) {
            return buffers.buffer(r.kind).subspan(r.offset, n);
        };
        // HEX and S-record keep each region with text bytes at its layout address; the code region
        // that starts at offset 0 is replaced by the part, shifted by the part's address (region
        // at 0 and part at 0x100 give a piece at 0x100).
        if (o.format != FileFormat::Bin) {
            for (const LayoutRegion& r : layout->regions) {
                if (!r.textLength) continue;
                if (part && r.kind == BufferKind::Code && r.offset == 0)
                    pieces.push_back({uint32_t(r.address + part->address), part->bytes});
                else
                    pieces.push_back({uint32_t(r.address), bytesOf(r, r.textLength)});
            }
            break;
        }
        // `at` is the BIN file offset reached so far; each region is preceded by 0xFF up to its
        // address and followed by its blank tail, in list order.
        uint64_t at = 0;
        auto pad = [&](uint64_t n) {
            // Each step takes at most one kBlank, so n = 0x18000 gives pieces of 0x10000 and
            // 0x8000.
            for (; n; at += std::min<uint64_t>(n, kBlank.size()), n -= std::min<uint64_t>(n, kBlank.size()))
                pieces.push_back({uint32_t(at), std::span<const uint8_t>(kBlank.data(), size_t(std::min<uint64_t>(n, kBlank.size())))});
        };
        for (const LayoutRegion& r : layout->regions) {
            if (!r.binLength) continue;
            pad(r.address - at);
            pieces.push_back({uint32_t(at), bytesOf(r, r.binLength)});
            at += r.binLength;
            pad(r.binTail);
        }
        // The tag followed by kTaggedConfigBytes of config, placed after the last region.
        if (layout->configTag) {
            const auto cfg = buffers.buffer(BufferKind::Config);
            tagged.assign(kConfigTag, kConfigTag + sizeof kConfigTag);
            tagged.insert(tagged.end(), cfg.begin(), cfg.begin() + kTaggedConfigBytes);
            pieces.push_back({uint32_t(at), tagged});
        }
        break;
    }
    }
    writePieces(out, o.format, pieces, o.srecAddressBytes, chip.model());
    return std::nullopt;
}

FileFailure saveFile(const BufferSet& buffers, const std::filesystem::path& path, const SaveOptions& o) {
    // HEX saves report their own message text; every other format uses SaveFile.
    const Msg& failed = o.format == FileFormat::Hex ? msg::SaveFileHex : msg::SaveFile;
    FileOutput out(path);
    if (!out.opened()) {
        auto why = out.finish();
        // With no reason from finish, the path alone is the detail.
        return FileError{failed, 0, 0, why.value_or(path.string())};
    }
    // A refusal from writeBuffers is returned as it is.
    if (FileFailure f = writeBuffers(buffers, out, o)) return f;
    // finish reports what went wrong while writing or closing.
    if (auto why = out.finish()) return FileError{failed, 0, 0, *why};
    return std::nullopt;
}

// JEDEC fills only the creator and date left empty; every other format writes one piece at `base`
// with no S-record header.
void writeImage(Output& out, FileFormat format, std::span<const uint8_t> bytes, uint32_t base, int srecAddressBytes,
                const jedec::WriteHeader& jedecHeader) {
    if (format == FileFormat::Jedec) {
        jedec::WriteHeader h = jedecHeader;
        if (h.createdBy.empty()) h.createdBy = kCreatedBy;
        if (h.date.empty()) h.date = nowText();
        jedec::write(out, bytes, h);
        return;
    }
    writePieces(out, format, {Piece{base, bytes}}, srecAddressBytes, {});
}

// Each segment keeps its address; a BIN output would join them without their gaps.
void writeSegments(Output& out, FileFormat format, const SparseImage& image, int srecAddressBytes) {
    std::vector<Piece> pieces;
    for (const auto& [address, bytes] : image.segments()) pieces.push_back({uint32_t(address), bytes});
    writePieces(out, format, pieces, srecAddressBytes, {});
}

// Nothing is written when low lies past high or outside the buffer; high is cut to the last byte.
void writeBlockText(Output& out, std::span<const uint8_t> buffer, size_t low, size_t high, bool wordView) {
    if (low > high || low >= buffer.size()) return;
    high = std::min(high, buffer.size() - 1);
    std::string s;
    if (!wordView) {
        for (size_t i = low, col = 0; i <= high; ++i) {
            char t[3] = {hexdigits::kPair[buffer[i]][0], hexdigits::kPair[buffer[i]][1], ' '};
            s.append(t, 3);
            // A line ends after 16 bytes or at the block's last byte.
            if (++col == 16 || i == high) {
                s += "\r\n";
                col = 0;
            }
        }
    } else {
        // An odd byte count grows by one, e.g. low 0 and high 4 (five bytes) become three words.
        if ((high - low) % 2 == 0) ++high;  // finish the last word
        // The loop also stops before a word whose second byte lies past the buffer, so a last odd
        // byte there is left out.
        for (size_t i = low, col = 0; i + 1 <= high && i + 1 < buffer.size(); i += 2) {
            // The byte at i is the low one, so bytes 34 12 print as "1234 ".
            const uint8_t hi = buffer[i + 1], lo = buffer[i];
            char t[5] = {hexdigits::kPair[hi][0], hexdigits::kPair[hi][1], hexdigits::kPair[lo][0], hexdigits::kPair[lo][1], ' '};
            s.append(t, 5);
            if (++col == 8 || i + 2 > high) {
                s += "\r\n";
                col = 0;
            }
        }
    }
    out.write(s);
}

FileFailure saveBlockText(const BufferSet& buffers, BufferKind kind, size_t low, size_t high, bool wordView,
                          const std::filesystem::path& path) {
    // low past high means no block was defined.
    if (low > high) return FileError{msg::DefineBlockFirst, 0, 0, {}};
    FileOutput out(path);
    if (!out.opened()) return FileError{msg::SaveFile, 0, 0, out.finish().value_or(path.string())};
    writeBlockText(out, buffers.buffer(kind), low, high, wordView);
    if (auto why = out.finish()) return FileError{msg::SaveFile, 0, 0, *why};
    return std::nullopt;
}

std::string proposedFileName(std::string_view chipName) {
    std::string s;
    for (char c : chipName)
        if (std::string_view(" *?\":|<>/\\").find(c) == std::string_view::npos) s += c;
    const size_t dots = s.find_first_not_of('.');
    // Leading dots go; a name of dots only, or nothing, gives an empty string.
    return dots == std::string::npos ? std::string() : s.substr(dots);
}

std::filesystem::path withFormatExtension(const std::filesystem::path& path, FileFormat format, int srecAddressBytes) {
    const char* ext = ".BIN";
    switch (format) {
    case FileFormat::Bin: ext = ".BIN"; break;
    case FileFormat::Hex: ext = ".HEX"; break;
    case FileFormat::Jedec: ext = ".JED"; break;
    // Any width other than 3 or 4, 0 included, gives ".S19".
    case FileFormat::Srec: ext = srecAddressBytes == 3 ? ".S28" : srecAddressBytes == 4 ? ".S37" : ".S19"; break;
    }
    const std::string name = toUpper(path.filename().string());
    // The test is upper-cased and looks anywhere in the name, so "chip.hex" and "A.HEX.BAK" are
    // both kept as they are.
    if (name.find(ext) != std::string::npos) return path;
    auto p = path;
    p += ext;
    return p;
}

}  // namespace brenvo::buffers
